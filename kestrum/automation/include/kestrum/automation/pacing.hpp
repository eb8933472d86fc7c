// Pacing of the waits that drive the editor. The conservative profile keeps
// the fixed pauses the export has always made; the adaptive profile turns each
// pause into a wait for the condition the pause stands for, polled on the
// injected clock, with a short settle time once it holds and the fixed pause
// as its upper bound (after which the caller goes on as the fixed pause would
// have). Every adaptive wait reports what it waited for and how long through
// the log hook, at debug level.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrum/clock.hpp"
#include "kestrum/log.hpp"

namespace kestrum {

enum class Pacing { conservative, adaptive };

// "conservative", "adaptive".
std::string_view to_string(Pacing pacing);
// The profile named `text` (exactly as to_string writes it), or nothing.
std::optional<Pacing> pacing_from_string(std::string_view text);

// The figures of the adaptive waits.
struct AdaptiveTuning {
    // How often a condition is asked.
    Clock::duration poll_interval = std::chrono::milliseconds(100);
    // How long a condition must have held before the wait ends (a control
    // that has just appeared may not take clicks yet).
    Clock::duration settle = std::chrono::milliseconds(250);
    // After a click whose effect has not shown in this time while the clicked
    // control is still there, the click counts as lost and is made again.
    Clock::duration reclick_after = std::chrono::milliseconds(400);
    // At most this many clicks in one wait.
    int max_clicks = 6;
    // How often the export's success button is looked for.
    Clock::duration success_poll = std::chrono::milliseconds(250);
};

// What one wait came to.
struct WaitOutcome {
    bool met = false;          // the condition held (conservative: always false)
    Clock::duration waited{};  // time spent in the wait
};

// Makes the waits of one profile on one clock.
class Pacer {
  public:
    Pacer(Clock& clock, Pacing pacing, LogHook log = {}, AdaptiveTuning tuning = {});

    Pacing pacing() const { return pacing_; }
    bool adaptive() const { return pacing_ == Pacing::adaptive; }
    const AdaptiveTuning& tuning() const { return tuning_; }
    Clock& clock() const { return clock_; }

    // One fixed pause of `bound` and the condition it stands for.
    // Conservative: sleeps `bound` and never asks the condition.
    // Adaptive: asks `condition` every poll interval; once it holds, waits the
    // settle time (`settle`, or the tuning's when absent) and ends when it
    // still holds. Never waits longer than `bound`; when the condition has not
    // held by then, answers met = false and the caller goes on as after the
    // fixed pause. `what` names the condition in the debug line.
    WaitOutcome pause(std::string_view what, Clock::duration bound,
                      const std::function<bool()>& condition,
                      std::optional<Clock::duration> settle = std::nullopt);

    // A click and the fixed pause after it. Conservative: `click` once, then
    // sleep `bound`. Adaptive: `click`, then wait for `effect` as pause()
    // does; while the effect has not shown after reclick_after and
    // `clicked_still_there` answers true, the click counts as lost and is made
    // again. `clicked_still_there` may be empty (no second click). A wait that
    // may click again may also run past its own bound into the credit that
    // earlier waits left (see begin_credit), so that a screen slow to take
    // clicks does not fail a step that the fixed pauses would have passed.
    WaitOutcome click_and_pause(std::string_view what, Clock::duration bound,
                                const std::function<void()>& click,
                                const std::function<bool()>& effect,
                                const std::function<bool()>& clicked_still_there,
                                std::optional<Clock::duration> settle = std::nullopt);

    // Starts a sequence of waits (one export) with no credit. Each adaptive
    // wait that ends before its bound adds what it did not use; a wait that
    // may click again can spend it. So the sequence never waits longer in all
    // than the fixed pauses would have up to that point.
    void begin_credit() { credit_ = Clock::duration::zero(); }
    Clock::duration credit() const { return credit_; }

    // Writes one line to the hook (debug level unless said otherwise).
    void note(const std::string& message, LogLevel level = LogLevel::debug) const;

  private:
    WaitOutcome wait_for(std::string_view what, Clock::duration bound,
                         const std::function<bool()>& condition, Clock::duration settle,
                         const std::function<void()>& on_poll, int* clicks, bool may_use_credit);

    Clock& clock_;
    Clock::duration credit_{};
    Pacing pacing_;
    LogHook log_;
    AdaptiveTuning tuning_;
};

// Seconds with two decimals ("1.25"), for the wait lines.
std::string seconds_text(Clock::duration d);

}  // namespace kestrum
