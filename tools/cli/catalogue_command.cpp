// `kestrum catalogue`: lists and searches the effect catalogue, checks user
// catalogue files and harvests catalogue rows from real drafts.
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_common.hpp"
#include "commands.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/metadata/catalogue.hpp"
#include "kestrum/metadata/harvest.hpp"
#include "kestrum/util.hpp"

namespace fs = std::filesystem;

namespace kestrum::cli {

namespace {

constexpr int kExitConflicts = 3;

void print_member(const CatalogueTableBase& t, size_t i) {
    auto row = Catalogue::row_json(t, i);
    std::cout << t.name() << "\t" << i << "\t" << t.identifier(i) << "\t\"" << t.display_name(i)
              << "\"\t";
    if (t.has_record(i))
        std::cout << "resource_id " << row["resource_id"].get<std::string>();
    else
        std::cout << "(name only: identifiers not known)";
    std::cout << "\n";
}

struct CatalogueArgs {
    std::vector<std::string> extra_files;
    std::string table;
    bool usable = false;
    std::string text;
    std::string search_table;
    std::string check_file;
    std::vector<std::string> inputs;
    std::string output;
    bool dry_run = false;
};

Catalogue& loaded_catalogue(const CatalogueArgs& args) {
    Catalogue& catalogue = Catalogue::global();
    for (const auto& file : args.extra_files) catalogue.load_file(utf8_to_path(file));
    return catalogue;
}

int harvest(const CatalogueArgs& args) {
    std::optional<fs::path> output;
    std::error_code ec;
    if (!args.output.empty()) {
        output = utf8_to_path(args.output);
        // An explicit output file goes into a folder that exists: a mistyped
        // folder is reported instead of being made.
        fs::path parent = output->parent_path();
        if (!parent.empty() && !fs::is_directory(parent, ec))
            throw UsageError("-o " + args.output + ": the folder " + path_to_utf8(parent) +
                             " does not exist");
        if (fs::is_directory(*output, ec))
            throw UsageError("-o " + args.output + " is a folder, not a catalogue file");
    } else {
        output = Catalogue::default_file_path();
    }
    if (!output && !args.dry_run)
        throw UsageError(
            "no output file: give -o FILE (the default user catalogue file is switched off by "
            "an empty KESTRUM_CATALOGUE)");
    CatalogueHarvester harvester;
    if (output && fs::exists(*output, ec)) harvester.add_catalogue_file(*output);
    for (const auto& input : args.inputs) harvester.add_path(utf8_to_path(input));
    HarvestReport report = harvester.report();

    std::cout << "drafts read: " << report.files_read
              << ", catalogue entries seen: " << report.sightings
              << ", already built in: " << report.known << ", rows: " << report.rows.size() << "\n";
    for (const auto& s : report.skipped) std::cout << "skipped: " << s << "\n";
    for (const auto& n : report.notes) std::cout << "note: " << n << "\n";
    for (const auto& c : report.conflicts) std::cout << "conflict: " << c << "\n";
    if (args.dry_run) {
        for (const auto& row : report.rows) std::cout << row.dump() << "\n";
    } else {
        write_catalogue_rows(report.rows, *output);
        std::cout << "written: " << path_to_utf8(*output) << "\n";
    }
    return report.conflicts.empty() ? kExitSuccess : kExitConflicts;
}

}  // namespace

void add_catalogue_command(CLI::App& app, int& status) {
    auto args = std::make_shared<CatalogueArgs>();
    app.description(
        "List and search the effect catalogue, check user catalogue files, harvest catalogue "
        "rows from real drafts.");
    app.footer(
        "--catalogue FILE loads a user catalogue file on top of the built-in tables and the "
        "default user catalogue file ($KESTRUM_CATALOGUE, or ~/.config/kestrum/catalogue.jsonl; "
        "%APPDATA%\\kestrum\\catalogue.jsonl on Windows).\n"
        "Exit status: 0 done, 1 error, 2 usage, 3 harvest found conflicting rows.");
    app.add_option("--catalogue", args->extra_files, "Load a user catalogue file (repeatable)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    app.require_subcommand(1);

    auto* tables = app.add_subcommand("tables", "Every table with its member count and usable rows");
    tables->callback([args, &status] {
        Catalogue& catalogue = loaded_catalogue(*args);
        for (auto* t : catalogue.tables())
            std::cout << t->name() << "\t" << t->size() << " members\t"
                      << Catalogue::usable_count(*t) << " usable\n";
        status = kExitSuccess;
    });

    auto* list = app.add_subcommand("list", "The members of a table in table order");
    list->add_option("TABLE", args->table, "Table name, e.g. IntroType")->required();
    list->add_flag("--usable", args->usable, "Only members whose identifiers are known");
    list->callback([args, &status] {
        Catalogue& catalogue = loaded_catalogue(*args);
        const CatalogueTableBase& t = catalogue.table(args->table);
        for (size_t i = 0; i < t.size(); ++i)
            if (!args->usable || t.has_record(i)) print_member(t, i);
        status = kExitSuccess;
    });

    auto* search = app.add_subcommand(
        "search", "Members whose name contains TEXT (case, spaces and \"_\" ignored)");
    search->add_option("TEXT", args->text, "Text to look for")->required();
    search->add_option("--table", args->search_table, "Only in this table")->type_name("TABLE");
    search->callback([args, &status] {
        Catalogue& catalogue = loaded_catalogue(*args);
        auto hits = catalogue.search(args->text, args->search_table);
        for (const auto& hit : hits) print_member(*hit.table, hit.position);
        if (hits.empty()) std::cout << "no member matches \"" << args->text << "\"\n";
        status = kExitSuccess;
    });

    auto* check =
        app.add_subcommand("check", "Check a user catalogue file against the built-in tables");
    check->add_option("FILE", args->check_file, "User catalogue file")->required();
    check->callback([args, &status] {
        Catalogue fresh;
        auto result = fresh.load_file(utf8_to_path(args->check_file));
        std::cout << result.source << ": fills " << result.filled << " name-only members, adds "
                  << result.added << ", confirms " << result.confirmed << "\n";
        status = kExitSuccess;
    });

    auto* harvest_cmd = app.add_subcommand(
        "harvest",
        "Read draft content files, draft folders or folders of drafts and write the catalogue "
        "rows found there to FILE (default: the default user catalogue file); an existing FILE "
        "is extended, not replaced");
    harvest_cmd->add_option("PATH", args->inputs, "Draft content file, draft or drafts folder")
        ->required();
    harvest_cmd->add_option("-o,--output", args->output,
                            "Catalogue file to write (its folder must exist)")
        ->type_name("FILE");
    harvest_cmd->add_flag("--dry-run", args->dry_run, "Print the rows instead of writing them");
    harvest_cmd->callback([args, &status] { status = harvest(*args); });
}

}  // namespace kestrum::cli
