// `kestrum build`: a draft from a recipe.
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>

#include "cli_common.hpp"
#include "commands.hpp"
#include "draft_placement.hpp"
#include "fill_command.hpp"
#include "kestrum/draft_folder.hpp"
#include "kestrum/draft_names.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/util.hpp"
#include "recipe.hpp"

namespace fs = std::filesystem;

namespace kestrum::cli {

namespace {

// Filled by the option parser and read by run_build once parsing is done. An empty name means
// --name was not given, and a recipe of "-" stands for standard input.
struct BuildArgs {
    std::string recipe;
    std::string drafts = ".";
    std::string name;
    bool replace = false;
    bool check = false;
    // Tells an explicit "--drafts ." from the default ".", which the value of drafts alone cannot.
    // With --check it decides whether the drafts folder is looked at.
    bool drafts_given = false;
    bool json = false;
    std::vector<std::string> catalogues;
};

// The draft name when neither --name nor the recipe gives one: the recipe
// file's name without ".json" and without ".recipe" ("intro.recipe.json"
// makes "intro").
std::string default_draft_name(const fs::path& recipe_path) {
    // stem() takes off the last extension alone, so "intro.recipe.json" is still "intro.recipe"
    // here and the second suffix is cut by hand.
    std::string stem = path_to_utf8(recipe_path.stem());
    const std::string suffix = ".recipe";
    // The size must be greater, not equal: a file named just ".recipe.json" has the stem
    // ".recipe", which is kept whole instead of becoming an empty name. For "a.recipe" (8
    // characters) the comparison starts at 1 and the resize leaves "a".
    if (stem.size() > suffix.size() &&
        stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
        stem.resize(stem.size() - suffix.size());
    return stem;
}

// --json: {"recipe", "problems": [{"path", "message"}], "draft": the folder
// written or null}.
nlohmann::ordered_json report_json(const std::string& recipe,
                                   const std::vector<RecipeProblem>& problems,
                                   const std::optional<std::string>& draft) {
    // Made as an array from the start, so a recipe without problems reports [] and not null.
    auto list = nlohmann::ordered_json::array();
    for (const auto& p : problems) list.push_back({{"path", p.path}, {"message", p.message}});
    return {{"recipe", recipe},
            {"problems", list},
            {"draft", draft ? nlohmann::ordered_json(*draft) : nlohmann::ordered_json()}};
}

// Reads the recipe, settles the name and the drafts folder, builds the draft in memory and, unless
// --check is given, writes it. Input that cannot be read or a bad folder returns kExitUsage,
// recipe problems return kExitFailed, and UsageError is left to the caller. The progress line is
// cleared before any message or result is printed after it.
int run_build(const BuildArgs& args) {
    if (!load_catalogue_files(args.catalogues, "build")) return kExitUsage;
    const bool from_stdin = args.recipe == "-";
    const fs::path recipe_path = utf8_to_path(args.recipe);
    ProgressLine progress("kestrum build");
    progress.step("reading the recipe");
    RecipeJson recipe;
    try {
        if (from_stdin) {
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration. Stream buffer iterators take the bytes up to the end of input
            // without skipping white space.
            std::string bytes((std::istreambuf_iterator<char>(std::cin)),
                              std::istreambuf_iterator<char>());
            recipe = parse_recipe_text(bytes, "standard input");
        } else {
            recipe = read_recipe_file(recipe_path);
        }
    } catch (const RecipeUnreadable& e) {
        progress.clear();
        std::cerr << "kestrum build: " << printable(e.what()) << "\n";
        return kExitUsage;
    }
    // The name is settled in order: --name, then the recipe's own name, then the recipe file's
    // name. Standard input has no file name to fall back on, so a build from it needs one of the
    // first two.
    std::string name = args.name;
    if (name.empty()) name = recipe_draft_name(recipe).value_or("");
    if (name.empty() && !from_stdin) name = default_draft_name(recipe_path);
    if (name.empty() && !args.check)
        throw UsageError("a recipe read from standard input needs a \"name\" or --name");
    const fs::path drafts = utf8_to_path(args.drafts);
    std::error_code ec;
    // As `sample` does: a drafts folder that is not there yet is made (not by
    // --check, which writes nothing and finds nothing there to clash with);
    // anything else in its place is refused.
    const bool drafts_missing = !fs::exists(fs::symlink_status(drafts, ec));
    // A build goes in here in any case; --check does so only when --drafts was given and something
    // stands at that path. symlink_status does not follow links, so a dangling link does not count
    // as missing: no folder is made over it, and is_directory below refuses it. A link to a real
    // folder passes.
    if ((!args.check || args.drafts_given) && !(args.check && drafts_missing)) {
        if (!args.check && drafts_missing) {
            fs::create_directories(drafts, ec);
            if (ec) {
                std::cerr << "kestrum build: cannot make the drafts folder "
                          << printable(args.drafts) << ": " << ec.message() << "\n";
                return kExitUsage;
            }
        }
        if (!fs::is_directory(drafts, ec)) {
            std::cerr << "kestrum build: --drafts " << printable(args.drafts)
                      << " is not a folder\n";
            return kExitUsage;
        }
    }
    // Collected here instead of reported at once, so that a bad name and the recipe's own problems
    // come out in one run.
    std::vector<RecipeProblem> name_problems;
    // A "name" in the recipe is checked with the recipe; --name and the
    // recipe file's name here.
    if (!name.empty() && name != recipe_draft_name(recipe).value_or(""))
        if (auto why = draft_name_problem(name))
            name_problems.push_back({"name", *why + " (the draft name " + name + ")"});
    // absolute() comes before parent_path() because a bare "intro.recipe.json" has an empty
    // parent; run in /work it becomes /work/intro.recipe.json and gives /work. A recipe from
    // standard input uses the current folder.
    fs::path base = from_stdin ? fs::current_path(ec) : fs::absolute(recipe_path, ec).parent_path();
    const std::string shown = from_stdin ? "standard input" : args.recipe;
    try {
        // Optional so that the draft built inside the inner try outlives it and can be written
        // further down.
        std::optional<ScriptFile> doc;
        progress.step("checking the recipe and building its draft");
        try {
            doc.emplace(build_recipe(recipe, base));
        } catch (RecipeInvalid& e) {
            // The exception is caught by non-const reference, so the name problems put at the
            // front of its list are still there when the bare throw passes the same object to the
            // outer handler.
            e.problems.insert(e.problems.begin(), name_problems.begin(), name_problems.end());
            throw;
        }
        // Reached when the recipe itself is sound but the name is not. Throwing the same type
        // sends both cases through one report, before anything is written.
        if (!name_problems.empty()) throw RecipeInvalid(name_problems);
        if (args.check) {
            progress.clear();
            // The one check of writing that needs no writing: the name is free.
            if (args.drafts_given && !args.replace &&
                fs::exists(fs::symlink_status(drafts / utf8_to_path(name), ec))) {
                std::cerr << "kestrum build: error: "
                          << printable("the draft " + name + " exists in " + args.drafts +
                                       " (give --replace to replace it)")
                          << "\n";
                return kExitFailed;
            }
            if (args.json)
                std::cout << report_json(shown, {}, std::nullopt).dump(2) << "\n";
            else
                std::cout << shown << ": valid\n";
            return kExitSuccess;
        }
        // What a killed build or fill left in the folder goes first (the
        // draft's path alone stays on standard output).
        progress.clear();
        for (const std::string& line : clear_interrupted_placements(drafts))
            std::cerr << "kestrum build: " << line << "\n";
        progress.step("writing the draft");
        // The handler below takes RecipeInvalid alone; any other exception thrown while writing
        // goes on to the caller.
        fs::path written = write_draft_folder(*doc, drafts, name, args.replace);
        progress.clear();
        if (args.json)
            std::cout << report_json(shown, {}, path_to_utf8(written)).dump(2) << "\n";
        else
            std::cout << path_to_utf8(written) << "\n";
        return kExitSuccess;
    } catch (const RecipeInvalid& e) {
        progress.clear();
        // With --json the problems go out twice: as the object on standard output and as plain
        // lines on standard error, so a script can parse the first while a person reads the
        // second.
        if (args.json) std::cout << report_json(shown, e.problems, std::nullopt).dump(2) << "\n";
        for (const auto& problem : e.problems)
            std::cerr << printable(shown + ": " + problem.text()) << "\n";
        std::cerr << "kestrum build: " << e.problems.size() << " problem"
                  << (e.problems.size() == 1 ? "" : "s") << " in the recipe; nothing written\n";
        return kExitFailed;
    }
}

}  // namespace

// The callbacks run after this function has returned. They hold args by shared pointer, which
// keeps the bound fields alive, but status by reference, so the caller's variable must outlive the
// parsing.
void add_build_command(CLI::App& app, int& status) {
    auto args = std::make_shared<BuildArgs>();
    app.description(
        "Build a draft from a JSON recipe (see examples/ and the README). The draft folder "
        "appears only when the whole draft was written; a recipe with problems writes nothing.");
    app.add_option("RECIPE", args->recipe, "Recipe file (JSON); - reads standard input")
        ->required();
    // The each() hook runs for a value given on the command line and not for the default, which is
    // what makes drafts_given reliable.
    app.add_option("--drafts", args->drafts,
                   "Drafts folder to write into (default: the current folder)")
        ->type_name("DIR")
        ->each([args](const std::string&) { args->drafts_given = true; });
    app.add_option(
           "--name", args->name,
           "Draft name (default: the recipe's \"name\", else the recipe file's name without "
           ".recipe.json)")
        ->type_name("NAME");
    app.add_flag("--replace", args->replace, "Replace a draft of the same name");
    add_catalogue_option(app, args->catalogues);
    app.add_flag("--json", args->json,
                 "On standard output, a JSON object: \"recipe\", \"problems\" (each \"path\" and "
                 "\"message\") and \"draft\" (the folder written, or null)");
    app.add_flag("--check", args->check,
                 "Only check: the recipe, the draft name and (with --drafts) the drafts folder; "
                 "write nothing");
    app.footer(
        "Exit status: 0 built, 1 problems in the recipe (each with its JSON path; nothing "
        "written) or the draft could not be written, 2 bad usage or a recipe that cannot "
        "be read.");
    app.callback([args, &status] { status = run_build(*args); });
}

}  // namespace kestrum::cli
