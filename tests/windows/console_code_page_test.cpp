// The console programs of the package show UTF-8 in the console they write
// to: while one runs, the console's output code page is UTF-8 (65001), and
// the code page from before is back once it has ended. The console is shared
// by every process attached to it, so this test (attached to the same one)
// sees what the program set.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kestrum/console.hpp"
#include "test_support.hpp"

#ifndef KESTRUM_EXE
#error "KESTRUM_EXE must name the kestrum program"
#endif

namespace {

// A handle closed at the end of its scope.
struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    void close() {
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        h = nullptr;
    }
};

std::wstring wide(const std::string& utf8) {
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

class ConsoleCodePage : public testing::Test {
  protected:
    void SetUp() override {
        // Started without a console (a redirected run, as under ctest and
        // Wine, where AllocConsole is refused): the console of a helper that
        // waits in one of its own, which the programs started from here then
        // share too.
        if (::GetConsoleOutputCP() == 0) {
            std::wstring command = L"\"" +
                                   kestrum::automation::win::testing::helper_path().wstring() +
                                   L"\" sleep 120000";
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESHOWWINDOW;
            startup.wShowWindow = SW_HIDE;
            ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                         CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &host_));
            // Wine counts a redirected process as attached to a console it
            // cannot use: let go of that first.
            ::FreeConsole();
            bool attached = false;
            for (int i = 0; i < 500 && !attached; ++i) {
                attached = ::AttachConsole(host_.dwProcessId);
                if (!attached) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_TRUE(attached) << "AttachConsole: error " << ::GetLastError();
        }
        earlier_ = ::GetConsoleOutputCP();
        // The code page of a Chinese Windows console, in which UTF-8 text
        // shows as mojibake.
        ASSERT_TRUE(::SetConsoleOutputCP(936));
    }
    void TearDown() override {
        ::SetConsoleOutputCP(earlier_);
        if (host_.hProcess) {
            ::FreeConsole();
            ::TerminateProcess(host_.hProcess, 0);
            ::WaitForSingleObject(host_.hProcess, 10000);
            ::CloseHandle(host_.hProcess);
            ::CloseHandle(host_.hThread);
        }
    }
    UINT earlier_ = 0;
    PROCESS_INFORMATION host_{};
};

// `kestrum build -` waits for its recipe on standard input: while it waits,
// the code page is looked at; then the input ends and the program with it.
TEST_F(ConsoleCodePage, IsUtf8WhileAConsoleProgramRunsAndComesBackAfter) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end, write_end, nul;
    ASSERT_TRUE(::CreatePipe(&read_end.h, &write_end.h, &inherit, 0));
    ASSERT_TRUE(::SetHandleInformation(write_end.h, HANDLE_FLAG_INHERIT, 0));
    nul.h = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul.h, INVALID_HANDLE_VALUE);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end.h;
    startup.hStdOutput = nul.h;
    startup.hStdError = nul.h;
    std::wstring command = L"\"" + wide(KESTRUM_EXE) + L"\" build -";
    PROCESS_INFORMATION process{};
    // No CREATE_NEW_CONSOLE: the program is attached to this console.
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &process));
    Handle process_handle{process.hProcess}, thread_handle{process.hThread};
    read_end.close();

    // Until the program has set it (or has ended without doing so).
    UINT seen = ::GetConsoleOutputCP();
    for (int i = 0; i < 3000 && seen != CP_UTF8; ++i) {
        if (::WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = ::GetConsoleOutputCP();
    }
    const bool still_running = ::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
    EXPECT_EQ(seen, static_cast<UINT>(CP_UTF8));
    EXPECT_TRUE(still_running) << "the program ended before its input did";

    write_end.close();  // an empty recipe: the program fails and ends
    ASSERT_EQ(::WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    EXPECT_NE(code, 0u);
    EXPECT_EQ(::GetConsoleOutputCP(), 936u);
}

// The same in one process: the helper every program calls first.
TEST_F(ConsoleCodePage, TheProgramsHelperSetsAndRestoresIt) {
    kestrum::use_utf8_console();
    EXPECT_EQ(kestrum::console_output_code_page(), static_cast<unsigned>(CP_UTF8));
    kestrum::restore_console();
    EXPECT_EQ(kestrum::console_output_code_page(), 936u);
}

}  // namespace
