// The draft templates: compiled-in copies, the KESTRUM_ASSETS_DIR override and
// the installed folder.
#include "kestrum/assets.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "kestrum/draft_content_loader.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/util.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrum {

namespace {

namespace fs = std::filesystem;

// The folder holding the running program, or empty when unknown.
fs::path program_dir() {
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    return fs::path(buffer).parent_path();
#else
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
#endif
}

// The override folder named by KESTRUM_ASSETS_DIR, or empty when not set.
fs::path override_dir() {
    const char* env = std::getenv("KESTRUM_ASSETS_DIR");
    if (!env || !*env) return {};
    return fs::path(reinterpret_cast<const char8_t*>(env));
}

// The file name of asset `name`; KeyError listing the keys for another name.
std::string_view asset_file_name(std::string_view name) {
    for (const auto& [key, file] : ASSET_FILES) {
        if (key == name) return file;
    }
    std::string keys = "[";
    for (size_t i = 0; i < ASSET_FILES.size(); ++i) {
        if (i) keys += ", ";
        keys += "'" + std::string(ASSET_FILES[i].first) + "'";
    }
    keys += "]";
    throw KeyError("Asset '" + std::string(name) + "' not found. Available assets: " + keys);
}

fs::path file_in(const fs::path& dir, std::string_view file) {
    return dir / fs::path(reinterpret_cast<const char8_t*>(file.data()),
                          reinterpret_cast<const char8_t*>(file.data()) + file.size());
}

// `path` when it is a regular file; FileNotFoundError otherwise.
const fs::path& require_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        throw FileNotFoundError("Asset file '" + path_to_utf8(path) + "' does not exist");
    }
    return path;
}

}  // namespace

std::string_view builtin_asset(std::string_view name) {
    std::string_view file = asset_file_name(name);
    for (std::size_t i = 0; i < detail::builtin_asset_count; ++i) {
        if (detail::builtin_assets[i].file == file) return detail::builtin_assets[i].bytes;
    }
    // Every key's file is compiled in from the assets folder; a build without
    // it is broken, and says so instead of starting drafts from nothing.
    throw FileNotFoundError("Asset file '" + std::string(file) +
                            "' was not compiled into the library");
}

std::string asset_text(std::string_view name) {
    std::string_view file = asset_file_name(name);
    if (fs::path dir = override_dir(); !dir.empty()) {
        return read_file_bytes(require_file(file_in(dir, file)));
    }
    return std::string(builtin_asset(name));
}

fs::path assets_dir() {
    if (fs::path dir = override_dir(); !dir.empty()) return dir;
    if (fs::path dir = program_dir(); !dir.empty()) {
        return dir.parent_path() / "share" / "kestrum" / "assets";
    }
    return {};
}

fs::path get_asset_path(std::string_view name) {
    std::string_view file = asset_file_name(name);
    fs::path dir = assets_dir();
    // Without a known program folder there is no folder to look in; the
    // working folder is never one.
    if (dir.empty()) throw FileNotFoundError("Asset file '" + std::string(file) + "' does not exist");
    return require_file(file_in(dir, file));
}

}  // namespace kestrum
