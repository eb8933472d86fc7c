// The Windows platform layer against the real system (Windows or Wine):
// text conversion and quoting, processes, commands with time-out, `where` and
// `tasklist`, the registry, the environment, starting programs, COM and DPI
// awareness.
#include "win_platform.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
// windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <cwctype>
#include <thread>

#include "kestrum/automation/uia.hpp"
#include "test_support.hpp"
#include "win_text.hpp"

using namespace std::chrono_literals;
using namespace kestrum::automation;
using namespace kestrum::automation::win;
using namespace kestrum::automation::win::testing;

namespace {

std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The helper's answer to "args": one "[argument]" line each.
std::string bracketed(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments) text += "[" + a + "]\n";
    return text;
}

const std::vector<std::vector<std::string>> kTrickyArguments = {
    {"plain", "two words", ""},
    {"IMAGENAME eq JianyingPro.exe"},
    {"say \"hi\"", "\"", "\"\""},
    {"C:\\Program Files\\", "a\\\\b", "trailing\\", "back\\\"quote"},
    {"tab\there", "剪映 草稿", "Ä😀"},
    {"& | < > ^ % ! $(x) `id`"},
};

}  // namespace

TEST(WinText, Utf8AndUtf16RoundTrip) {
    for (const std::string text : {"", "JianyingPro.exe", "剪映专业版", "导出 Ä 😀"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(narrow(widen(text)), text);
    }
    EXPECT_EQ(widen("剪映"), L"\u526a\u6620");
    EXPECT_EQ(narrow(L"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(WinText, QuotedArgumentsSplitBackUnchanged) {
    for (const auto& arguments : kTrickyArguments) {
        std::wstring line = command_line(L"C:\\Program Files\\x\\prog.exe", arguments);
        int count = 0;
        wchar_t** split = ::CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(split, nullptr);
        std::vector<std::string> back;
        for (int i = 1; i < count; ++i) back.push_back(narrow(split[i]));
        EXPECT_EQ(narrow(split[0]), "C:\\Program Files\\x\\prog.exe");
        ::LocalFree(split);
        EXPECT_EQ(back, arguments) << narrow(line);
    }
    // Arguments without anything special are left as they are.
    EXPECT_EQ(quote_argument(L"/FI"), L"/FI");
    EXPECT_EQ(quote_argument(L""), L"\"\"");
}

TEST(WinText, ConsoleOutputBecomesUtf8) {
    // UTF-8 (and ASCII) stays as it is.
    EXPECT_EQ(console_output_to_utf8("C:\\剪映\\JianyingPro.exe\r\n", 936),
              "C:\\剪映\\JianyingPro.exe\r\n");
    // Other bytes are read in the console's code page: "剪映" in GBK.
    EXPECT_EQ(console_output_to_utf8("C:\\\xbc\xf4\xd3\xb3\\a.exe", 936), "C:\\剪映\\a.exe");
    // "café" in code page 850.
    EXPECT_EQ(console_output_to_utf8("caf\x82", 850), "café");
}

TEST(WinText, ErrorTextsNameTheCode) {
    const std::string text = error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_NE(text.find("(error 2)"), std::string::npos) << text;
    EXPECT_GT(text.size(), std::string("(error 2)").size()) << "the system's wording is missing";
}

TEST(WinPlatform, ListsProcessesWithTheirImageNames) {
    WinPlatform platform;
    auto processes = platform.list_processes();
    auto self = std::find_if(processes.begin(), processes.end(),
                             [](const ProcessInfo& p) { return p.pid == ::GetCurrentProcessId(); });
    ASSERT_NE(self, processes.end());
    EXPECT_EQ(self->image_name, own_image_name());
    EXPECT_TRUE(is_process_running(platform, own_image_name()));
    EXPECT_FALSE(is_process_running(platform, "JianyingPro.exe"));
}

TEST(WinPlatform, RunsCommandsAndCapturesOutput) {
    WinPlatform platform;
    const std::string helper = narrow(helper_path().wstring());
    CommandResult result = platform.run_command(helper, {"emit", "out 剪映", "err", "3"}, 20s);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.output, "out 剪映");
    EXPECT_EQ(result.error_output, "err");

    // Arguments reach the program's C runtime exactly as given.
    for (const auto& arguments : kTrickyArguments) {
        std::vector<std::string> call{"args"};
        call.insert(call.end(), arguments.begin(), arguments.end());
        result = platform.run_command(helper, call, 20s);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.output, bracketed(arguments));
    }

    // More output than a pipe holds does not block the program.
    result = platform.run_command(helper, {"big", "300000"}, 20s);
    EXPECT_EQ(result.output, std::string(300000, 'x'));
}

TEST(WinPlatform, OutputInTheOemCodePageBecomesUtf8) {
    WinPlatform platform;
    // Bytes that are not UTF-8: read in the OEM code page.
    const std::string bytes = "caf\x82 \xa0";
    const UINT oem = ::GetOEMCP();
    int length =
        ::MultiByteToWideChar(oem, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(oem, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                          length);
    CommandResult result =
        platform.run_command(narrow(helper_path().wstring()), {"bytes", "6361668220a0"}, 20s);
    EXPECT_EQ(result.output, narrow(wide));
    EXPECT_NE(result.output, bytes);
}

TEST(WinPlatform, CommandFailures) {
    WinPlatform platform;
    TempDir dir;
    EXPECT_THROW(platform.run_command("kestrum-no-such-program", {}, 5s), PlatformError);
    EXPECT_THROW(platform.run_command(narrow((dir.path / L"missing.exe").wstring()), {}, 5s),
                 PlatformError);
    // Batch files are refused: the interpreter would read their arguments as commands.
    std::ofstream(dir.path / L"x.bat") << "@echo off\r\n";
    EXPECT_THROW(platform.run_command(narrow((dir.path / L"x.bat").wstring()), {"&", "calc"}, 5s),
                 PlatformError);
    // A file that is not a program.
    std::ofstream(dir.path / L"notes.exe") << "not a program";
    EXPECT_THROW(platform.run_command(narrow((dir.path / L"notes.exe").wstring()), {}, 5s),
                 PlatformError);
}

TEST(WinPlatform, CommandTimeOutKillsTheCommandAndWhatItStarted) {
    WinPlatform platform;
    TempDir dir;
    const std::string helper = narrow(helper_path().wstring());
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(platform.run_command(helper, {"sleep", "30000"}, 500ms), CommandTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // The command started a process of its own that holds the pipes: both end.
    const fs::path pid_file = dir.path / L"pid";
    // Time enough for both to start on a busy machine (under Wine each start
    // takes a while); the command itself would wait a minute.
    EXPECT_THROW(platform.run_command(helper, {"spawn", narrow(pid_file.wstring()), "wait"}, 8s),
                 CommandTimeout);
    const std::string pid_text = read_file(pid_file);
    ASSERT_FALSE(pid_text.empty()) << "the command did not get to start its child";
    const DWORD grandchild = static_cast<DWORD>(std::stoul(pid_text));
    EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }, 5s));
    kill_process(grandchild);
}

TEST(WinPlatform, CommandEndsWithTheProgramEvenIfItsChildKeepsThePipes) {
    WinPlatform platform;
    TempDir dir;
    const fs::path pid_file = dir.path / L"pid";
    auto start = std::chrono::steady_clock::now();
    CommandResult result = platform.run_command(narrow(helper_path().wstring()),
                                                {"spawn", narrow(pid_file.wstring()), "exit"}, 20s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "spawned\n");
    const DWORD grandchild = static_cast<DWORD>(std::stoul(read_file(pid_file)));
    EXPECT_TRUE(process_alive(grandchild));  // left running: it was not part of a time-out
    kill_process(grandchild);
}

TEST(WinPlatform, WhereAndTasklistOfTheSystem) {
    WinPlatform platform;
    // Both are found in the system folder and run within their time-out.
    EXPECT_EQ(platform.run_command("where", {"cmd.exe"}, 5s).exit_code, 0);
    EXPECT_EQ(platform.run_command("tasklist", {"/FI", "IMAGENAME eq cmd.exe"}, 5s).exit_code, 0);

    struct NoListing : WinPlatform {
        std::vector<ProcessInfo> list_processes() override { throw PlatformError("denied"); }
    } no_listing;
    EXPECT_EQ(where_first_line(platform, "kestrum-no-such-program.exe"), std::nullopt);
    EXPECT_FALSE(is_process_running(no_listing, "JianyingPro.exe"));
    // (Wine 8's `where` and `tasklist` were stubs that printed nothing;
    // Wine 10's, like Windows', answer.)
    std::optional<std::string> cmd = where_first_line(platform, "cmd.exe");
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(lower_ascii(narrow(path_from_utf8(*cmd).filename().wstring())), "cmd.exe");
    EXPECT_TRUE(fs::exists(path_from_utf8(*cmd)));
    // With the process list unavailable, the check asks tasklist.
    EXPECT_TRUE(is_process_running(no_listing, own_image_name()));
}

TEST(WinPlatform, ProgramsWithoutFolderAreFoundInTheSystemFolderAndPath) {
    wchar_t system[MAX_PATH];
    UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    auto found = find_program("where");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(
        lower_ascii(narrow(found->wstring())),
        lower_ascii(narrow((fs::path(std::wstring(system, length)) / L"where.exe").wstring())));
    EXPECT_EQ(find_program("kestrum-no-such-program"), std::nullopt);
    // Not from the current folder.
    TempDir dir;
    std::ofstream(dir.path / L"kestrum-decoy.exe") << "x";
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path);
    EXPECT_EQ(find_program("kestrum-decoy"), std::nullopt);
    fs::current_path(previous);
    // A name with a folder is taken as it is.
    EXPECT_EQ(find_program("tools\\x.exe"), fs::path(L"tools\\x.exe"));
}

TEST(WinPlatform, RegistryReads) {
    WinPlatform platform;
    // A value every system has under HKEY_LOCAL_MACHINE.
    std::optional<std::string> root = platform.read_registry_string(
        RegistryRoot::local_machine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
        "SystemRoot");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(lower_ascii(*root), lower_ascii(*platform.environment_variable("SystemRoot")));
    EXPECT_EQ(
        platform.read_registry_string(
            RegistryRoot::local_machine,
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KestrumNoSuch.exe", "Path"),
        std::nullopt);
    EXPECT_EQ(platform.read_registry_string(RegistryRoot::local_machine,
                                            "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                            "KestrumNoSuchValue"),
              std::nullopt);

    // Values of each kind, in a key of this test under HKEY_CURRENT_USER.
    const std::wstring key = L"Software\\KestrumTest" + std::to_wstring(::GetCurrentProcessId());
    HKEY handle = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    auto set = [&](const wchar_t* name, DWORD type, const void* data, size_t size) {
        ASSERT_EQ(::RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data),
                                   static_cast<DWORD>(size)),
                  ERROR_SUCCESS);
    };
    const std::wstring folder = L"D:\\剪映\\JianyingPro";
    set(L"Path", REG_SZ, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
    const std::wstring expandable = L"%SystemRoot%\\JianyingPro";
    set(L"Expand", REG_EXPAND_SZ, expandable.c_str(), (expandable.size() + 1) * sizeof(wchar_t));
    const std::wstring unterminated = L"C:\\NoEnd";
    set(L"NoEnd", REG_SZ, unterminated.c_str(), unterminated.size() * sizeof(wchar_t));
    const DWORD number = 7;
    set(L"Number", REG_DWORD, &number, sizeof number);
    ::RegCloseKey(handle);

    const std::string key_text = narrow(key);
    EXPECT_EQ(platform.read_registry_string(RegistryRoot::current_user, key_text, "Path"),
              "D:\\剪映\\JianyingPro");
    EXPECT_EQ(platform.read_registry_string(RegistryRoot::current_user, key_text, "Expand"),
              *root + "\\JianyingPro");
    EXPECT_EQ(platform.read_registry_string(RegistryRoot::current_user, key_text, "NoEnd"),
              "C:\\NoEnd");
    EXPECT_THROW(platform.read_registry_string(RegistryRoot::current_user, key_text, "Number"),
                 PlatformError);
    // The same key is not under HKEY_LOCAL_MACHINE.
    EXPECT_EQ(platform.read_registry_string(RegistryRoot::local_machine, key_text, "Path"),
              std::nullopt);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

TEST(WinPlatform, EnvironmentVariables) {
    WinPlatform platform;
    ::SetEnvironmentVariableW(L"KESTRUM_TEST_VARIABLE", L"C:\\Users\\剪映\\AppData\\Local");
    EXPECT_EQ(platform.environment_variable("KESTRUM_TEST_VARIABLE"),
              "C:\\Users\\剪映\\AppData\\Local");
    const std::wstring long_value(5000, L'v');
    ::SetEnvironmentVariableW(L"KESTRUM_TEST_VARIABLE", long_value.c_str());
    EXPECT_EQ(platform.environment_variable("KESTRUM_TEST_VARIABLE"), std::string(5000, 'v'));
    ::SetEnvironmentVariableW(L"KESTRUM_TEST_VARIABLE", L"");
    EXPECT_EQ(platform.environment_variable("KESTRUM_TEST_VARIABLE"), "");
    ::SetEnvironmentVariableW(L"KESTRUM_TEST_VARIABLE", nullptr);
    EXPECT_EQ(platform.environment_variable("KESTRUM_TEST_VARIABLE"), std::nullopt);
    EXPECT_EQ(platform.environment_variable(""), std::nullopt);
    EXPECT_EQ(platform.environment_variable("A=B"), std::nullopt);
    EXPECT_TRUE(platform.environment_variable("SystemRoot").has_value());
}

TEST(WinPlatform, StartsProgramsInTheirFolderWithoutWaiting) {
    WinPlatform platform;
    TempDir dir;
    // A copy of the helper in a folder with a non-ASCII name and a space.
    const fs::path folder = dir.path / L"剪映 Pro";
    fs::create_directories(folder);
    const fs::path program = folder / L"JianyingPro.exe";
    fs::copy_file(helper_path(), program);
    const fs::path marker = dir.path / L"marker.txt";

    auto start = std::chrono::steady_clock::now();
    platform.start_process(program, {"mark", narrow(marker.wstring()), "two words", "草稿"});
    ASSERT_TRUE(eventually([&] { return fs::exists(marker) && !read_lines(marker).empty(); }));
    auto lines = read_lines(marker);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lower_ascii(lines[0]), lower_ascii(narrow(folder.wstring())));
    EXPECT_EQ(lines[1], "[two words]");
    EXPECT_EQ(lines[2], "[草稿]");

    // It does not wait for the program to end.
    start = std::chrono::steady_clock::now();
    platform.start_process(program, {"sleep", "20000"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(eventually([&] { return is_process_running(platform, "JianyingPro.exe"); }));
    for (const ProcessInfo& p : platform.list_processes())
        if (p.image_name == "JianyingPro.exe") kill_process(p.pid);

    EXPECT_THROW(platform.start_process(folder / L"missing.exe"), PlatformError);
    std::ofstream(folder / L"run.cmd") << "@echo off\r\n";
    EXPECT_THROW(platform.start_process(folder / L"run.cmd"), PlatformError);
}

// The build's programs carry a manifest but no version resource; the
// system's own libraries state their version.
TEST(WinPlatform, FileVersionFromTheVersionResource) {
    WinPlatform platform;
    EXPECT_EQ(platform.file_version(helper_path()), std::nullopt);
    TempDir dir;
    EXPECT_EQ(platform.file_version(dir.path / L"missing.exe"), std::nullopt);
    std::ofstream(dir.path / L"not a program.exe") << "MZ but nothing more";
    EXPECT_EQ(platform.file_version(dir.path / L"not a program.exe"), std::nullopt);

    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    const fs::path kernel = fs::path(std::wstring(system, length)) / L"kernel32.dll";
    const std::optional<std::string> version = platform.file_version(kernel);
    ASSERT_TRUE(version.has_value());
    // "a.b.c.d", four numbers, the first not zero.
    std::vector<std::string> parts;
    std::stringstream in(*version);
    for (std::string part; std::getline(in, part, '.');) parts.push_back(part);
    ASSERT_EQ(parts.size(), 4u) << *version;
    for (const std::string& part : parts) {
        ASSERT_FALSE(part.empty()) << *version;
        EXPECT_TRUE(std::all_of(part.begin(), part.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) << *version;
    }
    EXPECT_NE(parts[0], "0") << *version;
}

// Every program of the build carries the application manifest: the narrow
// code page is UTF-8, so a Chinese argument reaches main()'s argv intact.
TEST(WinPlatform, ProgramsRunWithUtf8AsTheirNarrowCodePage) {
    EXPECT_EQ(::GetACP(), 65001u);
    WinPlatform platform;
    const std::string helper = narrow(helper_path().wstring());
    CommandResult result = platform.run_command(helper, {"argv", "剪映 草稿", "x"}, 20s);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "[剪映 草稿]\n[x]\n");
}

TEST(WinPlatform, ComInitialisationPairs) {
    std::thread([] {
        WinPlatform platform;
        {
            ComScope outer(platform);
            EXPECT_TRUE(outer.ok());
            ComScope inner(platform);  // a second, nested set-up on the same thread
            EXPECT_TRUE(inner.ok());
        }
        // The thread's COM is released again: a different apartment kind is possible now.
        HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        // ...and while it lasts, the multi-threaded set-up is refused, not stacked.
        ComScope refused(platform);
        EXPECT_FALSE(refused.ok());
        ::CoUninitialize();
    }).join();
}

TEST(WinPlatform, UiAutomationAvailabilityAndDpiAwareness) {
    WinPlatform platform;
    // Windows and Wine 10 have UI Automation, Wine 8 has none; the Windows
    // check runs under Wine 10 and requires it (KESTRUM_REQUIRE_UIA).
    const char* required = std::getenv("KESTRUM_REQUIRE_UIA");
    if (!running_under_wine() || (required && *required))
        EXPECT_TRUE(platform.has_ui_automation()) << platform.ui_automation_problem();
    else
        EXPECT_EQ(platform.ui_automation_problem().empty(), platform.has_ui_automation());
    std::thread([&] {
        ComScope com(platform);
        ASSERT_TRUE(com.ok());
        EXPECT_EQ(native_ui_automation() != nullptr, platform.has_ui_automation());
    }).join();

    make_process_dpi_aware();
    using GetContext = HANDLE(WINAPI*)();
    using GetAwareness = int(WINAPI*)(HANDLE);
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    auto get_context = reinterpret_cast<GetContext>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
    auto get_awareness = reinterpret_cast<GetAwareness>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
    if (!get_context || !get_awareness) GTEST_SKIP() << "DPI awareness contexts not available";
    EXPECT_EQ(get_awareness(get_context()), 2);  // DPI_AWARENESS_PER_MONITOR_AWARE
}
