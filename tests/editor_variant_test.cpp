// Variants of the simulated editor: renamed texts and deeper controls as a
// caller sees them, the simulator still working underneath, the controller
// meeting them, the program file's version, and reading variant files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/automation/jianying_controller.hpp"
#include "kestrum/automation/scripted_platform.hpp"
#include "support/errors.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kestrum;
using namespace kestrum::automation;
using sim::EditorScreen;
using sim::EditorSimulator;
using sim::EditorVariant;
using sim::SimElement;

namespace {

// Goes into the name of each fixture's directory. GoogleTest builds a new fixture object per test,
// so the number rises by one each time and no two tests in one process share files.
int counter = 0;

struct VariantTest : ::testing::Test {
    fs::path root =
        fs::temp_directory_path() /
        ("kestrum_variant_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    // Shared by every simulator a test builds, and not set back between the cases of a loop: time
    // runs on, so the tests count in steps from now, not from a fixed time.
    VirtualClock clock;

    void SetUp() override {
        fs::remove_all(root);
        for (const char* name : {"A", "B"}) fs::create_directories(root / "drafts" / name);
        fs::create_directories(root / "exports");
        fs::create_directories(root / "output");
    }
    void TearDown() override { fs::remove_all(root); }

    sim::EditorOptions options(EditorVariant variant = {}) {
        sim::EditorOptions o;
        o.drafts_root = root / "drafts";
        o.export_folder = root / "exports";
        // Engages the optional, so a finished export also brings up a completion window. drive_to
        // depends on it for its last stage; ControllerMeetsTheVariant resets it.
        o.completion_window = sim::CompletionWindow{};
        o.variant = std::move(variant);
        return o;
    }

    fs::path write_file(const std::string& name, const std::string& text) {
        fs::path file = root / name;
        // Binary mode keeps each "\n" a single byte on every platform. The unnamed stream is
        // destroyed at the end of this statement, so the text is flushed and the file closed
        // before the path goes back to the caller.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
};

// A control as a caller finds it, and how far below the search's start.
struct Found {
    ElementPtr element;
    int depth = 0;
};

// Depth-first through what a caller sees: the first control below `root`
// whose name (by_name) or full description is exactly `text`.
Found find_shown(Element& root, const std::string& text, bool by_name, int depth = 0) {
    // `root` itself is not compared. Each child is tested before its own descendants, and those
    // before the next sibling, so with several equal texts the first in this order wins, even if
    // another one lies less deep.
    for (const ElementPtr& child : root.children()) {
        if ((by_name ? child->name() : child->full_description()) == text)
            return {child, depth + 1};
        // An empty result from a subtree falls through to the next sibling; a hit is passed up
        // unchanged, its depth already counted from the first caller's root.
        if (Found found = find_shown(*child, text, by_name, depth + 1); found.element) return found;
    }
    return {};
}

// The simulator's own view: a node by the description (and name) it was made with.
std::shared_ptr<SimElement> find_raw(const std::shared_ptr<SimElement>& root,
                                     const std::string& description, const std::string& name = {}) {
    // Reads raw texts, which renames leave alone, so one description finds the same control under
    // every variant. find_shown is the opposite: it sees the renamed texts.
    for (const auto& child : root->sim_children()) {
        // An empty `name` accepts any. Draft tiles have the description in common, so there the
        // name is what tells A from B.
        if (child->raw_full_description() == description &&
            (name.empty() || child->raw_name() == name))
            return child;
        if (auto found = find_raw(child, description, name)) return found;
    }
    return nullptr;
}

// Clicks the control the simulator made with this description; false when
// there is none.
bool click_raw(EditorSimulator& sim, const std::string& description, const std::string& name = {}) {
    auto window = sim.main_window();
    // Without a main window there is nothing to search, and that counts as not found. Controls of
    // the export dialog are clicked this way too, so the search has to reach them from the main
    // window.
    auto node = window ? find_raw(window, description, name) : nullptr;
    if (!node) return false;
    node->click(PointerMotion::jump);
    return true;
}

// In the order drive_to passes through them. Completion is no screen of its own: while that window
// is up, sim.screen() says edit.
enum class Stage { home, edit, export_dialog, completion };

// Drives the editor from its home page to `stage` with draft "A" through
// clicks on the controls themselves (not through their shown texts).
void drive_to(EditorSimulator& sim, VirtualClock& clock, Stage stage) {
    // ASSERT macros leave only the function they stand in, so callers wrap this one in
    // ASSERT_NO_FATAL_FAILURE; otherwise a test would go on with the editor on the wrong screen.
    if (stage == Stage::home) return;
    ASSERT_TRUE(click_raw(sim, "HomePageDraftItem", "A"));
    clock.advance(5s);
    ASSERT_EQ(sim.screen(), EditorScreen::edit);
    if (stage == Stage::edit) return;
    ASSERT_TRUE(click_raw(sim, "MainWindowTitleBarExportBtn"));
    clock.advance(5s);
    ASSERT_EQ(sim.screen(), EditorScreen::export_dialog);
    if (stage == Stage::export_dialog) return;
    ASSERT_TRUE(click_raw(sim, "ExportOkBtn"));
    // Takes the render time from the simulator's options, so the step still fits when a test
    // changes it; the extra second carries the clock past the end of the render.
    clock.advance(sim.options().timings.render + 1s);
    ASSERT_TRUE(click_raw(sim, "ExportSucceedCloseBtn"));
    ASSERT_TRUE(sim.completion_window());
}

// From whatever screen the editor shows, exports draft "A" in 4K through
// clicks, and checks the export came out.
void export_in_4k(EditorSimulator& sim, VirtualClock& clock) {
    // Counted first because an earlier export may exist: a case that starts at the completion
    // stage has already made one, so there the count goes from 1 to 2.
    const std::size_t before = sim.exports().size();
    // The two ifs are steps, not alternatives: from home the editor first moves to edit and then
    // meets the second condition; with the dialog already open, both are skipped.
    if (sim.screen() == EditorScreen::home) {
        ASSERT_NO_FATAL_FAILURE(drive_to(sim, clock, Stage::edit));
    }
    if (sim.screen() == EditorScreen::edit) {
        ASSERT_TRUE(click_raw(sim, "MainWindowTitleBarExportBtn"));
        clock.advance(5s);
    }
    ASSERT_EQ(sim.screen(), EditorScreen::export_dialog);
    ASSERT_TRUE(click_raw(sim, "ExportSharpnessInput"));
    clock.advance(1s);
    ASSERT_TRUE(click_raw(sim, "ExportSharpnessOption:4K"));
    ASSERT_TRUE(click_raw(sim, "ExportOkBtn"));
    clock.advance(sim.options().timings.render + 1s);
    ASSERT_TRUE(click_raw(sim, "ExportSucceedCloseBtn"));
    EXPECT_EQ(sim.screen(), EditorScreen::edit);
    ASSERT_EQ(sim.exports().size(), before + 1);
    const sim::SimExport done = sim.exports().back();
    EXPECT_EQ(done.draft, "A");
    EXPECT_EQ(done.resolution, "4K");
    EXPECT_TRUE(done.finished);
    EXPECT_EQ(fs::file_size(done.path / "A.mp4"), sim.options().timings.export_size);
}

// Where a stage's controls are searched from.
std::shared_ptr<SimElement> stage_root(EditorSimulator& sim, Stage stage) {
    switch (stage) {
        case Stage::home:
        case Stage::edit:
            return sim.main_window();
        case Stage::export_dialog:
            return sim.export_dialog();
        case Stage::completion:
            // The completion window is searched from the automation root, since it is a top-level
            // window beside the editor's own; that is why its expected depth is 1.
            return sim.automation()->root();
    }
    return nullptr;
}

EditorVariant renaming(std::string from, std::string to) {
    EditorVariant v;
    v.renames = {{std::move(from), std::move(to)}};
    return v;
}

// Children of controls of this class move one level down, under an extra group of class
// VariantNestGroup. With HomePageDraftItem, a draft title goes from depth 2 to depth 3.
EditorVariant nesting(std::string class_name) {
    EditorVariant v;
    v.nest = {std::move(class_name)};
    return v;
}

// The text is matched as a prefix, so "ExportSharpnessOption:" reaches "ExportSharpnessOption:4K"
// without naming the resolution.
EditorVariant retyping(std::string description_prefix, ControlType type) {
    EditorVariant v;
    v.retype = {{std::move(description_prefix), type}};
    return v;
}

// The built-in profile with `key` looked for as `type`.
std::shared_ptr<const EditorProfile> typed(const char* key, ControlType type) {
    // Changes a copy, so the built-in profile stays as it is for the other cases. Only the type
    // differs; the text looked for under `key` remains.
    auto p = std::make_shared<EditorProfile>(EditorProfile::built_in());
    p->at(key).type = type;
    return p;
}

}  // namespace

// Each case is played on an unchanged editor first, to prove the expected text and depth are real,
// then on the variant: find the changed control, act on it, check the screen, and finish a whole
// export from there.
TEST_F(VariantTest, ChangedTextsAndDepthsShowWhileTheEditorStillWorks) {
    enum class Act { click_it, click_parent, escape };
    struct Look {
        std::string text;
        int depth;
        std::string parent_class;
    };
    struct Case {
        const char* what;
        EditorVariant variant;
        Stage stage;
        bool by_name;  // the text is a name (else a full description)
        Look today, shown;
        Act act;
        EditorScreen screen_after;
    };
    const Case cases[] = {
        {"the export path label renamed, its group's class with it",
         renaming("ExportPath", "ExportPathLabel"),
         Stage::export_dialog,
         false,
         {"ExportPath", 2, "ExportPathGroup"},
         {"ExportPathLabel", 2, "ExportPathLabelGroup"},
         Act::click_it,
         EditorScreen::export_dialog},
        {"an option text renamed in the list that shows it",
         renaming("1080P", "超清 1080"),
         Stage::export_dialog,
         true,
         {"1080P", 3, "SettingRow"},
         {"超清 1080", 3, "SettingRow"},
         Act::click_it,
         EditorScreen::export_dialog},
        {"draft titles one level deeper; a click on the extra group opens the draft",
         nesting("HomePageDraftItem"),
         Stage::home,
         false,
         {"HomePageDraftTitle:A", 2, "HomePageDraftItem"},
         {"HomePageDraftTitle:A", 3, "VariantNestGroup"},
         Act::click_parent,
         EditorScreen::edit},
        {"a click on the deeper title itself reaches the tile",
         nesting("HomePageDraftItem"),
         Stage::home,
         false,
         {"HomePageDraftTitle:A", 2, "HomePageDraftItem"},
         {"HomePageDraftTitle:A", 3, "VariantNestGroup"},
         Act::click_it,
         EditorScreen::edit},
        {"the completion window renamed; Escape still closes it",
         renaming("导出完成", "导出已完成"),
         Stage::completion,
         true,
         {"导出完成", 1, "#32769"},
         {"导出已完成", 1, "#32769"},
         Act::escape,
         EditorScreen::edit},
        {"the title bar's controls one level deeper; the export button still opens the dialog",
         nesting("TitleBarArea"),
         Stage::edit,
         false,
         {"MainWindowTitleBarExportBtn", 2, "TitleBarArea"},
         {"MainWindowTitleBarExportBtn", 3, "VariantNestGroup"},
         Act::click_it,
         EditorScreen::export_dialog},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Today's editor shows the text where the controller expects it.
            EditorSimulator today(clock, options());
            ASSERT_NO_FATAL_FAILURE(drive_to(today, clock, c.stage));
            Found found = find_shown(*stage_root(today, c.stage), c.today.text, c.by_name);
            ASSERT_TRUE(found.element);
            EXPECT_EQ(found.depth, c.today.depth);
            EXPECT_EQ(found.element->parent()->class_name(), c.today.parent_class);
        }
        EditorSimulator sim(clock, options(c.variant));
        ASSERT_NO_FATAL_FAILURE(drive_to(sim, clock, c.stage));
        auto start = stage_root(sim, c.stage);
        // Only a rename makes the old text vanish. The nesting cases keep theirs, so there this
        // check would fail. The comparison is exact: "ExportPathLabel" does not count as
        // "ExportPath".
        if (c.today.text != c.shown.text) {
            EXPECT_FALSE(find_shown(*start, c.today.text, c.by_name).element);
        }
        Found found = find_shown(*start, c.shown.text, c.by_name);
        ASSERT_TRUE(found.element);
        EXPECT_EQ(found.depth, c.shown.depth);
        // Fetched before the action, because Escape ends the found element's life and click_parent
        // needs the extra group itself.
        ElementPtr parent = found.element->parent();
        EXPECT_EQ(parent->class_name(), c.shown.parent_class);

        switch (c.act) {
            case Act::click_it:
                found.element->click(PointerMotion::jump);
                break;
            case Act::click_parent:
                parent->click(PointerMotion::jump);
                break;
            case Act::escape:
                found.element->send_escape();
                EXPECT_FALSE(found.element->is_alive());
                break;
        }
        clock.advance(5s);
        EXPECT_EQ(sim.screen(), c.screen_after);
        // The draft is checked only when the edit screen is expected; for the home cases it proves
        // the click reached A's tile.
        if (c.screen_after == EditorScreen::edit) {
            EXPECT_EQ(sim.current_draft(), "A");
        }
        // Whatever the action left open, a full 4K export must still come out, so a variant that
        // only looks right but breaks the editor's inner wiring fails here.
        ASSERT_NO_FATAL_FAILURE(export_in_4k(sim, clock));
    }
}

TEST_F(VariantTest, RenamedOptionIsChosenUnderTheEditorsOwnValue) {
    auto o = options(renaming("1080P", "超清 1080"));
    // Starts away from 1080P, so that the later check on sim.resolution() can only pass through
    // the click.
    o.resolution = "720P";
    EditorSimulator sim(clock, o);
    ASSERT_NO_FATAL_FAILURE(drive_to(sim, clock, Stage::export_dialog));
    ASSERT_TRUE(click_raw(sim, "ExportSharpnessInput"));
    clock.advance(1s);
    auto dialog = sim.export_dialog();
    EXPECT_FALSE(find_shown(*dialog, "ExportSharpnessOption:1080P", false).element);
    Found option = find_shown(*dialog, "ExportSharpnessOption:超清 1080", false);
    ASSERT_TRUE(option.element);
    EXPECT_EQ(option.element->name(), "超清 1080");
    option.element->click(PointerMotion::jump);
    EXPECT_EQ(sim.resolution(), "1080P");
    // The option list has closed; the list shows the chosen value as the variant names it.
    EXPECT_FALSE(option.element->is_alive());
    auto list = find_raw(dialog, "ExportSharpnessInput");
    ASSERT_TRUE(list);
    // Raw and shown names side by side: the simulator keeps its own "1080P", and the variant
    // changes only what a caller reads.
    EXPECT_EQ(list->raw_name(), "1080P");
    EXPECT_EQ(list->name(), "超清 1080");
}

// Runs the real controller instead of single clicks: a variant either leaves it able to export or
// makes it stop with a message that names what it could not find, and then no export may have
// begun.
TEST_F(VariantTest, ControllerMeetsTheVariant) {
    struct Case {
        const char* what;
        EditorVariant variant;
        std::optional<ExportResolution> resolution;
        std::string error;  // a part of the controller's message; empty: it exports
        std::shared_ptr<const EditorProfile> profile = {};  // empty: the built-in one
    };
    namespace keys = profile_keys;
    // The type cases belong together: a changed editor fails with the built-in profile and exports
    // with a matching one, and an unchanged editor fails with a changed profile. So the type is
    // compared, not merely carried along.
    const Case cases[] = {
        {"today's editor", {}, ExportResolution::RES_1080P, ""},
        {"a renamed path label still contains the part the controller looks for",
         renaming("ExportPath", "ExportPathLabel"), ExportResolution::RES_4K, ""},
        {"a renamed option is not found", renaming("1080P", "超清 1080"),
         ExportResolution::RES_1080P, "未找到1080P分辨率选项"},
        {"a draft title one level deeper is not found", nesting("HomePageDraftItem"), std::nullopt,
         "未找到名为A的剪映草稿"},
        {"an export button one level deeper is not found", nesting("TitleBarArea"), std::nullopt,
         "未在编辑窗口中找到导出按钮"},
        // Every type the profile gives is the one looked for.
        {"options shown as list items are not found as texts",
         retyping("ExportSharpnessOption:", ControlType::list_item), ExportResolution::RES_4K,
         "未找到4K分辨率选项"},
        {"options shown as list items are found by a profile of that type",
         retyping("ExportSharpnessOption:", ControlType::list_item), ExportResolution::RES_4K, "",
         typed(keys::resolution_options, ControlType::list_item)},
        {"draft titles shown as buttons are not found as texts",
         retyping("HomePageDraftTitle:", ControlType::button), std::nullopt,
         "未找到名为A的剪映草稿"},
        {"draft titles shown as buttons are found by a profile of that type",
         retyping("HomePageDraftTitle:", ControlType::button), std::nullopt, "",
         typed(keys::draft_title_prefix, ControlType::button)},
        {"today's draft titles are not found by a profile naming another type",
         {},
         std::nullopt,
         "未找到名为A的剪映草稿",
         typed(keys::draft_title_prefix, ControlType::button)},
        {"today's options are not found by a profile naming another type",
         {},
         ExportResolution::RES_4K,
         "未找到4K分辨率选项",
         typed(keys::resolution_options, ControlType::list_item)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case; otherwise an A.mp4 left by an earlier case would satisfy the
        // exists check of a later one.
        fs::remove_all(root / "output");
        fs::create_directories(root / "output");
        auto o = options(c.variant);
        o.completion_window.reset();
        o.timings.render = 2s;
        EditorSimulator sim(clock, o);
        JianyingController controller(sim.automation(), {.profile = c.profile});
        if (c.error.empty()) {
            controller.export_draft("A", root / "output", {.resolution = c.resolution});
            ASSERT_EQ(sim.exports().size(), 1u);
            EXPECT_TRUE(sim.exports()[0].finished);
            EXPECT_TRUE(fs::exists(root / "output" / "A" / "A.mp4"));
        } else {
            const std::string message = kestrum::testing::message_of<kestrum::Error>([&] {
                controller.export_draft("A", root / "output", {.resolution = c.resolution});
            });
            EXPECT_NE(message.find(c.error), std::string::npos) << message;
            EXPECT_TRUE(sim.exports().empty());
        }
    }
}

TEST_F(VariantTest, ProgramFileStatesTheVariantsVersion) {
    auto base = std::make_shared<sim::ScriptedPlatform>();
    // Answers for every program with a "base " mark, so the checks can tell whether a reply came
    // from the wrapped platform or from the simulator.
    struct VersionedBase : sim::ScriptedPlatform {
        std::optional<std::string> file_version(const fs::path& program) override {
            return "base " + program.filename().string();
        }
    };
    auto versioned_base = std::make_shared<VersionedBase>();

    EditorVariant v;
    v.version = "6.1.0.12000";
    EditorSimulator sim(clock, options(v));
    auto platform = sim.platform(versioned_base);
    EXPECT_EQ(platform->file_version("C:/Program Files/JianyingPro/JianyingPro.exe"),
              "6.1.0.12000");
    EXPECT_EQ(platform->file_version("JianyingPro.exe"), "6.1.0.12000");
    // Other programs are the base platform's to answer.
    EXPECT_EQ(platform->file_version("C:/Program Files/JianyingPro/other.exe"), "base other.exe");
    EXPECT_EQ(sim.platform(base)->file_version("C:/tools/other.exe"), std::nullopt);

    // The version is read when asked: a variant without one states none.
    sim.options().variant.version.clear();
    EXPECT_EQ(platform->file_version("C:/Program Files/JianyingPro/JianyingPro.exe"), std::nullopt);

    // Today's editor states none either, and shows no change.
    EditorSimulator today(clock, options());
    EXPECT_EQ(today.platform(versioned_base)->file_version("D:/JianyingPro.exe"), std::nullopt);
}

TEST(EditorVariantRenames, ApplyInOrderToEveryOccurrence) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> renames;
        std::string text, shown;
    };
    // Traced for "xy": with x to y first, the text becomes "yy" and then "zz"; with y to z first,
    // it becomes "xz" and then "yz". In "a-b-a" the scan goes on behind each replacement, or "a"
    // to "aa" would never end.
    const Case cases[] = {
        {{}, "ExportPath", "ExportPath"},
        {{{"ExportPath", "ExportPathLabel"}}, "ExportPathGroup", "ExportPathLabelGroup"},
        {{{"1080P", "超清 1080"}},
         "ExportSharpnessOption:1080P",
         "ExportSharpnessOption:超清 1080"},
        // Every occurrence, and a replacement that holds the text is not renamed again.
        {{{"a", "aa"}}, "a-b-a", "aa-b-aa"},
        // In order: a later rename sees what an earlier one made.
        {{{"x", "y"}, {"y", "z"}}, "xy", "zz"},
        {{{"y", "z"}, {"x", "y"}}, "xy", "yz"},
        {{{"导出完成", "导出已完成"}}, "导出完成了", "导出已完成了"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EditorVariant v;
        v.renames = c.renames;
        EXPECT_EQ(sim::apply_renames(v, c.text), c.shown);
    }
}

TEST_F(VariantTest, VariantFileIsRead) {
    // The rename keys are not in alphabetical order, so a reader that sorts them fails the
    // comparison below. Order matters because apply_renames runs them in sequence.
    const fs::path file = write_file("variant.json", R"({
        "version": "6.1.0",
        "rename": {"y": "z", "ExportPath": "ExportPathLabel", "x": "y"},
        "nest": ["HomePageDraftItem", "TitleBarArea"],
        "retype": {"HomePageDraftTitle:": "Button", "ExportSharpnessOption:": "ListItem"}
    })");
    EditorVariant v = sim::load_editor_variant(file);
    EXPECT_EQ(v.version, "6.1.0");
    // The members keep the file's order, not an alphabetical one.
    const std::vector<std::pair<std::string, std::string>> renames = {
        {"y", "z"}, {"ExportPath", "ExportPathLabel"}, {"x", "y"}};
    EXPECT_EQ(v.renames, renames);
    EXPECT_EQ(v.nest, (std::set<std::string>{"HomePageDraftItem", "TitleBarArea"}));
    const std::vector<std::pair<std::string, ControlType>> retype = {
        {"HomePageDraftTitle:", ControlType::button},
        {"ExportSharpnessOption:", ControlType::list_item}};
    EXPECT_EQ(v.retype, retype);

    // Every member is optional: an empty object gives the variant that changes nothing.
    EditorVariant empty = sim::load_editor_variant(write_file("empty.json", "{}"));
    EXPECT_EQ(empty.version, "");
    EXPECT_TRUE(empty.renames.empty());
    EXPECT_TRUE(empty.nest.empty());
    EXPECT_TRUE(empty.retype.empty());
}

TEST_F(VariantTest, BadVariantFilesAreRefusedNamingWhatIsWrong) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> message_parts;
    };
    // Lines and items are counted from 1: the stray comma sits in the third line of the first
    // text, and the number 2 is the second item of its list.
    const Case cases[] = {
        {"not JSON",
         "{\n  \"version\": \"6.1.0\",\n  \"nest\": [\"A\",]\n}",
         {"not JSON", "line 3"}},
        {"not JSON on the first line", "version: 6", {"not JSON", "line 1"}},
        {"not an object", "[\"HomePageDraftItem\"]", {"not a JSON object"}},
        {"an unknown member", "{\"renames\": {}}", {"unknown member \"renames\""}},
        {"a version that is a number", "{\"version\": 6.1}", {"\"version\"", "text"}},
        {"renames as a list", "{\"rename\": [\"a\", \"b\"]}", {"\"rename\"", "object"}},
        {"a rename to a number",
         "{\"rename\": {\"ExportPath\": 3}}",
         {"\"rename\"", "\"ExportPath\""}},
        {"an empty text to rename",
         "{\"rename\": {\"ok\": \"fine\", \"\": \"x\"}}",
         {"\"rename\"", "empty text to rename"}},
        {"nest as a text", "{\"nest\": \"HomePageDraftItem\"}", {"\"nest\"", "list"}},
        {"a nest item that is not a text",
         "{\"nest\": [\"TitleBarArea\", 2]}",
         {"\"nest\"", "item 2"}},
        {"an empty class name to nest", "{\"nest\": [\"\"]}", {"\"nest\"", "item 1"}},
        {"retype as a list", "{\"retype\": [\"Button\"]}", {"\"retype\"", "object"}},
        {"retype to an unknown type",
         "{\"retype\": {\"ExportOkBtn\": \"Link\"}}",
         {"\"retype\"", "\"ExportOkBtn\"", "control type"}},
        {"retype to a number", "{\"retype\": {\"ExportOkBtn\": 3}}", {"\"ExportOkBtn\""}},
        {"an empty description to retype",
         "{\"retype\": {\"\": \"Button\"}}",
         {"\"retype\"", "empty description"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file is rewritten for each case. Its name holds a space, and the message must
        // quote the path in full as UTF-8.
        const fs::path file = write_file("bad variant.json", c.text);
        const std::string message =
            kestrum::testing::message_of<ValueError>([&] { sim::load_editor_variant(file); });
        EXPECT_NE(message.find(path_to_utf8(file)), std::string::npos) << message;
        for (const std::string& part : c.message_parts)
            EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
    }
    // A file that is not there is a different error from one that cannot be understood, so callers
    // can tell the two apart.
    EXPECT_THROW(sim::load_editor_variant(root / "missing.json"), FileNotFoundError);
}
