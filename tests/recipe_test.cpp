// Draft recipes (`kestrum build`), read and built: the example recipes build
// drafts that reload and lint clean, a recipe makes exactly what the same
// toolkit calls make, broken recipes give their documented errors at their
// JSON paths and write nothing, and the schema describes the keys the reader
// accepts. The program itself is tested in recipe_command_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kestrum/kestrum.hpp"
#include "cli_common.hpp"
#include "lint.hpp"
#include "recipe.hpp"
#include "support/line_ends.hpp"
#include "support/recipe_fixture.hpp"
#include "support/run_program.hpp"

// KESTRUM_FIXTURES_DIR and KESTRUM_EXAMPLES_DIR: see support/recipe_fixture.hpp.

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace kestrum;
using namespace kestrum::cli;
using namespace kestrum::testing::recipes;
using kestrum::testing::file_text;
using kestrum::testing::ProgramRun;
using kestrum::testing::run_program;

namespace {

// The text with every generated identifier (32 hexadecimal digits, or the
// chroma record's upper-case hyphenated form) replaced by its number in order
// of first appearance, so that two drafts made by the same calls compare
// equal while a different structure of references does not.
std::string masked_identifiers(const std::string& text) {
    // The two forms differ in letter case as well as hyphens, so one identifier written both ways
    // would get two numbers. The object is static because building a regex is slow and the pattern
    // stays the same between calls.
    static const std::regex id("[0-9a-f]{32}|[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::map<std::string, size_t> numbers;
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), id);
    // Offset of the first character not yet copied to the output. Each match first copies the text
    // between this point and itself, then moves the point past its own end.
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        out.append(text, last, it->position() - last);
        // The size is read before the insertion, so the first identifier gets 0 and the next new
        // one 1. An identifier seen before leaves the map unchanged and returns its old number:
        // texts with identifiers A, B, A come out as <id0>, <id1>, <id0>.
        auto [entry, fresh] = numbers.emplace(it->str(), numbers.size());
        out += "<id" + std::to_string(entry->second) + ">";
        last = it->position() + it->length();
    }
    // Copies what follows the last match. With no match at all, this is the whole text, returned
    // unchanged.
    out.append(text, last);
    return out;
}

// Each example goes through the whole path: read, build, write to disk, load again, lint. The text
// on disk is the reference for both later checks, so a fault in writing shows up as well as one in
// building.
TEST_F(RecipeTest, ExampleRecipesBuildDraftsThatReloadAndLintClean) {
    for (const char* name : {"short.recipe.json", "full.recipe.json"}) {
        SCOPED_TRACE(name);
        json recipe = read_recipe_file(kExamples / name);
        ScriptFile doc = build_recipe(recipe, kExamples);
        // The draft name comes from the recipe, and the result is dereferenced here, so an example
        // recipe used in this test must give a name.
        fs::path written = write_draft_folder(doc, dir_ / "drafts", *recipe_draft_name(recipe), false);
        EXPECT_EQ(written, dir_ / "drafts" / recipe_draft_name(recipe).value());
        const std::string text = file_text(written / "draft_content.json");
        // Loads through a new DraftFolder on the same root, by folder name, so the reloaded script
        // comes from the written files and not from the document still in memory.
        ScriptFile reloaded = DraftFolder(dir_ / "drafts").load_template(written.filename().string());
        // The dumped text is put through the line end helper first, because it is compared
        // character by character with the content of a file on disk.
        EXPECT_EQ(test_support::with_system_line_ends(reloaded.dumps()), text);
        // Lints the JSON parsed from the written file, not the document object, so the findings
        // concern what was actually saved.
        std::vector<Finding> findings = lint_content(json::parse(text));
        EXPECT_FALSE(has_problems(findings)) << findings_text(findings);
    }
    // Only the two drafts: no scratch folders left behind.
    std::set<std::string> names;
    // Runs after both rounds, which share the same drafts folder. The iterator does not descend
    // into subfolders, so the names gathered are the drafts themselves; a set is used because the
    // listing order is unspecified.
    for (const auto& entry : fs::directory_iterator(dir_ / "drafts"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"short example", "full example"}));
}

// The short example written as C++ calls.
void short_example_in_cpp(ScriptFile& doc) {
    // The two tracks are created before any segment, and the returned references say where each
    // segment goes. The order of calls matters throughout this function: identifiers are numbered
    // by first appearance in the dump, so moving a call can change the masked text.
    TrackRef clips = doc.append_track({TrackType::video, "clips"});
    TrackRef music = doc.append_track({TrackType::audio, "music"});
    // The second value of a time range is a length, not an end. The three clips therefore cover 0
    // to 1 s, 1 to 3 s and 3 to 4.5 s, each starting where the one before it ends.
    doc.add_segment(std::make_shared<VideoSegment>(kMedia + "video_with_sound.mp4", trange("0s", "1s")), clips);
    doc.add_segment(std::make_shared<VideoSegment>(kMedia + "video_no_sound.mp4", trange("1s", "2s")), clips);
    doc.add_segment(std::make_shared<VideoSegment>(kMedia + "picture.jpg", trange("3s", "1.5s")), clips);
    // One material object serves both audio segments below. Which segments refer to the same
    // identifier is part of the structure that the masked comparison sees, so a separate material
    // for each could count as a difference.
    AudioMaterial tone(kMedia + "tone.m4a");
    auto first = std::make_shared<AudioSegment>(tone, trange("0s", "1.5s"), AudioSegmentOptions{.volume = 0.6});
    first->add_fade("0.5s", "0.5s");
    doc.add_segment(first, music);
    // At half speed, 3 s on the timeline plays 1.5 s of the source (3 x 0.5). No source range is
    // given here, unlike the second cut in the full example.
    auto second = std::make_shared<AudioSegment>(tone, trange("1.5s", "3s"), AudioSegmentOptions{.speed = 0.5});
    // No fade in, 1 s fade out. Times can be given as text with a unit or as a whole number of
    // microseconds, so a plain 0 needs no unit.
    second->add_fade(0, "1s");
    doc.add_segment(second, music);
    // No track called "subtitles" was appended above; the import is given just the name to put the
    // cues under. It comes last, after the segments of the other tracks.
    doc.import_srt(kExamples / "short.srt", "subtitles");
}

// The full example written as C++ calls, attachments in the recipe's order.
void full_example_in_cpp(ScriptFile& doc) {
    // All six tracks are appended before anything is placed on them. Their order here has to match
    // the order in the recipe, or the two dumps would list the tracks differently.
    TrackRef main = doc.append_track({TrackType::video, "main"});
    TrackRef overlay = doc.append_track({TrackType::video, "overlay"});
    TrackRef music = doc.append_track({TrackType::audio, "music"});
    TrackRef title = doc.append_track({TrackType::text, "title"});
    // The effect and filter tracks are given no name. The calls further down reach them through
    // the returned references, so none is needed there.
    TrackRef effects = doc.append_track({TrackType::effect});
    TrackRef filters = doc.append_track({TrackType::filter});

    VideoMaterial with_sound(kMedia + "video_with_sound.mp4");
    // At speed 0.5 the 2 s on the timeline take 1 s of source.
    auto opening = std::make_shared<VideoSegment>(with_sound, trange("0s", "2s"),
                                                  VideoSegmentOptions{.speed = 0.5});
    // The calls are chained in the order in which the recipe's attachments are applied. Swapping
    // two of them could change the order in which identifiers first appear in the dump, and the
    // comparison would fail though the draft held the same things.
    opening->add_animation(IntroType::from_name("Kira游动"), "0.5s")
        .add_filter(FilterType::from_name("1980"), 60)
        .add_mask(MaskType::from_name("圆形"), {.size = 0.8, .feather = 30})
        .add_transition(TransitionType::from_name("中心旋转"))
        .add_fade("0.2s", "0.3s");
    // Alpha rises from 0.2 at the segment's start to 1.0 half a second in. The same call takes the
    // time as a number or as text.
    opening->add_keyframe(KeyframeProperty::alpha, 0, 0.2);
    opening->add_keyframe(KeyframeProperty::alpha, "0.5s", 1.0);
    doc.add_segment(opening, main);

    auto middle = std::make_shared<VideoSegment>(kMedia + "video_no_sound.mp4", trange("2s", "2s"));
    // The outro is given no duration, so this clip also covers the length used by default, while
    // the intro of the opening clip states its own 0.5 s.
    middle->add_effect(VideoSceneEffectType::from_name("1998"))
        .add_background_filling("blur", 0.375)
        .add_animation(OutroType::from_name("向上滑动"));
    // Keyframe times count from the start of the segment, not of the timeline: this clip starts at
    // 2 s, yet its first keyframe is at 0. The second one, at 2 s, falls exactly on the segment's
    // end, which is still allowed.
    middle->add_keyframe(KeyframeProperty::uniform_scale, 0, 1.0);
    middle->add_keyframe(KeyframeProperty::uniform_scale, "2s", 1.2);
    doc.add_segment(middle, main);

    auto still = std::make_shared<VideoSegment>(kMedia + "picture.png", trange("4s", "1s"));
    still->add_animation(GroupAnimationType::from_name("三分割"));
    doc.add_segment(still, main);

    // These settings are used twice, for the picture and for the animated image after it, so a
    // change here alters both overlay segments and must be made in the recipe for both.
    ClipSettings corner;
    corner.scale_x = corner.scale_y = 0.35;
    corner.transform_x = 0.6;
    corner.transform_y = 0.55;
    auto picture = std::make_shared<VideoSegment>(kMedia + "picture.jpg", trange("1s", "2s"),
                                                  VideoSegmentOptions{.clip_settings = corner});
    // The chroma colour is written with eight digits. The background colour of a text is held to
    // six, as the table of refused values further down shows.
    picture->add_chroma("#00FF00FF", {.intensity = 40})
        .set_mix_mode(MixModeType::from_name("滤色"))
        .add_effect(VideoCharacterEffectType::from_name("害羞"));
    doc.add_segment(picture, overlay);
    // Starts at 3.5 s, after the picture on the same track has ended at 3 s (1 s + 2 s). Segments
    // of one track must not overlap, but a gap such as this half second is fine when no transition
    // leads into it.
    doc.add_segment(std::make_shared<VideoSegment>(kMedia + "animated.gif", trange("3.5s", "0.3s"),
                                                   VideoSegmentOptions{.clip_settings = corner}),
                    overlay);

    AudioMaterial tone(kMedia + "tone.m4a");
    // The two cuts share the material above and follow each other without a gap: 0 to 1.5 s, then
    // 1.5 to 4.5 s. Keyframes on audio take just a time and a value, with no property to name.
    auto first_cut = std::make_shared<AudioSegment>(tone, trange("0s", "1.5s"),
                                                    AudioSegmentOptions{.volume = 0.8});
    first_cut->add_fade("0.3s", "0.3s")
        .add_effect(ToneEffectType::from_name("大叔"), ParamValues{50.0})
        .add_keyframe(0, 0.5)
        .add_keyframe(SEC, 1.0);
    doc.add_segment(first_cut, music);
    // Source, speed and target are all given here and have to agree: 1.5 s of source at speed 0.5
    // lasts 3 s, which is the target's length. The recipe reader refuses a combination that does
    // not work out.
    auto second_cut = std::make_shared<AudioSegment>(
        tone, trange("1.5s", "3s"),
        AudioSegmentOptions{.source_timerange = trange("0s", "1.5s"), .speed = 0.5});
    second_cut->add_effect(AudioSceneEffectType::from_name("低保真"));
    doc.add_segment(second_cut, music);

    // An align value of 1 means centred; the reader takes 0, 1 and 2 for left, centred and right.
    TextStyle style;
    style.size = 12;
    style.bold = true;
    style.color = {1.0, 0.85, 0.2};
    style.align = 1;
    ClipSettings top;
    top.transform_y = 0.7;
    // The border, background and shadow are each set, the shadow with its default values, so that
    // the comparison covers all three text decorations.
    auto heading = std::make_shared<TextSegment>(
        "kestrum 示例", trange("0s", "5s"),
        TextSegmentOptions{.font = FontType::from_name("Alice_Regular"),
                           .style = style,
                           .clip_settings = top,
                           .border = TextBorder({.width = 30}),
                           .background = TextBackground("#202040", {.alpha = 0.6}),
                           .shadow = TextShadow()});
    heading->add_animation(TextIntro::from_name("打字机 I"))
        .add_animation(TextOutro::from_name("右上弹出"))
        .add_animation(TextLoopAnim::from_name("VHS"));
    // The value equals the transform_y already set in the clip settings, so this single keyframe
    // repeats the heading's position instead of moving it.
    heading->add_keyframe(KeyframeProperty::position_y, "4s", 0.7);
    doc.add_segment(heading, title);

    // The two effects cover 1 to 3 s and 3.5 to 5 s of their shared track, so they do not overlap.
    // The filter below spans 0 to 5 s, the full length of the main video track.
    doc.add_effect(VideoCharacterEffectType::from_name("好吃"), trange("1s", "2s"), effects);
    doc.add_effect(VideoSceneEffectType::from_name("1998"), trange("3.5s", "1.5s"), effects);
    doc.add_filter(FilterType::from_name("1980"), trange("0s", "5s"), filters, 50);

    TextStyle subtitle_style;
    subtitle_style.size = 6;
    subtitle_style.align = 1;
    subtitle_style.auto_wrapping = true;
    ClipSettings below;
    below.transform_y = -0.8;
    // The style is copied into a new shared constant object, so later changes to the local
    // variable would not reach the imported subtitles.
    doc.import_srt(kExamples / "full.srt", "subtitles",
                   {.time_offset = "0s",
                    .text_style = std::make_shared<const TextStyle>(subtitle_style),
                    .clip_settings = below});
}

// Builds each example twice, once from its JSON and once through the matching function above, and
// compares the two dumps as text. Anyone who edits an example recipe has to make the same change
// in its C++ counterpart, and the other way round.
TEST_F(RecipeTest, ARecipeMakesWhatTheSameCallsInCppMake) {
    struct Case {
        const char* recipe;
        void (*author)(ScriptFile&);
    };
    for (const Case& c : {Case{"short.recipe.json", short_example_in_cpp},
                          Case{"full.recipe.json", full_example_in_cpp}}) {
        SCOPED_TRACE(c.recipe);
        ScriptFile from_recipe = build_recipe(read_recipe_file(kExamples / c.recipe), kExamples);
        // Canvas size and frame rate are part of the dump, so these three values must match what
        // the recipes give or leave to the defaults.
        ScriptFile by_hand(1920, 1080, 30);
        c.author(by_hand);
        // Identifiers are generated anew for each document, so the raw dumps would differ even
        // when the drafts are alike. Masking keeps the pattern of which places refer to the same
        // thing.
        const std::string a = masked_identifiers(from_recipe.dumps());
        const std::string b = masked_identifiers(by_hand.dumps());
        EXPECT_EQ(a, b);
        // Numbering starts at 0, so this text appears once at least 21 different identifiers have
        // been replaced. Looking in one dump is enough, since the line before requires the two to
        // be equal.
        EXPECT_NE(a.find("<id20>"), std::string::npos);  // the masking did mask identifiers
    }
}

// Each case is built in full and must end in RecipeInvalid. The expected texts are searched for
// inside the joined problems, so they may be fragments, and a further problem in the same recipe
// does not fail the case.
TEST_F(RecipeTest, BrokenRecipesReportEveryProblemAtItsPath) {
    // A valid clip from 0 to 1 s, used as the first segment of the overlap case.
    const std::string clip = R"({"media": "media/video_with_sound.mp4", "target": {"duration": "1s"}})";
    struct Case {
        const char* what;
        std::string recipe;
        std::vector<std::string> problems;  // each expected in the problem text at that place
    };
    // In the overlap case the segments cover 0 to 1 s, 2 to 3 s and 0.5 to 1.5 s. The third
    // collides with the first, not with its neighbour in the list, and the later one gets the
    // problem, with both ranges in microseconds. In the case of two tracks of one name, neither
    // gives a name: the kind "text" stands in for it, so they clash. The missing file message is
    // cut off before the path, which depends on the machine.
    const std::vector<Case> cases = {
        {"unknown key with did-you-mean",
         R"({"tracks": [{"kind": "audio", "segments": [{"media": "media/tone.m4a", "target": {"duration": "1s"}, "volum": 0.5}]}]})",
         {R"(tracks[0].segments[0].volum: unknown key (did you mean "volume"?))"}},
        {"unknown top-level key", R"({"trakcs": []})", {R"(trakcs: unknown key (did you mean "tracks"?))"}},
        {"wrong types",
         R"({"fps": "30", "canvas": {"width": 1.5}, "tracks": {}})",
         {"canvas.width: must be a whole number, got a number", "fps: must be a whole number, got a text",
          "tracks: must be a list, got an object"}},
        {"missing media",
         R"({"tracks": [{"kind": "video", "segments": [{"media": "media/nowhere.mp4", "target": {"duration": "1s"}}]}]})",
         {"tracks[0].segments[0].media: no file at "}},
        {"overlapping segments",
         R"({"tracks": [{"kind": "video", "segments": [)" + clip + "," +
             R"({"media": "media/picture.png", "target": {"start": "2s", "duration": "1s"}},)" +
             R"({"media": "media/picture.png", "target": {"start": "0.5s", "duration": "1s"}}]}]})",
         {"tracks[0].segments[2].target: overlaps tracks[0].segments[0] [start=0, end=1000000] (this "
          "segment [start=500000, end=1500000])"}},
        {"unknown catalogue name with the closest names",
         R"({"tracks": [{"kind": "video", "segments": [{"media": "media/picture.png", "target": {"duration": "1s"}, "animations": [{"kind": "intro", "name": "Kira游"}]}]}]})",
         {R"(tracks[0].segments[0].animations[0].name: no intro animation named "Kira游" in IntroType (closest: Kira游动)"}},
        {"catalogue member without identifiers",
         R"({"tracks": [{"kind": "video", "segments": [{"media": "media/picture.png", "target": {"duration": "1s"}, "animations": [{"kind": "intro", "name": "上下抖动"}]}]}]})",
         {"tracks[0].segments[0].animations[0]: ", "上下抖动"}},
        {"track kind with did-you-mean", R"({"tracks": [{"kind": "vidoe"}]})",
         {R"(tracks[0].kind: no track kind "vidoe" (did you mean "video"?))"}},
        {"two tracks of one name", R"({"tracks": [{"kind": "text"}, {"kind": "text"}]})",
         {R"(tracks[1]: a track named "text" comes earlier in the list)"}},
        {"source beyond the media",
         R"({"tracks": [{"kind": "audio", "segments": [{"media": "media/tone.m4a", "target": {"duration": "1s"}, "source": {"start": "0s", "duration": "1h"}}]}]})",
         {"tracks[0].segments[0]: 截取的素材时间范围"}},
        {"bad time text",
         R"({"tracks": [{"kind": "text", "segments": [{"text": "x", "target": {"duration": "3s1m"}}]}]})",
         {"tracks[0].segments[0].target.duration: "}},
        {"effect table with did-you-mean",
         R"({"tracks": [{"kind": "effect", "segments": [{"effect": "1998", "table": "VideoSceneEfectType", "target": {"duration": "1s"}}]}]})",
         {R"(tracks[0].segments[0].effect: no catalogue table "VideoSceneEfectType" for video effect (did you mean "VideoSceneEffectType"?))"}},
        {"subtitles onto a track of another kind",
         R"({"tracks": [{"kind": "audio", "name": "voice"}], "subtitles": [{"srt": "media/../../../examples/short.srt", "track": "voice"}]})",
         {R"(subtitles[0].track: the track "voice" is not a text track)"}},
        {"several problems, all reported",
         R"({"tracks": [{"kind": "video", "segments": [{"media": "media/none.mp4", "target": {"duration": "1s"}}, {"media": "media/picture.png", "target": {"duration": "1s"}, "mask": {"name": "圆型"}}]}, {"kind": "audio", "mute": "yes"}]})",
         {"tracks[0].segments[0].media: no file at", R"(tracks[0].segments[1].mask.name: no mask named "圆型" in MaskType (closest: 圆形)",
          "tracks[1].mute: must be true or false, got a text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            build(c.recipe);
            // Reached when build returns without throwing. The failure is recorded and the loop
            // goes on to the next case; an exception of another type is not caught here and ends
            // the test.
            ADD_FAILURE() << "the recipe was accepted";
        } catch (const RecipeInvalid& e) {
            std::string all;
            // Joins the problems one to a line, each with its path, so the failure message can
            // show everything that was reported.
            for (const auto& p : e.problems) all += p.text() + "\n";
            for (const std::string& expected : c.problems)
                EXPECT_NE(all.find(expected), std::string::npos) << "expected: " << expected << "\ngot:\n" << all;
        }
    }
}

// These inputs fail while the text is being parsed, before any key is looked at, and so raise
// RecipeUnreadable instead of the RecipeInvalid that carries a list of problems with paths.
TEST_F(RecipeTest, UnreadableRecipesAreRefusedBeforeReading) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    // Some inputs break more than one rule, which fixes the order of the checks. The 100 nested
    // lists are well-formed JSON but not an object, and the nesting has to be what is reported.
    // The oversized text is all blanks and so not JSON either, yet its size is named. The byte E9
    // opens a three-byte sequence in UTF-8, and the quote after it cannot continue one.
    const std::vector<Case> cases = {
        {"not JSON", "{\"tracks\": [", "the recipe is not JSON"},
        {"not UTF-8", "{\"name\": \"caf\xe9\"}", "not UTF-8"},
        {"not an object", "[1, 2]", "a recipe is a JSON object, this is a list"},
        {"too deep", std::string(100, '[') + std::string(100, ']'), "nested more than 64 levels"},
        {"too big", std::string(kMaxRecipeBytes + 1, ' '), "recipes are limited to 64 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            parse_recipe_text(c.bytes, "r.json");
            ADD_FAILURE() << "accepted";
        } catch (const RecipeUnreadable& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}


TEST_F(RecipeTest, ValuesTheEditorCannotTakeAreProblemsAtTheirPaths) {
    // This and the next string are the beginnings of a segment object, left open after a comma;
    // each case adds its own keys and the closing brace. The audio one has no target, so its cases
    // must supply it, while the text one already has a target of 1 s.
    const std::string audio = R"({"media": "media/tone.m4a", )";
    const std::string text = R"({"text": "x", "target": {"duration": "1s"}, )";
    struct Case {
        const char* what;
        std::string recipe;
        std::string problem;
    };
    // Some of the numbers: 1 s of source at speed 0.5 lasts 2 s, which contradicts a target of 3
    // s. Two fades of 0.6 s need 1.2 s and the segment has 1 s. The keyframe at -1 is one
    // microsecond early, hence "-0.000s" with three decimals. A transition of 1.5 s fits the 3 s
    // clip after it but not the 1 s clip before it. A cue at 0.3 s moved by -1 s lands at -0.7 s.
    // The transition cases put two segment objects, separated by a comma, into the one track.
    const std::vector<Case> cases = {
        {"negative start", one_segment("audio", audio + R"("target": {"start": "-1s", "duration": "1s"}})"),
         "tracks[0].segments[0].target.start: must not be negative"},
        {"negative duration", one_segment("audio", audio + R"("target": {"duration": "-1s"}})"),
         "tracks[0].segments[0].target.duration: must be longer than 0"},
        {"zero-length segment", one_segment("text", R"({"text": "x", "target": {"start": "1s", "duration": 0}})"),
         "tracks[0].segments[0].target.duration: must be longer than 0"},
        {"zero-length effect", one_segment("effect", R"({"effect": "1998", "target": {"duration": "0s"}})"),
         "tracks[0].segments[0].target.duration: must be longer than 0"},
        {"source before 0",
         one_segment("audio", audio + R"("target": {"duration": "1s"}, "source": {"start": "-0.5s", "duration": "1s"}})"),
         "tracks[0].segments[0].source.start: must not be negative"},
        {"volume -2", one_segment("audio", audio + R"("target": {"duration": "1s"}, "volume": -2})"),
         "tracks[0].segments[0].volume: must be from 0"},
        {"speed 0", one_segment("audio", audio + R"("target": {"duration": "1s"}, "speed": 0})"),
         "tracks[0].segments[0].speed: must be more than 0"},
        {"clip alpha -1", one_segment("text", text + R"("clip": {"alpha": -1}})"),
         "tracks[0].segments[0].clip.alpha: must be from 0 to 1, got -1"},
        {"style alpha 2", one_segment("text", text + R"("style": {"alpha": 2}})"),
         "tracks[0].segments[0].style.alpha: must be from 0 to 1"},
        {"background colour by name", one_segment("text", text + R"("background": {"color": "red"}})"),
         R"(tracks[0].segments[0].background.color: must be a colour of the form "#RRGGBB", got "red")"},
        {"background colour with alpha", one_segment("text", text + R"("background": {"color": "#20204080"}})"),
         "tracks[0].segments[0].background.color: must be a colour of the form"},
        {"shadow angle", one_segment("text", text + R"("shadow": {"angle": 270}})"),
         "tracks[0].segments[0].shadow.angle: must be from -180 to 180"},
        {"negative fade", one_segment("audio", audio + R"("target": {"duration": "1s"}, "fade": {"in": "-1s"}})"),
         "tracks[0].segments[0].fade.in: must not be negative"},
        {"source, speed and target that disagree",
         one_segment("audio", audio + R"("target": {"duration": "3s"}, "source": {"duration": "1s"}, "speed": 0.5})"),
         "tracks[0].segments[0].target.duration: is 3.000s but the source range of 1.000s at speed 0.5 lasts 2.000s"},
        {"keyframe after the segment's end",
         one_segment("text", text + R"("keyframes": [{"property": "alpha", "time": "2s", "value": 1}]})"),
         "tracks[0].segments[0].keyframes[0].time: the keyframe at 2.000s lies outside the segment of 1.000s"},
        {"audio keyframe before the start",
         one_segment("audio", audio + R"("target": {"duration": "1s"}, "keyframes": [{"time": -1, "value": 1}]})"),
         "tracks[0].segments[0].keyframes[0].time: the keyframe at -0.000s lies outside"},
        {"fades longer than the segment",
         one_segment("audio", audio + R"("target": {"duration": "1s"}, "fade": {"in": "0.6s", "out": "0.6s"}})"),
         "tracks[0].segments[0].fade: fades of 0.600s in and 0.600s out do not fit into the segment of 1.000s"},
        {"outro longer than its clip",
         one_segment("video", R"({"media": "media/picture.png", "target": {"duration": "1s"}, "animations": [{"kind": "outro", "name": "向上滑动", "duration": "2s"}]})"),
         "tracks[0].segments[0].animations[0].duration: the animation lasts 2.000s, longer than the segment of 1.000s"},
        {"text intro longer than its text",
         one_segment("text", text + R"("animations": [{"kind": "intro", "name": "打字机 I", "duration": "3s"}]})"),
         "tracks[0].segments[0].animations[0].duration: the animation lasts 3.000s"},
        {"transition after the last clip",
         one_segment("video", R"({"media": "media/picture.png", "target": {"duration": "1s"}, "transition": {"name": "中心旋转"}})"),
         R"(tracks[0].segments[0].transition: the transition "中心旋转" follows the last segment of its track)"},
        {"transition longer than a clip it joins",
         one_segment("video", R"({"media": "media/picture.png", "target": {"duration": "1s"}, "transition": {"name": "中心旋转", "duration": "1.5s"}},)"
                              R"({"media": "media/picture.png", "target": {"start": "1s", "duration": "3s"}})"),
         R"(tracks[0].segments[0].transition: the transition "中心旋转" lasts 1.500s, longer than a segment it joins)"},
        {"transition into a gap",
         one_segment("video", R"({"media": "media/picture.png", "target": {"duration": "1s"}, "transition": {"name": "中心旋转"}},)"
                              R"({"media": "media/picture.png", "target": {"start": "2s", "duration": "3s"}})"),
         "tracks[0].segments[0].transition: the transition \"中心旋转\" leads into a gap"},
        {"subtitle cues moved before 0",
         R"({"subtitles": [{"srt": "../../examples/short.srt", "track": "subs", "offset": "-1s"}]})",
         "subtitles[0].offset: moves cue 1 (at 0.300s) to -0.700s, before the timeline's start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Asks for the list of problems directly instead of building and catching an exception, as
        // the broken recipe test does.
        const std::string all = lines(problems_of(parse_recipe_text(c.recipe, "r.json")));
        EXPECT_NE(all.find(c.problem), std::string::npos) << "expected: " << c.problem << "\ngot:\n" << all;
    }
    // Values that agree, at the edges of their ranges, are taken.
    const std::vector<std::string> good = {
        one_segment("audio", audio + R"("target": {"duration": "2s"}, "source": {"duration": "1s"}, "speed": 0.5, "volume": 0})"),
        one_segment("text", text + R"("clip": {"alpha": 0}, "background": {"color": "#A0b0C0", "alpha": 1}, "shadow": {"angle": -180}})"),
        R"({"subtitles": [{"srt": "../../examples/short.srt", "track": "subs", "offset": "-0.3s"}]})",
    };
    // An empty text means that no problem was found. The recipe itself is printed on failure, as
    // these entries have no description.
    for (const std::string& recipe : good)
        EXPECT_EQ(lines(problems_of(parse_recipe_text(recipe, "r.json"))), "") << recipe;
}

TEST_F(RecipeTest, TimeTextsAndKeysAreReadStrictly) {
    struct Case {
        const char* what;
        std::string duration;  // JSON value of a text segment's target duration
        std::optional<int64_t> micros;  // what it reads as, or nothing for a problem
    };
    // A text needs a unit on each number, with larger units first, while a bare JSON number counts
    // microseconds and must be whole, though 1500000.0 passes. Worked values: 1h30m is 5400 s, or
    // 5400000000 microseconds, which is more than 32 bits can hold; 1h2m3s is 3600 + 120 + 3 =
    // 3723 s. Blanks around the text and an upper-case unit are accepted.
    const std::vector<Case> cases = {
        {"no unit", R"("5")", std::nullopt},
        {"characters after the last unit", R"("1m30")", std::nullopt},
        {"milliseconds", R"("500ms")", std::nullopt},
        {"units out of order", R"("3s1m")", std::nullopt},
        {"no number", R"("s")", std::nullopt},
        {"fractional microseconds", "2.5", std::nullopt},
        {"hours and minutes", R"("1h30m")", 5400000000},
        {"seconds with a fraction and blanks", R"( " 1.5S ")", 1500000},
        {"all three units", R"("1h2m3s")", 3723000000},
        {"whole microseconds", "1500000", 1500000},
        {"whole microseconds written as a float", "1500000.0", 1500000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The duration is pasted in as raw JSON, so a text case brings its own quotes and a number
        // case has none.
        const std::string recipe =
            one_segment("text", R"({"text": "x", "target": {"duration": )" + c.duration + "}}");
        // Tests whether a value is present, not whether it is nonzero.
        if (c.micros) {
            ScriptFile doc = build(recipe);
            // The recipe holds a single segment with no start given, so it begins at 0 and the
            // length of the whole document equals the duration that was read.
            EXPECT_EQ(doc.duration, *c.micros);
        } else {
            const std::string all = lines(problems_of(parse_recipe_text(recipe, "r.json")));
            // Checks the path but not the wording, because the reason differs from case to case.
            EXPECT_NE(all.find("tracks[0].segments[0].target.duration: "), std::string::npos) << all;
        }
    }
    // A key given twice is a problem at its path, whatever the JSON keeps.
    const std::string all = lines(problems_of(parse_recipe_text(
        one_segment("audio", R"({"media": "media/tone.m4a", "target": {"duration": "1s"}, "volume": 0.5, "volume": 1})") +
            "\n",
        "r.json")));
    // The parsed object holds one value for a key, so the repetition cannot be seen in it
    // afterwards and has to be noticed while the text is read.
    EXPECT_NE(all.find(R"(tracks[0].segments[0].volume: the key "volume" is given more than once in this object)"),
              std::string::npos)
        << all;
    // The counterpart: "kind" stands in two sibling objects and "text" is both a kind and a name,
    // and neither is a repeated key. The check looks for the absence of that one message, not of
    // all problems, because the two tracks also share the name "text".
    EXPECT_EQ(lines(problems_of(parse_recipe_text(R"({"tracks": [{"kind": "text"}, {"kind": "video", "name": "text"}]})", "r.json"))).find("more than once"),
              std::string::npos);
}

TEST_F(RecipeTest, EveryProblemOfTheRecipeComesInOnePass) {
    // Three faults in one style, three in the segment around it and its
    // attachments, one in a clip of another segment, one in a later track
    // and two in the attachments of a clip whose media is missing.
    const std::string recipe = R"({"tracks": [
        {"kind": "text", "segments": [
            {"text": "x", "target": {"start": "-1s", "duration": "5"}, "colour": 1,
             "style": {"alpha": 3, "align": 7, "bold": "yes"},
             "keyframes": [{"property": "alpha", "time": "1m30", "value": 1}]},
            {"text": "y", "target": {"start": "6s", "duration": "1s"}, "clip": {"alpha": -1, "rotation": "a"}}]},
        {"kind": "audio", "mute": "no"},
        {"kind": "video", "segments": [
            {"media": "media/none.mp4", "target": {"duration": "1s"}, "fade": {"in": "-1s"},
             "animations": [{"kind": "intro", "name": "Kira游"}]}]}]})";
    // Thirteen in all: three in the first segment's style, four in the rest of that segment
    // including its keyframe, two in the second segment's clip, one in the audio track, and three
    // in the video segment. The order of this list does not matter, since each text is searched
    // for separately.
    const std::vector<std::string> expected = {
        "tracks[0].segments[0].target.start: must not be negative",
        "tracks[0].segments[0].target.duration: the time text \"5\"",
        "tracks[0].segments[0].colour: unknown key",
        "tracks[0].segments[0].style.alpha: must be from 0 to 1",
        "tracks[0].segments[0].style.align: must be 0 (left), 1 (centred) or 2 (right)",
        "tracks[0].segments[0].style.bold: must be true or false, got a text",
        "tracks[0].segments[1].clip.alpha: must be from 0 to 1",
        "tracks[0].segments[1].clip.rotation: must be a number, got a text",
        "tracks[0].segments[0].keyframes[0].time: the time text \"1m30\"",
        "tracks[1].mute: must be true or false, got a text",
        "tracks[2].segments[0].media: no file at",
        "tracks[2].segments[0].fade.in: must not be negative",
        "tracks[2].segments[0].animations[0].name: no intro animation named \"Kira游\"",
    };
    const std::vector<std::string> got = problems_of(parse_recipe_text(recipe, "r.json"));
    const std::string all = lines(got);
    for (const std::string& e : expected) EXPECT_NE(all.find(e), std::string::npos) << e << "\ngot:\n" << all;
    // The equal count rules out follow-on problems. A keyframe with an unreadable time must not
    // also be reported as outside its segment, for instance, and missing media must not stop the
    // checks of the fade and the animation or add further reports.
    EXPECT_EQ(got.size(), expected.size()) << all;
}


// The names contain characters that are easy to lose or change: half-width katakana, a hyphen,
// Roman numerals written as one character, a full-width exclamation mark, and one effect name with
// and without a blank. Each has to be found as written.
TEST_F(RecipeTest, CatalogueNamesWorkAsTheCatalogueListsThem) {
    // An open segment object, completed by each case. The 3 s length leaves room for the
    // animations, as one that outlasts its segment would be a problem of its own.
    const std::string picture = R"({"media": "media/picture.png", "target": {"duration": "3s"}, )";
    const std::vector<std::string> recipes = {
        one_segment("text", R"({"text": "x", "target": {"duration": "1s"}, "font": "ｾﾘﾌ太字"})"),
        one_segment("text", R"({"text": "x", "target": {"duration": "1s"}, "font": "Alice-Regular"})"),
        one_segment("video", picture + R"("animations": [{"kind": "group", "name": "叠叠乐 Ⅵ"}]})"),
        one_segment("video", picture + R"("animations": [{"kind": "intro", "name": "报纸拼贴Ⅱ"}]})"),
        one_segment("video", picture + R"("effects": [{"name": "BOOM！"}]})"),
        one_segment("effect", R"({"effect": "倒计时II", "target": {"duration": "1s"}})"),
        one_segment("effect", R"({"effect": "倒计时 II", "target": {"duration": "1s"}})"),
    };
    for (const std::string& recipe : recipes)
        EXPECT_EQ(lines(problems_of(parse_recipe_text(recipe, "r.json"))), "") << recipe;
}

TEST_F(RecipeTest, TheSchemaDescribesTheKeysTheReaderAccepts) {
    const json schema = json::parse(file_text(kExamples / "recipe.schema.json"));
    // The reader's own table of keys drives the loop, so an object or key added to the reader
    // makes this test ask for the matching schema entry.
    for (const auto& [object, keys] : recipe_object_keys()) {
        SCOPED_TRACE(object);
        // The recipe object is described by the root of the schema, the others by name under
        // "$defs". Both branches are references into the constant document, so nothing is copied.
        const json& def = object == "recipe" ? schema : schema["$defs"][object];
        ASSERT_TRUE(def.is_object()) << "no schema for " << object;
        std::set<std::string> described;
        for (const auto& [key, value] : def["properties"].items()) described.insert(key);
        // Comparing sets finds differences in both directions: a key the reader takes but the
        // schema omits, and one the schema describes but the reader would refuse. Order plays no
        // part.
        EXPECT_EQ(described, std::set<std::string>(keys.begin(), keys.end()));
        // The reader reports unknown keys as problems, and this setting makes a schema validator
        // refuse them too.
        EXPECT_EQ(def["additionalProperties"], false);
    }
    // The examples name the schema beside them.
    for (const char* name : {"short.recipe.json", "full.recipe.json"})
        EXPECT_EQ(read_recipe_file(kExamples / name)["$schema"], "recipe.schema.json");
}

}  // namespace
