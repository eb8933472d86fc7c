// The editor profile: the built-in values, profile files read key by key,
// and bad files refused with the key, field or line at fault.
#include "kestrum/automation/editor_profile.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kestrum/util.hpp"

namespace fs = std::filesystem;
using namespace kestrum;
using automation::ControlType;
namespace keys = kestrum::profile_keys;

namespace {

// Checks the editor profile as data: its built-in selectors, its way through JSON and back, the
// overlay of a partial file and the messages for refused files. The fixture supplies a directory
// and a helper whose returned path goes to load_editor_profile; the other tests stay in memory
// with built_in, apply and to_json. Both ways follow one model: a complete profile comes first,
// and a document replaces just the parts it gives. A refused document has to leave the profile as
// it was.
struct ProfileFile : ::testing::Test {
    // The name holds only the process id, so the file tests of one process use the same path in
    // turn. TearDown removes it, and no test sees the files of another.
    fs::path dir =
        fs::temp_directory_path() / ("kestrum_profile_test_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    fs::path write(const std::string& text, const std::string& name = "editor_profile.json") {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the path is returned. A second call with the same name replaces the file.
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
};

}  // namespace

TEST(EditorProfile, TheBuiltInProfileHoldsTheValuesTheToolWasMadeWith) {
    // A reference to the shared profile, which is only read here. Tests that change values make a
    // copy first.
    const EditorProfile& p = EditorProfile::built_in();
    EXPECT_EQ(p.source(), "内置");
    // Fits the keys that pick one control by text, type and depth. Keys holding a part of a class
    // name, a list of names or option texts are checked after the loop.
    struct Row {
        const char* key;
        MatchOn on;
        const char* text;
        ControlType type;
        int depth;
    };
    const Row rows[] = {
        {keys::main_window, MatchOn::name, "剪映专业版", ControlType::window, 1},
        {keys::draft_title_prefix, MatchOn::description, "HomePageDraftTitle:", ControlType::text,
         2},
        {keys::export_button, MatchOn::description, "MainWindowTitleBarExportBtn",
         ControlType::text, 2},
        {keys::close_button, MatchOn::class_name, "TitleBarButton", ControlType::group, 1},
        {keys::export_dialog, MatchOn::name, "导出", ControlType::window, 1},
        {keys::path_label, MatchOn::description, "ExportPath", ControlType::text, 2},
        {keys::settings_group, MatchOn::class_name, "PanelSettingsGroup_QMLTYPE",
         ControlType::group, 1},
        {keys::resolution_list, MatchOn::description, "ExportSharpnessInput", ControlType::text, 2},
        {keys::framerate_list, MatchOn::description, "FrameRateInput", ControlType::text, 2},
        {keys::ok_button, MatchOn::description, "ExportOkBtn", ControlType::text, 2},
        {keys::success_button, MatchOn::description, "ExportSucceedCloseBtn", ControlType::text, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        const Selector& s = p.at(r.key);
        EXPECT_EQ(s.match_on, r.on);
        EXPECT_EQ(s.text, r.text);
        EXPECT_EQ(s.type, r.type);
        EXPECT_EQ(s.depth, r.depth);
    }
    // Lower case and only part of the name: the editor's real class looks like
    // "MainWindow_QMLTYPE_1", so a plain comparison for equality would not match it.
    EXPECT_EQ(p.at(keys::home_class).text, "homepage");
    EXPECT_EQ(p.at(keys::edit_class).text, "mainwindow");
    // Several title-bar buttons share the class name, so the text alone does not settle which one
    // is meant.
    EXPECT_EQ(p.at(keys::close_button).index, 3);
    EXPECT_EQ(p.at(keys::closer_windows).names,
              (std::vector<std::string>{"导出完成", "导出成功", "Export Complete"}));
    EXPECT_EQ(p.at(keys::closer_windows).depth, 3);
    EXPECT_EQ(p.at(keys::closer_buttons).names, (std::vector<std::string>{"关闭", "Close"}));
    // text_for takes the tool's own name of an option and returns the text the editor shows for
    // it. The two are equal here and differ once a profile changes the text.
    EXPECT_EQ(p.at(keys::resolution_options).text_for("1080P"), "1080P");
    EXPECT_EQ(p.at(keys::framerate_options).text_for("30fps"), "30fps");
    EXPECT_EQ(p.at(keys::resolution_options).texts.size(), 6u);
    EXPECT_EQ(p.at(keys::framerate_options).texts.size(), 5u);
    // The 11 rows of the table and the 6 keys checked after it make 17. A new key fails here until
    // it is counted and, better, given its own check.
    EXPECT_EQ(EditorProfile::keys().size(), 17u);
}

TEST(EditorProfile, TheWrittenProfileReadsBackAsTheSame) {
    // The four edits below each touch another kind of value: a text, a depth, a list of names and
    // the text of an option. Losing one of these kinds in writing or reading shows up in the
    // comparison.
    EditorProfile changed = EditorProfile::built_in();
    changed.at(keys::path_label).text = "ExportDestLabel";
    changed.at(keys::draft_title_prefix).depth = 3;
    changed.at(keys::closer_windows).names.push_back("导出已完成");
    // Addressed by position, with the option's name first and the editor's text second in each
    // pair. Entry 3 has to be "1080P", which the text_for check below confirms.
    changed.at(keys::resolution_options).texts[3].second = "超清 1080";
    // Starts from unchanged values, so each difference found afterwards can only have come through
    // the document.
    EditorProfile read = EditorProfile::built_in();
    read.apply(changed.to_json(), "test");
    EXPECT_EQ(read.to_json(), changed.to_json());
    EXPECT_EQ(read.at(keys::resolution_options).text_for("1080P"), "超清 1080");
    // A written profile has to carry the format number, because a file without it is refused.
    EXPECT_EQ(read.to_json()["format"], kEditorProfileFormat);
}

TEST_F(ProfileFile, AFileOverridesOnlyTheFieldsItGives) {
    // Each entry gives a single field, so the checks can look at the given value and at a
    // neighbour that must stay. For "export.path_label" the description changes while the depth
    // remains 2.
    const fs::path file = write(R"({"format": 1, "editor_versions": "6.1",
        "selectors": {"export.path_label": {"description": "ExportDestLabel"},
                      "home.draft_title_prefix": {"depth": 3},
                      "export.framerate_options": {"texts": {"30fps": "30 帧"}},
                      "closer.window_names": {"names": ["导出已完成"]}}})");
    const EditorProfile p = load_editor_profile(file);
    EXPECT_EQ(p.source(), path_to_utf8(file));
    EXPECT_EQ(p.editor_versions(), "6.1");
    EXPECT_EQ(p.at(keys::path_label).text, "ExportDestLabel");
    EXPECT_EQ(p.at(keys::path_label).depth, 2);
    EXPECT_EQ(p.at(keys::draft_title_prefix).text, "HomePageDraftTitle:");
    EXPECT_EQ(p.at(keys::draft_title_prefix).depth, 3);
    EXPECT_EQ(p.at(keys::framerate_options).text_for("30fps"), "30 帧");
    // Option texts are merged one by one: the file gives only "30fps", and "60fps" keeps its text.
    EXPECT_EQ(p.at(keys::framerate_options).text_for("60fps"), "60fps");
    // A list of names is replaced as a whole, unlike the option texts: the three built-in titles
    // give way to the single one in the file.
    EXPECT_EQ(p.at(keys::closer_windows).names, std::vector<std::string>{"导出已完成"});
    // Keys left out keep the built-in values.
    EXPECT_EQ(p.at(keys::ok_button).text, "ExportOkBtn");
}

TEST_F(ProfileFile, BadFilesAreRefusedNamingWhatIsWrong) {
    struct Case {
        const char* what;
        const char* text;
        // All parts have to occur in the message, in whatever order. They cover the place of the
        // fault and, for misspelt names, the proposed spelling.
        std::vector<const char*> message_parts;
    };
    const Case cases[] = {
        {"not JSON",
         "{\"format\": 1,\n  \"selectors\": {\n    \"export.path_label\" {}\n}}",
         {"不是有效的 JSON", "第 3 行"}},
        {"not an object", "[1, 2]", {"整个文件应为 JSON 对象"}},
        {"no format", R"({"selectors": {}})", {"缺少 \"format\""}},
        {"format from the future", R"({"format": 2})", {"\"format\" 为 2", "请更新"}},
        {"format not a number", R"({"format": "1"})", {"\"format\" 应为正整数"}},
        {"unknown top member",
         R"({"format": 1, "selector": {}})",
         {"\"selector\" 不是已知的成员", "是不是 \"selectors\""}},
        {"unknown key",
         R"({"format": 1, "selectors": {"export.path_lable": {}}})",
         {"\"export.path_lable\" 不是已知的键", "是不是 \"export.path_label\""}},
        {"unknown field",
         R"({"format": 1, "selectors": {"export.path_label": {"descripton": "X"}}})",
         {"\"export.path_label\".descripton", "是不是 \"description\""}},
        {"field of another key",
         R"({"format": 1, "selectors": {"export.path_label": {"names": ["X"]}}})",
         {"\"export.path_label\".names 不是这个键的字段"}},
        {"wrong type",
         R"({"format": 1, "selectors": {"export.ok_button": {"description": 5}}})",
         {"\"export.ok_button\".description 应为文字"}},
        {"empty name",
         R"({"format": 1, "selectors": {"main.window": {"name": ""}}})",
         {"\"main.window\".name 不能为空"}},
        {"bad depth",
         R"({"format": 1, "selectors": {"export.path_label": {"depth": 0}}})",
         {"\"export.path_label\".depth 应为 1 到 50 之间的整数"}},
        {"bad control type",
         R"({"format": 1, "selectors": {"export.path_label": {"type": "Label"}}})",
         {"\"export.path_label\".type 不是已知的控件类型 \"Label\""}},
        {"empty names",
         R"({"format": 1, "selectors": {"closer.window_names": {"names": []}}})",
         {"\"closer.window_names\".names 应为非空的文字列表"}},
        {"empty name in a list",
         R"({"format": 1, "selectors": {"closer.button_names": {"names": ["关闭", ""]}}})",
         {"\"closer.button_names\".names 应只含非空的文字"}},
        {"unknown option",
         R"({"format": 1, "selectors": {"export.resolution_options": {"texts": {"1080p": "X"}}}})",
         {"\"export.resolution_options\".texts.\"1080p\" 不是已知的选项", "是不是 \"1080P\""}},
        {"entry not an object",
         R"({"format": 1, "selectors": {"export.ok_button": "ExportOkBtn"}})",
         {"\"export.ok_button\" 应为对象"}},
        {"key given twice",
         R"({"format": 1, "selectors": {"export.ok_button": {"description": "A"}, "export.ok_button": {"description": "B"}}})",
         {"\"selectors\".\"export.ok_button\" 出现了不止一次"}},
        {"field given twice",
         R"({"format": 1, "selectors": {"main.window": {"name": "A", "name": "B"}}})",
         {"\"selectors\".\"main.window\".\"name\" 出现了不止一次"}},
        {"name of blanks only",
         R"({"format": 1, "selectors": {"main.window": {"name": "   "}}})",
         {"\"main.window\".name 不能只有空白"}},
        {"trailing blank",
         R"({"format": 1, "selectors": {"export.ok_button": {"description": "ExportOkBtn "}}})",
         {"\"export.ok_button\".description 首尾不能有空白"}},
        {"leading ideographic blank in a list",
         R"({"format": 1, "selectors": {"closer.button_names": {"names": ["\u3000关闭"]}}})",
         {"\"closer.button_names\".names 的文字首尾不能有空白"}},
        {"option text of blanks",
         R"({"format": 1, "selectors": {"export.resolution_options": {"texts": {"1080P": " "}}}})",
         {"\"export.resolution_options\".texts.\"1080P\" 不能只有空白"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = write(c.text);
        try {
            load_editor_profile(file);
            // Reached only when the file was accepted. The failure is recorded without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const EditorProfileError& e) {
            const std::string message = e.what();
            // Each message has to name the file as well as the fault. An exception of another type
            // is not caught here and fails the test.
            EXPECT_NE(message.find(path_to_utf8(file)), std::string::npos) << message;
            for (const char* part : c.message_parts)
                EXPECT_NE(message.find(part), std::string::npos) << message;
        }
    }
    // A file that cannot be read.
    EXPECT_THROW(load_editor_profile(dir / "missing.json"), EditorProfileError);
}

TEST(EditorProfile, ARefusedDocumentChangesNothing) {
    EditorProfile p = EditorProfile::built_in();
    // The good entry stands before the bad one, and the ordered type keeps it so. Applying entries
    // one at a time would already have written "New" by the time the depth of -1, outside 1 to 50,
    // is refused.
    const auto document = nlohmann::ordered_json::parse(
        R"({"format": 1, "selectors": {"export.path_label": {"description": "New"},
                                      "export.ok_button": {"depth": -1}}})");
    EXPECT_THROW(p.apply(document, "test"), EditorProfileError);
    EXPECT_EQ(p.at(keys::path_label).text, "ExportPath");
}
