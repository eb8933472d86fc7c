// The two template files new drafts start from, found beside the installed
// toolkit (or in the source tree when run from the build tree), never
// relative to the working folder.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

namespace kestrum {

// Asset key -> file name in the assets folder, in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> ASSET_FILES{{
    {"DRAFT_CONTENT_TEMPLATE", "draft_content_template.json"},
    {"DRAFT_META_TEMPLATE", "draft_meta_info.json"},
}};

// The assets folder. Looked for, in this order: the folder named by the
// environment variable KESTRUM_ASSETS_DIR when set; share/kestrum/assets
// beside the program's folder (installed layout: <prefix>/bin/program and
// <prefix>/share/kestrum/assets); the source tree's kestrum/assets. The first
// that exists is used; when none does, the installed location is returned.
std::filesystem::path assets_dir();

// The full path of the asset `name` (a key of ASSET_FILES, compared exactly).
// KeyError "Asset '{name}' not found. Available assets: [...]" for another
// key; FileNotFoundError "Asset file '{path}' does not exist" when the file is
// missing.
std::filesystem::path get_asset_path(std::string_view name);

}  // namespace kestrum
