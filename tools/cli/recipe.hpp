// Draft recipes: a JSON description of a draft (canvas, tracks, segments with
// their attachments, subtitle imports) that `kestrum build` turns into a
// draft through the toolkit's own calls. Every problem is reported with the
// JSON path of the value at fault; a recipe with problems writes nothing.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrum/script_file.hpp"

namespace kestrum::cli {

// Recipes larger than this are refused before they are parsed.
inline constexpr size_t kMaxRecipeBytes = 64u << 20;
// Nesting deeper than this is refused before parsing.
inline constexpr int kMaxRecipeDepth = 64;

// One problem of a recipe: "tracks[2].segments[5].target" and what is wrong.
struct RecipeProblem {
    std::string path;
    std::string message;
    std::string text() const { return path.empty() ? message : path + ": " + message; }
};

// The recipe could not be read at all (missing file, not UTF-8 JSON, too big).
class RecipeUnreadable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The recipe was read but describes no valid draft.
class RecipeInvalid : public std::runtime_error {
  public:
    explicit RecipeInvalid(std::vector<RecipeProblem> problems);
    std::vector<RecipeProblem> problems;
};

// The keys each kind of recipe object may hold, by the object's name in the
// recipe's JSON Schema ("recipe", "track", "video_segment", "clip"...).
const std::map<std::string, std::vector<std::string>>& recipe_object_keys();
const std::vector<std::string>& recipe_keys(const std::string& object);

// A recipe's JSON and what reading its text found wrong that the JSON no
// longer shows (a key given twice in one object, of which JSON keeps one).
class RecipeJson : public nlohmann::ordered_json {
  public:
    using nlohmann::ordered_json::basic_json;
    RecipeJson(nlohmann::ordered_json json, std::vector<RecipeProblem> text_problems)
        : nlohmann::ordered_json(std::move(json)), text_problems(std::move(text_problems)) {}
    std::vector<RecipeProblem> text_problems;
};
// Copying a recipe into plain JSON keeps the JSON (without this, the JSON
// library would take the recipe for a container of its own to convert).
inline void to_json(nlohmann::ordered_json& j, const RecipeJson& recipe) {
    j = static_cast<const nlohmann::ordered_json&>(recipe);
}

// The recipe's JSON from its bytes. RecipeUnreadable when it is too big, too
// deeply nested, not UTF-8 or not a JSON object.
RecipeJson parse_recipe_text(const std::string& bytes, const std::string& source);
// The same from a file; "-" reads standard input.
RecipeJson read_recipe_file(const std::filesystem::path& path);

// The draft a recipe describes, in memory. Relative media and subtitle paths
// are taken from `base_folder`. RecipeInvalid with every problem found.
ScriptFile build_recipe(const nlohmann::ordered_json& recipe,
                        const std::filesystem::path& base_folder);
// The same, with the problems found in the recipe's text reported first.
ScriptFile build_recipe(const RecipeJson& recipe, const std::filesystem::path& base_folder);

// The draft name a recipe asks for ("name"), if any.
std::optional<std::string> recipe_draft_name(const nlohmann::ordered_json& recipe);

// Writes the draft `name` into the drafts folder `drafts`: the draft is
// written into a hidden folder of its own beside the others and renamed into
// place only when complete. With `replace`, a draft of that name is moved
// aside first and put back if the new one cannot be put in its place; it is
// removed only once the new draft stands. FileExistsError without `replace`
// when the draft exists. Returns the draft's folder.
std::filesystem::path write_draft_folder(ScriptFile& doc, const std::filesystem::path& drafts,
                                         const std::string& name, bool replace);

}  // namespace kestrum::cli
