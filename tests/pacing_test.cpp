// The log hook, the conservative and adaptive waits, the controller under both
// profiles against the simulated editor (fixed and randomised timings), all in
// virtual time.
#include "kestrum/automation/pacing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/automation/jianying_controller.hpp"
#include "kestrum/log.hpp"
#include "support/errors.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kestrum;
using namespace kestrum::automation;
using kestrum::testing::message_of;
using sim::EditorSimulator;

namespace {

struct Line {
    LogLevel level;
    std::string text;
};

// Collects the lines a hook receives.
struct Lines {
    std::vector<Line> lines;
    LogHook hook() {
        return [this](LogLevel level, const std::string& text) { lines.push_back({level, text}); };
    }
    int count_containing(const std::string& part) const {
        int n = 0;
        for (const Line& l : lines) n += l.text.find(part) != std::string::npos;
        return n;
    }
};

// Puts the process-wide hook back as it was when the test ends.
struct ProcessHookGuard {
    LogHook saved = log_hook();
    ~ProcessHookGuard() { set_log_hook(saved); }
};

}  // namespace

TEST(LogHook, SilentByDefaultThenTheProcessHookThenAnObjectsOwn) {
    ProcessHookGuard guard;
    set_log_hook({});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    log_line({}, LogLevel::error, "nobody hears this");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    Lines process, own;
    set_log_hook(process.hook());
    log_line({}, LogLevel::info, "to the process");
    log_line(own.hook(), LogLevel::debug, "to its own");
    ASSERT_EQ(process.lines.size(), 1u);
    EXPECT_EQ(process.lines[0].text, "to the process");
    ASSERT_EQ(own.lines.size(), 1u);
    EXPECT_EQ(own.lines[0].level, LogLevel::debug);

    // A hook that throws does not turn into a failure of the caller.
    EXPECT_NO_THROW(log_line([](LogLevel, const std::string&) { throw std::runtime_error("x"); },
                             LogLevel::info, "line"));

    // The standard-error hook writes "[level] message" from its level up.
    ::testing::internal::CaptureStderr();
    LogHook err = stderr_log_hook(LogLevel::info);
    err(LogLevel::debug, "left out");
    err(LogLevel::warning, "警告");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[warning] 警告\n");

    for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error})
        EXPECT_EQ(log_level_from_string(to_string(level)), level);
    EXPECT_EQ(log_level_from_string("Info"), std::nullopt);
}

TEST(Pacing, ProfileNames) {
    EXPECT_EQ(to_string(Pacing::conservative), "conservative");
    EXPECT_EQ(to_string(Pacing::adaptive), "adaptive");
    EXPECT_EQ(pacing_from_string("adaptive"), Pacing::adaptive);
    EXPECT_EQ(pacing_from_string("conservative"), Pacing::conservative);
    EXPECT_EQ(pacing_from_string("Adaptive"), std::nullopt);
    EXPECT_EQ(pacing_from_string(""), std::nullopt);
}

TEST(Pacer, EachWaitEndsWhenItsConditionHasSettledOrAtItsBound) {
    // The condition, as a function of the seconds since the wait began.
    struct Case {
        const char* what;
        Pacing pacing;
        std::function<bool(double)> condition;
        bool met;
        double low, high;  // seconds the wait may take
        const char* line;  // part of its debug line ("" : no line)
    };
    auto from = [](double t) { return [t](double now) { return now >= t; }; };
    const Case cases[] = {
        {"conservative sleeps the whole pause and asks nothing", Pacing::conservative,
         [](double) -> bool { throw std::logic_error("asked"); }, false, 5, 5, ""},
        {"already there: the settle time only", Pacing::adaptive, from(0), true, 0.25, 0.25,
         "秒后就绪（上限 5.00秒）"},
        {"appears after 1.3 s", Pacing::adaptive, from(1.3), true, 1.55, 1.65, "秒后就绪"},
        {"never there: the bound, then the fixed pause's path", Pacing::adaptive,
         [](double) { return false; }, false, 5, 5, "5.00秒内未就绪，按固定等待继续"},
        {"a flicker does not count: settles only once it stays", Pacing::adaptive,
         [](double t) { return (t >= 1.0 && t < 1.15) || t >= 3.0; }, true, 3.25, 3.35, "秒后就绪"},
        {"a look that fails counts as not yet", Pacing::adaptive,
         [](double t) -> bool {
             if (t < 2) throw std::runtime_error("control gone");
             return true;
         },
         true, 2.25, 2.35, "秒后就绪"},
        {"holding at the bound without having settled still counts", Pacing::adaptive, from(4.9),
         true, 5, 5, "秒后就绪"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        Lines lines;
        Pacer pacer(clock, c.pacing, lines.hook());
        const auto start = clock.now();
        const WaitOutcome outcome =
            pacer.pause("测试条件", 5s, [&] { return c.condition(clock.seconds_since(start)); });
        EXPECT_EQ(outcome.met, c.met);
        const double waited = duration_to_seconds(outcome.waited);
        EXPECT_EQ(waited, clock.seconds_since(start));
        EXPECT_GE(waited, c.low - 1e-9);
        EXPECT_LE(waited, c.high + 1e-9);
        if (*c.line) {
            ASSERT_EQ(lines.lines.size(), 1u);
            EXPECT_EQ(lines.lines[0].level, LogLevel::debug);
            EXPECT_NE(lines.lines[0].text.find("⏱️ 等待测试条件："), std::string::npos);
            EXPECT_NE(lines.lines[0].text.find(c.line), std::string::npos) << lines.lines[0].text;
        } else {
            EXPECT_TRUE(lines.lines.empty());
        }
    }
}

TEST(Pacer, AClickIsMadeAgainOnlyWhenItChangedNothingAndAtMostOnce) {
    // A control in a window: a click it takes changes the window at once
    // (or only removes the control, in one case); the effect waited for shows
    // 0.5 s after the click that was taken, or never (a control the profile
    // names wrongly).
    struct Case {
        const char* what;
        Pacing pacing;
        bool witness;              // the wait can look at the control's window
        double takes_clicks_from;  // seconds; clicks before are lost
        bool effect_shows;
        bool click_removes_control;
        int clicks;
        bool met;
        double low, high;  // seconds the wait may take
        int second_click_lines;
    };
    const Case cases[] = {
        {"a lost click is made again once", Pacing::adaptive, true, 0.2, true, false, 2, true, 1.15,
         1.3, 1},
        {"a click that changed something is never repeated, though its effect never shows",
         Pacing::adaptive, true, 0, false, false, 1, false, 5, 5, 0},
        {"a click that landed is not repeated while its effect is on the way", Pacing::adaptive,
         true, 0, true, false, 1, true, 0.75, 0.9, 0},
        {"never more than two clicks", Pacing::adaptive, true, 99, true, false, 2, false, 5, 5, 1},
        {"a control gone after the click is not clicked again", Pacing::adaptive, true, 0, false,
         true, 1, false, 5, 5, 0},
        {"without a witness, one click", Pacing::adaptive, false, 0.2, true, false, 1, false, 5, 5,
         0},
        {"conservative clicks once, sleeps and never looks", Pacing::conservative, true, 0.2, true,
         false, 1, false, 5, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        Lines lines;
        Pacer pacer(clock, c.pacing, lines.hook());
        const auto start = clock.now();
        auto since = [&] { return clock.seconds_since(start); };
        int clicks = 0, looks = 0, window_version = 0;
        bool control_there = true;
        std::optional<double> taken_at;
        ClickWitness witness;
        if (c.witness) {
            witness = {"测试按钮", [&]() -> std::optional<std::string> {
                           ++looks;
                           if (!control_there) return std::nullopt;
                           return "window " + std::to_string(window_version);
                       }};
        }
        const WaitOutcome outcome = pacer.click_and_pause(
            "点击生效", 5s,
            [&] {
                ++clicks;
                if (since() < c.takes_clicks_from || taken_at) return;
                taken_at = since();
                if (c.click_removes_control)
                    control_there = false;  // and nothing else changes
                else
                    ++window_version;
            },
            [&] { return c.effect_shows && taken_at && since() >= *taken_at + 0.5; }, witness);
        EXPECT_EQ(clicks, c.clicks);
        EXPECT_EQ(outcome.met, c.met);
        EXPECT_GE(duration_to_seconds(outcome.waited), c.low - 1e-9);
        EXPECT_LE(duration_to_seconds(outcome.waited), c.high + 1e-9);
        if (c.pacing == Pacing::conservative) {
            EXPECT_EQ(looks, 0);
        }
        // A second click says so at info level, naming the control.
        int second_click_lines = 0;
        for (const Line& l : lines.lines) {
            if (l.text.find("再次点击") == std::string::npos) continue;
            ++second_click_lines;
            EXPECT_EQ(l.level, LogLevel::info);
            EXPECT_EQ(l.text.rfind("再次点击「测试按钮」：第一次点击没有生效", 0), 0u) << l.text;
        }
        EXPECT_EQ(second_click_lines, c.second_click_lines);
        EXPECT_EQ(lines.count_containing("点击 2 次"), c.clicks == 2 ? 1 : 0);
    }
}

namespace {

int temp_counter = 0;

struct PacedExportTest : ::testing::Test {
    fs::path root =
        fs::temp_directory_path() / ("kestrum_pacing_test_" + std::to_string(::getpid()) + "_" +
                                     std::to_string(++temp_counter));
    fs::path drafts = root / "drafts";
    fs::path exports = root / "editor exports";
    fs::path output = root / "output";
    VirtualClock clock;
    std::unique_ptr<EditorSimulator> editor;
    Lines lines;

    void SetUp() override {
        fs::remove_all(root);
        for (const char* name : {"Demo", "旅行 Vlog"})
            fs::create_directories(drafts / path_from_utf8(name));
        fs::create_directories(exports);
        fs::create_directories(output);
    }
    void TearDown() override {
        editor.reset();
        fs::remove_all(root);
    }
    sim::EditorOptions options() {
        sim::EditorOptions o;
        o.drafts_root = drafts;
        o.export_folder = exports;
        o.timings.render = 2s;
        return o;
    }
    EditorSimulator& start(sim::EditorOptions o) {
        editor.reset();
        for (const fs::path& folder : {output, exports}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        editor = std::make_unique<EditorSimulator>(clock, std::move(o));
        return *editor;
    }
    JianyingController controller(Pacing pacing) {
        return JianyingController(editor->automation(), {.pacing = pacing, .log = lines.hook()});
    }
};

const ExportDraftOptions kBoth{.resolution = ExportResolution::RES_4K,
                               .framerate = ExportFramerate::FR_60};

}  // namespace

TEST_F(PacedExportTest, AdaptiveExportsTheSameWayInAFractionOfTheTime) {
    EditorSimulator& sim = start(options());
    JianyingController jc = controller(Pacing::adaptive);
    const auto before = clock.slept();
    jc.export_draft("旅行 Vlog", output, kBoth);
    const double took = duration_to_seconds(clock.slept() - before);

    ASSERT_EQ(sim.exports().size(), 1u);
    EXPECT_EQ(sim.exports()[0].resolution, "4K");
    EXPECT_EQ(sim.exports()[0].framerate, "60fps");
    EXPECT_EQ(sim.screen(), sim::EditorScreen::home);
    EXPECT_TRUE(fs::exists(output / path_from_utf8("旅行 Vlog") / path_from_utf8("旅行 Vlog.mp4")));
    // The editor needs 3 + 2 + 1 s to react and 2 s to render; the fixed
    // pauses would have taken 33 s.
    EXPECT_GT(took, 8.0);
    EXPECT_LT(took, 12.0);
    // Every wait reported what it waited for; none had to fall back.
    for (const char* wait :
         {"编辑窗口与导出按钮", "导出窗口：", "4K选项出现", "4K选中", "60fps选项出现", "60fps选中",
          "导出开始", "导出成功按钮", "导出窗口关闭", "返回首页", "首页就绪"})
        EXPECT_EQ(lines.count_containing(std::string("⏱️ 等待") + wait), 1) << wait;
    EXPECT_EQ(lines.count_containing("未就绪"), 0);
    // A chosen option shown as selected ends its wait at once: nothing that
    // has just appeared is clicked next, so there is no settle time.
    EXPECT_EQ(lines.count_containing("⏱️ 等待4K选中：0.00秒后就绪"), 1);
    EXPECT_EQ(lines.count_containing("⏱️ 等待60fps选中：0.00秒后就绪"), 1);
    EXPECT_EQ(lines.count_containing("开始导出 旅行 Vlog 至 "), 1);
}

TEST_F(PacedExportTest, ClicksBeforeTheEditorIsReadyAreMadeAgainOnce) {
    // Every page takes clicks only 0.5 s after it appears: the adaptive
    // profile's first click on it (after 0.25 s of settle time) is lost and
    // made once more when nothing has changed 0.4 s later; the fixed pauses
    // are long enough. Both export with the settings asked for.
    auto o = options();
    o.random_timings = sim::RandomTimings{};
    o.random_timings->ready = {500ms, 500ms};
    o.random_timings->long_tail_chance = 0;
    o.random_timings->render = {3s, 3s};
    Clock::duration took[2];
    for (Pacing pacing : {Pacing::conservative, Pacing::adaptive}) {
        SCOPED_TRACE(std::string(to_string(pacing)));
        lines.lines.clear();
        EditorSimulator& slow = start(o);
        clock.sleep_for(3s);  // the home page has been up for a while
        JianyingController jc = controller(pacing);
        const auto before = clock.slept();
        jc.export_draft("Demo", output, kBoth);
        took[static_cast<int>(pacing)] = clock.slept() - before;
        ASSERT_EQ(slow.exports().size(), 1u);
        EXPECT_EQ(slow.exports()[0].resolution, "4K");
        EXPECT_EQ(slow.exports()[0].framerate, "60fps");
        EXPECT_TRUE(fs::exists(output / "Demo" / "Demo.mp4"));
        const sim::EditorTimeSpent spent = slow.time_spent();
        const int second_clicks = lines.count_containing("再次点击「");
        if (pacing == Pacing::adaptive) {
            EXPECT_GT(spent.lost_clicks, 0);
            // Each second click follows a lost click or one the editor was
            // still reacting to; a second click is never lost, and there is
            // never a third.
            EXPECT_EQ(second_clicks, spent.lost_clicks + spent.ignored_clicks);
            EXPECT_EQ(lines.count_containing("点击 3 次"), 0);
        } else {
            EXPECT_EQ(spent.lost_clicks, 0);
            EXPECT_EQ(second_clicks, 0);
        }
    }
    EXPECT_LT(took[1], took[0]);
}

TEST_F(PacedExportTest, AClickThatOpenedAListIsNotMadeAgainWhenItsOptionsAreRenamed) {
    // The options of an updated editor's list carry other texts: the list
    // opens at the first click, the option asked for never shows. Clicking
    // the list again would shut it on the real editor.
    auto o = options();
    o.variant.renames = {{"4K", "超清四K"}};
    EditorSimulator& sim = start(o);
    JianyingController jc = controller(Pacing::adaptive);
    EXPECT_EQ(message_of<MissingControl>([&] {
                  jc.export_draft("Demo", output, {.resolution = ExportResolution::RES_4K});
              }),
              "未找到4K分辨率选项");
    // The dialog is still open, its options shown: the list was clicked once.
    auto dialog = sim.export_dialog();
    ASSERT_TRUE(dialog);
    std::vector<std::shared_ptr<sim::SimElement>> stack{dialog};
    int list_clicks = -1, options_shown = 0;
    while (!stack.empty()) {
        auto node = stack.back();
        stack.pop_back();
        if (node->raw_full_description() == "ExportSharpnessInput")
            list_clicks = node->click_count();
        options_shown += node->raw_full_description().rfind("ExportSharpnessOption:", 0) == 0;
        for (auto& child : node->sim_children()) stack.push_back(child);
    }
    EXPECT_EQ(list_clicks, 1);
    EXPECT_EQ(options_shown, 6);
    EXPECT_EQ(lines.count_containing("再次点击「分辨率下拉框」"), 0);
}

TEST_F(PacedExportTest, EveryFaultEndsWithTheSameMessageUnderBothProfiles) {
    struct Case {
        const char* what;
        std::function<void(sim::EditorOptions&)> fault;
        std::string draft;
        ExportDraftOptions settings;
        bool output_taken = false;  // the output folder already holds "Demo"
    };
    const Case cases[] = {
        {"draft without tile", [](auto& o) { o.faults.drafts_without_tile = {"Demo"}; }, "Demo",
         kBoth},
        {"no export button", [](auto& o) { o.faults.no_export_button = true; }, "Demo", kBoth},
        {"no export path field", [](auto& o) { o.faults.no_export_path_field = true; }, "Demo",
         kBoth},
        {"no path value", [](auto& o) { o.faults.no_export_path_value = true; }, "Demo", kBoth},
        {"no settings group", [](auto& o) { o.faults.no_settings_group = true; }, "Demo", kBoth},
        {"no resolution list", [](auto& o) { o.faults.no_resolution_list = true; }, "Demo", kBoth},
        {"no 4K option", [](auto& o) { o.faults.missing_options = {"4K"}; }, "Demo", kBoth},
        {"no frame-rate list", [](auto& o) { o.faults.no_framerate_list = true; }, "Demo", kBoth},
        {"no 60fps option", [](auto& o) { o.faults.missing_options = {"60fps"}; }, "Demo", kBoth},
        {"no OK button", [](auto& o) { o.faults.no_ok_button = true; }, "Demo", kBoth},
        {"no success button",
         [](auto& o) { o.faults.no_success_button = true; },
         "Demo",
         {.timeout = 60}},
        {"editor exits during the render", [](auto& o) { o.faults.exits_during_render = true; },
         "Demo", kBoth},
        {"export writes nothing", [](auto& o) { o.faults.export_writes_nothing = true; }, "Demo",
         kBoth},
        {"destination taken", [](auto&) {}, "Demo", kBoth, true},
        {"opening the draft takes longer than the fixed pause",
         [](auto& o) { o.timings.open_draft = 12s; }, "Demo", kBoth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string messages[2];
        for (Pacing pacing : {Pacing::conservative, Pacing::adaptive}) {
            auto o = options();
            o.timings.render = 20s;
            c.fault(o);
            start(o);
            if (c.output_taken) fs::create_directories(output / "Demo");
            JianyingController jc = controller(pacing);
            messages[static_cast<int>(pacing)] =
                message_of<Error>([&] { jc.export_draft(c.draft, output, c.settings); });
        }
        EXPECT_EQ(messages[0], messages[1]);
    }
}

TEST_F(PacedExportTest, AdaptiveTimeOutComesAfterTheLimitPlusAtMostOneShortPoll) {
    auto o = options();
    o.faults.no_success_button = true;
    start(o);
    JianyingController jc = controller(Pacing::adaptive);
    const auto before = clock.slept();
    EXPECT_EQ(
        message_of<AutomationError>([&] { jc.export_draft("Demo", output, {.timeout = 60}); }),
        "导出超时, 时限为60秒");
    // The editor's 3 + 2 s reactions, about 0.3 s per settled wait, then the
    // time-out checked every 0.25 s.
    const double waited = duration_to_seconds(clock.slept() - before);
    EXPECT_GT(waited, 65.0);
    EXPECT_LT(waited, 68.0);
}

TEST(EditorSimulatorRandomTimings, SameSeedSameTimesAndEarlyClicksAreLost) {
    const fs::path root =
        fs::temp_directory_path() / ("kestrum_random_sim_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* name : {"A", "B", "C"}) fs::create_directories(root / "drafts" / name);
    auto run = [&](std::uint64_t seed) {
        VirtualClock clock;
        sim::EditorOptions o;
        o.drafts_root = root / "drafts";
        o.export_folder = root / "exports";
        o.random_timings = sim::RandomTimings{.seed = seed};
        EditorSimulator editor(clock, o);
        // The home page has been up for a while: a click the moment a page
        // appears may come before it takes clicks, later than the one second
        // click can make up for.
        clock.sleep_for(1s);
        JianyingController jc(editor.automation(), {.pacing = Pacing::adaptive});
        for (const char* name : {"A", "B", "C"}) jc.export_draft(name, std::nullopt, kBoth);
        fs::remove_all(root / "exports");
        return std::make_pair(editor.time_spent(), clock.elapsed());
    };
    const auto [first, first_elapsed] = run(7);
    const auto [again, again_elapsed] = run(7);
    const auto [other, other_elapsed] = run(8);
    EXPECT_EQ(first.reactions, again.reactions);
    EXPECT_EQ(first.renders, again.renders);
    EXPECT_EQ(first.lost_clicks, again.lost_clicks);
    EXPECT_EQ(first_elapsed, again_elapsed);
    EXPECT_NE(first.reactions, other.reactions);
    // Three renders of 5 to 60 s each; reactions of at least 4 x 0.2 s per draft.
    EXPECT_GE(first.renders, 15s);
    EXPECT_LE(first.renders, 180s);
    EXPECT_GE(first.reactions, 3 * 800ms);

    // A click on a screen that does not take clicks yet is lost: nothing happens.
    VirtualClock clock;
    sim::EditorOptions o;
    o.drafts_root = root / "drafts";
    o.export_folder = root / "exports";
    o.random_timings = sim::RandomTimings{};
    o.random_timings->ready = {1s, 1s};
    EditorSimulator editor(clock, o);  // the home page appears now, takes clicks at 1 s
    auto tile = Control::wrap(editor.automation(), editor.main_window())
                    .find(ControlType::text,
                          ControlFinder::desc_matcher("HomePageDraftTitle:A", 2, true), 2)
                    .parent();
    ASSERT_TRUE(tile);
    tile->click(PointerMotion::jump);
    clock.sleep_for(20s);
    EXPECT_EQ(editor.screen(), sim::EditorScreen::home);
    EXPECT_EQ(editor.time_spent().lost_clicks, 1);
    tile->click(PointerMotion::jump);  // ready now
    tile->click(PointerMotion::jump);  // the editor is still reacting to the last one
    clock.sleep_for(30s);
    EXPECT_EQ(editor.screen(), sim::EditorScreen::edit);
    EXPECT_EQ(editor.time_spent().ignored_clicks, 1);
    fs::remove_all(root);
}
