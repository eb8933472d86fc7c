// Pacing of the waits that drive the editor. The conservative profile keeps
// the fixed pauses the export has always made; the adaptive profile turns each
// pause into a wait for the condition the pause stands for, polled on the
// injected clock, with a short settle time once it holds and the fixed pause
// as its upper bound (after which the caller goes on as the fixed pause would
// have). Every adaptive wait reports what it waited for and how long through
// the log hook, at debug level. An adaptive click is made once; it is made a
// second time, never more, only when the control shows that the first did not
// land (see click_and_pause).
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
    // When a click's effect has not shown in this time, the clicked control's
    // window is looked at once more: the click counts as lost, and is made a
    // second time, when the control is still there and nothing in its window
    // has changed since the click.
    Clock::duration reclick_after = std::chrono::milliseconds(400);
    // How often the export's success button is looked for.
    Clock::duration success_poll = std::chrono::milliseconds(250);
};

// What one wait came to.
struct WaitOutcome {
    bool met = false;          // the condition held (conservative: always false)
    Clock::duration waited{};  // time spent in the wait
};

// How a click is seen not to have landed: `look` answers a fingerprint of the
// window that holds the clicked control (taken before the click and again
// after it), or nothing when the control is not there; `control` names the
// control in the line that a second click writes. An empty `look`: the click
// is never made again.
struct ClickWitness {
    std::string control;
    std::function<std::optional<std::string>()> look;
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
    // sleep `bound`. Adaptive: looks at the clicked control's window
    // (`witness`), clicks, then waits for `effect` as pause() does. When the
    // effect has not shown after reclick_after, the window is looked at once
    // more; when the control is still there and the window is as it was
    // before the click, the click did not land: it is made a second time
    // (never a third), and an info line says so ("再次点击「…」：第一次点击没有
    // 生效"). A click that changed anything is never repeated, whether or not
    // its effect shows: on the real editor a second click would shut a list
    // the first opened, or open a dialog twice. A wait that may click again
    // may also run past its own bound into the credit that earlier waits
    // left (see begin_credit), so that a screen slow to take clicks does not
    // fail a step that the fixed pauses would have passed.
    WaitOutcome click_and_pause(std::string_view what, Clock::duration bound,
                                const std::function<void()>& click,
                                const std::function<bool()>& effect, const ClickWitness& witness,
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
