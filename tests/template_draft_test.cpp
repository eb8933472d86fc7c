// Template drafts end to end, through a drafts folder on disk: a hand-written
// template full of keys this toolkit does not know and a template authored by
// the toolkit itself are duplicated, their video material and texts replaced
// under every shrink and extend mode, tracks imported from a second draft, and
// the result saved and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "kestrum/draft_folder.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/local_materials.hpp"
#include "kestrum/text_segment.hpp"
#include "kestrum/video_segment.hpp"
#include "support/line_ends.hpp"

using namespace kestrum;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Checks template editing by comparing saved JSON with the JSON it came from. The fixture copies
// two stored templates into a scratch root and authors a third, so tests may change them freely. A
// typical test duplicates a template, edits the returned document, saves it and reads the file
// back through read, by_id and keys, rather than asking the document in memory. Expected segments
// are built from the original ones with as_written, which applies the changes that saving itself
// makes.
const fs::path kFixtures = fs::path(KESTRUM_FIXTURES_DIR);
// The two files differ in length on purpose: against a slot of 1.5 s, the first is too short and
// calls for a shrink mode, the second is too long and calls for an extend mode. ModeCase points at
// these constants.
const std::string kOneSecond = (kFixtures / "media" / "video_with_sound.mp4").string();
const std::string kTwoSeconds = (kFixtures / "media" / "video_no_sound.mp4").string();

// Reads in binary mode, so that line ends stay as they are on disk and texts can be compared byte
// for byte.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An ordered_json keeps its keys in file order, so comparing two of these lists also checks the
// position of each key.
std::vector<std::string> keys(const json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

// Returns a reference into `list`, which must outlive it. A missing id records a failure and
// yields a shared null, because an ASSERT cannot be used in a function that returns a value.
const json& by_id(const json& list, const std::string& id) {
    for (const json& item : list) {
        if (item.contains("id") && item["id"] == id) return item;
    }
    static const json none;
    ADD_FAILURE() << "no entry " << id;
    return none;
}

// A segment object as the document writes it: render indices set, and the
// ranges of an editable track's segment rewritten with just "start" and
// "duration".
json as_written(json segment, int64_t render_index, bool editable = true) {
    // A range that is absent stays absent. With `editable` false the ranges keep whatever extra
    // keys they were read with.
    for (const char* key : {"source_timerange", "target_timerange"}) {
        if (editable && segment.contains(key)) {
            segment[key] = Timerange::import_json(segment[key]).export_json();
        }
    }
    // Assigning to a key that exists keeps its place; a missing one is appended. That matters
    // here, since ordered objects compare equal only when their keys are in the same order.
    segment["render_index"] = render_index;
    segment["track_render_index"] = 0;
    return segment;
}

class TemplateDraftTest : public testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("kestrum_template_draft_" + new_uuid_hex());
        fs::create_directories(root_);
        // Tests work on copies, so the fixtures folder stays unchanged even when a template is
        // overwritten.
        for (const char* name : {"unknown_keys", "lower_thirds"}) {
            fs::copy(kFixtures / "templates" / name, root_ / name, fs::copy_options::recursive);
        }
        author_draft();
    }
    void TearDown() override { fs::remove_all(root_); }

    // A draft made with the toolkit, laid out like the hand-written one's main
    // track: segments at 0-1.5 s, 2-3.5 s and 3.8-4.8 s, and a caption.
    void author_draft() {
        DraftFolder folder(root_);
        ScriptFile doc = folder.create_draft("authored", 1920, 1080);
        doc.append_track({TrackType::video, "main"});
        doc.append_track({TrackType::text, "caption"});
        VideoMaterial clip(kTwoSeconds);
        // The gaps, 0.5 s before the middle segment and 0.3 s after it, decide the outcome of the
        // extend modes below.
        for (Timerange range :
             {Timerange(0, 1500000), Timerange(2000000, 1500000), Timerange(3800000, 1000000)}) {
            // The source range is as long as the target range, so each segment plays the start of
            // the clip at normal speed.
            doc.add_segment(
                std::make_shared<VideoSegment>(
                    clip, range,
                    VideoSegmentOptions{.source_timerange = Timerange(0, range.duration)}),
                std::string("main"));
        }
        doc.add_segment(std::make_shared<TextSegment>("欢迎观看本期", Timerange(0, 2000000)),
                        std::string("caption"));
        doc.save();
    }

    fs::path root_;
};

// ---------------------------------------------------------------------------

struct ModeCase {
    std::string name;
    // Points to one of the namespace constants above, not to a copy.
    const std::string* file;
    ShrinkMode shrink;
    // Tried in order: extend_tail followed by push_tail succeeds where extend_tail alone fails.
    std::vector<ExtendMode> extend;
    // Target (start, duration) of the three segments in ms; empty: ExtensionFailed.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    // Left at 0 where the replacement is expected to fail, as it is not read then.
    int64_t source_ms;  // duration of the middle segment's new source range
};

TEST_F(TemplateDraftTest, VideoReplacedUnderEveryModeIsWrittenToTheDraft) {
    using S = ShrinkMode;
    using E = ExtendMode;
    // The middle segment fills 2000-3500 ms. With 1000 ms of material, cut_head keeps the end
    // (3500 - 1000 = 2500), cut_tail keeps the start, cut_tail_align also moves the last segment
    // 500 earlier to 3300, and shrink keeps the centre at 2750, so it starts at 2250. With 2000
    // ms, extend_head starts at 3500 - 2000 = 1500, just where the first segment ends. Extending
    // the tail would reach 4000, past the last segment at 3800, so it fails unless push_tail moves
    // that one to 4000. cut_material_tail keeps the slot and takes 1500 of the material.
    const std::vector<ModeCase> cases = {
        {"cut_head", &kOneSecond, S::cut_head, {}, {{0, 1500}, {2500, 1000}, {3800, 1000}}, 1000},
        {"cut_tail", &kOneSecond, S::cut_tail, {}, {{0, 1500}, {2000, 1000}, {3800, 1000}}, 1000},
        {"cut_tail_align",
         &kOneSecond,
         S::cut_tail_align,
         {},
         {{0, 1500}, {2000, 1000}, {3300, 1000}},
         1000},
        {"shrink", &kOneSecond, S::shrink, {}, {{0, 1500}, {2250, 1000}, {3800, 1000}}, 1000},
        {"extend_head",
         &kTwoSeconds,
         S::cut_tail,
         {E::extend_head},
         {{0, 1500}, {1500, 2000}, {3800, 1000}},
         2000},
        {"extend_tail without room", &kTwoSeconds, S::cut_tail, {E::extend_tail}, {}, 0},
        {"extend_tail then push_tail",
         &kTwoSeconds,
         S::cut_tail,
         {E::extend_tail, E::push_tail},
         {{0, 1500}, {2000, 2000}, {4000, 1000}},
         2000},
        {"cut_material_tail",
         &kTwoSeconds,
         S::cut_tail,
         {E::cut_material_tail},
         {{0, 1500}, {2000, 1500}, {3800, 1000}},
         1500},
    };
    DraftFolder folder(root_);
    // Runs on across both templates, giving each copy a new name; duplicating onto a taken name
    // would throw.
    int n = 0;
    for (const std::string template_name : {"unknown_keys", "authored"}) {
        const std::string original = read(root_ / template_name / "draft_content.json");
        for (const auto& c : cases) {
            const std::string label = template_name + ": " + c.name;
            const std::string copy = "edited-" + std::to_string(n++);
            ScriptFile doc = folder.duplicate_as_template(template_name, copy);
            // Replacing material needs the media track type, while the lookup is used for other
            // kinds of track too; the cast gives null if the track found is not one.
            auto track = std::dynamic_pointer_cast<ImportedMediaTrack>(
                doc.get_imported_track(TrackType::video));
            ASSERT_TRUE(track) << label;
            // Kept so that the track can be found by its id in the saved file, whatever its
            // position.
            const std::string track_id = track->track_id;
            VideoMaterial material(*c.file);
            ReplaceSegmentOptions options{.handle_shrink = c.shrink, .handle_extend = c.extend};
            if (c.ranges.empty()) {
                // A refused replacement must leave the document as it was, with no half-moved
                // segments and no newly registered material, so the whole text is compared.
                const std::string before = doc.dumps();
                EXPECT_THROW(doc.replace_material_by_seg(track, 1, material, std::nullopt, options),
                             ExtensionFailed)
                    << label;
                EXPECT_EQ(doc.dumps(), before) << label;
                continue;
            }
            // Without a source range the whole material is offered, and the modes decide how much
            // of it is used.
            doc.replace_material_by_seg(track, 1, material, std::nullopt, options);
            doc.save();

            json saved = json::parse(read(root_ / copy / "draft_content.json"));
            const json& written = by_id(saved["tracks"], track_id);
            // Stops the test before the loop indexes segments that are not there.
            ASSERT_EQ(written["segments"].size(), 3u) << label;
            for (size_t i = 0; i < 3; ++i) {
                // The table is in milliseconds, Timerange in microseconds: a start of 2250 becomes
                // 2250000.
                EXPECT_EQ(Timerange::import_json(written["segments"][i]["target_timerange"]),
                          Timerange(c.ranges[i].first * 1000, c.ranges[i].second * 1000))
                    << label << ", segment " << i;
            }
            const json& middle = written["segments"][1];
            EXPECT_EQ(middle["material_id"], material.material_id) << label;
            EXPECT_EQ(Timerange::import_json(middle["source_timerange"]),
                      Timerange(0, c.source_ms * 1000))
                << label;
            const json& entry = by_id(saved["materials"]["videos"], material.material_id);
            EXPECT_EQ(entry["path"], material.path) << label;
            EXPECT_EQ(entry["duration"], material.duration) << label;
            // The template itself is untouched.
            EXPECT_EQ(read(root_ / template_name / "draft_content.json"), original) << label;
        }
    }
}

// Makes each kind of edit on one copy, then goes through the saved file section by section.
// Whatever was not edited is compared with the original objects, so a lost or moved key shows up
// as a difference.
TEST_F(TemplateDraftTest, UnknownKeysSurviveEditingImportingAndSavingInPlace) {
    DraftFolder folder(root_);
    const json original = json::parse(read(root_ / "unknown_keys" / "draft_content.json"));
    ScriptFile doc = folder.duplicate_as_template("unknown_keys", "edited");
    EXPECT_EQ(read(root_ / "edited" / "draft_meta_info.json"),
              read(root_ / "unknown_keys" / "draft_meta_info.json"));

    VideoMaterial opening(kTwoSeconds);
    // Replacing by name changes the material entry itself: the checks below find the new path,
    // duration and width under the old id "video-opening".
    doc.replace_material_by_name("片头.mp4", opening);
    auto main =
        std::dynamic_pointer_cast<ImportedMediaTrack>(doc.get_imported_track(TrackType::video));
    VideoMaterial ending(kOneSecond);
    // Replacing by segment instead registers a new material and leaves the entry "video-ending" as
    // it was. The last segment is as long as the new clip, 1 s, so no shrink or extend mode comes
    // into play.
    doc.replace_material_by_seg(main, 2, ending);
    auto captions = doc.get_imported_track(TrackType::text, "字幕");
    doc.replace_text(captions, 0, "新的字幕");
    // The second caption segment takes a list, one text per part. One text is given, so the first
    // part changes and "template-part-2" is expected untouched.
    doc.replace_text(captions, 1, std::vector<std::string>{"新标题"});

    ScriptFile source = folder.load_template("lower_thirds");
    doc.import_track(source, *source.get_imported_track(TrackType::text), {.offset = "1s"});
    // Index 0 puts the sound below the template's tracks, which raises the position, and so the
    // render index, of each of them by one.
    doc.import_track(source, *source.get_imported_track(TrackType::audio),
                     {.offset = "3s", .new_name = "叮", .at_index = 0});
    doc.save();

    // The raw text is kept beside the parsed form for the comparison at the end of the test.
    const std::string text = read(root_ / "edited" / "draft_content.json");
    json saved = json::parse(text);

    // Top level: every key in its place, unknown ones unchanged.
    EXPECT_EQ(keys(saved), keys(original));
    EXPECT_EQ(saved["future_top_key"], original["future_top_key"]);
    EXPECT_EQ(saved["zz_future_last_key"], nullptr);
    EXPECT_EQ(saved["config"], json::parse(R"({"adjust_max_index": 1, "maintrack_adsorb": false,
                              "future_config_key": "kept"})"));
    EXPECT_EQ(saved["canvas_config"],
              json::parse(R"({"width": 1920, "height": 1080, "ratio": "original"})"));
    EXPECT_EQ(saved["fps"], 30);
    // The sound runs from 4 s to 5 s and so outlasts the main track, whose last segment ends at
    // 4.8 s.
    EXPECT_EQ(saved["duration"], 5000000);  // the imported sound ends at 5 s

    // Materials: the unknown group at the end, untouched entries as read.
    const json& materials = saved["materials"];
    EXPECT_EQ(keys(materials).back(), "future_materials");
    EXPECT_EQ(materials["future_materials"], original["materials"]["future_materials"]);
    for (const char* group : {"speeds", "stickers", "effects", "text_templates"}) {
        EXPECT_EQ(materials[group], original["materials"][group]) << group;
    }
    const json& video = by_id(materials["videos"], "video-opening");
    EXPECT_EQ(keys(video), keys(original["materials"]["videos"][0]));
    EXPECT_EQ(video["future_video_key"], original["materials"]["videos"][0]["future_video_key"]);
    EXPECT_EQ(video["path"], opening.path);
    EXPECT_EQ(video["duration"], 2000000);
    EXPECT_EQ(video["width"], 48);
    EXPECT_EQ(video["crop"], original["materials"]["videos"][0]["crop"]);
    EXPECT_EQ(by_id(materials["videos"], "video-ending"), original["materials"]["videos"][2]);
    EXPECT_EQ(materials["videos"][0]["id"], ending.material_id);  // registered first
    EXPECT_EQ(by_id(materials["audios"], "audio-bgm"), original["materials"]["audios"][0]);
    EXPECT_EQ(
        by_id(materials["audios"], "audio-ding"),
        json::parse(read(root_ / "lower_thirds" / "draft_content.json"))["materials"]["audios"][0]);
    const json& caption = by_id(materials["texts"], "text-caption");
    EXPECT_EQ(keys(caption), keys(original["materials"]["texts"][0]));
    EXPECT_EQ(caption["future_text_key"], json::array({"a"}));
    // The content is JSON held in a string, so this compares its spacing and number format as
    // well. The style ranges count characters and together cover the four of the new text: 0-3 and
    // 3-4.
    EXPECT_EQ(
        caption["content"],
        R"({"styles": [{"fill": {"content": {"solid": {"color": [1.0, 1.0, 1.0]}}}, "range": [0, 3], "size": 8.0}, {"range": [3, 4], "size": 12.0}], "text": "新的字幕"})");
    EXPECT_EQ(by_id(materials["texts"], "template-part-1")["content"],
              R"({"styles": [{"range": [0, 3]}], "text": "新标题"})");
    EXPECT_EQ(by_id(materials["texts"], "template-part-2"), original["materials"]["texts"][2]);
    EXPECT_EQ(by_id(materials["texts"], "text-speaker")["id"], "text-speaker");
    for (const json& entry : materials["texts"]) EXPECT_NE(entry["id"], "text-unused");

    // Tracks: the sound at the bottom, the template's four, the lower third on top.
    const json& tracks = saved["tracks"];
    // The template's four tracks and the two imported ones.
    ASSERT_EQ(tracks.size(), 6u);
    std::vector<std::string> ids;
    for (const json& t : tracks) ids.push_back(t["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"track-ding", "track-main", "track-sticker",
                                             "track-text", "track-bgm", "track-lower-third"}));
    EXPECT_EQ(tracks[0]["name"], "叮");
    EXPECT_EQ(Timerange::import_json(tracks[0]["segments"][0]["target_timerange"]),
              Timerange(4000000, 1000000));
    EXPECT_EQ(Timerange::import_json(tracks[5]["segments"][0]["target_timerange"]),
              Timerange(2000000, 2000000));
    // Keys unknown to the toolkit also survive the way from one draft into another.
    EXPECT_EQ(tracks[5]["segments"][0]["future_key_in_source"], true);
    // Untouched tracks and segments are the objects as read, in place.
    const json& original_main = original["tracks"][0];
    EXPECT_EQ(keys(tracks[1]), keys(original_main));
    EXPECT_EQ(tracks[1]["future_track_key"], "kept");
    // The render index expected is the track's position in the saved list: 1 for the main track, 2
    // for the stickers and 4 for the music.
    EXPECT_EQ(tracks[1]["segments"][0], as_written(original_main["segments"][0], 1));
    EXPECT_EQ(keys(tracks[1]["segments"][0]), keys(original_main["segments"][0]));
    EXPECT_EQ(tracks[1]["segments"][1], as_written(original_main["segments"][1], 1));
    json sticker = original["tracks"][1];
    // Passes false because the ranges of the sticker track are written back just as they were
    // read.
    sticker["segments"][0] = as_written(sticker["segments"][0], 2, false);
    EXPECT_EQ(tracks[2], sticker);
    json bgm = original["tracks"][3];
    bgm["segments"][0] = as_written(bgm["segments"][0], 4);
    EXPECT_EQ(tracks[4], bgm);

    // The saved draft opens again and writes the same text.
    ScriptFile again = folder.load_template("edited");
    // dumps uses plain line feeds, while the file has the system's line ends, so the text is
    // converted before the comparison.
    EXPECT_EQ(test_support::with_system_line_ends(again.dumps()), text);
}

TEST_F(TemplateDraftTest, ToolkitAuthoredTemplateTakesNewTextsAndImportedTracks) {
    DraftFolder folder(root_);
    ScriptFile doc = folder.duplicate_as_template("authored", "authored-copy");
    auto caption = doc.get_imported_track(TrackType::text, "caption");
    // The authored caption "欢迎观看本期" has six characters and this text four, so the style range
    // checked below has to end at 4.
    doc.replace_text(caption, 0, "新的标题");
    ScriptFile source = folder.load_template("lower_thirds");
    // under_track puts the imported track directly below the caption, giving the order main, lower
    // third, caption. The caption therefore moves from index 1 to 2, where the checks look for it.
    doc.import_track(source, *source.get_imported_track(TrackType::text, "人名条"),
                     {.under_track = caption});
    doc.save();

    json saved = json::parse(read(root_ / "authored-copy" / "draft_content.json"));
    const std::string material_id = saved["tracks"][2]["segments"][0]["material_id"];
    // The content is a string that holds JSON, so it takes a second parse to reach the text and
    // styles.
    const json content =
        json::parse(by_id(saved["materials"]["texts"], material_id)["content"].get<std::string>());
    EXPECT_EQ(content["text"], "新的标题");
    // Four characters replaced four: the one style keeps its range.
    EXPECT_EQ(content["styles"][0]["range"], json::array({0, 4}));
    ASSERT_EQ(saved["tracks"].size(), 3u);
    EXPECT_EQ(saved["tracks"][1]["id"], "track-lower-third");
    EXPECT_EQ(saved["tracks"][1]["segments"][0]["render_index"], 1);
    EXPECT_EQ(saved["tracks"][2]["segments"][0]["render_index"], 2);
    EXPECT_EQ(by_id(saved["materials"]["texts"], "text-speaker")["type"], "text");
}

TEST_F(TemplateDraftTest, FolderInspectsADraftsResources) {
    DraftFolder folder(root_);
    std::ostringstream out;
    // Compares the listing character by character. The bubble is printed with nothing after
    // "Effect id:", and that empty field is part of the expected line.
    folder.inspect_material("unknown_keys", out);
    EXPECT_EQ(out.str(),
              "贴纸素材:\n"
              "\tResource id:  '星星贴纸'\n"
              "文字气泡效果:\n"
              "\tEffect id:  ,Resource id:  '对话气泡'\n"
              "花字效果:\n"
              "\tResource id:  '金色花字'\n");
    std::ostringstream none;
    // A draft without such resources still prints the three headings.
    folder.inspect_material("authored", none);
    EXPECT_EQ(none.str(), "贴纸素材:\n文字气泡效果:\n花字效果:\n");
    // Caught by hand instead of with EXPECT_THROW, because the message is checked too; the failure
    // after the call covers the case where nothing is thrown.
    try {
        folder.inspect_material("missing", none);
        ADD_FAILURE() << "no error";
    } catch (const FileNotFoundError& e) {
        EXPECT_STREQ(e.what(), "草稿文件夹 missing 不存在");
    }
    // A name that leads out of the drafts folder is refused with an error of its own, not reported
    // as a missing draft.
    EXPECT_THROW(folder.inspect_material("../unknown_keys", none), ValueError);
}

TEST_F(TemplateDraftTest, DuplicatingRefusesTakenNamesAndMergesWhenAllowed) {
    DraftFolder folder(root_);
    EXPECT_THROW(folder.duplicate_as_template("nope", "x"), FileNotFoundError);
    EXPECT_THROW(folder.duplicate_as_template("unknown_keys", "lower_thirds"), FileExistsError);
    // A file that the template does not have, to tell merging from replacing the whole folder.
    std::ofstream(root_ / "lower_thirds" / "only_here.txt") << "kept";
    // The third argument allows a name that is taken. Files the two folders share come from the
    // template, and the others stay.
    ScriptFile merged = folder.duplicate_as_template("unknown_keys", "lower_thirds", true);
    EXPECT_EQ(merged.list_imported_tracks().size(), 4u);
    EXPECT_TRUE(fs::exists(root_ / "lower_thirds" / "only_here.txt"));
    // The target had a draft of its own under this name, so equal bytes show that it was
    // overwritten.
    EXPECT_EQ(read(root_ / "lower_thirds" / "draft_content.json"),
              read(root_ / "unknown_keys" / "draft_content.json"));
}

}  // namespace
