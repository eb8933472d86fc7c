// A small Windows program that the backend's tests start: it echoes its
// arguments, writes given output, sleeps, leaves processes behind, records
// how it was started, or shows a target window that logs what reaches it.
//
//   helper args A B ...           each argument as "[A]" on its own line (UTF-8)
//   helper argv A B ...           the same, read from main()'s narrow argv
//   helper emit OUT ERR CODE      OUT to standard output, ERR to standard error, exit CODE
//   helper bytes HEX              the bytes HEX (e.g. "63618a") to standard output
//   helper big N                  N bytes "x" to standard output
//   helper sleep MS               sleeps MS milliseconds
//   helper spawn FILE wait|exit   starts "helper sleep 60000" with the standard handles
//                                 inherited, writes its process id to FILE, then
//                                 sleeps 60 s (wait) or ends (exit)
//   helper mark FILE ARGS...      writes the current folder and ARGS to FILE
//   helper window LOG TITLE X Y   a 400x300 window at X,Y titled TITLE with a
//                                 button "Press"; logs events to LOG, one a line
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <windowsx.h>
// windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win_text.hpp"

using kestrum::automation::win::narrow;

namespace {

std::vector<std::wstring> arguments() {
    int count = 0;
    wchar_t** list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> result(list, list + count);
    ::LocalFree(list);
    return result;
}

void write(DWORD which, const std::string& bytes) {
    HANDLE handle = ::GetStdHandle(which);
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                         &written, nullptr))
            return;
        done += written;
    }
}

void write_file(const std::wstring& path, const std::string& text) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

// --- the target window ---

HANDLE g_log = INVALID_HANDLE_VALUE;
HWND g_button = nullptr;

void log(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(g_log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void log_point(const char* what, HWND window, LPARAM lparam) {
    POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ::ClientToScreen(window, &point);
    log(std::string(what) + " " + std::to_string(point.x) + " " + std::to_string(point.y));
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_COMMAND:
            if (reinterpret_cast<HWND>(lparam) == g_button && HIWORD(wparam) == BN_CLICKED)
                log("clicked Press");
            return 0;
        case WM_TIMER:
            ::DestroyWindow(window);  // the longest a target lives
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

int show_window(const std::wstring& log_path, const std::wstring& title, int x, int y) {
    g_log = ::CreateFileW(log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_ALWAYS, 0, nullptr);
    if (g_log == INVALID_HANDLE_VALUE) return 2;
    WNDCLASSW type{};
    type.lpfnWndProc = window_procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    type.lpszClassName = L"KestrumTestTarget";
    ::RegisterClassW(&type);
    HWND window =
        ::CreateWindowExW(0, type.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, x,
                          y, 400, 300, nullptr, nullptr, type.hInstance, nullptr);
    if (!window) return 3;
    g_button = ::CreateWindowExW(0, L"BUTTON", L"Press", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 250,
                                 200, 100, 40, window, nullptr, type.hInstance, nullptr);
    ::SetTimer(window, 1, 120000, nullptr);
    log("ready");
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) log("escape");
        if (message.message == WM_LBUTTONDOWN) log_point("down", message.hwnd, message.lParam);
        if (message.message == WM_MOUSEMOVE) log_point("move", message.hwnd, message.lParam);
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::CloseHandle(g_log);
    return 0;
}

}  // namespace

int main() {
    std::vector<std::wstring> args = arguments();
    if (args.size() < 2) return 100;
    const std::wstring mode = args[1];
    if (mode == L"args") {
        std::string text;
        for (size_t i = 2; i < args.size(); ++i)
            text.append("[").append(narrow(args[i])).append("]\n");
        write(STD_OUTPUT_HANDLE, text);
        return 0;
    }
    if (mode == L"argv") {  // the C runtime's narrow arguments, passed on as bytes
        std::string text;
        for (int i = 2; i < __argc; ++i) text.append("[").append(__argv[i]).append("]\n");
        write(STD_OUTPUT_HANDLE, text);
        return 0;
    }
    if (mode == L"emit" && args.size() == 5) {
        write(STD_OUTPUT_HANDLE, narrow(args[2]));
        write(STD_ERROR_HANDLE, narrow(args[3]));
        return std::stoi(args[4]);
    }
    if (mode == L"bytes" && args.size() == 3) {
        std::string bytes;
        for (size_t i = 0; i + 1 < args[2].size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(args[2].substr(i, 2), nullptr, 16)));
        write(STD_OUTPUT_HANDLE, bytes);
        return 0;
    }
    if (mode == L"big" && args.size() == 3) {
        write(STD_OUTPUT_HANDLE, std::string(std::stoul(args[2]), 'x'));
        return 0;
    }
    if (mode == L"sleep" && args.size() == 3) {
        ::Sleep(static_cast<DWORD>(std::stoul(args[2])));
        return 0;
    }
    if (mode == L"spawn" && args.size() == 4) {
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 60000";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &info))
            return 4;
        write_file(args[2], std::to_string(info.dwProcessId));
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
        write(STD_OUTPUT_HANDLE, "spawned\n");
        if (args[3] == L"wait") ::Sleep(60000);
        return 0;
    }
    if (mode == L"mark" && args.size() >= 3) {
        wchar_t folder[MAX_PATH];
        DWORD length = ::GetCurrentDirectoryW(MAX_PATH, folder);
        std::string text = narrow(std::wstring(folder, length)) + "\n";
        for (size_t i = 3; i < args.size(); ++i)
            text.append("[").append(narrow(args[i])).append("]\n");
        write_file(args[2], text);
        return 0;
    }
    if (mode == L"window" && args.size() == 6)
        return show_window(args[2], args[3], std::stoi(args[4]), std::stoi(args[5]));
    return 100;
}
