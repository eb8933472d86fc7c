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

// A code of its own, because a harvest with conflicts has still done its work: unless it is a dry
// run, the rows are written before this is returned.
constexpr int kExitConflicts = 3;

// One line of tab-separated columns: table, position counted from 0, identifier, quoted display
// name, and the resource id or a note. The resource id is read only behind has_record, since a
// name-only member has no identifiers to show.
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

// A member as JSON: where it is, its names, and its row (null for a
// name-only member).
nlohmann::ordered_json member_json(const CatalogueTableBase& t, size_t i) {
    // The same keys are present for both kinds of member; a reader tells a name-only one by
    // "usable" false and "row" null.
    return {{"table", t.name()},
            {"position", i},
            {"identifier", t.identifier(i)},
            {"display_name", t.display_name(i)},
            {"usable", t.has_record(i)},
            {"row", t.has_record(i) ? Catalogue::row_json(t, i) : nlohmann::ordered_json()}};
}

// Members as lines, or as one JSON list.
void print_members(const std::vector<std::pair<const CatalogueTableBase*, size_t>>& members, bool json) {
    // With no members the text form prints nothing at all, while the JSON form below prints [], so
    // its output can be parsed in either case.
    if (!json) {
        for (const auto& [t, i] : members) print_member(*t, i);
        return;
    }
    auto list = nlohmann::ordered_json::array();
    for (const auto& [t, i] : members) list.push_back(member_json(*t, i));
    std::cout << list.dump(2) << "\n";
}

// One member in full: its identifiers and its parameters in order.
void show_member(const CatalogueTableBase& t, size_t i) {
    std::cout << t.name() << "." << t.identifier(i) << " \"" << t.display_name(i) << "\"\n";
    if (!t.has_record(i)) {
        std::cout << "  name only: its identifiers are not known (harvest them with `kestrum "
                     "catalogue harvest` from a draft that uses it)\n";
        return;
    }
    const auto row = Catalogue::row_json(t, i);
    // "params" is left to the loop further down. Strings are printed bare, because dump() would
    // put quotes around them; other values, such as numbers and booleans, go through dump().
    for (const auto& [key, value] : row.items()) {
        if (key == "table" || key == "name" || key == "title" || key == "params") continue;
        std::cout << "  " << key << " " << (value.is_string() ? value.get<std::string>() : value.dump()) << "\n";
    }
    // A row without "params" ends here with no parameter line, while one with an empty list prints
    // "parameters: 0".
    auto params = row.find("params");
    if (params == row.end()) return;
    std::cout << "  parameters: " << params->size() << (params->empty() ? "\n" : ", in order (values 0 to 100 map to min to max):\n");
    // The number printed is the parameter's position counted from 0, in the order the row stores
    // them.
    for (size_t k = 0; k < params->size(); ++k) {
        const auto& p = (*params)[k];
        std::cout << "    " << k << " " << p["name"].get<std::string>() << ": default "
                  << p["default_value"].dump() << ", min " << p["min_value"].dump() << ", max "
                  << p["max_value"].dump() << "\n";
    }
}

// One set of arguments for all the subcommands. Since exactly one subcommand runs, they can share
// fields: search_table serves search and show, and json serves list, search and show.
struct CatalogueArgs {
    std::vector<std::string> extra_files;
    std::string table;
    bool usable = false;
    std::string text;
    // Empty means all tables.
    std::string search_table;
    std::string check_file;
    std::vector<std::string> inputs;
    // Empty means the default user catalogue file, which may itself be switched off.
    std::string output;
    bool dry_run = false;
    bool json = false;
    std::string name;
};

// Loads the --catalogue files into the process-wide catalogue, in the order given, and returns a
// reference to it, not a copy. The callbacks of tables, list, search and show call it first; an
// exception from load_file ends the command before it prints.
Catalogue& loaded_catalogue(const CatalogueArgs& args) {
    Catalogue& catalogue = Catalogue::global();
    for (const auto& file : args.extra_files) catalogue.load_file(utf8_to_path(file));
    return catalogue;
}

// Settles the output path, gathers rows from the inputs, prints the report and then writes the
// rows or, for a dry run, prints them. The path checks come first, so a bad -o is refused before
// any draft is read.
int harvest(const CatalogueArgs& args) {
    // Stays empty when the default file is switched off and no -o was given.
    std::optional<fs::path> output;
    std::error_code ec;
    if (!args.output.empty()) {
        output = utf8_to_path(args.output);
        // An explicit output file goes into a folder that exists: a mistyped
        // folder is reported instead of being made.
        fs::path parent = output->parent_path();
        // A bare file name such as "rows.jsonl" has an empty parent and means the current folder,
        // so there is nothing to test. The ec overload returns false instead of throwing, so a
        // folder that cannot be examined gets the same message.
        if (!parent.empty() && !fs::is_directory(parent, ec))
            throw UsageError("-o " + args.output + ": the folder " + path_to_utf8(parent) +
                             " does not exist");
        if (fs::is_directory(*output, ec))
            throw UsageError("-o " + args.output + " is a folder, not a catalogue file");
    } else {
        output = Catalogue::default_file_path();
    }
    // A dry run may go on without a path because it writes nothing. For a real run this is the
    // guarantee that *output can be dereferenced below.
    if (!output && !args.dry_run)
        throw UsageError(
            "no output file: give -o FILE (the default user catalogue file is switched off by "
            "an empty KESTRUM_CATALOGUE)");
    CatalogueHarvester harvester;
    // What the output file already holds goes to the harvester ahead of the inputs, in a dry run
    // too, so the report takes the existing rows into account.
    if (output && fs::exists(*output, ec)) harvester.add_catalogue_file(*output);
    for (const auto& input : args.inputs) harvester.add_path(utf8_to_path(input));
    HarvestReport report = harvester.report();

    std::cout << "drafts read: " << report.files_read
              << ", catalogue entries seen: " << report.sightings
              << ", already built in: " << report.known << ", rows: " << report.rows.size() << "\n";
    for (const auto& s : report.skipped) std::cout << "skipped: " << s << "\n";
    for (const auto& n : report.notes) std::cout << "note: " << n << "\n";
    for (const auto& c : report.conflicts) std::cout << "conflict: " << c << "\n";
    // Both branches work from the same report.rows, so a dry run shows the rows a real run would
    // hand to the writer, one compact JSON object per line.
    if (args.dry_run) {
        for (const auto& row : report.rows) std::cout << row.dump() << "\n";
    } else {
        write_catalogue_rows(report.rows, *output);
        std::cout << "written: " << path_to_utf8(*output) << "\n";
    }
    // Conflicts are signalled after the output is done, in a dry run as well. A caller that treats
    // any non-zero status as "nothing written" would be wrong here.
    return report.conflicts.empty() ? kExitSuccess : kExitConflicts;
}

}  // namespace

// The subcommand callbacks run later, during parsing, so they share ownership of args. They write
// their result through status, which the caller has to keep alive until then.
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
    // An option bound to a vector would otherwise take several values in a row. With this it takes
    // one, and a second file needs --catalogue again.
    app.add_option("--catalogue", args->extra_files, "Load a user catalogue file (repeatable)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    // Exactly one subcommand: none at all is a usage error, and so are two.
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
        std::vector<std::pair<const CatalogueTableBase*, size_t>> members;
        // The position kept is the one in the table, not in the filtered output: if members 0 and
        // 2 are usable, --usable shows 0 and 2, and the numbers agree with a full listing.
        for (size_t i = 0; i < t.size(); ++i)
            if (!args->usable || t.has_record(i)) members.emplace_back(&t, i);
        print_members(members, args->json);
        status = kExitSuccess;
    });

    auto* search = app.add_subcommand(
        "search", "Members whose name contains TEXT (case, spaces and \"_\" ignored)");
    search->add_option("TEXT", args->text, "Text to look for")->required();
    search->add_option("--table", args->search_table, "Only in this table")->type_name("TABLE");
    search->callback([args, &status] {
        Catalogue& catalogue = loaded_catalogue(*args);
        auto hits = catalogue.search(args->text, args->search_table);
        std::vector<std::pair<const CatalogueTableBase*, size_t>> members;
        for (const auto& hit : hits) members.emplace_back(hit.table, hit.position);
        print_members(members, args->json);
        // Finding nothing is still a success for search, unlike for show. With --json the note is
        // left out, because it would follow the [] on standard output and spoil it.
        if (hits.empty() && !args->json) std::cout << "no member matches \"" << args->text << "\"\n";
        status = kExitSuccess;
    });
    list->add_flag("--json", args->json, "The members as a JSON list");
    search->add_flag("--json", args->json, "The members as a JSON list");

    // Looks the name up in one table after another and shows all members found, since different
    // tables may hold the same name.
    auto* show = app.add_subcommand(
        "show", "One member in full: its table, identifiers and parameters (default, min, max, in order)");
    show->add_option("NAME", args->name, "The name as `list` shows it, or its identifier")->required();
    show->add_option("--table", args->search_table, "Only in this table")->type_name("TABLE");
    show->add_flag("--json", args->json, "The members as a JSON list");
    show->callback([args, &status] {
        Catalogue& catalogue = loaded_catalogue(*args);
        std::vector<std::pair<const CatalogueTableBase*, size_t>> members;
        // Called for its exception alone; the result is dropped. Without it a mistyped table would
        // match nothing in the loop and be reported as a missing member.
        if (!args->search_table.empty()) catalogue.table(args->search_table);  // KeyError when unknown
        for (const CatalogueTableBase* t : catalogue.tables()) {
            if (!args->search_table.empty() && t->name() != args->search_table) continue;
            if (auto i = t->find_name(args->name)) members.emplace_back(t, *i);
        }
        // This comes before the test for no members, so a failed lookup with --json still leaves a
        // valid [] on standard output, with the message on standard error.
        if (args->json) {
            print_members(members, true);
        } else {
            for (const auto& [t, i] : members) show_member(*t, i);
        }
        if (members.empty()) {
            std::cerr << "kestrum catalogue show: no member named \"" << args->name << "\"";
            // The lookup above goes by name, this one by part of a name. Its hits serve as a hint
            // and do not change the result: the command fails even when there are some.
            auto hits = catalogue.search(args->name, args->search_table);
            if (!hits.empty()) std::cerr << " (members containing it: " << hits.size() << ", see `kestrum catalogue search`)";
            std::cerr << "\n";
            // The return after this is needed, or the success status at the end of the callback
            // would overwrite the failure.
            status = kExitFailed;
            return;
        }
        status = kExitSuccess;
    });

    auto* check =
        app.add_subcommand("check", "Check a user catalogue file against the built-in tables");
    check->add_option("FILE", args->check_file, "User catalogue file")->required();
    check->callback([args, &status] {
        // A catalogue of its own rather than the global one, so the counts are not affected by
        // files loaded there, and the checked file does not end up in the shared tables.
        Catalogue fresh;
        // A file that makes load_file throw leaves the callback here, so the summary and the
        // success status are for a file that was loaded.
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
    // Here the status comes from the work itself, as harvest has a third outcome, kExitConflicts.
    // Its UsageError passes through the callback to the caller.
    harvest_cmd->callback([args, &status] { status = harvest(*args); });
}

}  // namespace kestrum::cli
