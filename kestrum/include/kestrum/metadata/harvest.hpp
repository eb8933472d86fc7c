// Harvesting catalogue rows from what the editor wrote into real drafts: the
// identifiers of effects, filters, transitions, animations, audio effects, masks
// and mix modes that a draft uses, written out as a user catalogue file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrum {

class Catalogue;

struct HarvestReport {
    // Catalogue rows (user catalogue file format), merged over all sightings,
    // in the order first seen. Rows that the built-in tables hold with the same
    // identifiers are left out (counted in `known`).
    std::vector<nlohmann::ordered_json> rows;
    // Same table and display name seen with different identifiers (the first
    // sighting is kept), naming both places.
    std::vector<std::string> conflicts;
    // Drafts that could not be read, with the reason; nothing was taken from them.
    std::vector<std::string> skipped;
    // What was seen but cannot become a row (a font without a name, an entry
    // without an identifier, an animation of a sticker...).
    std::vector<std::string> notes;
    size_t files_read = 0;
    size_t sightings = 0;  // catalogue entries seen
    size_t known = 0;      // distinct rows left out because the built-in tables hold them
};

// Collects catalogue rows over any number of drafts, merging repeated sightings.
class CatalogueHarvester {
  public:
    CatalogueHarvester();
    ~CatalogueHarvester();

    // A draft content file (any name), a draft folder or a folder of drafts
    // (every "draft_content.json" below it). A draft that cannot be read is
    // reported in `skipped`, never raised. Raises FileNotFoundError only when
    // `path` does not exist.
    void add_path(const std::filesystem::path& path);
    // One content document already parsed; `source` names it in messages.
    void add_content(const nlohmann::ordered_json& content, const std::string& source);
    // Rows of an existing user catalogue file (e.g. the output of an earlier
    // harvest), taken as sightings so that a new harvest extends it. Raises
    // the loading errors of a malformed file.
    void add_catalogue_file(const std::filesystem::path& path);

    HarvestReport report() const;

  private:
    struct Entry;
    void sight(const std::string& table, nlohmann::ordered_json row, const std::string& where);
    void note(std::string text);

    std::unique_ptr<Catalogue> builtin_;
    std::vector<Entry> entries_;
    std::map<std::pair<std::string, std::string>, size_t> index_;  // (table, name) -> entry
    HarvestReport report_;
};

// Convenience: harvests every path.
HarvestReport harvest_catalogue(const std::vector<std::filesystem::path>& paths);

// Writes rows as a user catalogue file (one JSON object per line), through a
// temporary file renamed over the target.
void write_catalogue_rows(const std::vector<nlohmann::ordered_json>& rows,
                          const std::filesystem::path& path);

}  // namespace kestrum
