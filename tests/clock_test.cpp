// The virtual clock, its scheduled events, and the shared wait helper.
#include "kestrum/clock.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using kestrum::Clock;
using kestrum::VirtualClock;

// Runs a virtual clock through exact arithmetic: each test takes a starting reading and compares
// later ones with it, without tolerances, because virtual time moves only when a test moves it.
// Scheduled events are run from inside a sleep, which steps through their due times before
// reaching its own end. The wait helper is given such a clock and paces its looks with it. Only
// the steady clock test spends real time.
TEST(VirtualClock, SleepingMovesTimeAndNothingElseDoes) {
    VirtualClock clock;
    const Clock::time_point start = clock.now();
    const auto wall_start = clock.wall_now();
    EXPECT_EQ(wall_start, VirtualClock::default_wall_start());
    EXPECT_EQ(clock.now(), start);  // time stands still between sleeps

    clock.sleep_for(3h);
    clock.sleep_seconds(0.5);
    clock.sleep_for(-5s);  // a negative pause is no pause
    // The three sleeps add up to 3 h + 0.5 s + 0 s, so the negative one must neither subtract nor
    // fail. In seconds that is 3 * 3600 + 0.5 = 10800.5.
    EXPECT_EQ(clock.now() - start, 3h + 500ms);
    EXPECT_EQ(clock.wall_now() - wall_start, 3h + 500ms);
    EXPECT_DOUBLE_EQ(clock.seconds_since(start), 10800.5);
    EXPECT_EQ(clock.slept(), 3h + 500ms);

    clock.advance(1s);  // moving time by hand is not sleeping
    EXPECT_EQ(clock.elapsed(), 3h + 1500ms);
    EXPECT_EQ(clock.slept(), 3h + 500ms);
}

TEST(VirtualClock, EventsRunInTimeOrderAtTheirDueTime) {
    VirtualClock clock;
    const auto t0 = clock.now();
    std::vector<std::string> ran;
    auto note = [&](std::string what) {
        // The label is copied because the parameter is gone once note returns, while the clock, t0
        // and ran outlive the events. Time is read when the event runs, so the text records the
        // moment the event itself saw.
        return [&, what] { ran.push_back(what + "@" + std::to_string((clock.now() - t0) / 1ms)); };
    };
    clock.schedule_after(3s, note("c"));
    clock.schedule_after(1s, note("a"));
    clock.schedule_after(1s, note("b"));  // same time: scheduling order
    clock.schedule_after(10s, note("late"));
    // An event may schedule another one, which runs in the same sleep when due.
    clock.schedule_after(2s, [&] { clock.schedule_after(500ms, note("chained")); });

    // The 2 s event schedules its follow-up from its own due time, 2000 + 500 = 2500 ms, which
    // puts it ahead of "c" although it was added last.
    clock.sleep_for(5s);
    EXPECT_EQ(ran, (std::vector<std::string>{"a@1000", "b@1000", "chained@2500", "c@3000"}));
    EXPECT_EQ(clock.now() - t0, 5s);
    EXPECT_EQ(clock.pending_events(), 1u);

    clock.sleep_for(5s);  // exactly at the due time counts
    EXPECT_EQ(ran.back(), "late@10000");
}

TEST(VirtualClock, CancelledAndOverdueEvents) {
    VirtualClock clock;
    int runs = 0;
    auto id = clock.schedule_after(1s, [&] { ++runs; });
    EXPECT_TRUE(clock.cancel(id));
    EXPECT_FALSE(clock.cancel(id));
    clock.sleep_for(2s);
    EXPECT_EQ(runs, 0);

    // Scheduled in the past: runs at the next sleep, time does not go back.
    const auto before = clock.now();
    clock.schedule_at(before - 1s, [&] {
        ++runs;
        EXPECT_EQ(clock.now(), before);
    });
    EXPECT_EQ(runs, 0);
    clock.sleep_for(0s);
    EXPECT_EQ(runs, 1);
}

TEST(WaitUntil, LooksUntilFoundOrDeadline) {
    struct Case {
        const char* what;
        Clock::duration timeout;
        Clock::duration true_from;  // condition holds from this virtual time on
        bool expected;
        Clock::duration expected_elapsed;
        int expected_looks;
    };
    // Looks come at 0, 100, 200 ms and so on. A condition true from 250 ms is therefore noticed at
    // 300 ms, on the fourth look. With a 950 ms timeout the tenth look is at 900 ms and the last
    // pause is cut to 50 ms, giving an eleventh look at the deadline.
    const Case cases[] = {
        {"zero timeout: one look, no pause", 0s, 1s, false, 0s, 1},
        {"true at once", 5s, 0s, true, 0s, 1},
        {"true after 250 ms, polled every 100 ms", 1s, 250ms, true, 300ms, 4},
        {"never true: false exactly at the deadline", 1s, 1h, false, 1s, 11},
        {"true exactly at the deadline is seen", 950ms, 950ms, true, 950ms, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        const auto t0 = clock.now();
        int looks = 0;
        bool result = kestrum::wait_until(clock, c.timeout, 100ms, [&] {
            ++looks;
            return clock.now() - t0 >= c.true_from;
        });
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(clock.now() - t0, c.expected_elapsed);
        EXPECT_EQ(looks, c.expected_looks);
    }
}

TEST(SteadyClock, SleepsForReal) {
    Clock& clock = kestrum::real_clock();
    const auto start = clock.now();
    clock.sleep_for(2ms);
    // Only a lower bound is checked, since a real sleep may overrun by any amount.
    EXPECT_GE(clock.now() - start, 2ms);
}

TEST(ClockDurations, SecondsConvertBothWays) {
    EXPECT_EQ(kestrum::seconds_to_duration(0.5), 500ms);
    EXPECT_EQ(kestrum::seconds_to_duration(1200), 1200s);
    EXPECT_EQ(kestrum::seconds_to_duration(std::numeric_limits<double>::quiet_NaN()), 0s);
    EXPECT_DOUBLE_EQ(kestrum::duration_to_seconds(2500ms), 2.5);
}
