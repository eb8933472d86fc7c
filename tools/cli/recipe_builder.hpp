// The draft builder of a recipe: makes the tracks, their segments with every
// attachment and the subtitle imports a recipe describes, through the
// toolkit's own calls in the recipe's order, reading each value through the
// recipe reader (recipe_reader.hpp) so that every problem is reported.
#pragma once

#include "kestrum/script_file.hpp"
#include "recipe_reader.hpp"

namespace kestrum::cli::recipe_detail {

// Adds the recipe's "tracks" (with their segments) and "subtitles" to `doc`.
// The top-level keys are checked by the caller; problems go to `reader`.
void build_recipe_tracks(Reader& reader, ScriptFile& doc, const json& recipe);

}  // namespace kestrum::cli::recipe_detail
