// The toolkit's public surface header: everything a caller needs to author a
// draft is reachable through kestrum/kestrum.hpp alone (no other toolkit
// header is included here).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kestrum/kestrum.hpp"
#include "support/line_ends.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace kestrum;

namespace {

// Ends with a slash so that a file name can be appended directly.
const std::string kMedia = std::string(KESTRUM_FIXTURES_DIR) + "/media/";

// Every catalogue enumeration of the surface, looked up by a display name of
// a row whose identifiers ship with the toolkit.
TEST(PublicSurfaceTest, EveryCatalogueEnumerationFindsItsShippedRows) {
    struct Case {
        const char* table;
        std::string resource_id;
        std::string expected;
    };
    // Every lookup runs while this array is built, before the loop sets its trace. A lookup that
    // throws therefore ends the test without naming the table.
    const Case cases[] = {
        {"FontType", FontType::from_name("Alice_Regular").value().resource_id,
         "7238874837500826170"},
        {"MaskType", MaskType::from_name("圆形").value().resource_id, "6791700663249146381"},
        {"FilterType", FilterType::from_name("1980").value().resource_id, "7127828208690433311"},
        {"TransitionType", TransitionType::from_name("中心旋转").value().resource_id,
         "6858191434294497805"},
        {"MixModeType", MixModeType::from_name("滤色").value().resource_id, "6758325170760323597"},
        {"IntroType", IntroType::from_name("Kira游动").value().resource_id, "7311984593387655731"},
        {"OutroType", OutroType::from_name("向上滑动").value().resource_id, "6798333612958683656"},
        {"GroupAnimationType", GroupAnimationType::from_name("三分割").value().resource_id,
         "6873360856541827591"},
        {"TextIntro", TextIntro::from_name("打字机 I").value().resource_id, "6724920249654710791"},
        {"TextOutro", TextOutro::from_name("右上弹出").value().resource_id, "7076006676951732767"},
        {"TextLoopAnim", TextLoopAnim::from_name("VHS").value().resource_id, "7399879467457319463"},
        {"AudioSceneEffectType", AudioSceneEffectType::from_name("低保真").value().resource_id,
         "7024390914537689614"},
        {"ToneEffectType", ToneEffectType::from_name("大叔").value().resource_id,
         "7020344898033291790"},
        {"SpeechToSongType", SpeechToSongType::from_name("民谣").value().resource_id,
         "7251868698170888759"},
        {"VideoSceneEffectType", VideoSceneEffectType::from_name("1998").value().resource_id,
         "6981791065204331044"},
        {"VideoCharacterEffectType",
         VideoCharacterEffectType::from_name("好吃").value().resource_id, "7075218981442818596"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(c.resource_id, c.expected);
    }
}

// The other names of the surface, used together: a draft created in a drafts
// folder, a track of every kind that takes segments, one segment of each, and
// the saved file read back as a template.
TEST(PublicSurfaceTest, DraftIsAuthoredSavedAndReopenedThroughTheSurface) {
    const fs::path root =
        fs::temp_directory_path() / ("kestrum_surface_" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left: the removal at the end is
    // skipped when an exception cuts the test short.
    fs::remove_all(root);
    fs::create_directories(root);

    DraftFolder folder(root);
    ScriptFile doc = folder.create_draft("surface", 1280, 720);
    // The reference is kept for two later uses: placing the text track relative to this one, and
    // naming the track that takes the video segment.
    const TrackRef video = doc.append_track({TrackType::video});
    doc.append_tracks(
        {{TrackType::audio}, {TrackType::sticker}, {TrackType::effect}, {TrackType::filter}});
    // Added last but placed right over the video track, so the saved order is video, text, audio
    // and so on, not the order of the calls.
    const TrackRef text = doc.insert_track({TrackType::text, "words"}, {.over_track = video});

    VideoMaterial clip(kMedia + "video_with_sound.mp4", {.crop_settings = CropSettings{}});
    // Held in a variable, unlike the other segments, because a keyframe is added to it before it
    // goes into the draft.
    auto v = std::make_shared<VideoSegment>(clip, trange(0, "1s"));
    v->add_keyframe(KeyframeProperty::alpha, 0, 0.5);
    doc.add_segment(v, video);
    // No track is named here: the draft has just one audio track, so the segment's kind is enough
    // to find it. The sticker, effect and filter segments below rely on the same.
    doc.add_segment(std::make_shared<AudioSegment>(kMedia + "tone.m4a", trange("0s", "1.5s")));
    doc.add_segment(std::make_shared<StickerSegment>("test-sticker-resource", trange(0, SEC),
                                                     ClipSettings{.scale_x = 0.5}));
    TextStyle style;
    style.size = 10;
    doc.add_segment(
        std::make_shared<TextSegment>("你好", Timerange(0, 2 * SEC),
                                      TextSegmentOptions{.style = style,
                                                         .border = TextBorder(),
                                                         .background = TextBackground("#112233"),
                                                         .shadow = TextShadow()}),
        text);
    doc.add_segment(
        std::make_shared<EffectSegment>(VideoSceneEffectType::from_name("1998"), trange(0, SEC)));
    // At 3 s this is the segment that ends last; the others end at 1, 1.5, 1, 2 and 1 s. It alone
    // sets the draft's duration checked below.
    doc.add_segment(
        std::make_shared<FilterSegment>(FilterType::from_name("1980"), trange(0, "3s"), 0.5));
    // Must come before both reads below, which take the draft from disk and not from `doc`.
    doc.save();

    // Read in binary mode so that the line ends stay as they are on disk; the comparison with the
    // reopened draft depends on them.
    const std::string written = [&] {
        std::ifstream in(root / "surface" / "draft_content.json", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    const json content = json::parse(written);
    std::vector<std::string> kinds;
    for (const auto& track : content["tracks"]) kinds.push_back(track["type"]);
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"video", "text", "audio", "sticker", "effect", "filter"}));
    // The duration is the latest end over all tracks, not the sum of the segments, which would be
    // 9.5 s.
    EXPECT_EQ(content["duration"], 3 * SEC);
    // One entry for each material used: saving must neither drop nor repeat one.
    EXPECT_EQ(content["materials"]["videos"].size(), 1u);
    EXPECT_EQ(content["materials"]["audios"].size(), 1u);
    EXPECT_EQ(content["materials"]["stickers"].size(), 1u);
    EXPECT_EQ(content["materials"]["texts"].size(), 1u);

    ScriptFile reopened = folder.load_template("surface");
    // All six tracks come back as imported tracks, the kinds without a media file included.
    EXPECT_EQ(reopened.imported_tracks.size(), 6u);
    // Compares whole texts, so a field lost, reordered or reformatted by loading shows up here.
    // dumps() is first given the system's line ends, as the file on disk has them.
    EXPECT_EQ(test_support::with_system_line_ends(reopened.dumps()), written);
    EXPECT_EQ(shrink_mode_name(ShrinkMode::cut_head), "cut_head");
    // Track names are matched with their case: the files hold "video", and "Video" is refused with
    // an exception instead of being mapped to the nearest kind.
    EXPECT_THROW(track_type_from_name("Video"), ValueError);
    fs::remove_all(root);
}

}  // namespace

TEST(PublicSurfaceTest, VersionMacrosAndLinkedVersionAgree) {
    // Joins the three numbers with dots, so 1, 2 and 3 would give "1.2.3", and the version string
    // has to be changed together with them.
    const std::string expected = std::to_string(KESTRUM_VERSION_MAJOR) + "." +
                                 std::to_string(KESTRUM_VERSION_MINOR) + "." +
                                 std::to_string(KESTRUM_VERSION_PATCH);
    EXPECT_EQ(expected, KESTRUM_VERSION_STRING);
    // The macro comes from the header this test was compiled with, the function from the library
    // it is linked to, so a header and a library of different versions fail here. EXPECT_STREQ
    // compares the characters, not the pointers.
    EXPECT_STREQ(kestrum::version(), KESTRUM_VERSION_STRING);
}
