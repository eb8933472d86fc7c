/*
 * Shows a number the way a spreadsheet does under a given format code. format_number picks one of
 * the code's sections by the value's sign, parse_section turns it into tokens, and the kinds of
 * token decide the way on: dates and times go to format_date, digit places to format_numeric, and
 * what is left is put together around general_number. Rounding to a number of decimals happens in
 * fixed_digits, on decimal text rather than on the double. builtin_number_format turns a numeric
 * id into a code of the same syntax, and nothing is kept between calls.
 */
#include "number_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kestrum::cli {

namespace {

// |value| with `decimals` digits after the point, rounded half away from
// zero on its 15 significant digits, as spreadsheets round what they show
// (2.675 shows as 2.68 although the double is a hair below it). Returns the
// digits of the whole part ("0" at least) and of the fraction.
std::pair<std::string, std::string> fixed_digits(double value, int decimals) {
    char buffer[40];
    // Gives one digit, the point, 14 digits and the exponent, 15 significant digits together. At
    // most 21 characters come out, so the buffer has room to spare.
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    std::string digits(1, buffer[0]);
    // Starts at 2 to step over the point: 2.675 becomes "267500000000000" with exponent 0.
    digits.append(buffer + 2, 14);
    const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
    // For 2.675 and 2 decimals this is 0 + 1 + 2 = 3: "267" is kept, the next digit 5 rounds it to
    // "268", and the split below gives "2" and "68".
    const int keep = exponent + 1 + decimals;  // digits of value * 10^decimals
    std::string kept;
    // A negative count means the value lies below a tenth of the last place shown, as 0.001 does
    // with 1 decimal; nothing is kept and the result is zero. At exactly 0 the first digit can
    // still round up: 0.06 with 1 decimal becomes 0.1.
    if (keep >= 0) {
        kept = digits.substr(0, static_cast<size_t>(std::min(keep, 15)));
        // Past the 15 digits there is nothing reliable to show, so zeros fill the places.
        if (keep > 15) kept.append(static_cast<size_t>(keep - 15), '0');
        if (keep < 15 && digits[static_cast<size_t>(keep)] >= '5') {
            // Carries from the right. 9.99 with 1 decimal keeps "99", both digits turn to 0, and
            // the loop ends at i == 0, where a leading 1 makes "100", that is 10.0.
            size_t i = kept.size();
            for (; i > 0; --i) {
                if (kept[i - 1] == '9') {
                    kept[i - 1] = '0';
                } else {
                    ++kept[i - 1];
                    break;
                }
            }
            if (i == 0) kept.insert(kept.begin(), '1');
        }
    }
    // Leaves at least one digit for the whole part. 0.05 with 2 decimals keeps just "5", which is
    // filled to "005" and splits into "0" and "05".
    if (kept.size() < static_cast<size_t>(decimals) + 1)
        kept.insert(0, static_cast<size_t>(decimals) + 1 - kept.size(), '0');
    std::string whole = kept.substr(0, kept.size() - static_cast<size_t>(decimals));
    std::string fraction = kept.substr(kept.size() - static_cast<size_t>(decimals));
    // The limit of size - 1 spares the last digit, so a whole part of zeros shrinks to "0" and not
    // to nothing.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    return {whole, fraction};
}

// Tells whether rounding left zeros alone, as for 0.001 with 2 decimals. format_numeric then
// leaves out the minus sign.
bool all_zeros(const std::pair<std::string, std::string>& d) {
    return d.first.find_first_not_of('0') == std::string::npos &&
           d.second.find_first_not_of('0') == std::string::npos;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed: bytes of UTF-8 text can be negative as char, and
    // tolower is undefined for those.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// ---- Parsing a section of a format code ------------------------------------

enum class Kind {
    literal,   // text shown as it is
    digit,     // 0 # ?
    point,     // .
    comma,     // ,
    percent,   // %
    exponent,  // E+ E- (text holds the sign)
    general,   // General
    text,      // @
    date,      // y m d h s ...: text holds the letters, lower case
    ampm,      // AM/PM, A/P, 上午/下午: text holds the form
    elapsed,   // [h] [mm] [ss]: text holds the letters
};

// Digit places give one token per character, so "000" is three tokens, while a run of date letters
// such as "yyyy" is a single token whose length selects the form.
struct Token {
    Kind kind;
    std::string text;
};

// `is_date` is set by the first date, elapsed or AM/PM token. It sends the section to format_date
// and also changes how a later "e" is parsed.
struct Section {
    std::vector<Token> tokens;
    bool is_date = false;
};

// The sections of a code, split at the semicolons outside quotes.
std::vector<std::string_view> split_sections(std::string_view code) {
    // The views point into `code`, so its characters must outlive them.
    std::vector<std::string_view> sections;
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (quoted) {
            quoted = c != '"';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '\\') {
            // Steps over the escaped character, so a semicolon after a backslash does not split.
            ++i;
        } else if (c == ';') {
            sections.push_back(code.substr(start, i - start));
            start = i + 1;
        }
    }
    // The rest after the last semicolon is added even if empty, so there is at least one section
    // and callers can take the first without a test.
    sections.push_back(code.substr(start));
    return sections;
}

// Length of the UTF-8 character that starts with `c`.
size_t char_length(unsigned char c) {
    // A stray continuation byte counts as 1. The result is at least 1 for any byte, which keeps
    // the parser moving forward on malformed text.
    return c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

// Reads from left to right and accepts any input, since what no branch knows becomes literal text.
// The order of the branches matters: quotes and escapes come first, and the longer words are tried
// before single date letters.
Section parse_section(std::string_view s) {
    Section section;
    // Adjacent pieces of text are joined into one literal token.
    auto literal = [&](std::string text) {
        if (!section.tokens.empty() && section.tokens.back().kind == Kind::literal)
            section.tokens.back().text += text;
        else
            section.tokens.push_back({Kind::literal, std::move(text)});
    };
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '"') {
            size_t end = s.find('"', i + 1);
            // A quote that is not closed runs to the end of the section; i then passes the size
            // and ends the loop.
            if (end == std::string_view::npos) end = s.size();
            literal(std::string(s.substr(i + 1, end - i - 1)));
            i = end + 1;
        } else if (c == '\\' || c == '!') {
            if (i + 1 < s.size()) {
                // The escaped character is taken whole; cutting it after its first byte would
                // leave broken UTF-8.
                const size_t n = char_length(static_cast<unsigned char>(s[i + 1]));
                literal(std::string(s.substr(i + 1, n)));
                i += 1 + n;
            } else {
                ++i;
            }
        } else if (c == '_') {
            literal(" ");  // the width of the next character
            i += i + 1 < s.size() ? 1 + char_length(static_cast<unsigned char>(s[i + 1])) : 1;
        } else if (c == '*') {
            // The star and the character after it are skipped, and nothing is shown for them.
            i += i + 1 < s.size() ? 1 + char_length(static_cast<unsigned char>(s[i + 1])) : 1;
        } else if (c == '[') {
            size_t end = s.find(']', i);
            if (end == std::string_view::npos) end = s.size();
            const std::string inside = lower(s.substr(i + 1, end - i - 1));
            // Just h, m and s may stand inside: [hh] is elapsed time, while [Red] fails on its
            // first letter and is dropped.
            if (!inside.empty() && inside.find_first_not_of("hms") == std::string::npos &&
                (inside[0] == 'h' || inside[0] == 'm' || inside[0] == 's')) {
                section.tokens.push_back({Kind::elapsed, inside});
                section.is_date = true;
            } else if (!inside.empty() && inside[0] == '$') {
                // [$¥-804]: a currency symbol (kept) and a locale (left out).
                const std::string_view raw = s.substr(i + 2, end - i - 2);
                // Without a hyphen find() gives npos and the whole text is kept; with [$-804] the
                // symbol is empty and adds nothing visible.
                literal(std::string(raw.substr(0, raw.find('-'))));
            }
            i = end + 1;  // colours, conditions, [DBNum1] and the like are left out
        } else if (c == '0' || c == '#' || c == '?') {
            section.tokens.push_back({Kind::digit, std::string(1, c)});
            ++i;
        } else if (c == '.') {
            section.tokens.push_back({Kind::point, "."});
            ++i;
        } else if (c == ',') {
            section.tokens.push_back({Kind::comma, ","});
            ++i;
        } else if (c == '%') {
            section.tokens.push_back({Kind::percent, "%"});
            ++i;
        } else if (c == '@') {
            section.tokens.push_back({Kind::text, "@"});
            ++i;
        } else if ((c == 'E' || c == 'e') && i + 1 < s.size() &&
                   (s[i + 1] == '+' || s[i + 1] == '-') && !section.is_date) {
            // Only outside dates: once a date token has been seen, "e" is a year letter.
            section.tokens.push_back({Kind::exponent, std::string(1, s[i + 1])});
            i += 2;
        } else if (lower(s.substr(i, 7)) == "general") {
            // Taken as a word before the single letters are tried; otherwise the "e" in it would
            // be read as a year.
            section.tokens.push_back({Kind::general, ""});
            i += 7;
        } else if (lower(s.substr(i, 5)) == "am/pm") {
            section.tokens.push_back({Kind::ampm, "AM/PM"});
            section.is_date = true;
            i += 5;
        } else if (lower(s.substr(i, 3)) == "a/p") {
            section.tokens.push_back({Kind::ampm, "A/P"});
            section.is_date = true;
            i += 3;
        } else if (s.substr(i, 13) == "上午/下午") {
            section.tokens.push_back({Kind::ampm, "上午/下午"});
            section.is_date = true;
            // 13 bytes: four characters of three bytes each in UTF-8, and the slash.
            i += 13;
        } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's' || l == 'e' ||
                   (l == 'a' && i + 2 < s.size() && std::tolower(s[i + 1]) == 'a')) {
            // Letters of either case belong to the same run, so "Yyyy" gives one token, "yyyy".
            size_t j = i;
            while (j < s.size() && std::tolower(static_cast<unsigned char>(s[j])) == l) ++j;
            section.tokens.push_back({Kind::date, lower(s.substr(i, j - i))});
            section.is_date = true;
            i = j;
        } else {
            const size_t n = char_length(static_cast<unsigned char>(c));
            literal(std::string(s.substr(i, n)));
            i += n;
        }
    }
    return section;
}

// ---- Numbers -----------------------------------------------------------------

std::string with_thousands(const std::string& whole) {
    std::string out;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
        out += whole[i];
    }
    return out;
}

// The digits of a placeholder run ("00", "#0", "?") around `digits`: zeros
// where 0 asks for them, blanks for ?, nothing for #.
std::string pad_whole(const std::string& digits, const std::string& places) {
    // A whole part of zero counts as having no digits and lets the places decide: 0.5 shows as
    // ".50" under "#.00" and as "0.50" under "0.00".
    std::string out = digits == "0" ? "" : digits;
    if (out.size() >= places.size()) return out;
    // The digits fill the places from the right, so the leftmost ones are missing: "42" in "0000"
    // leaves "00" and gives "0042".
    const std::string missing = places.substr(0, places.size() - out.size());
    std::string pad;
    for (char p : missing) pad += p == '0' ? "0" : p == '?' ? " " : "";
    return pad + out;
}

// Goes through the tokens twice: first to measure the number's shape, then, with the digits ready,
// to put the surrounding text in place. The sign is dropped from the value at once; `minus` says
// whether one is to be shown.
std::string format_numeric(double value, const Section& section, bool minus) {
    // The shape of the number: whole-part places, fraction places, exponent.
    std::string whole_places, fraction_places, exponent_places, exponent_sign;
    bool point = false, thousands = false, exponent = false;
    int percents = 0, scale_commas = 0;
    // The first and last token that belong to the number. `first` starts past the end so that
    // std::min takes the first place or point found.
    size_t first = section.tokens.size(), last = 0;
    for (size_t i = 0; i < section.tokens.size(); ++i) {
        const Token& t = section.tokens[i];
        switch (t.kind) {
            case Kind::digit:
                (exponent ? exponent_places : point ? fraction_places : whole_places) += t.text;
                first = std::min(first, i);
                last = i;
                break;
            case Kind::point:
                point = !exponent;
                first = std::min(first, i);
                last = std::max(last, i);
                break;
            case Kind::comma: {
                // Between places: thousands; after the last place of the whole
                // part (or of the number): divide by 1,000.
                const bool digit_after =
                    i + 1 < section.tokens.size() && section.tokens[i + 1].kind == Kind::digit;
                // In "#,##0" a place follows the comma and the digits are grouped. In "0.0,," none
                // follows, so there are two divisions: 1234567 becomes 1.234567 and shows as
                // "1.2".
                if (digit_after && !point && !exponent)
                    thousands = true;
                else if (!exponent)
                    ++scale_commas;
                break;
            }
            case Kind::percent:
                ++percents;
                break;
            case Kind::exponent:
                exponent = true;
                exponent_sign = t.text;
                break;
            default:
                break;
        }
    }
    // Scaling comes before rounding, so the decimals apply to the number as shown: 0.256 under
    // "0%" is 25.6 and gives "26%".
    double v = std::fabs(value) * std::pow(100.0, percents) / std::pow(1000.0, scale_commas);
    const int decimals = static_cast<int>(fraction_places.size());
    std::string number;
    bool zero = false;
    if (exponent) {
        // Zero has no logarithm and takes exponent 0.
        int e = v == 0 ? 0 : static_cast<int>(std::floor(std::log10(v)));
        const int group = std::max<int>(1, static_cast<int>(whole_places.size()));
        // With several whole places starting in #, the exponent moves in steps of their number.
        // Under "##0.0E+0" 12345 has e = 4, lowered to 3, and shows as "12.3E+3". floor is needed
        // below zero, where -1 has to go to -3 and not to 0.
        if (group > 1 && whole_places[0] == '#')
            e = static_cast<int>(std::floor(e / double(group))) * group;
        auto mantissa = fixed_digits(v / std::pow(10.0, e), decimals);
        // Rounding can add a digit: 9.996 under "0.00E+00" first gives 10.00. The exponent is
        // raised and the mantissa worked out again, for "1.00E+01".
        if (mantissa.first.size() > static_cast<size_t>(group) && v != 0) {
            e += group > 1 && whole_places[0] == '#' ? group : 1;
            mantissa = fixed_digits(v / std::pow(10.0, e), decimals);
        }
        zero = all_zeros(mantissa);
        number = pad_whole(mantissa.first, whole_places.empty() ? "0" : whole_places);
        if (point) number += "." + mantissa.second;
        std::string digits = std::to_string(std::abs(e));
        if (digits.size() < exponent_places.size())
            digits.insert(0, exponent_places.size() - digits.size(), '0');
        // A negative exponent shows its minus under both forms; the plus appears under E+ alone.
        number += std::string("E") + (e < 0 ? "-" : exponent_sign == "+" ? "+" : "") + digits;
    } else {
        auto d = fixed_digits(v, decimals);
        zero = all_zeros(d);
        std::string whole = pad_whole(d.first, whole_places);
        // After padding, so that filled-in zeros are grouped as well: 12 under "0,000" becomes
        // "0012" and then "0,012".
        if (thousands) whole = with_thousands(whole);
        // Fraction places: trailing digits under # drop when zero; ? gives blanks.
        std::string fraction = d.second;
        for (size_t i = fraction.size(); i > 0; --i) {
            // Goes from the right and stops at the first digit that is not zero or at a place of
            // 0: 1.5 under "0.0##" loses two zeros of "500". Dropped digits are marked with '\0'
            // and removed afterwards, which keeps digits and places at matching indexes during the
            // loop.
            if (fraction[i - 1] != '0' || fraction_places[i - 1] == '0') break;
            fraction[i - 1] = fraction_places[i - 1] == '?' ? ' ' : '\0';
        }
        fraction.erase(std::remove(fraction.begin(), fraction.end(), '\0'), fraction.end());
        // The point stays even if the fraction is gone: 5 under "0.##" shows as "5.".
        number = whole + (point ? "." + fraction : "");
    }
    // The sign goes before any leading text, so -5 under "¥"0 gives "-¥5". A value that rounds to
    // zero shows none.
    std::string out = minus && !zero ? "-" : "";
    // Text before the number, the number, and the text around and after it.
    std::string after;
    for (size_t i = 0; i < section.tokens.size(); ++i) {
        const Token& t = section.tokens[i];
        const bool shown = t.kind == Kind::literal || t.kind == Kind::percent;
        if (i < first) {
            if (shown) out += t.text;
            if (t.kind == Kind::general) out += number;
        } else if (i == first) {
            out += number;
        } else if (i > last || shown) {
            if (shown) after += t.text;
        }
    }
    if (first == section.tokens.size() && number.empty()) return out;
    return out + after;
}

// ---- Dates and times -----------------------------------------------------------

struct DateTime {
    int64_t year, month, day, hour, minute, second, weekday;  // weekday 0 = Sunday
    double serial;
};

DateTime date_of(double serial, bool date1904) {
    // Day 0 of the 1904 system is day 1462 of the 1900 system, so from here on one calendar serves
    // both.
    if (date1904) serial += 1462;
    int64_t days = static_cast<int64_t>(std::floor(serial));
    // The fraction of the day, rounded to a whole second: 0.5 gives 43200, which is 12:00:00.
    int64_t seconds = std::llround((serial - static_cast<double>(days)) * 86400.0);
    // Rounding up in the last half second of a day reaches 86400; without the carry the time would
    // show as 24:00:00 on the old date.
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    DateTime t{};
    t.serial = serial;
    t.hour = seconds / 3600;
    t.minute = seconds / 60 % 60;
    t.second = seconds % 60;
    if (days == 60) {  // the day 1900-02-29 that the first spreadsheets counted
        t.year = 1900, t.month = 2, t.day = 29, t.weekday = 3;
        return t;
    }
    // Days since 1970-01-01 of the civil calendar.
    int64_t z = days - 25569 + (days < 60 ? 1 : 0);
    // z % 7 can be as low as -6; adding 11 makes it positive and puts day 0 on 4, Thursday.
    t.weekday = ((z % 7) + 11) % 7;  // 1970-01-01 was a Thursday
    // Moves day 0 to 0000-03-01. With years that start in March the leap day comes last, and the
    // month lengths follow one formula.
    z += 719468;
    // Eras of 400 years have 146097 days; the subtraction makes the division round down for
    // negative days too.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Year of the era, 0 to 399, with the leap days taken out first. For serial 45292, z is 739191
    // here, era 5, doe 8706 and yoe 23; below, doy is 306 and mp 10, which gives 2024-01-01.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    t.day = doy - (153 * mp + 2) / 5 + 1;
    t.month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
    return t;
}

// Fills up to two digits but does not cut: 5 gives "05" and 123 stays "123", which long elapsed
// hours rely on.
std::string two(int64_t n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

std::string format_date(double value, const Section& section, bool date1904) {
    const DateTime t = date_of(value, date1904);
    static const char* months[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
    static const char* days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
    static const char* chinese_days[] = {"日", "一", "二", "三", "四", "五", "六"};
    bool twelve_hours = false;
    // Looked up ahead of the output because the marker often follows the hour, as in "h:mm AM/PM".
    for (const Token& t2 : section.tokens) twelve_hours = twelve_hours || t2.kind == Kind::ampm;
    // m is minutes right after an hour or right before a second.
    auto minute_at = [&](size_t i) {
        for (size_t j = i; j-- > 0;) {
            const Token& p = section.tokens[j];
            // The nearest date or elapsed token decides, and separators between are skipped. In
            // "yyyy/m/d h:mm" the first m follows y and is a month, the second follows h and is
            // minutes; in "mm:ss" the seconds after it decide.
            if (p.kind == Kind::date || p.kind == Kind::elapsed) return p.text[0] == 'h';
        }
        return false;
    };
    auto second_after = [&](size_t i) {
        for (size_t j = i + 1; j < section.tokens.size(); ++j) {
            const Token& n = section.tokens[j];
            if (n.kind == Kind::date || n.kind == Kind::elapsed) return n.text[0] == 's';
        }
        return false;
    };
    std::string out;
    for (size_t i = 0; i < section.tokens.size(); ++i) {
        const Token& tk = section.tokens[i];
        const std::string& x = tk.text;
        switch (tk.kind) {
            case Kind::date:
                if (x[0] == 'y' || x[0] == 'e') {
                    // One or two y give the last two digits of the year; longer runs, and e of any
                    // length, give it in full.
                    out +=
                        x.size() <= 2 && x[0] == 'y' ? two(t.year % 100) : std::to_string(t.year);
                } else if (x[0] == 'm' && x.size() <= 2 && (minute_at(i) || second_after(i))) {
                    out += x.size() == 1 ? std::to_string(t.minute) : two(t.minute);
                } else if (x[0] == 'm') {
                    // The length of the run selects the form: for March, 3, 03, Mar, March, and
                    // the first letter alone from five m on.
                    out += x.size() == 1   ? std::to_string(t.month)
                           : x.size() == 2 ? two(t.month)
                           : x.size() == 3 ? std::string(months[t.month - 1]).substr(0, 3)
                           : x.size() == 4 ? std::string(months[t.month - 1])
                                           : std::string(months[t.month - 1]).substr(0, 1);
                } else if (x[0] == 'd') {
                    out += x.size() == 1   ? std::to_string(t.day)
                           : x.size() == 2 ? two(t.day)
                           : x.size() == 3 ? std::string(days[t.weekday]).substr(0, 3)
                                           : std::string(days[t.weekday]);
                } else if (x[0] == 'a') {
                    out += (x.size() >= 4 ? "星期" : "") + std::string(chinese_days[t.weekday]);
                } else if (x[0] == 'h') {
                    int64_t h = t.hour;
                    // Hours 0 and 12 both show as 12, and 13 shows as 1.
                    if (twelve_hours) h = h % 12 == 0 ? 12 : h % 12;
                    out += x.size() == 1 ? std::to_string(h) : two(h);
                } else if (x[0] == 's') {
                    out += x.size() == 1 ? std::to_string(t.second) : two(t.second);
                }
                break;
            case Kind::elapsed: {
                // Taken from the value itself, not from the clock time, so hours run on past a
                // day: 1.5 under "[h]:mm" shows as "36:00".
                const double whole_seconds = std::round(value * 86400.0);
                const int64_t total = static_cast<int64_t>(std::fabs(whole_seconds));
                const int64_t n = x[0] == 'h' ? total / 3600 : x[0] == 'm' ? total / 60 : total;
                out += (value < 0 ? "-" : "") + (x.size() >= 2 ? two(n) : std::to_string(n));
                break;
            }
            case Kind::ampm:
                if (x == "上午/下午")
                    out += t.hour < 12 ? "上午" : "下午";
                else if (x == "A/P")
                    out += t.hour < 12 ? "A" : "P";
                else
                    out += t.hour < 12 ? "AM" : "PM";
                break;
            case Kind::literal:
            case Kind::comma:
            case Kind::percent:
                out += x;
                break;
            case Kind::point:
                out += ".";
                break;
            case Kind::digit:
                // Tenths after seconds ("ss.0") are not shown; other digits are text.
                if (!(i > 0 && section.tokens[i - 1].kind == Kind::point)) out += x;
                break;
            default:
                break;
        }
    }
    // "ss.0" leaves a point with nothing after it.
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

}  // namespace

std::string general_number(double value) {
    if (!std::isfinite(value)) return "#NUM!";
    // Also catches negative zero, which would otherwise get a minus sign.
    if (value == 0) return "0";
    const double a = std::fabs(value);
    std::string out = value < 0 ? "-" : "";
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.14e", a);
    int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
    // Very large and very small values use the exponent form, with the zeros at the end of the
    // mantissa removed: 1.5e20 shows as "1.5E+20".
    if (a >= 1e15 || a < 1e-9) {
        std::string mantissa(buffer, std::strchr(buffer, 'e'));
        while (mantissa.back() == '0') mantissa.pop_back();
        // A mantissa such as "2." has lost its whole fraction and gives up the point too.
        if (mantissa.back() == '.') mantissa.pop_back();
        std::string digits = std::to_string(std::abs(exponent));
        if (digits.size() < 2) digits.insert(0, "0");
        return out + mantissa + "E" + (exponent < 0 ? "-" : "+") + digits;
    }
    // 14 - exponent decimals leave 15 significant digits, which hides the noise of binary
    // fractions: 0.1 + 0.2 has exponent -1, gets 15 decimals and shows as "0.3". The limit at 0
    // matters just below 1e15, where rounding can lift the exponent to 15.
    auto [whole, fraction] = fixed_digits(a, std::max(0, 14 - exponent));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return out + whole + (fraction.empty() ? "" : "." + fraction);
}

// An id without a case gives an empty code, which format_number treats as General.
std::string builtin_number_format(int id) {
    switch (id) {
        case 0:
            return "General";
        case 1:
            return "0";
        case 2:
            return "0.00";
        case 3:
            return "#,##0";
        case 4:
            return "#,##0.00";
        case 5:
            return "\"¥\"#,##0;\"¥\"-#,##0";
        case 6:
            return "\"¥\"#,##0;[Red]\"¥\"-#,##0";
        case 7:
            return "\"¥\"#,##0.00;\"¥\"-#,##0.00";
        case 8:
            return "\"¥\"#,##0.00;[Red]\"¥\"-#,##0.00";
        case 9:
            return "0%";
        case 10:
            return "0.00%";
        case 11:
            return "0.00E+00";
        case 12:
            return "# ?/?";
        case 13:
            return "# ?\?/?\?";
        case 14:
            return "yyyy/m/d";
        case 15:
            return "d-mmm-yy";
        case 16:
            return "d-mmm";
        case 17:
            return "mmm-yy";
        case 18:
            return "h:mm AM/PM";
        case 19:
            return "h:mm:ss AM/PM";
        case 20:
            return "h:mm";
        case 21:
            return "h:mm:ss";
        case 22:
            return "yyyy/m/d h:mm";
        case 27:
        case 36:
        case 50:
        case 52:
        case 57:
            return "yyyy\"年\"m\"月\"";
        case 28:
        case 29:
        case 51:
        case 53:
        case 54:
        case 58:
            return "m\"月\"d\"日\"";
        case 30:
            return "m-d-yy";
        case 31:
            return "yyyy\"年\"m\"月\"d\"日\"";
        case 32:
            return "h\"时\"mm\"分\"";
        case 33:
            return "h\"时\"mm\"分\"ss\"秒\"";
        case 34:
        case 55:
            return "上午/下午h\"时\"mm\"分\"";
        case 35:
        case 56:
            return "上午/下午h\"时\"mm\"分\"ss\"秒\"";
        case 37:
            return "#,##0 ;(#,##0)";
        case 38:
            return "#,##0 ;[Red](#,##0)";
        case 39:
            return "#,##0.00;(#,##0.00)";
        case 40:
            return "#,##0.00;[Red](#,##0.00)";
        case 45:
            return "mm:ss";
        case 46:
            return "[h]:mm:ss";
        case 47:
            return "mm:ss.0";
        case 48:
            return "##0.0E+0";
        case 49:
            return "@";
        default:
            return "";
    }
}

std::string format_number(double value, std::string_view code, bool date1904) {
    if (!std::isfinite(value)) return "#NUM!";
    if (code.empty()) return general_number(value);
    const std::vector<std::string_view> parts = split_sections(code);
    // Positive;negative;zero;text. A negative value shown by its own section
    // shows no minus sign of its own.
    size_t which = 0;
    if (value < 0 && parts.size() >= 2 && !parts[1].empty()) which = 1;
    // Zero has its own section only if there are three or more; otherwise the first one shows it.
    if (value == 0 && parts.size() >= 3) which = 2;
    const Section section = parse_section(parts[which]);
    // A section chosen for negatives brings its own marks: -5 under "0;(0)" shows as "(5)". Under
    // "0" alone it needs the sign, "-5".
    const bool minus = value < 0 && which == 0;
    bool numeric = false, general = false, fraction = false;
    for (const Token& t : section.tokens) {
        numeric = numeric || t.kind == Kind::digit || t.kind == Kind::point;
        general = general || t.kind == Kind::general || t.kind == Kind::text;
        // Outside quotes a slash is parsed as a literal too, which is how a fraction code is
        // recognised. Dates use it as a separator and are excluded below.
        fraction = fraction || (t.kind == Kind::literal && t.text.find('/') != std::string::npos);
    }
    if (numeric && fraction && !section.is_date) return general_number(value);  // "# ?/?"
    // Tested before `numeric`, because a time code such as "mm:ss.0" holds a point and a digit
    // place as well.
    if (section.is_date) {
        if (value < 0) return general_number(value);  // no date before the first day
        return format_date(value, section, date1904);
    }
    if (numeric) return format_numeric(value, section, minus);
    // General (or text) with what stands around it, or literal text only.
    std::string out;
    bool placed = false;
    for (const Token& t : section.tokens) {
        if (t.kind == Kind::literal || t.kind == Kind::percent) {
            out += t.text;
        } else if ((t.kind == Kind::general || t.kind == Kind::text) && !placed) {
            // The first placeholder takes the number and further ones stay empty. In the negative
            // section the sign is left to the text: -3 under General;"minus "General shows as
            // "minus 3".
            out += general_number(which == 1 ? std::fabs(value) : value);
            placed = true;
        }
    }
    return out;  // an empty section shows nothing
}

}  // namespace kestrum::cli
