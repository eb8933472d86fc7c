// The two template files new drafts start from. Their text is compiled into
// the library, so a program needs no file of the source tree or of an
// installation; a folder named by KESTRUM_ASSETS_DIR overrides them.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace kestrum {

// Asset key -> file name in the assets folder, in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> ASSET_FILES{{
    {"DRAFT_CONTENT_TEMPLATE", "draft_content_template.json"},
    {"DRAFT_META_TEMPLATE", "draft_meta_info.json"},
}};

// The text of the asset `name`, as the toolkit uses it: when the environment
// variable KESTRUM_ASSETS_DIR is set (and not empty), the file in that folder,
// with FileNotFoundError "Asset file '{path}' does not exist" when it is not
// there; otherwise the copy compiled into the library. KeyError as
// get_asset_path for a name that is not a key of ASSET_FILES.
std::string asset_text(std::string_view name);

// The copy of the asset `name` compiled into the library (KeyError as
// get_asset_path for another name).
std::string_view builtin_asset(std::string_view name);

// The assets folder on disk: the folder named by KESTRUM_ASSETS_DIR when it is
// set, else share/kestrum/assets beside the program's folder (installed
// layout: <prefix>/bin/program and <prefix>/share/kestrum/assets; a top-level
// build folder has the same layout); empty when the program's folder is
// unknown. Never relative to the working folder.
std::filesystem::path assets_dir();

// The full path of the asset file `name` (a key of ASSET_FILES, compared
// exactly) in assets_dir(), for callers that want the file itself. KeyError
// "Asset '{name}' not found. Available assets: [...]" for another key;
// FileNotFoundError "Asset file '{path}' does not exist" when the file is
// missing. The toolkit itself reads asset_text and needs no such file.
std::filesystem::path get_asset_path(std::string_view name);

namespace detail {
// One compiled-in asset: its file name in the assets folder and its bytes.
struct BuiltinAsset {
    std::string_view file;
    std::string_view bytes;
};
// Generated from the assets folder at build time (terminated by an empty entry).
extern const BuiltinAsset builtin_assets[];
extern const std::size_t builtin_asset_count;
}  // namespace detail

}  // namespace kestrum
