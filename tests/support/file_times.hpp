// Moving the modification time of a file or folder back, on every system.
// libstdc++ sets times on Windows through _wutime, which cannot open a folder
// ("Permission denied"); there the time is set on a handle opened with backup
// semantics instead.
#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrum::testing {

// Makes `path` (a file or a folder) look `by` older than it is.
inline void back_date(const std::filesystem::path& path, std::chrono::seconds by) {
#ifdef _WIN32
    HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path.string() + " to set its time");
    FILETIME written{};
    bool ok = ::GetFileTime(handle, nullptr, nullptr, &written);
    if (ok) {
        ULARGE_INTEGER ticks;  // 100-nanosecond units
        ticks.LowPart = written.dwLowDateTime;
        ticks.HighPart = written.dwHighDateTime;
        ticks.QuadPart -= static_cast<ULONGLONG>(by.count()) * 10'000'000ULL;
        written.dwLowDateTime = ticks.LowPart;
        written.dwHighDateTime = ticks.HighPart;
        ok = ::SetFileTime(handle, nullptr, nullptr, &written);
    }
    ::CloseHandle(handle);
    if (!ok) throw std::runtime_error("cannot set the time of " + path.string());
#else
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - by);
#endif
}

}  // namespace kestrum::testing
