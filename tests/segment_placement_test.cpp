// Placing segments on a draft document: choosing the track, raising the
// duration, registering what a segment refers to (once or every time), the
// effect and filter shortcuts, and importing SubRip files end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "kestrum/ids.hpp"
#include "kestrum/kestrum.hpp"
#include "support/errors.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace kestrum;

namespace {

using kestrum::testing::message_of;

const std::string kClip = std::string(KESTRUM_FIXTURES_DIR) + "/media/video_with_sound.mp4";

// Parses what dumps() produces, so the tests check the written draft rather than the objects in
// memory. The result is independent of the document: a value taken earlier does not follow later
// changes.
json written(ScriptFile& doc) {
    return json::parse(doc.dumps());
}

// ------------------------------------------------------------ registry

TEST(MaterialRegistryTest, MembershipFollowsTheListsAsTheyGrowAndShrink) {
    // The list is a public member that callers may change without telling the registry, so an
    // answer given before a change must not be reused after it. The list's size is no proof of
    // sameness: it goes 1, 2, 0 and 1 again, and the last time the single entry is b instead of a.
    ScriptMaterial registry;
    auto a = std::make_shared<AudioFade>(1, 2);
    auto b = std::make_shared<AudioFade>(3, 4);
    EXPECT_FALSE(registry.contains(*a));
    registry.audio_fades.push_back(a);  // appended directly, after a test
    EXPECT_TRUE(registry.contains(*a));
    EXPECT_FALSE(registry.contains(*b));
    registry.audio_fades.push_back(b);
    EXPECT_TRUE(registry.contains(*b));
    registry.audio_fades.clear();
    EXPECT_FALSE(registry.contains(*a));
    registry.audio_fades.push_back(b);
    EXPECT_FALSE(registry.contains(*a));
    EXPECT_TRUE(registry.contains(*b));

    // Filters share their list with bubbles and flower texts, which are
    // never members.
    auto filter = std::make_shared<Filter>(FilterType::from_name("1980").record(), 0.5);
    // The list is now non-empty but holds no filter, so the answer must come from the entries
    // themselves and not from the list having any.
    registry.filters.emplace_back(ExportedRecord::of(std::make_shared<TextBubble>("e", "r")));
    EXPECT_FALSE(registry.contains(*filter));
    registry.filters.emplace_back(filter);
    EXPECT_TRUE(registry.contains(*filter));
}

// In every case a list holding just a ends up holding just b, so its size is 1 before and after. A
// membership test that noticed growth or shrinking alone would still report a.
TEST(MaterialRegistryTest, MembershipFollowsEntriesReplacedInPlace) {
    struct Case {
        const char* name;
        // Receives the registry and the fade that is to take the place of the first one.
        std::function<void(ScriptMaterial&, const std::shared_ptr<AudioFade>&)> replace;
    };
    const std::vector<Case> cases = {
        {"indexing", [](ScriptMaterial& r, const auto& b) { r.audio_fades[0] = b; }},
        {"front", [](ScriptMaterial& r, const auto& b) { r.audio_fades.front() = b; }},
        {"iteration",
         [](ScriptMaterial& r, const auto& b) {
             // Writes through references handed out by the loop, so the list sees no call at the
             // moment an entry changes.
             for (auto& entry : r.audio_fades) entry = b;
         }},
        {"erase and push",
         [](ScriptMaterial& r, const auto& b) {
             r.audio_fades.erase(r.audio_fades.begin());
             r.audio_fades.push_back(b);
         }},
        {"assignment of another list",
         [](ScriptMaterial& r, const auto& b) {
             // This registry dies when the lambda returns; the assigned list shares ownership of
             // the fade, so the entry stays valid.
             ScriptMaterial other;
             other.audio_fades.push_back(b);
             r.audio_fades = other.audio_fades;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptMaterial registry;
        auto a = std::make_shared<AudioFade>(1, 2);
        auto b = std::make_shared<AudioFade>(3, 4);
        registry.audio_fades.push_back(a);
        ASSERT_TRUE(registry.contains(*a));  // indexes the list
        c.replace(registry, b);
        EXPECT_FALSE(registry.contains(*a));
        EXPECT_TRUE(registry.contains(*b));
    }
}

// ------------------------------------------------------------ placing

TEST(SegmentPlacementTest, TrackIsFoundByNameHandleOrItsExactClass) {
    ScriptFile doc(1920, 1080);
    // The handle is kept to address this track directly later on, when its kind is no longer
    // unique. Since no name is given, the track is found under its kind, "video".
    const TrackRef video = doc.append_track({TrackType::video});
    doc.append_track({TrackType::text});
    VideoMaterial clip(kClip);

    // No track is named, which works as long as exactly one track accepts the segment's class; the
    // text track does not count.
    doc.add_segment(std::make_shared<VideoSegment>(clip, trange(0, "1s")));
    EXPECT_EQ(doc.tracks.at("video").segments().size(), 1u);

    // From here two tracks accept a video segment, and leaving the track out becomes an error
    // instead of a silent pick of the first.
    doc.append_track({TrackType::video, "second"});
    EXPECT_EQ(message_of([&] {
                  doc.add_segment(std::make_shared<VideoSegment>(clip, trange("1s", "1s")));
              }),
              "存在多个接受 'VideoSegment' 的轨道, 请指定轨道名称");
    // Handle and name each settle the choice. The range is the same 1s to 2s as in the refused
    // call, so this would overlap if that call had left its segment on the track.
    doc.add_segment(std::make_shared<VideoSegment>(clip, trange("1s", "1s")), video);
    doc.add_segment(std::make_shared<VideoSegment>(clip, trange("1s", "1s")), "second");
    EXPECT_EQ(doc.tracks.at("video").segments().size(), 2u);
    EXPECT_EQ(doc.tracks.at("second").segments().size(), 1u);

    // No candidate is a different error from several candidates, and the message names the
    // segment's class.
    EXPECT_EQ(message_of([&] {
                  doc.add_segment(std::make_shared<AudioSegment>(
                      std::string(KESTRUM_FIXTURES_DIR) + "/media/tone.m4a", trange(0, "1s")));
              }),
              "不存在接受 'AudioSegment' 的轨道");
    EXPECT_EQ(message_of([&] {
                  doc.add_segment(std::make_shared<TextSegment>("x", trange(0, "1s")), "nope");
              }),
              "不存在名为 'nope' 的轨道");
    // A text segment offered to a video track by name: the track's kind check.
    EXPECT_THROW(doc.add_segment(std::make_shared<TextSegment>("x", trange(0, "1s")), "video"),
                 TypeError);
    // A handle of another document.
    ScriptFile other(1920, 1080);
    // The document has a text track of its own, so the handle is not matched by name or kind: it
    // belongs to the document that made it, and any other must refuse it.
    const TrackRef foreign = other.append_track({TrackType::text});
    EXPECT_THROW(doc.add_segment(std::make_shared<TextSegment>("x", trange(0, "1s")), foreign),
                 ValueError);
}

TEST(SegmentPlacementTest, RefusedPlacementLeavesTheDocumentUnchanged) {
    ScriptFile doc(1920, 1080);
    doc.append_track({TrackType::video});
    VideoMaterial clip(kClip);
    auto first = std::make_shared<VideoSegment>(clip, trange(0, "1s"));
    doc.add_segment(first);
    // The whole written text serves as the state to compare with, so a leftover in the tracks, the
    // materials or the duration would show.
    const std::string before = doc.dumps();

    // Covers 0.5s to 1.5s and so runs into the first segment, which ends at 1s. The filter gives
    // it a record of its own: were records registered before the overlap check, the refused
    // segment would leave that filter in the draft.
    auto overlapping = std::make_shared<VideoSegment>(clip, trange("0.5s", "1s"));
    overlapping->add_filter(FilterType::from_name("1980"));
    EXPECT_THROW(doc.add_segment(overlapping), SegmentOverlap);
    // Still 1s, although the refused segment would have ended at 1.5s.
    EXPECT_EQ(doc.duration, SEC);
    EXPECT_EQ(doc.dumps(), before);
    // Touching ranges do not overlap.
    doc.add_segment(std::make_shared<VideoSegment>(clip, trange("1s", "1s")));
    // The first segment ends at 1s and the next starts there. It is accepted and raises the
    // duration to its own end.
    EXPECT_EQ(doc.duration, 2 * SEC);
}

TEST(SegmentPlacementTest, SharedRecordsAreRegisteredOnceAndPerSegmentRecordsEveryTime) {
    ScriptFile doc(1920, 1080);
    doc.append_track({TrackType::video});
    VideoMaterial clip(kClip);
    auto first = std::make_shared<VideoSegment>(clip, trange(0, "1s"));
    first->add_filter(FilterType::from_name("1980"))
        .set_mix_mode(MixModeType::from_name("滤色"))
        .add_background_filling("blur")
        .add_mask(MaskType::from_name("圆形"))
        .add_chroma("#00FF00FF")
        .add_transition(TransitionType::from_name("中心旋转"))
        .add_effect(VideoSceneEffectType::from_name("1998"));
    // A second segment of the same material sharing the first one's records.
    auto second = std::make_shared<VideoSegment>(clip, trange("1s", "1s"));
    // Assigning the members shares the first segment's records, identifiers included. Copying the
    // whole segment would not do here, because a copied segment gets fresh records.
    second->filters = first->filters;
    second->mix_modes = first->mix_modes;
    second->background_filling = first->background_filling;
    second->mask = first->mask;
    second->chroma = first->chroma;
    second->transition = first->transition;
    second->effects = first->effects;
    doc.add_segment(first).add_segment(second);

    // Recognised as already present and listed once: the video material, the filter, the video
    // effect, the transition and the chroma. Added anew with each placed segment: the speed, the
    // canvas, the mask and the mix mode, even when the record is the same one.
    const json m = written(doc)["materials"];
    EXPECT_EQ(m["videos"].size(), 1u);
    EXPECT_EQ(m["speeds"].size(), 2u);
    EXPECT_EQ(m["video_effects"].size(), 1u);
    EXPECT_EQ(m["transitions"].size(), 1u);
    EXPECT_EQ(m["chromas"].size(), 1u);
    EXPECT_EQ(m["canvases"].size(), 2u);
    EXPECT_EQ(m["masks"].size(), 2u);
    // one filter, then the mix mode twice
    ASSERT_EQ(m["effects"].size(), 3u);
    EXPECT_EQ(m["effects"][0]["type"], "filter");
    // Both entries come from the one shared mix mode, so this identifier really is written twice.
    EXPECT_EQ(m["effects"][1]["id"], m["effects"][2]["id"]);

    // Registered objects are written as they are then; the mask, taken as a
    // snapshot, is not.
    first->filters[0]->intensity = 0.25;
    first->mask->feather = 0.9;
    // The values in m were parsed before the two changes, so they still hold the old state. The
    // filter is read again at each write and shows 0.25, while the mask keeps the feather it had
    // when the segment was placed.
    const json again = written(doc)["materials"];
    EXPECT_EQ(again["effects"][0]["value"], 0.25);
    EXPECT_EQ(again["masks"][0]["config"]["feather"], m["masks"][0]["config"]["feather"]);
}

TEST(SegmentPlacementTest, EffectAndFilterShortcutsPlaceAndRegister) {
    ScriptFile doc(1920, 1080);
    doc.append_tracks({{TrackType::effect}, {TrackType::filter}});
    // Set by hand above what the tracks hold. The effect from 2s lasting 3s ends at 5s and raises
    // it; the next one ends at 1s and must not lower it again.
    doc.duration = 4 * SEC;
    doc.add_effect(VideoSceneEffectType::from_name("1998"), trange("2s", "3s"));
    EXPECT_EQ(doc.duration, 5 * SEC);
    doc.add_effect(VideoCharacterEffectType::from_name("好吃"), trange(0, "1s"), "effect");
    EXPECT_EQ(doc.duration, 5 * SEC);
    // The empty argument leaves the track to be found by class. The intensity is given on a scale
    // to 100 and written as a fraction: 50 becomes 0.5.
    doc.add_filter(FilterType::from_name("1980"), trange(0, "1s"), {}, 50);

    const json content = written(doc);
    EXPECT_EQ(content["materials"]["video_effects"].size(), 2u);
    EXPECT_EQ(content["materials"]["video_effects"][0]["apply_target_type"], 2);
    ASSERT_EQ(content["materials"]["effects"].size(), 1u);
    EXPECT_EQ(content["materials"]["effects"][0]["value"], 0.5);
    EXPECT_EQ(content["tracks"][0]["segments"].size(), 2u);
    // The segment made by the shortcut points at the filter record registered in the same call.
    EXPECT_EQ(content["tracks"][1]["segments"][0]["material_id"],
              content["materials"]["effects"][0]["id"]);

    // An overlapping effect is refused and registers nothing.
    EXPECT_THROW(doc.add_effect(VideoSceneEffectType::from_name("1998"), trange("2.5s", "1s")),
                 SegmentOverlap);
    // The refused effect would cover 2.5s to 3.5s, inside the first one's 2s to 5s. The count
    // stays at the two effects placed before.
    EXPECT_EQ(written(doc)["materials"]["video_effects"].size(), 2u);
    EXPECT_EQ(message_of([&] {
                  ScriptFile bare(1, 1);
                  bare.add_filter(FilterType::from_name("1980"), trange(0, "1s"));
              }),
              "不存在接受 'FilterSegment' 的轨道");
}

TEST(SegmentPlacementTest, AddMaterialListsEachMaterialOnce) {
    ScriptFile doc(1920, 1080);
    VideoMaterial clip(kClip);
    AudioMaterial tone(std::string(KESTRUM_FIXTURES_DIR) + "/media/tone.m4a");
    // Adding a material that is already listed is no error: it is skipped and the chain goes on.
    doc.add_material(clip).add_material(clip).add_material(tone).add_material(tone);
    const json m = written(doc)["materials"];
    EXPECT_EQ(m["videos"].size(), 1u);
    EXPECT_EQ(m["audios"].size(), 1u);
    // A record the registry knows but add_material does not take.
    AudioFade fade(1, 1);
    EXPECT_EQ(message_of([&] { doc.add_material(fade); }), "错误的素材类型: 'AudioFade'");
    // Refused with the same words as the registry's own membership test, whereas the fade, which
    // that test knows, gets the message of add_material.
    EXPECT_EQ(message_of([&] { doc.add_material(TextBubble("e", "r")); }),
              "Invalid argument type 'TextBubble'");
}

// ------------------------------------------------------------ SubRip import

class SrtImportTest : public ::testing::Test {
  protected:
    // Every test works in a new directory with a unique name, removed with its contents in
    // TearDown.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kestrum_srt_" + new_uuid_hex());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Each call makes a new file name, so one test can hold several subtitle files. Binary mode
    // matters because the tests choose line ends, a byte order mark and broken UTF-8 on purpose,
    // and these must reach the file unchanged.
    fs::path srt(const std::string& bytes) {
        fs::path p = dir_ / (new_uuid_hex() + ".srt");
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    fs::path dir_;
};

TEST_F(SrtImportTest, CuesBecomeStyledTextSegmentsOnANewTrackAboveTheHighestVideoOrText) {
    // Template tracks video (0), text (1) and audio (2): the new subtitle track
    // goes between the text and the audio track.
    json content = json::parse(R"({
        "canvas_config": {"width": 1920, "height": 1080}, "duration": 0,
        "tracks": [{"id": "v", "type": "video"}, {"id": "t", "type": "text"},
                   {"id": "a", "type": "audio"}]})");
    ScriptFile doc = ScriptFile::from_content(content);
    // The file starts with a UTF-8 byte order mark, uses CRLF line ends and stops without a final
    // line end, all of which the reader must accept. The literal is split after the mark because a
    // hex escape takes in every hex digit that follows: joined to the cue number, \xBF would
    // become \xBF1.
    const fs::path file =
        srt("\xEF\xBB\xBF"
            "1\r\n00:00:00,500 --> 00:00:01,500\r\n第一行\r\n第二行\r\n\r\n"
            "2\r\n00:00:02,000 --> 00:00:03,000\r\nlast");
    // The offset moves both cues one second earlier: 0.5s to 1.5s becomes -0.5s to 0.5s, and 2s to
    // 3s becomes 1s to 2s. A start below zero is kept rather than clamped, and the last end makes
    // the duration 2s.
    doc.import_srt(file, "subs", {.time_offset = "-1s"});

    const json out = written(doc);
    ASSERT_EQ(out["tracks"].size(), 4u);
    EXPECT_EQ(out["tracks"][2]["name"], "subs");
    EXPECT_EQ(out["tracks"][3]["id"], "a");
    const json& segments = out["tracks"][2]["segments"];
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0]["target_timerange"], json::parse(R"({"start": -500000,
                                                               "duration": 1000000})"));
    // The new track took position 2 from the audio track, which moved up to 3.
    EXPECT_EQ(segments[0]["render_index"], 2);
    // Vertical placement used when the import options leave the clip settings out.
    EXPECT_EQ(segments[0]["clip"]["transform"]["y"], -0.8);
    EXPECT_EQ(doc.duration, 2 * SEC);

    const json& texts = out["materials"]["texts"];
    ASSERT_EQ(texts.size(), 2u);
    // "content" is itself JSON stored as a string, so it has to be parsed a second time.
    const json first = json::parse(texts[0]["content"].get<std::string>());
    // Lines of one cue are joined by a single line feed; the carriage returns of the file do not
    // reach the text.
    EXPECT_EQ(first["text"], "第一行\n第二行");
    EXPECT_EQ(first["styles"][0]["size"], 5.0);
    EXPECT_EQ(texts[0]["alignment"], 1);
    EXPECT_EQ(texts[0]["typesetting"], 0);
    EXPECT_EQ(json::parse(texts[1]["content"].get<std::string>())["text"], "last");

    // A second import into the same track uses it as it is.
    doc.import_srt(srt("1\n00:00:05,000 --> 00:00:06,000\nmore\n"), "subs");
    // The existing track named "subs" takes the new cue, so there are still four tracks, and its
    // two segments become three.
    EXPECT_EQ(written(doc)["tracks"].size(), 4u);
    EXPECT_EQ(doc.tracks.at("subs").segments().size(), 3u);
}

TEST_F(SrtImportTest, WithoutVideoOrTextTracksTheSubtitleTrackGoesOnTop) {
    ScriptFile doc(1920, 1080);
    doc.append_tracks({{TrackType::audio}, {TrackType::effect}});
    doc.import_srt(srt("1\n00:00:00,000 --> 00:00:01,000\nx\n"), "subs");
    // Audio is at 0 and effect at 1. With no video or text track to sit above, the new track goes
    // after both.
    EXPECT_EQ(doc.tracks.at("subs").track_order, 2);
}

TEST_F(SrtImportTest, StyleReferenceIsCopiedAndItsPlacementKeptWithoutClipSettings) {
    ScriptFile doc(1920, 1080);
    TextStyle style;
    style.size = 20;
    // The size and the vertical position both have to differ from the import's defaults, 5 and
    // -0.8, or the checks below could not tell whether the reference was used.
    auto reference = std::make_shared<TextSegment>(
        "ref", trange(0, "1s"),
        TextSegmentOptions{.style = style, .clip_settings = ClipSettings{.transform_y = 0.3}});
    // An explicit nullopt is not the same as leaving the member out: it keeps the reference's own
    // placement, here 0.3, where omission would apply the import's default.
    doc.import_srt(srt("1\n00:00:00,000 --> 00:00:01,000\nx\n"), "kept",
                   {.style_reference = reference, .clip_settings = std::nullopt});
    ClipSettings low;
    low.transform_y = -0.5;
    // Given clip settings replace the placement alone; the style still comes from the reference,
    // so this text has size 20 too.
    doc.import_srt(srt("1\n00:00:00,000 --> 00:00:01,000\ny\n"), "moved",
                   {.style_reference = reference, .clip_settings = low});
    const json out = written(doc);
    EXPECT_EQ(out["tracks"][0]["segments"][0]["clip"]["transform"]["y"], 0.3);
    EXPECT_EQ(out["tracks"][1]["segments"][0]["clip"]["transform"]["y"], -0.5);
    for (const auto& text : out["materials"]["texts"]) {
        EXPECT_EQ(json::parse(text["content"].get<std::string>())["styles"][0]["size"], 20.0);
    }
    // The reference itself is not changed.
    EXPECT_EQ(reference->clip_settings.transform_y, 0.3);
}

TEST_F(SrtImportTest, BadFilesFailWithTypedErrorsKeepingEarlierCues) {
    // One faulty file together with what the import must report and what it must leave behind.
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;  // contained in the error's message
        size_t placed;        // cues placed before the failure
        bool overlap;         // SegmentOverlap rather than a plain value error
    };
    const std::vector<Case> cases = {
        {"bad cue number", "1\n00:00:00,000 --> 00:00:01,000\na\n\nx2\n",
         "Expected a number at line 5, got 'x2'", 1, false},
        {"arrow without blanks", "1\n00:00:00,000-->00:00:01,000\na\n", "line 2", 0, false},
        {"two arrows", "1\n00:00:00,000 --> 00:00:01,000 --> 00:00:02,000\na\n", "line 2", 0,
         false},
        {"bad stamp", "1\n00:00:0x,000 --> 00:00:01,000\na\n", "", 0, false},
        {"overlapping cues",
         "1\n00:00:00,000 --> 00:00:02,000\na\n\n2\n00:00:01,000 --> 00:00:03,000\nb\n",
         "New segment overlaps with existing segment [start: 1000000, end: 3000000]", 1, true},
        {"text that is not UTF-8", "1\n00:00:00,000 --> 00:00:01,000\ncaf\xE9\n", "UTF-8", 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each case, so the counts below start from zero.
        ScriptFile doc(1920, 1080);
        const fs::path file = srt(c.bytes);
        try {
            doc.import_srt(file, "subs");
            ADD_FAILURE() << "no error";
        } catch (const SegmentOverlap& e) {
            // Reached for an overlap alone. This handler stands before the one for ValueError, and
            // the flag makes sure the right one of the two was entered.
            EXPECT_TRUE(c.overlap);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        } catch (const ValueError& e) {
            EXPECT_FALSE(c.overlap);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // The track made for the import and the cues before the failure stay.
        ASSERT_TRUE(doc.tracks.contains("subs"));
        // Segments and text materials must agree in number, so a cue is either fully placed or not
        // at all, also when the failure comes from placing it.
        EXPECT_EQ(doc.tracks.at("subs").segments().size(), c.placed);
        EXPECT_EQ(written(doc)["materials"]["texts"].size(), c.placed);
    }

    ScriptFile doc(1920, 1080);
    // Kept out of the table because it needs a path that was not written and gives its own error
    // class.
    EXPECT_THROW(doc.import_srt(dir_ / "missing.srt", "subs"), FileNotFoundError);
}

}  // namespace
