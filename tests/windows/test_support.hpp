// What the Windows backend's tests share: the helper program beside them,
// temporary folders, reading a log a started program writes, and target
// windows shown by the helper.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win_platform.hpp"
#include "win_text.hpp"

namespace kestrum::automation::win::testing {

namespace fs = std::filesystem;

// The helper program, built into the folder of the test program.
inline fs::path helper_path() {
    wchar_t self[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(std::wstring(self, length)).parent_path() / L"kestrum_win_helper.exe";
}

// The file name of the running test program, e.g. "win_platform_test.exe".
inline std::string own_image_name() {
    wchar_t self[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return narrow(fs::path(std::wstring(self, length)).filename().wstring());
}

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               (L"kestrum_win_test_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                std::to_wstring(::GetTickCount64()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Asks `done` every 10 ms for up to `limit` of real time (another process is
// at work); returns its last answer.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

inline bool process_alive(DWORD pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return alive;
}

inline void kill_process(DWORD pid) {
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process) return;
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, 5000);
    ::CloseHandle(process);
}

// A window of the helper: 400x300 at a given place, a button "Press" at
// client (250, 200) sized 100x40. It logs "ready", "clicked Press",
// "escape", "down X Y" and "move X Y" (screen pixels).
class TargetWindow {
  public:
    TargetWindow(const fs::path& folder, const std::string& title, int x = 100, int y = 100)
        : title_(title), log_(folder / (widen(title) + L".log")) {
        WinPlatform().start_process(helper_path(), {"window", narrow(log_.wstring()), title,
                                                    std::to_string(x), std::to_string(y)});
        eventually([&] {
            window_ = ::FindWindowW(L"KestrumTestTarget", widen(title_).c_str());
            return window_ != nullptr && !lines().empty();
        });
        if (window_) button_ = ::FindWindowExW(window_, nullptr, L"BUTTON", L"Press");
    }
    ~TargetWindow() { close(); }
    TargetWindow(const TargetWindow&) = delete;
    TargetWindow& operator=(const TargetWindow&) = delete;

    HWND window() const { return window_; }
    HWND button() const { return button_; }
    const std::string& title() const { return title_; }
    std::vector<std::string> lines() const { return read_lines(log_); }
    // Whether `line` is logged, waiting for it a while.
    bool logs(const std::string& line, size_t from = 0) const {
        return eventually([&] {
            auto all = lines();
            for (size_t i = from; i < all.size(); ++i)
                if (all[i] == line) return true;
            return false;
        });
    }

    void close() {
        if (!window_) return;
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window_, &pid);
        ::PostMessageW(window_, WM_CLOSE, 0, 0);
        if (pid && !eventually([&] { return !process_alive(pid); }, std::chrono::seconds(5)))
            kill_process(pid);
        window_ = nullptr;
    }

  private:
    std::string title_;
    fs::path log_;
    HWND window_ = nullptr;
    HWND button_ = nullptr;
};

}  // namespace kestrum::automation::win::testing
