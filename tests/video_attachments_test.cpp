// Records a video segment carries: colour normaliser, chroma keys,
// background fillings, masks, effects, filters, transitions and mix modes.
#include <gtest/gtest.h>

#include <regex>

#include "kestrum/exceptions.hpp"
#include "kestrum/video_segment.hpp"

using namespace kestrum;
using json = nlohmann::ordered_json;

namespace {

// Both patterns are applied with regex_match, so the whole identifier has to fit, not just a part
// of it. Records carry one of two forms: 32 lower-case digits without hyphens, or the upper-case
// 8-4-4-4-12 form below, which the chroma key uses.
const std::regex kHexId("[0-9a-f]{32}");
const std::regex kUpperHyphenId("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// ordered_json iterates in insertion order, so the returned list shows the order in which a record
// wrote its keys. Comparing it with a literal list therefore pins the order as well as the set of
// keys.
std::vector<std::string> keys_of(const json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace

// Spaces, tabs and newlines around the colour are dropped and its letters lowered, while the
// digits keep their places: "  #AbCdEf12\t\n" becomes "#abcdef12".
TEST(NormalizeRgbaColor, AcceptsAndLowerCases) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"#00000000", "#00000000"},
        {"  #AbCdEf12\t\n", "#abcdef12"},
        {"#FFFFFFFF", "#ffffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(_normalize_rgba_color(c.in), c.out) << c.in;
}

TEST(NormalizeRgbaColor, RefusesEveryMalformedColourWithOneMessage) {
    // Several entries are chosen to pass a weaker check. "é" takes two bytes in UTF-8, so
    // "#éabcdef" has the nine bytes of a good colour. The full-width digit gives nine characters
    // but eleven bytes. A number parser such as strtol would accept the sign in "#+bcdef12" and
    // skip the blank in "# bcdef12".
    const char* bad[] = {
        "#abcdef",     // no alpha
        "abcdef12",    // no "#"
        "0abcdef12",   // right length, no "#"
        "#abcdeg12",   // one non-hexadecimal digit
        "#abcdef123",  // too long
        "",            // empty
        "   ",         // blank
        "# bcdef12",   // inner blank
        "#abcdef1２",  // full-width digit (non-ASCII)
        "#éabcdef",    // non-ASCII letter, nine bytes in all
        "##abcdef1",   // two hashes
        "#+bcdef12",   // sign
    };
    for (const char* c : bad) {
        try {
            _normalize_rgba_color(c);
            // Reached only when the call returns without throwing. The failure is non-fatal, so
            // the remaining colours are still tried. An exception of another type is not caught
            // here and fails the test by escaping it.
            ADD_FAILURE() << "accepted " << c;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "颜色必须使用 '#RRGGBBAA' 格式") << c;
        }
    }
}

TEST(Chroma, RecordKeysValuesAndUpperCaseIdentifier) {
    // The numbers after the colour are intensity, shadow, edge smoothing and spill, in that order.
    // All four differ, so two swapped arguments would show up in the record.
    Chroma chroma(" #00FF00FF ", 0.2, 0.1, 0.05, 0.3);
    EXPECT_TRUE(std::regex_match(chroma.global_id, kUpperHyphenId)) << chroma.global_id;
    json expected = json::parse(R"({
        "color": "#00ff00ff",
        "edge_smooth_value": 0.05,
        "id": "",
        "intensity_value": 0.2,
        "shadow_value": 0.1,
        "should_transfer_color": true,
        "spill_value": 0.3,
        "type": "chroma",
        "version": "v2"
    })");
    // The identifier is made at construction and can't be written into the literal. Assigning to a
    // key that is already there keeps its position, which is why the literal holds a placeholder
    // for it.
    expected["id"] = chroma.global_id;
    json got = chroma.export_json();
    // Comparing the dumped text is stricter than comparing json values: it also tells 1.0 from 1,
    // which json equality treats as the same number.
    EXPECT_EQ(got.dump(), expected.dump());
    EXPECT_TRUE(got["intensity_value"].is_number_float());
}

TEST(Chroma, IllFormedColourBuildsNothing) {
    EXPECT_THROW(Chroma("#00ff00", 0.2, 0, 0, 0), ValueError);
}

TEST(BackgroundFilling, BothFieldsWrittenWhateverTheType) {
    BackgroundFilling blur("canvas_blur", 0.375, "#ABCDEF00");
    EXPECT_TRUE(std::regex_match(blur.global_id, kHexId));
    // The type is a blur, yet the colour is still normalised and written. The last check below
    // shows the other side: a bad colour is refused even for a blur.
    json got = blur.export_json();
    EXPECT_EQ(keys_of(got),
              (std::vector<std::string>{"id", "type", "blur", "color", "source_platform"}));
    EXPECT_EQ(got["type"], "canvas_blur");
    EXPECT_EQ(got["color"], "#abcdef00");
    EXPECT_TRUE(got["blur"].is_number_float());
    EXPECT_DOUBLE_EQ(got["blur"].get<double>(), 0.375);
    // The type has to be checked separately, because the comparison with 0 on the next line would
    // also hold for 0.0.
    EXPECT_TRUE(got["source_platform"].is_number_integer());
    EXPECT_EQ(got["source_platform"], 0);
    EXPECT_THROW(BackgroundFilling("canvas_blur", 0.0625, "red"), ValueError);
}

// ------------------------------------------------------------------ masks

TEST(Mask, RecordHasConfigInAlphabeticalOrderAndTypeBeforeId) {
    auto heart = MaskType::from_name("爱心").record();
    // Arguments after the row are centre x, centre y, width, height, aspect ratio, rotation,
    // invert, feather and round corner. The constructor takes finished fractions and writes them
    // as given; pixel and percentage conversion belongs to the segment's add_mask.
    Mask mask(heart, 0.5, -0.25, 0.5575, 0.5, 1.115, 30.0, true, 0.1, 0.0);
    EXPECT_TRUE(std::regex_match(mask.global_id, kHexId));
    json expected = json::parse(R"({
        "config": {
            "aspectRatio": 1.115,
            "centerX": 0.5,
            "centerY": -0.25,
            "feather": 0.1,
            "height": 0.5,
            "invert": true,
            "rotation": 30.0,
            "roundCorner": 0.0,
            "width": 0.5575
        },
        "id": "ID",
        "name": "爱心",
        "platform": "all",
        "position_info": "",
        "resource_type": "geometric_shape",
        "resource_id": "6794051276482023949",
        "type": "mask"
    })");
    expected["id"] = mask.global_id;
    json got = mask.export_json();
    EXPECT_EQ(got.dump(), expected.dump());
    for (const char* key : {"aspectRatio", "centerX", "feather", "roundCorner", "rotation"}) {
        EXPECT_TRUE(got["config"][key].is_number_float()) << key;
    }
    EXPECT_TRUE(got["config"]["invert"].is_boolean());
}

// --------------------------------------------------------------- effects

TEST(VideoEffect, TypeFollowsTheTable) {
    VideoEffect scene(VideoSceneEffectType::from_name("1998"));
    // The lookup is by "BOOM", but the row it finds is named with a full-width exclamation mark,
    // and the effect keeps the row's spelling.
    VideoEffect face(VideoCharacterEffectType::from_name("BOOM"));
    EXPECT_EQ(scene.export_json()["type"], "video_effect");
    EXPECT_EQ(face.export_json()["type"], "face_effect");
    EXPECT_EQ(face.name, "BOOM！");
    EXPECT_EQ(face.effect_id, "1378605");
    EXPECT_EQ(face.resource_id, "6999560597230588429");
}

// Parameters are given on a scale of 0 to 100 and mapped onto each row's own range. Here nullopt
// keeps the default 0.5, 0 gives the minimum 0.3 and 100 gives the maximum 2.0. The two parameters
// left off the end of the list also take their defaults. The final argument, 2, becomes
// apply_target_type.
TEST(VideoEffect, FullRecordWithConvertedParameters) {
    // 好吃: vertical shift 0.5 (0.0-1.2), horizontal shift 0.6 (0.3-2.6),
    // size 0.5 (0.3-2.0), sticker 1.0, background animation 1.0.
    VideoEffect effect(VideoCharacterEffectType::from_name("好吃"),
                       ParamValues{std::nullopt, 0.0, 100.0}, 2);
    json expected = json::parse(R"({
        "adjust_params": [
            {"default_value": 0.5, "max_value": 1.2, "min_value": 0.0,
             "name": "effects_adjust_vertical_shift", "parameterIndex": 0, "portIndex": 0,
             "value": 0.5},
            {"default_value": 0.6, "max_value": 2.6, "min_value": 0.3,
             "name": "effects_adjust_horizontal_shift", "parameterIndex": 1, "portIndex": 0,
             "value": 0.3},
            {"default_value": 0.5, "max_value": 2.0, "min_value": 0.3,
             "name": "effects_adjust_size", "parameterIndex": 2, "portIndex": 0,
             "value": 2.0},
            {"default_value": 1.0, "max_value": 1.0, "min_value": 0.0,
             "name": "sticker", "parameterIndex": 3, "portIndex": 0, "value": 1.0},
            {"default_value": 1.0, "max_value": 1.0, "min_value": 0.0,
             "name": "effects_adjust_background_animation", "parameterIndex": 4,
             "portIndex": 0, "value": 1.0}
        ],
        "apply_target_type": 2,
        "apply_time_range": null,
        "category_id": "",
        "category_name": "",
        "common_keyframes": [],
        "disable_effect_faces": [],
        "effect_id": "1626122",
        "formula_id": "",
        "id": "ID",
        "name": "好吃",
        "platform": "all",
        "render_index": 11000,
        "resource_id": "7075218981442818596",
        "source_platform": 0,
        "time_range": null,
        "track_render_index": 0,
        "type": "face_effect",
        "value": 1.0,
        "version": ""
    })");
    expected["id"] = effect.global_id;
    json got = effect.export_json();
    EXPECT_EQ(got.dump(), expected.dump());
    EXPECT_TRUE(got["value"].is_number_float());
}

// Values just outside 0 to 100 are a ValueError, whereas a row from a foreign table is a
// TypeError. The constructor call with a filter row compiles, so that mistake is found only at run
// time.
TEST(VideoEffect, RefusesOutOfRangeValuesAndOtherTables) {
    EXPECT_THROW(VideoEffect(VideoSceneEffectType::from_name("1998"), ParamValues{100.5}),
                 ValueError);
    EXPECT_THROW(VideoEffect(VideoSceneEffectType::from_name("1998"), ParamValues{-1.0}),
                 ValueError);
    try {
        VideoEffect effect(FilterType::from_name("1980"));
        ADD_FAILURE() << "a filter made a video effect";
    } catch (const TypeError& e) {
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        // The rest of the message is left open except that it must contain the table's name.
        EXPECT_EQ(std::string(e.what()).rfind("Invalid effect meta type ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("FilterType"), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------- filters

TEST(Filter, RecordKeepsParametersOutAndStrengthInValue) {
    auto row = FilterType::from_name("电影柔光").record();  // lists an "intensity" parameter
    // The strength is already a fraction here and lands unchanged in "value". Although the row
    // lists a parameter of its own, "adjust_params" stays empty.
    Filter filter(row, 0.5);
    json expected = json::parse(R"({
        "adjust_params": [],
        "algorithm_artifact_path": "",
        "apply_target_type": 0,
        "bloom_params": null,
        "category_id": "",
        "category_name": "",
        "color_match_info": {"source_feature_path": "", "target_feature_path": "",
                             "target_image_path": ""},
        "effect_id": "7447126702137904420",
        "enable_skin_tone_correction": false,
        "exclusion_group": [],
        "face_adjust_params": [],
        "formula_id": "",
        "id": "ID",
        "intensity_key": "",
        "multi_language_current": "",
        "name": "电影柔光",
        "panel_id": "",
        "platform": "all",
        "resource_id": "7447126702137904420",
        "source_platform": 1,
        "sub_type": "none",
        "time_range": null,
        "type": "filter",
        "value": 0.5,
        "version": ""
    })");
    expected["id"] = filter.global_id;
    EXPECT_EQ(filter.export_json().dump(), expected.dump());
}

// ------------------------------------------------------------ transitions

TEST(Transition, DefaultDurationOnlyWhenAbsent) {
    auto space = TransitionType::from_name("3D空间");
    Transition by_default(space);
    // An explicit 0 is a real duration and must not fall back to the row's 1500000 microseconds.
    // Only leaving the argument out selects the default, so a plain test for a zero value would be
    // wrong here.
    Transition zero(space, 0);
    EXPECT_EQ(by_default.duration, 1500000);
    EXPECT_EQ(zero.export_json()["duration"], 0);
    json expected = json::parse(R"({
        "category_id": "",
        "category_name": "",
        "duration": 1500000,
        "effect_id": "1506926",
        "id": "ID",
        "is_overlap": true,
        "name": "3D空间",
        "platform": "all",
        "resource_id": "7049979667406656014",
        "type": "transition"
    })");
    expected["id"] = by_default.global_id;
    EXPECT_EQ(by_default.export_json().dump(), expected.dump());
    // The overlap flag is taken from the row: true for the transition above, false for this one.
    EXPECT_FALSE(Transition(TransitionType::from_name("中心旋转")).is_overlap);
}

// -------------------------------------------------------------- mix modes

TEST(MixMode, RecordOrder) {
    // This record starts with "type" and ends with "id", unlike the mostly alphabetical records
    // above, and the text comparison pins that. "value" is written as 1.0 although no strength is
    // passed.
    MixMode mode(MixModeType::from_name("滤色").record());
    json expected = json::parse(R"({
        "type": "mix_mode",
        "name": "滤色",
        "effect_id": "871339",
        "resource_id": "6758325170760323597",
        "value": 1.0,
        "apply_target_type": 0,
        "platform": "all",
        "source_platform": 0,
        "category_id": "",
        "category_name": "",
        "sub_type": "none",
        "time_range": null,
        "id": "ID"
    })");
    expected["id"] = mode.global_id;
    json got = mode.export_json();
    EXPECT_EQ(got.dump(), expected.dump());
    EXPECT_TRUE(got["value"].is_number_float());
}
