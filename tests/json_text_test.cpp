// The exact JSON text of the draft files: float forms, escapes, indentation,
// compact separators, member order and the refusals.
#include "kestrum/json_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "kestrum/exceptions.hpp"

namespace {

using kestrum::dump_compact_json;
using kestrum::dump_draft_json;
using kestrum::find_duplicate_keys;
using kestrum::format_json_float;
using kestrum::JsonDuplicateKey;
using kestrum::JsonPathStep;
using json = nlohmann::ordered_json;

// Binary mode keeps every byte as stored, so a comparison also covers line endings. A file that
// can't be opened records a non-fatal failure and the function still returns, with an empty
// string. A test that compares the text then fails a second time, and one that parses it ends with
// a parse exception.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(KESTRUM_FIXTURES_DIR) + "/json_text/" + name, std::ios::binary);
    EXPECT_TRUE(in) << "missing fixture " << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One row of the table below. The expected text also serves as the label in a failure message.
struct FloatCase {
    double value;
    const char* text;
};

TEST(JsonFloatText, ShortestRoundTripFormsWithWholeFloatsEndingInPointZero) {
    // The rows sit on both sides of each switch of notation. 0.0001 stays positional while 1e-05
    // takes an exponent of at least two digits, and 9999999999999998.0 stays positional while 1e16
    // becomes 1e+16. The sum 0.1 + 0.2 needs all 17 significant digits to read back as the same
    // double.
    const FloatCase cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {-2.5, "-2.5"},
        {1.5e-05, "1.5e-05"},
        {1.2345e+16, "1.2345e+16"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {30.0, "30.0"},
    };
    for (const auto& c : cases) {
        // Comparing texts rather than numbers matters for zero: -0.0 == 0.0 holds for doubles, so
        // only the text shows that the sign was kept.
        EXPECT_EQ(format_json_float(c.value), c.text) << "value " << c.text;
        // A lone number has no members to indent or separate, so both dump forms must give exactly
        // the text of the direct call.
        EXPECT_EQ(dump_draft_json(json(c.value)), c.text);
        EXPECT_EQ(dump_compact_json(json(c.value)), c.text);
    }
}

// Fifteen hundred doubles (random bit patterns, decimals, powers of ten) with
// the text the draft files carry for them.
TEST(JsonFloatText, MatchesReferenceTextsForManyDoubles) {
    // Each data line holds the bit pattern in hexadecimal, one space and the expected text. Blank
    // lines and lines starting with # are skipped.
    std::istringstream lines(read_fixture("float_repr.txt"));
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        // ASSERT ends the test on a malformed line. Going on with npos would make space + 1 wrap
        // to 0 and compare the number with the whole line.
        auto space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        // The bit pattern names the double exactly, so no decimal parser has a say in which value
        // is tested. For example, 3ff0000000000000 is 1.0.
        uint64_t bits = std::stoull(line.substr(0, space), nullptr, 16);
        double value = std::bit_cast<double>(bits);
        EXPECT_EQ(format_json_float(value), line.substr(space + 1)) << "bits " << line;
        ++checked;
    }
    // Without this floor, an empty fixture would run the loop zero times and the test would pass
    // without having compared a number.
    EXPECT_GT(checked, 1000);
}

TEST(JsonFloatText, RefusesNonFiniteNumbers) {
    for (double v :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(format_json_float(v), kestrum::ValueError);
        // The bad number sits inside an array inside an object, after a valid element, so the
        // refusal has to come out of a partly written document. The library's own dump() would
        // write null here instead of throwing.
        json doc = {{"a", json::array({1, v})}};
        EXPECT_THROW(dump_draft_json(doc), kestrum::ValueError);
        EXPECT_THROW(dump_compact_json(doc), kestrum::ValueError);
    }
}

struct ScalarCase {
    json value;
    const char* text;
};

TEST(JsonText, ScalarsIntegersAndEscapes) {
    // The largest uint64_t would come out as -1 if it passed through a signed type. The control
    // character row gives its length, 4, because a plain C string would end at the leading zero
    // byte. Characters below 0x20 are escaped, while 0x7f, the slash and non-ASCII text go out
    // unchanged.
    const ScalarCase cases[] = {
        {json(nullptr), "null"},
        {json(true), "true"},
        {json(false), "false"},
        {json(0), "0"},
        {json(-1), "-1"},
        {json(int64_t{10800000000}), "10800000000"},
        {json(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
        {json(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {json(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {json("中文字幕"), "\"中文字幕\""},
        {json("😀 é"), "\"😀 é\""},
        {json("a\"b\\c/d"), "\"a\\\"b\\\\c/d\""},
        {json("\n\r\t\b\f"), "\"\\n\\r\\t\\b\\f\""},
        {json(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\""},
        {json(""), "\"\""},
        {json::array(), "[]"},
        {json::object(), "{}"},
    };
    for (const auto& c : cases) {
        // Scalars and empty containers hold nothing to put on a line of its own, so one expected
        // text serves both forms.
        EXPECT_EQ(dump_draft_json(c.value), c.text);
        EXPECT_EQ(dump_compact_json(c.value), c.text);
    }
}

TEST(JsonText, IndentedFormPutsEveryMemberOnItsOwnLineAndKeepsOrder) {
    // The keys are added in the order z, a, 名, e, which is not sorted. An implementation that
    // sorted them, or a switch to the plain json type, would put a first and fail.
    json doc = json::object();
    doc["z"] = 1;
    doc["a"] = json::array({1.0, "x", json::array(), json::object()});
    doc["名"] = json::object({{"k", nullptr}});
    doc["e"] = json::object();
    EXPECT_EQ(dump_draft_json(doc),
              "{\n"
              "    \"z\": 1,\n"
              "    \"a\": [\n"
              "        1.0,\n"
              "        \"x\",\n"
              "        [],\n"
              "        {}\n"
              "    ],\n"
              "    \"名\": {\n"
              "        \"k\": null\n"
              "    },\n"
              "    \"e\": {}\n"
              "}");
    // Compact means one line with a space after each comma and colon. The library's dump() leaves
    // those spaces out, so it can't stand in for this function.
    EXPECT_EQ(dump_compact_json(doc),
              "{\"z\": 1, \"a\": [1.0, \"x\", [], {}], \"名\": {\"k\": null}, \"e\": {}}");
    EXPECT_EQ(kestrum::dump_json_text(doc["名"], 2), "{\n  \"k\": null\n}");
    // An indent of 0 still breaks lines and only drops the leading spaces. It is a different mode
    // from the compact form.
    EXPECT_EQ(kestrum::dump_json_text(json::array({1, 2}), 0), "[\n1,\n2\n]");
}

TEST(JsonText, NestedEmptiesStayOnOneLine) {
    // Only a container without members stays on one line. [[]] has one member, so its brackets go
    // on separate lines around the inner [].
    json doc = json::parse(R"([[], {}, [[]], [{}], {"a": {}}])");
    EXPECT_EQ(dump_draft_json(doc),
              "[\n    [],\n    {},\n    [\n        []\n    ],\n    [\n        {}\n    ],\n"
              "    {\n        \"a\": {}\n    }\n]");
    EXPECT_EQ(dump_compact_json(doc), R"([[], {}, [[]], [{}], {"a": {}}])");
}

// A document mixing everything above, against the reference texts of both forms.
TEST(JsonText, WholeDocumentMatchesReferenceTexts) {
    json doc = json::parse(read_fixture("document.json"));
    EXPECT_EQ(dump_draft_json(doc), read_fixture("document_indent4.txt"));
    EXPECT_EQ(dump_compact_json(doc), read_fixture("document_compact.txt"));
    // The stream writer is held to the same reference as the string form, so the two ways out
    // can't drift apart.
    std::ostringstream streamed;
    kestrum::write_json_text(streamed, doc, kestrum::kDraftJsonIndent);
    EXPECT_EQ(streamed.str(), read_fixture("document_indent4.txt"));
}

TEST(JsonText, TextReadsBackToTheSameValue) {
    json doc = json::parse(read_fixture("document.json"));
    json back = json::parse(dump_draft_json(doc));
    // The library treats 1 and 1.0 as equal numbers, so this comparison would not notice a float
    // that lost its ".0". The text comparisons in the other tests cover that.
    EXPECT_EQ(back, doc);
    EXPECT_EQ(json::parse(dump_compact_json(doc)), doc);
}

TEST(JsonText, StreamedOutputOfALargeDocumentEqualsTheString) {
    json doc = json::array();
    // An element takes roughly 80 bytes in indented form, so 40000 of them give about 3 MB.
    // Multiples of 0.25 are exact in binary and keep the number texts short.
    for (int i = 0; i < 40000; ++i) {
        doc.push_back(json::object({{"id", std::to_string(i)}, {"v", i * 0.25}, {"t", "片段"}}));
    }
    std::ostringstream streamed;
    kestrum::write_json_text(streamed, doc, kestrum::kDraftJsonIndent);
    std::string text = dump_draft_json(doc);
    // This guards the test itself: if the document shrank below 2 MiB, the comparison would still
    // pass but might no longer reach the repeated flushes.
    EXPECT_GT(text.size(), size_t{1} << 21);  // several flushes of the stream buffer
    EXPECT_EQ(streamed.str(), text);
}

TEST(JsonText, AppendKeepsWhatTheBufferHeld) {
    std::string out = "prefix:";
    kestrum::append_json_text(out, json::array({1, 2}), kestrum::kCompactJson);
    EXPECT_EQ(out, "prefix:[1, 2]");
    // The string comes before the NaN, so text has been produced by the time the error is raised.
    // The call must therefore undo its own output and not merely refuse at the start.
    json bad = json::array({"long text that reaches the buffer first", std::nan("")});
    EXPECT_THROW(kestrum::append_json_text(out, bad, kestrum::kDraftJsonIndent),
                 kestrum::ValueError);
    EXPECT_EQ(out, "prefix:[1, 2]");  // left as it was
}

// Gives each test an empty folder of its own, so that counting its entries shows whether a write
// left anything beside the target file.
class JsonFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ =
            std::filesystem::temp_directory_path() /
            ("json_text_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run with the same seed and test name may have left.
        // Removing a path that doesn't exist is not an error.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Counts the direct entries only, folders included, without descending. A default-constructed
    // directory_iterator is the end position.
    size_t entries() {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder_),
                                                 std::filesystem::directory_iterator()));
    }

    std::filesystem::path folder_;
};

TEST_F(JsonFileTest, WritesTheTextAndReplacesAnExistingFile) {
    auto path = folder_ / "draft_content.json";
    json doc = json::parse(read_fixture("document.json"));
    // The first write makes sure the second one meets an existing file and has to replace it. The
    // old member must be gone from the result.
    kestrum::write_json_file(path, json::object({{"old", true}}));
    kestrum::write_json_file(path, doc);
    EXPECT_EQ(read(path), read_fixture("document_indent4.txt"));
    EXPECT_EQ(entries(), 1u);  // no temporary file left behind
    // Without the third argument the file gets the four-space form, as compared above. An explicit
    // indent must give the same text as dump_json_text.
    kestrum::write_json_file(path, doc, 2);
    EXPECT_EQ(read(path), kestrum::dump_json_text(doc, 2));
}

TEST_F(JsonFileTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    auto path = folder_ / "draft_content.json";
    kestrum::write_json_file(path, json::object({{"kept", 1}}));
    // The valid member comes first, so serialising is already under way when the NaN is refused.
    // The old content must survive that.
    json bad = json::object({{"a", 1.0}, {"b", std::numeric_limits<double>::quiet_NaN()}});
    EXPECT_THROW(kestrum::write_json_file(path, bad), kestrum::ValueError);
    EXPECT_EQ(read(path), "{\n    \"kept\": 1\n}");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(JsonFileTest, RefusesAMissingFolder) {
    EXPECT_THROW(kestrum::write_json_file(folder_ / "missing" / "x.json", json::object()),
                 kestrum::FileNotFoundError);
    // Zero entries shows that the parent folder was not created on the way and that no temporary
    // file was put beside it.
    EXPECT_EQ(entries(), 0u);
}

TEST(JsonText, RefusesInvalidUtf8InValuesAndKeys) {
    // The rows cover distinct ways to break UTF-8. Decoded without checks, c0 af would give a
    // plain slash, ed a0 80 would give U+D800 and f4 90 80 80 would give U+110000, so looking at
    // lead and continuation bytes alone is not enough.
    const std::string bad[] = {
        "\xff",              // never valid
        "\xc3",              // cut short
        "\xc0\xaf",          // overlong
        "\xed\xa0\x80",      // surrogate
        "\xf4\x90\x80\x80",  // beyond U+10FFFF
        "ok\x80",            // lone continuation byte
    };
    for (const auto& text : bad) {
        EXPECT_THROW(dump_draft_json(json(text)), kestrum::ValueError);
        json obj = json::object();
        // Keys need the same check as values. Here the text is the key and the value is a harmless
        // number, so only the key can cause the refusal.
        obj[text] = 1;
        EXPECT_THROW(dump_compact_json(obj), kestrum::ValueError);
    }
}

TEST(JsonText, RefusesBinaryValuesAndTooDeepNesting) {
    // Binary is a kind of value with no JSON form, hence TypeError. The ValueError cases are
    // values of a supported kind with unusable content.
    EXPECT_THROW(dump_draft_json(json::binary({1, 2, 3})), kestrum::TypeError);
    json deep = json::array();
    // Each pass wraps the tree in one more array. Starting from one empty array, the loop ends at
    // kMaxJsonDepth + 6 levels, which is past the limit. The move avoids copying the whole tree on
    // each pass.
    for (int i = 0; i < kestrum::kMaxJsonDepth + 5; ++i) deep = json::array({std::move(deep)});
    EXPECT_THROW(dump_draft_json(deep), kestrum::ValueError);
    json fine = json::array();
    // This makes 101 nested arrays, which must still be accepted. Lowering kMaxJsonDepth below
    // that would fail here.
    for (int i = 0; i < 100; ++i) fine = json::array({std::move(fine)});
    EXPECT_NO_THROW(dump_compact_json(fine));
}

// Keys given twice: where the object is, which key, each repeat once; the
// same key in two objects is no repeat.
TEST(JsonText, FindsKeysGivenTwiceWithTheWayToTheirObject) {
    // Writes the steps to the object, then a space and the repeated key. For the key s in the
    // second element of t this gives ".t[1] s". A repeat in the outermost object has no steps, so
    // its text starts with the space.
    const auto render = [](const JsonDuplicateKey& d) {
        std::string out;
        for (const JsonPathStep& step : d.object)
            out += step.is_key ? "." + step.key : "[" + std::to_string(step.index) + "]";
        return out + " " + d.key;
    };
    struct Case {
        const char* text;
        std::vector<std::string> found;
    } cases[] = {
        {R"({"a": 1, "b": 2})", {}},
        {R"({"a": 1, "a": 2, "a": 3})", {" a", " a"}},
        {R"({"x": {"k": 1}, "y": {"k": 2}})", {}},
        {R"({"t": [{"s": 1}, {"s": 1, "s": 2}]})", {".t[1] s"}},
        {R"([[], {"q": [1, {"z": 0, "z": 0}]}])", {"[1].q[1] z"}},
        {R"({"a": 1, "a": )", {" a"}},  // not JSON: what came before the fault
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        // The search takes the raw text, not a parsed document, because a parsed object holds each
        // key only once and the repeats would be gone. Three members named a give two entries, one
        // for each repeat after the first.
        for (const auto& d : find_duplicate_keys(c.text)) got.push_back(render(d));
        EXPECT_EQ(got, c.found) << c.text;
    }
}

}  // namespace
