// Standalone effect and filter segments.
#include "kestrum/effect_segment.hpp"

#include <gtest/gtest.h>

#include "kestrum/exceptions.hpp"

using namespace kestrum;
using json = nlohmann::ordered_json;

namespace {

std::vector<std::string> keys_of(const json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

const std::vector<std::string> kCommonKeys = {"enable_adjust",
                                              "enable_color_correct_adjust",
                                              "enable_color_curves",
                                              "enable_color_match_adjust",
                                              "enable_color_wheels",
                                              "enable_lut",
                                              "enable_smart_color_adjust",
                                              "last_nonzero_volume",
                                              "reverse",
                                              "track_attribute",
                                              "track_render_index",
                                              "visible",
                                              "id",
                                              "material_id",
                                              "target_timerange",
                                              "common_keyframes",
                                              "keyframe_refs"};

}  // namespace

TEST(EffectSegment, WrapsAnEffectOfTheEffectTrack) {
    EffectSegment scene(VideoSceneEffectType::from_name("1998"), Timerange(SEC, 2 * SEC));
    EffectSegment face(VideoCharacterEffectType::from_name("BOOM"), Timerange(0, SEC),
                       ParamValues{100.0});
    EXPECT_EQ(scene.effect_inst->apply_target_type, 2);
    EXPECT_EQ(scene.effect_inst->effect_type, "video_effect");
    EXPECT_EQ(face.effect_inst->effect_type, "face_effect");
    EXPECT_DOUBLE_EQ(face.effect_inst->adjust_params[0].value, 1.0);

    json record = scene.export_json();
    EXPECT_EQ(keys_of(record), kCommonKeys);
    EXPECT_EQ(record["material_id"], scene.effect_inst->export_json()["id"]);
    EXPECT_EQ(record["target_timerange"],
              json::parse(R"({"start": 1000000, "duration": 2000000})"));
}

TEST(EffectSegment, SurplusValuesAreDroppedButRangesChecked) {
    EffectSegment s(VideoSceneEffectType::from_name("1998"), Timerange(0, SEC),
                    ParamValues{10.0, 20.0, 30.0, 40.0});
    ASSERT_EQ(s.effect_inst->adjust_params.size(), 2u);
    EXPECT_DOUBLE_EQ(s.effect_inst->adjust_params[1].value, 0.2);
    EXPECT_THROW(EffectSegment(VideoSceneEffectType::from_name("1998"), Timerange(0, SEC),
                               ParamValues{150.0}),
                 ValueError);
}

TEST(FilterSegment, WrapsAFilterOfTheFilterTrack) {
    FilterSegment s(FilterType::from_name("1980"), Timerange(0, 3 * SEC), 0.75);
    EXPECT_EQ(s.material->apply_target_type, 0);
    EXPECT_DOUBLE_EQ(s.material->intensity, 0.75);
    json record = s.export_json();
    EXPECT_EQ(keys_of(record), kCommonKeys);
    EXPECT_EQ(record["material_id"], s.material->export_json()["id"]);
    EXPECT_EQ(s.material->export_json()["value"], 0.75);
}
