// The steady and virtual clocks and the shared wait helper.
#include "kestrum/clock.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace kestrum {

void Clock::sleep_seconds(double seconds) {
    sleep_for(seconds_to_duration(seconds));
}

double Clock::seconds_since(time_point start) {
    return duration_to_seconds(now() - start);
}

Clock::duration seconds_to_duration(double seconds) {
    // NaN and infinity count as zero, because converting them to a whole number of ticks is
    // undefined.
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::isfinite(seconds) ? seconds : 0.0));
}

double duration_to_seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

Clock::time_point SteadyClock::now() {
    return std::chrono::steady_clock::now();
}

Clock::wall_time_point SteadyClock::wall_now() {
    return std::chrono::system_clock::now();
}

void SteadyClock::sleep_for(duration d) {
    if (d > duration::zero()) std::this_thread::sleep_for(d);
}

Clock& real_clock() {
    // One instance shared by all callers, built on the first call; the language makes that
    // initialisation thread-safe.
    static SteadyClock clock;
    return clock;
}

VirtualClock::wall_time_point VirtualClock::default_wall_start() {
    using namespace std::chrono;
    return sys_days{year{2026} / January / 1};
}

// Starting 24 hours after the epoch leaves room to subtract up to a day from now without going
// below it. now_ is initialised from start_, so start_ has to be declared first in the class.
VirtualClock::VirtualClock(wall_time_point wall_start)
    : start_(time_point{} + std::chrono::hours(24)), now_(start_), wall_start_(wall_start) {}

Clock::time_point VirtualClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::wall_time_point VirtualClock::wall_now() {
    std::lock_guard lock(mutex_);
    // Wall time follows the virtual steady time: after advancing 90 seconds it reads wall_start_
    // plus 90 seconds.
    return wall_start_ +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
}

void VirtualClock::sleep_for(duration d) {
    if (d < duration::zero()) d = duration::zero();
    {
        // The lock ends with this block because advance takes the same mutex. slept_ grows here
        // and not in advance, so time moved by a direct advance is not counted as slept.
        std::lock_guard lock(mutex_);
        slept_ += d;
    }
    advance(d);
}

void VirtualClock::advance(duration d) {
    time_point target;
    {
        std::lock_guard lock(mutex_);
        // A negative step counts as zero, which still runs events that are already due.
        target = now_ + std::max(d, duration::zero());
    }
    run_due_events(target);
}

// Runs due events one at a time in order of due time, moving the clock to each. With a target of
// 10, an event due at 3 sees the time 3; if it schedules another for 7, that one runs in the same
// pass, and the clock then ends at 10.
void VirtualClock::run_due_events(time_point target) {
    for (;;) {
        std::function<void()> event;
        {
            std::lock_guard lock(mutex_);
            auto first = events_.begin();
            if (first == events_.end() || first->first.first > target) {
                now_ = std::max(now_, target);
                return;
            }
            // The max keeps time from running backwards when an event was scheduled for a moment
            // already past.
            now_ = std::max(now_, first->first.first);
            event = std::move(first->second);
            events_.erase(first);
        }
        // Called with the mutex released, so an event may itself read the clock, schedule, cancel
        // or advance.
        event();
    }
}

Clock::duration VirtualClock::elapsed() {
    std::lock_guard lock(mutex_);
    return now_ - start_;
}

Clock::duration VirtualClock::slept() {
    std::lock_guard lock(mutex_);
    return slept_;
}

VirtualClock::EventId VirtualClock::schedule_at(time_point due, std::function<void()> event) {
    std::lock_guard lock(mutex_);
    EventId id = next_id_++;
    // The id is the second part of the key, so events due at the same moment run in the order they
    // were scheduled.
    events_.emplace(std::make_pair(due, id), std::move(event));
    return id;
}

VirtualClock::EventId VirtualClock::schedule_after(duration delay, std::function<void()> event) {
    time_point due;
    {
        std::lock_guard lock(mutex_);
        due = now_ + std::max(delay, duration::zero());
    }
    return schedule_at(due, std::move(event));
}

bool VirtualClock::cancel(EventId id) {
    std::lock_guard lock(mutex_);
    // The key starts with the due time, so finding an id takes a scan. An event is erased before
    // it runs, so cancelling one that has started returns false.
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->first.second == id) {
            events_.erase(it);
            return true;
        }
    }
    return false;
}

std::size_t VirtualClock::pending_events() {
    std::lock_guard lock(mutex_);
    return events_.size();
}

bool wait_until(Clock& clock, Clock::duration timeout, Clock::duration interval,
                const std::function<bool()>& found) {
    if (found()) return true;
    if (timeout <= Clock::duration::zero()) return false;
    // A zero interval would never move a virtual clock on, and the loop would not end.
    if (interval <= Clock::duration::zero()) interval = std::chrono::milliseconds(1);
    const Clock::time_point deadline = clock.now() + timeout;
    for (;;) {
        const Clock::time_point now = clock.now();
        if (now >= deadline) return false;
        // The last sleep is cut to the deadline and followed by one more check: a timeout of 250
        // ms at an interval of 100 ms checks at about 0, 100, 200 and 250 ms.
        clock.sleep_for(std::min(interval, deadline - now));
        if (found()) return true;
    }
}

}  // namespace kestrum
