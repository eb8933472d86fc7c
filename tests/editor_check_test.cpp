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

int counter = 0;

struct EditorCheckTest : ::testing::Test {
    fs::path root = fs::temp_directory_path() / ("kestrum_check_test_" + std::to_string(::getpid()) +
                                                 "_" + std::to_string(++counter));
    fs::path drafts = root / "drafts";
    fs::path exports = root / "exports";
    VirtualClock clock;
    std::unique_ptr<EditorSimulator> editor;

    void SetUp() override {
        for (const char* name : {"旅行 Vlog", "Demo"}) {
            fs::create_directories(drafts / path_from_utf8(name));
            std::ofstream(drafts / path_from_utf8(name) / "draft_content.json") << "{}";
        }
        fs::create_directories(exports);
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
        editor = std::make_unique<EditorSimulator>(clock, std::move(o));
        return *editor;
    }
    EditorSimulator& start() { return start(options()); }

    static const SelectorResult& result(const EditorCheck& check, const std::string& key) {
        for (const auto& r : check.results)
            if (r.key == key) return r;
        throw std::out_of_range(key);
    }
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
    EXPECT_NE(check.report().find("全部找到"), std::string::npos);
}

TEST_F(EditorCheckTest, WithoutAWalkTheScreenShownIsChecked) {
    struct Case {
        const char* screen;
        std::function<void(EditorSimulator&)> go;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"home", [](EditorSimulator&) {},
         {keys::main_window, keys::home_class, keys::draft_title_prefix}},
        {"edit", [](EditorSimulator& s) { s.open_draft("Demo"); },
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
    // exactly that key with the control it should name, and suggests today's
    // profile back.
    struct Case {
        const char* key;
        std::function<void(EditorProfile&)> spoil;
        std::string nearest;
        int depth;
        bool walk_stops;
    };
    const Case cases[] = {
        {keys::draft_title_prefix, [](EditorProfile& p) { p.at(keys::draft_title_prefix).depth = 3; },
         "HomePageDraftTitle:", 2, true},
        {keys::path_label, [](EditorProfile& p) { p.at(keys::path_label).text = "ExportPathLabel"; },
         "ExportPath", 2, false},
        {keys::export_button,
         [](EditorProfile& p) { p.at(keys::export_button).text = "MainWindowTitleBarExportButton"; },
         "MainWindowTitleBarExportBtn", 2, true},
        {keys::framerate_options,
         [](EditorProfile& p) { p.at(keys::framerate_options).texts[2].second = "30 fps"; }, "30fps",
         2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EditorSimulator& sim = start();
        EditorProfile off = EditorProfile::built_in();
        c.spoil(off);
        const EditorCheck check = check_editor(sim.automation(), off, {.walk_draft = "Demo"});
        EXPECT_FALSE(check.all_found());
        EXPECT_EQ(check.missing_keys(), std::vector<std::string>{c.key}) << check.report();
        const SelectorResult& r = result(check, c.key);
        ASSERT_TRUE(r.nearest) << check.report();
        EXPECT_EQ(r.nearest->text, c.nearest);
        EXPECT_EQ(r.nearest->depth, c.depth);
        EXPECT_NE(check.report().find(std::string("需要修改的键：") + c.key), std::string::npos)
            << check.report();
        EXPECT_EQ(check.suggested.to_json(), EditorProfile::built_in().to_json());
        EXPECT_EQ(check.walk_problem.empty(), !c.walk_stops) << check.walk_problem;
        // Wherever the walk stopped, the editor is back on its home page.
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
            EXPECT_EQ(c["depth"], 4);
            EXPECT_EQ(c["type"], "Text");
            EXPECT_EQ(c["name"], "导出至");
        }
        for (const auto& child : c["children"]) walk(child);
    };
    walk(windows[0]);
    EXPECT_TRUE(label_found);
    EXPECT_EQ(dump.controls, [&] {
        int n = 0;
        std::function<void(const nlohmann::ordered_json&)> count = [&](const nlohmann::ordered_json& c) {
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

    // Bounded in count: what is left out says so.
    const EditorInspection small =
        inspect_editor(sim.automation(), EditorProfile::built_in(), {.max_controls = 5});
    EXPECT_LE(small.controls, 6);
    EXPECT_NE(to_json(small).dump().find("\"children_left_out\":\"count\""), std::string::npos);

    // Written by extension.
    fs::create_directories(root);
    write_inspection(dump, root / "tree.json");
    write_inspection(dump, root / "tree.txt");
    std::ifstream json_file(root / "tree.json");
    EXPECT_EQ(nlohmann::ordered_json::parse(json_file)["screen"], "pre_export");
    std::ifstream text_file(root / "tree.txt");
    std::string first_line;
    std::getline(text_file, first_line);
    EXPECT_EQ(first_line, "工具：test 1.0");
}
