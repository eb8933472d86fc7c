// Reading SubRip subtitle text cue by cue (the reading half of import_srt).
#include <gtest/gtest.h>

#include "kestrum/exceptions.hpp"
#include "kestrum/script_file.hpp"

using kestrum::SrtCue;
using kestrum::Timerange;

namespace {

// Collects the cues that read_srt hands over one at a time. If it throws, the local vector is lost
// with the exception, so a test that needs the cues read before an error must call read_srt
// itself.
std::vector<SrtCue> read(std::string_view text, int64_t offset = 0) {
    std::vector<SrtCue> cues;
    kestrum::read_srt(text, offset, [&](SrtCue&& cue) { cues.push_back(std::move(cue)); });
    return cues;
}

TEST(SrtTest, CuesAreReadInTheirForms) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, Timerange>> expected;
    };
    // The range from 00:00:00,000 to 00:00:01,500 as start and duration in microseconds, shared by
    // most of the cases.
    const Timerange first(0, 1500000);
    // Expected ranges hold a duration: 00:01:00,250 to 00:01:01,000 is a start of 60250000 and a
    // length of 750000. Text is trimmed at its outer edges but keeps its inner line break, and a
    // blank line straight after the time line gives a cue with empty text. The byte-order mark is
    // a separate literal because a hex escape takes in every hex digit that follows, so the cue
    // number 1 would become part of it.
    const std::vector<Case> cases = {
        {"two cues",
         "1\n00:00:00,000 --> 00:00:01,500\nhello\n\n2\n00:00:02,000 --> 00:00:03,000\nworld\n\n",
         {{"hello", first}, {"world", Timerange(2000000, 1000000)}}},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "1\n00:00:00,000 --> 00:00:01,500\nhello\n",
         {{"hello", first}}},
        {"no blank line at the end", "1\n00:00:00,000 --> 00:00:01,500\nlast", {{"last", first}}},
        {"CR LF", "1\r\n00:00:00,000 --> 00:00:01,500\r\nhello\r\n\r\n", {{"hello", first}}},
        {"two lines",
         "1\n00:00:00,000 --> 00:00:01,500\n  line one \nline two\n\n",
         {{"line one\nline two", first}}},
        {"no text line",
         "1\n00:00:00,000 --> 00:00:01,500\n\n2\n00:00:02,000 --> 00:00:03,000\nx\n",
         {{"", first}, {"x", Timerange(2000000, 1000000)}}},
        {"leading blank lines and Chinese",
         "\n\n7\n00:01:00,250 --> 00:01:01,000\n字幕\n",
         {{"字幕", Timerange(60250000, 750000)}}},
        {"bytes that are not UTF-8 pass through",
         "1\n00:00:00,000 --> 00:00:01,500\ncaf\xE9\n",
         {{"caf\xE9", first}}},
        // White space beyond ASCII: U+3000 (ideographic space), U+00A0
        // (no-break space) and U+2003 (em space) are blank too.
        {"separator line of U+3000 only",
         "1\n00:00:00,000 --> 00:00:01,500\na\n\u3000\n2\n00:00:02,000 --> 00:00:03,000\nb\n",
         {{"a", first}, {"b", Timerange(2000000, 1000000)}}},
        {"separator line of U+00A0 and a tab",
         "1\n00:00:00,000 --> 00:00:01,500\na\n\u00a0\t\n2\n00:00:02,000 --> 00:00:03,000\nb\n",
         {{"a", first}, {"b", Timerange(2000000, 1000000)}}},
        {"cue number and time line padded with U+3000",
         "\u30001\u3000\n\u300000:00:00,000 --> 00:00:01,500\u2003\n\u3000字幕\u3000\n",
         {{"字幕", first}}},
        {"U+3000 inside a text line stays",
         "1\n00:00:00,000 --> 00:00:01,500\n左\u3000右\n", {{"左\u3000右", first}}},
        {"cue that starts and ends together",
         "1\n00:00:01,000 --> 00:00:01,000\nx\n", {{"x", Timerange(1000000, 0)}}},
        {"overlapping cues are read (placing refuses them)",
         "1\n00:00:00,000 --> 00:00:01,500\na\n\n2\n00:00:01,000 --> 00:00:02,000\nb\n",
         {{"a", first}, {"b", Timerange(1000000, 1000000)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SrtCue> cues = read(c.text);
        EXPECT_EQ(cues.size(), c.expected.size());
        // A wrong count skips only this case: going on would index past the shorter vector, and an
        // ASSERT would end the test before the remaining cases ran.
        if (cues.size() != c.expected.size()) continue;
        for (size_t i = 0; i < cues.size(); ++i) {
            EXPECT_EQ(cues[i].text, c.expected[i].first);
            EXPECT_EQ(cues[i].range, c.expected[i].second);
        }
    }
}

// The offset shifts the start and leaves the duration alone: 500000 - 1000000 = -500000, still
// 1000000 long. Reading accepts a start before zero.
TEST(SrtTest, NegativeOffsetMovesCuesEarlier) {
    auto cues = read("1\n00:00:00,500 --> 00:00:01,500\nx\n", kestrum::tim("-1s"));
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].range, Timerange(-500000, 1000000));
}

// Cues are handed over as they are read, so an error further down does not take back the ones
// before it.
TEST(SrtTest, MalformedTextIsAValueErrorAfterTheEarlierCues) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // empty: any message
        int64_t offset = 0;
    };
    // The largest stamp whose microseconds fit in 64 bits is 2562047788 hours.
    const std::string max_stamp = "2562047788:00:00,000";
    const std::vector<Case> cases = {
        {"bad number", "1\n00:00:00,000 --> 00:00:01,000\na\n\nx2\n",
         "Expected a number at line 5, got 'x2'"},
        {"arrow without blanks", "1\n00:00:00,000-->00:00:01,000\na\n", ""},
        {"two arrows", "1\n00:00:00,000 --> 00:00:01,000 --> 00:00:02,000\na\n", ""},
        {"bad stamp", "1\n00:00:00.000 --> 00:00:01,000\na\n", ""},
        {"huge stamp", "1\n99999999999999999:00:00,000 --> 00:00:01,000\na\n", ""},
        {"cue that ends before it starts",
         "1\n00:00:00,000 --> 00:00:01,000\na\n\n2\n00:00:05,000 --> 00:00:04,000\nb\n",
         "Cue ends before it starts at line 6: '00:00:05,000 --> 00:00:04,000'"},
        {"length beyond 64 bits", "1\n-" + max_stamp + " --> " + max_stamp + "\na\n",
         "Time line at line 2 is out of the 64-bit microsecond range: '-" + max_stamp + " --> " +
             max_stamp + "'"},
        {"end beyond 64 bits with the offset", "1\n00:00:00,000 --> " + max_stamp + "\na\n", "",
         60 * kestrum::SEC},
        {"start beyond 64 bits with the offset", "1\n" + max_stamp + " --> " + max_stamp + "\na\n",
         "", 3600 * kestrum::SEC},
        {"start below 64 bits with a negative offset",
         "1\n-" + max_stamp + " --> 00:00:00,000\na\n", "", -3600 * kestrum::SEC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SrtCue> cues;
        try {
            // Called directly and not through the helper above, so that the cues collected before
            // the throw can still be counted.
            kestrum::read_srt(c.text, c.offset,
                              [&](SrtCue&& cue) { cues.push_back(std::move(cue)); });
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const kestrum::ValueError& e) {
            if (!c.message.empty()) EXPECT_EQ(e.what(), c.message);
        }
        // As a std::string the name is compared by content; two plain C strings would be compared
        // by address.
        const std::string name = c.name;
        // Only these two cases have a good cue before the bad one; in the others the first cue is
        // already at fault.
        if (name == "bad number" || name == "cue that ends before it starts") {
            EXPECT_EQ(cues.size(), 1u);
        }
    }
}

TEST(SrtTest, ImportNeedsAStyleReferenceOrClipSettings) {
    kestrum::ScriptFile doc(1920, 1080);
    kestrum::ImportSrtOptions options;
    // The options carry clip settings unless they are cleared, so without this line the refusal
    // would not be reached.
    options.clip_settings = std::nullopt;
    try {
        // The test creates no such file, and the expected message is about the settings, so the
        // options have to be checked before the path is opened.
        doc.import_srt("unused.srt", "subtitles", options);
        FAIL();
    } catch (const kestrum::ValueError& e) {
        EXPECT_STREQ(e.what(), "未提供样式参考时请提供`clip_settings`参数");
    }
    // The refusal must also come before the "subtitles" track is created, or the script would keep
    // an empty track.
    EXPECT_TRUE(doc.tracks.empty());
}

}  // namespace
