// The editor controller: finds the running editor's window, tells its screen
// (home page, edit window, export dialog) and exports one draft through the
// editor's own user interface. Every control is found by its accessibility
// description; every pause runs on the backend's clock.
//
// The logic is platform-neutral and runs on any UiAutomation backend: the
// real one on Windows (where the default constructor uses it), the editor
// simulator elsewhere.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrum/automation/editor_profile.hpp"
#include "kestrum/automation/pacing.hpp"
#include "kestrum/automation/uia.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/log.hpp"

namespace kestrum {

// Export resolution; the value is the option's text in the editor's list.
enum class ExportResolution { RES_8K, RES_4K, RES_2K, RES_1080P, RES_720P, RES_480P };
// Export frame rate; the value is the option's text in the editor's list.
enum class ExportFramerate { FR_24, FR_25, FR_30, FR_50, FR_60 };

// "8K", "4K", "2K", "1080P", "720P", "480P".
std::string_view value(ExportResolution resolution);
// "24fps", "25fps", "30fps", "50fps", "60fps".
std::string_view value(ExportFramerate framerate);
// The member whose value is `text` (exact), or nothing.
std::optional<ExportResolution> export_resolution_from_value(std::string_view text);
std::optional<ExportFramerate> export_framerate_from_value(std::string_view text);
// The member's name: "RES_1080P", "FR_30".
std::string_view member_name(ExportResolution resolution);
std::string_view member_name(ExportFramerate framerate);

// Unicode lower-casing (full mapping, e.g. "İ" becomes "i" + U+0307) of UTF-8 text.
std::string unicode_lower(std::string_view text);

// Makes matchers for the platform layer's searches. No state.
class ControlFinder {
  public:
    // Matches controls at exactly `depth` whose full description, lower-cased,
    // equals (exact) or contains the lower-cased target.
    static automation::Matcher desc_matcher(std::string_view target_desc, int depth = 2,
                                            bool exact = false);
    // The same over the class name, by default for direct children.
    static automation::Matcher class_name_matcher(std::string_view class_name, int depth = 1,
                                                  bool exact = false);
};

// A step of driving the editor failed because a control of the editor
// profile was not there; key() names the profile's entry.
class MissingControl : public AutomationError {
  public:
    MissingControl(const std::string& message, std::string key)
        : AutomationError(message), key_(std::move(key)) {}
    const std::string& key() const noexcept { return key_; }

  private:
    std::string key_;
};

// Which screen the controller's window shows.
enum class AppStatus { home, edit, pre_export };
std::string_view to_string(AppStatus status);

// Matches the editor's main window as `profile` describes it (its name, and
// a class name holding the home page's or the edit window's mark), writing
// the screen it saw into `status`.
automation::Matcher main_window_matcher(const EditorProfile& profile,
                                        std::shared_ptr<AppStatus> status);

// The screen the editor shows now, by a fresh look without touching it
// (pre_export: its export dialog is open); nothing when no window of the
// editor is found.
std::optional<AppStatus> editor_screen(std::shared_ptr<automation::UiAutomation> automation,
                                       const EditorProfile& profile);

// Named options of export_draft; absent settings keep the editor's current ones.
struct ExportDraftOptions {
    std::optional<ExportResolution> resolution = std::nullopt;
    std::optional<ExportFramerate> framerate = std::nullopt;
    int timeout = 1200;  // seconds to wait for the editor's success button
    // A render that has finished while the success button the profile names
    // does not show ends the wait before the time-out: once the export's video
    // (the file the path field names, or the draft's video in or beside it)
    // has been written since the OK click, is not empty, and neither it nor
    // the open export dialog has changed for this many seconds, the export
    // fails with a MissingControl of "export.success_button".
    int finished_quiet = 120;
};

// How a controller paces itself and where its lines go.
struct ControllerOptions {
    // conservative: the fixed pauses; adaptive: waits for what each pause
    // stands for, bounded by the fixed pause.
    Pacing pacing = Pacing::conservative;
    AdaptiveTuning tuning = {};
    // Receives the trace lines ("开始导出 …", "导出 … 完成", info level) and
    // the figures of every adaptive wait (debug level). Empty: the
    // process-wide hook (kestrum::set_log_hook), which is silent by default.
    LogHook log = {};
    // Asked on every pass of the wait for the editor's success button: true
    // abandons the wait (AutomationError "已放弃等待导出完成"). Empty: the wait
    // runs to its time-out.
    std::function<bool()> stop_now = {};
    // What the editor's window holds; empty: the built-in profile.
    std::shared_ptr<const EditorProfile> profile = {};
};

class JianyingController {
  public:
    // Finds the editor's window through `automation` (get_window). Throws
    // AutomationError "剪映窗口未找到" (a MissingControl of "main.window")
    // when there is none.
    explicit JianyingController(std::shared_ptr<automation::UiAutomation> automation,
                                ControllerOptions options = {});
#ifdef _WIN32
    // The same through the system's UI Automation.
    JianyingController();
#endif

    // Exports `draft_name` and, when `output_path` is given, moves the export
    // there (into it, when it is an existing folder). Fails with DraftNotFound,
    // AutomationError, DestinationExistsError ("already exists") or
    // FileNotFoundError as described for each step; errors of the platform
    // layer propagate.
    void export_draft(const std::string& draft_name,
                      const std::optional<std::filesystem::path>& output_path = std::nullopt,
                      const ExportDraftOptions& options = {});

    // From the edit window back to the home page; nothing on the home page;
    // AutomationError "仅支持从编辑模式切换到主页" on any other screen.
    void switch_to_home();

    // The steps of an export, for a walk through the editor's screens that
    // exports nothing. From any screen but the export dialog: the draft's
    // edit window (DraftNotFound when the home page shows no such draft).
    void open_draft(const std::string& draft_name);
    // From the edit window: the export dialog (MissingControl without the
    // export button).
    void open_export_dialog();
    // In the export dialog: opens the resolution list (or the frame-rate
    // list) and waits for its options; MissingControl without the list.
    void open_option_list(bool resolution);
    // In the export dialog: closes the resolution (or frame-rate) list that
    // is open by choosing the value it shows already (nothing changes);
    // false when no option of that value is shown.
    bool keep_option(bool resolution);
    // Closes the export dialog without exporting (the Escape key) and waits
    // for the edit window.
    void close_export_dialog();

    // The profile in use.
    const EditorProfile& profile() const {
        return *profile_;
    }

    // Finds the editor's window anew, sets app and app_status, and brings the
    // window to the front (activated and topmost).
    void get_window();

    // The window the controller works in: the main window or the export dialog.
    automation::Control& app() {
        return app_;
    }
    AppStatus app_status() const {
        return *status_;
    }
    Pacing pacing() const {
        return pacer_.pacing();
    }

    // Whether the editor shows `status` now (pre_export: its export dialog is
    // open), by a fresh look that leaves app() and app_status() as they are.
    bool shows(AppStatus status) const;

  private:
    automation::Matcher window_test() const;
    // The window test writing the screen it saw into `status`.
    automation::Matcher window_test(std::shared_ptr<AppStatus> status) const;
    // Below app(): a control of `s`'s type and depth whose description is (or
    // holds) `desc`; a control of the key's own type, depth and description.
    automation::Control find_described(const Selector& s, std::string_view desc,
                                       bool exact = false) const;
    automation::Control find_text(const char* key, bool exact = false) const;
    // What tells that a click on `control` did not land (its window unchanged).
    ClickWitness witness(automation::Control control, std::string name) const;
    // Waits for the success button after the OK click (see ExportDraftOptions).
    automation::Control await_success(const std::string& draft_name, const std::string& export_path,
                                      const ExportDraftOptions& options,
                                      std::filesystem::file_time_type ok_clicked);
    const Selector& selector(const char* key) const {
        return profile_->at(key);
    }
    void pause(double seconds);
    void trace(const std::string& line) const;
    // Fresh looks that leave `app` and the status as get_window set them:
    // the editor's main window (its screen written into `seen`), the export
    // dialog, a Text of the export dialog at depth 2 by description.
    automation::Control main_window(std::shared_ptr<AppStatus> seen) const;
    automation::Control export_dialog() const;
    automation::Control dialog_text(const char* key, bool exact = false) const;
    automation::Control option_list(bool resolution);
    void choose_option(bool resolution, std::string_view option_value,
                       const std::string& list_missing, const std::string& option_missing);

    std::shared_ptr<automation::UiAutomation> automation_;
    std::shared_ptr<const EditorProfile> profile_;
    LogHook log_;
    std::function<bool()> stop_now_;
    Pacer pacer_;
    automation::Control app_;
    bool have_window_ = false;
    // Shared with the window test, which sets it as it matches.
    std::shared_ptr<AppStatus> status_ = std::make_shared<AppStatus>(AppStatus::home);
};

// Moves the item at `export_path` to `output_path` as the end of an export
// does: into `output_path` when that is an existing folder (refusing with
// DestinationExistsError "... already exists" when the name is taken there),
// else to `output_path` itself; FileNotFoundError when there is nothing at
// `export_path`. Across file systems the item is copied under a hidden name
// beside the destination (".{name}.kestrum-part-{process id}"), its files and
// bytes compared, renamed into place and only then removed at the source; a
// copy that fails (a full disk) is removed and raises Error, leaving nothing
// under the destination's name. Part copies of dead processes are removed.
void move_export(const std::filesystem::path& export_path,
                 const std::filesystem::path& output_path);

}  // namespace kestrum
