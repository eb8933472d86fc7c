// The editor controller.
#include "kestrum/automation/jianying_controller.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <utility>

#include "export_watch.hpp"
#include "kestrum/util.hpp"

namespace kestrum {

namespace fs = std::filesystem;
using automation::Control;
using automation::ControlType;
using automation::Element;
using automation::Matcher;
using automation::PointerMotion;

namespace {

// value() reads this table from left to right and export_resolution_from_value() from right to
// left, so each member needs exactly one row and each text must be unique. A new enum member needs
// a row here, a larger array size and a case in member_name().
constexpr std::array<std::pair<ExportResolution, std::string_view>, 6> kResolutions{{
    {ExportResolution::RES_8K, "8K"},
    {ExportResolution::RES_4K, "4K"},
    {ExportResolution::RES_2K, "2K"},
    {ExportResolution::RES_1080P, "1080P"},
    {ExportResolution::RES_720P, "720P"},
    {ExportResolution::RES_480P, "480P"},
}};
// Serves both directions like the table above. The texts carry the unit, so "30fps" maps to FR_30
// while "30" maps to nothing.
constexpr std::array<std::pair<ExportFramerate, std::string_view>, 5> kFramerates{{
    {ExportFramerate::FR_24, "24fps"},
    {ExportFramerate::FR_25, "25fps"},
    {ExportFramerate::FR_30, "30fps"},
    {ExportFramerate::FR_50, "50fps"},
    {ExportFramerate::FR_60, "60fps"},
}};

constexpr const char* kWindowNotFound = "剪映窗口未找到";
namespace keys = profile_keys;

// The built-in profile, shared without being owned.
std::shared_ptr<const EditorProfile> built_in_profile() {
    // The deleter does nothing because built_in() hands out a reference to an object this pointer
    // must not delete; that object has to outlive the controllers that use it.
    return std::shared_ptr<const EditorProfile>(&EditorProfile::built_in(),
                                                [](const EditorProfile*) {});
}

// An empty part is found in any text, so an empty class mark or description in a profile would
// match every control it is tested against.
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

using namespace std::chrono_literals;

}  // namespace

std::string_view value(ExportResolution resolution) {
    for (const auto& [member, text] : kResolutions)
        if (member == resolution) return text;
    // Reached only for a value without a row in the table; callers get an empty text, not an
    // exception.
    return {};
}

std::string_view value(ExportFramerate framerate) {
    for (const auto& [member, text] : kFramerates)
        if (member == framerate) return text;
    return {};
}

// The comparison is exact and case-sensitive: "1080P" gives RES_1080P, while "1080p" gives
// nullopt.
std::optional<ExportResolution> export_resolution_from_value(std::string_view text) {
    for (const auto& [member, member_text] : kResolutions)
        if (member_text == text) return member;
    return std::nullopt;
}

std::optional<ExportFramerate> export_framerate_from_value(std::string_view text) {
    for (const auto& [member, member_text] : kFramerates)
        if (member_text == text) return member;
    return std::nullopt;
}

std::string_view member_name(ExportResolution resolution) {
    // There is no default label, so a compiler that checks enum switches can point out a member
    // added without a case.
    switch (resolution) {
        case ExportResolution::RES_8K:
            return "RES_8K";
        case ExportResolution::RES_4K:
            return "RES_4K";
        case ExportResolution::RES_2K:
            return "RES_2K";
        case ExportResolution::RES_1080P:
            return "RES_1080P";
        case ExportResolution::RES_720P:
            return "RES_720P";
        case ExportResolution::RES_480P:
            return "RES_480P";
    }
    return {};
}

std::string_view member_name(ExportFramerate framerate) {
    switch (framerate) {
        case ExportFramerate::FR_24:
            return "FR_24";
        case ExportFramerate::FR_25:
            return "FR_25";
        case ExportFramerate::FR_30:
            return "FR_30";
        case ExportFramerate::FR_50:
            return "FR_50";
        case ExportFramerate::FR_60:
            return "FR_60";
    }
    return {};
}

// Lowercases by Unicode rules under the root locale, so the result does not change with the user's
// language; under Turkish rules "I" would not become "i", and class names or descriptions would
// stop matching. Both sides of a comparison must go through here.
std::string unicode_lower(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    // toUTF8String appends to its argument, which is why result starts out empty.
    unicode.toUTF8String(result);
    return result;
}

std::string_view to_string(AppStatus status) {
    switch (status) {
        case AppStatus::home:
            return "home";
        case AppStatus::edit:
            return "edit";
        case AppStatus::pre_export:
            return "pre_export";
    }
    return {};
}

namespace {

// Shared core of the description and class name matchers. The target is lowercased once when the
// matcher is built, the control's text at each test. `read` is a plain function pointer, so the
// lambdas passed for it cannot capture anything.
Matcher lowered_matcher(std::string_view target, int depth, bool exact,
                        std::string (*read)(Element&)) {
    // The capture owns its lowercased copy, so the matcher stays valid after the caller's
    // string_view is gone.
    return [target = unicode_lower(target), depth, exact, read](Element& control, int at_depth) {
        // Only controls at exactly this depth can match: with depth 2, a control at depth 1 is
        // refused even if its text fits. Testing the depth first also avoids reading the text of
        // controls that cannot match.
        if (at_depth != depth) return false;
        const std::string text = unicode_lower(read(control));
        return exact ? text == target : contains(text, target);
    };
}

}  // namespace

Matcher ControlFinder::desc_matcher(std::string_view target_desc, int depth, bool exact) {
    return lowered_matcher(target_desc, depth, exact,
                           [](Element& e) { return e.full_description(); });
}

Matcher ControlFinder::class_name_matcher(std::string_view class_name, int depth, bool exact) {
    return lowered_matcher(class_name, depth, exact, [](Element& e) { return e.class_name(); });
}

// Null automation must survive the initializer list, since it is only refused in the body; hence
// the fallback to real_clock(). The pacer is given log_ because options.log has been moved from,
// so log_ has to be initialized before pacer_. The constructor throws MissingControl when the
// editor has no window, so a constructed controller is attached to one.
JianyingController::JianyingController(std::shared_ptr<automation::UiAutomation> automation,
                                       ControllerOptions options)
    : automation_(std::move(automation)),
      profile_(options.profile ? std::move(options.profile) : built_in_profile()),
      log_(std::move(options.log)),
      stop_now_(std::move(options.stop_now)),
      pacer_(automation_ ? automation_->clock() : real_clock(), options.pacing, log_,
             options.tuning) {
    if (!automation_) throw MissingControl(kWindowNotFound, keys::main_window);
    get_window();
}

#ifdef _WIN32
JianyingController::JianyingController() : JianyingController(automation::native_ui_automation()) {}
#endif

// Matches write into status_, the controller's own state. Probes that must not disturb it pass a
// separate AppStatus to the other overload.
Matcher JianyingController::window_test() const {
    return window_test(status_);
}

Matcher JianyingController::window_test(std::shared_ptr<AppStatus> status) const {
    return main_window_matcher(*profile_, std::move(status));
}

// Builds a test that also reports: on a match it stores the page in *status, and without one it
// leaves *status alone. The caller must therefore know that a window was found before trusting the
// value. The window name must be equal, while the class name only has to contain a mark, ignoring
// case. The strings are copied from the profile, so the matcher does not depend on its lifetime.
Matcher main_window_matcher(const EditorProfile& profile, std::shared_ptr<AppStatus> status) {
    return [status = std::move(status), name = profile.at(keys::main_window).text,
            home = unicode_lower(profile.at(keys::home_class).text),
            edit = unicode_lower(profile.at(keys::edit_class).text)](Element& window, int) {
        if (window.name() != name) return false;
        const std::string class_name = unicode_lower(window.class_name());
        // The home mark is tested first, so a class name holding both marks counts as home.
        if (contains(class_name, home)) {
            *status = AppStatus::home;
            return true;
        }
        if (contains(class_name, edit)) {
            *status = AppStatus::edit;
            return true;
        }
        return false;
    };
}

// Tells which screen the editor shows without needing a controller and without activating or
// raising a window. Gives nullopt when there is no automation or no matching window.
std::optional<AppStatus> editor_screen(std::shared_ptr<automation::UiAutomation> automation,
                                       const EditorProfile& profile) {
    if (!automation) return std::nullopt;
    auto seen = std::make_shared<AppStatus>(AppStatus::home);
    const Selector& main = profile.at(keys::main_window);
    Control window = Control::desktop(std::move(automation))
                         .find(*main.type, main_window_matcher(profile, seen), main.depth_or(1));
    if (!window.exists()) return std::nullopt;
    const Selector& dialog = profile.at(keys::export_dialog);
    // The dialog is looked for inside the main window, which still matches as home or edit while
    // the dialog is open, so its presence has to override what the matcher stored.
    if (window.find_by_name(*dialog.type, dialog.text, dialog.depth_or(1)).exists())
        return AppStatus::pre_export;
    return *seen;
}

// Sleeps on the automation's clock, the one await_success() measures its limits with, so a
// substituted clock governs both.
void JianyingController::pause(double seconds) {
    automation_->clock().sleep_seconds(seconds);
}

void JianyingController::trace(const std::string& line) const {
    log_line(log_, LogLevel::info, line);
}

// Searches from the desktop and not from app_, which may stand for the export dialog or for a
// window that has since closed. The page found goes to `seen`, leaving status_ as it was.
Control JianyingController::main_window(std::shared_ptr<AppStatus> seen) const {
    const Selector& window = selector(keys::main_window);
    return Control::desktop(automation_)
        .find(*window.type, window_test(std::move(seen)), window.depth_or(1));
}

Control JianyingController::export_dialog() const {
    const Selector& dialog = selector(keys::export_dialog);
    // The status goes into a throwaway object, since only the window is wanted here.
    return main_window(std::make_shared<AppStatus>())
        .find_by_name(*dialog.type, dialog.text, dialog.depth_or(1));
}

// Looks in the dialog through a new search from the desktop, so it can be used in a wait condition
// while app_ is still the edit window. find_text() can do this only after get_window() has made
// the dialog app_.
Control JianyingController::dialog_text(const char* key, bool exact) const {
    const Selector& s = selector(key);
    const int depth = s.depth_or(2);
    return export_dialog().find(*s.type, ControlFinder::desc_matcher(s.text, depth, exact), depth);
}

// A probe for wait conditions: it changes neither app_ nor status_. Without an editor window it is
// false for any status, so `!shows(pre_export)` also holds when the whole window has gone.
bool JianyingController::shows(AppStatus status) const {
    auto seen = std::make_shared<AppStatus>(AppStatus::home);
    Control window = main_window(seen);
    if (!window.exists()) return false;
    const Selector& dialog_selector = selector(keys::export_dialog);
    const bool dialog =
        window
            .find_by_name(*dialog_selector.type, dialog_selector.text, dialog_selector.depth_or(1))
            .exists();
    if (status == AppStatus::pre_export) return dialog;
    // Home and edit count only with no dialog open: over an edit window with the export dialog up,
    // shows(edit) is false and shows(pre_export) is true.
    return !dialog && *seen == status;
}

// Searches below app_, so the answer depends on the last get_window(): the same call looks in the
// main window or in the export dialog. The depth is both the limit of the search and the one level
// the matcher accepts.
Control JianyingController::find_described(const Selector& s, std::string_view desc,
                                           bool exact) const {
    const int depth = s.depth_or(2);
    return app_.find(*s.type, ControlFinder::desc_matcher(desc, depth, exact), depth);
}

Control JianyingController::find_text(const char* key, bool exact) const {
    const Selector& s = selector(key);
    return find_described(s, s.text, exact);
}

// The closure keeps its own copy of the control and takes a new fingerprint at each call, so calls
// before and after a click can be compared.
ClickWitness JianyingController::witness(Control control, std::string name) const {
    return {std::move(name), [control] { return window_fingerprint(control); }};
}

// Attaches app_ and status_ to what is on screen now. It has to run after each step that may
// replace the window or open or close the dialog, because the find_ methods search below app_ and
// the status checks read status_. On failure it throws and app_ keeps its previous value.
void JianyingController::get_window() {
    // Takes the previous window off the top before app_ is replaced; afterwards nothing here would
    // refer to it and it would stay above other windows. have_window_ skips this on the first
    // call, when app_ has not been assigned yet.
    if (have_window_ && app_.exists()) app_.set_topmost(false);

    const Selector& window_selector = selector(keys::main_window);
    Control window = Control::desktop(automation_)
                         .find(*window_selector.type, window_test(), window_selector.depth_or(1));
    if (!window.exists()) {
        // A window of the editor's name whose class shows neither page: the
        // class marks are what changed, not the name.
        Control named = Control::desktop(automation_)
                            .find_by_name(*window_selector.type, window_selector.text,
                                          window_selector.depth_or(1));
        // Tells a profile whose class marks no longer fit from an editor that is not open: the
        // first is reported under home_class with the class name found, the second under
        // main_window.
        if (named.exists()) {
            throw MissingControl(
                fmt::format("{}：名为「{}」的窗口的类名「{}」中没有首页标记「{}"
                            "」，也没有编辑窗口标记「{}」",
                            kWindowNotFound, window_selector.text, named.class_name(),
                            selector(keys::home_class).text, selector(keys::edit_class).text),
                keys::home_class);
        }
        throw MissingControl(kWindowNotFound, keys::main_window);
    }
    app_ = window;
    have_window_ = true;

    const Selector& dialog_selector = selector(keys::export_dialog);
    Control dialog =
        app_.find_by_name(*dialog_selector.type, dialog_selector.text, dialog_selector.depth_or(1));
    // With the dialog open, app_ becomes the dialog itself. The status must be set after the
    // search above, since matching the main window has just stored home or edit in status_.
    if (dialog.exists()) {
        app_ = dialog;
        *status_ = AppStatus::pre_export;
    }
    app_.activate();
    app_.set_topmost(true);
}

// Trusts status_, so get_window() must have run since the last change of screen. At home it does
// nothing; with the export dialog open it throws.
void JianyingController::switch_to_home() {
    if (*status_ == AppStatus::home) return;
    if (*status_ != AppStatus::edit) throw AutomationError("仅支持从编辑模式切换到主页");
    // The edit window's close button: its third title-bar button.
    const Selector& close_selector = selector(keys::close_button);
    Control close =
        app_.find_by_class_name(*close_selector.type, close_selector.text,
                                close_selector.depth_or(1), close_selector.index.value_or(3));
    // The condition searches for the window anew, because app_ still stands for the edit window
    // being closed; get_window() then attaches to the home page.
    pacer_.click_and_pause(
        "返回首页", 2s, [&] { close.click(PointerMotion::jump); },
        [&] { return shows(AppStatus::home); }, witness(close, "编辑窗口的关闭按钮"));
    get_window();
}

// Finds a drop-down in two steps, first the settings group by class name and then the list inside
// it by description. A missing group throws here; the list itself may be absent, and callers must
// check for it. app_ must be the export dialog.
Control JianyingController::option_list(bool resolution) {
    const Selector& group_selector = selector(keys::settings_group);
    Control group = app_.find(
        *group_selector.type,
        ControlFinder::class_name_matcher(group_selector.text, group_selector.depth_or(1)),
        group_selector.depth_or(1));
    if (!group.exists()) throw MissingControl("未找到导出设置组", keys::settings_group);
    const Selector& list = selector(resolution ? keys::resolution_list : keys::framerate_list);
    const int depth = list.depth_or(2);
    return group.find(*list.type, ControlFinder::desc_matcher(list.text, depth), depth);
}

// Opens the list, waits for the wanted option and clicks it. text_for() turns the value into the
// text this profile shows, and that text serves both to find the option and to recognize the
// choice afterwards.
void JianyingController::choose_option(bool resolution, std::string_view option_value,
                                       const std::string& list_missing,
                                       const std::string& option_missing) {
    const char* list_key = resolution ? keys::resolution_list : keys::framerate_list;
    const Selector& options =
        selector(resolution ? keys::resolution_options : keys::framerate_options);
    const std::string option_text = options.text_for(option_value);
    Control list = option_list(resolution);
    if (!list.exists_seconds(0.5)) throw MissingControl(list_missing, list_key);
    // Set up before the list is open, so the option need not exist yet; its existence is first
    // asked for after the click.
    Control option = find_described(options, option_text);
    pacer_.click_and_pause(
        fmt::format("{}选项出现", option_value), 500ms, [&] { list.click(PointerMotion::jump); },
        [&] { return Control(option).exists(); },
        witness(list, resolution ? "分辨率下拉框" : "帧率下拉框"));
    // The option has to be there before it is clicked. A miss here is reported under the options
    // key, which separates it from a missing list.
    if (!option.exists_seconds(0.5))
        throw MissingControl(option_missing,
                             resolution ? keys::resolution_options : keys::framerate_options);
    // Chosen: the list shows the value, or the option list has closed.
    const std::string wanted = unicode_lower(option_text);
    pacer_.click_and_pause(
        fmt::format("{}选中", option_value), 500ms, [&] { option.click(PointerMotion::jump); },
        [&] {
            Control shown(list);
            // With the whole list gone the option is gone too, and the test below would take that
            // for a choice; so a vanished list counts as not chosen.
            if (!shown.exists()) return false;
            return unicode_lower(shown.name()).find(wanted) != std::string::npos ||
                   !Control(option).exists();
        },
        witness(option, fmt::format("{}选项", option_value)), /*settle=*/0s);
}

// Leaves the draft's edit window attached as app_. An open export dialog makes switch_to_home()
// throw, so it has to be closed first, as close_export_dialog() does.
void JianyingController::open_draft(const std::string& draft_name) {
    get_window();
    switch_to_home();

    // Open the draft: its title is found by exact description, its tile is
    // the title's parent.
    const Selector& title_selector = selector(keys::draft_title_prefix);
    // Matching part of the description would let "trip" open "trip 2". Case is still ignored, as
    // in all description matching.
    Control title = find_described(title_selector, title_selector.text + draft_name,
                                   /*exact=*/true);
    if (!title.exists()) throw DraftNotFound(fmt::format("未找到名为{}的剪映草稿", draft_name));
    std::optional<Control> tile = title.parent();
    if (!tile) throw automation::ControlNotFound("未找到控件：草稿标题的上级");
    const Selector& button = selector(keys::export_button);
    const int button_depth = button.depth_or(2);
    pacer_.click_and_pause(
        "编辑窗口与导出按钮", 10s, [&] { tile->click(PointerMotion::jump); },
        [&] {
            // The edit window alone is not enough: its export button must be there too, since
            // open_export_dialog() looks for it next. The search starts from the desktop because
            // app_ is still the home window.
            return shows(AppStatus::edit) &&
                   main_window(std::make_shared<AppStatus>())
                       .find(*button.type, ControlFinder::desc_matcher(button.text, button_depth),
                             button_depth)
                       .exists();
        },
        witness(*tile, fmt::format("草稿「{}」", draft_name)));
    get_window();
}

// Needs app_ to be the edit window, as open_draft() leaves it.
void JianyingController::open_export_dialog() {
    Control export_button = find_text(keys::export_button);
    if (!export_button.exists())
        throw MissingControl("未在编辑窗口中找到导出按钮", keys::export_button);
    pacer_.click_and_pause(
        "导出窗口", 10s, [&] { export_button.click(PointerMotion::jump); },
        [&] {
            // Waits for both the path label and the OK button, the two controls export_draft()
            // relies on first and last in this dialog, so a half-built dialog does not pass.
            return dialog_text(keys::path_label).exists() &&
                   dialog_text(keys::ok_button, /*exact=*/true).exists();
        },
        witness(export_button, "编辑窗口的导出按钮"));
    get_window();
}

// Opens a list without choosing from it; keep_option() can then close it again with the value
// unchanged.
void JianyingController::open_option_list(bool resolution) {
    Control list = option_list(resolution);
    if (!list.exists_seconds(0.5)) {
        throw MissingControl(resolution ? "未找到导出分辨率下拉框" : "未找到导出帧率下拉框",
                             resolution ? keys::resolution_list : keys::framerate_list);
    }
    // The options of the list: Texts whose description holds one of its texts.
    const Selector& options =
        selector(resolution ? keys::resolution_options : keys::framerate_options);
    std::vector<Control> any;
    for (const auto& [v, shown] : options.texts) any.push_back(find_described(options, shown));
    pacer_.click_and_pause(
        resolution ? "分辨率选项出现" : "帧率选项出现", 500ms,
        [&] { list.click(PointerMotion::jump); },
        [&] {
            // One visible option is enough, since the question is whether the list opened and not
            // which values it offers.
            for (Control& c : any)
                if (Control(c).exists()) return true;
            return false;
        },
        witness(list, resolution ? "分辨率下拉框" : "帧率下拉框"));
}

// Closes an open option list by clicking the value it already shows, so the setting stays the
// same. Returns false, having clicked nothing, when the list is absent or no known option matches
// its name.
bool JianyingController::keep_option(bool resolution) {
    Control list = option_list(resolution);
    if (!list.exists()) return false;
    const std::string shown = unicode_lower(list.name());
    const Selector& options =
        selector(resolution ? keys::resolution_options : keys::framerate_options);
    for (const auto& [v, text] : options.texts) {
        if (shown.find(unicode_lower(text)) == std::string::npos) continue;
        Control option = find_described(options, text);
        // A text can be part of the shown name without having an option on screen; the loop then
        // goes on to the next text.
        if (!option.exists()) continue;
        pacer_.click_and_pause(
            fmt::format("{}选中", v), 500ms, [&] { option.click(PointerMotion::jump); },
            [&] { return !Control(option).exists(); }, witness(option, fmt::format("{}选项", v)),
            /*settle=*/0s);
        return true;
    }
    return false;
}

// Refreshes status_ first, so it can be called from any screen; without an open dialog it returns
// with only the window reattached.
void JianyingController::close_export_dialog() {
    get_window();
    if (*status_ != AppStatus::pre_export) return;
    Control dialog = app_;
    pacer_.click_and_pause(
        "导出窗口关闭", 2s, [&] { dialog.send_escape(); },
        [&] { return !shows(AppStatus::pre_export); }, witness(dialog, "导出窗口（Esc 键）"));
    get_window();
}

// Returns the success button, or throws. Each pass looks for the button first, then at the stop
// request, the time limit and the signs of a finished render, so a button that shows up in the
// pass that exceeds the limit still counts as success.
Control JianyingController::await_success(const std::string& draft_name,
                                          const std::string& export_path,
                                          const ExportDraftOptions& options,
                                          fs::file_time_type ok_clicked) {
    // Every pass checks the time-out and pauses. A render that has finished
    // while no success button shows ends the wait early: its video, written
    // since the OK click, keeps a size above zero, and the export dialog
    // stays as it is, for options.finished_quiet seconds. The editor's render
    // grows the file and moves its progress all the while; a finished one
    // changes neither, so what is missing is the success button the profile
    // names. A quiet file under a dialog that still changes is a render at
    // work, and the wait goes on.
    Clock& clock = automation_->clock();
    const auto started = clock.now();
    const auto limit = std::chrono::seconds(options.timeout);
    // At least one second, because a quiet time of zero or less would be met by the first pass
    // that sees a non-empty file.
    const auto quiet = std::chrono::seconds(std::max(options.finished_quiet, 1));
    const double poll = pacer_.adaptive() ? duration_to_seconds(pacer_.tuning().success_poll) : 1;
    RenderFileWatch video(automation::path_from_utf8(export_path), draft_name, ok_clicked);
    std::optional<std::string> dialog_seen;
    auto dialog_since = started;
    auto next_note = started + 30s;
    for (;;) {
        // Attaches anew in each pass, because the dialog may have closed or been replaced; if the
        // editor window is gone, this throws and ends the wait.
        get_window();
        const auto now = clock.now();
        std::optional<std::string> dialog_now;
        if (*status_ == AppStatus::pre_export) {
            Control succeeded = find_text(keys::success_button);
            if (succeeded.exists()) return succeeded;
            video.observe(now);
            // The fingerprint walks many controls, so it is taken only once the file has content;
            // before that the quiet test could not pass anyway.
            if (video.size() > 0) dialog_now = window_fingerprint(app_);
        }
        // A missing fingerprint, the first one and a changed one all restart the dialog's quiet
        // time. With a quiet time of 20 s, a file last seen growing at 95 s and a dialog last
        // changed at 100 s, the file alone qualifies at 115 s, but the wait ends no earlier than
        // 120 s.
        if (!dialog_now || dialog_now != dialog_seen) dialog_since = now;
        dialog_seen = dialog_now;
        const auto whole_seconds = [&] {
            return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - started).count();
        };
        // Asked once per pass, so a stop request can take one polling pause to be noticed.
        if (stop_now_ && stop_now_())
            throw AutomationError(fmt::format("已放弃等待导出完成（已等待{}秒）", whole_seconds()));
        if (now - started > limit)
            throw AutomationError(fmt::format("导出超时, 时限为{}秒", options.timeout));
        if (dialog_now && video.unchanged_for(now) >= quiet && now - dialog_since >= quiet) {
            throw MissingControl(
                fmt::format(
                    "导出窗口中没有出现导出成功按钮（描述「{}」）：导出文件「{}」已有{}字节，"
                    "{}秒没有变化，导出窗口也没有变化，导出应已结束",
                    selector(keys::success_button).text,
                    automation::path_to_utf8(video.file().filename()), video.size(),
                    options.finished_quiet),
                keys::success_button);
        }
        // A long render says it is still going: a line every 30 s.
        if (now >= next_note) {
            trace(fmt::format("⏳ 剪映仍在导出 {}，已等待{}秒（时限{}秒）", draft_name,
                              whole_seconds(), options.timeout));
            // Advances from the planned time and not from now, so slow passes do not shift the
            // schedule of 30, 60 and 90 seconds.
            next_note += 30s;
        }
        pause(poll);
    }
}

// Runs one export from opening the draft to moving the video, and returns with the editor at its
// home page. Without an output_path the video stays where the editor wrote it. An exception
// part-way leaves the editor on the screen it had reached.
void JianyingController::export_draft(const std::string& draft_name,
                                      const std::optional<fs::path>& output_path,
                                      const ExportDraftOptions& options) {
    const std::string output_text = output_path ? automation::path_to_utf8(*output_path) : "";
    trace(fmt::format("开始导出 {} 至 {}", draft_name, output_text));
    pacer_.begin_credit();

    open_draft(draft_name);
    open_export_dialog();

    // Where the editor will write: the description of the control that
    // follows the path field's label.
    Control path_label = find_text(keys::path_label);
    if (!path_label.exists()) throw MissingControl("未找到导出路径框", keys::path_label);
    std::optional<Control> path_field = path_label.next_sibling();
    if (!path_field) throw MissingControl("导出路径框的标签后面没有控件", keys::path_label);
    // Copied as text now, because the dialog that holds the field is closed by the time
    // move_export() needs the path.
    const std::string export_path = path_field->full_description();

    // An option left unset keeps whatever the dialog already shows.
    if (options.resolution) {
        const std::string text(value(*options.resolution));
        choose_option(true, text, "未找到导出分辨率下拉框",
                      fmt::format("未找到{}分辨率选项", text));
    }
    if (options.framerate) {
        const std::string text(value(*options.framerate));
        choose_option(false, text, "未找到导出帧率下拉框", fmt::format("未找到{}帧率选项", text));
    }

    // Exact, so a control whose longer description merely contains the button's text is not
    // clicked instead.
    Control ok_button = find_text(keys::ok_button, /*exact=*/true);
    if (!ok_button.exists()) throw MissingControl("未在导出窗口中找到导出按钮", keys::ok_button);
    // Started: the OK button has given way to the progress (or the success
    // button is there already).
    const fs::file_time_type ok_clicked = fs::file_time_type::clock::now();
    // ok_clicked is read before the click: read afterwards, it could be later than the first write
    // of a quick render, whose file would then pass for an old one. It uses the file clock because
    // it is compared with file times.
    pacer_.click_and_pause(
        "导出开始", 5s, [&] { ok_button.click(PointerMotion::jump); },
        [&] { return !Control(ok_button).exists() || dialog_text(keys::success_button).exists(); },
        witness(ok_button, "导出窗口的导出按钮"), /*settle=*/0s);
    // A render shows in the export dialog until the success button closes
    // it: a dialog gone right after the click was closed by it (a Cancel
    // button where the profile names the OK button).
    get_window();
    if (*status_ != AppStatus::pre_export) {
        throw MissingControl(fmt::format("点击导出按钮（描述「{}」）后导出窗口关闭了，没有开始导出",
                                         selector(keys::ok_button).text),
                             keys::ok_button);
    }

    Clock& clock = automation_->clock();
    const auto started = clock.now();
    Control succeeded = await_success(draft_name, export_path, options, ok_clicked);
    if (pacer_.adaptive())
        pacer_.note(fmt::format("⏱️ 等待导出成功按钮：{}秒",
                                seconds_text(clock.now() - started)));
    pacer_.click_and_pause(
        "导出窗口关闭", 2s, [&] { succeeded.click(PointerMotion::jump); },
        [&] { return !shows(AppStatus::pre_export); }, witness(succeeded, "导出成功按钮"));
    get_window();
    // Needs the edit status that get_window() has just read; with the dialog still open it would
    // throw.
    switch_to_home();
    pacer_.pause("首页就绪", 2s, [&] { return shows(AppStatus::home); });

    // Comes last, so a failed move throws with the editor already at home and the video still at
    // export_path.
    if (output_path) move_export(automation::path_from_utf8(export_path), *output_path);

    trace(fmt::format("导出 {} 至 {} 完成", draft_name, output_text));
}

namespace {

// Does not follow links, so a dangling link still counts as occupying the name. A status that
// cannot be read counts as absent.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

constexpr std::string_view kPartMark = ".kestrum-part-";

// The hidden name a copy of `destination` is made under until it is whole:
// ".{name}.kestrum-part-{process id}" beside it.
fs::path part_path(const fs::path& destination, unsigned long pid) {
    // The part sits in the destination's own folder, so the final rename stays within one volume.
    // For /v/a.mp4 and process 42 it is /v/.a.mp4.kestrum-part-42.
    return destination.parent_path() /
           automation::path_from_utf8("." + automation::path_to_utf8(destination.filename()) +
                                      std::string(kPartMark) + std::to_string(pid));
}

// Removes the part copies of `destination` that moves killed half-way left:
// only those of processes no longer running.
void remove_dead_parts(const fs::path& destination) {
    // Must be built just as in part_path(), or leftovers would not be recognized. The
    // destination's name is part of it, so parts of other videos are left alone.
    const std::string prefix =
        "." + automation::path_to_utf8(destination.filename()) + std::string(kPartMark);
    std::error_code ec;
    // Clean-up is best effort: a folder that cannot be listed ends the loop quietly and the copy
    // goes ahead.
    for (fs::directory_iterator it(destination.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = automation::path_to_utf8(it->path().filename());
        if (name.rfind(prefix, 0) != 0) continue;
        // What follows the prefix is the process id, "42" in the example above. The part of a
        // running process is kept, since its copy may still be under way.
        if (!process_text_is_gone(std::string_view(name).substr(prefix.size()))) continue;
        // A separate error code, because a failed removal stored in ec would end the loop.
        std::error_code rm;
        fs::remove_all(it->path(), rm);
    }
}

// Files and bytes under `p` (a file: one).
std::pair<std::uintmax_t, std::uintmax_t> tally(const fs::path& p) {
    // Throws on an unreadable path; in copy_into_place() that becomes a failed copy.
    if (!fs::is_directory(fs::symlink_status(p))) return {1, fs::file_size(p)};
    std::uintmax_t files = 0, bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(p)) {
        // Links are neither followed nor counted, in keeping with a copy that recreates them as
        // links.
        if (entry.symlink_status().type() == fs::file_type::regular) {
            ++files;
            bytes += entry.file_size();
        }
    }
    return {files, bytes};
}

// Copies `from` to `destination` through a hidden part copy beside it that
// takes the final name only once it is whole, so a full disk or a killed copy
// never leaves a truncated video under the name a later check would accept.
void copy_into_place(const fs::path& from, const fs::path& destination) {
    remove_dead_parts(destination);
    const fs::path part = part_path(destination, current_process_id());
    std::error_code ec;
    // remove_dead_parts() spares running processes, this one included. An earlier process with the
    // same id may have left a part, which would make the copy fail.
    fs::remove_all(part, ec);
    try {
        fs::copy(from, part, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // Compares the number of files and the total bytes, not the contents.
        if (tally(part) != tally(from)) throw Error("复制后的大小与原文件不一致");
        // Looked at after the copy, which may take long, and right before the rename, which could
        // replace a file that appeared meanwhile.
        if (present(destination))
            throw DestinationExistsError(fmt::format("Destination path '{}' already exists",
                                                     automation::path_to_utf8(destination)));
        fs::rename(part, destination);
    } catch (const DestinationExistsError&) {
        // Caught ahead of std::exception so that callers still receive this type and not the
        // general Error below.
        fs::remove_all(part, ec);
        throw;
    } catch (const std::exception& e) {
        fs::remove_all(part, ec);
        // The reason without the paths of the copy: the part name is ours.
        const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e);
        throw Error(fmt::format("无法把导出结果复制到 '{}'（{}），未完成的副本已删除",
                                automation::path_to_utf8(destination),
                                fe ? fe->code().message() : std::string(e.what())));
    }
}

}  // namespace

// An existing folder as output_path receives the export under its own name: /e/trip.mp4 moved to
// the folder /v becomes /v/trip.mp4. Otherwise output_path is taken as the full new name.
void move_export(const fs::path& export_path, const fs::path& output_path) {
    fs::path destination = output_path;
    std::error_code ec;
    if (fs::is_directory(output_path, ec)) {
        // A path ending in a separator has an empty filename: for "/e/trip/" the name comes from
        // the parent path "/e/trip" and is "trip".
        fs::path name = export_path.filename();
        if (name.empty()) name = export_path.parent_path().filename();  // "…/folder/"
        destination = output_path / name;
        if (present(destination)) {
            throw DestinationExistsError(fmt::format("Destination path '{}' already exists",
                                                     automation::path_to_utf8(destination)));
        }
    }
    // Checked explicitly so that a missing export is reported as such and not as a failed rename.
    if (!present(export_path)) {
        throw FileNotFoundError(
            fmt::format("No such file or directory: '{}'", automation::path_to_utf8(export_path)));
    }
    // Tried first, because within one volume a rename moves the export without copying its data.
    fs::rename(export_path, destination, ec);
    if (!ec) return;
    // Windows' C runtime renames with copying allowed, and a folder cannot be
    // copied that way: a folder bound for another volume is refused as
    // "permission denied", not as another device. Such a folder is copied
    // too; where rights really are missing, the copy fails and says so.
    std::error_code kind;
    // is_directory() reports into `kind`, since ec must keep the rename's error for the message
    // below.
    const bool other_volume =
        ec == std::errc::cross_device_link ||
        (ec == std::errc::permission_denied && fs::is_directory(export_path, kind));
    if (!other_volume) {
        throw Error(fmt::format("无法移动 '{}' 至 '{}'：{}", automation::path_to_utf8(export_path),
                                automation::path_to_utf8(destination), ec.message()));
    }
    // Another volume: copy everything, then remove the source.
    copy_into_place(export_path, destination);
    // Reached only when the copy is complete, as copy_into_place() throws otherwise. A failure to
    // remove the source is ignored: the video is in place and the old one merely stays behind.
    fs::remove_all(export_path, ec);
}

}  // namespace kestrum
