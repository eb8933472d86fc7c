// Text segments: the style records, bubbles and flower-text effects, the text
// material with its embedded content text, animations and templates.
#include "kestrum/text_segment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kestrum/exceptions.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/metadata/text_intro.hpp"
#include "kestrum/metadata/text_loop.hpp"
#include "kestrum/metadata/text_outro.hpp"
#include "kestrum/metadata/video_intro.hpp"
#include "support/masked_json.hpp"

using namespace kestrum;
using kestrum::testing::masked;
using kestrum::testing::record_text;
using json = nlohmann::ordered_json;

namespace {

// Placeholders for the identifiers of a bubble and a flower-text effect; real
// ones come from a draft made with the editor. Only their passage matters here.
const std::string kBubbleEffect = "bubble-effect-id";
const std::string kBubbleResource = "bubble-resource-id";
const std::string kFlowerEffect = "flower-text-id";

// Built by name on each call. The timing tests depend on this row's default length: the intro case
// that passes no duration expects exactly 500000 microseconds, so a row with another default would
// change that number.
TextIntro intro() {
    return TextIntro::member("冲屏位移");
}  // 0.5 s by default
// Its default must stay longer than 0.2 s, because one timing case leaves out the duration on a
// 0.2 s segment and expects the outro to be cut to 200000 microseconds.
TextOutro outro() {
    return TextOutro::member("右上弹出");
}  // 0.5 s by default
// The 2 s default never shows up in an expected value, since a loop takes its length from the time
// left in the segment.
TextLoopAnim loop() {
    return TextLoopAnim::member("VHS");
}  // 2 s by default

// The material stores its content as a string that itself holds JSON, so the string has to be
// taken out first and then parsed a second time.
json content_of(const TextSegment& segment) {
    return json::parse(segment.export_material()["content"].get<std::string>());
}

// Finds the record of one kind ("in", "out" or "loop"). The segment must already have an
// animation, because animations_instance is a null pointer until the first one is accepted.
json animation_of(const TextSegment& segment, const std::string& type) {
    // The exported set is kept in a named variable so that it outlives the loop. Iterating
    // directly over a member of the temporary would leave a dangling reference.
    json set = segment.animations_instance->export_json();
    for (const auto& a : set["animations"])
        if (a["type"] == type) return a;
    // Becomes a JSON null, so a kind that is absent shows up as a failed comparison or a failed
    // is_null check in the caller.
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Whole records

TEST(TextMaterial, DefaultStyleGoldenText) {
    // Two characters, so the style range in the expected content is [0, 2], although the text
    // takes six bytes in UTF-8.
    TextSegment segment("字幕", trange("0s", "3s"));
    // The identifier differs from segment to segment, so it is replaced by a fixed word before
    // comparing. Comparing text rather than parsed JSON also pins the key order and the way
    // numbers are written, such as 1.0 and not 1.
    EXPECT_EQ(masked(record_text(segment.export_material()), {{segment.material_id, "<material>"}}),
              R"({
    "id": "<material>",
    "content": "{\"styles\": [{\"fill\": {\"alpha\": 1.0, \"content\": {\"render_type\": \"solid\", \"solid\": {\"alpha\": 1.0, \"color\": [1.0, 1.0, 1.0]}}}, \"range\": [0, 2], \"size\": 8.0, \"bold\": false, \"italic\": false, \"underline\": false, \"strokes\": []}], \"text\": \"字幕\"}",
    "typesetting": 0,
    "alignment": 0,
    "letter_spacing": 0.0,
    "line_spacing": 0.02,
    "line_feed": 1,
    "line_max_width": 0.82,
    "force_apply_line_max_width": false,
    "check_flag": 7,
    "type": "text",
    "global_alpha": 1.0
})");
}

// Sets nearly every option to a non-default value to show where each one lands. The style's alpha
// of 0.75 goes to global_alpha while the fill alphas inside the content stay 1.0. "Hi 世界" has five
// code points, hence the range [0, 5].
TEST(TextMaterial, FullyStyledGoldenText) {
    TextSegment segment(
        "Hi 世界", trange("1s", "4s"),
        {.font = FontType::member("Alice_Regular"),
         .style = TextStyle{.size = 12.0,
                            .bold = true,
                            .underline = true,
                            .color = {1.0, 0.5, 0.0},
                            .alpha = 0.75,
                            .align = 1,
                            .vertical = true,
                            .letter_spacing = 2,
                            .line_spacing = 1,
                            .auto_wrapping = true,
                            .max_line_width = 0.6},
         .border = TextBorder({.alpha = 0.5, .color = {0.0, 0.0, 1.0}, .width = 50.0}),
         .background = TextBackground("#FF8800", {.style = 2,
                                                  .alpha = 0.25,
                                                  .round_radius = 0.5,
                                                  .height = 0.2,
                                                  .width = 0.3,
                                                  .horizontal_offset = 1.0,
                                                  .vertical_offset = 0.0}),
         .shadow = TextShadow({.alpha = 0.5,
                               .color = {0.0, 1.0, 0.0},
                               .diffuse = 6.0,
                               .distance = 8.0,
                               .angle = 30.0})});
    // The flower text is attached after construction and must come before the export, as it adds
    // the effectStyle entry inside the content string.
    segment.add_effect(kFlowerEffect);
    EXPECT_EQ(masked(record_text(segment.export_material()), {{segment.material_id, "<material>"}}),
              R"({
    "id": "<material>",
    "content": "{\"styles\": [{\"fill\": {\"alpha\": 1.0, \"content\": {\"render_type\": \"solid\", \"solid\": {\"alpha\": 1.0, \"color\": [1.0, 0.5, 0.0]}}}, \"range\": [0, 5], \"size\": 12.0, \"bold\": true, \"italic\": false, \"underline\": true, \"strokes\": [{\"content\": {\"solid\": {\"alpha\": 0.5, \"color\": [0.0, 0.0, 1.0]}}, \"width\": 0.1}], \"font\": {\"id\": \"7238874837500826170\", \"path\": \"D:\"}, \"effectStyle\": {\"id\": \"flower-text-id\", \"path\": \"C:\"}, \"shadows\": [{\"diffuse\": 0.01, \"alpha\": 0.5, \"distance\": 8.0, \"content\": {\"solid\": {\"color\": [0.0, 1.0, 0.0]}}, \"angle\": 30.0}]}], \"text\": \"Hi 世界\"}",
    "typesetting": 1,
    "alignment": 1,
    "letter_spacing": 0.1,
    "line_spacing": 0.07,
    "line_feed": 1,
    "line_max_width": 0.6,
    "force_apply_line_max_width": false,
    "check_flag": 63,
    "type": "subtitle",
    "global_alpha": 0.75,
    "background_style": 2,
    "background_color": "#FF8800",
    "background_alpha": 0.25,
    "background_round_radius": 0.5,
    "background_height": 0.2,
    "background_width": 0.3,
    "background_horizontal_offset": 1.0,
    "background_vertical_offset": -1.0
})");
}

TEST(TextMaterial, SegmentRecordNamesTheMaterialAndItsAttachments) {
    TextSegment segment("a", trange("0s", "5s"));
    // Each call returns the segment, which allows the chain. The order of the calls here matches
    // the order of references expected below, after the speed that every segment starts with.
    segment.add_animation(intro())
        .add_bubble(kBubbleEffect, kBubbleResource)
        .add_effect(kFlowerEffect);
    json record = segment.export_json();
    EXPECT_EQ(record["material_id"], segment.material_id);
    EXPECT_TRUE(record["source_timerange"].is_null());
    EXPECT_EQ(record["speed"], 1.0);
    EXPECT_EQ(record["volume"], 1.0);
    // The segment refers to its attachments by identifier only. A missing entry would leave an
    // exported attachment that nothing points to, and the order is compared as well.
    EXPECT_EQ(record["extra_material_refs"],
              json::array({segment.speed->global_id, segment.animations_instance->animation_id,
                           segment.bubble->global_id, segment.effect->global_id}));
}

TEST(TextBubbleRecords, BubbleAndFlowerTextGoldenText) {
    TextBubble bubble(kBubbleEffect, kBubbleResource);
    EXPECT_EQ(masked(record_text(bubble.export_json()), {{bubble.global_id, "<bubble>"}}),
              R"({
    "apply_target_type": 0,
    "effect_id": "bubble-effect-id",
    "id": "<bubble>",
    "resource_id": "bubble-resource-id",
    "type": "text_shape",
    "value": 1.0
})");
    // The effect is made through a segment because add_effect takes a single identifier and writes
    // it as both effect_id and resource_id. Unlike the bubble, its record also carries
    // source_platform.
    TextSegment segment("a", trange("0s", "1s"));
    segment.add_effect(kFlowerEffect);
    EXPECT_EQ(masked(record_text(segment.effect->export_json()),
                     {{segment.effect->global_id, "<effect>"}}),
              R"({
    "apply_target_type": 0,
    "effect_id": "flower-text-id",
    "id": "<effect>",
    "resource_id": "flower-text-id",
    "type": "text_effect",
    "value": 1.0,
    "source_platform": 1
})");
}

// ---------------------------------------------------------------------------
// Conversions and flags

TEST(TextStyleRecords, StoredConversions) {
    struct Case {
        double given;
        double stroke_width;
        double offset;
    };
    // Widths scale linearly from 0 to 100 onto 0 to 0.2: 25 gives 25 / 100 * 0.2 = 0.05.
    for (Case c : {Case{0.0, 0.0, -1.0}, Case{25.0, 0.05, -1.0}, Case{50.0, 0.1, -1.0},
                   Case{100.0, 0.2, -1.0}}) {
        EXPECT_DOUBLE_EQ(TextBorder({.width = c.given}).export_json()["width"].get<double>(),
                         c.stroke_width)
            << c.given;
    }
    // The check above tolerates a few units in the last place. These two compare the written
    // digits, so a result such as 0.20000000000000001 that prints differently from 0.2 would be
    // noticed.
    EXPECT_EQ(TextBorder({.width = 100.0}).export_json()["width"].dump(), "0.2");
    EXPECT_EQ(TextBorder({.width = 50.0}).export_json()["width"].dump(), "0.1");
    // The border converts at construction: its width member already holds the scaled value, here
    // equal to 40 / 100 * 0.2. The shadow's diffuse works the other way round.
    EXPECT_DOUBLE_EQ(TextBorder().width, 0.08);  // up to the last place

    // Offsets given from 0 to 1 are stored from -1 to 1 as 2 * given - 1, so 0.5 becomes 0.0.
    // These values are exact in binary, which is why plain equality is enough.
    for (auto [given, stored] : {std::pair{0.0, -1.0}, {0.5, 0.0}, {1.0, 1.0}}) {
        json bg = TextBackground("#000000", {.horizontal_offset = given, .vertical_offset = given})
                      .export_json();
        EXPECT_EQ(bg["background_horizontal_offset"].get<double>(), stored);
        EXPECT_EQ(bg["background_vertical_offset"].get<double>(), stored);
    }
    json bg = TextBackground("#123456").export_json();
    EXPECT_EQ(bg["background_style"], 1);
    // A JSON 1 and 1.0 compare equal in this library, so the line above would accept a
    // floating-point style. This one makes sure it is written as an integer.
    EXPECT_TRUE(bg["background_style"].is_number_integer());
    EXPECT_EQ(bg["background_color"], "#123456");

    // The exported diffuse is the given value divided by 600: 6 / 600 = 0.01, and the default 15 /
    // 600 = 0.025. Zero must still be written with its decimal point.
    EXPECT_EQ(format_json_float(TextShadow({.diffuse = 6.0}).export_json()["diffuse"]), "0.01");
    EXPECT_EQ(format_json_float(TextShadow({.diffuse = 0.0}).export_json()["diffuse"]), "0.0");
    EXPECT_DOUBLE_EQ(TextShadow().export_json()["diffuse"].get<double>(), 0.025);
    EXPECT_EQ(TextShadow().diffuse, 15.0);  // stored as given, converted on export
}

// The flag starts at 7 and each styling adds its own bit: 8 for a border, 16 for a background, 32
// for a shadow. All three give 7 + 8 + 16 + 32 = 63.
TEST(TextMaterial, CheckFlagAndTypeFollowTheStyling) {
    struct Case {
        bool border, background, shadow;
        int64_t flag;
    };
    for (Case c :
         {Case{false, false, false, 7}, Case{true, false, false, 15}, Case{false, true, false, 23},
          Case{false, false, true, 39}, Case{true, true, true, 63}}) {
        // Fresh options for each case, so that no styling carries over from the one before.
        TextSegmentOptions o;
        if (c.border) o.border = TextBorder();
        if (c.background) o.background = TextBackground("#FFFFFF");
        if (c.shadow) o.shadow = TextShadow();
        TextSegment segment("x", trange("0s", "1s"), o);
        json material = segment.export_material();
        EXPECT_EQ(material["check_flag"], c.flag);
        // Background keys are left out of the material altogether when there is no background;
        // they are not written as nulls or defaults.
        EXPECT_EQ(material.contains("background_color"), c.background);
        json style = content_of(segment)["styles"][0];
        // The strokes array is present even without a border and is then empty, whereas the
        // shadows key disappears when there is no shadow. Code reading the content has to treat
        // the two differently.
        EXPECT_EQ(style["strokes"].size(), c.border ? 1u : 0u);
        EXPECT_EQ(style.contains("shadows"), c.shadow);
        EXPECT_FALSE(style.contains("font"));
        EXPECT_FALSE(style.contains("effectStyle"));
    }
}

// Each case changes one style field and leaves the rest at their defaults, so a wrong value points
// to a single conversion.
TEST(TextMaterial, StyleValuesReachTheMaterial) {
    struct Case {
        TextStyle style;
        const char* key;
        // Compact JSON text of the value, which is why a string such as "subtitle" keeps its
        // quotes.
        std::string written;
    };
    // Line spacing is stored as 0.02 + 0.05 * n and letter spacing as 0.05 * n, so 1 gives 0.07
    // and 3 gives about 0.15. The long tails are binary rounding; rearranging the arithmetic can
    // change them and break these cases.
    const Case cases[] = {
        {{.line_spacing = 1}, "line_spacing", "0.07"},
        {{.line_spacing = -1}, "line_spacing", "-0.030000000000000002"},
        {{.letter_spacing = 3}, "letter_spacing", "0.15000000000000002"},
        {{.align = 2}, "alignment", "2"},
        {{.vertical = true}, "typesetting", "1"},
        {{.auto_wrapping = true}, "type", "\"subtitle\""},
        {{.max_line_width = 1.0}, "line_max_width", "1.0"},
        {{.alpha = 0.3}, "global_alpha", "0.3"},
    };
    for (const auto& c : cases) {
        TextSegment segment("x", trange("0s", "1s"), {.style = c.style});
        EXPECT_EQ(dump_compact_json(segment.export_material()[c.key]), c.written) << c.key;
    }
}

// ---------------------------------------------------------------------------
// Texts that need care

TEST(TextContent, AwkwardTextsSurviveIntoTheContentAndBack) {
    struct Case {
        std::string text;
        // The end of the style range, counted in code points and not in bytes: the five Chinese
        // characters are 5 here but 15 bytes.
        int64_t code_points;
    };
    // The zero byte is added as a one-character string because a plain literal would end there
    // when converted. That text counts 3 letters, 5 control characters, the zero byte and 3
    // letters, which makes 12.
    const Case cases[] = {
        {"五个汉字啊", 5},
        {"line one\nline two\r\n", 19},
        {"say \"hi\" \\ back\\slash /", 23},
        {std::string("ctl\x01\x1f\t\b\f") + std::string(1, '\0') + "end", 12},
        {"emoji 😀👍🏽 and 𝄞", 15},  // the skin tone is a code point of its own
        {"", 0},
    };
    for (const auto& c : cases) {
        TextSegment segment(c.text, trange("0s", "1s"));
        json material = segment.export_material();
        std::string content = material["content"];
        EXPECT_EQ(content.find('\n'), std::string::npos);  // one line, escaped as JSON requires
        json parsed = json::parse(content);
        EXPECT_EQ(parsed["text"].get<std::string>(), c.text);
        // The empty text still yields one style, with the range [0, 0].
        EXPECT_EQ(parsed["styles"][0]["range"], json::array({0, c.code_points}));
        // The whole material read back from the draft file text gives the same content.
        json reread = json::parse(dump_draft_json(material));
        EXPECT_EQ(json::parse(reread["content"].get<std::string>())["text"].get<std::string>(),
                  c.text);
    }
    TextSegment emoji("😀", trange("0s", "1s"));
    EXPECT_NE(emoji.export_material()["content"].get<std::string>().find("\"text\": \"😀\""),
              std::string::npos);  // written as itself, not as \u escapes
    // The expected text is a raw literal, so it looks for a backslash followed by the letter n and
    // not for a real line break.
    TextSegment newline("a\nb", trange("0s", "1s"));
    EXPECT_NE(newline.export_material()["content"].get<std::string>().find(R"("text": "a\nb")"),
              std::string::npos);
}

// Broken text has to be refused both when a segment is built and when code points are counted,
// because the style range depends on that count.
TEST(TextContent, InvalidUtf8IsRefused) {
    const std::string bad[] = {
        "\xff",              // never a lead byte
        "ab\xc3",            // truncated
        "\xe4\xb8",          // truncated three-byte form
        "\xc0\xaf",          // overlong "/"
        "\xe0\x80\xaf",      // overlong three-byte
        "\xed\xa0\x80",      // surrogate U+D800
        "\xf4\x90\x80\x80",  // beyond U+10FFFF
        "a\x80z",            // stray continuation byte
    };
    for (const auto& text : bad) {
        EXPECT_THROW(TextSegment(text, trange("0s", "1s")), ValueError);
        EXPECT_THROW(utf8_code_points(text), ValueError);
    }
    // A text made invalid after construction is still refused at export.
    TextSegment segment("fine", trange("0s", "1s"));
    // The text member can be assigned directly, which bypasses the constructor's check, so the
    // export has to check again.
    segment.text = "\xfe";
    EXPECT_THROW(segment.export_material(), ValueError);
    // The highest valid code point, the neighbour of the "\xf4\x90" case above. Together they fix
    // the exact upper limit.
    EXPECT_EQ(utf8_code_points("\xf4\x8f\xbf\xbf"), 1u);  // U+10FFFF itself is fine
}

// ---------------------------------------------------------------------------
// Animations

TEST(TextAnimations, IntroAndOutroTimings) {
    struct Case {
        const char* segment;
        bool is_intro;
        std::optional<TimeArg> duration;
        // Microseconds measured from the start of the segment, not of the timeline: the segments
        // below start at 10 s, yet an intro starts at 0.
        int64_t start, length;
    };
    // An outro ends with the segment: 3000000 - 500000 = 2500000. In the first case a 0.5 s intro
    // is cut to the 0.3 s segment.
    const Case cases[] = {
        {"0.3s", true, TimeArg("0.5s"), 0, 300000},
        {"3s", true, std::nullopt, 0, 500000},  // the row's duration
        {"3s", false, TimeArg("0.5s"), 2500000, 500000},
        {"3s", false, TimeArg(int64_t{1000000}), 2000000, 1000000},
        {"0.2s", false, std::nullopt, 0, 200000},  // limited to the segment
    };
    for (const auto& c : cases) {
        TextSegment segment("a", trange("10s", c.segment));
        // Intro and outro are different types, so one conditional expression could not pick
        // between them.
        if (c.is_intro)
            segment.add_animation(intro(), c.duration);
        else
            segment.add_animation(outro(), c.duration);
        json a = animation_of(segment, c.is_intro ? "in" : "out");
        // Stops the test here when the record is missing, before its fields are read.
        ASSERT_FALSE(a.is_null());
        EXPECT_EQ(a["start"], c.start) << c.segment;
        EXPECT_EQ(a["duration"], c.length) << c.segment;
    }
}

// A loop's span is worked out when it is added, from the intro and outro already there, so those
// two have to come first.
TEST(TextAnimations, LoopFillsTheTimeBetweenIntroAndOutro) {
    TextSegment both("a", trange("0s", "5s"));
    both.add_animation(intro(), "0.5s").add_animation(outro(), "0.5s").add_animation(loop());
    // The loop starts where the intro ends and lasts 5000000 - 500000 - 500000 = 4000000
    // microseconds.
    EXPECT_EQ(animation_of(both, "loop")["start"], 500000);
    EXPECT_EQ(animation_of(both, "loop")["duration"], 4000000);
    EXPECT_EQ(both.animations_instance->animations.size(), 3u);
    EXPECT_EQ(both.extra_material_refs.size(), 2u);  // speed and the one set

    TextSegment alone("a", trange("0s", "5s"));
    alone.add_animation(loop(), "1s");  // the duration given is not used
    EXPECT_EQ(animation_of(alone, "loop")["start"], 0);
    EXPECT_EQ(animation_of(alone, "loop")["duration"], 5000000);

    // Intro and outro that fill the segment leave an empty loop, which is allowed.
    TextSegment full("a", trange("0s", "1s"));
    full.add_animation(intro(), "0.5s").add_animation(outro(), "0.5s").add_animation(loop());
    EXPECT_EQ(animation_of(full, "loop")["duration"], 0);
}

TEST(TextAnimations, RefusedAnimationsLeaveTheSegmentUnchanged) {
    // Intro and outro overlapping in a short segment: a loop would be negative.
    TextSegment tight("a", trange("0s", "0.6s"));
    // Overlap between intro and outro is accepted in itself. Only the loop fails, as 0.6 s - 0.5 s
    // - 0.5 s leaves -0.4 s.
    tight.add_animation(intro(), "0.5s").add_animation(outro(), "0.5s");
    EXPECT_THROW(tight.add_animation(loop()), ValueError);
    EXPECT_EQ(tight.animations_instance->animations.size(), 2u);

    TextSegment looped("a", trange("0s", "5s"));
    looped.add_animation(loop());
    // Caught by hand because the wording is checked too: it tells the user to add the intro and
    // outro before the loop.
    try {
        looped.add_animation(intro());
        FAIL() << "an intro after a loop was accepted";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "当前片段已存在循环动画, 若希望同时使用循环动画和入出场动画, "
                  "请先添加出入场动画再添加循环动画");
    }
    // A segment takes one intro only; the second is refused and does not replace the first.
    EXPECT_THROW(TextSegment("a", trange("0s", "5s")).add_animation(intro()).add_animation(intro()),
                 ValueError);
    EXPECT_THROW(TextSegment("a", trange("0s", "5s")).add_animation(intro(), -1), ValueError);

    TextSegment other("a", trange("0s", "5s"));
    // The call compiles with a video intro, and the kind is refused only when it runs. That is a
    // TypeError, distinct from the ValueError used for bad values.
    try {
        other.add_animation(IntroType::members().front());
        FAIL() << "a video intro was accepted";
    } catch (const TypeError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid animation type IntroType");
    }
    // The set is not created and no reference is added for a refused animation, so only the speed
    // reference remains.
    EXPECT_EQ(other.animations_instance, nullptr);
    EXPECT_EQ(other.extra_material_refs.size(), 1u);
}

TEST(TextAnimations, EveryKindRefusesABadOrNegativeDurationAlike) {
    // The loop does not use its duration, but a bad one is refused all the same.
    struct Case {
        const char* name;
        // Wraps the call for each animation type in one signature, so all three go through the
        // same checks below.
        std::function<void(TextSegment&, const TimeArg&)> add;
    };
    const std::vector<Case> kinds = {
        {"intro", [](TextSegment& s, const TimeArg& d) { s.add_animation(intro(), d); }},
        {"outro", [](TextSegment& s, const TimeArg& d) { s.add_animation(outro(), d); }},
        {"loop", [](TextSegment& s, const TimeArg& d) { s.add_animation(loop(), d); }},
    };
    for (const Case& kind : kinds) {
        SCOPED_TRACE(kind.name);
        TextSegment segment("a", trange("0s", "5s"));
        EXPECT_THROW(kind.add(segment, "soon"), ValueError);  // no number before "s"
        // NaN needs a check of its own: it is not less than zero, so a test for negative values
        // alone would let it through.
        EXPECT_THROW(kind.add(segment, std::nan("")), ValueError);
        try {
            kind.add(segment, "-1s");
            // Records the failure without leaving the test, so the remaining checks and kinds
            // still run.
            ADD_FAILURE() << "a negative duration was accepted";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "动画时长不能为负数, 而不是 -1000000 微秒");
        }
        // Still null after three refusals, which shows that the duration is checked before the set
        // is created.
        EXPECT_EQ(segment.animations_instance, nullptr);
        kind.add(segment, "1s");  // a good one is taken
        EXPECT_EQ(segment.animations_instance->animations.size(), 1u);
    }
}

// ---------------------------------------------------------------------------
// Bubbles, effects, templates

TEST(TextAttachments, EffectIdServesBothIdentifiersAndAReplacementDropsTheOldRef) {
    TextSegment segment("a", trange("0s", "1s"));
    segment.add_effect(kFlowerEffect);
    EXPECT_EQ(segment.effect->effect_id, kFlowerEffect);
    EXPECT_EQ(segment.effect->resource_id, kFlowerEffect);
    EXPECT_EQ(content_of(segment)["styles"][0]["effectStyle"],
              (json{{"id", kFlowerEffect}, {"path", "C:"}}));

    segment.add_bubble(kBubbleEffect, kBubbleResource);
    // The old identifiers are copied as strings before the replacement, since the segment keeps
    // only the new bubble and effect afterwards.
    std::string first_bubble = segment.bubble->global_id;
    std::string first_effect = segment.effect->global_id;
    segment.add_bubble("other-bubble", "other-resource").add_effect("other-flower");
    EXPECT_EQ(segment.bubble->effect_id, "other-bubble");
    // The old references are gone and the new ones follow in the order of the second round of
    // calls. Swapping in place would have kept the effect before the bubble, as they were first
    // added.
    EXPECT_EQ(segment.extra_material_refs,
              (std::vector<std::string>{segment.speed->global_id, segment.bubble->global_id,
                                        segment.effect->global_id}));
    EXPECT_NE(segment.bubble->global_id, first_bubble);
    EXPECT_NE(segment.effect->global_id, first_effect);
}

TEST(TextTemplate, CopiesStylingAndTimingsWithFreshIdentifiers) {
    TextSegment tpl("template", trange("0s", "5s"),
                    {.font = FontType::member("Alice_Regular"),
                     .style = TextStyle{.size = 11.0, .color = {0.0, 0.5, 1.0}, .align = 2},
                     .clip_settings = ClipSettings{.transform_y = -0.8},
                     .border = TextBorder({.width = 25.0}),
                     .background = TextBackground("#101010"),
                     .shadow = TextShadow({.angle = 10.0})});
    tpl.add_animation(intro(), "0.5s").add_animation(outro(), "1s").add_animation(loop());
    tpl.add_bubble(kBubbleEffect, kBubbleResource).add_effect(kFlowerEffect);
    // Gives the template a keyframe, so that the check for empty keyframes on the copy proves they
    // are not carried over.
    tpl.add_keyframe(KeyframeProperty::alpha, "1s", 0.5);

    TextSegment copy = TextSegment::create_from_template("新文字", trange("7s", "8s"), tpl);
    EXPECT_EQ(copy.text, "新文字");
    EXPECT_EQ(copy.target_timerange, trange("7s", "8s"));
    EXPECT_EQ(copy.style, tpl.style);
    EXPECT_EQ(copy.clip_settings, tpl.clip_settings);
    EXPECT_EQ(copy.border, tpl.border);
    EXPECT_EQ(copy.background, tpl.background);
    EXPECT_EQ(copy.shadow, tpl.shadow);
    EXPECT_EQ(copy.font, tpl.font);
    EXPECT_TRUE(copy.common_keyframes.empty());

    EXPECT_NE(copy.material_id, tpl.material_id);
    EXPECT_NE(copy.segment_id, tpl.segment_id);
    EXPECT_NE(copy.speed->global_id, tpl.speed->global_id);
    // Compares pointers: the copy must own a separate set. Sharing one would let a change to
    // either segment alter the other.
    EXPECT_NE(copy.animations_instance, tpl.animations_instance);
    EXPECT_NE(copy.animations_instance->animation_id, tpl.animations_instance->animation_id);
    EXPECT_NE(copy.bubble->global_id, tpl.bubble->global_id);
    EXPECT_NE(copy.effect->global_id, tpl.effect->global_id);
    EXPECT_EQ(copy.bubble->resource_id, kBubbleResource);
    EXPECT_EQ(copy.effect->effect_id, kFlowerEffect);
    EXPECT_EQ(
        copy.extra_material_refs,
        (std::vector<std::string>{copy.speed->global_id, copy.animations_instance->animation_id,
                                  copy.bubble->global_id, copy.effect->global_id}));

    // Same timings as on the template (not recomputed for the new length).
    json a = copy.animations_instance->export_json()["animations"];
    json b = tpl.animations_instance->export_json()["animations"];
    // The template's outro starts at 4 s of its 5 s. Recomputed for the 8 s copy it would start at
    // 7 s and the two would differ.
    EXPECT_EQ(a, b);  // animation records carry no identifiers of their own

    // Same material apart from its identifier and text.
    json m = copy.export_material();
    json n = tpl.export_material();
    json mc = json::parse(m["content"].get<std::string>());
    json nc = json::parse(n["content"].get<std::string>());
    EXPECT_EQ(mc["styles"][0]["range"], json::array({0, 3}));
    // The range follows the text, [0, 3] for the copy and [0, 8] for "template", so it is removed
    // before the styles are compared.
    mc["styles"][0].erase("range");
    nc["styles"][0].erase("range");
    EXPECT_EQ(mc["styles"], nc["styles"]);
    // Goes through pointers so that the erasing changes m and n themselves. The content can be
    // dropped because its styles were compared above.
    for (auto* x : {&m, &n}) {
        x->erase("id");
        x->erase("content");
    }
    EXPECT_EQ(m, n);

    // The copy's animations are its own.
    copy.animations_instance->animations.clear();
    // The template keeps its intro, outro and loop after the copy's list is emptied.
    EXPECT_EQ(tpl.animations_instance->animations.size(), 3u);
}
