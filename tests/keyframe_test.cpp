// Keyframes: ordering within a list, identifiers and the exported records.
#include "kestrum/keyframe.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kestrum/json_text.hpp"

namespace {

using kestrum::Keyframe;
using kestrum::KeyframeList;
using kestrum::KeyframeProperty;
using json = nlohmann::ordered_json;

// Reads the offsets in stored order without sorting them, so a comparison with a literal list
// checks the order the list itself keeps.
std::vector<int64_t> offsets(const KeyframeList& list) {
    std::vector<int64_t> out;
    for (const auto& kf : list.keyframes) out.push_back(kf.time_offset);
    return out;
}

TEST(KeyframeList, KeepsKeyframesInAscendingOffsetAndEqualOffsetsInAddedOrder) {
    KeyframeList list(KeyframeProperty::alpha);
    // The later keyframe is added first, so the next call has to insert in front of it. Appending
    // alone would fail the check below.
    list.add_keyframe(2000000, 1.0);
    list.add_keyframe(1000000, 0.0);
    EXPECT_EQ(offsets(list), (std::vector<int64_t>{1000000, 2000000}));

    list.add_keyframe(1000000, 0.25);  // same offset: after the earlier one
    list.add_keyframe(3000000, 0.5);
    // A negative offset is accepted as it is and sorts before all the others.
    list.add_keyframe(-5, 0.75);
    list.add_keyframe(1000000, 0.125);
    EXPECT_EQ(offsets(list),
              (std::vector<int64_t>{-5, 1000000, 1000000, 1000000, 2000000, 3000000}));
    std::vector<double> at_one_second;
    for (const auto& kf : list.keyframes) {
        if (kf.time_offset == 1000000) at_one_second.push_back(kf.values.at(0));
    }
    // The values 0.0, 0.25, 0.125 are neither rising nor falling, so only the order of adding
    // explains them. Sorting equal offsets by value would fail.
    EXPECT_EQ(at_one_second, (std::vector<double>{0.0, 0.25, 0.125}));

    json exported = list.export_json();
    // ASSERT ends the test on a wrong count, before the lines below index into the array. Entry 0
    // is the keyframe at -5, so entries 1 and 2 are the first two at 1000000.
    ASSERT_EQ(exported["keyframe_list"].size(), 6u);
    EXPECT_EQ(exported["keyframe_list"][1]["values"][0], 0.0);
    EXPECT_EQ(exported["keyframe_list"][2]["values"][0], 0.25);
    EXPECT_NE(exported["keyframe_list"][1]["id"], exported["keyframe_list"][2]["id"]);
}

TEST(Keyframe, EveryKeyframeAndListGetsItsOwnIdentifier) {
    std::set<std::string> ids;
    // Each round makes one keyframe and one list, so 50 rounds give 100 identifiers. The set drops
    // duplicates, and a final size of 100 proves that keyframes and lists share none.
    for (int i = 0; i < 50; ++i) {
        Keyframe kf(0, 1.0);
        KeyframeList list(KeyframeProperty::volume);
        for (const std::string& id : {kf.kf_id, list.list_id}) {
            EXPECT_EQ(id.size(), 32u);
            EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
            ids.insert(id);
        }
    }
    EXPECT_EQ(ids.size(), 100u);
}

TEST(Keyframe, ExportsItsRecordInOrder) {
    Keyframe kf(1500000, 0.5);
    // The text is compared rather than the parsed value, which fixes the member order and the
    // float form of the control points. The identifier differs for each keyframe, so it is spliced
    // into the expected text.
    EXPECT_EQ(kestrum::dump_draft_json(kf.export_json()),
              "{\n"
              "    \"curveType\": \"Line\",\n"
              "    \"graphID\": \"\",\n"
              "    \"left_control\": {\n"
              "        \"x\": 0.0,\n"
              "        \"y\": 0.0\n"
              "    },\n"
              "    \"right_control\": {\n"
              "        \"x\": 0.0,\n"
              "        \"y\": 0.0\n"
              "    },\n"
              "    \"id\": \"" +
                  kf.kf_id +
                  "\",\n"
                  "    \"time_offset\": 1500000,\n"
                  "    \"values\": [\n"
                  "        0.5\n"
                  "    ]\n"
                  "}");
    Keyframe whole(0, 1.0);
    // A whole value must keep its decimal point in the file, while the offset must stay an
    // integer.
    EXPECT_EQ(kestrum::dump_compact_json(whole.export_json()["values"]), "[1.0]");
    EXPECT_TRUE(whole.export_json()["time_offset"].is_number_integer());
}

TEST(KeyframeList, ExportsItsRecordInOrder) {
    KeyframeList list(KeyframeProperty::volume);
    // A list without keyframes still writes its keyframe_list member, as an empty array.
    EXPECT_EQ(kestrum::dump_compact_json(list.export_json()),
              "{\"id\": \"" + list.list_id +
                  "\", \"keyframe_list\": [], \"material_id\": \"\", \"property_type\": "
                  "\"KFTypeVolume\"}");
    list.add_keyframe(0, 1.0);
    json exported = list.export_json();
    // The list embeds the keyframe's own record, identifier included, so a change to
    // Keyframe::export_json shows up here as well.
    EXPECT_EQ(exported["keyframe_list"][0], list.keyframes[0].export_json());
}

TEST(KeyframeProperty, NamesAndFileNamesOfEveryMember) {
    struct Row {
        KeyframeProperty property;
        const char* name;
        const char* value;
    };
    // The rows must follow the order of kAllKeyframeProperties, since the loop compares both by
    // index. A new property goes at the same position in each. UNIFORM_SCALE has no KFType prefix,
    // so file names can't be derived from the member names.
    const Row rows[] = {
        {KeyframeProperty::position_x, "position_x", "KFTypePositionX"},
        {KeyframeProperty::position_y, "position_y", "KFTypePositionY"},
        {KeyframeProperty::rotation, "rotation", "KFTypeRotation"},
        {KeyframeProperty::scale_x, "scale_x", "KFTypeScaleX"},
        {KeyframeProperty::scale_y, "scale_y", "KFTypeScaleY"},
        {KeyframeProperty::uniform_scale, "uniform_scale", "UNIFORM_SCALE"},
        {KeyframeProperty::alpha, "alpha", "KFTypeAlpha"},
        {KeyframeProperty::saturation, "saturation", "KFTypeSaturation"},
        {KeyframeProperty::contrast, "contrast", "KFTypeContrast"},
        {KeyframeProperty::brightness, "brightness", "KFTypeBrightness"},
        {KeyframeProperty::volume, "volume", "KFTypeVolume"},
    };
    // ASSERT rather than EXPECT, because the loop uses the length of rows to index the other table
    // and could run past its end.
    ASSERT_EQ(std::size(rows), std::size(kestrum::kAllKeyframeProperties));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(kestrum::kAllKeyframeProperties[i], row.property);
        EXPECT_EQ(kestrum::keyframe_property_name(row.property), row.name);
        EXPECT_EQ(kestrum::keyframe_property_value(row.property), row.value);
        // Together with the two lines above, the reverse lookups show that each property survives
        // the way to text and back.
        EXPECT_EQ(kestrum::keyframe_property_from_name(row.name), row.property);
        EXPECT_EQ(kestrum::keyframe_property_from_value(row.value), row.property);
        EXPECT_EQ(KeyframeList(row.property).export_json()["property_type"], row.value);
    }
    // Names and file names are separate sets: each lookup refuses the other's text. An unknown
    // text gives nullopt and not an exception.
    EXPECT_EQ(kestrum::keyframe_property_from_name("KFTypeAlpha"), std::nullopt);
    EXPECT_EQ(kestrum::keyframe_property_from_value("alpha"), std::nullopt);
}

}  // namespace
