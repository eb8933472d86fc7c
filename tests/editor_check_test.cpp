// The self-check and the inspector against the editor simulator, in virtual
// time.
#include "kestrum/automation/editor_check.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kestrum/automation/editor_inspector.hpp"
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

// Together with the process identifier this gives each fixture object a folder of its own, also
// when several test programs run at the same time.
int counter = 0;

struct EditorCheckTest : ::testing::Test {
    fs::path root =
        fs::temp_directory_path() /
        ("kestrum_check_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    fs::path drafts = root / "drafts";
    fs::path exports = root / "exports";
    VirtualClock clock;
    // Declared after the clock, so it is destroyed before the clock it was built with.
    std::unique_ptr<EditorSimulator> editor;

    void SetUp() override {
        for (const char* name : {"旅行 Vlog", "Demo"}) {
            fs::create_directories(drafts / path_from_utf8(name));
            std::ofstream(drafts / path_from_utf8(name) / "draft_content.json") << "{}";
        }
        fs::create_directories(exports);
    }
    void TearDown() override {
        // The editor goes first, so that it no longer exists when the folders it was given are
        // deleted.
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
    // Replaces the editor of an earlier call, so a reference from that call must not be used
    // afterwards. The clock is not replaced: successive editors in one test share its time.
    EditorSimulator& start(sim::EditorOptions o) {
        editor = std::make_unique<EditorSimulator>(clock, std::move(o));
        return *editor;
    }
    EditorSimulator& start() { return start(options()); }

    // The reference points into check.results, so the check has to outlive it. A key that was not
    // reported throws, which fails the test with the key's name.
    static const SelectorResult& result(const EditorCheck& check, const std::string& key) {
        for (const auto& r : check.results)
            if (r.key == key) return r;
        throw std::out_of_range(key);
    }
    // Keeps the order of check.results, so comparing with a list also fixes the order in which
    // selectors are reported.
    static std::vector<std::string> keys_in(const EditorCheck& check, State state) {
        std::vector<std::string> out;
        for (const auto& r : check.results)
            if (r.state == state) out.push_back(r.key);
        return out;
    }
};

}  // namespace

TEST_F(EditorCheckTest, AWalkFindsEverySelectorAndExportsNothing) {
    EditorSimulator& sim = start();
    const EditorCheck check =
        check_editor(sim.automation(), EditorProfile::built_in(), {.walk_draft = "旅行 Vlog"});
    // This holds although three selectors stay unchecked below: a selector that the walk had no
    // chance to see does not count as missing.
    EXPECT_TRUE(check.all_found()) << check.report();
    EXPECT_TRUE(check.walked);
    EXPECT_EQ(check.screen, "home");
    // What only an export shows stays unchecked.
    EXPECT_EQ(keys_in(check, State::not_checked),
              (std::vector<std::string>{keys::success_button, keys::closer_windows,
                                        keys::closer_buttons}));
    EXPECT_TRUE(sim.exports().empty());
    EXPECT_EQ(sim.screen(), sim::EditorScreen::home);
    // The settings are as they were.
    EXPECT_EQ(sim.resolution(), "1080P");
    EXPECT_EQ(sim.framerate(), "30fps");
    EXPECT_EQ(check.suggested.to_json(), EditorProfile::built_in().to_json());
    // Each step proved by what its click did, the lists by the value they kept.
    EXPECT_EQ(result(check, keys::close_button).effect, "点击后回到了首页");
    // The proof changes no setting: choosing the value already shown and seeing it stay shows that
    // the list opens and its options can be picked.
    EXPECT_EQ(result(check, keys::resolution_options).effect,
              "选回框中所示的 \"1080P\" 后仍显示它");
    EXPECT_EQ(result(check, keys::framerate_options).effect, "选回框中所示的 \"30fps\" 后仍显示它");
    EXPECT_NE(check.report().find("走查的每一步都相符"), std::string::npos) << check.report();
    // Four keys here against three not checked above: the OK button is found in the dialog, but
    // clicking it would start an export, so it is listed as not proved by a click.
    EXPECT_NE(check.report().find("未经点击验证：export.ok_button, export.success_button, "
                                  "closer.window_names, closer.button_names"),
              std::string::npos)
        << check.report();
}

TEST_F(EditorCheckTest, WithoutAWalkTheScreenShownIsChecked) {
    // A case brings a new editor to one screen and names exactly the selectors that must be found
    // there, in order. Those of other screens are absent from the list, yet must not be reported
    // as missing either.
    struct Case {
        const char* screen;
        std::function<void(EditorSimulator&)> go;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"home",
         [](EditorSimulator&) {},
         {keys::main_window, keys::home_class, keys::draft_title_prefix}},
        {"edit",
         [](EditorSimulator& s) { s.open_draft("Demo"); },
         {keys::main_window, keys::edit_class, keys::export_button, keys::close_button}},
        {"pre_export",
         [](EditorSimulator& s) {
             s.open_draft("Demo");
             s.open_export_dialog();
         },
         {keys::main_window, keys::export_dialog, keys::path_label, keys::settings_group,
          keys::resolution_list, keys::framerate_list, keys::ok_button}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        EditorSimulator& sim = start();
        c.go(sim);
        const EditorCheck check = check_editor(sim.automation(), EditorProfile::built_in());
        EXPECT_EQ(check.screen, c.screen);
        EXPECT_EQ(keys_in(check, State::found), c.found) << check.report();
        EXPECT_TRUE(keys_in(check, State::missing).empty()) << check.report();
        EXPECT_TRUE(check.all_found());
    }
}

TEST_F(EditorCheckTest, AProfileThatNoLongerFitsIsNamedByKeyAndTheSuggestionMendsIt) {
    // The editor as today, a profile with one entry off: the walk names
    // exactly that key with the control it should name, goes on with that
    // control, and suggests today's profile back.
    struct Case {
        // spoil changes one entry of a good profile; nearest and depth are the text and depth of
        // the control that the check must offer in its place.
        const char* key;
        std::function<void(EditorProfile&)> spoil;
        std::string nearest;
        int depth;
    };
    // The first case spoils a depth, 3 where the control lies at 2, and the other three spoil a
    // text. In the last, a single space makes "30 fps" differ from "30fps": that must count as
    // missing, with the real text reported as the nearest.
    const Case cases[] = {
        {keys::draft_title_prefix,
         [](EditorProfile& p) { p.at(keys::draft_title_prefix).depth = 3; },
         "HomePageDraftTitle:", 2},
        {keys::path_label,
         [](EditorProfile& p) { p.at(keys::path_label).text = "ExportPathLabel"; }, "ExportPath",
         2},
        {keys::export_button,
         [](EditorProfile& p) {
             p.at(keys::export_button).text = "MainWindowTitleBarExportButton";
         },
         "MainWindowTitleBarExportBtn", 2},
        {keys::framerate_options,
         [](EditorProfile& p) { p.at(keys::framerate_options).texts[2].second = "30 fps"; },
         "30fps", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EditorSimulator& sim = start();
        EditorProfile off = EditorProfile::built_in();
        c.spoil(off);
        const EditorCheck check = check_editor(sim.automation(), off, {.walk_draft = "Demo"});
        EXPECT_FALSE(check.all_found());
        // Exactly one key: an entry that fails early in the walk must not drag down the selectors
        // on later screens.
        EXPECT_EQ(check.missing_keys(), std::vector<std::string>{c.key}) << check.report();
        const SelectorResult& r = result(check, c.key);
        ASSERT_TRUE(r.nearest) << check.report();
        EXPECT_EQ(r.nearest->text, c.nearest);
        EXPECT_EQ(r.nearest->depth, c.depth);
        EXPECT_NE(check.report().find(std::string("需要修改的键：") + c.key), std::string::npos)
            << check.report();
        // Equality with the whole built-in profile means that the wrong entry was mended and the
        // others were left alone.
        EXPECT_EQ(check.suggested.to_json(), EditorProfile::built_in().to_json());
        // The walk went on with what it found, to the end and back home.
        EXPECT_EQ(check.walk_problem, "");
        EXPECT_EQ(sim.screen(), sim::EditorScreen::home);
        EXPECT_TRUE(sim.exports().empty());
    }
}

TEST_F(EditorCheckTest, TheInspectorDumpsTheTreeWithTheScreenAndTheEditorsWindowsOnly) {
    EditorSimulator& sim = start();
    sim.open_draft("Demo");
    sim.open_export_dialog();
    // Another program's window is listed by itself.
    auto other = sim.automation()->root()->add(ControlType::window, "记事本", "Notepad");
    // Content of the other program, which must not reach the dump: its window is listed below
    // without children and with the reason.
    other->add(ControlType::text, "secret.txt", "", "");

    EditorInspection dump = inspect_editor(sim.automation(), EditorProfile::built_in());
    dump.tool = "test 1.0";
    EXPECT_EQ(dump.screen, "pre_export");
    const auto json = to_json(dump);
    EXPECT_EQ(json["tool"], "test 1.0");
    EXPECT_EQ(json["profile"], "内置");
    const auto& windows = json["windows"];
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0]["name"], "剪映专业版");
    EXPECT_EQ(windows[1]["name"], "记事本");
    EXPECT_EQ(windows[1]["children_left_out"], "other program");
    EXPECT_TRUE(windows[1]["children"].empty());
    // The path label: main window (1) > dialog (2) > group (3) > label (4).
    bool label_found = false;
    std::function<void(const nlohmann::ordered_json&)> walk = [&](const nlohmann::ordered_json& c) {
        if (c["description"] == "ExportPath") {
            label_found = true;
            // Each depth counts from a different zero. The label lies at 4 below the desktop, the
            // main window at 1 and the dialog at 2, which gives 4 - 1 = 3 and 4 - 2 = 2. The last
            // is the depth the built-in profile holds for this label.
            EXPECT_EQ(c["depth"], 4);
            // As the profile counts: below the main window, below the dialog.
            EXPECT_EQ(c["depth_in_main_window"], 3);
            EXPECT_EQ(c["depth_in_export_dialog"], 2);
            EXPECT_EQ(c["type"], "Text");
            EXPECT_EQ(c["name"], "导出至");
        }
        for (const auto& child : c["children"]) walk(child);
    };
    walk(windows[0]);
    // The checks inside the walk would pass unnoticed if the label were absent, so its presence is
    // checked separately.
    EXPECT_TRUE(label_found);
    // Counts the controls in the JSON again, windows included and the desktop not, so the reported
    // number must agree with what was written out.
    EXPECT_EQ(dump.controls, [&] {
        int n = 0;
        std::function<void(const nlohmann::ordered_json&)> count =
            [&](const nlohmann::ordered_json& c) {
                ++n;
                for (const auto& child : c["children"]) count(child);
            };
        for (const auto& w : windows) count(w);
        return n;
    }());

    const std::string text = to_text(dump);
    EXPECT_NE(text.find("当前界面：pre_export"), std::string::npos);
    EXPECT_NE(text.find("\n      Text name=\"导出至\" class=\"\" description=\"ExportPath\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("〔导出窗口内深度 2〕"), std::string::npos) << text;

    // Bounded in count: what is left out says so.
    const EditorInspection small =
        inspect_editor(sim.automation(), EditorProfile::built_in(), {.max_controls = 5});
    // With a limit of 5, one control more is tolerated. What matters is that the dump stops near
    // the limit and marks the place with the reason "count".
    EXPECT_LE(small.controls, 6);
    EXPECT_NE(to_json(small).dump().find("\"children_left_out\":\"count\""), std::string::npos);

    // Written by extension.
    fs::create_directories(root);
    // The extension picks the format: the first file must parse as JSON, the second must begin
    // with the line that names the tool.
    write_inspection(dump, root / "tree.json");
    write_inspection(dump, root / "tree.txt");
    std::ifstream json_file(root / "tree.json");
    EXPECT_EQ(nlohmann::ordered_json::parse(json_file)["screen"], "pre_export");
    std::ifstream text_file(root / "tree.txt");
    std::string first_line;
    std::getline(text_file, first_line);
    EXPECT_EQ(first_line, "工具：test 1.0");
}

TEST_F(EditorCheckTest, TheInspectorListsTheEditorsWindowsWholeByItsProcessWhateverTheirName) {
    sim::EditorOptions o = options();
    o.variant.renames = {{"剪映专业版", "JianyingPro"}};
    EditorSimulator& sim = start(o);
    // Returns a copy, because the dump passed in is a temporary that is gone once the full
    // expression ends, and a reference into it would dangle.
    auto window_of = [](const EditorInspection& dump) {
        for (const InspectedControl& w : dump.windows)
            if (w.name == "JianyingPro") return w;
        throw std::out_of_range("JianyingPro");
    };
    // By the main window's name alone, the renamed window is another program's.
    EXPECT_EQ(
        window_of(inspect_editor(sim.automation(), EditorProfile::built_in())).children_left_out,
        "other program");
    // Found by its program, it is the editor's, whole, with depths as the
    // profile counts them.
    const InspectedControl main = window_of(inspect_editor(
        sim.automation(), EditorProfile::built_in(), {}, {EditorSimulator::process_id()}));
    EXPECT_EQ(main.children_left_out, "");
    ASSERT_FALSE(main.children.empty());
    // The main window is its own zero, so its child is at 1; counted from the desktop, the window
    // is at 1 and the child at 2.
    EXPECT_EQ(main.depth_in_main_window, 0);
    EXPECT_EQ(main.children.front().depth_in_main_window, 1);
    EXPECT_EQ(main.children.front().depth, 2);
}

namespace {

// Another version of the editor, the key the check must name for it, and
// the draft title's or control's nearest find it must report.
struct VariantCase {
    const char* what;
    sim::EditorVariant variant;
    std::string key;
    std::string nearest;
    int depth;
    bool completion = false;  // shown only after an export
};

std::vector<VariantCase> variant_cases() {
    std::vector<VariantCase> cases;
    {
        // The variant starts out empty and is filled on the next line. The key, text and depth
        // beside it are what the check must report.
        VariantCase c{"a renamed export path label", {}, keys::path_label, "ExportFilePath", 2};
        c.variant.renames = {{"ExportPath", "ExportFilePath"}};
        cases.push_back(c);
    }
    {
        VariantCase c{"a renamed option text", {}, keys::resolution_options, "超清 1080", 2};
        c.variant.renames = {{"1080P", "超清 1080"}};
        cases.push_back(c);
    }
    {
        VariantCase c{
            "a moved draft title", {}, keys::draft_title_prefix, "HomePageDraftTitle:", 3};
        // An extra level around the item moves the title from depth 2 to 3 while its text stays
        // the same, so here the depth is the entry to mend.
        c.variant.nest = {"HomePageDraftItem"};
        cases.push_back(c);
    }
    {
        // A walk exports nothing and so cannot bring up this window; completion makes the test run
        // an export first.
        VariantCase c{"a completion window with another name",
                      {},
                      keys::closer_windows,
                      "导出已完成",
                      1,
                      true};
        c.variant.renames = {{"导出完成", "导出已完成"}};
        cases.push_back(c);
    }
    {
        VariantCase c{
            "an extra nesting level", {}, keys::export_button, "MainWindowTitleBarExportBtn", 3};
        c.variant.nest = {"TitleBarArea"};
        cases.push_back(c);
    }
    return cases;
}

}  // namespace

TEST_F(EditorCheckTest, OnAnotherEditorVersionTheCheckNamesTheChangedKeyAndItsSuggestionExports) {
    for (const VariantCase& c : variant_cases()) {
        SCOPED_TRACE(c.what);
        // Makes the options afresh on each call, as the test starts two editors of the same
        // version and start() takes its options over.
        auto variant_options = [&] {
            sim::EditorOptions o = options();
            o.variant = c.variant;
            if (c.completion) {
                o.completion_window = sim::CompletionWindow{};
                o.completion_window->button = "关闭";
            }
            return o;
        };
        // The built-in profile on the other version.
        EditorSimulator& sim = start(variant_options());
        CheckOptions check_options;
        if (c.completion) {
            // What the closer looks for shows after an export, which still works.
            JianyingController(sim.automation())
                .export_draft("Demo", std::nullopt, {.resolution = ExportResolution::RES_720P});
            // The window has to be still open here, as the check without a walk looks at what is
            // on the screen.
            ASSERT_TRUE(sim.completion_window());
        } else {
            check_options.walk_draft = "Demo";
            // Shows that the version really breaks the built-in profile: the export must fail. It
            // asks for 1080P because that is the option whose text one of the cases renames.
            EXPECT_THROW(JianyingController(sim.automation())
                             .export_draft("Demo", std::nullopt,
                                           {.resolution = ExportResolution::RES_1080P}),
                         Error);
        }
        const EditorCheck check =
            check_editor(sim.automation(), EditorProfile::built_in(), check_options);
        EXPECT_EQ(check.missing_keys(), std::vector<std::string>{c.key}) << check.report();
        const SelectorResult& r = result(check, c.key);
        ASSERT_TRUE(r.nearest) << check.report();
        EXPECT_EQ(r.nearest->text, c.nearest);
        EXPECT_EQ(r.nearest->depth, c.depth);
        EXPECT_NE(check.report().find("需要修改的键：" + c.key), std::string::npos);

        // The suggested profile, as the user would write and give it.
        fs::create_directories(root);
        const fs::path file = root / "suggested.json";
        write_file_atomically(file, check.suggested.to_json().dump(2));
        auto suggested = std::make_shared<EditorProfile>(load_editor_profile(file));
        EXPECT_NE(suggested->to_json(), EditorProfile::built_in().to_json());

        if (c.completion) {
            // The same editor, with its completion window still open. The button's selector is
            // confirmed too, although the variant changed the window's name alone.
            const EditorCheck again = check_editor(sim.automation(), *suggested);
            EXPECT_TRUE(again.all_found()) << again.report();
            EXPECT_EQ(result(again, keys::closer_windows).state, State::found);
            EXPECT_EQ(result(again, keys::closer_buttons).state, State::found);
            continue;
        }
        // A fresh editor of the same version: the walk finds everything, and
        // the batch exports with the settings asked for.
        EditorSimulator& fresh = start(variant_options());
        const EditorCheck again =
            check_editor(fresh.automation(), *suggested, {.walk_draft = "Demo"});
        EXPECT_TRUE(again.all_found()) << again.report();
        JianyingController controller(fresh.automation(), {.profile = suggested});
        // Two drafts in a row with one controller, so after the first export the editor has to be
        // back where the second draft can be opened.
        for (const char* draft : {"Demo", "旅行 Vlog"}) {
            controller.export_draft(
                draft, std::nullopt,
                {.resolution = ExportResolution::RES_1080P, .framerate = ExportFramerate::FR_25});
        }
        ASSERT_EQ(fresh.exports().size(), 2u);
        for (const auto& e : fresh.exports()) {
            EXPECT_TRUE(e.finished);
            EXPECT_EQ(e.resolution, "1080P");  // the editor's own value behind its new text
            EXPECT_EQ(e.framerate, "25fps");
        }
    }
}

TEST_F(EditorCheckTest, OneWalkFindsEveryChangeOfAnUpdate) {
    sim::EditorOptions o = options();
    // Two renamed texts and two extra levels break four selectors between the home screen and the
    // export dialog. The walk must go on with the control it finds in place of each; if it stopped
    // at the first, the later keys would go unreported.
    o.variant.renames = {{"ExportPath", "ExportFilePath"}, {"1080P", "超清 1080"}};
    o.variant.nest = {"HomePageDraftItem", "TitleBarArea"};
    EditorSimulator& sim = start(o);
    const EditorCheck check =
        check_editor(sim.automation(), EditorProfile::built_in(), {.walk_draft = "Demo"});
    EXPECT_EQ(check.missing_keys(),
              (std::vector<std::string>{keys::draft_title_prefix, keys::export_button,
                                        keys::path_label, keys::resolution_options}))
        << check.report();
    EXPECT_EQ(check.walk_problem, "");
    EXPECT_EQ(sim.screen(), sim::EditorScreen::home);
    // The setting keeps its inner value, though the list shows it under another text.
    EXPECT_EQ(sim.resolution(), "1080P");

    auto suggested = std::make_shared<EditorProfile>(check.suggested);
    // The same editor, now with the suggestion and the other draft: the mended entries must hold
    // beyond the draft they were learnt from.
    EXPECT_TRUE(
        check_editor(sim.automation(), *suggested, {.walk_draft = "旅行 Vlog"}).all_found());
    JianyingController(sim.automation(), {.profile = suggested})
        .export_draft("旅行 Vlog", std::nullopt, {.resolution = ExportResolution::RES_1080P});
    ASSERT_EQ(sim.exports().size(), 1u);
    EXPECT_EQ(sim.exports()[0].resolution, "1080P");
}
