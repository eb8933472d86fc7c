// One injectable clock for every pause, wait, poll and time-out: the steady
// clock in production, a virtual clock in tests (sleeping advances it at once).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace kestrum {

// What waiting code needs of time. Implementations are safe to call from
// several threads.
class Clock {
  public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;
    using wall_time_point = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    // The current point of monotonic time.
    virtual time_point now() = 0;
    // The current calendar time (for log lines that show a time of day).
    virtual wall_time_point wall_now() = 0;
    // Pauses the calling thread for `d` (nothing happens for d <= 0).
    virtual void sleep_for(duration d) = 0;

    // Convenience: pause for a number of seconds (fractions allowed).
    void sleep_seconds(double seconds);
    // Seconds (with fraction) from `start` to now.
    double seconds_since(time_point start);
};

// A number of seconds (with fraction) as a clock duration.
Clock::duration seconds_to_duration(double seconds);
// A clock duration as seconds (with fraction).
double duration_to_seconds(Clock::duration d);

// The real monotonic clock: now() is std::chrono::steady_clock, sleep_for
// really sleeps.
class SteadyClock final : public Clock {
  public:
    time_point now() override;
    wall_time_point wall_now() override;
    void sleep_for(duration d) override;
};

// The process-wide steady clock, the default wherever no clock is injected.
Clock& real_clock();

// Virtual time for tests. Time stands still until someone sleeps; sleeping
// returns at once after moving time forward. Events scheduled on the clock
// run, in time order, while a sleep passes their due time, each with now()
// equal to its due time; events due at the same time run in the order they
// were scheduled. An event may schedule further events; it must not sleep.
// When several threads sleep, each sleep moves the one shared time forward.
class VirtualClock final : public Clock {
  public:
    using EventId = std::uint64_t;

    // `wall_start` is what wall_now() reports before any time has passed;
    // by default 2026-01-01 00:00:00 UTC, so that logs are reproducible.
    explicit VirtualClock(wall_time_point wall_start = default_wall_start());

    time_point now() override;
    wall_time_point wall_now() override;
    // Same as advance(d).
    void sleep_for(duration d) override;

    // Moves time forward by `d`, running the events that fall due on the way.
    void advance(duration d);
    // Time passed since construction.
    duration elapsed();
    // Total of all sleeps so far (equals elapsed() unless advance was called
    // directly); lets a test tell how long code under test paused.
    duration slept();

    // Schedules `event` to run when time reaches `due` (at the next sleep if
    // `due` has passed already). Returns an id for cancel().
    EventId schedule_at(time_point due, std::function<void()> event);
    EventId schedule_after(duration delay, std::function<void()> event);
    // Removes a scheduled event that has not run yet; false when there is none.
    bool cancel(EventId id);
    // Events scheduled and not yet run.
    std::size_t pending_events();

    static wall_time_point default_wall_start();

  private:
    void run_due_events(time_point target);

    std::mutex mutex_;
    time_point start_;
    time_point now_;
    wall_time_point wall_start_;
    duration slept_{0};
    EventId next_id_ = 1;
    // Key: (due time, id) so that equal times keep scheduling order.
    std::map<std::pair<time_point, EventId>, std::function<void()>> events_;
};

// The one wait helper: asks `found` until it answers true or `timeout` has
// passed on `clock`, pausing `interval` between looks. A timeout of zero (or
// less) means a single look. The last look happens at the deadline, so a
// condition that becomes true by then is still seen. Returns the last answer.
bool wait_until(Clock& clock, Clock::duration timeout, Clock::duration interval,
                const std::function<bool()>& found);

}  // namespace kestrum
