// Segment foundations: the records of speed, fade and clip settings, the
// timeline accessors, the uniform-scale keyframe rules and the three layers of
// the segment record.
#include "kestrum/segment.hpp"

#include <gtest/gtest.h>

#include "kestrum/exceptions.hpp"
#include "support/masked_json.hpp"

using namespace kestrum;
using kestrum::testing::masked;
using kestrum::testing::record_text;
using json = nlohmann::ordered_json;

namespace {

// The JSON type is the ordered one, which keeps keys as they were inserted, so comparing the
// result with a list checks the order of the keys as well as their names.
std::vector<std::string> keys_of(const json& record) {
    std::vector<std::string> out;
    for (const auto& [key, value] : record.items()) out.push_back(key);
    return out;
}

// Reads the exported record rather than the segment's own lists, and gives one name per keyframe
// list in the order they are written. A record without "common_keyframes" would give an empty
// result, because a null JSON value iterates as empty.
std::vector<std::string> property_types(const BaseSegment& segment) {
    std::vector<std::string> out;
    json record = segment.export_json();
    for (const auto& list : record["common_keyframes"]) {
        out.push_back(list["property_type"]);
    }
    return out;
}

}  // namespace

TEST(SegmentRecords, SpeedFadeAndClipSettingsWriteTheirKeysInOrder) {
    Speed speed(2.0);
    // The identifier differs from one record to the next, so it is swapped for a fixed placeholder
    // first. Everything else, key order and indentation included, is compared as exact text.
    EXPECT_EQ(masked(record_text(speed.export_json()), {{speed.global_id, "<speed>"}}),
              R"({
    "curve_speed": null,
    "id": "<speed>",
    "mode": 0,
    "speed": 2.0,
    "type": "speed"
})");

    AudioFade fade(1000000, 250000);
    EXPECT_EQ(masked(record_text(fade.export_json()), {{fade.fade_id, "<fade>"}}), R"({
    "id": "<fade>",
    "fade_in_duration": 1000000,
    "fade_out_duration": 250000,
    "fade_type": 0,
    "type": "audio_fade"
})");

    // Default settings leave the picture as it is: opaque, not flipped, not turned, scale 1 and no
    // shift. The two raw strings join into one line of text.
    EXPECT_EQ(
        dump_compact_json(ClipSettings{}.export_json()),
        R"({"alpha": 1.0, "flip": {"horizontal": false, "vertical": false}, "rotation": 0.0, )"
        R"("scale": {"x": 1.0, "y": 1.0}, "transform": {"x": 0.0, "y": 0.0}})");
    // Designated initializers must follow the order in which the fields are declared, and fields
    // left out keep their defaults: scale_x is not named here and is still written as 1.0 beside
    // the 2.0 of scale_y.
    ClipSettings moved{.alpha = 0.5,
                       .flip_vertical = true,
                       .rotation = -90.0,
                       .scale_y = 2.0,
                       .transform_y = -0.8};
    EXPECT_EQ(
        dump_compact_json(moved.export_json()),
        R"({"alpha": 0.5, "flip": {"horizontal": false, "vertical": true}, "rotation": -90.0, )"
        R"("scale": {"x": 1.0, "y": 2.0}, "transform": {"x": 0.0, "y": -0.8}})");
}

TEST(SegmentRecords, EveryRecordGetsAFreshIdentifier) {
    // Both records of each pair get equal arguments, so an identifier derived from the contents
    // would come out the same and fail here.
    Speed a(1.0), b(1.0);
    AudioFade c(0, 0), d(0, 0);
    BaseSegment e("m", Timerange(0, 1)), f("m", Timerange(0, 1));
    EXPECT_NE(a.global_id, b.global_id);
    EXPECT_NE(c.fade_id, d.fade_id);
    EXPECT_NE(e.segment_id, f.segment_id);
    EXPECT_EQ(e.segment_id.size(), 32u);
}

// The second argument of Timerange is a duration, not an end, so this range ends at 1000000 +
// 5000000 = 6000000. Moving the start keeps the duration (3000000 + 5000000 = 8000000), and
// changing the duration keeps the start (3000000 + 1000000 = 4000000).
TEST(BaseSegment, StartAndDurationWriteTheTargetRangeAndEndFollows) {
    BaseSegment segment("material", Timerange(1000000, 5000000));
    EXPECT_EQ(segment.end(), 6000000);
    segment.set_start(3000000);
    EXPECT_EQ(segment.target_timerange, Timerange(3000000, 5000000));
    EXPECT_EQ(segment.end(), 8000000);
    EXPECT_EQ(segment.duration(), 5000000);
    segment.set_duration(1000000);
    EXPECT_EQ(segment.end(), 4000000);
    EXPECT_EQ(segment.start(), 3000000);
}

// A range includes its start but not its end. The first segment covers 0 up to 10000000, so one
// that starts at 10000000 is free of it, while one that starts at 9999999 shares a single
// microsecond. Each pair is asked both ways because the answer must not depend on which segment is
// asked.
TEST(BaseSegment, SegmentsThatOnlyTouchDoNotOverlap) {
    BaseSegment a("m", Timerange(0, 10000000));
    BaseSegment touching("m", Timerange(10000000, 5000000));
    BaseSegment inside("m", Timerange(9999999, 5000000));
    EXPECT_FALSE(a.overlaps(touching));
    EXPECT_FALSE(touching.overlaps(a));
    EXPECT_TRUE(a.overlaps(inside));
    EXPECT_TRUE(inside.overlaps(a));
}

TEST(MediaSegment, ExtraRefsStartWithItsOwnSpeedAndAbsentSourceIsNull) {
    MediaSegment segment("mat", std::nullopt, Timerange(0, 3000000), 1.5, 0.8, true);
    json record = segment.export_json();
    // The segment creates its Speed record itself and lists that identifier first; materials
    // attached later follow it.
    EXPECT_EQ(record["extra_material_refs"], json::array({segment.speed->global_id}));
    EXPECT_EQ(record["speed"], 1.5);
    EXPECT_TRUE(record["source_timerange"].is_null());
    EXPECT_EQ(record["volume"], 0.8);
    EXPECT_EQ(record["is_tone_modify"], true);

    // The record reads the Speed record, so a change to it shows.
    segment.speed->speed = 3.0;
    EXPECT_EQ(segment.export_json()["speed"], 3.0);
}

// Follows one flag through its life. It starts on, and uniform keys are stored as scale x keys
// while it is on. Keying scale_y turns it off, and from then on a uniform key is refused, since x
// and y may now differ.
TEST(VisualSegment, UniformScaleGoesToScaleXUntilScaleXOrYIsKeyed) {
    // Two seconds of source at speed 0.5 fill four seconds of the timeline, so the two ranges and
    // the speed agree.
    VisualSegment segment("m", Timerange(0, 2000000), Timerange(0, 4000000), 0.5, 1.0, false);
    segment.add_keyframe(KeyframeProperty::uniform_scale, 0, 1.0);
    EXPECT_TRUE(segment.uniform_scale);
    // A uniform key gets no list of its own; only the exported "on" flag tells it apart from a
    // plain scale x key.
    EXPECT_EQ(property_types(segment), (std::vector<std::string>{"KFTypeScaleX"}));
    EXPECT_EQ(segment.export_json()["uniform_scale"]["on"], true);

    segment.add_keyframe(KeyframeProperty::uniform_scale, 1000000, 1.5);  // same list
    // This turns the flag off although uniform keys already exist. They stay in the scale x list,
    // which is why it still holds two keys below.
    segment.add_keyframe(KeyframeProperty::scale_y, 0, 2.0);
    EXPECT_FALSE(segment.uniform_scale);
    EXPECT_EQ(property_types(segment), (std::vector<std::string>{"KFTypeScaleX", "KFTypeScaleY"}));
    EXPECT_EQ(segment.common_keyframes[0].keyframes.size(), 2u);

    // EXPECT_THROW checks only the type and gives no access to the exception, so the inner handler
    // compares the message and then rethrows. Without the rethrow the outer check would report
    // that nothing was thrown.
    EXPECT_THROW(
        {
            try {
                segment.add_keyframe(KeyframeProperty::uniform_scale, 0, 1.0);
            } catch (const ValueError& e) {
                EXPECT_STREQ(e.what(), "已设置 scale_x 或 scale_y 时, 不能再设置 uniform_scale");
                throw;
            }
        },
        ValueError);
    // The refused call must leave no trace: the flag stays off and the scale x list still has the
    // two keys from before.
    EXPECT_EQ(segment.export_json()["uniform_scale"]["on"], false);
    EXPECT_EQ(segment.common_keyframes[0].keyframes.size(), 2u);
}

TEST(VisualSegment, ScaleXThenUniformScaleIsRefusedAndTheFirstKeyframeStays) {
    VisualSegment segment("m", std::nullopt, Timerange(0, 1000000), 1.0, 1.0, false);
    segment.add_keyframe(KeyframeProperty::scale_x, 0, 1.2);
    // The time differs from that of the existing key, so the refusal comes from the earlier
    // scale_x key and not from two keys at one time.
    EXPECT_THROW(segment.add_keyframe(KeyframeProperty::uniform_scale, 500000, 1.0), ValueError);
    // The ASSERT checks end the test on a mismatch, which keeps the indexing after them inside the
    // vectors.
    ASSERT_EQ(segment.common_keyframes.size(), 1u);
    ASSERT_EQ(segment.common_keyframes[0].keyframes.size(), 1u);
    EXPECT_EQ(segment.common_keyframes[0].keyframes[0].values[0], 1.2);
}

TEST(VisualSegment, ListsFollowFirstUseOrderAndTimeTextsAreRead) {
    VisualSegment segment("m", std::nullopt, Timerange(0, 5000000), 1.0, 1.0, false);
    // The calls chain because add_keyframe returns the segment. An offset may be a text, an
    // integer or a floating-point number of microseconds: "0.5s" becomes 500000 and 2500000.0
    // becomes 2500000.
    segment.add_keyframe(KeyframeProperty::alpha, "1s", 1.0)
        .add_keyframe(KeyframeProperty::position_x, 0, -0.5)
        .add_keyframe(KeyframeProperty::alpha, "0.5s", 0.0)
        .add_keyframe(KeyframeProperty::rotation, 2500000.0, 45.0);
    // The second alpha key joins the existing alpha list, so four calls give three lists, in the
    // order each property was first used.
    EXPECT_EQ(property_types(segment),
              (std::vector<std::string>{"KFTypeAlpha", "KFTypePositionX", "KFTypeRotation"}));
    const auto& alpha = segment.common_keyframes[0].keyframes;
    ASSERT_EQ(alpha.size(), 2u);
    // Keys within a list are ordered by time and not by call: the one at 1s was added first but
    // comes second.
    EXPECT_EQ(alpha[0].time_offset, 500000);
    EXPECT_EQ(alpha[1].time_offset, 1000000);
    EXPECT_EQ(segment.common_keyframes[2].keyframes[0].time_offset, 2500000);
    EXPECT_TRUE(segment.uniform_scale);
}

TEST(VisualSegment, BadTimeTextLeavesTheSegmentUnchanged) {
    VisualSegment segment("m", std::nullopt, Timerange(0, 5000000), 1.0, 1.0, false);
    // A valid scale_x key would turn uniform scale off and open a list. The time text therefore
    // has to be parsed before either change, or a refused call would leave the segment half
    // altered.
    EXPECT_THROW(segment.add_keyframe(KeyframeProperty::scale_x, "500ms", 1.0), ValueError);
    EXPECT_TRUE(segment.uniform_scale);
    EXPECT_TRUE(segment.common_keyframes.empty());
}

// The common keys come first, up to "keyframe_refs"; then the media keys from "source_timerange"
// to "is_tone_modify"; and last the visual keys "clip" and "uniform_scale".
TEST(VisualSegment, WholeRecordHoldsTheThreeLayersInOrder) {
    VisualSegment segment(
        "the-material", Timerange(1000000, 2000000), Timerange(0, 4000000), 0.5, 0.6, false,
        ClipSettings{.flip_horizontal = true, .scale_x = 1.25, .transform_x = 0.5});
    segment.add_keyframe(KeyframeProperty::alpha, 0, 1.0);
    // Added after construction, so it must appear behind the speed identifier in the exported
    // list.
    segment.extra_material_refs.push_back("attached");
    // This reference points into the segment's vector, so no keyframe list may be added while it
    // is in use.
    const auto& list = segment.common_keyframes[0];
    std::string text =
        masked(record_text(segment.export_json()), {{segment.segment_id, "<segment>"},
                                                    {segment.speed->global_id, "<speed>"},
                                                    {list.list_id, "<list>"},
                                                    {list.keyframes[0].kf_id, "<kf>"}});
    EXPECT_EQ(text, R"({
    "enable_adjust": true,
    "enable_color_correct_adjust": false,
    "enable_color_curves": true,
    "enable_color_match_adjust": false,
    "enable_color_wheels": true,
    "enable_lut": true,
    "enable_smart_color_adjust": false,
    "last_nonzero_volume": 1.0,
    "reverse": false,
    "track_attribute": 0,
    "track_render_index": 0,
    "visible": true,
    "id": "<segment>",
    "material_id": "the-material",
    "target_timerange": {
        "start": 0,
        "duration": 4000000
    },
    "common_keyframes": [
        {
            "id": "<list>",
            "keyframe_list": [
                {
                    "curveType": "Line",
                    "graphID": "",
                    "left_control": {
                        "x": 0.0,
                        "y": 0.0
                    },
                    "right_control": {
                        "x": 0.0,
                        "y": 0.0
                    },
                    "id": "<kf>",
                    "time_offset": 0,
                    "values": [
                        1.0
                    ]
                }
            ],
            "material_id": "",
            "property_type": "KFTypeAlpha"
        }
    ],
    "keyframe_refs": [],
    "source_timerange": {
        "start": 1000000,
        "duration": 2000000
    },
    "speed": 0.5,
    "volume": 0.6,
    "extra_material_refs": [
        "<speed>",
        "attached"
    ],
    "is_tone_modify": false,
    "clip": {
        "alpha": 1.0,
        "flip": {
            "horizontal": true,
            "vertical": false
        },
        "rotation": 0.0,
        "scale": {
            "x": 1.25,
            "y": 1.0
        },
        "transform": {
            "x": 0.5,
            "y": 0.0
        }
    },
    "uniform_scale": {
        "on": true,
        "value": 1.0
    }
})");
}

// Compares the complete key list, so a key that is added, dropped or moved in the common layer
// fails here even if its value is harmless.
TEST(BaseSegment, CommonRecordHasExactlyItsKeys) {
    BaseSegment segment("m", Timerange(0, 1));
    EXPECT_EQ(keys_of(segment.export_json()),
              (std::vector<std::string>{
                  "enable_adjust", "enable_color_correct_adjust", "enable_color_curves",
                  "enable_color_match_adjust", "enable_color_wheels", "enable_lut",
                  "enable_smart_color_adjust", "last_nonzero_volume", "reverse", "track_attribute",
                  "track_render_index", "visible", "id", "material_id", "target_timerange",
                  "common_keyframes", "keyframe_refs"}));
    // JSON numbers compare equal across types (1 equals 1.0) but are written differently, so the
    // types are checked on their own.
    EXPECT_TRUE(segment.export_json()["last_nonzero_volume"].is_number_float());
    EXPECT_TRUE(segment.export_json()["track_attribute"].is_number_integer());
}
