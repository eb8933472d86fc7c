// The editor controller driven against the editor simulator in virtual time.
#include "kestrum/automation/jianying_controller.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "kestrum/automation/editor_simulator.hpp"
#include "support/errors.hpp"
#include "support/file_times.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kestrum;
using namespace kestrum::automation;
using sim::EditorSimulator;

namespace {

using kestrum::testing::message_of;

// Raised once per fixture object; GoogleTest builds a new one for each test, so two tests of one
// process get different folders.
int temp_counter = 0;

// A drafts folder as the editor keeps it, an export folder for the editor and
// an output folder for the tool, all in a fresh temporary folder.
struct ControllerTest : ::testing::Test {
    // The process id keeps parallel runs apart, the counter the tests of one run. Members are
    // initialised in order of declaration, so root has to stay above drafts, exports and output,
    // which are built from it.
    fs::path root =
        fs::temp_directory_path() / ("kestrum_controller_test_" + std::to_string(::getpid()) + "_" +
                                     std::to_string(++temp_counter));
    fs::path drafts = root / "com.lveditor.draft";
    fs::path exports = root / "editor exports";
    fs::path output = root / "output";
    // Declared before editor, so it is destroyed after the simulator that runs on it. It lasts for
    // the whole test while start() may replace the editor several times, so slept() keeps adding
    // up and tests that measure one step subtract an earlier reading.
    VirtualClock clock;
    std::unique_ptr<EditorSimulator> editor;

    // Removes what an earlier process with the same id may have left. The drafts folder needs no
    // line of its own, because add_draft creates the missing parents.
    void SetUp() override {
        fs::remove_all(root);
        fs::create_directories(exports);
        fs::create_directories(output);
        for (const char* name : {"旅行 Vlog", "Demo"}) add_draft(name);
    }
    // The simulator goes first, so that it no longer exists when the folders it works in are
    // deleted.
    void TearDown() override {
        editor.reset();
        fs::remove_all(root);
    }

    // Both files hold just an empty JSON object, so these tests tell drafts apart by folder name
    // and not by content. The name passes through path_from_utf8 because some names are not ASCII.
    void add_draft(const std::string& name) {
        fs::path folder = drafts / path_from_utf8(name);
        fs::create_directories(folder);
        std::ofstream(folder / "draft_content.json") << "{}";
        std::ofstream(folder / "draft_meta_info.json") << "{}";
    }

    // Returns a fresh set of options by value: a test changes its own copy, mostly faults and
    // timings, and then hands it to start(), so no case inherits a fault from the one before.
    sim::EditorOptions options() {
        sim::EditorOptions o;
        o.drafts_root = drafts;
        o.export_folder = exports;
        o.timings.render = 2s;  // done before the controller's first look
        return o;
    }

    // The assignment destroys the previous simulator, so a reference returned by an earlier call
    // dangles from here on. Loops therefore take a new reference in each pass, and a new simulator
    // begins with an empty list of exports.
    EditorSimulator& start(sim::EditorOptions o) {
        editor = std::make_unique<EditorSimulator>(clock, std::move(o));
        return *editor;
    }
    EditorSimulator& start() { return start(options()); }

    // Needs an earlier start(), since editor is null until then. The constructor already looks for
    // the editor's window and throws AutomationError when there is none.
    JianyingController controller() { return JianyingController(editor->automation()); }
};

}  // namespace

TEST_F(ControllerTest, ExportsADraftAndMovesItIntoTheOutputFolder) {
    EditorSimulator& sim = start();
    std::string trace;
    // The hook puts the level before the line, so the comparison below checks level, wording,
    // order and number of lines in one string.
    JianyingController jc(editor->automation(),
                          {.log = [&](LogLevel level, const std::string& line) {
                              trace += std::string(to_string(level)) + " " + line + "\n";
                          }});
    EXPECT_EQ(jc.app_status(), AppStatus::home);
    // Read after the controller is built and asked for its status, so the difference below holds
    // the pauses of export_draft alone.
    const auto slept_before = clock.slept();

    // The trace goes to the controller's log hook; nothing reaches standard output.
    ::testing::internal::CaptureStdout();
    jc.export_draft("旅行 Vlog", output,
                    {.resolution = ExportResolution::RES_4K, .framerate = ExportFramerate::FR_60});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    const std::string out = path_to_utf8(output);
    EXPECT_EQ(trace,
              "info 开始导出 旅行 Vlog 至 " + out + "\ninfo 导出 旅行 Vlog 至 " + out + " 完成\n");
    // 10 + 10 + 4 x 0.5 + 5 + 2 + 2 + 2: the success button was there at the first look.
    EXPECT_EQ(clock.slept() - slept_before, 33s);

    // An ASSERT and not an EXPECT: the lines below index the first export, which would be
    // undefined behaviour on an empty list.
    ASSERT_EQ(sim.exports().size(), 1u);
    EXPECT_EQ(sim.exports()[0].draft, "旅行 Vlog");
    EXPECT_EQ(sim.exports()[0].resolution, "4K");
    EXPECT_EQ(sim.exports()[0].framerate, "60fps");
    EXPECT_EQ(sim.screen(), sim::EditorScreen::home);
    EXPECT_EQ(jc.app_status(), AppStatus::home);

    // The editor's item (a folder holding the video) now lies in the output folder.
    const fs::path video = output / path_from_utf8("旅行 Vlog") / path_from_utf8("旅行 Vlog.mp4");
    ASSERT_TRUE(fs::exists(video));
    EXPECT_EQ(fs::file_size(video), sim.options().timings.export_size);
    // The item has left the editor's folder, which tells a move from a copy.
    EXPECT_FALSE(fs::exists(sim.export_path_of("旅行 Vlog")));
    // The buffer has exactly the header's length, so the read stops there and the rest of the
    // video is not loaded.
    std::string head(std::strlen(EditorSimulator::placeholder_header()), '\0');
    std::ifstream(video, std::ios::binary).read(head.data(), head.size());
    EXPECT_EQ(head, EditorSimulator::placeholder_header());
    // Every click jumped the pointer, and the window is left topmost.
    EXPECT_TRUE(sim.main_window()->topmost());
}

TEST_F(ControllerTest, PausesWithoutSettingsAndFromTheEditWindow) {
    struct Case {
        const char* what;
        bool start_in_edit;
        ExportDraftOptions settings;
        // Follows from the 33 s of a full export with both settings. Each setting accounts for two
        // pauses of 0.5 s: with none the sum is 33 - 2 = 31 s, with one 32 s. Starting in an edit
        // window adds the 2 s of switch_to_home, so both settings then give 35 s.
        Clock::duration pauses;
    };
    const Case cases[] = {
        {"no settings: the editor's own stay", false, {}, 31s},
        {"resolution only", false, {.resolution = ExportResolution::RES_720P}, 32s},
        {"starting in an edit window costs 2 s more",
         true,
         {.resolution = ExportResolution::RES_720P, .framerate = ExportFramerate::FR_24},
         35s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorSimulator& sim = start();
        // The open draft is not the one exported below, so the controller has to leave the edit
        // window and find the other tile on the home page.
        if (c.start_in_edit) sim.open_draft("Demo");
        JianyingController jc = controller();
        EXPECT_EQ(jc.app_status(), c.start_in_edit ? AppStatus::edit : AppStatus::home);
        // Taken per case, because the clock is shared by the whole loop and is not set back by
        // start().
        const auto before = clock.slept();
        ::testing::internal::CaptureStdout();
        jc.export_draft("旅行 Vlog", std::nullopt, c.settings);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(clock.slept() - before, c.pauses);
        ASSERT_EQ(sim.exports().size(), 1u);
        // A setting left out is not touched in the dialog, so the simulator records the 1080P and
        // 30fps it had selected.
        EXPECT_EQ(sim.exports()[0].resolution,
                  c.settings.resolution ? std::string(value(*c.settings.resolution)) : "1080P");
        EXPECT_EQ(sim.exports()[0].framerate,
                  c.settings.framerate ? std::string(value(*c.settings.framerate)) : "30fps");
        // Without an output path nothing is moved.
        EXPECT_TRUE(fs::exists(sim.export_path_of("旅行 Vlog")));
        EXPECT_TRUE(fs::is_empty(output));
        // The exports folder outlives the simulator of this pass. Removing the item makes the next
        // case prove that it wrote its own, as all of them export the same draft.
        fs::remove_all(sim.export_path_of("旅行 Vlog"));
    }
}

TEST_F(ControllerTest, LongRenderIsAwaitedAndOneControllerServesManyDrafts) {
    // The render takes 600 s and the limit below is 1200 s, so the wait has to go on through many
    // polls and still end by the success button, not by the time-out.
    auto o = options();
    o.timings.render = 10min;
    o.timings.render_step = 5s;
    EditorSimulator& sim = start(o);
    JianyingController jc = controller();
    ::testing::internal::CaptureStdout();
    jc.export_draft("Demo", output, {.timeout = 1200});
    jc.export_draft("旅行 Vlog", output, {.timeout = 1200});
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(output / "Demo" / "Demo.mp4"));
    EXPECT_TRUE(fs::exists(output / path_from_utf8("旅行 Vlog") / path_from_utf8("旅行 Vlog.mp4")));
    ASSERT_EQ(sim.exports().size(), 2u);
    EXPECT_TRUE(sim.exports()[1].finished);
    // Each export: 25 s of pauses before the wait, the 600 s render (begun at
    // the OK click, 5 s before the wait) seen within one 1 s poll, then 6 s.
    EXPECT_LE(clock.slept(), 2 * (25s + 596s + 6s));
    // The lower bound is 2 x 626 = 1252 s and the upper one 2 x 627 = 1254 s. An export taken as
    // done before its render ended would fall below it. No earlier reading is subtracted, since
    // the fixture's clock is new and building the controller counts as no pause.
    EXPECT_GE(clock.slept(), 2 * (25s + 595s + 6s));
}

TEST_F(ControllerTest, EveryFailureHasItsMessage) {
    struct Case {
        const char* what;
        // Changes the options before the simulator is built from them, whereas before acts on the
        // running simulator. It must be set in each row, with none for no fault, as the loop calls
        // it without a test; before may be nullptr.
        std::function<void(sim::EditorOptions&)> fault;
        std::function<void(EditorSimulator&)> before;  // after the controller is built
        ExportDraftOptions settings;
        std::string draft;
        std::string message;
        // Chooses the exception type the loop expects: DraftNotFound when the draft has no tile,
        // AutomationError for a step that fails in the editor.
        bool draft_not_found;
    };
    const ExportDraftOptions both{.resolution = ExportResolution::RES_4K,
                                  .framerate = ExportFramerate::FR_60};
    auto none = [](sim::EditorOptions&) {};
    // Rows break one step of the export each. The missing settings group appears twice, with the
    // resolution alone and with the frame rate alone, so that both steps are shown to report it;
    // with both settings given, the first to run would hide the other.
    const Case cases[] = {
        {"draft without tile", [](auto& o) { o.faults.drafts_without_tile = {"Demo"}; }, nullptr,
         both, "Demo", "未找到名为Demo的剪映草稿", true},
        {"unknown draft", none, nullptr, both, "Nope", "未找到名为Nope的剪映草稿", true},
        {"no export button", [](auto& o) { o.faults.no_export_button = true; }, nullptr, both,
         "Demo", "未在编辑窗口中找到导出按钮", false},
        {"no export path field", [](auto& o) { o.faults.no_export_path_field = true; }, nullptr,
         both, "Demo", "未找到导出路径框", false},
        // Says what is missing: an empty message left the log with "导出异常：" and nothing.
        {"path field without a following control",
         [](auto& o) { o.faults.no_export_path_value = true; }, nullptr, both, "Demo",
         "导出路径框的标签后面没有控件", false},
        {"no settings group (resolution)",
         [](auto& o) { o.faults.no_settings_group = true; },
         nullptr,
         {.resolution = ExportResolution::RES_4K},
         "Demo",
         "未找到导出设置组",
         false},
        {"no settings group (frame rate)",
         [](auto& o) { o.faults.no_settings_group = true; },
         nullptr,
         {.framerate = ExportFramerate::FR_25},
         "Demo",
         "未找到导出设置组",
         false},
        {"no resolution list", [](auto& o) { o.faults.no_resolution_list = true; }, nullptr, both,
         "Demo", "未找到导出分辨率下拉框", false},
        {"no 4K option", [](auto& o) { o.faults.missing_options = {"4K"}; }, nullptr, both, "Demo",
         "未找到4K分辨率选项", false},
        {"no frame-rate list", [](auto& o) { o.faults.no_framerate_list = true; }, nullptr, both,
         "Demo", "未找到导出帧率下拉框", false},
        {"no 60fps option", [](auto& o) { o.faults.missing_options = {"60fps"}; }, nullptr, both,
         "Demo", "未找到60fps帧率选项", false},
        {"no OK button", [](auto& o) { o.faults.no_ok_button = true; }, nullptr, both, "Demo",
         "未在导出窗口中找到导出按钮", false},
        {"no success button",
         [](auto& o) { o.faults.no_success_button = true; },
         nullptr,
         {.timeout = 60},
         "Demo",
         "导出超时, 时限为60秒",
         false},
        {"editor exits during the render", [](auto& o) { o.faults.exits_during_render = true; },
         nullptr, both, "Demo", "剪映窗口未找到", false},
        {"export dialog left open", none,
         [](EditorSimulator& s) {
             // The controller has connected on the home page by now, and the dialog opens behind
             // its back. The expected message shows that export_draft looks at the window anew and
             // does not rely on the status it found when it was built.
             s.open_draft("Demo");
             s.open_export_dialog();
         },
         both, "Demo", "仅支持从编辑模式切换到主页", false},
        {"editor closed after connecting", none, [](EditorSimulator& s) { s.quit(); }, both, "Demo",
         "剪映窗口未找到", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto o = options();
        // Longer than the 2 s of options(), with which the render would be over before the
        // controller's first look and the editor could not be seen to exit during it.
        o.timings.render = 20s;
        c.fault(o);
        EditorSimulator& sim = start(o);
        JianyingController jc = controller();
        if (c.before) c.before(sim);
        ::testing::internal::CaptureStdout();
        // Kept in a lambda because the expected exception is a template argument: the conditional
        // below has one call for each type, and just one of them runs.
        auto action = [&] { jc.export_draft(c.draft, output, c.settings); };
        std::string message = c.draft_not_found ? message_of<DraftNotFound>(action)
                                                : message_of<AutomationError>(action);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(message, c.message);
        // No failed export leaves anything in the output folder. This also gives the next case an
        // empty one, as the folder is shared by the loop.
        EXPECT_TRUE(fs::is_empty(output));
    }
}

TEST_F(ControllerTest, TimeOutComesAfterTheLimitPlusAtMostOnePoll) {
    // 0 is a valid limit and still allows one pass. The largest value matters for the render time
    // below: at 1200 s the file must still be growing, since a file that stands still for 120 s
    // ends the wait with a different error.
    for (int timeout : {0, 1, 60, 1200}) {
        SCOPED_TRACE(timeout);
        auto o = options();
        o.faults.no_success_button = true;
        o.timings.render = 1300s;  // still writing its file at every limit
        EditorSimulator& sim = start(o);
        JianyingController jc = controller();
        const auto before = clock.slept();
        ::testing::internal::CaptureStdout();
        std::string message = message_of<AutomationError>(
            [&] { jc.export_draft("Demo", output, {.timeout = timeout}); });
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(message, "导出超时, 时限为" + std::to_string(timeout) + "秒");
        // 25 s of pauses, then passes of 1 s until more than `timeout` has passed.
        const auto waited = clock.slept() - before - 25s;
        // Strictly more than the limit: with passes of 1 s, a limit of 0 ends after 1 s and a
        // limit of 60 after 61 s. Giving up at exactly 60 s would fail here.
        EXPECT_GT(waited, std::chrono::seconds(timeout));
        EXPECT_LE(waited, std::chrono::seconds(timeout) + 1s);
        // The editor is left as it is: the export dialog stays open.
        EXPECT_EQ(sim.screen(), sim::EditorScreen::export_dialog);
    }
}

// A profile naming the wrong control fails the export at the step that shows
// it, naming the key, instead of waiting for the time-out.
TEST_F(ControllerTest, AWronglyNamedControlFailsTheExportSoonNamingItsKey) {
    struct Case {
        const char* what;
        // A mismatch can come from two sides: profile changes the names the controller looks for,
        // editor changes the names the simulator shows. Each row uses one of them and passes none
        // for the other.
        std::function<void(EditorProfile&)> profile;
        std::function<void(sim::EditorOptions&)> editor;
        // The profile entry that MissingControl must name, so that a user knows which one to
        // correct.
        std::string key;
        std::vector<std::string> message_parts;
        int seconds_low, seconds_high;  // virtual time the export takes
        bool export_started;
    };
    // Generic, so that the one lambda converts to both std::function types in Case.
    auto none = [](auto&) {};
    // The bounds of 150 and 300 s belong to the rows where the export starts: the render of 30 s
    // has to end and the file must then stand still for 120 s, which makes 150 s at the least. The
    // other rows fail while the dialog is being worked, hence 0 to 60 s.
    const Case cases[] = {
        {"the OK button named as the Cancel button",
         [](EditorProfile& p) { p.at(profile_keys::ok_button).text = "ExportCancelBtn"; },
         none,
         profile_keys::ok_button,
         {"点击导出按钮（描述「ExportCancelBtn」）后导出窗口关闭了，没有开始导出"},
         0,
         60,
         false},
        {"the success button renamed by an update",
         none,
         [](sim::EditorOptions& o) {
             // The name the built-in profile looks for comes first, the name the simulator shows
             // instead second.
             o.variant.renames = {{"ExportSucceedCloseBtn", "ExportDoneCloseBtn"}};
         },
         profile_keys::success_button,
         {"导出窗口中没有出现导出成功按钮（描述「ExportSucceedCloseBtn」）", "Demo.mp4",
          "已有3145728字节，120秒没有变化，导出窗口也没有变化"},
         150,
         300,
         true},
        {"the success button named wrongly in the profile",
         [](EditorProfile& p) { p.at(profile_keys::success_button).text = "ExportSucceedBtn"; },
         none,
         profile_keys::success_button,
         {"（描述「ExportSucceedBtn」）", "120秒没有变化"},
         150,
         300,
         true},
        {"the options looked for as another control type",
         [](EditorProfile& p) {
             // The 4K entry is in the list, but a search for buttons passes it over. The message
             // is the same as for a missing option, so the key is what points to the profile.
             p.at(profile_keys::resolution_options).type = ControlType::button;
         },
         none,
         profile_keys::resolution_options,
         {"未找到4K分辨率选项"},
         0,
         60,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both pacings must reach the same diagnosis within the same bounds, although they pause
        // differently. Each gets its own simulator and profile.
        for (Pacing pacing : {Pacing::conservative, Pacing::adaptive}) {
            SCOPED_TRACE(std::string(to_string(pacing)));
            auto o = options();
            o.timings.render = 30s;
            c.editor(o);
            EditorSimulator& sim = start(o);
            // A fresh copy of the built-in profile for each pass, changed before the controller
            // receives it, so one row's wrong name does not reach the next.
            auto profile = std::make_shared<EditorProfile>(EditorProfile::built_in());
            c.profile(*profile);
            JianyingController jc(sim.automation(), {.pacing = pacing, .profile = profile});
            const auto before = clock.slept();
            std::string key;
            const std::string message = message_of<MissingControl>([&] {
                // message_of hands back just the text, so the key is noted here on the way out.
                // The bare throw passes on the same exception, with its type and message
                // unchanged, to the outer handler.
                try {
                    jc.export_draft("Demo", output, {.resolution = ExportResolution::RES_4K});
                } catch (const MissingControl& e) {
                    key = e.key();
                    throw;
                }
            });
            EXPECT_EQ(key, c.key);
            for (const std::string& part : c.message_parts)
                EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
            // Far from the 1,200 s time-out.
            const auto took = clock.slept() - before;
            EXPECT_GE(took, std::chrono::seconds(c.seconds_low));
            EXPECT_LE(took, std::chrono::seconds(c.seconds_high));
            // Tells the two kinds of failure apart: with the Cancel button clicked in place of OK,
            // or an option not found, no export was begun; with the success button missing, one
            // was.
            EXPECT_EQ(sim.exports().size(), c.export_started ? 1u : 0u);
            EXPECT_TRUE(fs::is_empty(output));
        }
    }
}

// Only a video written since the OK click tells that the render is over: an
// earlier export's file beside the draft's folder, complete and still, does
// not end the wait for a success button that never shows.
TEST_F(ControllerTest, AnEarlierExportsFileDoesNotEndTheWait) {
    auto o = options();
    o.faults.no_success_button = true;
    // The simulator writes no video of its own, which leaves the old file as the one candidate the
    // controller could mistake for the new export.
    o.faults.export_writes_nothing = true;
    start(o);
    const fs::path earlier = exports / "Demo.mp4";
    std::ofstream(earlier) << "an earlier export";
    // File times come from the real clock while the waits run in virtual time, so the age is set
    // by hand. A file written just now could not be told from one written since the OK click.
    fs::last_write_time(earlier, fs::file_time_type::clock::now() - std::chrono::hours(1));
    JianyingController jc = controller();
    ::testing::internal::CaptureStdout();
    const std::string message =
        message_of<AutomationError>([&] { jc.export_draft("Demo", output, {.timeout = 300}); });
    ::testing::internal::GetCapturedStdout();
    // If the old file counted, it would have stood still for 120 s long before the limit of 300 s,
    // and the error would name the success button instead of the time-out.
    EXPECT_EQ(message, "导出超时, 时限为300秒");
    EXPECT_TRUE(fs::exists(earlier));
}

// While the editor renders, the wait says so every 30 s; a stop request
// abandons it on the next pass.
TEST_F(ControllerTest, TheLongWaitReportsProgressAndCanBeAbandoned) {
    struct Case {
        const char* what;
        // Counts calls of stop_now, one for each pass of 1 s. The first call comes before any
        // waiting, so the 45th comes after 44 s, the number in the expected message.
        int stop_after_passes;  // -1: never asked to stop
        std::string message;
        // With a line every 30 s, a wait of 100 s reports at 30, 60 and 90 s, which makes 3. The
        // wait given up at 44 s has passed just the first of these.
        int progress_lines;
    };
    const Case cases[] = {
        {"runs to its time-out", -1, "导出超时, 时限为100秒", 3},
        {"abandoned on request", 45, "已放弃等待导出完成（已等待44秒）", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto o = options();
        // The render itself ends after 2 s, so the file soon stands still. The limit of 100 s lies
        // below the 120 s of stillness that would end the wait by naming the missing button.
        o.faults.no_success_button = true;
        start(o);
        int passes = 0, progress = 0;
        JianyingController jc(editor->automation(),
                              {.log =
                                   [&](LogLevel, const std::string& line) {
                                       // rfind with position 0 tests for a prefix without
                                       // searching the rest of the line. The seconds that follow
                                       // are left out of the comparison.
                                       if (line.rfind("⏳ 剪映仍在导出 Demo，已等待", 0) == 0)
                                           ++progress;
                                   },
                               .stop_now =
                                   [&] {
                                       ++passes;
                                       // The test for a negative value comes first, since passes
                                       // >= -1 would be true on the first call and stop the wait
                                       // at once.
                                       return c.stop_after_passes >= 0 &&
                                              passes >= c.stop_after_passes;
                                   }});
        ::testing::internal::CaptureStdout();
        const std::string message =
            message_of<AutomationError>([&] { jc.export_draft("Demo", output, {.timeout = 100}); });
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(progress, c.progress_lines);
    }
}

TEST_F(ControllerTest, EditorNotRunningOrWithoutWindow) {
    auto o = options();
    o.start_running = false;
    start(o);
    // The error comes from the constructor, before any method is called, so a controller that
    // exists has found a window at least once.
    EXPECT_EQ(message_of<AutomationError>([&] { controller(); }), "剪映窗口未找到");

    auto p = options();
    // Here the process runs but shows no window, which the controller reports just as it does a
    // missing process. Telling the two apart takes a look at the process, as running() does.
    p.faults.no_window = true;
    EditorSimulator& sim = start(p);
    EXPECT_TRUE(sim.running());
    EXPECT_EQ(message_of<AutomationError>([&] { controller(); }), "剪映窗口未找到");
}

TEST_F(ControllerTest, ExportDialogLeftOpenIsSeenAsPreExport) {
    EditorSimulator& sim = start();
    sim.open_draft("Demo");
    sim.open_export_dialog();
    JianyingController jc = controller();
    // An open export dialog is recognised at construction and becomes the window the controller
    // works on, which is why app() carries the dialog's title. Going home is refused from here,
    // because switch_to_home closes an edit window and does not dismiss the dialog.
    EXPECT_EQ(jc.app_status(), AppStatus::pre_export);
    EXPECT_EQ(jc.app().name(), "导出");
    EXPECT_EQ(message_of<AutomationError>([&] { jc.switch_to_home(); }),
              "仅支持从编辑模式切换到主页");
}

TEST_F(ControllerTest, SwitchToHomeClosesTheEditWindowWithTheThirdTitleBarButton) {
    EditorSimulator& sim = start();
    sim.open_draft("Demo");
    JianyingController jc = controller();
    ASSERT_EQ(jc.app_status(), AppStatus::edit);
    const auto before = clock.slept();
    jc.switch_to_home();
    // The same 2 s that an export begun in an edit window costs on top of its usual pauses.
    EXPECT_EQ(clock.slept() - before, 2s);
    EXPECT_EQ(jc.app_status(), AppStatus::home);
    EXPECT_EQ(sim.screen(), sim::EditorScreen::home);
    jc.switch_to_home();  // on the home page: nothing to do, no pause
    EXPECT_EQ(clock.slept() - before, 2s);
}

TEST_F(ControllerTest, DraftNamesDifferingInCaseOpenTheFirstTile) {
    // Drops the two drafts made by SetUp, so that the tiles are just those added here; add_draft
    // creates the folder again.
    fs::remove_all(drafts);
    add_draft("Vlog");
    // Needs a file system that tells upper from lower case. Elsewhere both names are one folder,
    // and the test would pass without showing which of two tiles is chosen.
    add_draft("vlog");  // tiles by name: "Vlog" comes first
    EditorSimulator& sim = start();
    JianyingController jc = controller();
    ::testing::internal::CaptureStdout();
    jc.export_draft("vlog");
    jc.export_draft("VLOG");
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(sim.exports().size(), 2u);
    // Both requests open "Vlog", even the one that spells "vlog" exactly: the title is compared
    // without regard to case, and the first match in tree order wins over a closer one.
    EXPECT_EQ(sim.exports()[0].draft, "Vlog");
    EXPECT_EQ(sim.exports()[1].draft, "Vlog");
}

TEST_F(ControllerTest, ADraftNameThatBeginsAnotherOpensOnlyItsOwnTile) {
    fs::remove_all(drafts);
    add_draft("Trip");
    add_draft("Trip 2");
    // "Trip 2" is newer, so its tile comes first.
    kestrum::testing::back_date(drafts / "Trip", 1h);
    auto o = options();
    // Puts "Trip 2" in front of "Trip". A search by prefix or containment would then stop at the
    // wrong tile, while with "Trip" first it would pass unnoticed.
    o.newest_first = true;
    EditorSimulator& sim = start(o);
    JianyingController jc = controller();
    ::testing::internal::CaptureStdout();
    // In lower case, so the comparison has to ignore case and still cover the whole title.
    jc.export_draft("trip");
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(sim.exports().size(), 1u);
    EXPECT_EQ(sim.exports()[0].draft, "Trip");
}

TEST_F(ControllerTest, OptionSearchTakesTheFirstDescriptionContainingTheValue) {
    // The export path itself contains "4k" and comes before the options in
    // tree order: the controller clicks the path text, and the editor keeps
    // its resolution.
    auto o = options();
    // The dialog shows this path as text, and options are searched by containment without regard
    // to case, so "4k" in the folder name satisfies the search for "4K".
    o.export_folder = root / "exports 4k";
    fs::create_directories(o.export_folder);
    EditorSimulator& sim = start(o);
    JianyingController jc = controller();
    ::testing::internal::CaptureStdout();
    jc.export_draft("Demo", output, {.resolution = ExportResolution::RES_4K});
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(sim.exports().size(), 1u);
    EXPECT_EQ(sim.exports()[0].resolution, "1080P");
    EXPECT_TRUE(fs::exists(output / "Demo" / "Demo.mp4"));

    // Without such a path the option itself is chosen.
    auto p = options();
    // Destroys the first simulator, so sim must not be used below this line.
    EditorSimulator& sim2 = start(p);
    JianyingController jc2 = controller();
    ::testing::internal::CaptureStdout();
    // No output folder this time: output still holds the "Demo" moved there above, and a second
    // move would end in DestinationExistsError.
    jc2.export_draft("Demo", std::nullopt, {.resolution = ExportResolution::RES_4K});
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(sim2.exports()[0].resolution, "4K");
}

TEST_F(ControllerTest, DestinationTakenOrExportMissing) {
    {
        EditorSimulator& sim = start();
        // Takes the name the export is to have in the output folder. The folder stays for the rest
        // of the test, and the blocks below export the other draft.
        fs::create_directories(output / "Demo");
        std::ofstream(output / "Demo" / "old.mp4") << "earlier";
        JianyingController jc = controller();
        ::testing::internal::CaptureStdout();
        std::string message =
            message_of<DestinationExistsError>([&] { jc.export_draft("Demo", output); });
        ::testing::internal::GetCapturedStdout();
        EXPECT_NE(message.find("already exists"), std::string::npos);
        EXPECT_NE(message.find(path_to_utf8(output / "Demo")), std::string::npos);
        // The editor finished and went home; the new export stays where it was written.
        EXPECT_EQ(sim.screen(), sim::EditorScreen::home);
        // The error is raised after the export has succeeded, so both videos must survive: the new
        // one in the editor's folder and the earlier one under the taken name, neither merged nor
        // overwritten.
        EXPECT_TRUE(fs::exists(sim.export_path_of("Demo") / "Demo.mp4"));
        EXPECT_TRUE(fs::exists(output / "Demo" / "old.mp4"));
    }
    {
        // The same, with the simulator taking the destination as the export starts.
        auto o = options();
        // The editor's item is now the bare video and not a folder holding it, so export_path_of
        // gives a path ending in .mp4, and the check for a taken name has to work for a file too.
        o.layout = sim::ExportLayout::video_file;
        o.faults.destination_taken_in = output;
        EditorSimulator& sim = start(o);
        JianyingController jc = controller();
        ::testing::internal::CaptureStdout();
        std::string message =
            message_of<DestinationExistsError>([&] { jc.export_draft("旅行 Vlog", output); });
        ::testing::internal::GetCapturedStdout();
        EXPECT_NE(message.find("already exists"), std::string::npos);
        EXPECT_TRUE(fs::exists(sim.export_path_of("旅行 Vlog")));
        EXPECT_EQ(sim.export_path_of("旅行 Vlog").filename(), path_from_utf8("旅行 Vlog.mp4"));
    }
    {
        auto o = options();
        // The editor reports success but there is nothing to move. The error comes from the move,
        // after the controller has closed the dialog and gone home, as the check of the screen
        // shows.
        o.faults.export_writes_nothing = true;
        EditorSimulator& sim = start(o);
        JianyingController jc = controller();
        ::testing::internal::CaptureStdout();
        message_of<FileNotFoundError>([&] { jc.export_draft("旅行 Vlog", output); });
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(sim.screen(), sim::EditorScreen::home);
    }
}

TEST(MoveExport, IntoAFolderOrToAPath) {
    // Not part of the fixture, so the test makes and removes its own folder, named after the
    // process.
    fs::path root = fs::temp_directory_path() / ("kestrum_move_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "src" / "Clip");
    fs::create_directories(root / "out");
    std::ofstream(root / "src" / "Clip" / "Clip.mp4") << "video";
    std::ofstream(root / "src" / "single.mp4") << "video";

    // The destination exists and is a folder, so the source goes inside it and keeps its own name.
    move_export(root / "src" / "Clip", root / "out");  // a folder into a folder
    EXPECT_TRUE(fs::exists(root / "out" / "Clip" / "Clip.mp4"));
    EXPECT_FALSE(fs::exists(root / "src" / "Clip"));

    // Nothing exists under this path, so it is taken as the new name itself and not as a folder to
    // move into.
    move_export(root / "src" / "single.mp4", root / "renamed.mp4");  // to a new name
    EXPECT_TRUE(fs::exists(root / "renamed.mp4"));

    // A taken destination is refused before anything moves.
    fs::create_directories(root / "src" / "Clip");
    // out/Clip is still there from the first move. With the trailing slash the path's filename()
    // is empty, so the name Clip has to be found in spite of it; otherwise the check would look at
    // out itself.
    EXPECT_THROW(move_export(root / "src" / "Clip/", root / "out"), DestinationExistsError);
    EXPECT_TRUE(fs::exists(root / "src" / "Clip"));
    EXPECT_THROW(move_export(root / "src" / "missing", root / "out"), FileNotFoundError);
    fs::remove_all(root);
}

#ifdef __linux__
// A small file system of its own (tmpfs), mounted for the test when the
// process may mount; the move across volumes then runs out of space.
class SmallVolume {
  public:
    // Mounting needs a privilege the process may lack. The result is kept and not thrown, so that
    // a test can ask mounted() and skip.
    explicit SmallVolume(const fs::path& at, const char* size) : at_(at) {
        fs::create_directories(at_);
        const std::string options = std::string("size=") + size;
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    // MNT_DETACH takes the mount out of the tree at once, even if something in it is still open,
    // where a plain unmount would fail as busy.
    ~SmallVolume() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    fs::path at_;
    bool mounted_ = false;
};

TEST(MoveExport, AFullDiskLeavesNothingUnderTheFinalName) {
    const fs::path root =
        fs::temp_directory_path() / ("kestrum_full_disk_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    {
        // 1 MiB of room against videos of 3 MiB, so the copy must fail part of the way. As the
        // mount is a file system of its own, a rename from src cannot work and the move has to
        // copy.
        SmallVolume volume(root / "small", "1m");
        if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs the right to mount";
        // A leftover part copy of a process that is gone goes; a user's file
        // that only looks alike stays.
        std::ofstream(root / "small" / ".Clip.kestrum-part-999999999") << "left";
        // A part copy ends in the number of the process that writes it. Linux does not give out
        // numbers as high as 999999999, so the first file belongs to no running process and may
        // go; "mine" is no number, so the second is not taken for a part copy.
        std::ofstream(root / "small" / ".Clip.kestrum-part-mine") << "user";
        struct Case {
            const char* what;
            fs::path source;
            // Where the item would lie after a successful move. It must not exist after a failure,
            // or half a video would look like a finished one.
            fs::path final_name;
        };
        fs::create_directories(root / "src" / "Clip");
        std::ofstream(root / "src" / "Clip" / "Clip.mp4") << std::string(3 * 1048576, 'v');
        std::ofstream(root / "src" / "big.mp4") << std::string(3 * 1048576, 'v');
        const Case cases[] = {
            {"a folder holding the video", root / "src" / "Clip", root / "small" / "Clip"},
            {"the video file itself", root / "src" / "big.mp4", root / "small" / "big.mp4"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string message =
                message_of<Error>([&] { move_export(c.source, root / "small"); });
            EXPECT_NE(message.find("未完成的副本已删除"), std::string::npos) << message;
            EXPECT_FALSE(fs::exists(c.final_name));
            EXPECT_TRUE(fs::exists(c.source));  // the editor's export stays where it was
        }
        // Lists the whole volume after both failures, which catches part copies under whatever
        // name. The one entry left is the user's file; the stale part copy was cleared along the
        // way.
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(root / "small"))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{".Clip.kestrum-part-mine"});
        // What fits is moved whole.
        std::ofstream(root / "src" / "small.mp4") << std::string(100000, 's');
        // 100,000 bytes fit into the 1 MiB, which is free again once the failed copies are gone.
        // The source is deleted after the copy, so this is still a move.
        move_export(root / "src" / "small.mp4", root / "small");
        EXPECT_EQ(fs::file_size(root / "small" / "small.mp4"), 100000u);
        EXPECT_FALSE(fs::exists(root / "src" / "small.mp4"));
    }
    // Runs after the inner block has ended and its volume has been unmounted. While mounted, the
    // folder small could not be removed.
    fs::remove_all(root);
}
#endif

TEST(ControlFinder, MatchersLowerCaseUnicodeAndKeepToTheirDepth) {
    struct Case {
        const char* what;
        std::string target;
        std::string text;  // description (or class name)
        int depth;         // the candidate's depth; the matcher is made for depth 2
        // True compares the whole text, false accepts the target anywhere inside it; case is
        // ignored either way.
        bool exact;
        bool expected;
    };
    const Case cases[] = {
        {"exact, ASCII case ignored", "HomePageDraftTitle:Demo", "homepagedrafttitle:DEMO", 2, true,
         true},
        {"exact is not a prefix", "HomePageDraftTitle:Trip", "HomePageDraftTitle:Trip 2", 2, true,
         false},
        {"containment", "ExportPath", "xxExportPathyy", 2, false, true},
        {"wrong depth", "ExportPath", "ExportPath", 1, false, false},
        {"deeper is wrong too", "ExportPath", "ExportPath", 3, false, false},
        {"non-ASCII capitals", "Ä Über", "ä über", 2, true, true},
        {"dotted capital I lowers to i + U+0307", "İSTANBUL", "i̇stanbul", 2, true, true},
        {"...which is not a plain i", "istanbul", "İstanbul", 2, false, false},
        {"Greek", "ΟΔΌΣ", "οδός", 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same text serves as class name and as description, so one row checks both matchers.
        auto element = sim::SimElement::make(ControlType::text, "", c.text, c.text);
        EXPECT_EQ(ControlFinder::desc_matcher(c.target, 2, c.exact)(*element, c.depth), c.expected);
        EXPECT_EQ(ControlFinder::class_name_matcher(c.target, 2, c.exact)(*element, c.depth),
                  c.expected);
    }
    // Defaults: descriptions at depth 2, class names at depth 1, containment.
    auto group = sim::SimElement::make(ControlType::group, "", "PanelSettingsGroup_QMLTYPE_12",
                                       "ExportSharpnessInput");
    // The class name carries a suffix after the searched part, which containment lets pass. The
    // same element fails at the other depth, so both defaults are pinned from two sides.
    EXPECT_TRUE(ControlFinder::class_name_matcher("PanelSettingsGroup_QMLTYPE")(*group, 1));
    EXPECT_FALSE(ControlFinder::class_name_matcher("PanelSettingsGroup_QMLTYPE")(*group, 2));
    EXPECT_TRUE(ControlFinder::desc_matcher("sharpness")(*group, 2));
    EXPECT_FALSE(ControlFinder::desc_matcher("sharpness")(*group, 1));
}

TEST(ExportSettings, ValuesAreTheEditorsOptionTexts) {
    EXPECT_EQ(value(ExportResolution::RES_8K), "8K");
    EXPECT_EQ(value(ExportResolution::RES_1080P), "1080P");
    EXPECT_EQ(value(ExportResolution::RES_480P), "480P");
    EXPECT_EQ(value(ExportFramerate::FR_24), "24fps");
    EXPECT_EQ(value(ExportFramerate::FR_60), "60fps");
    EXPECT_EQ(export_resolution_from_value("2K"), ExportResolution::RES_2K);
    // The lookup by value respects case, unlike the search for controls, and gives an empty
    // optional for an unknown text instead of throwing.
    EXPECT_EQ(export_resolution_from_value("2k"), std::nullopt);
    EXPECT_EQ(export_framerate_from_value("50fps"), ExportFramerate::FR_50);
    EXPECT_EQ(member_name(ExportFramerate::FR_25), "FR_25");
    EXPECT_EQ(member_name(ExportResolution::RES_720P), "RES_720P");
}

TEST_F(ControllerTest, WorksOnAWorkerThreadWhileAnotherWatchesTheEditor) {
    // As in the batch tool: one worker drives the editor while another thread
    // asks whether the editor's process runs and what it shows.
    EditorSimulator& sim = start();
    auto platform = sim.platform();
    // Atomic because the main thread polls it while the worker runs. The plain string below needs
    // no lock: the worker alone writes it, and it is read after join().
    std::atomic<bool> done{false};
    std::string failure;
    std::thread worker([&] {
        try {
            // COM is set up per thread, so the worker opens its own scope. It is declared before
            // the controller and so closes after the controller is gone.
            ComScope com(*platform);
            JianyingController jc(sim.automation());
            jc.export_draft("Demo", output, {.resolution = ExportResolution::RES_2K});
            jc.export_draft("旅行 Vlog", output, {.framerate = ExportFramerate::FR_25});
        } catch (const std::exception& e) {
            // An exception leaving a thread's function would end the whole process. It is turned
            // into text here, and control goes on to set done, without which the loop below would
            // not end.
            failure = e.what();
        }
        done = true;
    });
    int looks = 0;
    while (!done) {
        // The process must be seen running throughout both exports. The two calls below discard
        // their results: they are there to read the simulator's state while the worker changes it.
        EXPECT_TRUE(is_process_running(*platform, "JianyingPro.exe"));
        (void)sim.screen();
        (void)sim.exports();
        ++looks;
        std::this_thread::yield();
    }
    // Comes before the checks of failure and of the exports, and before the locals that the worker
    // holds by reference go out of scope.
    worker.join();
    EXPECT_EQ(failure, "");
    EXPECT_GT(looks, 0);
    EXPECT_TRUE(fs::exists(output / "Demo" / "Demo.mp4"));
    ASSERT_EQ(sim.exports().size(), 2u);
    EXPECT_EQ(sim.exports()[0].resolution, "2K");
    EXPECT_EQ(sim.exports()[1].framerate, "25fps");
}
