// The conservative and adaptive waits.
#include "kestrum/automation/pacing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace kestrum {

// Replaces fixed waits with waits that end once a condition holds, and logs how long each one
// took. In conservative mode, pause and click_and_pause sleep for the whole bound and never look
// at the condition. In adaptive mode both go through wait_for, which polls until the condition has
// held for the settle time. Time saved by early finishes is kept in credit_, which only click
// waits with a witness may spend. Such waits may also repeat a click that changed nothing.
std::string_view to_string(Pacing pacing) {
    return pacing == Pacing::adaptive ? "adaptive" : "conservative";
}

// Matching is exact and case-sensitive; other text gives nullopt and leaves the choice of a
// default to the caller.
std::optional<Pacing> pacing_from_string(std::string_view text) {
    if (text == "conservative") return Pacing::conservative;
    if (text == "adaptive") return Pacing::adaptive;
    return std::nullopt;
}

std::string seconds_text(Clock::duration d) {
    return fmt::format("{:.2f}", duration_to_seconds(d));
}

Pacer::Pacer(Clock& clock, Pacing pacing, LogHook log, AdaptiveTuning tuning)
    : clock_(clock), pacing_(pacing), log_(std::move(log)), tuning_(tuning) {
    // A zero or negative interval would make the polling loop run almost without pause, so it is
    // raised to 1 ms.
    if (tuning_.poll_interval <= Clock::duration::zero())
        tuning_.poll_interval = std::chrono::milliseconds(1);
    // Comes after the correction above, so the value taken over is already positive.
    if (tuning_.success_poll <= Clock::duration::zero())
        tuning_.success_poll = tuning_.poll_interval;
}

void Pacer::note(const std::string& message, LogLevel level) const {
    log_line(log_, level, message);
}

// Returns whether the condition was met and how long the wait took; running out of time is a
// normal outcome, not an exception. `on_poll` runs after each check that fails, and `clicks` is
// read only at the end because `on_poll` may have raised it.
WaitOutcome Pacer::wait_for(std::string_view what, Clock::duration bound,
                            const std::function<bool()>& condition, Clock::duration settle,
                            const std::function<void()>& on_poll, int* clicks,
                            bool may_use_credit) {
    bound = std::max(bound, Clock::duration::zero());
    const Clock::time_point start = clock_.now();
    // With a bound of 4 s and 3 s of credit, a wait allowed to use the credit may last 7 s; others
    // stop at 4 s.
    const Clock::time_point deadline =
        start + bound + (may_use_credit ? credit_ : Clock::duration::zero());
    std::optional<Clock::time_point> held_since;
    bool met = false;
    auto holds = [&] {
        try {
            return condition();
        } catch (const std::exception&) {
            return false;  // a control that went away while we looked: not yet
        }
    };
    for (;;) {
        // Taken before the check, so a slow condition does not shorten the time measured for
        // settling. The check also precedes the deadline test, so a zero bound still gets one
        // look.
        const Clock::time_point now = clock_.now();
        if (holds()) {
            if (!held_since) held_since = now;
            if (now - *held_since >= settle) {
                met = true;
                break;
            }
        } else {
            // One failed check restarts the settle period: the condition has to hold at every
            // check in a row.
            held_since.reset();
            if (on_poll) on_poll();
        }
        if (now >= deadline) {
            // At the bound a condition that holds counts, settled or not.
            met = held_since.has_value();
            break;
        }
        Clock::duration step = tuning_.poll_interval;
        // Wakes at the moment the settle time is complete. With a 200 ms interval and 50 ms left
        // to settle, it sleeps 50 ms.
        if (held_since) step = std::min(step, *held_since + settle - now);
        // The deadline lies ahead at this point, so the upper limit is at least one tick and the
        // clamp range is valid. The lower limit makes sure time moves on.
        clock_.sleep_for(std::clamp(step, Clock::duration(1), deadline - now));
    }
    const Clock::duration waited = clock_.now() - start;
    // A 5 s bound met after 2 s adds 3 s. A 4 s bound that took 7 s subtracts 3 s, and the floor
    // below stops a late wake-up from leaving a debt.
    credit_ += bound - waited;  // negative when the wait ran into the credit
    if (credit_ < Clock::duration::zero()) credit_ = Clock::duration::zero();
    const std::string clicked =
        clicks && *clicks > 1 ? fmt::format("，点击 {} 次", *clicks) : std::string();
    if (met) {
        note(fmt::format("⏱️ 等待{}：{}秒后就绪（上限 {}秒{}）", what,
                         seconds_text(waited), seconds_text(bound), clicked));
    } else {
        note(fmt::format("⏱️ 等待{}：{}秒内未就绪，按固定等待继续{}", what,
                         seconds_text(waited), clicked));
    }
    return {met, waited};
}

WaitOutcome Pacer::pause(std::string_view what, Clock::duration bound,
                         const std::function<bool()>& condition,
                         std::optional<Clock::duration> settle) {
    if (!adaptive()) {
        const Clock::time_point start = clock_.now();
        clock_.sleep_for(bound);
        // `met` is false because nothing was checked; in this mode it does not mean that the wait
        // failed.
        return {false, clock_.now() - start};
    }
    return wait_for(what, bound, condition, settle.value_or(tuning_.settle), nullptr, nullptr,
                    false);
}

namespace {

// nullopt stands for "no usable look". click_and_pause does not click again when either of its two
// looks ends that way.
std::optional<std::string> look_at(const ClickWitness& witness) {
    try {
        return witness.look();
    } catch (const std::exception&) {
        return std::nullopt;  // a control that went while we looked: not there
    }
}

}  // namespace

WaitOutcome Pacer::click_and_pause(std::string_view what, Clock::duration bound,
                                   const std::function<void()>& click,
                                   const std::function<bool()>& effect, const ClickWitness& witness,
                                   std::optional<Clock::duration> settle) {
    if (!adaptive()) {
        click();
        const Clock::time_point start = clock_.now();
        clock_.sleep_for(bound);
        return {false, clock_.now() - start};
    }
    const bool may_click_again = static_cast<bool>(witness.look);
    // Must be taken before the click, since it is the state that the later look is compared with.
    const std::optional<std::string> before =
        may_click_again ? look_at(witness) : std::optional<std::string>();
    click();
    int clicks = 1;
    bool looked_again = false;
    const Clock::time_point clicked_at = clock_.now();
    // Runs from wait_for while the effect is missing. It looks again once at most, after
    // `reclick_after` has passed, and clicks only if the witness reports exactly what it did
    // before the first click.
    auto reclick = [&] {
        if (looked_again || !before) return;
        if (clock_.now() - clicked_at < tuning_.reclick_after) return;
        // Set before the outcome is known, so a look that finds a change also ends the matter and
        // a later poll cannot click.
        looked_again = true;
        const std::optional<std::string> after = look_at(witness);
        if (!after || *after != *before) return;  // gone or changed: the click landed
        note(fmt::format("再次点击「{}」：第一次点击没有生效（{}秒后界面没有任何变化）",
                         witness.control, seconds_text(clock_.now() - clicked_at)),
             LogLevel::info);
        try {
            click();
            ++clicks;
        } catch (const std::exception&) {
            // The control went away between the look and the click: the
            // first click has taken effect after all.
        }
    };
    // Without a witness the wait gets neither a second click nor the credit. `clicks` is passed by
    // address so that the log shows the final count.
    return wait_for(what, bound, effect, settle.value_or(tuning_.settle), reclick, &clicks,
                    may_click_again);
}

}  // namespace kestrum
