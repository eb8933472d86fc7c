/*
 * Exercises the identifier generators, the half-to-even rounding and the exception types by direct
 * calls, with no shared fixture. Identifiers are random, so they are matched against a pattern and
 * not a fixed value, while rounding is compared with a table. The error tests throw the exceptions
 * themselves and check which base type catches them.
 */
#include "kestrum/ids.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <set>

#include "kestrum/exceptions.hpp"

using namespace kestrum;

TEST(Uuid, HexFormIsVersion4LowerCase32Digits) {
    std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = new_uuid_hex();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // A repeated identifier would be stored once and leave the set smaller than 1000.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, UpperHyphenatedForm) {
    std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (int i = 0; i < 100; ++i) {
        std::string id = new_uuid_upper_hyphenated();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
    }
}

TEST(RoundHalfEven, Table) {
    // 1e15 + 0.5 is an exact tie in a double and goes to the even 1e15. 4503599627370497 is 2^52 +
    // 1, where adding 0.5 and flooring would give ...498.
    struct Case {
        double in;
        int64_t out;
    } cases[] = {{0.5, 0},   {1.5, 2},      {2.5, 2},     {-0.5, 0},         {-1.5, -2},
                 {2.4999, 2}, {2.5001, 3},  {1e15 + 0.5, 1000000000000000}, {-2.5, -2},
                 {7.0, 7},    {4503599627370497.0, 4503599627370497}};
    for (const auto& c : cases) EXPECT_EQ(round_half_even(c.in), c.out) << c.in;
}

TEST(RoundHalfEven, RefusesNonFiniteAndHuge) {
    // 1e19 is finite but beyond the int64_t maximum of about 9.22e18.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), 1e19, -1e19}) {
        EXPECT_THROW(round_half_even(bad), ValueError) << bad;
    }
}

TEST(Errors, KindsAreCaughtByTheirKind) {
    EXPECT_THROW(throw SegmentOverlap("x"), ValueError);
    EXPECT_THROW(throw TrackNotFound("x"), NameError);
    EXPECT_THROW(throw DraftNotFound("x"), NameError);
    EXPECT_THROW(throw DraftContentLoadFailed("x"), ValueError);
    EXPECT_THROW(throw ExtensionFailed("x"), ValueError);
    EXPECT_THROW(throw AutomationError("x"), Error);
}

TEST(Errors, CauseIsKept) {
    try {
        try {
            throw std::runtime_error("inner");
        } catch (...) {
            throw DraftContentLoadFailed("outer", std::current_exception());
        }
    } catch (const DraftContentLoadFailed& e) {
        EXPECT_STREQ(e.what(), "outer");
        ASSERT_TRUE(e.cause());
        EXPECT_THROW(e.rethrow_cause(), std::runtime_error);
    }
}
