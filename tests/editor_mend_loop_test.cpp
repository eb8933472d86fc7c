// The whole loop a user follows after the editor updated, on simulated
// updates and spoilt profiles: the batch fails, the walk with a test export
// names the key and suggests a change (or says why it has none), and the
// batch with the change exports everything. No look-alike is ever clicked
// by the batch, and the check clicks a wrong control at most once, to see
// that it is wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "kestrum/automation/editor_check.hpp"
#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/util.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kestrum;
using namespace kestrum::automation;
using sim::EditorSimulator;
using State = SelectorResult::State;
namespace keys = kestrum::profile_keys;

namespace {

// Runs the mending loop over a table of cases, each pairing a changed simulated editor or a spoilt
// profile with the key the check has to name and the text it has to suggest. The fixture builds
// simulators from a case, gathers their log lines in one shared vector and runs the batch. The
// test then goes from batch to check to a second batch, passing the suggestion on through a file.
// Log positions are taken before the check and before the second batch, so that clicks of one
// phase are not counted against another.
constexpr const char* kTestDraft = "kestrum 自检";

// loop_cases fills this by position, so a field put in the middle shifts every value after it.
// Only the last field has a default and may be left out.
struct LoopCase {
    const char* what;
    sim::EditorVariant variant;
    sim::EditorFaults faults;
    std::function<void(EditorProfile&)> spoil;  // the profile the user had
    std::string key;                            // the one key the check names
    std::optional<std::string> suggestion;      // the text it suggests; nothing: none
    std::optional<int> index;                   // the index it suggests, where it counts
    // Empty when the case has no wrong control to watch. lines_with then counts 0, and both click
    // checks of the test hold.
    std::string wrong_click;  // a log line of the simulator that a wrong click writes
    bool completion = true;   // the editor shows a completion window after exports
};

sim::EditorVariant renaming(std::vector<std::pair<std::string, std::string>> renames) {
    sim::EditorVariant v;
    v.renames = std::move(renames);
    return v;
}

std::vector<LoopCase> loop_cases() {
    std::vector<LoopCase> cases;
    // For the cases where the editor itself changed: the profile keeps its built-in values, so the
    // mismatch comes from the editor alone.
    const auto as_is = [](EditorProfile&) {};
    cases.push_back({"a renamed main window",
                     renaming({{"剪映专业版", "JianyingPro"}}),
                     {},
                     as_is,
                     keys::main_window,
                     "JianyingPro",
                     std::nullopt,
                     ""});
    // The suggestion is "StartPage" without the "_QMLTYPE" that the rename carries, because the
    // key holds just the telling part of the class name.
    cases.push_back({"a renamed home-page class",
                     renaming({{"HomePage_QMLTYPE", "StartPage_QMLTYPE"}}),
                     {},
                     as_is,
                     keys::home_class,
                     "StartPage",
                     std::nullopt,
                     ""});
    // The suggestion has to keep the colon: the key is a prefix, and the draft's name follows it
    // directly.
    cases.push_back({"a renamed draft title beside the draft's duration",
                     renaming({{"HomePageDraftTitle:", "HomePageDraftName:"}}),
                     {},
                     as_is,
                     keys::draft_title_prefix,
                     "HomePageDraftName:",
                     std::nullopt,
                     ""});
    // The new title still begins with the old one. The key is named as missing only if such a
    // partial match does not count as found.
    cases.push_back({"a renamed export dialog",
                     renaming({{"导出", "导出视频"}}),
                     {},
                     as_is,
                     keys::export_dialog,
                     "导出视频",
                     std::nullopt,
                     "",
                     /*completion=*/false});
    cases.push_back({"a renamed success button",
                     renaming({{"ExportSucceedCloseBtn", "ExportDoneCloseBtn"}}),
                     {},
                     as_is,
                     keys::success_button,
                     "ExportDoneCloseBtn",
                     std::nullopt,
                     ""});
    cases.push_back({"a list renamed next to a look-alike label",
                     renaming({{"ExportSharpnessInput", "ExportSharpnessCombo"}}),
                     {},
                     as_is,
                     keys::resolution_list,
                     "ExportSharpnessCombo",
                     std::nullopt,
                     "label ExportSharpnessTitle"});
    // The key holds several option texts. The batch asks for 30 fps, so this is the one it trips
    // over, and the suggestion is that single text rather than the whole list.
    cases.push_back({"an option renamed with nothing in common",
                     renaming({{"30fps", "30帧/秒"}}),
                     {},
                     as_is,
                     keys::framerate_options,
                     "30帧/秒",
                     std::nullopt,
                     ""});
    {
        // The control is gone rather than renamed, so the test takes the branch without a
        // suggestion and stops before the second batch.
        sim::EditorFaults removed;
        removed.no_export_button = true;
        cases.push_back({"a removed export button",
                         {},
                         removed,
                         as_is,
                         keys::export_button,
                         std::nullopt,
                         std::nullopt,
                         ""});
    }
    // The editor is unchanged here and the spoilt text names a control it does have. Finding a
    // control is therefore no proof; the click that cancels the dialog shows the mistake.
    cases.push_back({"a profile naming Cancel as OK",
                     {},
                     {},
                     [](EditorProfile& p) { p.at(keys::ok_button).text = "ExportCancelBtn"; },
                     keys::ok_button,
                     "ExportOkBtn",
                     std::nullopt,
                     "export dialog cancelled"});
    // Both buttons share the class "TitleBarButton", so the index alone tells them apart: 2 is the
    // wrong one and 3 the right one. This is the case whose suggestion carries an index.
    cases.push_back({"a profile naming Maximize as close",
                     {},
                     {},
                     [](EditorProfile& p) { p.at(keys::close_button).index = 2; },
                     keys::close_button,
                     "TitleBarButton",
                     3,
                     "title-bar button 最大化"});
    return cases;
}

// The process id keeps parallel runs apart, and this number keeps fixtures within one process
// apart, since each test gets a new fixture object.
int counter = 0;

struct MendLoopTest : ::testing::Test {
    fs::path root =
        fs::temp_directory_path() /
        ("kestrum_mend_loop_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    // Initialised from root, so it has to stay declared after it.
    fs::path drafts = root / "drafts";
    VirtualClock clock;
    std::mutex log_mutex;
    std::vector<std::string> log;

    void SetUp() override {
        // The third folder is the draft that the check exports for itself; the batch uses the
        // other two.
        for (const char* name : {"Demo", "旅行 Vlog", kTestDraft}) {
            fs::create_directories(drafts / path_from_utf8(name));
            std::ofstream(drafts / path_from_utf8(name) / "draft_content.json") << "{}";
        }
        fs::create_directories(root / "exports");
    }
    void TearDown() override { fs::remove_all(root); }

    // The simulator writes to this fixture's log and runs on its clock, so it must not outlive the
    // fixture. Two simulators made from one case share log, clock and folders, but each has its
    // own list of exports.
    std::unique_ptr<EditorSimulator> editor(const LoopCase& c) {
        sim::EditorOptions o;
        o.drafts_root = drafts;
        o.export_folder = root / "exports";
        o.timings.render = 3s;
        o.variant = c.variant;
        o.faults = c.faults;
        if (c.completion) {
            o.completion_window = sim::CompletionWindow{};
            o.completion_window->button = "关闭";
        }
        o.log_sink = [this](const std::string& line) {
            std::lock_guard lock(log_mutex);
            log.push_back(line);
        };
        return std::make_unique<EditorSimulator>(clock, std::move(o));
    }

    // Lines of the simulator's log holding `text`, from `from` on.
    int lines_with(const std::string& text, size_t from = 0) {
        std::lock_guard lock(log_mutex);
        // Searching for an empty text succeeds in every line, so without this a case with no wrong
        // control would count the whole log.
        if (text.empty()) return 0;
        // The start must not lie past the end of the log. It comes from an earlier log_size(), and
        // the log only grows until the next case clears it.
        return static_cast<int>(
            std::count_if(log.begin() + static_cast<long>(from), log.end(),
                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    size_t log_size() {
        std::lock_guard lock(log_mutex);
        return log.size();
    }

    // The user's batch: both drafts in 1080P at 30 fps.
    void batch(EditorSimulator& sim, std::shared_ptr<const EditorProfile> profile) {
        // A controller that throws ends the batch, so when "Demo" fails the second draft is not
        // tried.
        for (const char* draft : {"Demo", "旅行 Vlog"}) {
            JianyingController(sim.automation(), {.profile = profile})
                .export_draft(draft, std::nullopt,
                              {.resolution = ExportResolution::RES_1080P,
                               .framerate = ExportFramerate::FR_30});
        }
    }

    // The reference points into the check's results, so the check has to stay alive while it is
    // used. A key without a result throws, which fails the test.
    static const SelectorResult& result(const EditorCheck& check, const std::string& key) {
        for (const auto& r : check.results)
            if (r.key == key) return r;
        throw std::out_of_range(key);
    }
};

}  // namespace

TEST_F(MendLoopTest, EachUpdateIsNamedSuggestedRightAndMendedOrSaidToHaveNoMend) {
    for (const LoopCase& c : loop_cases()) {
        SCOPED_TRACE(c.what);
        // The simulators of the previous case ended with its loop pass, so nothing is writing to
        // the log here.
        log.clear();
        std::unique_ptr<EditorSimulator> sim = editor(c);
        // A copy, spoilt before the batch and the check read it; the shared built-in profile stays
        // as it is.
        auto profile = std::make_shared<EditorProfile>(EditorProfile::built_in());
        c.spoil(*profile);

        // 1. The batch fails.
        EXPECT_THROW(batch(*sim, profile), Error);

        // 2. The walk with a test export names the key.
        const fs::path output = root / "test-export";
        fs::create_directories(output);
        CheckOptions options;
        options.walk_draft = "Demo";
        options.known_drafts = {"Demo", "旅行 Vlog", kTestDraft};
        options.test_export = TestExport{kTestDraft, output};
        options.editor_processes = {EditorSimulator::process_id()};
        // Taken after the failing batch, so whatever that batch clicked does not use up the one
        // wrong click the check is allowed.
        const size_t check_from = log_size();
        // Runs on the simulator as the failed batch left it, not on a fresh one.
        const EditorCheck check = check_editor(sim->automation(), *profile, options);
        // Comparing the whole list also rules out extra keys, such as later steps reported only
        // because an earlier one failed.
        EXPECT_EQ(check.missing_keys(), std::vector<std::string>{c.key}) << check.report();
        const SelectorResult& r = result(check, c.key);

        // 3. The right suggestion, or none and why.
        if (c.suggestion) {
            // The lines below read through the pointer, so this has to stop on failure. It leaves
            // the whole test, and the cases after this one do not run.
            ASSERT_TRUE(r.nearest) << check.report();
            EXPECT_EQ(r.nearest->text, *c.suggestion) << check.report();
            EXPECT_EQ(r.nearest->index, c.index);
            ASSERT_EQ(check.changes.size(), 1u) << check.report();
            EXPECT_EQ(check.changes[0].key, c.key);
            EXPECT_FALSE(check.changes[0].evidence.empty()) << check.report();
            ASSERT_TRUE(check.mend_passed) << check.report();
            EXPECT_TRUE(*check.mend_passed) << check.report() << check.mend_problem;
            EXPECT_NE(check.report().find("这些修改可以修复"), std::string::npos);
        } else {
            EXPECT_FALSE(r.nearest) << check.report();
            EXPECT_FALSE(r.note.empty()) << check.report();
            EXPECT_TRUE(check.changes.empty()) << check.report();
        }
        // The check exported nothing but its own draft, and changed no setting.
        for (const sim::SimExport& e : sim->exports()) {
            if (e.draft == "Demo" || e.draft == "旅行 Vlog") continue;  // the failing batch's
            EXPECT_EQ(e.draft, kTestDraft);
        }
        EXPECT_EQ(sim->resolution(), "1080P");
        // The simulator reports the option as "30fps" even in the case where its list shows
        // "30帧/秒".
        EXPECT_EQ(sim->framerate(), "30fps");
        EXPECT_LE(lines_with(c.wrong_click, check_from), 1) << "a wrong control clicked again";

        if (!c.suggestion) continue;
        // 4. The change, as saved, mends the batch on a fresh editor.
        const fs::path file = root / "editor_profile.json";
        // Going through the file also tests that the suggestion is a document the loader accepts.
        // Loading lays it over the built-in values, not over the spoilt profile.
        write_file_atomically(file, check.suggestion_document().dump(2));
        auto mended = std::make_shared<EditorProfile>(load_editor_profile(file));
        std::unique_ptr<EditorSimulator> fresh = editor(c);
        const size_t batch_from = log_size();
        ASSERT_NO_THROW(batch(*fresh, mended));
        // The fresh simulator starts with no exports, so 2 means the batch's two drafts and
        // nothing else.
        ASSERT_EQ(fresh->exports().size(), 2u);
        for (const sim::SimExport& e : fresh->exports()) {
            EXPECT_TRUE(e.finished);
            EXPECT_EQ(e.resolution, "1080P");
            EXPECT_EQ(e.framerate, "30fps");
        }
        EXPECT_EQ(lines_with(c.wrong_click, batch_from), 0) << "the mended batch clicked it";
        // Stricter than the line above: it counts a click on any label, whichever control the case
        // watches.
        EXPECT_EQ(lines_with("label ", batch_from), 0);
    }
}
