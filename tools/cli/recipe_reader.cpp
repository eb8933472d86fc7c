// The recipe reader (recipe_reader.hpp): the messages' small helpers and the
// reading of each kind of value.
#include "recipe_reader.hpp"

#include <cctype>
#include <cmath>
#include <regex>

namespace kestrum::cli::recipe_detail {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// The JSON library keeps signed and unsigned integers as separate kinds; both read as "an integer"
// here, so a message does not depend on the sign of the number. The default covers kinds that have
// no JSON text form, such as binary data.
std::string type_of(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "an integer";
        case json::value_t::number_float: return "a number";
        case json::value_t::string: return "a text";
        case json::value_t::array: return "a list";
        case json::value_t::object: return "an object";
        default: return "a value";
    }
}

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

std::string number_text(double d) {
    // Whole values go through int64_t because the JSON dump would write 1 as "1.0". The size limit
    // keeps the cast within int64_t; larger values and fractions such as 0.5 take the dump
    // instead.
    if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
    return json(d).dump();
}

std::string key_path(const std::string& path, const std::string& key) {
    // An empty path stands for the top of the recipe, so "tracks" there stays "tracks" and does
    // not become ".tracks".
    return path.empty() ? key : path + "." + key;
}
std::string index_path(const std::string& path, size_t i) {
    return path + "[" + std::to_string(i) + "]";
}

// Walks the text once, taking a number and then its unit on each turn of the loop. "1h30m" reads 1
// with h, then 30 with m, and ends true; "1m30" fails because the text ends before a unit. An
// empty or blank text never enters the loop and gives false.
bool is_recipe_time_text(const std::string& text) {
    const size_t n = text.size();
    size_t i = 0;
    // The cast to unsigned char is needed because the character tests are undefined for negative
    // values, which bytes of non-ASCII text can have where char is signed.
    auto blanks = [&] {
        while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    // Tells whether at least one digit was passed, which is how the loop tells ".5" and "1." (both
    // accepted) from a lone ".".
    auto digits = [&] {
        const size_t from = i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        return i > from;
    };
    blanks();
    if (i < n && text[i] == '-') ++i;
    const std::string units = "hms";
    size_t next_unit = 0;  // units come in order, each at most once
    bool any = false;
    for (blanks(); i < n; blanks()) {
        if (text[i] == '+' || text[i] == '-') ++i;
        bool whole = digits();
        bool fraction = false;
        if (i < n && text[i] == '.') {
            ++i;
            fraction = digits();
        }
        if (!whole && !fraction) return false;
        // An exponent belongs to the number, so "1e3s" is accepted, but the exponent needs digits
        // of its own.
        if (i < n && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
            if (!digits()) return false;
        }
        blanks();
        if (i == n) return false;  // a number without its unit
        // Searching from next_unit enforces both the order and the single use of units. After m,
        // next_unit is 2, so a later h or a second m is not found and the text is refused. Capital
        // letters count as their small ones.
        const size_t unit =
            units.find(static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))), next_unit);
        if (unit == std::string::npos) return false;
        next_unit = unit + 1;
        ++i;
        any = true;
    }
    return any;
}

// Only a value that is no object stops the part. An unknown key is noted and the loop goes on, so
// several misspelt keys are reported together; the note still keeps the part from being built.
void Reader::object(const json& v, const std::string& path, const std::vector<std::string>& keys) {
    if (!v.is_object()) fail(path, "must be an object, got " + type_of(v));
    for (const auto& [key, value] : v.items()) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        auto near = closest_names(key, keys, 1);
        note(key_path(path, key), "unknown key" +
                                      (near.empty() ? std::string(" (known keys: " + joined(keys) + ")")
                                                    : " (did you mean " + in_quotes(near[0]) + "?)"));
    }
}

// The result refers into `v` and is valid only as long as that JSON value lives. `fail` throws, so
// the dereference below is reached only with a key that was found.
const json& Reader::required(const json& v, const std::string& path, const std::string& key) {
    const json* found = find(v, key);
    if (!found) fail(key_path(path, key), "is required");
    return *found;
}

double Reader::number(const json& v, const std::string& path) {
    if (!v.is_number()) fail(path, "must be a number, got " + type_of(v));
    double d = v.get<double>();
    if (!std::isfinite(d)) fail(path, "must be a finite number");
    return d;
}

// Accepts a float that holds a whole value: 3.0 gives 3, while 3.5 is refused.
int64_t Reader::integer(const json& v, const std::string& path) {
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The limit lies just under 2^53, up to which a double holds every whole number exactly,
        // so the cast neither rounds nor overflows.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return static_cast<int64_t>(d);
    }
    fail(path, "must be a whole number, got " + type_of(v));
}

bool Reader::boolean(const json& v, const std::string& path) {
    if (!v.is_boolean()) fail(path, "must be true or false, got " + type_of(v));
    return v.get<bool>();
}

std::string Reader::text(const json& v, const std::string& path) {
    if (!v.is_string()) fail(path, "must be a text, got " + type_of(v));
    return v.get<std::string>();
}

int64_t Reader::time(const json& v, const std::string& path) {
    // Reading a time is no toolkit call: it happens in every mode.
    auto timed = [&](const auto& x) -> int64_t {
        // The error is turned into a problem here and not through `call`, which throws Stop under
        // `values_only` before running anything; times would then go unchecked there.
        try {
            return tim(x);
        } catch (const std::exception& e) {
            fail(path, e.what());
        }
    };
    if (v.is_number_integer()) return timed(v.get<int64_t>());
    if (v.is_number_float()) {
        double d = v.get<double>();
        // Bounding the size below the largest int64_t (about 9.22e18) comes before the cast, which
        // would be undefined for a value out of range. A fraction such as 1.5 is refused, not
        // rounded.
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) >= 9.0e18)
            fail(path, "must be a whole number of microseconds or a time text like \"1.5s\", got " +
                           v.dump());
        return static_cast<int64_t>(d);
    }
    if (v.is_string()) {
        const std::string t = v.get<std::string>();
        // The form is checked before `tim` sees the text, since `tim` would accept "5" or "1m30"
        // and quietly give another time than the one meant.
        if (!is_recipe_time_text(t))
            fail(path, "the time text " + in_quotes(t) +
                           " is not numbers each followed by its unit h, m or s, in that order "
                           "(like \"1h30m\", \"1.5s\")");
        return timed(t);
    }
    fail(path, "must be a time (microseconds or a text like \"1.5s\"), got " + type_of(v));
}

// An absent key and an unreadable time both give nullopt. They differ in the reader's state: the
// unreadable one leaves the part marked faulty through `soft`, so a later `call` in the part does
// not run with the time missing.
std::optional<TimeArg> Reader::optional_time(const json& v, const std::string& path,
                                             const std::string& key) {
    const json* t = find(v, key);
    if (!t) return std::nullopt;
    auto value = soft([&] { return time(*t, key_path(path, key)); });
    if (!value) return std::nullopt;
    return TimeArg(*value);
}

// A value of the wrong sign is noted but still returned, so the caller can go on checking; the
// note is what prevents its use. With `positive`, 0 and -5 both get the "longer than 0" message;
// without it, 0 is accepted.
std::optional<int64_t> Reader::length(const json& v, const std::string& path, bool positive) {
    auto t = soft([&] { return time(v, path); });
    if (t && positive && *t <= 0)
        note(path, "must be longer than 0, got " + std::to_string(*t) + " µs");
    else if (t && *t < 0)
        note(path, "must not be negative, got " + std::to_string(*t) + " µs");
    return t;
}

// Always returns a range once `v` is an object, even after problems, with 0 in place of a part
// that could not be read. Such a range must reach the toolkit only through `call`, which refuses
// to run once a problem is noted.
Timerange Reader::range(const json& v, const std::string& path) {
    object(v, path, recipe_keys("range"));
    // A missing "start" means 0, so {"duration": "2s"} covers the first two seconds.
    std::optional<int64_t> start = 0;
    if (const json* s = find(v, "start")) start = length(*s, key_path(path, "start"), false);
    std::optional<int64_t> duration;
    if (const json* d = find(v, "duration"))
        duration = length(*d, key_path(path, "duration"), true);
    else
        note(key_path(path, "duration"), "is required");
    return Timerange(start.value_or(0), duration.value_or(0));
}

// `out` must hold the default beforehand: it is left untouched when the key is absent and when its
// value is faulty. The other opt_ readers keep the same rule.
void Reader::opt_bool(const json& v, const std::string& path, const std::string& key, bool& out) {
    if (const json* x = find(v, key))
        if (auto b = soft([&] { return boolean(*x, key_path(path, key)); })) out = *b;
}

void Reader::opt_int(const json& v, const std::string& path, const std::string& key, int64_t& out) {
    if (const json* x = find(v, key))
        if (auto i = soft([&] { return integer(*x, key_path(path, key)); })) out = *i;
}

// Relative names are taken from the reader's base folder: with base /a/b, "../c.mp4" becomes
// /a/c.mp4. Normalising works on the text alone, without looking at the disk.
fs::path Reader::file(const json& v, const std::string& path) {
    std::string name = text(v, path);
    if (name.empty()) fail(path, "must name a file");
    fs::path p = utf8_to_path(name);
    if (p.is_relative()) p = base_ / p;
    p = p.lexically_normal();
    std::error_code ec;
    // The error_code forms do not throw for a failed lookup; a path that cannot be examined counts
    // as missing.
    if (!fs::exists(p, ec)) fail(path, "no file at " + path_to_utf8(p));
    if (fs::is_directory(p, ec)) fail(path, path_to_utf8(p) + " is a folder, not a file");
    return p;
}

// Absent means that all tables may be searched; `member` takes the result as its `table`. A value
// that is no text stops the part.
std::optional<std::string> Reader::table_key(const json& v, const std::string& path) {
    if (const json* t = find(v, "table")) return text(*t, key_path(path, "table"));
    return std::nullopt;
}

const json& Reader::list(const json& v, const std::string& path) {
    if (!v.is_array()) fail(path, "must be a list, got " + type_of(v));
    return v;
}

// Only alpha has limits here; rotation, scale and position take any finite number. A faulty key
// leaves its default in `c` and marks the part.
ClipSettings Reader::clip(const json& v, const std::string& path) {
    object(v, path, recipe_keys("clip"));
    ClipSettings c;
    opt_bounded(v, path, "alpha", c.alpha, 0, 1);
    opt_bool(v, path, "flip_horizontal", c.flip_horizontal);
    opt_bool(v, path, "flip_vertical", c.flip_vertical);
    opt_number(v, path, "rotation", c.rotation);
    opt_number(v, path, "scale_x", c.scale_x);
    opt_number(v, path, "scale_y", c.scale_y);
    opt_number(v, path, "transform_x", c.transform_x);
    opt_number(v, path, "transform_y", c.transform_y);
    return c;
}

// A wrong count stops the reading at once, but each component is read on its own: [0.2, 1.5, "x"]
// reports both [1] and [2].
TextColor Reader::color(const json& v, const std::string& path) {
    if (!v.is_array() || v.size() != 3)
        fail(path, "must be a list of three numbers from 0 to 1 (red, green, blue)");
    TextColor c{};
    for (size_t i = 0; i < 3; ++i) {
        auto x = soft([&] { return number(v[i], index_path(path, i)); });
        if (x && (*x < 0 || *x > 1)) note(index_path(path, i), "must be from 0 to 1");
        // A component out of range is stored all the same; the note beside it makes the `soft` in
        // opt_color drop the whole colour.
        if (x) c[i] = *x;
    }
    return c;
}

void Reader::opt_color(const json& v, const std::string& path, const std::string& key, TextColor& out) {
    if (const json* c = find(v, key))
        if (auto x = soft([&] { return color(*c, key_path(path, key)); })) out = *x;
}

TextStyle Reader::style(const json& v, const std::string& path) {
    object(v, path, recipe_keys("text_style"));
    TextStyle s;
    opt_number(v, path, "size", s.size);
    opt_bool(v, path, "bold", s.bold);
    opt_bool(v, path, "italic", s.italic);
    opt_bool(v, path, "underline", s.underline);
    opt_color(v, path, "color", s.color);
    opt_bounded(v, path, "alpha", s.alpha, 0, 1);
    opt_int(v, path, "align", s.align);
    // Tested after the read because opt_int has no limits. A value such as 3 stays in `s`, and
    // only the note keeps it from being used.
    if (s.align < 0 || s.align > 2) note(key_path(path, "align"), "must be 0 (left), 1 (centred) or 2 (right)");
    opt_bool(v, path, "vertical", s.vertical);
    opt_int(v, path, "letter_spacing", s.letter_spacing);
    opt_int(v, path, "line_spacing", s.line_spacing);
    opt_bool(v, path, "auto_wrapping", s.auto_wrapping);
    opt_number(v, path, "max_line_width", s.max_line_width);
    return s;
}

TextBorder Reader::border(const json& v, const std::string& path) {
    object(v, path, recipe_keys("border"));
    TextBorder::Options o;
    opt_bounded(v, path, "alpha", o.alpha, 0, 1);
    opt_color(v, path, "color", o.color);
    opt_bounded(v, path, "width", o.width, 0, 100);
    // The constructor runs last and through `call`, so it is skipped when any key above was
    // faulty, and an error it throws is reported at the border's own path.
    return call(path, [&] { return TextBorder(o); });
}

TextBackground Reader::background(const json& v, const std::string& path) {
    object(v, path, recipe_keys("text_background"));
    TextBackground::Options o;
    // Read softly although it is required, so that a missing or faulty colour does not hide
    // problems in the keys below.
    auto c = soft([&] { return text(required(v, path, "color"), key_path(path, "color")); });
    // Compiled once, on first use. The match must cover the whole text, so a colour with alpha
    // digits, such as "#202040FF", is refused.
    static const std::regex rgb("#[0-9A-Fa-f]{6}");
    if (c && !std::regex_match(*c, rgb))
        note(key_path(path, "color"), "must be a colour of the form \"#RRGGBB\", got " + in_quotes(*c));
    opt_int(v, path, "style", o.style);
    if (o.style != 1 && o.style != 2) note(key_path(path, "style"), "must be 1 or 2");
    opt_bounded(v, path, "alpha", o.alpha, 0, 1);
    opt_bounded(v, path, "round_radius", o.round_radius, 0, 1);
    opt_bounded(v, path, "height", o.height, 0, 1);
    opt_bounded(v, path, "width", o.width, 0, 1);
    opt_bounded(v, path, "horizontal_offset", o.horizontal_offset, 0, 1);
    opt_bounded(v, path, "vertical_offset", o.vertical_offset, 0, 1);
    // An empty `c` always comes with the faulty mark, and `call` then throws before running the
    // lambda, so `*c` is evaluated only when a colour was read.
    return call(path, [&] { return TextBackground(*c, o); });
}

TextShadow Reader::shadow(const json& v, const std::string& path) {
    object(v, path, recipe_keys("shadow"));
    TextShadow::Options o;
    opt_bounded(v, path, "alpha", o.alpha, 0, 1);
    opt_color(v, path, "color", o.color);
    opt_bounded(v, path, "diffuse", o.diffuse, 0, 100);
    opt_bounded(v, path, "distance", o.distance, 0, 100);
    opt_bounded(v, path, "angle", o.angle, -180, 180);
    return call(path, [&] { return TextShadow(o); });
}

// A null segment, one that could not be made, gives no length, and keyframe_time then leaves out
// its check against the segment.
std::optional<int64_t> Reader::length_of(const BaseSegment* segment) {
    return segment ? std::optional<int64_t>(segment->duration()) : std::nullopt;
}

int64_t Reader::keyframe_time(const json& k, const std::string& at, std::optional<int64_t> segment) {
    const std::string path = key_path(at, "time");
    int64_t t = time(required(k, at, "time"), path);
    // Both ends count as inside: in a segment of 2000000 µs, 0 and 2000000 pass and 2000001 is
    // noted. It is a note and not a stop, so the keyframe's value is still checked afterwards.
    if (segment)
        check(t >= 0 && t <= *segment, path,
              "the keyframe at " + seconds_text(t) + " lies outside the segment of " +
                  seconds_text(*segment));
    return t;
}

// When `segment` is null, the caller must run this inside `values_only`; otherwise the `call` at
// the end would use the null pointer.
void Reader::visual_keyframes(VisualSegment* segment, const json& v, const std::string& path) {
    list(v, path);
    for (size_t i = 0; i < v.size(); ++i) {
        std::string at = index_path(path, i);
        // Each keyframe is a part of its own, so a faulty one is left out while the others are
        // still added, and it does not mark the surrounding part as faulty.
        part([&] {
            const json& k = v[i];
            object(k, at, recipe_keys("keyframe"));
            std::string name = text(required(k, at, "property"), key_path(at, "property"));
            auto property = keyframe_property_from_name(name);
            // Volume is a known property but not one for visual segments, so it is refused like an
            // unknown name and also kept out of the suggestions below.
            if (!property || *property == KeyframeProperty::volume) {
                std::vector<std::string> names;
                for (auto p : kAllKeyframeProperties)
                    if (p != KeyframeProperty::volume)
                        names.emplace_back(keyframe_property_name(p));
                auto near = closest_names(name, names, 1);
                fail(key_path(at, "property"),
                     "no keyframe property " + in_quotes(name) + " for this segment" +
                         (near.empty() ? " (properties: " + joined(names) + ")"
                                       : " (did you mean " + in_quotes(near[0]) + "?)"));
            }
            int64_t t = keyframe_time(k, at, length_of(segment));
            double value = number(required(k, at, "value"), key_path(at, "value"));
            call(at, [&] { segment->add_keyframe(*property, t, value); });
        });
    }
}

}  // namespace kestrum::cli::recipe_detail
