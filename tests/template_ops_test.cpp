// Template editing operations of the draft document: picking template
// tracks, replacing materials by name and under one segment, replacing texts
// with their styles, importing a track from another document and listing the
// template's resources. Failed operations leave the document unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/local_materials.hpp"
#include "kestrum/script_file.hpp"
#include "support/errors.hpp"

using namespace kestrum;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

using kestrum::testing::message_of;

// Lists keys in document order, so the tests can show that a replaced member keeps its place in
// the entry.
std::vector<std::string> keys(const json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

// A probe that reports one stream of the given kind.
class StreamProbe : public MediaProbe {
  public:
    // Selects which stream list of the report gets the single entry. The other two stay empty, and
    // that is how a material sees what kind of file it has.
    enum Kind { video, image, audio };
    // Durations are in milliseconds, while the draft uses microseconds: 3000 here becomes 3000000
    // in a material entry.
    StreamProbe(Kind kind, int64_t duration_ms, int64_t width = 0, int64_t height = 0) {
        MediaStreamInfo stream;
        // Stream values are texts in the report. A zero leaves the member unset, so a picture
        // probe built with duration 0 reports no duration at all.
        if (duration_ms) stream.duration = std::to_string(duration_ms);
        if (width) stream.width = std::to_string(width);
        if (height) stream.height = std::to_string(height);
        (kind == video   ? report_.video
         : kind == image ? report_.image
                         : report_.audio)
            .push_back(stream);
    }
    bool available() const override { return true; }
    // Ignores the path and the options and returns the prepared report, so the result depends only
    // on how the probe was built.
    MediaInfoReport inspect(
        const std::string&,
        const std::vector<std::pair<std::string, std::string>>&) const override {
        return report_;
    }
    // Throws for any path, so no material built on this probe gets GIF timing.
    GifTiming gif_timing(const std::string&) const override { throw ValueError("not a GIF"); }

  private:
    MediaInfoReport report_;
};

// A file that exists; the probes above do not read it.
std::string stand_in(const std::string& name) {
    // The process id in the directory name keeps test processes that run at the same time from
    // writing over each other's files.
    fs::path dir =
        fs::temp_directory_path() / ("kestrum_template_ops_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path p = dir / name;
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before its path is returned.
    std::ofstream(p) << "stand-in";
    return p.string();
}

// The crop differs from the one in the template's entry, 0.25 against 0.0. This lets a test see
// whether a replacement copied the crop or left the old one alone.
VideoMaterial video_of(int64_t ms, const std::string& name = "new.mp4") {
    return VideoMaterial(stand_in(name), {.material_name = name,
                                          .crop_settings = {.upper_left_x = 0.25},
                                          .probe = std::make_shared<StreamProbe>(StreamProbe::video,
                                                                                 ms, 1280, 720)});
}

// The zero leaves the stream without a duration. No material name is passed either, so the name
// comes from the file name.
VideoMaterial picture_of(const std::string& name = "new.png") {
    return VideoMaterial(stand_in(name),
                         {.probe = std::make_shared<StreamProbe>(StreamProbe::image, 0, 40, 30)});
}

AudioMaterial audio_of(int64_t ms, const std::string& name = "new.mp3") {
    return AudioMaterial(stand_in(name),
                         {.probe = std::make_shared<StreamProbe>(StreamProbe::audio, ms)});
}

// Packs styles and text into the JSON text that a "texts" entry keeps inside its "content" string.
// The entry therefore has to be parsed a second time to get at the styles.
std::string content_of(const std::string& text, const json& styles) {
    return dump_compact_json(json{{"styles", styles}, {"text", text}});
}

// A template: two video tracks, an audio track, a text track with a plain
// text and a text template, and an effect track.
json template_draft() {
    // Parsed anew on every call and returned by value, so a test may edit its draft freely. The
    // tests lean on these relations: S1 and S2 share V1 and lie end to end at 0-5 s and 5-10 s, S2
    // also refers to SP1, S5 is a plain text, S6 points to a template of three parts, and the
    // draft lasts 20 s.
    json draft = json::parse(R"({
        "canvas_config": {"width": 1920, "height": 1080, "ratio": "16:9"},
        "duration": 20000000,
        "materials": {
            "videos": [
                {"id": "V1", "material_name": "intro.mp4", "path": "/media/intro.mp4",
                 "duration": 5000000, "width": 640, "height": 360, "type": "video",
                 "local_material_id": "L1", "crop": {"upper_left_x": 0.0}, "future_key": [1]},
                {"id": "V2", "material_name": "logo.png", "path": "/media/logo.png",
                 "duration": 10800000000, "width": 100, "height": 100, "type": "photo"}
            ],
            "audios": [{"id": "A1", "name": "song.mp3", "path": "/media/song.mp3",
                        "duration": 20000000, "future_audio_key": true}],
            "texts": [],
            "text_templates": [{"id": "TT1", "name": "三段标题",
                                "text_info_resources": [{"text_material_id": "TP1"},
                                                        {"text_material_id": "TP2"},
                                                        {"text_material_id": "TP3"}]}],
            "speeds": [{"id": "SP1", "speed": 1.0, "type": "speed"}]
        },
        "tracks": [
            {"id": "TRV1", "name": "主轨", "type": "video", "segments": [
                {"id": "S1", "material_id": "V1",
                 "source_timerange": {"start": 0, "duration": 5000000},
                 "target_timerange": {"start": 0, "duration": 5000000}},
                {"id": "S2", "material_id": "V1", "extra_material_refs": ["SP1"],
                 "source_timerange": {"start": 0, "duration": 5000000},
                 "target_timerange": {"start": 5000000, "duration": 5000000}}]},
            {"id": "TRV2", "name": "画中画", "type": "video", "segments": [
                {"id": "S3", "material_id": "V2",
                 "source_timerange": {"start": 0, "duration": 3000000},
                 "target_timerange": {"start": 0, "duration": 3000000}}]},
            {"id": "TRA", "name": "bgm", "type": "audio", "segments": [
                {"id": "S4", "material_id": "A1",
                 "source_timerange": {"start": 0, "duration": 20000000},
                 "target_timerange": {"start": 0, "duration": 20000000}}]},
            {"id": "TRT", "name": "字幕", "type": "text", "segments": [
                {"id": "S5", "material_id": "TX1",
                 "target_timerange": {"start": 0, "duration": 5000000}},
                {"id": "S6", "material_id": "TT1",
                 "target_timerange": {"start": 5000000, "duration": 5000000}}]},
            {"id": "TRE", "name": "fx", "type": "effect", "segments": []}
        ]
    })");
    // The texts are added after parsing because their "content" is itself a JSON text, which would
    // need a second layer of escaping in the literal above.
    json& texts = draft["materials"]["texts"];
    // The last style covers a single character at the end and overlaps the one before it. It is
    // the one that shrinks to nothing when the text gets shorter.
    texts.push_back({{"id", "TX1"},
                     {"content", content_of("Hello", json::parse(R"([
                         {"range": [0, 2], "size": 5.0}, {"range": [2, 5], "size": 8.0},
                         {"range": [4, 5], "size": 9.0}])"))},
                     {"type", "text"}});
    // The three parts come right after TX1, so they sit at indices 1 to 3 of the "texts" list,
    // which later tests use to damage one of them.
    for (const char* id : {"TP1", "TP2", "TP3"}) {
        texts.push_back({{"id", id},
                         {"content", content_of(std::string("part ") + id,
                                                json::parse(R"([{"range": [0, 7]}])"))}});
    }
    return draft;
}

// The default argument is evaluated at each call, so two calls without an argument give documents
// that are equal but share nothing.
ScriptFile load(const json& draft = template_draft()) {
    return ScriptFile::from_content(draft);
}

// The text of the entry of "texts" with that id, parsed.
json text_content(const ScriptFile& doc, const std::string& id) {
    // Looks through the imported entries in order and takes the first match. Each entry visited
    // needs an "id", because operator[] on a const object must not be used with a missing key.
    for (const json& entry : doc._get_imported_material_list("texts")) {
        if (entry["id"] == id) return json::parse(entry["content"].get<std::string>());
    }
    // A JSON null tells the caller that no entry has this id.
    return nullptr;
}

std::shared_ptr<ImportedMediaTrack> media_track(const ScriptFile& doc, TrackType type,
                                                const std::string& name) {
    // The result points to the document's own track, so edits through it change the document. It
    // is null if the track found is not a media track, and the lookup itself throws when nothing
    // or more than one track matches.
    return std::dynamic_pointer_cast<ImportedMediaTrack>(doc.get_imported_track(type, name));
}

// ---------------------------------------------------------------------------
// Picking tracks

TEST(TemplateOpsTest, ListingKeepsStackOrderAndGivesTheDocumentsOwnTracks) {
    ScriptFile doc = load();
    auto all = doc.list_imported_tracks();
    // ASSERT stops the test here, since the indexing below would read past the end of a shorter
    // list.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0]->track_id, "TRV1");
    EXPECT_EQ(all[4]->track_id, "TRE");
    auto videos = doc.list_imported_tracks(TrackType::video);
    ASSERT_EQ(videos.size(), 2u);
    EXPECT_EQ(videos[1]->track_id, "TRV2");
    // The rename goes through the listed pointer and is then looked for in the saved text, which
    // shows that the list holds the document's tracks and not copies.
    videos[1]->name = "renamed";
    EXPECT_NE(doc.dumps().find("\"renamed\""), std::string::npos);
    // A kind without tracks gives an empty list. Only the lookup of a single track treats that as
    // an error.
    EXPECT_TRUE(doc.list_imported_tracks(TrackType::sticker).empty());
}

TEST(TemplateOpsTest, GetImportedTrackMatchesNameAndIndexAmongItsKind) {
    ScriptFile doc = load();
    // Two video tracks match when neither name nor index is given. Picking one silently could edit
    // the wrong track, so the call is refused, and the message repeats the conditions with None
    // for those left out.
    EXPECT_EQ(message_of<AmbiguousTrack>([&] { doc.get_imported_track(TrackType::video); }),
              "找到多个满足条件的轨道: track_type=TrackType.video, name=None, index=None");
    // The index counts among the tracks of the given kind, from 0. TRV2 is the second video track,
    // hence index 1.
    EXPECT_EQ(doc.get_imported_track(TrackType::video, std::nullopt, 1)->track_id, "TRV2");
    EXPECT_EQ(doc.get_imported_track(TrackType::video, "主轨")->track_id, "TRV1");
    EXPECT_EQ(doc.get_imported_track(TrackType::video, "主轨", 0)->track_id, "TRV1");
    EXPECT_EQ(doc.get_imported_track(TrackType::text)->track_id, "TRT");
    // An index past the end is a condition that no track meets, so it ends in TrackNotFound and
    // not in an index error.
    EXPECT_EQ(
        message_of<TrackNotFound>([&] { doc.get_imported_track(TrackType::video, "主轨", 2); }),
        "没有找到满足条件的轨道: track_type=TrackType.video, name=主轨, index=2");
    // Name and index must hold for the same track. This name belongs to the video track at index
    // 1, and the index does not restart among the tracks that share a name.
    EXPECT_EQ(
        message_of<TrackNotFound>([&] { doc.get_imported_track(TrackType::video, "画中画", 0); }),
        "没有找到满足条件的轨道: track_type=TrackType.video, name=画中画, index=0");
    EXPECT_EQ(message_of<TrackNotFound>([&] { doc.get_imported_track(TrackType::sticker); }),
              "没有找到满足条件的轨道: track_type=TrackType.sticker, name=None, index=None");
    // The draft does have an effect track, but this lookup is limited to kinds whose segments can
    // be edited. The listing above still returns it.
    EXPECT_THROW(doc.get_imported_track(TrackType::effect), CheckError);
    // Catching the kinds catches the toolkit's errors.
    EXPECT_THROW(doc.get_imported_track(TrackType::audio, "none"), NameError);
    // The ambiguous case can be caught as a ValueError and the missing one as a NameError, so
    // callers need not know the narrower types.
    EXPECT_THROW(doc.get_imported_track(TrackType::video), ValueError);
}

// ---------------------------------------------------------------------------
// Replacing a material by name

TEST(TemplateOpsTest, ReplaceByNamePointsTheEntryAtTheNewFileInPlace) {
    ScriptFile doc = load();
    VideoMaterial clip = video_of(3000);
    doc.replace_material_by_name("intro.mp4", clip);
    // This is a reference into the document's list, so it shows what the entry holds now, and not
    // a copy made earlier.
    const json& entry = doc._get_imported_material_list("videos")[0];
    // The members are overwritten where they stand: none is added, removed or moved.
    EXPECT_EQ(keys(entry), keys(template_draft()["materials"]["videos"][0]));
    // The id has to stay, because S1 and S2 find their material through it. Both therefore show
    // the new file without being touched.
    EXPECT_EQ(entry["id"], "V1");
    EXPECT_EQ(entry["material_name"], "new.mp4");
    EXPECT_EQ(entry["path"], clip.path);
    EXPECT_EQ(entry["duration"], 3000000);
    EXPECT_EQ(entry["width"], 1280);
    EXPECT_EQ(entry["height"], 720);
    EXPECT_EQ(entry["type"], "video");
    // The old value L1 belonged to the replaced file and is not carried over.
    EXPECT_EQ(entry["local_material_id"], "");
    EXPECT_EQ(entry["crop"], json({{"upper_left_x", 0.0}}));  // kept without replace_crop
    EXPECT_EQ(entry["future_key"], json::array({1}));
    // Segments keep their timing and source range; the new material is not registered.
    json saved = json::parse(doc.dumps());
    EXPECT_EQ(saved["tracks"][0]["segments"][0]["target_timerange"]["duration"], 5000000);
    EXPECT_EQ(saved["tracks"][0]["segments"][0]["material_id"], "V1");
    // Replacing by name adds no entry, unlike replacing under a segment, which registers the new
    // material.
    EXPECT_EQ(saved["materials"]["videos"].size(), 2u);

    // A picture becomes a photo entry; replace_crop writes the crop settings.
    doc.replace_material_by_name("logo.png", picture_of("p.png"), true);
    const json& photo = doc._get_imported_material_list("videos")[1];
    EXPECT_EQ(photo["type"], "photo");
    EXPECT_EQ(photo["material_name"], "p.png");
    // The picture has no duration of its own, so the entry gets the fixed PHOTO_DURATION.
    EXPECT_EQ(photo["duration"], PHOTO_DURATION);
    // picture_of sets no crop, so the values written are those of a default CropSettings. The logo
    // entry had no "crop" member before, which is why the key lands at the end.
    EXPECT_EQ(photo["crop"], CropSettings().export_json());
    EXPECT_EQ(keys(photo).back(), "crop");  // added at the end

    AudioMaterial song = audio_of(1500, "tune.mp3");
    doc.replace_material_by_name("song.mp3", song);
    const json& audio = doc._get_imported_material_list("audios")[0];
    // The unknown member "future_audio_key" and the order of the keys survive in the audio group
    // too.
    EXPECT_EQ(keys(audio), keys(template_draft()["materials"]["audios"][0]));
    EXPECT_EQ(audio["name"], "tune.mp3");
    EXPECT_EQ(audio["path"], song.path);
    EXPECT_EQ(audio["duration"], 1500000);
}

TEST(TemplateOpsTest, ReplaceByNameRefusesMissingAndSharedNamesWithoutChanges) {
    json draft = template_draft();
    // Gives the second video entry the name of the first, so the name no longer identifies a
    // single material.
    draft["materials"]["videos"][1]["material_name"] = "intro.mp4";
    ScriptFile doc = load(draft);
    const std::string before = doc.dumps();
    // With two entries of that name the call changes neither of them. The message names the
    // material class, because the class decides which group is searched.
    EXPECT_EQ(message_of<AmbiguousMaterial>(
                  [&] { doc.replace_material_by_name("intro.mp4", video_of(1000)); }),
              "找到多个名为 'intro.mp4', 类型为 'VideoMaterial' 的素材");
    EXPECT_EQ(message_of<MaterialNotFound>(
                  [&] { doc.replace_material_by_name("nothing.mp3", audio_of(1000)); }),
              "没有找到名为 'nothing.mp3', 类型为 'AudioMaterial' 的素材");
    // Names are matched in their own group only.
    EXPECT_THROW(doc.replace_material_by_name("song.mp3", video_of(1000)), MaterialNotFound);
    EXPECT_EQ(doc.dumps(), before);

    json nameless = template_draft();
    // An entry without its name makes the search itself fail. The result is a KeyError instead of
    // MaterialNotFound, even though the missing name is the one being looked for.
    nameless["materials"]["videos"][1].erase("material_name");
    ScriptFile broken = load(nameless);
    EXPECT_THROW(broken.replace_material_by_name("logo.png", video_of(1000)), KeyError);

    // A draft may lack the whole group. The search treats that as a group without entries.
    json no_group = template_draft();
    no_group["materials"].erase("audios");
    ScriptFile bare = load(no_group);
    EXPECT_THROW(bare.replace_material_by_name("song.mp3", audio_of(1000)), MaterialNotFound);
    // Looking for a name must not create the group as a side effect, since an empty "audios" group
    // would then appear in a document that had none.
    EXPECT_EQ(bare.imported_materials.count("audios"), 0u);
}

// ---------------------------------------------------------------------------
// Replacing the material under one segment

TEST(TemplateOpsTest, ReplaceBySegmentFitsTheSegmentUnderTheDefaultModes) {
    struct Case {
        std::string name;
        std::function<VideoMaterial()> material;
        Timerange target;
        Timerange source;
    };
    // The segment replaced is S2, 5 s long and starting at 5 s. A 3 s video cuts it to 3 s, an 8 s
    // video is itself cut to 5 s, and a picture takes its source length from the segment and not
    // from PHOTO_DURATION. In each case the segment keeps its start.
    const std::vector<Case> cases = {
        {"shorter video: cut_tail", [] { return video_of(3000); }, Timerange(5 * SEC, 3 * SEC),
         Timerange(0, 3 * SEC)},
        {"longer video: cut_material_tail", [] { return video_of(8000); },
         Timerange(5 * SEC, 5 * SEC), Timerange(0, 5 * SEC)},
        {"picture keeps the segment's duration", [] { return picture_of(); },
         Timerange(5 * SEC, 5 * SEC), Timerange(0, 5 * SEC)},
    };
    for (const auto& c : cases) {
        // Every case gets its own document, because the previous one has already changed the
        // segment and registered a material.
        ScriptFile doc = load();
        auto track = media_track(doc, TrackType::video, "主轨");
        VideoMaterial material = c.material();
        doc.replace_material_by_seg(track, 1, material);
        const auto& segment = track->media_segment(1);
        EXPECT_EQ(segment.target_timerange, c.target) << c.name;
        EXPECT_EQ(segment.source_timerange, c.source) << c.name;
        EXPECT_EQ(segment.material_id, material.material_id) << c.name;
        // The other segment is untouched, the new material is registered
        // before the imported entries, and the old entry stays.
        EXPECT_EQ(track->media_segment(0).target_timerange, Timerange(0, 5 * SEC)) << c.name;
        json saved = json::parse(doc.dumps());
        const json& videos = saved["materials"]["videos"];
        // Three entries: the new material and the two that came with the template. V1 has to stay
        // because S1 still uses it.
        ASSERT_EQ(videos.size(), 3u) << c.name;
        EXPECT_EQ(videos[0]["id"], material.material_id) << c.name;
        EXPECT_EQ(videos[1]["id"], "V1") << c.name;
        const json& written = saved["tracks"][0]["segments"][1];
        EXPECT_EQ(written["material_id"], material.material_id) << c.name;
        // The references to other records, here the speed, stay with the segment when its material
        // changes.
        EXPECT_EQ(written["extra_material_refs"], json::array({"SP1"})) << c.name;
        // The saved text is checked as well as the object in memory, so a fit that never reached
        // the export would be caught.
        EXPECT_EQ(Timerange::import_json(written["target_timerange"]), c.target) << c.name;
        EXPECT_EQ(Timerange::import_json(written["source_timerange"]), c.source) << c.name;
    }
}

TEST(TemplateOpsTest, ReplaceBySegmentTakesGivenRangeAndModes) {
    ScriptFile doc = load();
    auto track = media_track(doc, TrackType::video, "主轨");
    doc.replace_material_by_seg(track, 0, video_of(10000), Timerange(SEC, 2 * SEC),
                                {.handle_shrink = ShrinkMode::cut_tail_align});
    // The source range of 2 s replaces one of 5 s, so the segment loses 3 s at its end.
    // cut_tail_align then moves the next segment back by the same 3 s, from 5 s to 2 s.
    EXPECT_EQ(track->media_segment(0).target_timerange, Timerange(0, 2 * SEC));
    EXPECT_EQ(track->media_segment(0).source_timerange, Timerange(SEC, 2 * SEC));
    EXPECT_EQ(track->media_segment(1).target_timerange, Timerange(2 * SEC, 5 * SEC));

    // Audio on the audio track, lengthened by pushing (it is the last segment).
    auto bgm = media_track(doc, TrackType::audio, "bgm");
    // Growing from 20 s to 30 s with extend_head would put the start at -10 s, so that mode fails
    // and push_tail is tried next. No segment follows, so nothing is moved.
    doc.replace_material_by_seg(
        bgm, 0, audio_of(30000), std::nullopt,
        {.handle_extend = {ExtendMode::extend_head, ExtendMode::push_tail}});
    EXPECT_EQ(bgm->media_segment(0).target_timerange, Timerange(0, 30 * SEC));
    // The draft lasts as long as what the fitting lengthened.
    EXPECT_EQ(doc.duration, 30 * SEC);
}

TEST(TemplateOpsTest, ReplaceBySegmentRaisesTheDurationToEverySegmentItMoved) {
    struct Case {
        const char* name;
        int64_t index;
        // Length of the new material in milliseconds, while the expected duration of the draft is
        // in microseconds.
        int64_t material_ms;
        std::vector<ExtendMode> extend;
        int64_t duration;  // of the draft afterwards
    };
    // The main track holds 0-5 s and 5-10 s; the draft lasts 20 s.
    const std::vector<Case> cases = {
        {"pushing the next segment past the end", 0, 18000, {ExtendMode::push_tail}, 23 * SEC},
        {"lengthening the last segment", 1, 25000, {ExtendMode::extend_tail}, 30 * SEC},
        {"lengthening within the draft", 1, 8000, {ExtendMode::extend_tail}, 20 * SEC},
    };
    // In the first case S1 grows to 18 s and S2 is pushed from 5 s to 18 s, ending at 23 s. In the
    // second S2 runs from 5 s to 30 s. In the third it ends at 13 s, and the draft stays at 20 s
    // because the duration is raised but not lowered.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptFile doc = load();
        auto main = media_track(doc, TrackType::video, "主轨");
        doc.replace_material_by_seg(main, c.index, video_of(c.material_ms), std::nullopt,
                                    {.handle_extend = c.extend});
        EXPECT_EQ(doc.duration, c.duration);
        EXPECT_EQ(json::parse(doc.dumps())["duration"], c.duration);
    }
}

TEST(TemplateOpsTest, ReplaceBySegmentChecksEverythingBeforeChanging) {
    ScriptFile doc = load();
    // Same content, but separate tracks. It provides a track that looks right and yet does not
    // belong to `doc`.
    ScriptFile other = load();
    const std::string before = doc.dumps();
    auto main = media_track(doc, TrackType::video, "主轨");
    auto text = doc.get_imported_track(TrackType::text);
    // Taken from the listing because the lookup of a single track refuses effect tracks.
    auto effect = doc.list_imported_tracks(TrackType::effect).front();
    EXPECT_EQ(message_of<TypeError>([&] { doc.replace_material_by_seg(text, 0, video_of(1000)); }),
              "指定的轨道(类型为 TrackType.text)不支持素材替换");
    EXPECT_EQ(
        message_of<TypeError>([&] { doc.replace_material_by_seg(effect, 0, video_of(1000)); }),
        "指定的轨道(类型为 TrackType.effect)不支持素材替换");
    // The track has two segments, so 2 is the first index past the end. The message prints the
    // range as half open.
    EXPECT_EQ(message_of<IndexError>([&] { doc.replace_material_by_seg(main, 2, video_of(1000)); }),
              "片段下标 2 超出 [0, 2) 的范围");
    EXPECT_EQ(
        message_of<IndexError>([&] { doc.replace_material_by_seg(main, -1, video_of(1000)); }),
        "片段下标 -1 超出 [0, 2) 的范围");
    // An audio material cannot go on a video track, and the next check covers the reverse. The
    // track keeps its kind and the call is refused.
    EXPECT_EQ(message_of<TypeError>([&] { doc.replace_material_by_seg(main, 0, audio_of(1000)); }),
              "指定的素材类型 AudioMaterial 不匹配轨道类型 TrackType.video");
    EXPECT_EQ(message_of<TypeError>([&] {
                  doc.replace_material_by_seg(media_track(doc, TrackType::audio, "bgm"), 0,
                                              video_of(1000));
              }),
              "指定的素材类型 VideoMaterial 不匹配轨道类型 TrackType.audio");
    // The first segment cannot grow to the right into the second one.
    EXPECT_THROW(doc.replace_material_by_seg(main, 0, video_of(8000), std::nullopt,
                                             {.handle_extend = ExtendMode::extend_tail}),
                 ExtensionFailed);
    // A track of another document is refused rather than edited there.
    EXPECT_THROW(doc.replace_material_by_seg(media_track(other, TrackType::video, "主轨"), 0,
                                             video_of(1000)),
                 ValueError);
    // Covers all the refusals above at once, including ExtensionFailed, which is only found out
    // while the segment is being fitted.
    EXPECT_EQ(doc.dumps(), before);
    // The new material must not be registered before the fit has succeeded, or a failed call would
    // leave an unused entry in the document.
    EXPECT_TRUE(doc.materials.videos.empty());
}

// ---------------------------------------------------------------------------
// Replacing text

TEST(TemplateOpsTest, ReplaceTextRescalesStylesAndDropsEmptyOnes) {
    ScriptFile doc = load();
    auto track = doc.get_imported_track(TrackType::text);
    // Going from 5 characters to 2, each bound is divided by 5, multiplied by 2 and rounded up.
    // [0, 2] gives 0.8 and becomes [0, 1], [2, 5] becomes [1, 2], and [4, 5] gives 1.6, becomes
    // [2, 2] and is dropped as empty.
    doc.replace_text(track, 0, "Hi");
    // The reference stays in use through the replacements below, which rewrite the content of this
    // entry and do not put a new entry in its place.
    const json& entry = doc._get_imported_material_list("texts")[0];
    EXPECT_EQ(
        entry["content"],
        R"({"styles": [{"range": [0, 1], "size": 5.0}, {"range": [1, 2], "size": 8.0}], "text": "Hi"})");
    EXPECT_EQ(keys(entry), (std::vector<std::string>{"id", "content", "type"}));

    // Characters are code points, and non-ASCII text is written as itself.
    doc.replace_text(track, 0, std::vector<std::string>{"你好世界"});
    EXPECT_EQ(
        entry["content"],
        R"({"styles": [{"range": [0, 2], "size": 5.0}, {"range": [2, 4], "size": 8.0}], "text": "你好世界"})");

    // Without recalculation the styles stay as they were.
    doc.replace_text(track, 0, "x", false);
    // The range [2, 4] now lies beyond the single character of the new text. With recalculation
    // switched off, keeping the ranges sensible is up to the caller.
    EXPECT_EQ(text_content(doc, "TX1")["styles"][1]["range"], json::array({2, 4}));
    EXPECT_EQ(text_content(doc, "TX1")["text"], "x");
}

TEST(TemplateOpsTest, StyleRecalculationDividesFirstInDoublePrecision) {
    json draft = template_draft();
    // Both texts have 25 characters, so one would expect the range to stay the same. It is chosen
    // to show the effect of the rounding.
    draft["materials"]["texts"][0]["content"] =
        content_of(std::string(25, 'a'), json::parse(R"([{"range": [7, 10]}])"));
    ScriptFile doc = load(draft);
    doc.replace_text(doc.get_imported_track(TrackType::text), 0, std::string(25, 'b'));
    // 7 / 25 * 25 comes to slightly more than 7 in double precision, and rounding up makes it 8.
    // Multiplying first would give 175 / 25 = 7 exactly, so changing the order of the operations
    // changes results. The bound 10 comes out exact.
    EXPECT_EQ(text_content(doc, "TX1")["styles"][0]["range"], json::array({8, 10}));
}

TEST(TemplateOpsTest, EmptyOldTextGivesTheFirstStyleTheWholeNewText) {
    json draft = template_draft();
    // An old length of zero cannot be scaled from, as that would divide by zero. The first style
    // is stretched over the new text and keeps its other members, and the remaining styles are
    // dropped.
    draft["materials"]["texts"][0]["content"] =
        content_of("", json::parse(R"([{"range": [0, 0], "bold": true}, {"range": [0, 0]}])"));
    ScriptFile doc = load(draft);
    doc.replace_text(doc.get_imported_track(TrackType::text), 0, "abc");
    EXPECT_EQ(text_content(doc, "TX1")["styles"],
              json::parse(R"([{"range": [0, 3], "bold": true}])"));
}

TEST(TemplateOpsTest, ReplaceTextInATextTemplateChangesTheGivenParts) {
    ScriptFile doc = load();
    auto track = doc.get_imported_track(TrackType::text);
    // The texts go to the parts in the order of "text_info_resources". Two texts for three parts
    // leave the last part as it was.
    doc.replace_text(track, 1, std::vector<std::string>{"一", "second"});
    EXPECT_EQ(text_content(doc, "TP1")["text"], "一");
    // "part TP1" has 8 characters and the new text has 1, so the end of [0, 7] becomes 7 / 8 =
    // 0.875, rounded up to 1.
    EXPECT_EQ(text_content(doc, "TP1")["styles"][0]["range"], json::array({0, 1}));
    EXPECT_EQ(text_content(doc, "TP2")["text"], "second");
    EXPECT_EQ(text_content(doc, "TP3")["text"], "part TP3");
    // A single string counts as a list of one and changes the first part only. The second part
    // keeps the text from the call before.
    doc.replace_text(track, 1, "only first");
    EXPECT_EQ(text_content(doc, "TP1")["text"], "only first");
    EXPECT_EQ(text_content(doc, "TP2")["text"], "second");

    // Fewer texts than parts are accepted, but more are refused, since the extra ones would have
    // nowhere to go.
    EXPECT_EQ(message_of<ValueError>([&] {
                  doc.replace_text(track, 1, std::vector<std::string>{"a", "b", "c", "d"});
              }),
              "文字模板'三段标题'只有3段文本, 但提供了4段替换内容");
}

TEST(TemplateOpsTest, TemplatePartsThatAreNotJsonObjectsTakeTheTextItself) {
    json draft = template_draft();
    draft["materials"]["texts"][2]["content"] = "plain words";  // TP2
    draft["materials"]["texts"][3]["content"] = "[1, 2]";       // TP3
    // A part without an entry is skipped.
    draft["materials"]["text_templates"][0]["text_info_resources"].push_back(
        {{"text_material_id", "GONE"}});
    ScriptFile doc = load(draft);
    // Four texts are allowed because the template now lists four parts, even though the last one
    // has no entry in "texts". Its text "d" is dropped without an error.
    doc.replace_text(doc.get_imported_track(TrackType::text), 1,
                     std::vector<std::string>{"a", "b", "c", "d"});
    const json& texts = doc._get_imported_material_list("texts");
    EXPECT_EQ(text_content(doc, "TP1")["text"], "a");
    // These parts have no object with styles to rescale, so the new text replaces the whole
    // content string. "[1, 2]" is valid JSON but not an object, and is treated like the plain
    // words.
    EXPECT_EQ(texts[2]["content"], "b");
    EXPECT_EQ(texts[3]["content"], "c");
}

TEST(TemplateOpsTest, FailedTextReplacementLeavesEveryEntryAsItWas) {
    json draft = template_draft();
    // The third part lacks its styles: the first two must not change either.
    draft["materials"]["texts"][3]["content"] = R"({"text": "no styles"})";
    // For a plain text segment, content that cannot be parsed is an error, unlike for a part of a
    // text template.
    draft["materials"]["texts"].push_back({{"id", "BAD"}, {"content", "{not json"}});
    // Track 3 is the text track. S7 becomes its segment 2, and S8 below becomes segment 3 with a
    // material id that no entry has.
    draft["tracks"][3]["segments"].push_back(
        {{"id", "S7"},
         {"material_id", "BAD"},
         {"target_timerange", {{"start", 10 * SEC}, {"duration", SEC}}}});
    draft["tracks"][3]["segments"].push_back(
        {{"id", "S8"},
         {"material_id", "NOWHERE"},
         {"target_timerange", {{"start", 11 * SEC}, {"duration", SEC}}}});
    ScriptFile doc = load(draft);
    auto track = doc.get_imported_track(TrackType::text);
    const std::string before = doc.dumps();

    // The fault lies in the third part, after two parts that could be replaced. The new contents
    // must be worked out in full before the first one is written.
    EXPECT_THROW(doc.replace_text(track, 1, std::vector<std::string>{"a", "b", "c"}), KeyError);
    // Segment 0 is a plain text and has room for one text only. The message quotes the list that
    // was passed.
    EXPECT_EQ(message_of<ValueError>([&] {
                  doc.replace_text(track, 0, std::vector<std::string>{"a", "b"});
              }),
              R"(正常文本片段只能有一个文字内容, 但替换内容是 ["a", "b"])");
    EXPECT_THROW(doc.replace_text(track, 2, "x"), ValueError);  // content is not JSON
    EXPECT_EQ(message_of<MaterialNotFound>([&] { doc.replace_text(track, 3, "x"); }),
              "未找到指定片段的文本素材 NOWHERE");
    // The two added segments make four, so 4 is the first index out of range.
    EXPECT_EQ(message_of<IndexError>([&] { doc.replace_text(track, 4, "x"); }),
              "片段下标 4 超出 [0, 4) 的范围");
    EXPECT_EQ(message_of<TypeError>([&] {
                  doc.replace_text(doc.get_imported_track(TrackType::video, "主轨"), 0, "x");
              }),
              "指定的轨道(类型为 TrackType.video)不支持文本内容替换");
    // One comparison after all the failures: none of them may have rewritten an entry on the way.
    EXPECT_EQ(doc.dumps(), before);
}

// ---------------------------------------------------------------------------
// Importing a track from another document

json target_draft() {
    // None of its ids occurs in the template, so anything from the template found in it later must
    // have been brought in by an import.
    return json::parse(R"({
        "canvas_config": {"width": 1080, "height": 1920},
        "duration": 20000000,
        "materials": {"videos": [{"id": "OWN", "material_name": "own.mp4"}]},
        "tracks": [{"id": "OWN-T", "name": "own", "type": "video", "segments": [
            {"id": "OS", "material_id": "OWN",
             "source_timerange": {"start": 0, "duration": 20000000},
             "target_timerange": {"start": 0, "duration": 20000000}}]}]
    })");
}

TEST(TemplateOpsTest, ImportedTrackBringsItsMaterialsAndRaisesTheDuration) {
    ScriptFile source = load();
    ScriptFile doc = load(target_draft());
    auto bgm = source.get_imported_track(TrackType::audio);
    // The audio segment covers 0-20 s. Shifted by 1 s it ends at 21 s, past the draft's 20 s, and
    // the duration is raised to match.
    doc.import_track(source, *bgm, {.offset = "1s"});
    EXPECT_EQ(doc.duration, 21 * SEC);
    auto tracks = doc.list_imported_tracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[1]->track_id, "TRA");
    // Without a placement the track goes on top of the existing ones, and its order is its new
    // position here, not the one it had in the source.
    EXPECT_EQ(tracks[1]->track_order, 1);
    auto copy = std::dynamic_pointer_cast<ImportedMediaTrack>(tracks[1]);
    ASSERT_TRUE(copy);
    // The imported track is a separate object, so later edits in one document do not reach the
    // other. Track and segment ids are kept.
    EXPECT_NE(copy, bgm);
    EXPECT_EQ(copy->media_segment(0).target_timerange, Timerange(SEC, 20 * SEC));
    EXPECT_EQ(copy->media_segment(0).segment_id, "S4");
    // The source is untouched.
    EXPECT_EQ(std::static_pointer_cast<EditableTrack>(bgm)->segments[0]->start(), 0);
    // The audio entry is copied into a new group at the end, unchanged.
    json saved = json::parse(doc.dumps());
    EXPECT_EQ(saved["materials"]["audios"], template_draft()["materials"]["audios"]);
    EXPECT_EQ(saved["tracks"][1]["id"], "TRA");
    // The render index written for the segment follows the track's position in this document.
    EXPECT_EQ(saved["tracks"][1]["segments"][0]["render_index"], 1);

    // The main track with its extra record, renamed, placed at the bottom.
    doc.import_track(source, *source.get_imported_track(TrackType::video, "主轨"),
                     {.new_name = "copied", .at_index = 0});
    // The list is fetched again because the earlier one was taken before the second import.
    tracks = doc.list_imported_tracks();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0]->name, "copied");
    EXPECT_EQ(tracks[1]->track_id, "OWN-T");
    // Inserting at the bottom moves the other tracks up by one, so the audio track goes from order
    // 1 to order 2.
    EXPECT_EQ(tracks[2]->track_order, 2);
    saved = json::parse(doc.dumps());
    // The speed record is reached only through the "extra_material_refs" of S2, so an import has
    // to follow those references as well as the material ids.
    EXPECT_EQ(saved["materials"]["speeds"], template_draft()["materials"]["speeds"]);
    const json& videos = saved["materials"]["videos"];
    ASSERT_EQ(videos.size(), 2u);
    EXPECT_EQ(videos[0]["id"], "OWN");
    EXPECT_EQ(videos[1]["id"], "V1");  // once, though two segments use it
    // The copied track ends at 10 s, and a shorter track does not lower the duration.
    EXPECT_EQ(doc.duration, 21 * SEC);
}

TEST(TemplateOpsTest, ImportedTrackWithNegativeOffsetStartsNoEarlierThanZero) {
    ScriptFile source = load();
    ScriptFile doc = load(target_draft());
    // The starts would become -7 s and -2 s. Each is raised to 0 on its own with its length kept,
    // so the two segments end up on the same range.
    doc.import_track(source, *source.get_imported_track(TrackType::video, "主轨"),
                     {.offset = -7 * SEC});
    auto copy = std::static_pointer_cast<EditableTrack>(doc.list_imported_tracks().back());
    EXPECT_EQ(copy->segments[0]->target_timerange, Timerange(0, 5 * SEC));
    EXPECT_EQ(copy->segments[1]->target_timerange, Timerange(0, 5 * SEC));
}

TEST(TemplateOpsTest, ImportedTrackCarriesAMaterialReplacedInTheSource) {
    ScriptFile source = load();
    auto main = media_track(source, TrackType::video, "主轨");
    VideoMaterial clip = video_of(2000);
    // The new material is held in the source's own material list and not among the imported
    // entries, so the import has to look in both places.
    source.replace_material_by_seg(main, 0, clip);
    ScriptFile doc = load(target_draft());
    doc.import_track(source, *main);
    // The material arrives in the same kind of list in the receiving document, under the same id,
    // which the copied segment refers to.
    ASSERT_EQ(doc.materials.videos.size(), 1u);
    EXPECT_EQ(doc.materials.videos[0]->material_id, clip.material_id);
    json saved = json::parse(doc.dumps());
    // V1 comes along because the second segment of the track still uses it.
    EXPECT_EQ(saved["materials"]["videos"].size(), 3u);  // new, OWN, V1
}

TEST(TemplateOpsTest, ImportWithMissingMaterialKeepsTheTrackAndNamesTheId) {
    json broken = template_draft();
    // Track 2 is the audio track. Its material id points nowhere, and of its two extra references
    // only SP1 has a record.
    broken["tracks"][2]["segments"][0]["material_id"] = "GONE";
    // A braced list of two plain strings becomes a JSON array, which is the form these references
    // have.
    broken["tracks"][2]["segments"][0]["extra_material_refs"] = {"SP1", "ALSO-GONE"};
    ScriptFile source = load(broken);
    ScriptFile doc = load(target_draft());
    // The ids that are not found are collected and reported together, the material id first,
    // instead of stopping at the first one.
    EXPECT_EQ(message_of<CheckError>(
                  [&] { doc.import_track(source, *source.get_imported_track(TrackType::audio)); }),
              "未找到以下素材: GONE, ALSO-GONE");
    // This error comes after the work is done: the track is in place and the record that was found
    // has been copied. A caller that catches it must not import the track again expecting a clean
    // start.
    EXPECT_EQ(doc.list_imported_tracks().size(), 2u);
    EXPECT_EQ(doc._get_imported_material_list("speeds").size(), 1u);
}

TEST(TemplateOpsTest, ImportWithBadPlacementChangesNothing) {
    ScriptFile source = load();
    ScriptFile doc = load(target_draft());
    const std::string before = doc.dumps();
    auto bgm = source.get_imported_track(TrackType::audio);
    // The draft has one track, so 5 is no position to insert at.
    EXPECT_THROW(doc.import_track(source, *bgm, {.at_index = 5}), IndexError);
    // Two placements in one call could contradict each other, so giving both is refused rather
    // than ranking one above the other.
    EXPECT_THROW(doc.import_track(source, *bgm,
                                  {.over_track = doc.list_imported_tracks()[0], .at_index = 0}),
                 ValueError);
    // A track of the source is no anchor in this document.
    EXPECT_THROW(doc.import_track(source, *bgm, {.under_track = TrackAnchor(bgm)}), ValueError);
    // An offset text that is not a time is a ValueError, and it has to be noticed before the track
    // or its materials are added.
    EXPECT_THROW(doc.import_track(source, *bgm, {.offset = "soon"}), ValueError);
    EXPECT_EQ(doc.dumps(), before);
    EXPECT_EQ(doc.list_imported_tracks().size(), 1u);

    // The same track and source succeed once the placement is valid. Under the first track means
    // position 0.
    doc.import_track(source, *bgm, {.under_track = doc.list_imported_tracks()[0]});
    EXPECT_EQ(doc.list_imported_tracks()[0]->track_id, "TRA");
}

TEST(TemplateOpsTest, TimesBeyondSixtyFourBitsAreValueErrorsThatChangeNothing) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    json far = template_draft();
    // The start itself still fits, but start plus duration is one more than the largest value.
    far["tracks"][2]["segments"][0]["target_timerange"] = {{"start", kMax}, {"duration", 1}};
    json near = template_draft();
    // This segment fits as it stands, with half a second to spare. Only the offset of 1 s used
    // below carries it past the limit.
    near["tracks"][2]["segments"][0]["target_timerange"] = {{"start", kMax - SEC / 2},
                                                            {"duration", 1}};
    json huge_style = template_draft();
    huge_style["materials"]["texts"][0]["content"] =
        content_of("Hello", json::parse(R"([{"range": [0, 1e30]}])"));
    // Each operation works on a document of `draft` (imports go into another
    // draft, `target_draft()`).
    struct Case {
        const char* name;
        json draft;
        // Gets a document loaded from `draft` and has to fail with a ValueError. The lambdas that
        // capture by reference use `far` and `near`, which outlive the table.
        std::function<void(ScriptFile&)> operation;
    };
    // The cases cover the sums an operation has to form: the end of an imported segment, its
    // shifted start, the length and end of a given source range, the end of the segment being
    // replaced, and a style bound that no 64-bit integer can hold.
    const std::vector<Case> cases = {
        {"importing a segment starting at the limit", target_draft(),
         [&](ScriptFile& doc) {
             ScriptFile source = load(far);
             doc.import_track(source, *source.get_imported_track(TrackType::audio));
         }},
        {"importing a segment the offset pushes past the limit", target_draft(),
         [&](ScriptFile& doc) {
             ScriptFile source = load(near);
             doc.import_track(source, *source.get_imported_track(TrackType::audio),
                              {.offset = "1s"});
         }},
        {"replacing with a source of the most negative length", template_draft(),
         [](ScriptFile& doc) {
             doc.replace_material_by_seg(media_track(doc, TrackType::video, "主轨"), 0,
                                         video_of(1000), Timerange(0, kMin));
         }},
        {"replacing with a source starting at the lower limit", template_draft(),
         [](ScriptFile& doc) {
             doc.replace_material_by_seg(media_track(doc, TrackType::video, "主轨"), 0,
                                         video_of(1000), Timerange(kMin, kMin));
         }},
        {"replacing under a segment that ends past the limit", far,
         [](ScriptFile& doc) {
             doc.replace_material_by_seg(media_track(doc, TrackType::audio, "bgm"), 0,
                                         audio_of(1000));
         }},
        {"a style range of 1e30", huge_style,
         [](ScriptFile& doc) { doc.replace_text(doc.get_imported_track(TrackType::text), 0, "Hi"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loading happens outside the check below, so a draft with an end past the limit or a huge
        // style range has to load. The error is due only when an operation computes with it.
        ScriptFile doc = load(c.draft);
        const std::string before = doc.dumps();
        EXPECT_THROW(c.operation(doc), ValueError);
        EXPECT_EQ(doc.dumps(), before);
        // No new material may be registered either. The lists checked here are those of the
        // document itself, apart from the imported entries.
        EXPECT_TRUE(doc.materials.videos.empty() && doc.materials.audios.empty());
    }
}

// ---------------------------------------------------------------------------
// Listing resources

TEST(TemplateOpsTest, InspectMaterialListsStickersBubblesAndFlowerTexts) {
    json draft = template_draft();
    // The second sticker has no name. It is still listed, with an empty name, and does not cause
    // an error.
    draft["materials"]["stickers"] = json::parse(R"([
        {"resource_id": "", "name": "小猫", "id": "K1"},
        {"resource_id": "", "id": "K2"}])");
    // The "effects" group mixes several types. Only "text_shape" and "text_effect" are listed,
    // each under its own heading, and the filter between them has to be passed over.
    draft["materials"]["effects"] = json::parse(R"([
        {"type": "text_shape", "effect_id": "", "resource_id": "", "name": "气泡"},
        {"type": "filter", "effect_id": "", "resource_id": "", "name": "not shown"},
        {"type": "text_effect", "effect_id": "", "resource_id": "", "name": "金色"}])");
    ScriptFile doc = load(draft);
    std::ostringstream out;
    doc.inspect_material(out);
    EXPECT_EQ(out.str(),
              "贴纸素材:\n"
              "\tResource id:  '小猫'\n"
              "\tResource id:  ''\n"
              "文字气泡效果:\n"
              "\tEffect id:  ,Resource id:  '气泡'\n"
              "花字效果:\n"
              "\tResource id:  '金色'\n");

    // The headings are written even when there is nothing under them, so the shape of the listing
    // does not depend on the template.
    std::ostringstream empty;
    load().inspect_material(empty);
    EXPECT_EQ(empty.str(), "贴纸素材:\n文字气泡效果:\n花字效果:\n");

    // An effect without a type cannot be sorted under a heading, so the listing fails with a
    // KeyError.
    draft["materials"]["effects"].push_back({{"name", "no type"}});
    std::ostringstream partial;
    EXPECT_THROW(load(draft).inspect_material(partial), KeyError);
    // The draft still has stickers, which come first in the listing. The stream is empty all the
    // same, so the text has to be put together completely before any of it is written out.
    EXPECT_EQ(partial.str(), "");
}

}  // namespace
