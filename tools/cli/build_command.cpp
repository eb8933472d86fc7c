// `kestrum build`: a draft from a recipe.
#include <filesystem>
#include <iostream>
#include <memory>

#include "cli_common.hpp"
#include "commands.hpp"
#include "draft_placement.hpp"
#include "kestrum/draft_folder.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/util.hpp"
#include "recipe.hpp"

namespace fs = std::filesystem;

namespace kestrum::cli {

namespace {

struct BuildArgs {
    std::string recipe;
    std::string drafts = ".";
    std::string name;
    bool replace = false;
    bool check = false;
};

int run_build(const BuildArgs& args) {
    const fs::path recipe_path = utf8_to_path(args.recipe);
    nlohmann::ordered_json recipe;
    try {
        recipe = read_recipe_file(recipe_path);
    } catch (const RecipeUnreadable& e) {
        std::cerr << "kestrum build: " << e.what() << "\n";
        return kExitUsage;
    }
    std::string name = args.name;
    if (name.empty()) name = recipe_draft_name(recipe).value_or(path_to_utf8(recipe_path.stem()));
    const fs::path drafts = utf8_to_path(args.drafts);
    std::error_code ec;
    if (!args.check) {
        if (!fs::is_directory(drafts, ec))
            throw UsageError("--drafts " + args.drafts + " is not a folder");
        try {
            DraftFolder(drafts).draft_path(name);
        } catch (const ValueError& e) {
            throw UsageError(std::string("draft name: ") + e.what());
        }
    }
    fs::path base = fs::absolute(recipe_path, ec).parent_path();
    try {
        ScriptFile doc = build_recipe(recipe, base);
        if (args.check) {
            std::cout << args.recipe << ": valid\n";
            return kExitSuccess;
        }
        // What a killed build or fill left in the folder goes first (the
        // draft's path alone stays on standard output).
        for (const std::string& line : clear_interrupted_placements(drafts))
            std::cerr << "kestrum build: " << line << "\n";
        fs::path written = write_draft_folder(doc, drafts, name, args.replace);
        std::cout << path_to_utf8(written) << "\n";
        return kExitSuccess;
    } catch (const RecipeInvalid& e) {
        for (const auto& problem : e.problems)
            std::cerr << args.recipe << ": " << problem.text() << "\n";
        std::cerr << "kestrum build: " << e.problems.size() << " problem"
                  << (e.problems.size() == 1 ? "" : "s") << " in the recipe; nothing written\n";
        return kExitFailed;
    }
}

}  // namespace

void add_build_command(CLI::App& app, int& status) {
    auto args = std::make_shared<BuildArgs>();
    app.description(
        "Build a draft from a JSON recipe (see examples/ and the README). The draft folder "
        "appears only when the whole draft was written; a recipe with problems writes nothing.");
    app.add_option("RECIPE", args->recipe, "Recipe file (JSON)")->required();
    app.add_option("--drafts", args->drafts, "Drafts folder to write into (default: the current folder)")
        ->type_name("DIR");
    app.add_option("--name", args->name,
                   "Draft name (default: the recipe's \"name\", else the recipe file's name)")
        ->type_name("NAME");
    app.add_flag("--replace", args->replace, "Replace a draft of the same name");
    app.add_flag("--check", args->check, "Only check the recipe; write nothing");
    app.footer("Exit status: 0 built, 1 problems in the recipe (each with its JSON path; nothing "
               "written) or the draft could not be written, 2 bad usage or a recipe that cannot "
               "be read.");
    app.callback([args, &status] { status = run_build(*args); });
}

}  // namespace kestrum::cli
