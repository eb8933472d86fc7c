// kestrum_catalogue: lists and searches the effect catalogue, checks user
// catalogue files and harvests catalogue rows from real drafts.
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "kestrum/exceptions.hpp"
#include "kestrum/metadata/catalogue.hpp"
#include "kestrum/metadata/harvest.hpp"
#include "kestrum/util.hpp"

using namespace kestrum;
namespace fs = std::filesystem;

namespace {

const char* kUsage =
    R"(usage: kestrum_catalogue [--catalogue FILE]... COMMAND ...

commands:
  tables                      every table with its member count and usable rows
  list TABLE [--usable]       the members of a table in table order
  search TEXT [--table TABLE] members whose name contains TEXT (case, spaces
                              and "_" ignored)
  check FILE                  check a user catalogue file against the built-in tables
  harvest PATH... [-o FILE] [--dry-run]
                              read draft content files, draft folders or folders
                              of drafts and write the catalogue rows found there
                              to FILE (default: the default user catalogue file);
                              an existing FILE is extended, not replaced

--catalogue FILE loads a user catalogue file on top of the built-in tables and
the default user catalogue file ($KESTRUM_CATALOGUE, or
~/.config/kestrum/catalogue.jsonl; %APPDATA%\kestrum\catalogue.jsonl on Windows).
exit status: 0 done, 1 error, 2 usage, 3 harvest found conflicting rows
)";

// Prints one line of tab-separated columns: table, position, identifier, quoted display name, then
// the resource id or a note. The position is the index within the table, so it stays the same in
// filtered lists and search results.
void print_member(const CatalogueTableBase& t, size_t i) {
    auto row = Catalogue::row_json(t, i);
    std::cout << t.name() << "\t" << i << "\t" << t.identifier(i) << "\t\"" << t.display_name(i)
              << "\"\t";
    // The resource id is read from the row only for members with a record; the others have just
    // their names.
    if (t.has_record(i))
        std::cout << "resource_id " << row["resource_id"].get<std::string>();
    else
        std::cout << "(name only: identifiers not known)";
    std::cout << "\n";
}

// Reads the arguments, feeds the old output file and all inputs into one harvester, prints its
// report and then writes or lists the rows. Returns the exit status.
int harvest(const std::vector<std::string>& args) {
    std::vector<fs::path> inputs;
    std::optional<fs::path> output;
    bool dry_run = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size())
            output = utf8_to_path(args[++i]);
        else if (args[i] == "--dry-run")
            dry_run = true;
        else
            inputs.push_back(utf8_to_path(args[i]));
    }
    if (inputs.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (!output) output = Catalogue::default_file_path();
    // A dry run may go on without an output file, since it writes nothing.
    if (!output && !dry_run) {
        std::cerr << "no output file: give -o FILE (the default user catalogue file is switched "
                     "off by an empty KESTRUM_CATALOGUE)\n";
        return 2;
    }
    CatalogueHarvester harvester;
    std::error_code ec;
    // The rows already in the output file join the same report as the drafts, also in a dry run.
    // The error code makes exists answer false on a failed lookup instead of throwing.
    if (output && fs::exists(*output, ec)) harvester.add_catalogue_file(*output);
    for (const auto& input : inputs) harvester.add_path(input);
    HarvestReport report = harvester.report();

    std::cout << "drafts read: " << report.files_read
              << ", catalogue entries seen: " << report.sightings
              << ", already built in: " << report.known << ", rows: " << report.rows.size() << "\n";
    for (const auto& s : report.skipped) std::cout << "skipped: " << s << "\n";
    for (const auto& n : report.notes) std::cout << "note: " << n << "\n";
    for (const auto& c : report.conflicts) std::cout << "conflict: " << c << "\n";
    if (dry_run) {
        // Rows go to standard output as JSON, one per line. The output path may be unset in this
        // branch and must not be dereferenced.
        for (const auto& row : report.rows) std::cout << row.dump() << "\n";
    } else {
        // The path is set here, because the check above returned when it was missing outside a dry
        // run.
        write_catalogue_rows(report.rows, *output);
        std::cout << "written: " << path_to_utf8(*output) << "\n";
    }
    // Conflicts change only the exit status; by now the rows have been written or listed.
    return report.conflicts.empty() ? 0 : 3;
}

// Takes the arguments by value because it removes them from the front as it reads them.
int run(std::vector<std::string> args) {
    std::vector<fs::path> extra;
    // Counts only before the command. A lone "--catalogue" without a file ends the loop, is then
    // taken for a command and ends in the usage text with status 2.
    while (args.size() >= 2 && args[0] == "--catalogue") {
        extra.push_back(utf8_to_path(args[1]));
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cout << kUsage;
        // Asking for help is a success, while giving no command is a usage error, though both
        // print the same text.
        return args.empty() ? 2 : 0;
    }
    std::string command = args[0];
    args.erase(args.begin());
    // This command and "check" return before the extra catalogue files are loaded below.
    if (command == "harvest") return harvest(args);
    if (command == "check") {
        if (args.size() != 1) {
            std::cerr << kUsage;
            return 2;
        }
        // The file is loaded into a catalogue of its own, so the counts do not depend on what the
        // global one holds.
        Catalogue fresh;
        auto result = fresh.load_file(utf8_to_path(args[0]));
        std::cout << result.source << ": fills " << result.filled << " name-only members, adds "
                  << result.added << ", confirms " << result.confirmed << "\n";
        return 0;
    }

    Catalogue& catalogue = Catalogue::global();
    // Loaded in command-line order, before any of the commands below look at the tables.
    for (const auto& file : extra) catalogue.load_file(file);
    // Each test includes the number of arguments, so a known command with too many or too few
    // falls through to the usage text at the end.
    if (command == "tables" && args.empty()) {
        for (auto* t : catalogue.tables())
            std::cout << t->name() << "\t" << t->size() << " members\t"
                      << Catalogue::usable_count(*t) << " usable\n";
        return 0;
    }
    if (command == "list" && (args.size() == 1 || (args.size() == 2 && args[1] == "--usable"))) {
        const CatalogueTableBase& t = catalogue.table(args[0]);
        for (size_t i = 0; i < t.size(); ++i)
            if (args.size() == 1 || t.has_record(i)) print_member(t, i);
        return 0;
    }
    if (command == "search" && (args.size() == 1 || (args.size() == 3 && args[1] == "--table"))) {
        auto hits = catalogue.search(args[0], args.size() == 3 ? args[2] : std::string());
        for (const auto& hit : hits) print_member(*hit.table, hit.position);
        // Finding nothing is not an error: the message goes to standard output and the status
        // stays 0.
        if (hits.empty()) std::cout << "no member matches \"" << args[0] << "\"\n";
        return 0;
    }
    std::cerr << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Statuses 2 and 3 come back as return values; a failure thrown as a standard exception
        // from anywhere below becomes a message and status 1 here.
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Error& e) {
        std::cerr << "kestrum_catalogue: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "kestrum_catalogue: " << e.what() << "\n";
        return 1;
    }
}
