// Time values: reading numbers and time texts, ranges, their text and JSON
// forms, and subtitle time stamps.
#include "kestrum/time_util.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "kestrum/exceptions.hpp"

namespace {

using kestrum::SEC;
using kestrum::tim;
using kestrum::Timerange;
using kestrum::trange;
using json = nlohmann::ordered_json;

struct TextCase {
    const char* text;
    int64_t micros;
};

TEST(Tim, ReadsTimeTexts) {
    const TextCase cases[] = {
        {"1h52m3s", 6723000000},
        {"0.15s", 150000},
        {"1.5h", 5400000000},
        {"-2s", -2000000},
        {"2M", 120000000},
        {"-1h30m", -5400000000},
        {"1m30", 60000000},  // characters after the last unit letter are ignored
        {"5", 0},            // no unit letter at all
        {"  3S  ", 3000000},
        {"\t1H 2M 3S\n", 3723000000},
        {"1h 30m", 5400000000},
        {"1h3s", 3603000000},  // a unit may be left out
        {".5s", 500000},
        {"1.s", 1000000},
        {"1e3s", 1000000000},
        {"+2s", 2000000},
        {"0.0000005s", 0},    // 0.5 microseconds: a half goes to the even neighbour
        {"0.0000015s", 2},    // 1.5 microseconds
        {"0.0000025s", 2},    // 2.5 microseconds
        {"-0.0000015s", -2},  // the sign applies after rounding
        {"2562047788h", 9223372036800000000},  // close to the 64-bit limit
        {"1h2h", 3600000000},                  // only the first "h" counts, the rest is ignored
        {"1h-30m", 1800000000},  // each piece is a number of its own and may carry a sign
        {"--2s", 2000000},       // the leading "-" and then the piece's own sign
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tim(c.text), c.micros) << "text \"" << c.text << "\"";
        EXPECT_EQ(tim(std::string(c.text)), c.micros);
        EXPECT_EQ(tim(std::string_view(c.text)), c.micros);
    }
}

TEST(Tim, RefusesMalformedTexts) {
    const char* cases[] = {
        "500ms",  // "m" takes 500 as minutes and nothing stands before "s"
        "3s1m",   // units out of order
        "",       // empty
        "   ",    // only blanks
        "-",      // only the sign
        "abc s", "1.2.3s", "1e s", "s", "hms",
    };
    for (const char* text : cases) {
        EXPECT_THROW(tim(text), kestrum::ValueError) << "text \"" << text << "\"";
    }
    const char* missing = nullptr;
    EXPECT_THROW(tim(missing), kestrum::ValueError);
}

TEST(Tim, RefusesTextsThatAreNotFiniteOrBeyond64Bits) {
    for (const char* text :
         {"infs", "nans", "1e400s", "1e300h", "2562047789h", "9223372036855s", "-9223372036855s"}) {
        EXPECT_THROW(tim(text), kestrum::ValueError) << "text \"" << text << "\"";
    }
}

TEST(Tim, NumbersAreMicroseconds) {
    EXPECT_EQ(tim(5), 5);
    EXPECT_EQ(tim(int64_t{10800000000}), 10800000000);
    EXPECT_EQ(tim(std::numeric_limits<int64_t>::min()), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(tim(uint64_t{42}), 42);
    EXPECT_EQ(tim(1500000.5), 1500000);
    EXPECT_EQ(tim(1500001.5), 1500002);
    EXPECT_EQ(tim(-2.5), -2);
    EXPECT_EQ(tim(2.4f), 2);
}

TEST(Tim, RefusesNumbersThatAreNotFiniteOrBeyond64Bits) {
    EXPECT_THROW(tim(std::numeric_limits<double>::quiet_NaN()), kestrum::ValueError);
    EXPECT_THROW(tim(std::numeric_limits<double>::infinity()), kestrum::ValueError);
    EXPECT_THROW(tim(-std::numeric_limits<double>::infinity()), kestrum::ValueError);
    EXPECT_THROW(tim(1e19), kestrum::ValueError);
    EXPECT_THROW(tim(-1e19), kestrum::ValueError);
    EXPECT_THROW(tim(std::numeric_limits<uint64_t>::max()), kestrum::ValueError);
}

TEST(Timerange, EndEqualityAndTextForms) {
    Timerange r(0, 5000000);
    EXPECT_EQ(r.end(), 5000000);
    EXPECT_EQ(r.str(), "[start=0, end=5000000]");
    EXPECT_EQ(r.repr(), "Timerange(start=0, duration=5000000)");
    std::ostringstream out;
    out << Timerange(-3, 10);
    EXPECT_EQ(out.str(), "[start=-3, end=7]");

    EXPECT_EQ(Timerange(1, 2), Timerange(1, 2));
    EXPECT_NE(Timerange(1, 2), Timerange(1, 3));
    EXPECT_NE(Timerange(1, 2), Timerange(2, 2));
    Timerange negative(10, -4);  // nothing is checked
    EXPECT_EQ(negative.duration, -4);
    EXPECT_EQ(negative.end(), 6);
}

struct OverlapCase {
    Timerange a;
    Timerange b;
    bool overlaps;
};

TEST(Timerange, OverlapIsHalfOpen) {
    const OverlapCase cases[] = {
        {{0, 10000000}, {10000000, 5000000}, false},  // touching
        {{0, 10000000}, {9999999, 5000000}, true},
        {{5, 0}, {0, 10}, true},    // empty range strictly inside
        {{0, 0}, {0, 10}, false},   // empty range at the start
        {{10, 0}, {0, 10}, false},  // empty range at the end
        {{0, 10}, {2, 3}, true},    // containment
        {{0, 10}, {0, 10}, true},
        {{20, 5}, {0, 10}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.overlaps(c.b), c.overlaps) << c.a << " vs " << c.b;
        EXPECT_EQ(c.b.overlaps(c.a), c.overlaps) << c.b << " vs " << c.a;
    }
}

TEST(Trange, ReadsBothArgumentsWithTim) {
    Timerange r = trange("1s", "2s");
    EXPECT_EQ(r.start, 1000000);
    EXPECT_EQ(r.duration, 2000000);
    EXPECT_EQ(r.end(), 3000000);
    EXPECT_EQ(trange(0, "1m"), Timerange(0, 60 * SEC));
    EXPECT_EQ(trange(2.5, 7), Timerange(2, 7));
    EXPECT_THROW(trange("1s", "500ms"), kestrum::ValueError);
}

TEST(Timerange, ExportsStartThenDuration) {
    EXPECT_EQ(Timerange(1000000, 2000000).export_json().dump(),
              R"({"start":1000000,"duration":2000000})");
    json big = Timerange(0, 10800000000).export_json();
    EXPECT_TRUE(big["duration"].is_number_integer());
}

struct ImportCase {
    const char* object;
    Timerange expected;
};

TEST(Timerange, ImportsIntegersDigitTextsAndCutsFractions) {
    const ImportCase cases[] = {
        {R"({"duration": 5})", {0, 5}},
        {R"({"start": "7", "duration": "9"})", {7, 9}},
        {R"({"duration": 5, "start": 3})", {3, 5}},
        {R"({"start": 2.9, "duration": -2.9})", {2, -2}},
        {R"({"start": " 12 ", "duration": "-4"})", {12, -4}},
        {R"({"start": 0, "duration": 10800000000})", {0, 10800000000}},
        {R"({"start": 0, "duration": 5, "extra": "ignored"})", {0, 5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Timerange::import_json(json::parse(c.object)), c.expected) << c.object;
    }
    Timerange round = Timerange(123, 456);
    EXPECT_EQ(Timerange::import_json(round.export_json()), round);
}

TEST(Timerange, ImportRefusesMissingDurationAndBadValues) {
    EXPECT_THROW(Timerange::import_json(json::parse(R"({"start": 1})")), kestrum::KeyError);
    EXPECT_THROW(Timerange::import_json(json::object()), kestrum::KeyError);
    const char* bad[] = {
        R"({"duration": "1s"})",
        R"({"duration": "7.5"})",
        R"({"duration": ""})",
        R"({"duration": null})",
        R"({"duration": true})",
        R"({"duration": [1]})",
        R"({"duration": {}})",
        R"({"start": "x", "duration": 1})",
        R"({"duration": 18446744073709551615})",
        R"({"duration": "99999999999999999999"})",
        R"({"duration": 1e300})",
    };
    for (const char* text : bad) {
        EXPECT_THROW(Timerange::import_json(json::parse(text)), kestrum::ValueError) << text;
    }
    json not_utf8 = json::object();
    not_utf8["duration"] = std::string("\xff");
    EXPECT_THROW(Timerange::import_json(not_utf8), kestrum::ValueError);
    EXPECT_THROW(Timerange::import_json(json::array({1, 2})), kestrum::TypeError);
}

struct StampCase {
    const char* stamp;
    int64_t micros;
};

TEST(SrtTstamp, ReadsSubRipStamps) {
    const StampCase cases[] = {
        {"00:01:02,500", 62500000},        {"01:00:00,000", 3600000000},   {"00:00:00,001", 1000},
        {" 00 : 00 : 01 , 002 ", 1002000}, {"99:59:59,999", 359999999000}, {"0:0:0,0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kestrum::srt_tstamp(c.stamp), c.micros) << c.stamp;
    }
}

TEST(SrtTstamp, RefusesMalformedStamps) {
    const char* cases[] = {
        "00:01:02.500",     // full stop instead of comma
        "00:01:02,500,1",   // two commas
        "00:01:02",         // no milliseconds
        "",                 // empty
        "01:02,500",        // minutes and seconds only
        "00:00:01:02,500",  // an extra clock field
        "00:0a:02,500",     // not an integer
        "00::02,500",       // empty field
        "00:01:02,",        // empty milliseconds
        "00:01:02,5.5",
        "99999999999999999999:00:00,000",  // beyond 64 bits
        "2562047789:00:00,000",            // product beyond 64 bits
    };
    for (const char* stamp : cases) {
        EXPECT_THROW(kestrum::srt_tstamp(stamp), kestrum::ValueError) << stamp;
    }
}

}  // namespace
