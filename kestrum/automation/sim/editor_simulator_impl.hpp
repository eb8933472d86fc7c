// The simulated editor's state and behaviour, shared by the files that carry
// it out: editor_simulator.cpp (timings, timers, the public face),
// editor_screens.cpp (the windows and what clicks do), sim_platform.cpp (the
// editor's process among the system's).
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "kestrum/automation/editor_simulator.hpp"

namespace kestrum::automation::sim {

namespace fs = std::filesystem;
using Lock = std::lock_guard<std::recursive_mutex>;

inline constexpr const char* kMainWindowName = "剪映专业版";
inline constexpr const char* kHomeClass = "HomePage_QMLTYPE_0";
inline constexpr const char* kEditClass = "MainWindow_QMLTYPE_1";
inline constexpr std::uint32_t kEditorPid = 4242;
inline const std::vector<std::string> kResolutionValues = {"480P", "720P", "1080P",
                                                           "2K",   "4K",   "8K"};
inline const std::vector<std::string> kFramerateValues = {"24fps", "25fps", "30fps", "50fps",
                                                          "60fps"};
inline constexpr ScreenRect kMainWindowRect{0, 0, 1920, 1080};
inline constexpr ScreenRect kExportDialogRect{560, 190, 1360, 890};
inline constexpr ScreenRect kCompletionWindowRect{760, 460, 1160, 620};

struct EditorSimulator::Impl : std::enable_shared_from_this<Impl> {
    Clock& clock;
    VirtualClock* virtual_clock;
    EditorOptions options;
    std::shared_ptr<SimAutomation> automation;

    // State (guarded by sim_ui_mutex()).
    bool running = false;
    bool rendering = false;  // from the OK click until the export finished
    EditorScreen screen = EditorScreen::not_running;
    std::optional<std::string> draft;
    std::string resolution, framerate;
    std::vector<SimExport> exports;
    std::vector<std::string> log_lines;
    // Bumped whenever the editor quits or changes screen: reactions scheduled
    // for an older state are dropped.
    std::uint64_t epoch = 0;
    std::shared_ptr<SimElement> main, dialog, completion;

    // Random timings: the generator, when the current screen takes clicks,
    // and the accepted click whose reaction is pending.
    std::mt19937_64 rng;
    Clock::time_point ready_at{};
    std::optional<Clock::time_point> busy_since;
    EditorTimeSpent spent;

    // Timers when the clock is not virtual: a helper thread runs them.
    std::mutex timer_mutex;
    std::condition_variable timer_cv;
    std::multimap<Clock::time_point, std::function<void()>> timers;
    std::vector<VirtualClock::EventId> virtual_events;
    bool stopping = false;
    std::thread timer_thread;

    Impl(Clock& c, EditorOptions o)
        : clock(c),
          virtual_clock(dynamic_cast<VirtualClock*>(&c)),
          options(std::move(o)),
          automation(std::make_shared<SimAutomation>(c)),
          resolution(options.resolution),
          framerate(options.framerate),
          rng(options.random_timings ? options.random_timings->seed : 0) {}

    bool random() const { return options.random_timings.has_value(); }

    // How the windows made now show themselves: nothing for today's editor.
    std::shared_ptr<const SimPresentation> presentation() const;
    // A top-level window of the editor's process.
    std::shared_ptr<SimElement> add_window(const std::string& name, const std::string& class_name,
                                           const ScreenRect& rect);
    Clock::duration draw(const ReactionRange& range, bool tail = true);
    // The fixed reaction time, or one drawn from `range` in random mode.
    Clock::duration reaction(Clock::duration fixed, ReactionRange RandomTimings::*range);
    // Whether a click on a control of the current screen takes effect. In
    // random mode a click before the screen takes clicks is lost, and so is
    // a click while the editor still reacts to an earlier one.
    bool take_click(const std::string& what);
    // A screen has appeared: in random mode the controls of a freshly loaded
    // page (home page, edit window, export dialog) take clicks after a drawn
    // delay, which counts to the reaction that brought it; a change within a
    // page (an option list, the success button) takes clicks at once.
    void shown(bool new_page = true);
    void start_timer_thread();
    void stop();
    // Runs `reaction` after `delay`, unless the editor has moved on meanwhile.
    void after(Clock::duration delay, std::function<void()> reaction);
    void write_log(const std::string& line);
    fs::path export_path_of(const std::string& name) const;
    fs::path video_file_of(const std::string& name) const;
    // --- screens -------------------------------------------------------

    void launch(bool immediately);
    void quit();
    std::shared_ptr<SimElement> main_window();
    std::vector<std::string> draft_folders() const;
    void show_home();
    void show_edit(const std::string& name);
    void label(const std::shared_ptr<SimElement>& text);
    void show_export_dialog();
    void show_options(const std::string& kind, const std::vector<std::string>& values,
                      bool is_resolution);
    void refresh_lists();
    void start_render();
    static void grow(const fs::path& video, std::uint64_t size);
    // Back to the edit window; pending reactions of the dialog are dropped.
    void close_dialog();
    void close_dialog_after_success();
    void show_completion_window(const CompletionWindow& shown);
};

}  // namespace kestrum::automation::sim
