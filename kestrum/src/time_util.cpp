// Time values: the time-text reader, ranges and subtitle time stamps.
#include "kestrum/time_util.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <ostream>

#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"

namespace kestrum {

namespace {

// A fixed set of ASCII blanks rather than std::isspace, so the result does not depend on the
// locale and a negative char value is simply not blank.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Returns a view into the caller's storage, which must outlive the result. A text of nothing but
// blanks gives an empty view.
std::string_view trim(std::string_view text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// One decimal number as a whole piece of text: optional sign, digits with an
// optional fraction (at least one digit in all), an optional exponent. Blanks
// around it are allowed. Returns false when the piece is anything else.
bool parse_decimal(std::string_view piece, double& out) {
    std::string_view s = trim(piece);
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // Refuses "", "+" and ".", which pass the scans above without a digit. It also guarantees that
    // s is not empty when s[0] is read below.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    if (i != s.size()) return false;
    // from_chars does not take a leading "+".
    std::string_view body = s[0] == '+' ? s.substr(1) : s;
    double value = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // from_chars leaves value untouched when the number is out of range, so the direction has to
    // be told from the exponent's sign: "1e999" becomes infinity, "1e-999" becomes 0.
    if (ec == std::errc::result_out_of_range) {
        // Overflow: let the finiteness check below refuse it. Underflow reads as zero.
        bool huge = false;
        size_t epos = body.find_first_of("eE");
        if (epos != std::string_view::npos) {
            std::string_view e = body.substr(epos + 1);
            huge = e.empty() || e[0] != '-';
        } else {
            huge = true;
        }
        value = huge ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
        return false;
    }
    out = value;
    return true;
}

// A decimal integer with optional sign and surrounding blanks, within 64 bits.
// Returns false for anything else, including numbers that do not fit.
bool parse_integer(std::string_view piece, int64_t& out) {
    std::string_view s = trim(piece);
    if (s.empty()) return false;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    // The digits are read as an unsigned magnitude because -2^63 has a magnitude one above the
    // largest int64_t. Digits beyond the unsigned 64-bit range are reported through ec.
    uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || ptr != s.data() + s.size()) return false;
    if (negative) {
        if (magnitude > uint64_t{1} << 63) return false;
        // Negated in unsigned arithmetic, where wrapping is defined: a magnitude of 2^63 stays
        // 2^63, and the cast turns that bit pattern into the smallest int64_t.
        out = static_cast<int64_t>(0 - magnitude);
    } else {
        if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t>(magnitude);
    }
    return true;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out.append(text);
    out.push_back('"');
    return out;
}

// Adds up to three pieces, each a decimal number followed by h, m or s in that order, and rounds
// the sum once to whole microseconds. "1h30m" is cut into "1" and "30", giving 3600 * SEC + 1800 *
// SEC = 5400 * SEC. Letters match in either case, while error messages quote raw as the caller
// wrote it.
int64_t tim_of_text(std::string_view raw) {
    std::string text(trim(raw));
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view body = text;
    int64_t sign = 1;
    // The leading minus is taken off here and applied to the finished sum, so "-1h30m" is minus
    // ninety minutes, not minus one hour plus thirty minutes.
    if (!body.empty() && body[0] == '-') {
        sign = -1;
        body.remove_prefix(1);
    }
    if (body.empty()) {
        throw ValueError("time text " + quoted(raw) + " is empty");
    }
    struct Unit {
        char letter;
        double factor;
    };
    static constexpr std::array<Unit, 3> units{
        {{'h', 3600.0 * SEC}, {'m', 60.0 * SEC}, {'s', SEC}}};
    double total = 0.0;
    size_t pos = 0;
    // pos marks the end of the part already read, and an absent unit is skipped. Because units are
    // tried from h down to s, "30m1h" fails at h: its piece is "30m1", which is not a number.
    for (const Unit& unit : units) {
        size_t at = body.find(unit.letter);
        if (at == std::string_view::npos) continue;
        double number = 0;
        if (at < pos || !parse_decimal(body.substr(pos, at - pos), number)) {
            std::string_view piece = at < pos ? std::string_view{} : body.substr(pos, at - pos);
            throw ValueError("invalid time text " + quoted(raw) + ": " + quoted(piece) +
                             " before \"" + unit.letter + "\" is not a number");
        }
        total += number * unit.factor;
        pos = at + 1;
    }
    if (!std::isfinite(total)) {
        throw ValueError("time text " + quoted(raw) + " is not a finite time");
    }
    int64_t micros = 0;
    try {
        micros = round_half_even(total);
    } catch (const ValueError&) {
        throw ValueError("time text " + quoted(raw) + " is out of the 64-bit microsecond range");
    }
    // The smallest int64_t has no positive counterpart, so multiplying it by -1 would overflow.
    if (sign < 0 && micros == std::numeric_limits<int64_t>::min()) {
        throw ValueError("time text " + quoted(raw) + " is out of the 64-bit microsecond range");
    }
    return sign * micros;
}

// A plain number counts as microseconds already, so no unit factor is applied.
int64_t tim_of_number(double value) {
    if (!std::isfinite(value)) {
        throw ValueError("time value " + std::to_string(value) + " is not a finite number");
    }
    return round_half_even(value);
}

// Cases that cannot give an int64_t break out of the switch to the one throw at the end, which
// names key and shows the value. Null, booleans, arrays and objects get there through default.
int64_t import_integer(const nlohmann::ordered_json& value, const char* key) {
    using value_t = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case value_t::number_integer:
            return value.get<int64_t>();
        case value_t::number_unsigned: {
            uint64_t u = value.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) break;
            return static_cast<int64_t>(u);
        }
        case value_t::number_float: {
            double d = std::trunc(value.get<double>());
            // 2^63 is the first double above the int64_t range and is refused; -2^63 is exactly
            // the smallest int64_t and is allowed. The fraction was cut off towards zero, so 2.9
            // gives 2 and -2.9 gives -2.
            if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
                break;
            }
            return static_cast<int64_t>(d);
        }
        case value_t::string: {
            int64_t out = 0;
            // Text goes through parse_integer, so " 42 " is accepted but "42.0" is not, although
            // the JSON number 42.0 is.
            if (parse_integer(value.get_ref<const std::string&>(), out)) return out;
            break;
        }
        default:
            break;
    }
    // The replace handler matters here: with strict handling, dump would throw its own exception
    // for text that is not valid UTF-8.
    throw ValueError(std::string("Timerange \"") + key +
                     "\" must be an integer or a text of digits, not " +
                     value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

int64_t TimeArg::checked_unsigned(unsigned long long micros) {
    if (micros > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) {
        throw ValueError("time value " + std::to_string(micros) +
                         " is out of the 64-bit microsecond range");
    }
    return static_cast<int64_t>(micros);
}

std::string TimeArg::checked_text(const char* text) {
    // Tested first because building a std::string from a null pointer is undefined.
    if (text == nullptr) throw ValueError("time text is missing (null pointer)");
    return std::string(text);
}

// Integers are returned as they are, without a detour through double, which cannot hold every
// value beyond 2^53 exactly.
int64_t tim(const TimeArg& value) {
    const auto& v = value.value();
    if (const auto* i = std::get_if<int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return tim_of_number(*d);
    return tim_of_text(std::get<std::string>(v));
}

std::string Timerange::repr() const {
    return "Timerange(start=" + std::to_string(start) + ", duration=" + std::to_string(duration) +
           ")";
}

namespace {

// Decimal text of a sum that may leave the 64-bit range (ranges named in
// error messages can be that extreme).
std::string wide_sum_text(int64_t a, int64_t b) {
    // The built-in reports overflow, so a sum that fits needs no 128-bit work. INT64_MAX plus 1
    // does not fit, and its digits are made by hand because std::to_string has no 128-bit form.
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return std::to_string(sum);
    __int128 wide = static_cast<__int128>(a) + b;
    bool negative = wide < 0;
    unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(-wide) : static_cast<unsigned __int128>(wide);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    return negative ? "-" + digits : digits;
}

}  // namespace

std::string Timerange::str() const {
    return "[start=" + std::to_string(start) + ", end=" + wide_sum_text(start, duration) + "]";
}

nlohmann::ordered_json Timerange::export_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["start"] = start;
    out["duration"] = duration;
    return out;
}

// A missing start counts as 0, while a missing duration is an error; other keys are ignored. Both
// values accept what import_integer accepts, including digits given as text.
Timerange Timerange::import_json(const nlohmann::ordered_json& object) {
    if (!object.is_object()) {
        throw TypeError("a Timerange is read from a JSON object, not " +
                        std::string(object.type_name()));
    }
    int64_t start = 0;
    if (auto it = object.find("start"); it != object.end()) start = import_integer(*it, "start");
    auto it = object.find("duration");
    if (it == object.end()) throw KeyError("'duration'");
    int64_t duration = import_integer(*it, "duration");
    return Timerange(start, duration);
}

std::ostream& operator<<(std::ostream& out, const Timerange& range) {
    return out << range.str();
}

Timerange trange(const TimeArg& start, const TimeArg& duration) {
    return Timerange(tim(start), tim(duration));
}

// Splits "HH:MM:SS,mmm" into four integers and adds them up, weighted in microseconds:
// "01:02:03,004" gives 3723 * SEC + 4 * 1000. The pieces are not held to clock limits, so
// "00:90:00,000" is 5400 * SEC.
int64_t srt_tstamp(std::string_view text) {
    size_t comma = text.find(',');
    if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) {
        throw ValueError("subtitle time stamp " + quoted(text) +
                         " must have exactly one comma before the milliseconds");
    }
    std::array<std::string_view, 4> pieces;
    std::string_view clock = text.substr(0, comma);
    size_t count = 0;
    size_t from = 0;
    while (true) {
        size_t colon = clock.find(':', from);
        std::string_view piece =
            clock.substr(from, colon == std::string_view::npos ? colon : colon - from);
        // Checked before storing, so a fourth clock piece as in "1:2:3:4,5" is refused and slot 3
        // stays free for the milliseconds.
        if (count == 3) {
            throw ValueError("subtitle time stamp " + quoted(text) +
                             " must have hours, minutes and seconds (HH:MM:SS,mmm)");
        }
        pieces[count++] = piece;
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    if (count != 3) {
        throw ValueError("subtitle time stamp " + quoted(text) +
                         " must have hours, minutes and seconds (HH:MM:SS,mmm)");
    }
    pieces[3] = text.substr(comma + 1);
    static constexpr std::array<int64_t, 4> weights{3600 * SEC, 60 * SEC, SEC, 1000};
    int64_t total = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        int64_t number = 0;
        if (!parse_integer(pieces[i], number)) {
            throw ValueError("subtitle time stamp " + quoted(text) + ": " + quoted(pieces[i]) +
                             " is not an integer");
        }
        int64_t weighted = 0;
        // Both steps are checked because a piece may have so many digits that the product or the
        // sum leaves 64 bits.
        if (__builtin_mul_overflow(number, weights[i], &weighted) ||
            __builtin_add_overflow(total, weighted, &total)) {
            throw ValueError("subtitle time stamp " + quoted(text) +
                             " is out of the 64-bit microsecond range");
        }
    }
    return total;
}

}  // namespace kestrum
