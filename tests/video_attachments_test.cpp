// Records a video segment carries: colour normaliser, chroma keys,
// background fillings, masks, effects, filters, transitions and mix modes.
#include <gtest/gtest.h>

#include <regex>

#include "kestrum/exceptions.hpp"
#include "kestrum/video_segment.hpp"

using namespace kestrum;
using json = nlohmann::ordered_json;

namespace {

const std::regex kHexId("[0-9a-f]{32}");
const std::regex kUpperHyphenId("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

std::vector<std::string> keys_of(const json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace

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
            ADD_FAILURE() << "accepted " << c;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "颜色必须使用 '#RRGGBBAA' 格式") << c;
        }
    }
}

TEST(Chroma, RecordKeysValuesAndUpperCaseIdentifier) {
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
    expected["id"] = chroma.global_id;
    json got = chroma.export_json();
    EXPECT_EQ(got.dump(), expected.dump());
    EXPECT_TRUE(got["intensity_value"].is_number_float());
}

TEST(Chroma, IllFormedColourBuildsNothing) {
    EXPECT_THROW(Chroma("#00ff00", 0.2, 0, 0, 0), ValueError);
}

TEST(BackgroundFilling, BothFieldsWrittenWhateverTheType) {
    BackgroundFilling blur("canvas_blur", 0.375, "#ABCDEF00");
    EXPECT_TRUE(std::regex_match(blur.global_id, kHexId));
    json got = blur.export_json();
    EXPECT_EQ(keys_of(got),
              (std::vector<std::string>{"id", "type", "blur", "color", "source_platform"}));
    EXPECT_EQ(got["type"], "canvas_blur");
    EXPECT_EQ(got["color"], "#abcdef00");
    EXPECT_TRUE(got["blur"].is_number_float());
    EXPECT_DOUBLE_EQ(got["blur"].get<double>(), 0.375);
    EXPECT_TRUE(got["source_platform"].is_number_integer());
    EXPECT_EQ(got["source_platform"], 0);
    EXPECT_THROW(BackgroundFilling("canvas_blur", 0.0625, "red"), ValueError);
}
