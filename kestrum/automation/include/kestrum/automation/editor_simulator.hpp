// An in-process stand-in for the video editor 剪映: it shows the windows,
// class names, names and accessibility descriptions that the controller and
// the completion-dialog closer rely on, reacts to clicks with the editor's
// delays on the injected clock, "renders" an export by writing a placeholder
// file (clearly not a video) that grows over time, and lists a
// "JianyingPro.exe" process while it runs. It can be told to fail in each way
// the editor can. Tests drive it in virtual time; on a steady clock it runs
// in real time (a helper thread makes its delays pass).
//
// What it shows (depth below the main window in brackets):
//   home page: Window "剪映专业版", class "HomePage_QMLTYPE_0"; one tile per
//     draft folder: Group [1] with a Text [2] described
//     "HomePageDraftTitle:{name}"; a click on the tile opens the draft.
//   edit window: the same window, class "MainWindow_QMLTYPE_1"; the export
//     button Text [2] "MainWindowTitleBarExportBtn"; three Groups [1] of class
//     "TitleBarButton" (minimise, maximise, close: the first two only write a
//     log line when clicked).
//   export dialog: Window "导出" [1]; the path label Text [2] "ExportPath"
//     followed by a Text whose description is the export path; the settings
//     Group [1] "PanelSettingsGroup_QMLTYPE_12" with the lists "ExportSharpnessInput"
//     and "FrameRateInput" at depth 2 below it; options "ExportSharpnessOption:{v}"
//     and "ExportFrameRateOption:{v}" [2] once a list is open; "ExportOkBtn" [2]
//     and "ExportCancelBtn" [2] (closes the dialog); after the render
//     "ExportSucceedCloseBtn" [2]. The lists' labels write a log line when
//     clicked and do nothing else.
//   optional completion window, top-level, named as configured, with or
//     without a close button.
// Escape on the export dialog closes it (back to the edit window) unless it
// is rendering. The top-level windows have screen rectangles (the main window
// 0,0-1920,1080) and report the editor's process.
//
// A variant (EditorOptions::variant) shows another version of the editor:
// the same screens with texts renamed as a caller reads them, and the
// children of some containers one level deeper inside an extra Group (a draft
// tile's title then sits at depth 3), and controls of another control type;
// its program file states the variant's version. The simulator's own
// reactions work on the names and types listed above.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrum/automation/platform.hpp"
#include "kestrum/automation/sim_ui.hpp"
#include "kestrum/clock.hpp"

namespace kestrum::automation::sim {

// How long the editor takes for each reaction.
struct EditorTimings {
    Clock::duration startup = std::chrono::seconds(8);             // launch -> home page
    Clock::duration open_draft = std::chrono::seconds(3);          // tile -> edit window
    Clock::duration open_export_dialog = std::chrono::seconds(2);  // export button -> dialog
    Clock::duration close_edit = std::chrono::seconds(1);          // close button -> home page
    Clock::duration open_list = std::chrono::milliseconds(0);      // list -> its options
    Clock::duration render = std::chrono::seconds(30);             // OK -> export finished
    Clock::duration render_step = std::chrono::seconds(1);         // the file grows this often
    std::uint64_t export_size = 3 * 1024 * 1024;                   // bytes of the finished file
};

// A range of reaction times: drawn log-uniformly between `low` and `high`
// (uniformly when `low` is zero).
struct ReactionRange {
    Clock::duration low{};
    Clock::duration high{};
};

// A slow, uneven editor: every reaction time is drawn afresh from a seeded
// generator, a rare reaction takes several times as long, and the controls of
// a freshly loaded page (home page, edit window, export dialog) take clicks
// only some time after they appear (a click before that is lost, as is a
// click while the editor is still reacting to the last one); what changes
// within a page (an option list, the success button) takes clicks at once.
// The same seed and the same accepted clicks give the same times.
struct RandomTimings {
    std::uint64_t seed = 1;
    ReactionRange open_draft{std::chrono::milliseconds(200), std::chrono::seconds(8)};
    ReactionRange open_export_dialog{std::chrono::milliseconds(200), std::chrono::seconds(3)};
    ReactionRange close_edit{std::chrono::milliseconds(200), std::chrono::milliseconds(1500)};
    ReactionRange open_list{std::chrono::milliseconds(50), std::chrono::milliseconds(400)};
    ReactionRange close_export_dialog{std::chrono::milliseconds(100), std::chrono::seconds(1)};
    // From a page's appearance until its controls take clicks.
    ReactionRange ready{std::chrono::milliseconds(0), std::chrono::milliseconds(600)};
    ReactionRange render{std::chrono::seconds(5), std::chrono::seconds(60)};
    // The chance that a reaction (not the render) takes `long_tail_factor` times as long.
    double long_tail_chance = 0.02;
    double long_tail_factor = 3.0;
};

// What the editor itself spent, summed since it was made.
struct EditorTimeSpent {
    // From each accepted click until the screen it brought takes clicks
    // (renders excluded).
    Clock::duration reactions{};
    // From each OK click until the export finished.
    Clock::duration renders{};
    int lost_clicks = 0;     // clicks on controls that did not take clicks yet
    int ignored_clicks = 0;  // clicks while the editor was still reacting
};

// Failures the simulated editor shows on request.
struct EditorFaults {
    bool no_window = false;                     // the process runs without a window
    std::set<std::string> drafts_without_tile;  // draft folders the home page leaves out
    bool no_export_button = false;              // edit window without its export button
    bool no_export_path_field = false;          // export dialog without "ExportPath"
    bool no_export_path_value = false;          // "ExportPath" with no control after it
    bool no_settings_group = false;
    bool no_resolution_list = false;
    bool no_framerate_list = false;
    std::set<std::string> missing_options;  // option texts not offered ("8K", "60fps")
    bool no_ok_button = false;
    bool no_success_button = false;        // the export finishes, success never shows
    bool exits_during_render = false;      // the process ends halfway through the render
    bool export_writes_nothing = false;    // success shows but nothing was written
    bool process_list_unreadable = false;  // the platform cannot list processes
    // When set, an export puts an item of its own name into this folder as it
    // starts, as if an earlier export already lay at the destination.
    std::optional<std::filesystem::path> destination_taken_in;
};

// What the export path names.
enum class ExportLayout {
    folder_with_video,  // {export folder}/{draft}/ holding {draft}.mp4 (the path names the folder)
    video_file,         // {export folder}/{draft}.mp4 (the path names the file)
};

// A window the editor opens after the success button, as some versions do.
struct CompletionWindow {
    std::string title = "导出完成";     // "导出完成", "导出成功" or "Export Complete"
    std::optional<std::string> button;  // its close button's name; nothing: no button
    bool button_nested = true;          // inside a group (true) or a direct child
    bool closes_on_escape = true;
};

// Another version of the editor: the same screens under other names.
struct EditorVariant {
    std::string version;  // the version its program file states; empty: none
    // Replacements applied in order to every name, class name and full
    // description the editor shows (option texts and the completion window
    // included): each occurrence of `first` inside a text becomes `second`.
    std::vector<std::pair<std::string, std::string>> renames;
    // Today's class names of containers whose children sit one level
    // deeper, inside an extra Group that passes clicks on to the container.
    std::set<std::string> nest;
    // Controls whose full description, as today's editor sets it, begins
    // with `first` show the control type `second` (an option list's options
    // as ListItems: {"ExportSharpnessOption:", list_item}).
    std::vector<std::pair<std::string, ControlType>> retype;
};

// Reads a variant file: {"version": "6.1.0", "rename": {"ExportPath":
// "ExportPathLabel", ...}, "nest": ["HomePageDraftItem"], "retype":
// {"ExportSharpnessOption:": "ListItem"}} (every member optional; "rename"
// and "retype" are objects whose members keep their order; a type is named as
// the editor profile names it). Throws
// kestrum::ValueError naming the file and the member or line at fault (not
// JSON, unknown member, wrong type, empty text to rename), and
// kestrum::FileNotFoundError when the file cannot be read.
EditorVariant load_editor_variant(const std::filesystem::path& file);

// The text `text` as `variant` shows it (its renames applied in order).
std::string apply_renames(const EditorVariant& variant, std::string text);

struct EditorOptions {
    std::filesystem::path drafts_root;    // one subfolder per draft
    std::filesystem::path export_folder;  // where the editor writes its exports
    ExportLayout layout = ExportLayout::folder_with_video;
    EditorTimings timings;
    // When set, reactions are drawn from it instead of `timings` (render_step
    // and export_size still come from `timings`).
    std::optional<RandomTimings> random_timings;
    EditorFaults faults;
    std::optional<CompletionWindow> completion_window;
    bool newest_first = false;  // tile order: newest folder first; else by name
    bool start_running = true;  // running on the home page from the start
    std::string resolution = "1080P";
    std::string framerate = "30fps";
    // Which version of the editor is shown; the default is today's, unchanged.
    // Read when a window is made and when the platform is asked for a version.
    EditorVariant variant;
    // Receives every line of the simulator's own log as it is written.
    std::function<void(const std::string&)> log_sink;
};

enum class EditorScreen { not_running, starting, home, edit, export_dialog };

// One export the editor started.
struct SimExport {
    std::string draft;
    std::string resolution;
    std::string framerate;
    std::filesystem::path path;  // the item the export path names
    bool finished = false;
};

class EditorSimulator {
  public:
    EditorSimulator(Clock& clock, EditorOptions options);
    ~EditorSimulator();
    EditorSimulator(const EditorSimulator&) = delete;
    EditorSimulator& operator=(const EditorSimulator&) = delete;

    // The UI backend that shows the editor's windows.
    std::shared_ptr<SimAutomation> automation() const;
    // A platform that lists "JianyingPro.exe" while the editor runs,
    // launches it when asked to start an existing file named
    // "JianyingPro.exe" and reports the variant's version as that file's;
    // everything else goes to `base`.
    std::shared_ptr<Platform> platform(std::shared_ptr<Platform> base = native_platform());

    // Starts the editor: the process at once, the home page after
    // timings.startup (or at once when `immediately`).
    void launch(bool immediately = false);
    // Ends the editor: windows and process vanish; a render stops.
    void quit();

    // Puts the editor into a state directly (as a user could have left it).
    void open_draft(const std::string& draft);  // edit window of this draft
    void open_export_dialog();                  // from the edit window

    bool running() const;
    EditorScreen screen() const;
    std::optional<std::string> current_draft() const;
    std::string resolution() const;
    std::string framerate() const;
    std::vector<SimExport> exports() const;
    std::vector<std::string> log() const;
    // What the editor itself spent so far.
    EditorTimeSpent time_spent() const;
    // The item an export of `draft` produces.
    std::filesystem::path export_path_of(const std::string& draft) const;
    // The faults and timings may change between steps.
    EditorOptions& options();
    // Lists the drafts of `drafts_root` from now on; an open home page shows
    // them at once.
    void set_drafts_root(std::filesystem::path drafts_root);
    // Reads the drafts folder again, as the editor does when it starts: an
    // open home page shows drafts added since.
    void rescan_drafts();

    std::shared_ptr<SimElement> main_window() const;
    std::shared_ptr<SimElement> export_dialog() const;
    std::shared_ptr<SimElement> completion_window() const;

    // The process id the editor's windows report and the platform lists.
    static std::uint32_t process_id();

    // The first bytes of every placeholder export.
    static const char* placeholder_header();

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestrum::automation::sim
