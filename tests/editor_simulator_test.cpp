// The editor simulator: its process, its launch, its growing placeholder
// export, its completion window, and its delays in virtual and real time.
#include "kestrum/automation/editor_simulator.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kestrum;
using namespace kestrum::automation;
using sim::EditorSimulator;

namespace {

// Checks the simulated editor from outside, as its user would: controls are found from the desktop
// and clicked, and the outcome is read from screens, files and the process list. The fixture
// supplies folders, options and a virtual clock, and time passes when a test sleeps or waits on
// that clock. An export needs a fixed order: open the draft, open the dialog, click OK, and let
// the render time pass before the success button exists. The last test runs on the real clock
// instead.
int counter = 0;

struct SimulatorTest : ::testing::Test {
    fs::path root = fs::temp_directory_path() / ("kestrum_sim_test_" + std::to_string(::getpid()) +
                                                 "_" + std::to_string(++counter));
    VirtualClock clock;

    void SetUp() override {
        // A directory left by an earlier, aborted run can have the same name, because process ids
        // are used again.
        fs::remove_all(root);
        for (const char* name : {"A", "B", "C"}) fs::create_directories(root / "drafts" / name);
        fs::create_directories(root / "exports");
    }
    void TearDown() override { fs::remove_all(root); }

    // Returns a new object each time. A test adjusts it before building the simulator; later
    // changes go through sim.options().
    sim::EditorOptions options() {
        sim::EditorOptions o;
        o.drafts_root = root / "drafts";
        o.export_folder = root / "exports";
        return o;
    }

    static bool editor_listed(Platform& platform) {
        auto list = platform.list_processes();
        return std::any_of(list.begin(), list.end(),
                           [](const ProcessInfo& p) { return p.image_name == "JianyingPro.exe"; });
    }
};

// Looks for a text whose full description equals desc, at most 6 levels below the desktop. Finding
// nothing is no error here: callers ask exists() on the returned control.
Control text_described(EditorSimulator& sim, const std::string& desc) {
    // The search function keeps its own copy of desc, because the control can search again after
    // this call, when the caller's string may be gone.
    return Control::desktop(sim.automation())
        .find(
            ControlType::text, [desc](Element& e, int) { return e.full_description() == desc; }, 6);
}

}  // namespace

TEST_F(SimulatorTest, HomePageShowsOneTilePerDraftFolder) {
    auto o = options();
    // The folder of B exists all the same, so its missing tile comes from this setting and not
    // from the disk.
    o.faults.drafts_without_tile = {"B"};
    EditorSimulator sim(clock, o);
    Control window =
        Control::desktop(sim.automation()).find_by_name(ControlType::window, "剪映专业版", 1);
    ASSERT_TRUE(window.exists());
    EXPECT_NE(window.class_name().find("HomePage"), std::string::npos);
    std::vector<std::string> titles;
    // The titles sit two levels below the window, inside the tiles. The prefix test leaves out
    // other texts there, and "A" before "C" also checks the order.
    for (Control& child : window.children())
        for (Control& grandchild : child.children())
            if (grandchild.full_description().rfind("HomePageDraftTitle:", 0) == 0)
                titles.push_back(grandchild.name());
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "C"}));
}

TEST_F(SimulatorTest, ProcessIsListedWhileTheEditorRunsAndStartsThroughThePlatform) {
    auto o = options();
    o.start_running = false;
    o.timings.startup = 8s;
    EditorSimulator sim(clock, o);
    auto platform = sim.platform();
    EXPECT_FALSE(editor_listed(*platform));
    // Real processes are still there.
    auto list = platform->list_processes();
    // Finding the test's own process shows that the simulated platform adds the editor to the real
    // list instead of replacing it.
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const ProcessInfo& p) {
        return p.pid == static_cast<std::uint32_t>(::getpid());
    }));

    EXPECT_THROW(platform->start_process(root / "JianyingPro.exe"), PlatformError);  // no such file
    // An empty file will do: the simulated start needs the path to exist but does not run it.
    std::ofstream(root / "JianyingPro.exe") << "";
    platform->start_process(root / "JianyingPro.exe");
    // The process is listed at once, while the window follows only after the 8 s of startup.
    EXPECT_TRUE(editor_listed(*platform));
    Control window =
        Control::desktop(sim.automation()).find_by_name(ControlType::window, "剪映专业版", 1);
    EXPECT_FALSE(window.exists());  // still loading
    EXPECT_TRUE(window.exists(10s));
    // Exactly the startup time: the wait ended when the window came, not at its limit of 10 s, and
    // the steps before it took no clock time.
    EXPECT_EQ(clock.elapsed(), 8s);

    sim.quit();
    EXPECT_FALSE(editor_listed(*platform));
    // The same control object, found earlier, now reports the window as gone, so exists() looks
    // again.
    EXPECT_FALSE(window.exists());

    sim.options().faults.process_list_unreadable = true;
    // An unreadable list is an error and not an empty list, which would look the same as an editor
    // that is not running.
    EXPECT_THROW(platform->list_processes(), PlatformError);
}

TEST_F(SimulatorTest, ExportGrowsAPlaceholderFileOverTime) {
    auto o = options();
    o.timings.render = 10s;
    o.timings.render_step = 1s;
    o.timings.export_size = 1000000;
    EditorSimulator sim(clock, o);
    sim.open_draft("B");
    sim.open_export_dialog();
    text_described(sim, "ExportOkBtn").click(PointerMotion::jump);

    const fs::path video = root / "exports" / "B" / "B.mp4";
    EXPECT_EQ(sim.export_path_of("B"), root / "exports" / "B");
    // Starting at 0 means the file must already hold something after the first second; from then
    // on it has to be larger at each step.
    std::uintmax_t last = 0;
    for (int second = 1; second <= 10; ++second) {
        clock.sleep_for(1s);
        ASSERT_TRUE(fs::exists(video));
        EXPECT_GT(fs::file_size(video), last);
        last = fs::file_size(video);
        // The button must be absent for seconds 1 to 9 and present at 10, the full render time.
        EXPECT_EQ(text_described(sim, "ExportSucceedCloseBtn").exists(), second == 10);
    }
    EXPECT_EQ(last, 1000000u);
    std::ifstream in(video, std::ios::binary);
    std::string first_line;
    std::getline(in, first_line);
    // getline drops the line break, so it is put back before the comparison: the header is one
    // line including its end.
    EXPECT_EQ(first_line + "\n", EditorSimulator::placeholder_header());
    // The simulator's log says the file is not a video.
    auto log = sim.log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("not a real video") != std::string::npos;
    }));
    ASSERT_EQ(sim.exports().size(), 1u);
    EXPECT_TRUE(sim.exports()[0].finished);
}

TEST_F(SimulatorTest, ExitDuringRenderStopsTheFileAndTheProcess) {
    auto o = options();
    o.timings.render = 10s;
    o.faults.exits_during_render = true;
    EditorSimulator sim(clock, o);
    auto platform = sim.platform();
    sim.open_draft("A");
    sim.open_export_dialog();
    text_described(sim, "ExportOkBtn").click(PointerMotion::jump);
    // Half of the 10 s render; the simulated editor has to be gone by now.
    clock.sleep_for(5s);
    EXPECT_FALSE(sim.running());
    EXPECT_FALSE(editor_listed(*platform));
    const auto size = fs::file_size(root / "exports" / "A" / "A.mp4");
    // 5 s and 20 s make 25 s, well past the end of the render, so a write still pending from the
    // ended process would change the size.
    clock.sleep_for(20s);
    EXPECT_EQ(fs::file_size(root / "exports" / "A" / "A.mp4"), size);
    EXPECT_LT(size, o.timings.export_size);
}

TEST_F(SimulatorTest, CompletionWindowAfterTheSuccessButton) {
    struct Case {
        sim::CompletionWindow window;
        bool has_button;
    };
    // The third window has no button, so Escape is the way to close it; the other two are closed
    // by their button.
    const Case cases[] = {
        {{"导出完成", "关闭", true, true}, true},
        {{"Export Complete", "Close", false, true}, true},
        {{"导出成功", std::nullopt, true, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window.title);
        auto o = options();
        o.timings.render = 1s;
        o.completion_window = c.window;
        EditorSimulator sim(clock, o);
        sim.open_draft("C");
        sim.open_export_dialog();
        text_described(sim, "ExportOkBtn").click(PointerMotion::jump);
        // Longer than the render of 1 s, so the success button exists when it is clicked.
        clock.sleep_for(2s);
        text_described(sim, "ExportSucceedCloseBtn").click(PointerMotion::jump);
        // The main window is back on the edit screen even while the completion window is still
        // open.
        EXPECT_EQ(sim.screen(), sim::EditorScreen::edit);

        Control desktop = Control::desktop(sim.automation());
        Control window = desktop.find_by_name(ControlType::window, c.window.title, 3);
        ASSERT_TRUE(window.exists());
        if (c.has_button) {
            // Reading the optional button text is allowed only because has_button is true just for
            // the windows that have one.
            Control button = window.find_by_name(ControlType::button, *c.window.button, 10);
            ASSERT_TRUE(button.exists());
            button.click();
        } else {
            window.send_escape();
        }
        EXPECT_FALSE(window.exists());
    }
}

TEST_F(SimulatorTest, EscapeClosesTheExportDialogUnlessItRenders) {
    auto o = options();
    o.timings.render = 10s;
    o.completion_window = sim::CompletionWindow{};
    EditorSimulator sim(clock, o);
    sim.open_draft("A");
    sim.open_export_dialog();
    // Kept for the whole test. Each exists() looks again, so this one object reports the dialog as
    // it opens and closes several times.
    Control dialog =
        Control::desktop(sim.automation()).find_by_name(ControlType::window, "导出", 2);
    ASSERT_TRUE(dialog.exists());

    // Before the render: back on the edit window, as a Cancel would.
    dialog.send_escape();
    EXPECT_FALSE(dialog.exists());
    EXPECT_EQ(sim.screen(), sim::EditorScreen::edit);
    EXPECT_EQ(sim.current_draft(), "A");
    EXPECT_EQ(sim.main_window()->class_name(), "MainWindow_QMLTYPE_1");
    EXPECT_TRUE(sim.exports().empty());
    // A list opening when Escape came does not open on the edit window.
    text_described(sim, "MainWindowTitleBarExportBtn").click(PointerMotion::jump);
    // A click on the export button opens the dialog after a delay, while after open_export_dialog
    // it was there at once.
    clock.sleep_for(2s);
    ASSERT_TRUE(dialog.exists());
    // Makes the list slow enough for Escape to arrive between the click and the opening. The 2 s
    // slept afterwards exceed this delay, so an opening still pending would have happened.
    sim.options().timings.open_list = 1s;
    text_described(sim, "ExportSharpnessInput").click(PointerMotion::jump);
    dialog.send_escape();
    clock.sleep_for(2s);
    EXPECT_EQ(sim.screen(), sim::EditorScreen::edit);
    EXPECT_FALSE(text_described(sim, "ExportSharpnessOption:4K").exists());

    // While rendering: nothing happens, and the render goes on.
    text_described(sim, "MainWindowTitleBarExportBtn").click(PointerMotion::jump);
    clock.sleep_for(2s);
    text_described(sim, "ExportOkBtn").click(PointerMotion::jump);
    clock.sleep_for(3s);
    dialog.send_escape();
    EXPECT_TRUE(dialog.exists());
    EXPECT_EQ(sim.screen(), sim::EditorScreen::export_dialog);
    // With the 3 s before Escape this makes 11 s, just past the 10 s render. The render can only
    // be finished by now if Escape neither stopped nor restarted it.
    clock.sleep_for(8s);
    // One entry: the two dialogs closed by Escape before rendering left no export behind.
    ASSERT_EQ(sim.exports().size(), 1u);
    EXPECT_TRUE(sim.exports()[0].finished);
    EXPECT_EQ(fs::file_size(root / "exports" / "A" / "A.mp4"), o.timings.export_size);

    // Finished: Escape closes the dialog again (without the completion
    // window, which follows only the success button).
    ASSERT_TRUE(text_described(sim, "ExportSucceedCloseBtn").exists());
    dialog.send_escape();
    EXPECT_FALSE(dialog.exists());
    EXPECT_EQ(sim.screen(), sim::EditorScreen::edit);
    EXPECT_FALSE(sim.completion_window());
}

TEST_F(SimulatorTest, WindowsHaveScreenRectanglesAndTheEditorsProcess) {
    auto o = options();
    o.timings.render = 1s;
    o.completion_window = sim::CompletionWindow{};
    EditorSimulator sim(clock, o);
    // 0 stands for not found, and the assertion after the loop stops the test before it is
    // compared with other ids.
    std::uint32_t listed = 0;
    for (const ProcessInfo& p : sim.platform()->list_processes())
        if (p.image_name == "JianyingPro.exe") listed = p.pid;
    ASSERT_NE(listed, 0u);
    EXPECT_EQ(listed, EditorSimulator::process_id());

    sim.open_draft("B");
    sim.open_export_dialog();
    const ScreenRect screen{0, 0, 1920, 1080};
    EXPECT_EQ(sim.main_window()->bounding_rectangle(), screen);
    auto dialog_rect = sim.export_dialog()->bounding_rectangle();
    ASSERT_TRUE(dialog_rect);
    // 800 wide and 700 high, in the middle of the screen: 560 + 1360 = 1920 and 190 + 890 = 1080.
    EXPECT_EQ(*dialog_rect, (ScreenRect{560, 190, 1360, 890}));
    // Controls inside the windows tell no place, but the process.
    ElementPtr ok = text_described(sim, "ExportOkBtn").element();
    EXPECT_EQ(ok->bounding_rectangle(), std::nullopt);
    EXPECT_EQ(ok->process_id(), listed);
    EXPECT_EQ(sim.main_window()->process_id(), listed);
    EXPECT_EQ(sim.export_dialog()->process_id(), listed);
    // The desktop belongs to no process of the editor's.
    EXPECT_EQ(sim.automation()->root()->process_id(), std::nullopt);

    text_described(sim, "ExportOkBtn").click(PointerMotion::jump);
    clock.sleep_for(2s);
    text_described(sim, "ExportSucceedCloseBtn").click(PointerMotion::jump);
    auto completion = sim.completion_window();
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->process_id(), listed);
    auto small = completion->bounding_rectangle();
    ASSERT_TRUE(small);
    // Small and centred on the screen.
    EXPECT_LT(small->right - small->left, 1920 / 2);
    EXPECT_LT(small->bottom - small->top, 1080 / 2);
    EXPECT_GT(small->right, small->left);
    EXPECT_GT(small->bottom, small->top);
    // Left and right add up to the screen width exactly when both margins are equal; the next line
    // does the same for the height.
    EXPECT_EQ(small->left + small->right, 1920);
    EXPECT_EQ(small->top + small->bottom, 1080);
}

TEST_F(SimulatorTest, RunsInRealTimeOnTheSteadyClock) {
    auto o = options();
    o.start_running = false;
    // Short, because this test really waits for these times.
    o.timings.startup = 20ms;
    o.timings.open_draft = 10ms;
    EditorSimulator sim(real_clock(), o);
    sim.launch();
    auto home = [&] { return sim.screen() == sim::EditorScreen::home; };
    // The 10 s are only an upper limit for a slow machine; the screen is looked at every 5 ms and
    // the wait ends once it is the home page.
    EXPECT_TRUE(wait_until(real_clock(), 10s, 5ms, home));
    Control tile =
        Control::desktop(sim.automation())
            .find(
                ControlType::text,
                [](Element& e, int) { return e.full_description() == "HomePageDraftTitle:A"; }, 3);
    // The control found is the title text. The click goes to its parent, the tile that opens the
    // draft.
    tile.parent()->click(PointerMotion::jump);
    auto editing = [&] { return sim.screen() == sim::EditorScreen::edit; };
    EXPECT_TRUE(wait_until(real_clock(), 10s, 5ms, editing));
    EXPECT_EQ(sim.current_draft(), "A");
}
