// Round trip of a complete draft: every segment kind and attachment placed by
// the toolkit, saved, read back as a template and written again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "kestrum/ids.hpp"
#include "kestrum/kestrum.hpp"
#include "support/line_ends.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace kestrum;

namespace {

// The trailing slash matters: fixture file names are appended straight to this string.
const std::string kMedia = std::string(KESTRUM_FIXTURES_DIR) + "/media/";

// Binary mode keeps the bytes as they are on disk, with no line end translation, so the
// comparisons below see what was really written. A file that cannot be opened yields an empty
// string, not an error.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a drafts folder of its own and the shared author() that fills a draft.
// GoogleTest makes a new fixture object per test, so root_ is never carried over from one to the
// next.
class RoundTripTest : public testing::Test {
  protected:
    void SetUp() override {
        // The random part of the name keeps runs that share the temporary directory out of each
        // other's folders.
        root_ = fs::temp_directory_path() / ("kestrum_round_trip_" + new_uuid_hex());
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Every kind of segment with every attachment it can carry.
    void author(ScriptFile& doc) {
        // The refs name the target track exactly, which matters because there are two video
        // tracks. The third argument of "pip" mutes it; the first test finds that as "attribute"
        // 1.
        const TrackRef main = doc.append_track({TrackType::video, "main"});
        const TrackRef pip = doc.append_track({TrackType::video, "pip", true});
        // Tracks given without a name are written under their type's name, such as "audio" and
        // "filter", which the expected track list relies on.
        doc.append_tracks({{TrackType::audio},
                           {TrackType::sticker},
                           {TrackType::text, "title"},
                           {TrackType::effect},
                           {TrackType::filter}});

        VideoMaterial clip(kMedia + "video_with_sound.mp4");
        // One second of source fills two seconds of the timeline, which amounts to half speed.
        auto first = std::make_shared<VideoSegment>(
            clip, trange("0s", "2s"),
            VideoSegmentOptions{.source_timerange = trange("0s", "1s"), .volume = 0.7});
        // Intro and outro share one "material_animations" record. The second set_mix_mode call
        // does not remove the record of the first, so both count among the ten "effects". The
        // nullopt leaves the first effect parameter without a value while the second gets 30.
        first->add_animation(IntroType::from_name("Kira游动"), "0.4s")
            .add_animation(OutroType::from_name("向上滑动"))
            .add_effect(VideoSceneEffectType::from_name("1998"), ParamValues{std::nullopt, 30.0})
            .add_effect(VideoCharacterEffectType::from_name("好吃"))
            .add_fade("0.1s", "0.2s")
            .add_filter(FilterType::from_name("1980"), 40)
            .set_mix_mode(MixModeType::from_name("滤色"))
            .set_mix_mode(MixModeType::from_name("正片叠底"))
            .add_mask(MaskType::from_name("矩形"),
                      {.center_x = 10, .size = 0.6, .rect_width = 0.5, .round_corner = 20})
            .add_transition(TransitionType::from_name("3D空间"), "0.7s")
            .add_background_filling("color", 0.0, "#102030FF")
            .add_chroma("#00ff00ff", {.intensity = 50, .shadow = 10});
        // Times may be plain numbers in microseconds or strings with a unit; both forms are used
        // here on one property.
        first->add_keyframe(KeyframeProperty::position_x, 0, -0.5);
        first->add_keyframe(KeyframeProperty::position_x, "1s", 0.5);
        first->add_keyframe(KeyframeProperty::uniform_scale, "0.5s", 1.3);
        doc.add_segment(first, main);
        // The same material again: one entry in "videos", two in "speeds".
        auto second = std::make_shared<VideoSegment>(clip, trange("2s", "1s"));
        // This segment starts at 2s, exactly where the first one ends, so the two meet without
        // overlapping and the transition has a clip to lead into.
        second->add_animation(GroupAnimationType::from_name("三分割"));
        doc.add_segment(second, main);

        // Built from a path instead of a ready material. It runs from 0.5s to 0.8s and so ends
        // before the picture that starts at 1s on the same track.
        auto gif = std::make_shared<VideoSegment>(kMedia + "animated.gif", trange("0.5s", "0.3s"),
                                                  VideoSegmentOptions{.speed = 1.0});
        // Clip settings can still be changed after construction; this is done before the segment
        // is handed to the draft.
        gif->clip_settings.rotation = 45.0;
        gif->add_mask(MaskType::from_name("爱心"), {.invert = true});
        doc.add_segment(gif, pip);
        doc.add_segment(std::make_shared<VideoSegment>(kMedia + "picture.png", trange("1s", "2s")),
                        "pip");

        auto sticker = std::make_shared<StickerSegment>("test-sticker-resource", trange(0, "3s"),
                                                        ClipSettings{.scale_x = 0.5});
        sticker->add_keyframe(KeyframeProperty::rotation, 0, 0.0);
        sticker->add_keyframe(KeyframeProperty::rotation, "3s", 360.0);
        // No track is named: the draft has a single sticker track to take it. The tone below is
        // added the same way.
        doc.add_segment(sticker);

        // As with the first clip, 1.5s of source stretched over 3s means half speed, here with the
        // pitch change switched on.
        auto tone = std::make_shared<AudioSegment>(
            kMedia + "tone.m4a", trange("0s", "3s"),
            AudioSegmentOptions{.source_timerange = trange("0s", "1.5s"), .change_pitch = true});
        // The three effects come from different catalogues but all land in "audio_effects". Audio
        // keyframes take just a time and a value, with no property.
        tone->add_fade("0.5s", "0.25s")
            .add_effect(ToneEffectType::from_name("机器人"))
            .add_effect(AudioSceneEffectType::from_name("8bit"), ParamValues{80.0})
            .add_effect(SpeechToSongType::from_name("Lofi"))
            .add_keyframe(0, 0.0)
            .add_keyframe(SEC, 1.0);
        doc.add_segment(tone);

        TextStyle style;
        style.size = 9;
        style.italic = true;
        style.color = {0.25, 0.5, 1.0};
        style.align = 2;
        style.vertical = true;
        style.letter_spacing = 3;
        style.auto_wrapping = true;
        // Quotes, a line break, a backslash and an emoji make the text depend on correct JSON
        // escaping and UTF-8 in both directions.
        auto title = std::make_shared<TextSegment>(
            "标题 \"quoted\"\nline\\two 🎬", trange("0s", "3s"),
            TextSegmentOptions{.font = FontType::from_name("_3D_만화"),
                               .style = style,
                               .clip_settings = ClipSettings{.transform_y = 0.5},
                               .border = TextBorder({.alpha = 0.5, .width = 60}),
                               .background = TextBackground("#FFEEDD", {.style = 2}),
                               .shadow = TextShadow({.angle = 30})});
        // The three animations go into one record, while the bubble and the flower text add one
        // "effects" record each. The styled subtitles below take over all of these, so changes
        // here also shift the expected counts.
        title->add_animation(TextIntro::from_name("冲屏位移"))
            .add_animation(TextOutro::from_name("打字机 I"), "0.4s")
            .add_animation(TextLoopAnim::from_name("彩虹_情人节"))
            .add_bubble("test-bubble-effect", "test-bubble-resource")
            .add_effect("test-flower-effect");
        title->add_keyframe(KeyframeProperty::alpha, 0, 0.0);
        doc.add_segment(title, "title");

        // The two effects sit back to back, 0s to 1s and 1s to 2s, so they fit on the one effect
        // track.
        doc.add_effect(VideoSceneEffectType::from_name("1998"), trange("0s", "1s"));
        doc.add_effect(VideoCharacterEffectType::from_name("BOOM"), trange("1s", "1s"), {},
                       ParamValues{10.0});
        doc.add_filter(FilterType::from_name("1980"), trange("0s", "3s"), {}, 75);

        // Subtitles: one file in the default style, one styled after the title.
        const fs::path srt = root_ / "subs.srt";
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before import_srt reads the file. The byte order mark, CRLF line ends and a two-line cue
        // are deliberate input for the parser; binary mode keeps each \r\n from being altered.
        std::ofstream(srt, std::ios::binary)
            << "\xEF\xBB\xBF"
               "1\r\n00:00:00,000 --> 00:00:01,000\r\n第一句\r\n\r\n"
               "2\r\n00:00:01,500 --> 00:00:02,500\r\ntwo\r\nlines\r\n";
        doc.import_srt(srt, "subtitles");
        // The offset moves the cues to 3s–4s and 4.5s–5.5s, which makes the last one the end of
        // the whole draft. The title must be fully decorated by now, since its animations, bubble
        // and flower text are copied to both cues.
        doc.import_srt(srt, "styled subtitles",
                       {.time_offset = "3s", .style_reference = title, .clip_settings = {}});
    }

    fs::path root_;
};

TEST_F(RoundTripTest, AuthoredDraftReadsBackAsATemplateAndWritesTheSameText) {
    DraftFolder folder(root_);
    ScriptFile doc = folder.create_draft("full", 1080, 1920, {.fps = 25});
    author(doc);
    doc.save();
    const fs::path content_path = root_ / "full" / "draft_content.json";
    const std::string saved = read(content_path);
    // The file has the system's line ends, so the dumped text is converted before comparing. Later
    // checks use this saved text as their reference, hence the stop on failure.
    ASSERT_EQ(saved, test_support::with_system_line_ends(doc.dumps()));

    // What was written: every track in stack order with its segments, and
    // every record in its group.
    const json content = json::parse(saved);
    std::vector<std::pair<std::string, size_t>> tracks;
    for (const auto& track : content["tracks"]) {
        tracks.emplace_back(track["name"], track["segments"].size());
    }
    // The subtitle tracks were added last, yet stand directly above the title and below the effect
    // and filter tracks: the stack order depends on track type, not just on the order of the
    // calls.
    EXPECT_EQ(tracks, (std::vector<std::pair<std::string, size_t>>{{"main", 2},
                                                                   {"pip", 2},
                                                                   {"audio", 1},
                                                                   {"sticker", 1},
                                                                   {"title", 1},
                                                                   {"subtitles", 2},
                                                                   {"styled subtitles", 2},
                                                                   {"effect", 2},
                                                                   {"filter", 1}}));
    // Empty groups are left out, so a group missing from the expected map must hold no records.
    std::map<std::string, size_t> groups;
    for (const auto& [name, list] : content["materials"].items()) {
        if (!list.empty()) groups[name] = list.size();
    }
    // Sums worth knowing: "speeds" has the four video segments and the tone; "texts" the title and
    // four subtitles; "material_animations" two clips, the title and two styled subtitles;
    // "effects" 2 + 3 × 2 + 2 = 10.
    EXPECT_EQ(groups,
              (std::map<std::string, size_t>{{"audio_effects", 3},
                                             {"audio_fades", 2},
                                             {"audios", 1},
                                             {"canvases", 1},
                                             {"chromas", 1},
                                             // 2 filters; bubble and flower text of the title and
                                             // of two styled subtitles; 2 mix modes
                                             {"effects", 10},
                                             {"masks", 2},
                                             {"material_animations", 5},
                                             {"speeds", 5},
                                             {"stickers", 1},
                                             {"texts", 5},
                                             {"transitions", 1},
                                             {"video_effects", 4},
                                             {"videos", 3}}));
    EXPECT_EQ(content["duration"], 5500000);  // the last styled subtitle
    EXPECT_EQ(content["fps"], 25);
    // Objects of ordered_json compare with their key order, so width, height and ratio must also
    // appear in this sequence.
    EXPECT_EQ(content["canvas_config"], json::parse(R"({"width": 1080, "height": 1920,
                                                        "ratio": "original"})"));
    EXPECT_EQ(content["tracks"][1]["attribute"], 1);  // muted picture-in-picture track

    // Read back as a template: the same values and the same text.
    ScriptFile loaded = ScriptFile::_load_template(content_path);
    EXPECT_EQ(loaded.width, 1080);
    EXPECT_EQ(loaded.height, 1920);
    EXPECT_EQ(loaded.fps, 25);
    EXPECT_EQ(loaded.duration, 5500000);
    EXPECT_TRUE(loaded.maintrack_adsorb);
    // Tracks read from a template are kept in imported_tracks, apart from the draft's own tracks,
    // which start out empty.
    EXPECT_TRUE(loaded.tracks.empty());
    ASSERT_EQ(loaded.imported_tracks.size(), 9u);
    for (size_t i = 0; i < loaded.imported_tracks.size(); ++i) {
        EXPECT_EQ(loaded.imported_tracks[i]->name, tracks[i].first);
        EXPECT_EQ(loaded.imported_tracks[i]->track_order, static_cast<int64_t>(i));
    }
    // Comparing text rather than parsed values also catches changes in key order, number format or
    // spacing.
    EXPECT_EQ(test_support::with_system_line_ends(loaded.dumps()), saved);
    const fs::path again = root_ / "again.json";
    loaded.dump(again);
    EXPECT_EQ(read(again), saved);

    // And once more through the drafts folder, saving in place.
    ScriptFile reopened = folder.load_template("full");
    // Saving overwrites the file that was just loaded, so the next check compares the new contents
    // with the text kept in memory.
    reopened.save();
    EXPECT_EQ(read(content_path), saved);
}

TEST_F(RoundTripTest, TemplateKeepsItsContentWhenOwnTracksAreAdded) {
    DraftFolder folder(root_);
    ScriptFile doc = folder.create_draft("full", 1920, 1080);
    author(doc);
    doc.save();
    const json before = json::parse(read(root_ / "full" / "draft_content.json"));

    ScriptFile loaded = folder.load_template("full");
    // The name "title" is already taken by a template track; the returned ref makes sure the
    // segment goes to the new one. Placing it under imported track 1, "pip", puts it between
    // "main" and "pip".
    const TrackRef extra =
        loaded.insert_track({TrackType::text, "title"}, {.under_track = loaded.imported_tracks[1]});
    loaded.add_segment(std::make_shared<TextSegment>("新", trange("7s", "1s")), extra);
    const json after = json::parse(loaded.dumps());

    // The new track is the second layer; every template track follows with
    // its record as it was, apart from the render indices of its segments.
    ASSERT_EQ(after["tracks"].size(), before["tracks"].size() + 1);
    EXPECT_EQ(after["tracks"][1]["name"], "title");
    EXPECT_EQ(after["tracks"][1]["segments"][0]["render_index"], 1);
    for (size_t i = 0; i < before["tracks"].size(); ++i) {
        SCOPED_TRACE(i);
        // Maps a template position to its new one: "main" stays at 0, "pip" moves from 1 to 2, and
        // the last track, "filter", from 8 to 9.
        const size_t at = i < 1 ? i : i + 1;
        json expected = before["tracks"][i];
        // The render index of a segment equals the position of its track, so it is the one field
        // adjusted in this copy before comparing whole records.
        for (auto& segment : expected["segments"]) segment["render_index"] = at;
        EXPECT_EQ(after["tracks"][at], expected);
    }
    // Groups keep the template's records, with the new text after them.
    EXPECT_EQ(after["materials"]["texts"].size(), before["materials"]["texts"].size() + 1);
    // The new text is at index 0, which is why the loop below looks for template record i at i +
    // 1.
    EXPECT_NE(after["materials"]["texts"][0]["content"].get<std::string>().find("新"),
              std::string::npos);
    for (const auto& [name, list] : before["materials"].items()) {
        if (name == "texts") {
            // The registry's own entries come first, then the template's.
            for (size_t i = 0; i < list.size(); ++i) {
                EXPECT_EQ(after["materials"][name][i + 1], list[i]);
            }
        } else {
            // The plain text segment must add nothing to any group but "texts", so the others have
            // to match exactly.
            EXPECT_EQ(after["materials"][name], list) << name;
        }
    }
    // The new text runs from 7s to 8s, past the template's end at 5.5s, and so sets the duration.
    EXPECT_EQ(after["duration"], 8 * SEC);
}

}  // namespace
