// Harvesting catalogue rows from hand-made draft content files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestrum/ids.hpp"
#include "kestrum/metadata/catalogue.hpp"
#include "kestrum/metadata/harvest.hpp"

using namespace kestrum;
using nlohmann::ordered_json;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

const fs::path kDrafts = fs::path(KESTRUM_FIXTURES_DIR) / "catalogue" / "drafts";

// Rows are compared as text. ordered_json keeps its keys in insertion order, so the comparison
// covers the order of the columns and the way numbers are written as well as the values.
std::vector<std::string> dumped(const std::vector<ordered_json>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.dump());
    return out;
}

// A temporary folder that lives as long as the test. The anonymous namespace keeps this type apart
// from helpers of the same name in other test sources.
struct ScratchDir {
    fs::path path = fs::temp_directory_path() / ("kestrum_harvest_" + new_uuid_hex());
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir() { fs::remove_all(path); }
};

}  // namespace

TEST(Harvest, ExtractsEveryKindOfCatalogueRowFromADraftsFolder) {
    HarvestReport report = harvest_catalogue({kDrafts});
    EXPECT_EQ(report.files_read, 3u);
    EXPECT_EQ(report.known, 1u);  // Kira游动 with the shipped identifiers
    // ElementsAre also fixes the order of the rows. The first row keeps the identifiers from
    // folder a although folder b disagrees, and the conflict is reported separately below. Columns
    // that drafts do not supply, such as is_vip and md5, are left out instead of being filled with
    // a guess.
    EXPECT_THAT(
        dumped(report.rows),
        ElementsAre(
            R"({"table":"VideoSceneEffectType","name":"测试场景特效","resource_id":"9000000000000000001","effect_id":"9001","params":[{"name":"effects_adjust_speed","default_value":0.33,"min_value":0.0,"max_value":1.0},{"name":"effects_adjust_size","default_value":0.5,"min_value":0.0,"max_value":1.0}]})",
            R"({"table":"VideoCharacterEffectType","name":"测试人物特效","resource_id":"9000000000000000002","effect_id":"9002","params":[]})",
            R"({"table":"FilterType","name":"测试滤镜","resource_id":"9000000000000000003","effect_id":"9000000000000000003","params":[]})",
            R"({"table":"MixModeType","name":"测试混合","resource_id":"9000000000000000004","effect_id":"9004","params":[]})",
            R"({"table":"TransitionType","name":"测试转场","resource_id":"9000000000000000006","effect_id":"9006","default_duration":0.8,"is_overlap":false})",
            // Seen at 0.5 s once and 0.7 s twice: the usual length wins.
            R"({"table":"IntroType","title":"测试入场","duration":0.7,"resource_id":"9000000000000000007","effect_id":"9007"})",
            R"({"table":"OutroType","title":"测试出场","duration":1.0,"resource_id":"9000000000000000008","effect_id":"9008"})",
            R"({"table":"TextLoopAnim","title":"测试循环","duration":2.0,"resource_id":"9000000000000000009","effect_id":"9009"})",
            R"({"table":"AudioSceneEffectType","name":"测试场景音","resource_id":"9000000000000000011","params":[{"name":"强度","default_value":1.0,"min_value":0.0,"max_value":1.0}]})",
            R"({"table":"ToneEffectType","name":"测试音色","resource_id":"9000000000000000012","params":[]})",
            R"({"table":"MaskType","name":"测试蒙版","resource_type":"geometric_shape","resource_id":"9000000000000000013","default_aspect_ratio":1.25})"));

    // An assertion, because the next line reads element 0 and would go out of range on an empty
    // list.
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_THAT(report.skipped[0], AllOf(HasSubstr("broken"), HasSubstr("not JSON")));

    ASSERT_EQ(report.conflicts.size(), 2u);
    // A clash between two drafts names both files and both identifiers. The paths are built with
    // fs::path so that the separator matches the platform.
    EXPECT_THAT(
        report.conflicts[0],
        AllOf(HasSubstr("VideoSceneEffectType.测试场景特效"),
              HasSubstr("resource_id 9000000000000000001"),
              HasSubstr((fs::path("a") / "draft_content.json").string()),
              HasSubstr("resource_id 9000000000000000901"),
              HasSubstr((fs::path("b") / "draft_content.json").string())));
    // A clash with a shipped member is reported too, and the draft's version of 爱心 is absent from
    // the rows above. Writing it out would give a file that the catalogue refuses to load.
    EXPECT_THAT(report.conflicts[1],
                AllOf(HasSubstr("MaskType.爱心"), HasSubstr("9000000000000000014"),
                      HasSubstr("6794051276482023949"), HasSubstr("built-in tables")));

    // Searches the notes for a piece of text wherever it stands, so the checks below do not depend
    // on the number or order of the notes.
    auto noted = [&](const std::string& part) {
        for (const auto& n : report.notes)
            if (n.find(part) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(noted("font resource_id 9000000000000000101 has no name"));
    EXPECT_FALSE(noted("7238874837500826170"));  // a shipped font
    EXPECT_TRUE(noted("\"测试贴纸动画\" of a stickers"));
    EXPECT_TRUE(noted("\"测试无重叠\" without duration or is_overlap"));
}

TEST(Harvest, WrittenFileLoadsAndAHarvestCanExtendIt) {
    ScratchDir dir;
    // The folder "sub" is not created here, so write_catalogue_rows has to create missing parent
    // folders.
    fs::path file = dir.path / "sub" / "catalogue.jsonl";
    // Folder a alone has no clash; the conflicting sighting of the scene effect is in folder b and
    // is brought in later.
    HarvestReport first = harvest_catalogue({kDrafts / "a"});
    EXPECT_TRUE(first.conflicts.empty());
    write_catalogue_rows(first.rows, file);

    Catalogue c;
    CatalogueLoadResult loaded = c.load_file(file);
    // Equality means that each harvested row became a new member. A row that filled or confirmed
    // an existing one would make the added count smaller.
    EXPECT_EQ(loaded.added, first.rows.size());
    auto& intro = c.table<AnimationMeta>("IntroType");
    // Folder a alone gives 0.5 s, stored as 500000 microseconds. The harvest of the whole folder
    // gives 0.7 s for the same name because of the sightings elsewhere.
    EXPECT_EQ(intro.record(intro.from_name("测试入场"))->duration, 500000);
    auto& scene = c.table<EffectMeta>("VideoSceneEffectType");
    // 100 on the input scale of 0 to 100 reaches the upper end of the harvested range 0.0 to 1.0,
    // so the params survived writing and loading.
    EXPECT_EQ(
        scene.record(scene.from_name("测试场景特效"))->parse_params(ParamValues{100.0})[0].value,
        1.0);

    // Extending: the earlier file's rows count as sightings.
    CatalogueHarvester harvester;
    harvester.add_catalogue_file(file);
    harvester.add_path(kDrafts / "b" / "draft_content.json");
    HarvestReport extended = harvester.report();
    // Draft b brings no further name, so the number of rows stays the same; its differing scene
    // effect becomes a conflict, not a second row.
    EXPECT_EQ(extended.rows.size(), first.rows.size());
    ASSERT_EQ(extended.conflicts.size(), 1u);
    EXPECT_THAT(extended.conflicts[0], HasSubstr(file.string() + " line 1"));
}

TEST(Harvest, ARowOfAListedNameFillsTheNameOnlyMember) {
    // A minimal draft. The segment ties the video "v" to the animation list "s", and an animation
    // of type "in" on a video belongs to IntroType. The duration is in microseconds, so 500000 is
    // 0.5 s.
    ordered_json content = ordered_json::parse(R"({
        "materials": {"videos": [{"id": "v"}], "material_animations": [{"id": "s", "animations": [
            {"material_type": "video", "name": "上下抖动", "id": "9020", "type": "in",
             "resource_id": "9000000000000000020", "start": 0, "duration": 500000}]}]},
        "tracks": [{"segments": [{"material_id": "v", "extra_material_refs": ["s"]}]}]})");
    CatalogueHarvester harvester;
    // Takes content that is already parsed; the second argument is a label for the source, so no
    // file is involved.
    harvester.add_content(content, "inline");
    HarvestReport report = harvester.report();
    ASSERT_EQ(report.rows.size(), 1u);
    std::string text;
    for (const auto& r : report.rows) text += r.dump() + "\n";
    Catalogue c;
    // Counted as filled, not added, because the harvested name matches a member that the table
    // already lists.
    EXPECT_EQ(c.load_text(text, "harvested").filled, 1u);
    auto& intro = c.table<AnimationMeta>("IntroType");
    // Read by position to show that the filled member is still at index 1 of the table.
    EXPECT_EQ(intro.record(1)->resource_id, "9000000000000000020");
}

TEST(Harvest, UnreadableInputIsReportedNotRaised) {
    ScratchDir dir;
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // the harvester reads them.
    std::ofstream(dir.path / "no_materials.json") << R"({"tracks": []})";
    std::ofstream(dir.path / "array.json") << "[1, 2]";
    CatalogueHarvester harvester;
    harvester.add_path(dir.path / "no_materials.json");
    harvester.add_path(dir.path / "array.json");
    // The folder does contain two JSON files, but a folder is searched only for
    // draft_content.json, so it is reported as having none. The order of these three calls is the
    // order expected in the skipped list.
    harvester.add_path(dir.path);  // a folder without drafts
    HarvestReport report = harvester.report();
    EXPECT_EQ(report.files_read, 0u);
    EXPECT_THAT(report.skipped, ElementsAre(HasSubstr("no \"materials\" object"),
                                            HasSubstr("not a draft content object"),
                                            HasSubstr("no draft_content.json found")));
    // A path that does not exist is the exception to the rule of this test: it raises an error,
    // while content that cannot be used is only listed as skipped.
    EXPECT_THROW(harvester.add_path(dir.path / "missing"), FileNotFoundError);
}
