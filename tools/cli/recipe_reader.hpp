// The recipe reader: reads each value of a recipe (objects and their keys,
// numbers, times, ranges, files, catalogue members, text styles) and notes
// every problem with its JSON path, going on with the rest, so that one pass
// over a recipe reports all its problems. The draft builder
// (recipe_builder.hpp) asks it for every value of the parts it makes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli_common.hpp"
#include "draft_view.hpp"
#include "kestrum/kestrum.hpp"
#include "recipe.hpp"

namespace kestrum::cli::recipe_detail {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// "a, b, c".
std::string joined(const std::vector<std::string>& names);
// "an integer", "a text", "a list"... for messages.
std::string type_of(const json& v);
std::string in_quotes(const std::string& text);
// 0, 1, 0.5, -180: as short as it reads.
std::string number_text(double d);
// "tracks[0].segments" from "tracks[0]" and "segments"; "tracks[0]" from "tracks" and 0.
std::string key_path(const std::string& path, const std::string& key);
std::string index_path(const std::string& path, size_t i);

// A problem at a path: stops the part of the recipe being read.
struct Stop {};

// A time text of the recipe: an optional "-", then one or more numbers each
// followed by its unit, in the order h, m, s, each at most once, and nothing
// after the last unit ("1h30m", "1.5s", "-2s"). `tim` itself reads more
// leniently ("5" as 0, "1m30" as one minute); a recipe says what it means.
bool is_recipe_time_text(const std::string& text);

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

    void object(const json& v, const std::string& path, const std::vector<std::string>& keys);

    const json* find(const json& v, const std::string& key) {
        auto it = v.find(key);
        return it == v.end() ? nullptr : &*it;
    }

    const json& required(const json& v, const std::string& path, const std::string& key);

    double number(const json& v, const std::string& path);
    int64_t integer(const json& v, const std::string& path);
    bool boolean(const json& v, const std::string& path);
    std::string text(const json& v, const std::string& path);
    // Whole microseconds or a time text ("1.5s", "1h30m"). Fractional
    // microseconds and texts that `tim` would read loosely are problems.
    int64_t time(const json& v, const std::string& path);
    std::optional<TimeArg> optional_time(const json& v, const std::string& path,
                                         const std::string& key);
    // A time that must not be negative (or must be positive).
    std::optional<int64_t> length(const json& v, const std::string& path, bool positive);
    // A range of the timeline or of a media file: it starts at 0 or later
    // and lasts longer than 0.
    Timerange range(const json& v, const std::string& path);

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
    void opt_bool(const json& v, const std::string& path, const std::string& key, bool& out);
    void opt_int(const json& v, const std::string& path, const std::string& key, int64_t& out);

    fs::path file(const json& v, const std::string& path);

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

    std::optional<std::string> table_key(const json& v, const std::string& path);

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

    const json& list(const json& v, const std::string& path);

    ClipSettings clip(const json& v, const std::string& path);

    TextColor color(const json& v, const std::string& path);
    void opt_color(const json& v, const std::string& path, const std::string& key, TextColor& out);

    TextStyle style(const json& v, const std::string& path);

    TextBorder border(const json& v, const std::string& path);

    TextBackground background(const json& v, const std::string& path);

    TextShadow shadow(const json& v, const std::string& path);

    static std::optional<int64_t> length_of(const BaseSegment* segment);

    // A keyframe's "time": from the segment's start to its end.
    int64_t keyframe_time(const json& k, const std::string& at, std::optional<int64_t> segment);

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
    void visual_keyframes(VisualSegment* segment, const json& v, const std::string& path);

    fs::path base_;
    bool faulty_ = false;
    bool dry_ = false;
};

}  // namespace kestrum::cli::recipe_detail
