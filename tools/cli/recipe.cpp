// Reading a recipe and building its draft. The reader walks the recipe once,
// calling the toolkit for every track, segment and attachment in the order
// the recipe gives them (so a recipe makes exactly what the same calls in C++
// make), and collects a problem with its JSON path instead of stopping at the
// first one.
#include "recipe.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "cli_common.hpp"
#include "draft_placement.hpp"
#include "draft_view.hpp"
#include "fill_command.hpp"
#include "kestrum/assets.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/kestrum.hpp"
#include "kestrum/util.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace kestrum::cli {

const std::map<std::string, std::vector<std::string>>& recipe_object_keys() {
    static const std::map<std::string, std::vector<std::string>> keys = {
        {"range", {"start", "duration"}},
        {"clip", {"alpha", "flip_horizontal", "flip_vertical", "rotation", "scale_x", "scale_y", "transform_x", "transform_y"}},
        {"text_style", {"size", "bold", "italic", "underline", "color", "alpha", "align", "vertical", "letter_spacing", "line_spacing", "auto_wrapping", "max_line_width"}},
        {"border", {"alpha", "color", "width"}},
        {"text_background", {"color", "style", "alpha", "round_radius", "height", "width", "horizontal_offset", "vertical_offset"}},
        {"shadow", {"alpha", "color", "diffuse", "distance", "angle"}},
        {"keyframe", {"property", "time", "value"}},
        {"track", {"kind", "name", "mute", "order", "segments"}},
        {"effect_segment", {"effect", "table", "target", "params"}},
        {"filter_segment", {"filter", "target", "intensity"}},
        {"video_segment", {"media", "target", "source", "speed", "volume", "change_pitch", "clip", "keyframes", "fade", "animations", "effects", "filters", "mask", "transition", "background", "chroma", "mix_modes"}},
        {"video_animation", {"kind", "name", "duration"}},
        {"video_effect", {"name", "table", "params"}},
        {"filter", {"name", "intensity"}},
        {"mask", {"name", "center_x", "center_y", "size", "rotation", "feather", "invert", "rect_width", "round_corner"}},
        {"transition", {"name", "duration"}},
        {"background", {"fill", "blur", "color"}},
        {"chroma", {"color", "intensity", "shadow", "edge_smooth", "spill"}},
        {"audio_segment", {"media", "target", "source", "speed", "volume", "change_pitch", "keyframes", "fade", "effects"}},
        {"audio_effect", {"name", "table", "params"}},
        {"audio_keyframe", {"property", "time", "value"}},
        {"text_segment", {"text", "target", "font", "style", "clip", "border", "background", "shadow", "animations", "keyframes", "bubble", "flower_effect"}},
        {"text_animation", {"kind", "name", "duration"}},
        {"bubble", {"effect_id", "resource_id"}},
        {"sticker_segment", {"resource_id", "target", "clip", "keyframes"}},
        {"subtitles", {"srt", "track", "offset", "style", "clip"}},
        {"fade", {"in", "out"}},
        {"recipe", {"$schema", "name", "canvas", "fps", "maintrack_adsorb", "tracks", "subtitles"}},
        {"canvas", {"width", "height"}},
    };
    return keys;
}

const std::vector<std::string>& recipe_keys(const std::string& object) {
    return recipe_object_keys().at(object);
}

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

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

// 0, 1, 0.5, -180: as short as it reads.
std::string number_text(double d) {
    if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
    return json(d).dump();
}

std::string key_path(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}
std::string index_path(const std::string& path, size_t i) {
    return path + "[" + std::to_string(i) + "]";
}

// A problem at a path: stops the part of the recipe being read.
struct Stop {};

// A time text of the recipe: an optional "-", then one or more numbers each
// followed by its unit, in the order h, m, s, each at most once, and nothing
// after the last unit ("1h30m", "1.5s", "-2s"). `tim` itself reads more
// leniently ("5" as 0, "1m30" as one minute); a recipe says what it means.
bool is_recipe_time_text(const std::string& text) {
    const size_t n = text.size();
    size_t i = 0;
    auto blanks = [&] {
        while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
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
        if (i < n && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
            if (!digits()) return false;
        }
        blanks();
        if (i == n) return false;  // a number without its unit
        const size_t unit =
            units.find(static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))), next_unit);
        if (unit == std::string::npos) return false;
        next_unit = unit + 1;
        ++i;
        any = true;
    }
    return any;
}

class Reader {
  public:
    explicit Reader(fs::path base) : base_(std::move(base)) {}

    std::vector<RecipeProblem> problems;

    [[noreturn]] void fail(const std::string& path, const std::string& message) {
        problems.push_back({path, message});
        throw Stop{};
    }
    // A problem that does not stop reading the part: the rest of it is still
    // checked, but nothing of the part is built (see `call`).
    void note(const std::string& path, const std::string& message) {
        problems.push_back({path, message});
        faulty_ = true;
    }
    void check(bool good, const std::string& path, const std::string& message) {
        if (!good) note(path, message);
    }

    // Runs one part; a problem stops only that part. Problems of a part do
    // not count as problems of the part around it.
    template <class F>
    bool part(F&& f) {
        const bool outer = faulty_;
        faulty_ = false;
        bool whole = true;
        try {
            f();
        } catch (const Stop&) {
            whole = false;
        }
        whole = whole && !faulty_;
        faulty_ = outer;
        return whole;
    }

    // Reads a value; its problems are noted and reading goes on with the
    // rest of the part (the value is then absent). Problems noted earlier in
    // the part do not stop the reading.
    template <class F>
    auto soft(F&& f) -> std::optional<decltype(f())> {
        const bool outer = faulty_;
        faulty_ = false;
        std::optional<decltype(f())> out;
        try {
            out = f();
        } catch (const Stop&) {
            faulty_ = true;
        }
        if (faulty_) out.reset();
        faulty_ = outer || faulty_;
        return out;
    }

    // Runs a toolkit call; its error becomes a problem at `path`. After a
    // problem in the part, the call is not made and the part stops.
    template <class F>
    auto call(const std::string& path, F&& f) -> decltype(f()) {
        if (faulty_ || dry_) throw Stop{};
        try {
            return f();
        } catch (const Stop&) {
            throw;
        } catch (const std::exception& e) {
            fail(path, e.what());
        }
    }
    // Stops the part when a problem was noted in it.
    void settle() {
        if (faulty_) throw Stop{};
    }
    bool faulty() const { return faulty_; }
    // Runs `f` reading values only: no toolkit call is made (each stops its
    // part quietly), so the attachments of a segment that could not be made
    // are still checked for what can be checked without it.
    template <class F>
    void values_only(bool only, F&& f) {
        const bool outer = dry_;
        dry_ = dry_ || only;
        try {
            f();
        } catch (...) {
            dry_ = outer;
            throw;
        }
        dry_ = outer;
    }

    void object(const json& v, const std::string& path, const std::vector<std::string>& keys) {
        if (!v.is_object()) fail(path, "must be an object, got " + type_of(v));
        for (const auto& [key, value] : v.items()) {
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
            auto near = closest_names(key, keys, 1);
            note(key_path(path, key), "unknown key" +
                                          (near.empty() ? std::string(" (known keys: " + joined(keys) + ")")
                                                        : " (did you mean " + in_quotes(near[0]) + "?)"));
        }
    }

    const json* find(const json& v, const std::string& key) {
        auto it = v.find(key);
        return it == v.end() ? nullptr : &*it;
    }

    const json& required(const json& v, const std::string& path, const std::string& key) {
        const json* found = find(v, key);
        if (!found) fail(key_path(path, key), "is required");
        return *found;
    }

    double number(const json& v, const std::string& path) {
        if (!v.is_number()) fail(path, "must be a number, got " + type_of(v));
        double d = v.get<double>();
        if (!std::isfinite(d)) fail(path, "must be a finite number");
        return d;
    }
    int64_t integer(const json& v, const std::string& path) {
        if (v.is_number_integer()) return v.get<int64_t>();
        if (v.is_number_float()) {
            double d = v.get<double>();
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
                return static_cast<int64_t>(d);
        }
        fail(path, "must be a whole number, got " + type_of(v));
    }
    bool boolean(const json& v, const std::string& path) {
        if (!v.is_boolean()) fail(path, "must be true or false, got " + type_of(v));
        return v.get<bool>();
    }
    std::string text(const json& v, const std::string& path) {
        if (!v.is_string()) fail(path, "must be a text, got " + type_of(v));
        return v.get<std::string>();
    }
    // Whole microseconds or a time text ("1.5s", "1h30m"). Fractional
    // microseconds and texts that `tim` would read loosely are problems.
    int64_t time(const json& v, const std::string& path) {
        // Reading a time is no toolkit call: it happens in every mode.
        auto timed = [&](const auto& x) -> int64_t {
            try {
                return tim(x);
            } catch (const std::exception& e) {
                fail(path, e.what());
            }
        };
        if (v.is_number_integer()) return timed(v.get<int64_t>());
        if (v.is_number_float()) {
            double d = v.get<double>();
            if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) >= 9.0e18)
                fail(path, "must be a whole number of microseconds or a time text like \"1.5s\", got " +
                               v.dump());
            return static_cast<int64_t>(d);
        }
        if (v.is_string()) {
            const std::string t = v.get<std::string>();
            if (!is_recipe_time_text(t))
                fail(path, "the time text " + in_quotes(t) +
                               " is not numbers each followed by its unit h, m or s, in that order "
                               "(like \"1h30m\", \"1.5s\")");
            return timed(t);
        }
        fail(path, "must be a time (microseconds or a text like \"1.5s\"), got " + type_of(v));
    }
    std::optional<TimeArg> optional_time(const json& v, const std::string& path,
                                         const std::string& key) {
        const json* t = find(v, key);
        if (!t) return std::nullopt;
        auto value = soft([&] { return time(*t, key_path(path, key)); });
        if (!value) return std::nullopt;
        return TimeArg(*value);
    }
    // A time that must not be negative (or must be positive).
    std::optional<int64_t> length(const json& v, const std::string& path, bool positive) {
        auto t = soft([&] { return time(v, path); });
        if (t && positive && *t <= 0)
            note(path, "must be longer than 0, got " + std::to_string(*t) + " µs");
        else if (t && *t < 0)
            note(path, "must not be negative, got " + std::to_string(*t) + " µs");
        return t;
    }
    // A range of the timeline or of a media file: it starts at 0 or later
    // and lasts longer than 0.
    Timerange range(const json& v, const std::string& path) {
        object(v, path, recipe_keys("range"));
        std::optional<int64_t> start = 0;
        if (const json* s = find(v, "start")) start = length(*s, key_path(path, "start"), false);
        std::optional<int64_t> duration;
        if (const json* d = find(v, "duration"))
            duration = length(*d, key_path(path, "duration"), true);
        else
            note(key_path(path, "duration"), "is required");
        return Timerange(start.value_or(0), duration.value_or(0));
    }

    template <class T>
    void opt_number(const json& v, const std::string& path, const std::string& key, T& out) {
        if (const json* x = find(v, key))
            if (auto d = soft([&] { return number(*x, key_path(path, key)); })) out = static_cast<T>(*d);
    }
    // A number that must lie from `low` to `high`.
    template <class T>
    void opt_bounded(const json& v, const std::string& path, const std::string& key, T& out,
                     double low, double high) {
        const json* x = find(v, key);
        if (!x) return;
        auto d = soft([&] { return number(*x, key_path(path, key)); });
        if (!d) return;
        if (*d < low || *d > high)
            note(key_path(path, key), "must be from " + number_text(low) + " to " +
                                          number_text(high) + ", got " + x->dump());
        else
            out = static_cast<T>(*d);
    }
    void opt_bool(const json& v, const std::string& path, const std::string& key, bool& out) {
        if (const json* x = find(v, key))
            if (auto b = soft([&] { return boolean(*x, key_path(path, key)); })) out = *b;
    }
    void opt_int(const json& v, const std::string& path, const std::string& key, int64_t& out) {
        if (const json* x = find(v, key))
            if (auto i = soft([&] { return integer(*x, key_path(path, key)); })) out = *i;
    }

    fs::path file(const json& v, const std::string& path) {
        std::string name = text(v, path);
        if (name.empty()) fail(path, "must name a file");
        fs::path p = utf8_to_path(name);
        if (p.is_relative()) p = base_ / p;
        p = p.lexically_normal();
        std::error_code ec;
        if (!fs::exists(p, ec)) fail(path, "no file at " + path_to_utf8(p));
        if (fs::is_directory(p, ec)) fail(path, path_to_utf8(p) + " is a folder, not a file");
        return p;
    }

    // A member of one of the catalogue tables `T...` by display name or
    // identifier, tried in order (or only in the table named by `table`).
    template <class... T>
    std::variant<T...> member(const json& v, const std::string& path, const std::string& what,
                              const std::optional<std::string>& table = std::nullopt) {
        std::string name = text(v, path);
        std::optional<std::variant<T...>> found;
        std::vector<std::string> tables;
        auto try_table = [&]<class Table>(Table*) {
            tables.push_back(Table::table_name());
            if (found || (table && *table != Table::table_name())) return;
            if (auto position = Table::table().find_name(name))
                found = Table::member(Table::table().identifier(*position));
        };
        (try_table(static_cast<T*>(nullptr)), ...);
        if (table && std::find(tables.begin(), tables.end(), *table) == tables.end()) {
            auto near = closest_names(*table, tables, 1);
            fail(path, "no catalogue table " + in_quotes(*table) + " for " + what +
                           (near.empty() ? " (tables: " + joined(tables) + ")"
                                         : " (did you mean " + in_quotes(near[0]) + "?)"));
        }
        if (found) return *found;
        std::vector<std::string> candidates;
        auto collect = [&]<class Table>(Table*) {
            if (table && *table != Table::table_name()) return;
            const auto& t = Table::table();
            for (size_t i = 0; i < t.size(); ++i) {
                candidates.push_back(t.display_name(i));
                if (t.identifier(i) != t.display_name(i)) candidates.push_back(t.identifier(i));
            }
        };
        (collect(static_cast<T*>(nullptr)), ...);
        // The refused name itself is no suggestion.
        candidates.erase(std::remove(candidates.begin(), candidates.end(), name), candidates.end());
        auto near = closest_names(name, candidates, 3);
        std::string where = table ? *table : joined(tables);
        fail(path, "no " + what + " named " + in_quotes(name) + " in " + where +
                       (near.empty() ? "" : " (closest: " + joined(near) + ")"));
    }

    std::optional<std::string> table_key(const json& v, const std::string& path) {
        if (const json* t = find(v, "table")) return text(*t, key_path(path, "table"));
        return std::nullopt;
    }

    // The parameters given to the catalogue effect `effect` (a variant of
    // table members): no more than it takes, each from 0 to 100.
    template <class Effect>
    std::optional<ParamValues> params(const json& v, const std::string& path, const Effect& effect) {
        const json* p = find(v, "params");
        if (!p) return std::nullopt;
        std::string at = key_path(path, "params");
        if (!p->is_array()) fail(at, "must be a list of numbers (null keeps a default), got " + type_of(*p));
        std::visit(
            [&](const auto& member) {
                if (!member.has_value()) return;
                const auto& taken = member.value().params;
                if (p->size() <= taken.size()) return;
                std::string names;
                for (const auto& param : taken)
                    names += (names.empty() ? "" : ", ") + param.name + " (default " +
                             number_text(param.default_value) + ", " + number_text(param.min_value) +
                             " to " + number_text(param.max_value) + ")";
                fail(at, std::to_string(p->size()) + " parameters given, but " +
                             in_quotes(member.display_name()) + " takes " +
                             std::to_string(taken.size()) +
                             (taken.empty() ? "" : ": " + names) +
                             " (see `kestrum catalogue show " + member.display_name() + "`)");
            },
            effect);
        ParamValues values;
        for (size_t i = 0; i < p->size(); ++i) {
            const json& x = (*p)[i];
            if (x.is_null())
                values.push_back(std::nullopt);
            else
                values.push_back(number(x, index_path(at, i)));
        }
        return values;
    }

    const json& list(const json& v, const std::string& path) {
        if (!v.is_array()) fail(path, "must be a list, got " + type_of(v));
        return v;
    }

    ClipSettings clip(const json& v, const std::string& path) {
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

    TextColor color(const json& v, const std::string& path) {
        if (!v.is_array() || v.size() != 3)
            fail(path, "must be a list of three numbers from 0 to 1 (red, green, blue)");
        TextColor c{};
        for (size_t i = 0; i < 3; ++i) {
            auto x = soft([&] { return number(v[i], index_path(path, i)); });
            if (x && (*x < 0 || *x > 1)) note(index_path(path, i), "must be from 0 to 1");
            if (x) c[i] = *x;
        }
        return c;
    }
    void opt_color(const json& v, const std::string& path, const std::string& key, TextColor& out) {
        if (const json* c = find(v, key))
            if (auto x = soft([&] { return color(*c, key_path(path, key)); })) out = *x;
    }

    TextStyle style(const json& v, const std::string& path) {
        object(v, path, recipe_keys("text_style"));
        TextStyle s;
        opt_number(v, path, "size", s.size);
        opt_bool(v, path, "bold", s.bold);
        opt_bool(v, path, "italic", s.italic);
        opt_bool(v, path, "underline", s.underline);
        opt_color(v, path, "color", s.color);
        opt_bounded(v, path, "alpha", s.alpha, 0, 1);
        opt_int(v, path, "align", s.align);
        if (s.align < 0 || s.align > 2) note(key_path(path, "align"), "must be 0 (left), 1 (centred) or 2 (right)");
        opt_bool(v, path, "vertical", s.vertical);
        opt_int(v, path, "letter_spacing", s.letter_spacing);
        opt_int(v, path, "line_spacing", s.line_spacing);
        opt_bool(v, path, "auto_wrapping", s.auto_wrapping);
        opt_number(v, path, "max_line_width", s.max_line_width);
        return s;
    }

    TextBorder border(const json& v, const std::string& path) {
        object(v, path, recipe_keys("border"));
        TextBorder::Options o;
        opt_bounded(v, path, "alpha", o.alpha, 0, 1);
        opt_color(v, path, "color", o.color);
        opt_bounded(v, path, "width", o.width, 0, 100);
        return call(path, [&] { return TextBorder(o); });
    }

    TextBackground background(const json& v, const std::string& path) {
        object(v, path, recipe_keys("text_background"));
        TextBackground::Options o;
        auto c = soft([&] { return text(required(v, path, "color"), key_path(path, "color")); });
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
        return call(path, [&] { return TextBackground(*c, o); });
    }

    TextShadow shadow(const json& v, const std::string& path) {
        object(v, path, recipe_keys("shadow"));
        TextShadow::Options o;
        opt_bounded(v, path, "alpha", o.alpha, 0, 1);
        opt_color(v, path, "color", o.color);
        opt_bounded(v, path, "diffuse", o.diffuse, 0, 100);
        opt_bounded(v, path, "distance", o.distance, 0, 100);
        opt_bounded(v, path, "angle", o.angle, -180, 180);
        return call(path, [&] { return TextShadow(o); });
    }

    static std::optional<int64_t> length_of(const BaseSegment* segment) {
        return segment ? std::optional<int64_t>(segment->duration()) : std::nullopt;
    }

    // A keyframe's "time": from the segment's start to its end.
    int64_t keyframe_time(const json& k, const std::string& at, std::optional<int64_t> segment) {
        const std::string path = key_path(at, "time");
        int64_t t = time(required(k, at, "time"), path);
        if (segment)
            check(t >= 0 && t <= *segment, path,
                  "the keyframe at " + seconds_text(t) + " lies outside the segment of " +
                      seconds_text(*segment));
        return t;
    }

    // An animation must fit into its segment.
    template <class Member>
    void fits(const Member& m, const std::optional<TimeArg>& duration, int64_t segment,
              const std::string& at) {
        const int64_t length = duration ? tim(*duration) : m.value().duration;
        if (length > segment)
            fail(duration ? key_path(at, "duration") : key_path(at, "name"),
                 "the animation lasts " + seconds_text(length) + ", longer than the segment of " +
                     seconds_text(segment));
    }

    // Keyframes of a visual segment: [{"property", "time", "value"}].
    // `segment` is null where it could not be made: the values are checked all the same.
    void visual_keyframes(VisualSegment* segment, const json& v, const std::string& path) {
        list(v, path);
        for (size_t i = 0; i < v.size(); ++i) {
            std::string at = index_path(path, i);
            part([&] {
                const json& k = v[i];
                object(k, at, recipe_keys("keyframe"));
                std::string name = text(required(k, at, "property"), key_path(at, "property"));
                auto property = keyframe_property_from_name(name);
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

    fs::path base_;
    bool faulty_ = false;
    bool dry_ = false;
};

const std::vector<std::string> kTrackKinds = {"video", "audio", "text", "sticker", "effect",
                                              "filter"};

struct TrackPlan {
    size_t index;  // in the recipe's "tracks"
    TrackType kind;
    std::optional<TrackRef> ref;
};

class Builder {
  public:
    Builder(Reader& r, ScriptFile& doc) : r_(r), doc_(doc) {}

    // Tracks, their segments, then subtitle imports. The top-level keys are
    // checked by the caller.
    void build(const json& recipe) {
        std::vector<TrackPlan> plans;
        if (const json* tracks = r_.find(recipe, "tracks")) {
            r_.part([&] { r_.list(*tracks, "tracks"); plans = add_tracks(*tracks); });
            for (auto& plan : plans) {
                if (!plan.ref) continue;
                const json& track = (*tracks)[plan.index];
                std::string at = index_path("tracks", plan.index);
                if (const json* segments = r_.find(track, "segments"))
                    r_.part([&] { add_segments(plan, *segments, key_path(at, "segments")); });
            }
        }
        if (const json* subtitles = r_.find(recipe, "subtitles")) {
            r_.part([&] {
                r_.list(*subtitles, "subtitles");
                for (size_t i = 0; i < subtitles->size(); ++i)
                    r_.part([&] { add_subtitles((*subtitles)[i], index_path("subtitles", i)); });
            });
        }
    }

  private:
    std::vector<TrackPlan> add_tracks(const json& tracks) {
        struct Entry {
            size_t index;
            double order;
            TrackSpec spec;
        };
        std::vector<Entry> entries;
        std::set<std::string> names;
        for (size_t i = 0; i < tracks.size(); ++i) {
            std::string at = index_path("tracks", i);
            r_.part([&] {
                const json& t = tracks[i];
                r_.object(t, at, recipe_keys("track"));
                std::string kind = r_.text(r_.required(t, at, "kind"), key_path(at, "kind"));
                if (std::find(kTrackKinds.begin(), kTrackKinds.end(), kind) == kTrackKinds.end()) {
                    auto near = closest_names(kind, kTrackKinds, 1);
                    r_.fail(key_path(at, "kind"),
                            "no track kind " + in_quotes(kind) +
                                (near.empty() ? " (kinds: " + joined(kTrackKinds) + ")"
                                              : " (did you mean " + in_quotes(near[0]) + "?)"));
                }
                TrackSpec spec{track_type_from_name(kind)};
                if (const json* n = r_.find(t, "name")) {
                    spec.name = r_.text(*n, key_path(at, "name"));
                    if (spec.name->empty()) r_.fail(key_path(at, "name"), "must not be empty");
                }
                std::string effective = spec.name.value_or(kind);
                if (!names.insert(effective).second)
                    r_.fail(spec.name ? key_path(at, "name") : at,
                            "a track named " + in_quotes(effective) +
                                " comes earlier in the list (track names must differ; give a "
                                "\"name\")");
                r_.opt_bool(t, at, "mute", spec.mute);
                double order = static_cast<double>(i);
                r_.opt_number(t, at, "order", order);
                entries.push_back({i, order, spec});
            });
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.order < b.order; });
        std::vector<TrackPlan> plans;
        for (const Entry& e : entries) {
            TrackPlan plan{e.index, e.spec.track_type, std::nullopt};
            r_.part([&] {
                plan.ref = r_.call(index_path("tracks", e.index),
                                   [&] { return doc_.append_track(e.spec); });
            });
            plans.push_back(plan);
        }
        std::sort(plans.begin(), plans.end(),
                  [](const TrackPlan& a, const TrackPlan& b) { return a.index < b.index; });
        return plans;
    }

    // Placed ranges of the track being read, for messages about overlaps.
    struct Placed {
        Timerange range;
        std::string path;
    };

    void add_segments(const TrackPlan& plan, const json& segments, const std::string& path) {
        r_.list(segments, path);
        std::vector<Placed> placed;
        std::vector<std::pair<BaseSegment*, Timerange>> made;
        for (size_t i = 0; i < segments.size(); ++i) {
            std::string at = index_path(path, i);
            r_.part([&] {
                std::shared_ptr<BaseSegment> segment;
                const json& s = segments[i];
                switch (plan.kind) {
                    case TrackType::video: segment = video_segment(s, at); break;
                    case TrackType::audio: segment = audio_segment(s, at); break;
                    case TrackType::text: segment = text_segment(s, at); break;
                    case TrackType::sticker: segment = sticker_segment(s, at); break;
                    case TrackType::effect:
                    case TrackType::filter: break;
                    default: r_.fail(at, "this kind of track holds no segments");
                }
                const Timerange range = segment ? segment->target_timerange : effect_range(s, at);
                check_overlap(*plan.ref, range, placed, key_path(at, "target"));
                if (plan.kind == TrackType::effect)
                    place_effect(s, at, *plan.ref);
                else if (plan.kind == TrackType::filter)
                    place_filter(s, at, *plan.ref);
                else
                    r_.call(at, [&] { doc_.add_segment(segment, *plan.ref); });
                placed.push_back({range, at});
                if (segment) made.emplace_back(segment.get(), range);
            });
        }
        r_.part([&] { check_transitions(made); });
    }

    void check_overlap(const TrackRef& ref, const Timerange& range,
                       const std::vector<Placed>& placed, const std::string& path) {
        Track& track = doc_.tracks.at(ref.name);
        if (!track.overlaps_any(range.start, range.duration)) return;
        for (const Placed& p : placed) {
            if (p.range.overlaps(range) ||
                (range.duration == 0 && p.range.start == range.start))
                r_.fail(path, "overlaps " + p.path + " " + p.range.str() + " (this segment " +
                                  range.str() + ")");
        }
        r_.fail(path, "overlaps a segment placed earlier on the track " + range.str());
    }

    Timerange effect_range(const json& s, const std::string& at) {
        if (!s.is_object()) r_.fail(at, "must be an object, got " + type_of(s));
        return r_.range(r_.required(s, at, "target"), key_path(at, "target"));
    }

    void place_effect(const json& s, const std::string& at, const TrackRef& ref) {
        r_.object(s, at, recipe_keys("effect_segment"));
        auto table = r_.table_key(s, at);
        auto effect = r_.member<VideoSceneEffectType, VideoCharacterEffectType>(
            r_.required(s, at, "effect"), key_path(at, "effect"), "video effect", table);
        Timerange range = r_.range(r_.required(s, at, "target"), key_path(at, "target"));
        auto params = r_.params(s, at, effect);
        r_.call(at, [&] {
            std::visit([&](const auto& e) { doc_.add_effect(e, range, ref, params); }, effect);
        });
    }

    void place_filter(const json& s, const std::string& at, const TrackRef& ref) {
        r_.object(s, at, recipe_keys("filter_segment"));
        auto filter = std::get<0>(r_.member<FilterType>(r_.required(s, at, "filter"),
                                                         key_path(at, "filter"), "filter"));
        Timerange range = r_.range(r_.required(s, at, "target"), key_path(at, "target"));
        double intensity = 100.0;
        r_.opt_number(s, at, "intensity", intensity);
        r_.call(at, [&] { doc_.add_filter(filter, range, ref, intensity); });
    }

    // The segment's place on the timeline ("target").
    Timerange target_range(const json& s, const std::string& at) {
        auto target = r_.soft([&] { return r_.range(r_.required(s, at, "target"), key_path(at, "target")); });
        return target.value_or(Timerange(0, 0));
    }

    // What audio and video segments share: the media file, where it plays
    // and which cut of it at which speed and volume. Given a source range and
    // a speed, the toolkit makes the target last source / speed: a target
    // duration given as well must say the same.
    template <class Options>
    std::pair<std::optional<fs::path>, Timerange> media_ranges(const json& s, const std::string& at,
                                                               Options& o) {
        auto media = r_.soft([&] { return r_.file(r_.required(s, at, "media"), key_path(at, "media")); });
        Timerange target = target_range(s, at);
        if (const json* x = r_.find(s, "source"))
            o.source_timerange = r_.soft([&] { return r_.range(*x, key_path(at, "source")); });
        if (const json* x = r_.find(s, "speed")) {
            o.speed = r_.soft([&] { return r_.number(*x, key_path(at, "speed")); });
            if (o.speed && *o.speed <= 0) {
                r_.note(key_path(at, "speed"), "must be more than 0, got " + x->dump());
                o.speed.reset();
            }
        }
        r_.opt_bounded(s, at, "volume", o.volume, 0, std::numeric_limits<double>::max());
        r_.opt_bool(s, at, "change_pitch", o.change_pitch);
        if (o.source_timerange && o.speed && target.duration > 0) {
            const int64_t implied = round_half_even(static_cast<double>(o.source_timerange->duration) / *o.speed);
            if (implied != target.duration)
                r_.note(key_path(at, "target.duration"),
                        "is " + seconds_text(target.duration) + " but the source range of " +
                            seconds_text(o.source_timerange->duration) + " at speed " +
                            number_text(*o.speed) + " lasts " + seconds_text(implied) +
                            " (give two of source, speed and target duration, or values that agree)");
        }
        return {media, target};
    }

    // The segment `make` gives when the values read so far are right; null
    // (its problem noted) when they are not or the toolkit refuses it.
    template <class F>
    auto made(const std::string& at, F&& make) -> decltype(make()) {
        if (r_.faulty()) return nullptr;
        return r_.soft([&] { return r_.call(at, make); }).value_or(nullptr);
    }

    std::shared_ptr<BaseSegment> video_segment(const json& s, const std::string& at) {
        r_.object(s, at, recipe_keys("video_segment"));
        VideoSegmentOptions o;
        auto [media, target] = media_ranges(s, at, o);
        if (const json* x = r_.find(s, "clip"))
            o.clip_settings = r_.soft([&] { return r_.clip(*x, key_path(at, "clip")); });
        auto segment = made(at, [&] {
            VideoMaterial material = material_of<VideoMaterial>(*media, key_path(at, "media"));
            return std::make_shared<VideoSegment>(material, target, o);
        });
        // Attachments in the order the recipe gives them.
        r_.values_only(!segment, [&] {
            for (const auto& [key, value] : s.items()) {
                std::string kat = key_path(at, key);
                r_.part([&, &key = key, &value = value] { video_attachment(segment.get(), key, value, kat); });
            }
        });
        r_.settle();
        return segment;
    }

    // `seg` is null where the segment could not be made.
    void video_attachment(VideoSegment* seg, const std::string& key, const json& v,
                          const std::string& at) {
        if (key == "keyframes") {
            r_.visual_keyframes(seg, v, at);
        } else if (key == "fade") {
            auto [in, out] = fade(v, at, Reader::length_of(seg));
            r_.call(at, [&] { seg->add_fade(in, out); });
        } else if (key == "animations") {
            each(v, at, [&](const json& a, const std::string& aat) {
                r_.object(a, aat, recipe_keys("video_animation"));
                std::string kind = r_.text(r_.required(a, aat, "kind"), key_path(aat, "kind"));
                auto duration = r_.optional_time(a, aat, "duration");
                const json& name = r_.required(a, aat, "name");
                std::string nat = key_path(aat, "name");
                if (kind == "intro") {
                    auto m = std::get<0>(r_.member<IntroType>(name, nat, "intro animation"));
                    r_.call(aat, [&] { seg->add_animation(m, duration); });
                    r_.fits(m, duration, seg->duration(), aat);
                } else if (kind == "outro") {
                    auto m = std::get<0>(r_.member<OutroType>(name, nat, "outro animation"));
                    r_.call(aat, [&] { seg->add_animation(m, duration); });
                    r_.fits(m, duration, seg->duration(), aat);
                } else if (kind == "group") {
                    auto m = std::get<0>(r_.member<GroupAnimationType>(name, nat, "group animation"));
                    r_.call(aat, [&] { seg->add_animation(m, duration); });
                } else {
                    bad_choice(kind, key_path(aat, "kind"), "animation kind", {"intro", "outro", "group"});
                }
            });
        } else if (key == "effects") {
            each(v, at, [&](const json& e, const std::string& eat) {
                r_.object(e, eat, recipe_keys("video_effect"));
                auto table = r_.table_key(e, eat);
                auto m = r_.member<VideoSceneEffectType, VideoCharacterEffectType>(
                    r_.required(e, eat, "name"), key_path(eat, "name"), "video effect", table);
                auto params = r_.params(e, eat, m);
                r_.call(eat, [&] { std::visit([&](const auto& x) { seg->add_effect(x, params); }, m); });
            });
        } else if (key == "filters") {
            each(v, at, [&](const json& f, const std::string& fat) {
                r_.object(f, fat, recipe_keys("filter"));
                auto m = std::get<0>(r_.member<FilterType>(r_.required(f, fat, "name"),
                                                            key_path(fat, "name"), "filter"));
                double intensity = 100.0;
                r_.opt_number(f, fat, "intensity", intensity);
                r_.call(fat, [&] { seg->add_filter(m, intensity); });
            });
        } else if (key == "mask") {
            r_.object(v, at, recipe_keys("mask"));
            auto m = std::get<0>(r_.member<MaskType>(r_.required(v, at, "name"), key_path(at, "name"), "mask"));
            MaskOptions o;
            r_.opt_number(v, at, "center_x", o.center_x);
            r_.opt_number(v, at, "center_y", o.center_y);
            r_.opt_number(v, at, "size", o.size);
            r_.opt_number(v, at, "rotation", o.rotation);
            r_.opt_number(v, at, "feather", o.feather);
            r_.opt_bool(v, at, "invert", o.invert);
            if (const json* x = r_.find(v, "rect_width")) o.rect_width = r_.number(*x, key_path(at, "rect_width"));
            if (const json* x = r_.find(v, "round_corner")) o.round_corner = r_.number(*x, key_path(at, "round_corner"));
            r_.call(at, [&] { seg->add_mask(m, o); });
        } else if (key == "transition") {
            r_.object(v, at, recipe_keys("transition"));
            auto m = std::get<0>(r_.member<TransitionType>(r_.required(v, at, "name"), key_path(at, "name"), "transition"));
            auto duration = r_.optional_time(v, at, "duration");
            r_.call(at, [&] { seg->add_transition(m, duration); });
            transitions_[seg] = {at, duration ? tim(*duration) : m.value().default_duration,
                                  m.display_name()};
        } else if (key == "background") {
            r_.object(v, at, recipe_keys("background"));
            std::string fill = r_.text(r_.required(v, at, "fill"), key_path(at, "fill"));
            if (fill != "blur" && fill != "color") bad_choice(fill, key_path(at, "fill"), "fill", {"blur", "color"});
            double blur = 0.0625;
            r_.opt_number(v, at, "blur", blur);
            std::string color = "#00000000";
            if (const json* x = r_.find(v, "color")) color = r_.text(*x, key_path(at, "color"));
            r_.call(at, [&] { seg->add_background_filling(fill, blur, color); });
        } else if (key == "chroma") {
            r_.object(v, at, recipe_keys("chroma"));
            std::string color = r_.text(r_.required(v, at, "color"), key_path(at, "color"));
            ChromaOptions o;
            r_.opt_number(v, at, "intensity", o.intensity);
            r_.opt_number(v, at, "shadow", o.shadow);
            r_.opt_number(v, at, "edge_smooth", o.edge_smooth);
            r_.opt_number(v, at, "spill", o.spill);
            r_.call(at, [&] { seg->add_chroma(color, o); });
        } else if (key == "mix_modes") {
            each(v, at, [&](const json& m, const std::string& mat) {
                auto mode = std::get<0>(r_.member<MixModeType>(m, mat, "mix mode"));
                r_.call(mat, [&] { seg->set_mix_mode(mode); });
            });
        }
    }

    std::shared_ptr<BaseSegment> audio_segment(const json& s, const std::string& at) {
        r_.object(s, at, recipe_keys("audio_segment"));
        AudioSegmentOptions o;
        auto [media, target] = media_ranges(s, at, o);
        auto segment = made(at, [&] {
            AudioMaterial material = material_of<AudioMaterial>(*media, key_path(at, "media"));
            return std::make_shared<AudioSegment>(material, target, o);
        });
        r_.values_only(!segment, [&] { audio_attachments(segment.get(), s, at); });
        r_.settle();
        return segment;
    }

    // `segment` is null where it could not be made.
    void audio_attachments(AudioSegment* segment, const json& s, const std::string& at) {
        for (const auto& [key, value] : s.items()) {
            std::string kat = key_path(at, key);
            r_.part([&, &key = key, &value = value] {
                if (key == "fade") {
                    auto [in, out] = fade(value, kat, Reader::length_of(segment));
                    r_.call(kat, [&] { segment->add_fade(in, out); });
                } else if (key == "effects") {
                    each(value, kat, [&](const json& e, const std::string& eat) {
                        r_.object(e, eat, recipe_keys("audio_effect"));
                        auto table = r_.table_key(e, eat);
                        auto m = r_.member<AudioSceneEffectType, ToneEffectType, SpeechToSongType>(
                            r_.required(e, eat, "name"), key_path(eat, "name"), "audio effect", table);
                        auto params = r_.params(e, eat, m);
                        r_.call(eat, [&] {
                            std::visit([&](const auto& x) { segment->add_effect(x, params); }, m);
                        });
                    });
                } else if (key == "keyframes") {
                    each(value, kat, [&](const json& k, const std::string& kkat) {
                        r_.object(k, kkat, recipe_keys("audio_keyframe"));
                        if (const json* p = r_.find(k, "property")) {
                            std::string name = r_.text(*p, key_path(kkat, "property"));
                            if (name != "volume")
                                r_.fail(key_path(kkat, "property"),
                                        "audio segments have only \"volume\" keyframes");
                        }
                        int64_t t = r_.keyframe_time(k, kkat, Reader::length_of(segment));
                        double value = r_.number(r_.required(k, kkat, "value"), key_path(kkat, "value"));
                        r_.call(kkat, [&] { segment->add_keyframe(t, value); });
                    });
                }
            });
        }
    }

    std::shared_ptr<BaseSegment> text_segment(const json& s, const std::string& at) {
        r_.object(s, at, recipe_keys("text_segment"));
        auto content = r_.soft([&] { return r_.text(r_.required(s, at, "text"), key_path(at, "text")); });
        Timerange target = target_range(s, at);
        TextSegmentOptions o;
        if (const json* x = r_.find(s, "font"))
            if (auto f = r_.soft([&] { return r_.member<FontType>(*x, key_path(at, "font"), "font"); }))
                o.font = std::get<0>(*f);
        if (const json* x = r_.find(s, "style"))
            if (auto v = r_.soft([&] { return r_.style(*x, key_path(at, "style")); })) o.style = *v;
        if (const json* x = r_.find(s, "clip"))
            o.clip_settings = r_.soft([&] { return r_.clip(*x, key_path(at, "clip")); });
        if (const json* x = r_.find(s, "border"))
            o.border = r_.soft([&] { return r_.border(*x, key_path(at, "border")); });
        if (const json* x = r_.find(s, "background"))
            o.background = r_.soft([&] { return r_.background(*x, key_path(at, "background")); });
        if (const json* x = r_.find(s, "shadow"))
            o.shadow = r_.soft([&] { return r_.shadow(*x, key_path(at, "shadow")); });
        auto segment = made(at, [&] { return std::make_shared<TextSegment>(*content, target, o); });
        r_.values_only(!segment, [&] { text_attachments(segment.get(), s, at); });
        r_.settle();
        return segment;
    }

    // `segment` is null where it could not be made.
    void text_attachments(TextSegment* segment, const json& s, const std::string& at) {
        for (const auto& [key, value] : s.items()) {
            std::string kat = key_path(at, key);
            r_.part([&, &key = key, &value = value] {
                if (key == "animations") {
                    each(value, kat, [&](const json& a, const std::string& aat) {
                        r_.object(a, aat, recipe_keys("text_animation"));
                        std::string kind = r_.text(r_.required(a, aat, "kind"), key_path(aat, "kind"));
                        auto duration = r_.optional_time(a, aat, "duration");
                        const json& name = r_.required(a, aat, "name");
                        std::string nat = key_path(aat, "name");
                        if (kind == "intro") {
                            auto m = std::get<0>(r_.member<TextIntro>(name, nat, "text intro"));
                            r_.call(aat, [&] { segment->add_animation(m, duration); });
                            r_.fits(m, duration, segment->duration(), aat);
                        } else if (kind == "outro") {
                            auto m = std::get<0>(r_.member<TextOutro>(name, nat, "text outro"));
                            r_.call(aat, [&] { segment->add_animation(m, duration); });
                            r_.fits(m, duration, segment->duration(), aat);
                        } else if (kind == "loop") {
                            auto m = std::get<0>(r_.member<TextLoopAnim>(name, nat, "text loop animation"));
                            r_.call(aat, [&] { segment->add_animation(m, duration); });
                        } else {
                            bad_choice(kind, key_path(aat, "kind"), "text animation kind", {"intro", "outro", "loop"});
                        }
                    });
                } else if (key == "keyframes") {
                    r_.visual_keyframes(segment, value, kat);
                } else if (key == "bubble") {
                    r_.object(value, kat, recipe_keys("bubble"));
                    std::string effect_id = r_.text(r_.required(value, kat, "effect_id"), key_path(kat, "effect_id"));
                    std::string resource_id = r_.text(r_.required(value, kat, "resource_id"), key_path(kat, "resource_id"));
                    r_.call(kat, [&] { segment->add_bubble(effect_id, resource_id); });
                } else if (key == "flower_effect") {
                    std::string effect_id = r_.text(value, kat);
                    r_.call(kat, [&] { segment->add_effect(effect_id); });
                }
            });
        }
    }

    std::shared_ptr<BaseSegment> sticker_segment(const json& s, const std::string& at) {
        r_.object(s, at, recipe_keys("sticker_segment"));
        auto resource_id = r_.soft([&] {
            return r_.text(r_.required(s, at, "resource_id"), key_path(at, "resource_id"));
        });
        Timerange target = target_range(s, at);
        std::optional<ClipSettings> clip;
        if (const json* x = r_.find(s, "clip")) clip = r_.soft([&] { return r_.clip(*x, key_path(at, "clip")); });
        auto segment = made(at, [&] { return std::make_shared<StickerSegment>(*resource_id, target, clip); });
        if (const json* x = r_.find(s, "keyframes"))
            r_.values_only(!segment, [&] {
                r_.part([&] { r_.visual_keyframes(segment.get(), *x, key_path(at, "keyframes")); });
            });
        r_.settle();
        return segment;
    }

    void add_subtitles(const json& v, const std::string& at) {
        r_.object(v, at, recipe_keys("subtitles"));
        auto srt = r_.soft([&] { return r_.file(r_.required(v, at, "srt"), key_path(at, "srt")); });
        auto track = r_.soft([&] { return r_.text(r_.required(v, at, "track"), key_path(at, "track")); });
        if (track && track->empty()) r_.note(key_path(at, "track"), "must not be empty");
        ImportSrtOptions o;
        int64_t offset = 0;
        if (const json* x = r_.find(v, "offset"))
            offset = r_.soft([&] { return r_.time(*x, key_path(at, "offset")); }).value_or(0);
        o.time_offset = offset;
        if (const json* x = r_.find(v, "style"))
            if (auto st = r_.soft([&] { return r_.style(*x, key_path(at, "style")); }))
                o.text_style = std::make_shared<const TextStyle>(*st);
        if (const json* x = r_.find(v, "clip"))
            if (auto c = r_.soft([&] { return r_.clip(*x, key_path(at, "clip")); })) o.clip_settings = *c;
        r_.settle();
        if (auto existing = doc_.tracks.find(*track); existing && existing->track_type != TrackType::text)
            r_.fail(key_path(at, "track"), "the track " + in_quotes(*track) + " is not a text track");
        const size_t before = doc_.tracks.find(*track) ? doc_.tracks.at(*track).segments().size() : 0;
        r_.call(at, [&] { doc_.import_srt(*srt, *track, o); });
        // A negative offset must not move a cue before the timeline's start.
        const auto& cues = doc_.tracks.at(*track).segments();
        for (size_t i = before; i < cues.size(); ++i) {
            if (cues[i]->start() >= 0) continue;
            r_.fail(key_path(at, "offset"),
                    "moves cue " + std::to_string(i - before + 1) + " (at " +
                        seconds_text(cues[i]->start() - offset) + ") to " +
                        seconds_text(cues[i]->start()) + ", before the timeline's start");
        }
    }

    std::pair<TimeArg, TimeArg> fade(const json& v, const std::string& at, std::optional<int64_t> segment) {
        r_.object(v, at, recipe_keys("fade"));
        int64_t in = 0, out = 0;
        if (const json* x = r_.find(v, "in")) in = r_.length(*x, key_path(at, "in"), false).value_or(0);
        if (const json* x = r_.find(v, "out")) out = r_.length(*x, key_path(at, "out"), false).value_or(0);
        if (segment)
            r_.check(in + out <= *segment, at,
                     "fades of " + seconds_text(in) + " in and " + seconds_text(out) +
                         " out do not fit into the segment of " + seconds_text(*segment));
        return {in, out};
    }

    template <class F>
    void each(const json& v, const std::string& at, F&& f) {
        r_.list(v, at);
        for (size_t i = 0; i < v.size(); ++i) {
            std::string iat = index_path(at, i);
            r_.part([&] { f(v[i], iat); });
        }
    }

    [[noreturn]] void bad_choice(const std::string& got, const std::string& at, const std::string& what,
                                 const std::vector<std::string>& choices) {
        auto near = closest_names(got, choices, 1);
        r_.fail(at, "no " + what + " " + in_quotes(got) +
                        (near.empty() ? " (one of: " + joined(choices) + ")"
                                      : " (did you mean " + in_quotes(near[0]) + "?)"));
    }

    // One material per file: segments of the same file share it, as a C++
    // caller holding one material would.
    template <class M>
    M material_of(const fs::path& path, const std::string& at) {
        auto& cache = std::get<std::map<fs::path, M>>(materials_);
        auto it = cache.find(path);
        if (it != cache.end()) return it->second;
        M m = r_.call(at, [&] { return M(path_to_utf8(path)); });
        cache.emplace(path, m);
        return m;
    }

    // A transition read, by the segment that carries it.
    struct TransitionAt {
        std::string path;
        int64_t duration;
        std::string name;
    };

    // A transition passes from its segment into the next one on the track,
    // which must start where its segment ends; it lasts no longer than
    // either of the two.
    void check_transitions(std::vector<std::pair<BaseSegment*, Timerange>> segments) {
        std::sort(segments.begin(), segments.end(),
                  [](const auto& a, const auto& b) { return a.second.start < b.second.start; });
        for (size_t i = 0; i < segments.size(); ++i) {
            auto it = transitions_.find(segments[i].first);
            if (it == transitions_.end()) continue;
            const TransitionAt& t = it->second;
            const Timerange& here = segments[i].second;
            const std::string name = "the transition " + in_quotes(t.name);
            if (i + 1 == segments.size()) {
                r_.note(t.path, name + " follows the last segment of its track: nothing to pass into");
                continue;
            }
            const Timerange& next = segments[i + 1].second;
            if (next.start != here.end())
                r_.note(t.path, name + " leads into a gap: the next segment starts at " +
                                    seconds_text(next.start) + ", this one ends at " + seconds_text(here.end()));
            else if (t.duration > std::min(here.duration, next.duration))
                r_.note(t.path, name + " lasts " + seconds_text(t.duration) +
                                    ", longer than a segment it joins (" + seconds_text(here.duration) +
                                    " and " + seconds_text(next.duration) + ")");
        }
    }

    Reader& r_;
    ScriptFile& doc_;
    std::map<const BaseSegment*, TransitionAt> transitions_;
    std::tuple<std::map<fs::path, VideoMaterial>, std::map<fs::path, AudioMaterial>> materials_;
};

}  // namespace

RecipeInvalid::RecipeInvalid(std::vector<RecipeProblem> problems_)
    : std::runtime_error(problems_.empty() ? "invalid recipe" : problems_.front().text()),
      problems(std::move(problems_)) {}

namespace {

// Finds keys given twice in one object, with the JSON path of the second.
class DuplicateKeys : public nlohmann::json_sax<json> {
  public:
    std::vector<RecipeProblem> problems;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        frames_.push_back({true, 0, {}, {}});
        return true;
    }
    bool key(string_t& key) override {
        Frame& f = frames_.back();
        f.key = key;
        if (!f.keys.insert(key).second)
            problems.push_back({path(), "the key " + in_quotes(key) +
                                            " is given more than once in this object"});
        return true;
    }
    bool end_object() override { return end(); }
    bool start_array(std::size_t) override {
        frames_.push_back({false, 0, {}, {}});
        return true;
    }
    bool end_array() override { return end(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    struct Frame {
        bool object;
        size_t index;
        std::set<std::string> keys;
        std::string key;
    };
    bool value() {
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
        return true;
    }
    bool end() {
        frames_.pop_back();
        return value();
    }
    std::string path() const {
        std::string out;
        for (const Frame& f : frames_)
            out = f.object ? key_path(out, f.key) : index_path(out, f.index);
        return out;
    }
    std::vector<Frame> frames_;
};

}  // namespace

RecipeJson parse_recipe_text(const std::string& bytes, const std::string& source) {
    if (bytes.size() > kMaxRecipeBytes)
        throw RecipeUnreadable(source + ": the recipe is " + std::to_string(bytes.size() >> 20) +
                               " MiB; recipes are limited to " +
                               std::to_string(kMaxRecipeBytes >> 20) + " MiB");
    if (json_text_depth(bytes, kMaxRecipeDepth) > kMaxRecipeDepth)
        throw RecipeUnreadable(source + ": the recipe is nested more than " +
                               std::to_string(kMaxRecipeDepth) + " levels deep");
    json recipe;
    try {
        recipe = parse_json_text(bytes);
    } catch (const ValueError& e) {
        std::string why = e.what();
        if (why.find("UTF-8") != std::string::npos || why.find("utf-8") != std::string::npos)
            throw RecipeUnreadable(source + ": the recipe is not UTF-8 text (" + why + ")");
        throw RecipeUnreadable(source + ": the recipe is not JSON (" + why + ")");
    }
    if (!recipe.is_object())
        throw RecipeUnreadable(source + ": a recipe is a JSON object, this is " + type_of(recipe));
    DuplicateKeys duplicates;
    json::sax_parse(bytes, &duplicates);
    return RecipeJson(std::move(recipe), std::move(duplicates.problems));
}

RecipeJson read_recipe_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw RecipeUnreadable("no recipe file at " + path_to_utf8(path));
    if (fs::is_directory(path, ec))
        throw RecipeUnreadable(path_to_utf8(path) + " is a folder, not a recipe file");
    auto size = fs::file_size(path, ec);
    if (!ec && size > kMaxRecipeBytes)
        throw RecipeUnreadable(path_to_utf8(path) + ": the recipe is " +
                               std::to_string(size >> 20) + " MiB; recipes are limited to " +
                               std::to_string(kMaxRecipeBytes >> 20) + " MiB");
    std::string bytes;
    try {
        bytes = read_file_bytes(path);
    } catch (const std::exception& e) {
        throw RecipeUnreadable(e.what());
    }
    return parse_recipe_text(bytes, path_to_utf8(path));
}

std::optional<std::string> recipe_draft_name(const json& recipe) {
    auto it = recipe.find("name");
    if (it == recipe.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

namespace {

ScriptFile build(const json& recipe, const fs::path& base_folder,
                 std::vector<RecipeProblem> earlier) {
    Reader r(base_folder);
    r.problems = std::move(earlier);
    int64_t width = 1920, height = 1080, fps = 30;
    bool adsorb = true;
    r.part([&] {
        r.object(recipe, "", recipe_keys("recipe"));
    });
    if (const json* name = r.find(recipe, "name")) {
        r.part([&] {
            std::string text = r.text(*name, "name");
            if (auto why = draft_name_problem(text)) r.fail("name", *why);
        });
    }
    if (const json* canvas = r.find(recipe, "canvas")) {
        r.part([&] {
            r.object(*canvas, "canvas", recipe_keys("canvas"));
            r.opt_int(*canvas, "canvas", "width", width);
            r.opt_int(*canvas, "canvas", "height", height);
            r.check(width > 0 && width <= 16384, "canvas.width", "must be from 1 to 16384");
            r.check(height > 0 && height <= 16384, "canvas.height", "must be from 1 to 16384");
        });
    }
    if (const json* f = r.find(recipe, "fps")) {
        r.part([&] {
            fps = r.integer(*f, "fps");
            if (fps <= 0 || fps > 240) r.fail("fps", "must be from 1 to 240");
        });
    }
    if (const json* a = r.find(recipe, "maintrack_adsorb"))
        r.part([&] { adsorb = r.boolean(*a, "maintrack_adsorb"); });

    ScriptFile doc(width > 0 && width <= 16384 ? width : 1920,
                   height > 0 && height <= 16384 ? height : 1080, fps > 0 && fps <= 240 ? fps : 30,
                   adsorb);
    Builder builder(r, doc);
    r.part([&] { builder.build(recipe); });
    if (!r.problems.empty()) throw RecipeInvalid(std::move(r.problems));
    return doc;
}

}  // namespace

ScriptFile build_recipe(const json& recipe, const fs::path& base_folder) {
    return build(recipe, base_folder, {});
}

ScriptFile build_recipe(const RecipeJson& recipe, const fs::path& base_folder) {
    return build(recipe, base_folder, recipe.text_problems);
}

fs::path write_draft_folder(ScriptFile& doc, const fs::path& drafts, const std::string& name,
                            bool replace) {
    return place_draft_folder(drafts, name, replace, "build", [&](const fs::path& scratch) {
        // The meta file comes from the toolkit's template, as for a new draft.
        write_file_atomically(scratch / "draft_meta_info.json", asset_text("DRAFT_META_TEMPLATE"));
        doc.dump(scratch / "draft_content.json");
    });
}

}  // namespace kestrum::cli
