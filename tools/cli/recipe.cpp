// Reading a recipe and building its draft: the recipe's text (size, depth,
// keys given twice), its top-level values, and the draft folder it is written
// into. The reader (recipe_reader.hpp) reads each value and collects a problem
// with its JSON path instead of stopping at the first one; the builder
// (recipe_builder.hpp) calls the toolkit for every track, segment and
// attachment in the order the recipe gives them, so a recipe makes exactly
// what the same calls in C++ make.
#include "recipe.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "cli_common.hpp"
#include "draft_placement.hpp"
#include "draft_view.hpp"
#include "fill_command.hpp"
#include "kestrum/assets.hpp"
#include "kestrum/draft_names.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/kestrum.hpp"
#include "kestrum/util.hpp"
#include "recipe_builder.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace kestrum::cli {

using namespace recipe_detail;

// The table is built on the first call and lives until the program ends, so references into it,
// including those recipe_keys returns, stay valid. build hands the "recipe" and "canvas" lists to
// the reader as the keys to accept at those two levels.
const std::map<std::string, std::vector<std::string>>& recipe_object_keys() {
    static const std::map<std::string, std::vector<std::string>> keys = {
        {"range", {"start", "duration"}},
        {"clip",
         {"alpha", "flip_horizontal", "flip_vertical", "rotation", "scale_x", "scale_y",
          "transform_x", "transform_y"}},
        {"text_style",
         {"size", "bold", "italic", "underline", "color", "alpha", "align", "vertical",
          "letter_spacing", "line_spacing", "auto_wrapping", "max_line_width"}},
        {"border", {"alpha", "color", "width"}},
        {"text_background",
         {"color", "style", "alpha", "round_radius", "height", "width", "horizontal_offset",
          "vertical_offset"}},
        {"shadow", {"alpha", "color", "diffuse", "distance", "angle"}},
        {"keyframe", {"property", "time", "value"}},
        {"track", {"kind", "name", "mute", "order", "segments"}},
        {"effect_segment", {"effect", "table", "target", "params"}},
        {"filter_segment", {"filter", "target", "intensity"}},
        {"video_segment",
         {"media", "target", "source", "speed", "volume", "change_pitch", "clip", "keyframes",
          "fade", "animations", "effects", "filters", "mask", "transition", "background", "chroma",
          "mix_modes"}},
        {"video_animation", {"kind", "name", "duration"}},
        {"video_effect", {"name", "table", "params"}},
        {"filter", {"name", "intensity"}},
        {"mask",
         {"name", "center_x", "center_y", "size", "rotation", "feather", "invert", "rect_width",
          "round_corner"}},
        {"transition", {"name", "duration"}},
        {"background", {"fill", "blur", "color"}},
        {"chroma", {"color", "intensity", "shadow", "edge_smooth", "spill"}},
        {"audio_segment",
         {"media", "target", "source", "speed", "volume", "change_pitch", "keyframes", "fade",
          "effects"}},
        {"audio_effect", {"name", "table", "params"}},
        {"audio_keyframe", {"property", "time", "value"}},
        {"text_segment",
         {"text", "target", "font", "style", "clip", "border", "background", "shadow", "animations",
          "keyframes", "bubble", "flower_effect"}},
        {"text_animation", {"kind", "name", "duration"}},
        {"bubble", {"effect_id", "resource_id"}},
        {"sticker_segment", {"resource_id", "target", "clip", "keyframes"}},
        {"subtitles", {"srt", "track", "offset", "style", "clip"}},
        {"fade", {"in", "out"}},
        {"recipe", {"$schema", "name", "canvas", "fps", "maintrack_adsorb", "tracks", "subtitles"}},
        {"canvas", {"width", "height"}},
    };
    return keys;
}

// `object` must be a name in the table: at() throws std::out_of_range for any other, which is a
// mistake in the calling code and not a problem of the recipe.
const std::vector<std::string>& recipe_keys(const std::string& object) {
    return recipe_object_keys().at(object);
}

// what() carries just the first problem, while the full list is in `problems`. The base class is
// initialised before the member, so front() is read before the vector is moved from.
RecipeInvalid::RecipeInvalid(std::vector<RecipeProblem> problems_)
    : std::runtime_error(problems_.empty() ? "invalid recipe" : problems_.front().text()),
      problems(std::move(problems_)) {}

// The checks run from cheap to costly: size, nesting depth, parsing, top-level type, then keys
// given twice. The first four throw at once, as nothing useful can be read after them; duplicate
// keys are only collected. `source` opens each message so that the user sees which input is meant.
RecipeJson parse_recipe_text(const std::string& bytes, const std::string& source) {
    if (bytes.size() > kMaxRecipeBytes)
        throw RecipeUnreadable(source + ": the recipe is " + std::to_string(bytes.size() >> 20) +
                               " MiB; recipes are limited to " +
                               std::to_string(kMaxRecipeBytes >> 20) + " MiB");
    // Depth is measured on the raw text, so a deeply nested recipe is turned away before the
    // parser builds nested values from it. 64 levels pass, 65 do not.
    if (json_text_depth(bytes, kMaxRecipeDepth) > kMaxRecipeDepth)
        throw RecipeUnreadable(source + ": the recipe is nested more than " +
                               std::to_string(kMaxRecipeDepth) + " levels deep");
    json recipe;
    try {
        recipe = parse_json_text(bytes);
    } catch (const ValueError& e) {
        // The parser reports bad encoding and bad syntax with the same exception type, so the
        // message's wording decides which report the user gets. If that wording changes, encoding
        // errors fall through to the "not JSON" report.
        std::string why = e.what();
        if (why.find("UTF-8") != std::string::npos || why.find("utf-8") != std::string::npos)
            throw RecipeUnreadable(source + ": the recipe is not UTF-8 text (" + why + ")");
        throw RecipeUnreadable(source + ": the recipe is not JSON (" + why + ")");
    }
    if (!recipe.is_object())
        throw RecipeUnreadable(source + ": a recipe is a JSON object, this is " + type_of(recipe));
    // This needs a second pass over the bytes, because the parsed object holds one value per key.
    // Each hit's steps are joined into a path such as tracks[0].name; for a key repeated at the
    // top level there are no steps and the path is the key alone.
    std::vector<RecipeProblem> duplicates;
    for (const JsonDuplicateKey& twice : find_duplicate_keys(bytes)) {
        std::string path;
        for (const JsonPathStep& step : twice.object)
            path = step.is_key ? key_path(path, step.key) : index_path(path, step.index);
        duplicates.push_back(
            {key_path(path, twice.key),
             "the key " + in_quotes(twice.key) + " is given more than once in this object"});
    }
    return RecipeJson(std::move(recipe), std::move(duplicates));
}

RecipeJson read_recipe_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw RecipeUnreadable("no recipe file at " + path_to_utf8(path));
    if (fs::is_directory(path, ec))
        throw RecipeUnreadable(path_to_utf8(path) + " is a folder, not a recipe file");
    // The size is tested here so that an oversized file is not loaded into memory. On failure
    // file_size returns the largest possible number, hence the test of `ec` first; such a file
    // still meets the size limit in parse_recipe_text, once its bytes are read.
    auto size = fs::file_size(path, ec);
    if (!ec && size > kMaxRecipeBytes)
        throw RecipeUnreadable(path_to_utf8(path) + ": the recipe is " +
                               std::to_string(size >> 20) + " MiB; recipes are limited to " +
                               std::to_string(kMaxRecipeBytes >> 20) + " MiB");
    std::string bytes;
    try {
        bytes = read_file_bytes(path);
    } catch (const std::exception& e) {
        throw RecipeUnreadable(e.what());
    }
    return parse_recipe_text(bytes, path_to_utf8(path));
}

// A missing name and one that is not a string both give nullopt instead of an exception. The text
// comes back unchecked; whether it can name a draft is tested in build.
std::optional<std::string> recipe_draft_name(const json& recipe) {
    auto it = recipe.find("name");
    if (it == recipe.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

namespace {

// Both build_recipe overloads end here. `earlier` goes into the reader's list first, so those
// problems lead the report and make the recipe fail even when everything else is right. Each
// top-level value is read in an r.part of its own, so a bad one does not hide problems in the
// next.
ScriptFile build(const json& recipe, const fs::path& base_folder,
                 std::vector<RecipeProblem> earlier) {
    Reader r(base_folder);
    r.problems = std::move(earlier);
    // These values hold when the recipe leaves the keys out.
    int64_t width = 1920, height = 1080, fps = 30;
    bool adsorb = true;
    r.part([&] { r.object(recipe, "", recipe_keys("recipe")); });
    if (const json* name = r.find(recipe, "name")) {
        r.part([&] {
            std::string text = r.text(*name, "name");
            if (auto why = draft_name_problem(text)) r.fail("name", *why);
        });
    }
    if (const json* canvas = r.find(recipe, "canvas")) {
        r.part([&] {
            r.object(*canvas, "canvas", recipe_keys("canvas"));
            r.opt_int(*canvas, "canvas", "width", width);
            r.opt_int(*canvas, "canvas", "height", height);
            r.check(width > 0 && width <= 16384, "canvas.width", "must be from 1 to 16384");
            r.check(height > 0 && height <= 16384, "canvas.height", "must be from 1 to 16384");
        });
    }
    if (const json* f = r.find(recipe, "fps")) {
        r.part([&] {
            // The value is stored before its range is tested, so a rejected fps stays in the
            // variable and has to be tested again when the draft is made.
            fps = r.integer(*f, "fps");
            if (fps <= 0 || fps > 240) r.fail("fps", "must be from 1 to 240");
        });
    }
    if (const json* a = r.find(recipe, "maintrack_adsorb"))
        r.part([&] { adsorb = r.boolean(*a, "maintrack_adsorb"); });

    // The draft is made even after a bad canvas or fps, because the tracks need one to be read
    // into and their problems belong in the same report. Out-of-range values are replaced by the
    // defaults: fps 500 is recorded as a problem and 30 is used here. Such a draft is never
    // returned, as the recorded problem makes the function throw below.
    ScriptFile doc(width > 0 && width <= 16384 ? width : 1920,
                   height > 0 && height <= 16384 ? height : 1080, fps > 0 && fps <= 240 ? fps : 30,
                   adsorb);
    r.part([&] { build_recipe_tracks(r, doc, recipe); });
    // One problem from any stage, duplicate keys included, is enough to discard the draft.
    if (!r.problems.empty()) throw RecipeInvalid(std::move(r.problems));
    return doc;
}

}  // namespace

// Plain JSON has no record of its text, so a key given twice goes unreported through this
// overload.
ScriptFile build_recipe(const json& recipe, const fs::path& base_folder) {
    return build(recipe, base_folder, {});
}

// Chosen when the argument is still a RecipeJson; copying it into plain JSON first would drop
// text_problems. The list is copied, so the same recipe can be built again.
ScriptFile build_recipe(const RecipeJson& recipe, const fs::path& base_folder) {
    return build(recipe, base_folder, recipe.text_problems);
}

// The callback only fills the scratch folder with the draft's two files. The final name, the
// replacing of an existing draft and the returned path are left to place_draft_folder, and an
// exception from either write passes out to it.
fs::path write_draft_folder(ScriptFile& doc, const fs::path& drafts, const std::string& name,
                            bool replace) {
    return place_draft_folder(drafts, name, replace, "build", [&](const fs::path& scratch) {
        // The meta file comes from the toolkit's template, as for a new draft.
        write_file_atomically(scratch / "draft_meta_info.json", asset_text("DRAFT_META_TEMPLATE"));
        doc.dump(scratch / "draft_content.json");
    });
}

}  // namespace kestrum::cli
