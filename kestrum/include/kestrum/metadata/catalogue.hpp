// The catalogue as a whole: every table built from the data compiled into the
// library, plus rows loaded at run time from user catalogue files (JSON lines,
// see README "Catalogue"), listing and search.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

// One table: its type name, its module (and data file `<module>.jsonl`) and the
// kind of its records.
struct CatalogueTableInfo {
    std::string_view name;    // e.g. "IntroType"
    std::string_view module;  // e.g. "video_intro"
    RecordKind kind;
};

// Every table, in the order the metadata package offers them.
const std::vector<CatalogueTableInfo>& catalogue_tables();
// The table of that name; raises KeyError.
const CatalogueTableInfo& catalogue_table_info(std::string_view name);

// What one catalogue file changed.
struct CatalogueLoadResult {
    std::string source;    // the file's path
    size_t filled = 0;     // name-only members that got their identifiers
    size_t added = 0;      // new members appended at the end of their table
    size_t confirmed = 0;  // rows the catalogue already held with the same identifiers
};

struct CatalogueHit {
    const CatalogueTableBase* table;
    size_t position;
};

// The environment variable naming the default user catalogue file; set to an
// empty value, no default file is read.
inline constexpr const char* kCatalogueEnvironmentVariable = "KESTRUM_CATALOGUE";

class Catalogue {
  public:
    // Every table with the built-in rows only.
    Catalogue();
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // The catalogue that the table types (IntroType, FilterType...) read:
    // built-in rows plus the default user catalogue file, when there is one.
    // Raises the loading error of a bad default file (and tries again on the
    // next call).
    static Catalogue& global();

    // The default user catalogue file: $KESTRUM_CATALOGUE when set (nullopt when
    // set empty); otherwise %APPDATA%\kestrum\catalogue.jsonl on Windows and
    // $XDG_CONFIG_HOME/kestrum/catalogue.jsonl (or ~/.config/...) elsewhere.
    static std::optional<std::filesystem::path> default_file_path();

    // Tables in package order.
    std::vector<CatalogueTableBase*> tables() const;
    // The table of that name; raises KeyError.
    CatalogueTableBase& table(std::string_view name) const;
    // The table of that name with its record type; raises KeyError, or
    // TypeError when its records are of another kind.
    template <class Record>
    CatalogueTable<Record>& table(std::string_view name) const {
        auto* typed = dynamic_cast<CatalogueTable<Record>*>(&table(name));
        if (!typed)
            throw TypeError("catalogue table " + std::string(name) + " holds other records");
        return *typed;
    }

    // Loads a user catalogue file. All or nothing: a malformed file (message
    // with the path, line and field at fault) or a conflicting row (message
    // naming both sources) raises ValueError and changes nothing. A missing
    // file raises FileNotFoundError.
    CatalogueLoadResult load_file(const std::filesystem::path& path);
    // As load_file, on text already read; `source` names it in messages.
    CatalogueLoadResult load_text(std::string_view text, const std::string& source);

    // Members whose display name or identifier contains `text` (compared like
    // from_name: case, spaces and "_" ignored), in table order; only in the
    // table named `table_name` unless it is empty (raises KeyError for an
    // unknown table).
    std::vector<CatalogueHit> search(std::string_view text, std::string_view table_name = {}) const;

    // Members whose records are known (usable to build draft records).
    static size_t usable_count(const CatalogueTableBase& table);

    // One row in the catalogue file format: {"table": ..., then the record's
    // columns}; a name-only row has only its display name.
    static nlohmann::ordered_json row_json(const CatalogueTableBase& table, size_t position);

  private:
    std::vector<std::unique_ptr<CatalogueTableBase>> tables_;
    std::mutex load_mutex_;
};

// A record in the catalogue file format: {"table": table, then its columns}.
// Durations are written in seconds.
nlohmann::ordered_json catalogue_row_json(std::string_view table, const EffectMeta& record);
nlohmann::ordered_json catalogue_row_json(std::string_view table, const AnimationMeta& record);
nlohmann::ordered_json catalogue_row_json(std::string_view table, const MaskMeta& record);
nlohmann::ordered_json catalogue_row_json(std::string_view table, const TransitionMeta& record);

// Loads a user catalogue file into the global catalogue.
CatalogueLoadResult load_catalogue_file(const std::filesystem::path& path);

}  // namespace kestrum
