/*
 * Asks the operating system for the running executable's path and climbs two levels from it,
 * starting from the current folder when the path cannot be had.
 */
#include "program_paths.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace kestrum::cli {

fs::path program_build_folder() {
    std::error_code ec;
#ifdef _WIN32
    wchar_t buffer[32768];
    DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
    fs::path exe = n ? fs::path(std::wstring(buffer, n)) : fs::current_path(ec);
#else
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // The appended tools/kestrum is cancelled by the two parent steps at the end, so this fallback
    // yields the current folder itself.
    if (ec || exe.empty()) exe = fs::current_path(ec) / "tools" / "kestrum";
#endif
    return exe.parent_path().parent_path();
}

}  // namespace kestrum::cli
