// Locating the draft templates.
#include "kestrum/assets.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "kestrum/exceptions.hpp"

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

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

fs::path assets_dir() {
    if (const char* env = std::getenv("KESTRUM_ASSETS_DIR"); env && *env) {
        fs::path p(reinterpret_cast<const char8_t*>(env));
        if (is_dir(p)) return p;
    }
    fs::path installed;
    if (fs::path dir = program_dir(); !dir.empty()) {
        installed = dir.parent_path() / "share" / "kestrum" / "assets";
        if (is_dir(installed)) return installed;
    }
#ifdef KESTRUM_SOURCE_ASSETS_DIR
    fs::path source(reinterpret_cast<const char8_t*>(KESTRUM_SOURCE_ASSETS_DIR));
    if (is_dir(source)) return source;
#endif
    return installed;
}

fs::path get_asset_path(std::string_view name) {
    for (const auto& [key, file] : ASSET_FILES) {
        if (key != name) continue;
        fs::path path =
            assets_dir() / fs::path(reinterpret_cast<const char8_t*>(file.data()),
                                    reinterpret_cast<const char8_t*>(file.data()) + file.size());
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) {
            auto u8 = path.u8string();
            throw FileNotFoundError("Asset file '" + std::string(u8.begin(), u8.end()) +
                                    "' does not exist");
        }
        return path;
    }
    std::string keys = "[";
    for (size_t i = 0; i < ASSET_FILES.size(); ++i) {
        if (i) keys += ", ";
        keys += "'" + std::string(ASSET_FILES[i].first) + "'";
    }
    keys += "]";
    throw KeyError("Asset '" + std::string(name) + "' not found. Available assets: " + keys);
}

}  // namespace kestrum
