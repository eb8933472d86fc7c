// Builds the catalogue tables from the compiled data files and loads user
// catalogue files (JSON lines) on top, all or nothing.
#include "kestrum/metadata/catalogue.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <variant>

#include "kestrum/draft_content_loader.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/metadata/catalogue_data.hpp"

namespace kestrum {

using nlohmann::ordered_json;

// Turns rows of JSON text into typed, shared records and keeps them in one table per catalogue
// type. The list below drives everything: the Catalogue constructor makes a table for each entry
// and feeds it the compiled rows, while load_text checks user rows against those same tables. Both
// go through parse_row, which uses a RowReader to check each column and yields a record in a
// variant, or monostate for a bare name. The variant is matched to the table's kind before a cast,
// so a record's type and its table's RecordKind must agree. A user file is first planned in full
// and applied only when no row failed or conflicted, under the load mutex. The global catalogue is
// built at first use and is never destroyed.
const std::vector<CatalogueTableInfo>& catalogue_tables() {
    static const std::vector<CatalogueTableInfo> tables = {
        {"MaskType", "mask_meta", RecordKind::mask},
        {"FilterType", "filter_meta", RecordKind::effect},
        {"FontType", "font_meta", RecordKind::effect},
        {"TransitionType", "transition_meta", RecordKind::transition},
        {"MixModeType", "mix_mode_meta", RecordKind::effect},
        {"IntroType", "video_intro", RecordKind::animation},
        {"OutroType", "video_outro", RecordKind::animation},
        {"GroupAnimationType", "video_group_animation", RecordKind::animation},
        {"TextIntro", "text_intro", RecordKind::animation},
        {"TextOutro", "text_outro", RecordKind::animation},
        {"TextLoopAnim", "text_loop", RecordKind::animation},
        {"AudioSceneEffectType", "audio_scene_effect", RecordKind::effect},
        {"ToneEffectType", "tone_effect", RecordKind::effect},
        {"SpeechToSongType", "speech_to_song", RecordKind::effect},
        {"VideoSceneEffectType", "video_scene_effect", RecordKind::effect},
        {"VideoCharacterEffectType", "video_character_effect", RecordKind::effect},
    };
    return tables;
}

// Exact, case-sensitive search by table name. The returned reference points into the static list,
// so callers such as load_text may keep its address.
const CatalogueTableInfo& catalogue_table_info(std::string_view name) {
    for (const auto& info : catalogue_tables())
        if (info.name == name) return info;
    // Reached only for an unknown name; the message lists the known names in table order,
    // separated by commas.
    std::string known;
    for (const auto& info : catalogue_tables())
        known += (known.empty() ? "" : ", ") + std::string(info.name);
    throw KeyError(fmt::format("no catalogue table named \"{}\" (tables: {})", name, known));
}

namespace {

using AnyRecord =
    std::variant<std::monostate, std::shared_ptr<const EffectMeta>,
                 std::shared_ptr<const AnimationMeta>, std::shared_ptr<const MaskMeta>,
                 std::shared_ptr<const TransitionMeta>>;

// Tables whose records never write an effect identifier into a draft; rows
// harvested for them from drafts cannot carry one.
bool effect_id_optional(std::string_view table) {
    // Only the effect branch of parse_row asks this. The mask branch makes the identifier optional
    // for user rows by itself, so a change for MaskType has to be made there as well.
    return table == "MaskType" || table == "FontType" || table == "AudioSceneEffectType" ||
           table == "ToneEffectType" || table == "SpeechToSongType";
}

// Animation rows keep their display name under "title", the other kinds under "name". parse_row
// reads by this key and row_json writes name-only rows with it.
const char* display_key(RecordKind kind) {
    return kind == RecordKind::animation ? "title" : "name";
}

// Identifiers stay texts and are never converted to numbers, so leading zeros survive. An empty
// text or one of more than 20 characters is refused.
bool all_digits(const std::string& s) {
    if (s.empty() || s.size() > 20) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Upper-case digits are refused too, which lets same_identifiers compare two sums as plain texts.
bool is_md5(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Reads the columns of one catalogue row, reporting the field at fault.
class RowReader {
  public:
    // Keeps a reference to the row, not a copy: the JSON object must outlive the reader. `where`
    // is the position put before every message.
    RowReader(const ordered_json& row, std::string where) : row_(row), where_(std::move(where)) {}

    // Every refusal of a column ends here, so messages share one form: position, field, problem.
    // It never returns, which is why callers use the iterator or optional right after the check.
    [[noreturn]] void fail(std::string_view field, std::string_view problem) const {
        throw ValueError(fmt::format("{}: field \"{}\": {}", where_, field, problem));
    }

    // Does not mark the column as used, unlike the reading methods; a column only asked about here
    // is still refused by no_other_fields.
    bool has(const char* field) const { return row_.contains(field); }

    // Records the name in used_ before checking, as each reading method does; no_other_fields
    // later refuses whatever was not recorded.
    std::string text(const char* field) {
        used_.insert(field);
        auto it = row_.find(field);
        if (it == row_.end()) fail(field, "missing");
        if (!it->is_string()) fail(field, "expected a text, got " + it->dump());
        return it->get<std::string>();
    }
    // Only absence gives nullopt. A column that is present but not a text, null included, fails
    // through text().
    std::optional<std::string> optional_text(const char* field) {
        if (!has(field)) {
            used_.insert(field);
            return std::nullopt;
        }
        return text(field);
    }
    // With `required`, a missing or empty text is an error. Without it, both come back as the
    // empty string, which the rest of the code takes as "not known". A non-empty value must be all
    // digits either way, so "12a" fails even in an optional column.
    std::string digits(const char* field, bool required) {
        auto value = required ? std::optional(text(field)) : optional_text(field);
        if (!value || (!required && value->empty())) return {};
        if (!all_digits(*value))
            fail(field, "expected a text of decimal digits, got \"" + *value + "\"");
        return *value;
    }
    // Follows the same rule as digits(): an absent or empty sum is accepted only when not
    // required, and a given one must be well formed.
    std::string md5(bool required) {
        auto value = required ? std::optional(text("md5")) : optional_text("md5");
        if (!value || (!required && value->empty())) return {};
        if (!is_md5(*value))
            fail("md5", "expected 32 lower-case hexadecimal digits, got \"" + *value + "\"");
        return *value;
    }
    // Takes the field name as a string because params() passes composed names such as
    // "params[2].min_value". Zero passes the non_negative check.
    double number_value(const std::string& field, const ordered_json& j,
                        bool non_negative = false) const {
        if (!j.is_number() || j.is_boolean()) fail(field, "expected a number, got " + j.dump());
        double v = j.get<double>();
        if (!std::isfinite(v)) fail(field, "expected a finite number");
        if (non_negative && v < 0) fail(field, "must not be negative, got " + j.dump());
        return v;
    }
    double number(const char* field, bool non_negative = false) {
        used_.insert(field);
        auto it = row_.find(field);
        if (it == row_.end()) fail(field, "missing");
        return number_value(field, *it, non_negative);
    }
    // An empty `fallback` makes the column mandatory. The fallback covers absence only: a value
    // such as 0 or "true" is refused even when a fallback is given.
    bool flag(const char* field, std::optional<bool> fallback) {
        used_.insert(field);
        auto it = row_.find(field);
        if (it == row_.end()) {
            if (fallback) return *fallback;
            fail(field, "missing");
        }
        if (!it->is_boolean()) fail(field, "expected true or false, got " + it->dump());
        return it->get<bool>();
    }
    // A missing "params" column means no parameters. When present, each entry must hold exactly
    // the four known keys, and the list order is kept, since callers give parameter values by
    // position.
    std::vector<EffectParam> params() {
        used_.insert("params");
        auto it = row_.find("params");
        if (it == row_.end()) return {};
        if (!it->is_array()) fail("params", "expected a list, got " + it->dump());
        std::vector<EffectParam> out;
        std::set<std::string> names;
        for (size_t i = 0; i < it->size(); ++i) {
            const auto& p = (*it)[i];
            std::string field = fmt::format("params[{}]", i);
            if (!p.is_object()) fail(field, "expected an object, got " + p.dump());
            // Unknown keys are looked for before missing ones, so a misspelt key is reported under
            // the name the row really has.
            for (auto& [key, _] : p.items())
                if (key != "name" && key != "default_value" && key != "min_value" &&
                    key != "max_value")
                    fail(field + "." + key, "not a column of a parameter");
            for (const char* key : {"name", "default_value", "min_value", "max_value"})
                if (!p.contains(key)) fail(field + "." + key, "missing");
            if (!p["name"].is_string() || p["name"].get<std::string>().empty())
                fail(field + ".name", "expected a non-empty text, got " + p["name"].dump());
            std::string name = p["name"].get<std::string>();
            // insert() reports false in `second` when the name was already there, so the second of
            // two equal names within one row is the one refused.
            if (!names.insert(name).second) fail(field + ".name", "\"" + name + "\" repeats");
            out.emplace_back(name, number_value(field + ".default_value", p["default_value"]),
                             number_value(field + ".min_value", p["min_value"]),
                             number_value(field + ".max_value", p["max_value"]));
        }
        return out;
    }
    // Must run after all columns of the row's kind have been read, because it compares the row
    // with what those reads recorded. Called earlier, it would refuse valid columns.
    void no_other_fields(std::string_view what) const {
        for (auto& [key, _] : row_.items())
            if (!used_.count(key)) fail(key, fmt::format("not a column of {} rows", what));
    }

  private:
    const ordered_json& row_;
    std::string where_;
    std::set<std::string> used_;
};

// What parse_row hands to add_row and fill_row. The display name is kept apart from the record
// because a name-only row has no record to take it from.
struct ParsedRow {
    std::string display_name;
    AnyRecord record;  // monostate for a name-only row
};

// Parses one row of `table`. Built-in data may hold name-only rows and must give
// every column of a full row; user rows must be full, and may leave out what a
// draft does not show (is_vip, md5, and effect_id where no record writes it).
ParsedRow parse_row(const ordered_json& row, const CatalogueTableInfo& table, bool builtin,
                    const std::string& where) {
    RowReader r(row, where);
    ParsedRow out;
    const char* key = display_key(table.kind);
    // A row using the other kind's key gets a message that says which key this table wants.
    // Otherwise the plain "missing" error comes from the read below.
    if (!r.has(key)) {
        const char* other = table.kind == RecordKind::animation ? "name" : "title";
        if (r.has(other))
            r.fail(key, fmt::format("missing ({} rows give the display name in \"{}\", not \"{}\")",
                                    table.name, key, other));
    }
    out.display_name = r.text(key);
    // Members are also found by the identifier made from their display name, so a name from which
    // nothing remains could not be addressed.
    if (make_identifier(out.display_name).empty())
        r.fail(key, "\"" + out.display_name + "\" gives an empty identifier");
    // The display name is known to be present here, so a size of 1 means it is the only column. A
    // user row with just a name goes on and fails at its first missing mandatory column.
    bool name_only = builtin && row.size() == 1;
    std::string what = fmt::format("{}", table.name);
    if (name_only) {
        r.no_other_fields(what);
        return out;
    }
    // For built-in rows the fallback is empty and is_vip must be given; a user row without it
    // counts as false.
    std::optional<bool> vip_fallback = builtin ? std::nullopt : std::optional(false);
    switch (table.kind) {
        case RecordKind::effect: {
            bool is_vip = r.flag("is_vip", vip_fallback);
            std::string resource_id = r.digits("resource_id", true);
            // Built-in rows must always carry effect_id. User rows may leave it out only in the
            // tables named by effect_id_optional: a FontType row may, a FilterType row may not.
            std::string effect_id =
                r.digits("effect_id", builtin || !effect_id_optional(table.name));
            std::string md5 = r.md5(builtin);
            auto params = r.params();
            out.record = std::make_shared<const EffectMeta>(out.display_name, is_vip, resource_id,
                                                            effect_id, md5, std::move(params));
            break;
        }
        case RecordKind::animation: {
            bool is_vip = r.flag("is_vip", vip_fallback);
            double duration = r.number("duration", true);
            std::string resource_id = r.digits("resource_id", true);
            std::string effect_id = r.digits("effect_id", true);
            std::string md5 = r.md5(builtin);
            // The record's constructor may refuse the duration with a ValueError that knows
            // nothing of the row. It is raised again through fail() so that the message names the
            // line and the field.
            try {
                out.record = std::make_shared<const AnimationMeta>(
                    out.display_name, is_vip, duration, resource_id, effect_id, md5);
            } catch (const ValueError& e) {
                r.fail("duration", e.what());
            }
            break;
        }
        case RecordKind::mask: {
            std::string resource_type = r.text("resource_type");
            if (resource_type.empty()) r.fail("resource_type", "must not be empty");
            std::string resource_id = r.digits("resource_id", true);
            std::string effect_id = r.digits("effect_id", builtin);
            std::string md5 = r.md5(builtin);
            double ratio = r.number("default_aspect_ratio");
            // number() accepts zero and negative values here, so the ratio needs this check of its
            // own; 0 is refused as well.
            if (ratio <= 0) r.fail("default_aspect_ratio", "must be greater than 0");
            out.record = std::make_shared<const MaskMeta>(out.display_name, resource_type,
                                                          resource_id, effect_id, md5, ratio);
            break;
        }
        case RecordKind::transition: {
            bool is_vip = r.flag("is_vip", vip_fallback);
            std::string resource_id = r.digits("resource_id", true);
            std::string effect_id = r.digits("effect_id", true);
            std::string md5 = r.md5(builtin);
            double duration = r.number("default_duration", true);
            // Mandatory in user rows too: with no fallback, a missing is_overlap is an error,
            // unlike is_vip.
            bool is_overlap = r.flag("is_overlap", std::nullopt);
            try {
                out.record = std::make_shared<const TransitionMeta>(
                    out.display_name, is_vip, resource_id, effect_id, md5, duration, is_overlap);
            } catch (const ValueError& e) {
                r.fail("default_duration", e.what());
            }
            break;
        }
    }
    // Last step for every kind, once the branch above has read its columns. A stray or misspelt
    // column thus refuses the row instead of being dropped silently.
    r.no_other_fields(what);
    return out;
}

// The three values by which two rows are judged to mean the same resource. An empty text stands
// for "not given", never for a value of its own.
struct Identifiers {
    std::string resource_id, effect_id, md5;
};

// Reads through the pointer without a null check: a variant holding a record type must hold a
// non-null one. record_at and parse_row keep this rule by using monostate where there is no
// record.
Identifiers identifiers_of(const AnyRecord& record) {
    return std::visit(
        [](const auto& r) -> Identifiers {
            if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::monostate>)
                return {};
            else
                return {r->resource_id, r->effect_id, r->md5};
        },
        record);
}

// Two sightings of a resource agree when their identifiers agree wherever both
// carry one.
bool same_identifiers(const Identifiers& a, const Identifiers& b) {
    // An empty side agrees with anything. With the same resource_id, effect_id "" against "12"
    // agrees, while "11" against "12" does not. The resource_id itself is compared strictly.
    auto agree = [](const std::string& x, const std::string& y) {
        return x.empty() || y.empty() || x == y;
    };
    return a.resource_id == b.resource_id && agree(a.effect_id, b.effect_id) && agree(a.md5, b.md5);
}

// Text for conflict messages; leaves out the identifiers that are not given, so both sides show
// only what was compared.
std::string describe(const Identifiers& ids) {
    std::string out = "resource_id " + ids.resource_id;
    if (!ids.effect_id.empty()) out += ", effect_id " + ids.effect_id;
    if (!ids.md5.empty()) out += ", md5 " + ids.md5;
    return out;
}

// Brings a table's typed record into the common variant. The casts are unchecked and rely on
// make_table having paired each kind with its record type. A null record leaves the switch and
// becomes monostate, so no caller meets a null pointer.
AnyRecord record_at(const CatalogueTableBase& table, size_t position) {
    switch (table.kind()) {
        case RecordKind::effect:
            if (auto r =
                    static_cast<const CatalogueTable<EffectMeta>&>(table).record_or_null(position))
                return r;
            break;
        case RecordKind::animation:
            if (auto r = static_cast<const CatalogueTable<AnimationMeta>&>(table).record_or_null(
                    position))
                return r;
            break;
        case RecordKind::mask:
            if (auto r =
                    static_cast<const CatalogueTable<MaskMeta>&>(table).record_or_null(position))
                return r;
            break;
        case RecordKind::transition:
            if (auto r = static_cast<const CatalogueTable<TransitionMeta>&>(table).record_or_null(
                    position))
                return r;
            break;
    }
    return std::monostate{};
}

// Unchecked cast: `Record` must be the type the table was made with. A null `record` adds a member
// that has a name but no data yet.
template <class Record>
void add_typed(CatalogueTableBase& table, const std::string& display,
               const std::shared_ptr<const Record>& record, const std::string& source) {
    static_cast<CatalogueTable<Record>&>(table).add(display, record, source);
}

// Adds a row at the table's own type. The variant gives that type when there is a record; for
// monostate it has to come from the table's kind.
void add_row(CatalogueTableBase& table, const ParsedRow& row, const std::string& source) {
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                switch (table.kind()) {
                    case RecordKind::effect:
                        // Record is spelled out because it cannot be deduced from nullptr.
                        add_typed<EffectMeta>(table, row.display_name, nullptr, source);
                        break;
                    case RecordKind::animation:
                        add_typed<AnimationMeta>(table, row.display_name, nullptr, source);
                        break;
                    case RecordKind::mask:
                        add_typed<MaskMeta>(table, row.display_name, nullptr, source);
                        break;
                    case RecordKind::transition:
                        add_typed<TransitionMeta>(table, row.display_name, nullptr, source);
                        break;
                }
            } else {
                add_typed(table, row.display_name, r, source);
            }
        },
        row.record);
}

// Gives a record to a member known so far by name only, keeping its position. Monostate does
// nothing here; load_text does not pass it, as user rows must be full.
void fill_row(CatalogueTableBase& table, size_t position, const AnyRecord& record,
              const std::string& source) {
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (!std::is_same_v<T, std::monostate>) {
                // The variant holds pointers to const records; the table is
                // instantiated on the plain record type.
                using Record = std::remove_const_t<typename T::element_type>;
                static_cast<CatalogueTable<Record>&>(table).fill(position, r, source);
            }
        },
        record);
}

// The one place that ties a RecordKind to a table class. record_at, add_row and fill_row cast by
// the same pairing, so a new kind has to be added to all of them and to parse_row.
std::unique_ptr<CatalogueTableBase> make_table(const CatalogueTableInfo& info) {
    std::string name(info.name);
    switch (info.kind) {
        case RecordKind::effect:
            return std::make_unique<CatalogueTable<EffectMeta>>(name);
        case RecordKind::animation:
            return std::make_unique<CatalogueTable<AnimationMeta>>(name);
        case RecordKind::mask:
            return std::make_unique<CatalogueTable<MaskMeta>>(name);
        case RecordKind::transition:
            return std::make_unique<CatalogueTable<TransitionMeta>>(name);
    }
    throw CheckError("unknown record kind");
}

// Splits text into lines, calling f(line_number, line) for each non-blank line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    // Blank lines are skipped but still counted, so reported numbers match an editor's: "a\n\nb"
    // calls f(1, "a") and f(3, "b").
    size_t line_number = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        ++line_number;
        // Lets files with "\r\n" line ends be read; a line holding only "\r" becomes empty and is
        // skipped as blank.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") != std::string_view::npos) f(line_number, line);
        // The text ended without a further newline. Without this stop, `start` would move past the
        // end.
        if (end == text.size()) break;
        start = end + 1;
    }
}

// Every failure leaves as a ValueError with the line's position in front, which the constructor
// and load_text both rely on in their handlers.
ordered_json parse_json_line(std::string_view line, const std::string& where) {
    ordered_json row;
    try {
        row = parse_json_text(line);
    } catch (const JsonTooDeep& e) {
        throw ValueError(fmt::format("{}: not a catalogue row ({})", where, e.what()));
    } catch (const ValueError& e) {
        throw ValueError(fmt::format("{}: not a JSON object ({})", where, e.what()));
    }
    if (!row.is_object()) throw ValueError(fmt::format("{}: not a JSON object", where));
    return row;
}

}  // namespace

// ---------------------------------------------------------------------------

Catalogue::Catalogue() {
    // Tables are made in the order of catalogue_tables(), which is also the order tables() and
    // search() report them in.
    for (const auto& info : catalogue_tables()) {
        auto table = make_table(info);
        // The data file is found by the entry's module name: FilterType takes its rows from
        // "filter_meta.jsonl". An entry in the list without such a compiled file stops
        // construction.
        std::string file = std::string(info.module) + ".jsonl";
        const catalogue_data::DataFile* data = nullptr;
        for (size_t i = 0; i < catalogue_data::file_count; ++i)
            if (file == catalogue_data::files[i].name) data = &catalogue_data::files[i];
        if (!data) throw CheckError("catalogue data file " + file + " is not compiled in");
        std::string_view text(reinterpret_cast<const char*>(data->data), data->size);
        for_each_line(text, [&](size_t line_number, std::string_view line) {
            std::string where = fmt::format("built-in table {} line {}", file, line_number);
            try {
                ParsedRow row = parse_row(parse_json_line(line, where), info, true, where);
                add_row(*table, row, where);
            } catch (const ValueError& e) {
                throw CheckError(e.what());
            }
        });
        tables_.push_back(std::move(table));
    }
}

Catalogue::~Catalogue() = default;

// The first call builds the catalogue and loads the user's file on top; the language makes
// concurrent first calls wait for it. If loading throws, the half-made catalogue is freed, the
// error reaches the caller and the next call tries again from the start.
Catalogue& Catalogue::global() {
    static Catalogue* instance = [] {
        auto catalogue = std::make_unique<Catalogue>();
        bool explicit_path = std::getenv(kCatalogueEnvironmentVariable) != nullptr;
        if (auto path = default_file_path()) {
            std::error_code ec;
            // A path named by the environment variable is loaded without looking first, so a
            // missing file is an error. The default location is optional and passed over when
            // nothing exists there.
            if (explicit_path || std::filesystem::exists(*path, ec)) catalogue->load_file(*path);
        }
        // Never being destroyed keeps the table references cached elsewhere in function statics,
        // as in AudioSceneEffectType::table(), valid until the very end of the program.
        return catalogue.release();  // lives as long as the program
    }();
    return *instance;
}

// The environment variable wins over the usual configuration folders. The path is only composed
// here; whether a file exists is for the caller to find out.
std::optional<std::filesystem::path> Catalogue::default_file_path() {
    if (const char* value = std::getenv(kCatalogueEnvironmentVariable)) {
        // Set but empty means "no user file": the default folders are not tried either. This
        // differs from the folder variables below, where an empty value counts as unset.
        if (*value == '\0') return std::nullopt;
        return std::filesystem::path(value);
    }
#ifdef _WIN32
    if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata)
        return std::filesystem::path(appdata) / "kestrum" / "catalogue.jsonl";
#else
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "kestrum" / "catalogue.jsonl";
    // Used when XDG_CONFIG_HOME is unset or empty. HOME=/home/u gives
    // /home/u/.config/kestrum/catalogue.jsonl.
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config" / "kestrum" / "catalogue.jsonl";
#endif
    return std::nullopt;
}

// The pointers do not own the tables; they are valid as long as the catalogue is.
std::vector<CatalogueTableBase*> Catalogue::tables() const {
    std::vector<CatalogueTableBase*> out;
    for (const auto& t : tables_) out.push_back(t.get());
    return out;
}

CatalogueTableBase& Catalogue::table(std::string_view name) const {
    for (const auto& t : tables_)
        if (t->name() == name) return *t;
    catalogue_table_info(name);  // raises KeyError listing the tables
    // Reached only if a name stands in the list of tables but no table was built for it.
    throw KeyError(std::string(name));
}

// Both a missing and an unreadable file are raised as FileNotFoundError, the second with the
// reading error kept as its cause. Errors in the content come from load_text as ValueError.
CatalogueLoadResult Catalogue::load_file(const std::filesystem::path& path) {
    std::error_code ec;
    // With the error code given, exists() does not throw; a path that cannot be examined is
    // reported as not existing.
    if (!std::filesystem::exists(path, ec))
        throw FileNotFoundError(fmt::format("catalogue file \"{}\" does not exist", path.string()));
    std::string text;
    try {
        text = read_file_bytes(path);  // refuses what is not a regular file
    } catch (const Error& e) {
        throw FileNotFoundError(fmt::format("catalogue file \"{}\" cannot be read: {}",
                                            path.string(), e.what()),
                                std::current_exception());
    }
    return load_text(text, path.string());
}

// Works in two phases: each line is parsed and compared with the tables and earlier lines, then
// the plan is carried out. A malformed line ends the scan at once, while conflicts are collected
// and reported together. After success each non-blank line has been counted once, as added, filled
// or confirmed: a new row given twice counts one added and one confirmed.
CatalogueLoadResult Catalogue::load_text(std::string_view text, const std::string& source) {
    // Held over both phases, so another load cannot change the tables between the checks and the
    // moment the planned positions are used.
    std::lock_guard guard(load_mutex_);
    CatalogueLoadResult result;
    result.source = source;

    // One change to make once the whole file has passed. A fill_position means that the member
    // exists by name only and gets this record; without it the row becomes a new member.
    struct Planned {
        CatalogueTableBase* table;
        ParsedRow row;
        std::string where;
        std::optional<size_t> fill_position;
    };
    struct Seen {
        Identifiers ids;
        std::string where;
    };
    std::vector<Planned> plan;
    // Rows already met in this file. The tables do not change during the scan, so repeats within
    // the file can only be noticed here and in new_idents.
    std::map<std::pair<std::string, std::string>, Seen> seen_names;         // (table, display)
    std::map<std::pair<std::string, std::string>, std::string> new_idents;  // (table, identifier)
    std::vector<std::string> conflicts;
    const std::string tail = "; nothing was loaded from this file";

    for_each_line(text, [&](size_t line_number, std::string_view line) {
        std::string where = fmt::format("catalogue file \"{}\" line {}", source, line_number);
        // The shorter form is stored as the row's source in the table and quoted when a later row
        // conflicts with it.
        std::string short_where = fmt::format("{} line {}", source, line_number);
        try {
            ordered_json json = parse_json_line(line, where);
            auto table_it = json.find("table");
            if (table_it == json.end())
                throw ValueError(fmt::format("{}: field \"table\": missing", where));
            if (!table_it->is_string())
                throw ValueError(fmt::format("{}: field \"table\": expected a text, got {}", where,
                                             table_it->dump()));
            const CatalogueTableInfo* info;
            try {
                info = &catalogue_table_info(table_it->get<std::string>());
            } catch (const KeyError& e) {
                throw ValueError(fmt::format("{}: field \"table\": {}", where, e.what()));
            }
            // parse_row refuses columns it does not know, and "table" is not a column of any kind,
            // so it is taken off a copy first.
            ordered_json columns = json;
            columns.erase("table");
            ParsedRow row = parse_row(columns, *info, false, where);
            CatalogueTableBase& t = table(info->name);
            // Taken before the row is moved into the plan; the conflict messages and seen_names
            // use these copies.
            Identifiers ids = identifiers_of(row.record);
            std::string identifier = make_identifier(row.display_name);
            std::string member =
                fmt::format("{}.{} (\"{}\")", info->name, identifier, row.display_name);
            auto conflict = [&](const Identifiers& other, const std::string& other_source) {
                conflicts.push_back(fmt::format("{}: conflicting row for {}: {} here, but {} in {}",
                                                where, member, describe(ids), describe(other),
                                                other_source));
            };
            auto name_key = std::make_pair(std::string(info->name), row.display_name);
            if (auto it = seen_names.find(name_key); it != seen_names.end()) {
                if (same_identifiers(ids, it->second.ids))
                    ++result.confirmed;
                else
                    conflict(it->second.ids, it->second.where);
                return;
            }
            // Stored before the tables are consulted, so later rows of the same name are compared
            // with the first one in the file, whatever became of it.
            seen_names[name_key] = Seen{ids, short_where};
            if (auto position = t.find_display_name(row.display_name)) {
                AnyRecord existing = record_at(t, *position);
                // A member known by name only takes the record, whatever its identifiers, as there
                // is nothing to compare them with.
                if (std::holds_alternative<std::monostate>(existing)) {
                    plan.push_back(Planned{&t, std::move(row), short_where, position});
                } else if (same_identifiers(ids, identifiers_of(existing))) {
                    // The existing record stays as it is. An effect_id or md5 that only the new
                    // row carries is not merged into it.
                    ++result.confirmed;
                } else {
                    conflict(identifiers_of(existing), t.source(*position));
                }
                return;
            }
            auto ident_key = std::make_pair(std::string(info->name), identifier);
            // The display name is new at this point, so a hit means that a different name gives
            // the same identifier. Adding the row would leave two members answering to one
            // identifier.
            if (auto position = t.find_identifier(identifier)) {
                conflicts.push_back(fmt::format(
                    "{}: {} has the identifier of the member with the display name \"{}\" ({})",
                    where, member, t.display_name(*position), t.source(*position)));
                return;
            }
            // The same clash between two new rows of this file, which the table cannot show yet.
            if (auto it = new_idents.find(ident_key); it != new_idents.end()) {
                conflicts.push_back(fmt::format("{}: {} has the identifier of the row in {}", where,
                                                member, it->second));
                return;
            }
            new_idents[ident_key] = short_where;
            plan.push_back(Planned{&t, std::move(row), short_where, std::nullopt});
        } catch (const ValueError& e) {
            throw ValueError(e.what() + tail);
        }
    });
    // Checked before the first change to a table. Conflicts are joined one per line, so a user can
    // settle them all in one go.
    if (!conflicts.empty()) {
        std::string message;
        for (const auto& c : conflicts) message += (message.empty() ? "" : "\n") + c;
        throw ValueError(message + tail);
    }
    for (auto& p : plan) {
        if (p.fill_position) {
            fill_row(*p.table, *p.fill_position, p.row.record, p.where);
            ++result.filled;
        } else {
            add_row(*p.table, p.row, p.where);
            ++result.added;
        }
    }
    return result;
}

// Finds rows whose identifier or display name contains the text, both sides compared by their
// lookup_key. An empty `table_name` searches all tables. Hits come in table order, then by
// position, and a row matching both ways is listed once. When the text's lookup key is empty,
// every row matches.
std::vector<CatalogueHit> Catalogue::search(std::string_view text,
                                            std::string_view table_name) const {
    std::string wanted = lookup_key(text);
    std::vector<CatalogueHit> hits;
    for (const auto& t : tables_) {
        if (!table_name.empty() && t->name() != table_name) continue;
        for (size_t i = 0, n = t->size(); i < n; ++i) {
            if (lookup_key(t->identifier(i)).find(wanted) != std::string::npos ||
                lookup_key(t->display_name(i)).find(wanted) != std::string::npos)
                hits.push_back(CatalogueHit{t.get(), i});
        }
    }
    // A known table without matches gives an empty list; table() is called only for the error it
    // raises on an unknown name.
    if (!table_name.empty() && hits.empty()) table(table_name);  // KeyError for an unknown table
    return hits;
}

// Counts members that have a record; name-only rows are part of size() but not of this number.
size_t Catalogue::usable_count(const CatalogueTableBase& table) {
    size_t n = 0;
    for (size_t i = 0, size = table.size(); i < size; ++i) n += table.has_record(i) ? 1 : 0;
    return n;
}

// Writes a record under the column names parse_row reads. Empty identifiers are left out, as an
// absent column means "not known", while "params" is written even when empty.
ordered_json catalogue_row_json(std::string_view table, const EffectMeta& r) {
    ordered_json j;
    j["table"] = table;
    j["name"] = r.name;
    j["is_vip"] = r.is_vip;
    j["resource_id"] = r.resource_id;
    if (!r.effect_id.empty()) j["effect_id"] = r.effect_id;
    if (!r.md5.empty()) j["md5"] = r.md5;
    j["params"] = ordered_json::array();
    for (const auto& p : r.params)
        j["params"].push_back(ordered_json{{"name", p.name},
                                           {"default_value", p.default_value},
                                           {"min_value", p.min_value},
                                           {"max_value", p.max_value}});
    return j;
}

ordered_json catalogue_row_json(std::string_view table, const AnimationMeta& r) {
    ordered_json j;
    j["table"] = table;
    j["title"] = r.title;
    j["is_vip"] = r.is_vip;
    // The record holds the duration in units a million times smaller than the column's: 500000 is
    // written as 0.5.
    j["duration"] = static_cast<double>(r.duration) / 1000000.0;
    j["resource_id"] = r.resource_id;
    // Written without a check for emptiness, because animation rows must carry an effect_id in
    // built-in and user data alike. The transition overload does the same.
    j["effect_id"] = r.effect_id;
    if (!r.md5.empty()) j["md5"] = r.md5;
    return j;
}

ordered_json catalogue_row_json(std::string_view table, const MaskMeta& r) {
    ordered_json j;
    j["table"] = table;
    j["name"] = r.name;
    j["resource_type"] = r.resource_type;
    j["resource_id"] = r.resource_id;
    // Left out when empty: a user's mask row may come without it.
    if (!r.effect_id.empty()) j["effect_id"] = r.effect_id;
    if (!r.md5.empty()) j["md5"] = r.md5;
    j["default_aspect_ratio"] = r.default_aspect_ratio;
    return j;
}

ordered_json catalogue_row_json(std::string_view table, const TransitionMeta& r) {
    ordered_json j;
    j["table"] = table;
    j["name"] = r.name;
    j["is_vip"] = r.is_vip;
    j["resource_id"] = r.resource_id;
    j["effect_id"] = r.effect_id;
    if (!r.md5.empty()) j["md5"] = r.md5;
    // Scaled down by a million as for animations, so 1500000 is written as 1.5.
    j["default_duration"] = static_cast<double>(r.default_duration) / 1000000.0;
    j["is_overlap"] = r.is_overlap;
    return j;
}

// A name-only member gives just the table and its display name. load_text would refuse such a row,
// since user rows must be full.
ordered_json Catalogue::row_json(const CatalogueTableBase& table, size_t position) {
    AnyRecord record = record_at(table, position);
    return std::visit(
        [&](const auto& r) -> ordered_json {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                ordered_json j;
                j["table"] = table.name();
                j[display_key(table.kind())] = table.display_name(position);
                return j;
            } else {
                return catalogue_row_json(table.name(), *r);
            }
        },
        record);
}

// Loads on top of the global catalogue. When this is its first use, the built-in rows and the
// user's default file are loaded before `path`, and an error in that file is raised from here.
CatalogueLoadResult load_catalogue_file(const std::filesystem::path& path) {
    return Catalogue::global().load_file(path);
}

}  // namespace kestrum
