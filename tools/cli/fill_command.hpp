// `kestrum fill TEMPLATE DATA`: one draft per row of a data table, each a copy
// of a template draft with the row's files and texts in it. Everything is
// checked before anything is written; each draft appears whole.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "kestrum/template_mode.hpp"

namespace kestrum::cli {

enum class ExistingDrafts { refuse, skip, replace };

struct FillOptions {
    std::string template_arg;  // a draft folder, its draft_content.json, or a name in `drafts`
    std::string data;
    std::string drafts;        // empty: the template's drafts folder
    std::string media_folder;  // empty: each draft's media in its own folder
    bool dry_run = false;
    bool allow_placeholders = false;  // {{KEY}}s left in a text are not a problem
    bool raw_values = false;          // workbook numbers and dates as stored, not as shown
    ExistingDrafts existing = ExistingDrafts::refuse;
    std::string rows;    // "5-20", "7", "5-" (empty: all)
    std::string report;  // FILE.json or FILE.csv
    std::string bind;    // binding file
    std::string sheet;
    std::string encoding;
    std::optional<ShrinkMode> shrink;
    std::optional<std::vector<ExtendMode>> extend;
};

// Runs a fill: progress and the dry-run table on `out`, problems on `err`.
// Returns the exit status: 0 every row made (or skipped), 1 some rows failed
// while being written (the others are made), 2 bad usage, unreadable input
// or problems found by the checks (nothing written then).
int run_fill(const FillOptions& options, std::ostream& out, std::ostream& err, bool terminal);

}  // namespace kestrum::cli
