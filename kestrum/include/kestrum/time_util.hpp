// Time values of the draft model: whole microseconds, the time-text reader
// `tim`, the half-open range record `Timerange` and subtitle time stamps.
#pragma once

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace kestrum {

// Microseconds in one second.
inline constexpr int64_t SEC = 1000000;

// A time given either as a number of microseconds (whole or floating) or as a
// time text such as "1h52m3s" or "0.15s". Converts implicitly from all three,
// so `tim(5)`, `tim(2.5)` and `tim("1s")` all read naturally.
class TimeArg {
  public:
    template <std::signed_integral I>
    TimeArg(I micros) : value_(static_cast<int64_t>(micros)) {}
    // Unsigned numbers above the signed 64-bit range are refused with a ValueError.
    template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>) TimeArg(U micros)
        : value_(checked_unsigned(static_cast<unsigned long long>(micros))) {}
    template <std::floating_point F>
    TimeArg(F micros) : value_(static_cast<double>(micros)) {}
    // A null pointer is refused with a ValueError, like an empty text.
    TimeArg(const char* text) : value_(checked_text(text)) {}
    TimeArg(std::string_view text) : value_(std::string(text)) {}
    TimeArg(const std::string& text) : value_(text) {}
    TimeArg(std::string&& text) : value_(std::move(text)) {}
    TimeArg(bool) = delete;

    const std::variant<int64_t, double, std::string>& value() const { return value_; }

  private:
    static int64_t checked_unsigned(unsigned long long micros);
    static std::string checked_text(const char* text);
    std::variant<int64_t, double, std::string> value_;
};

// Microseconds of a time. Whole numbers come back unchanged; floating numbers
// are rounded half to even; texts are read by the rules below.
//
// A text is trimmed and lower-cased; a leading "-" makes the result negative.
// The units "h", "m" and "s" are then looked for in that order, each by its
// first occurrence in the text; what stands between the previous unit and
// this one must be one decimal number. Characters after the last unit found
// are ignored, so "1m30" is one minute and "5" is 0.
//
// Raises ValueError for a non-finite number, a number beyond the 64-bit range,
// an empty text and a text whose pieces are not numbers ("500ms", "3s1m").
int64_t tim(const TimeArg& value);

// A time range: a start and a length, both in microseconds. Half-open, so
// ranges that only touch do not overlap. Nothing is checked; a zero or
// negative duration is kept as given.
struct Timerange {
    int64_t start = 0;
    int64_t duration = 0;

    constexpr Timerange() = default;
    constexpr Timerange(int64_t start_, int64_t duration_) : start(start_), duration(duration_) {}

    constexpr int64_t end() const { return start + duration; }

    constexpr bool overlaps(const Timerange& other) const {
        return !(end() <= other.start || other.end() <= start);
    }

    friend constexpr bool operator==(const Timerange&, const Timerange&) = default;

    // "Timerange(start=0, duration=5000000)"
    std::string repr() const;
    // "[start=0, end=5000000]", the form used in error messages.
    std::string str() const;

    // {"start": start, "duration": duration}, both integers.
    nlohmann::ordered_json export_json() const;

    // A range from a JSON object: "start" (0 when absent) and "duration"
    // (KeyError when absent), each a JSON integer, a fractional number (cut
    // toward zero) or a text of decimal digits. Anything else is a ValueError;
    // a non-object is a TypeError.
    static Timerange import_json(const nlohmann::ordered_json& object);
};

// Writes the display form.
std::ostream& operator<<(std::ostream& out, const Timerange& range);

// Timerange(tim(start), tim(duration)).
Timerange trange(const TimeArg& start, const TimeArg& duration);

// Microseconds of a SubRip time stamp "HH:MM:SS,mmm". Raises ValueError when
// the stamp does not have exactly one comma and three clock fields, or when a
// field is not a decimal integer, or when the result leaves the 64-bit range.
int64_t srt_tstamp(std::string_view text);

}  // namespace kestrum
