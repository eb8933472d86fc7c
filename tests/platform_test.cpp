// The platform layer on Linux: processes from /proc, commands with a time-out,
// environment, the missing registry and `where`, starting a process; and the
// process check and `where` rules over a scripted platform.
#include "kestrum/automation/platform.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "kestrum/automation/linux_platform.hpp"
#include "kestrum/automation/scripted_platform.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kestrum::automation;
using sim::ScriptedPlatform;

namespace {

// A scratch folder that lives as long as the object. The process id keeps parallel runs of the
// test program apart, while std::rand(), never seeded here and so the same sequence in every run,
// only tells apart the folders made within one process.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("kestrum_platform_test_" + std::to_string(::getpid()) +
                                            "_" + std::to_string(std::rand()));
        fs::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal instead of throwing; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Creates the missing parent folders first, because std::ofstream makes none. The stream is a
// temporary that closes at the end of its statement, so the bytes can be read by the next line of
// a test. The length comes from the string, so NUL bytes inside it are written too.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(LinuxPlatform, ListsRunningProcessesFromProc) {
    LinuxPlatform platform;
    auto processes = platform.list_processes();
    auto self = std::find_if(processes.begin(), processes.end(), [](const ProcessInfo& p) {
        return p.pid == static_cast<std::uint32_t>(::getpid());
    });
    // An ASSERT, not an EXPECT: the next line dereferences the iterator, which must not be end().
    ASSERT_NE(self, processes.end());
    // Ties the test to its own executable's name: building it under another name makes this fail.
    EXPECT_EQ(self->image_name, "platform_test");
}

TEST(LinuxPlatform, ImageNameIsTheFileNameOfTheCommandsFirstWord) {
    TempDir proc;
    // A Wine process shows its Windows path; a kernel thread has no command line.
    write_file(proc.path / "12" / "cmdline",
               std::string("C:\\Program Files\\JianyingPro\\JianyingPro.exe\0--flag\0", 52));
    // With an empty cmdline the name has to come from comm, without its line end: "kthreadd\n" is
    // listed as "kthreadd".
    write_file(proc.path / "13" / "cmdline", "");
    write_file(proc.path / "13" / "comm", "kthreadd\n");
    // The explicit length keeps the NULs that separate arguments, where a bare literal would stop
    // at the first one: 13 for /usr/bin/bash, 1, 2 for -l, 1, together 17. The Wine line above
    // counts the same way: 44 + 1 + 6 + 1 = 52.
    write_file(proc.path / "14" / "cmdline", std::string("/usr/bin/bash\0-l\0", 17));
    write_file(proc.path / "self" / "cmdline", "not a process folder");
    fs::create_directories(proc.path / "15");  // ended while listing: no files

    LinuxPlatform platform(proc.path);
    auto processes = platform.list_processes();
    // Folders are iterated in no specified order, so the list is sorted by pid before it is
    // compared.
    std::sort(processes.begin(), processes.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    // Comparing the whole list also proves that "self", which is no number, and the empty folder
    // 15 were skipped without an error.
    EXPECT_EQ(processes,
              (std::vector<ProcessInfo>{{12, "JianyingPro.exe"}, {13, "kthreadd"}, {14, "bash"}}));
}

TEST(LinuxPlatform, UnreadableProcessListIsAnError) {
    LinuxPlatform platform("/nonexistent/proc");
    EXPECT_THROW(platform.list_processes(), PlatformError);
    // The process check then asks tasklist, which Linux lacks: it cannot rule
    // the editor out, so it counts as running.
    EXPECT_TRUE(is_process_running(platform, "JianyingPro.exe"));
}

TEST(LinuxPlatform, RunsCommandsWithoutShellAndCapturesOutput) {
    LinuxPlatform platform;
    CommandResult result =
        platform.run_command("sh", {"-c", "printf 'out'; printf 'err' >&2; exit 3"}, 10s);
    // A non-zero exit is an ordinary result, not an exception, and the two output streams are kept
    // apart.
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.output, "out");
    EXPECT_EQ(result.error_output, "err");

    // Arguments reach the program unchanged: no shell expands them.
    const std::string tricky = "IMAGENAME eq \"a b\"; $(touch /tmp/x) `id` *";
    result = platform.run_command("printf", {"%s", tricky}, 10s);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, tricky);

    // A program that ends while a process it left behind holds its output
    // open has still finished.
    result = platform.run_command("sh", {"-c", "echo done; sleep 5 &"}, 4s);
    // The background sleep inherits standard output and holds it open for 5 s, past the 4 s limit,
    // so a wait for the end of the output would time out here. The result must follow the exit of
    // sh itself.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "done\n");

    // Output larger than a pipe's buffer does not block the command.
    result = platform.run_command("head", {"-c", "300000", "/dev/zero"}, 10s);
    // A Linux pipe holds 65536 bytes by default, so head can only finish if its output is drained
    // while it runs. The bytes are all NUL, so the size also shows that the output is not cut at
    // the first one.
    EXPECT_EQ(result.output.size(), 300000u);
}

TEST(LinuxPlatform, CommandFailures) {
    LinuxPlatform platform;
    // A program that cannot be started throws, unlike one that runs and exits non-zero, which
    // returns its code.
    EXPECT_THROW(platform.run_command("kestrum-no-such-program", {}, 5s), PlatformError);
    // Linux has no `where`: the lookup reports nothing found.
    EXPECT_EQ(where_first_line(platform, "JianyingPro.exe"), std::nullopt);
    // A command that outlives its time-out is killed and reported.
    EXPECT_THROW(platform.run_command("sleep", {"30"}, 200ms), CommandTimeout);
    // Even when it closed its output early.
    EXPECT_THROW(platform.run_command("sh", {"-c", "exec >&- 2>&-; exec sleep 30"}, 200ms),
                 CommandTimeout);
}

TEST(LinuxPlatform, EnvironmentAndRegistry) {
    LinuxPlatform platform;
    ::setenv("KESTRUM_TEST_VARIABLE", "C:\\Users\\me\\AppData\\Local", 1);
    EXPECT_EQ(platform.environment_variable("KESTRUM_TEST_VARIABLE"),
              "C:\\Users\\me\\AppData\\Local");
    ::unsetenv("KESTRUM_TEST_VARIABLE");
    EXPECT_EQ(platform.environment_variable("KESTRUM_TEST_VARIABLE"), std::nullopt);

    EXPECT_EQ(
        platform.read_registry_string(
            RegistryRoot::local_machine,
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\JianyingPro.exe", "Path"),
        std::nullopt);
    EXPECT_FALSE(platform.has_ui_automation());
}

TEST(LinuxPlatform, StartsProcessesWithoutWaiting) {
    TempDir dir;
    LinuxPlatform platform;
    const fs::path marker = dir.path / "started";
    // The started program waits for a file we create afterwards, so start_process
    // cannot have waited for it to end.
    const fs::path go = dir.path / "go";
    // The script loops until `go` exists, and `go` is written only after this call returns. A
    // start_process that waited would therefore never come back.
    platform.start_process(
        "/bin/sh", {"-c", "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done; echo ok > '" +
                              marker.string() + "'"});
    write_file(go, "");
    // Polls for at most 500 × 10 ms = 5 s and stops as soon as the marker appears, so a slow
    // machine gets time without delaying a fast one.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(marker));

    EXPECT_THROW(platform.start_process(dir.path / "JianyingPro.exe"), PlatformError);
    write_file(dir.path / "not_executable", "#!/bin/sh\n");
    // Replaces the whole mode with owner read and write. Without an execute bit the system refuses
    // to run the file despite its #! line, so this start fails for another reason than the missing
    // file above.
    fs::permissions(dir.path / "not_executable", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_THROW(platform.start_process(dir.path / "not_executable"), PlatformError);
}

TEST(ProcessCheck, ListingFirstThenTasklistThenAssumeRunning) {
    // Wraps a fixed list as a process source. The closure owns its copy, so it stays valid after
    // this call returns and gives the same list each time.
    auto listing = [](std::vector<ProcessInfo> list) { return [list] { return list; }; };
    // The return type is spelled out because the body only throws: it would be deduced as void,
    // which does not fit the std::function in Case.
    auto failing_listing = []() -> std::vector<ProcessInfo> { throw PlatformError("denied"); };
    auto tasklist_prints = [](std::string text) {
        return [text](const std::vector<std::string>&) { return CommandResult{0, text, ""}; };
    };
    auto tasklist_times_out = [](const std::vector<std::string>&) -> CommandResult {
        throw CommandTimeout("slow");
    };
    struct Case {
        const char* what;
        std::function<std::vector<ProcessInfo>()> processes;
        ScriptedPlatform::CommandHandler tasklist;  // nothing: tasklist cannot run
        bool running;
        bool asks_tasklist;
    };
    // A listing that succeeds is final, even when the name is absent or differs in case. Only a
    // failed listing leads to tasklist, whose text decides, since both scripted answers exit with
    // 0. When both fail, the process counts as running.
    const Case cases[] = {
        {"listed", listing({{4, "explorer.exe"}, {9, "JianyingPro.exe"}}), nullptr, true, false},
        {"name differs in case only", listing({{9, "jianyingpro.exe"}}), nullptr, false, false},
        {"not listed", listing({{4, "explorer.exe"}}), nullptr, false, false},
        {"listing fails, tasklist shows it", failing_listing,
         tasklist_prints("JianyingPro.exe   1234 Console  1  300,000 K\r\n"), true, true},
        {"listing fails, tasklist does not show it", failing_listing,
         tasklist_prints("INFO: No tasks are running which match the specified criteria.\r\n"),
         false, true},
        {"listing and tasklist fail", failing_listing, tasklist_times_out, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh platform for each case, so the recorded commands start empty.
        ScriptedPlatform platform;
        platform.processes = c.processes;
        if (c.tasklist) platform.commands["tasklist"] = c.tasklist;
        EXPECT_EQ(is_process_running(platform, "JianyingPro.exe"), c.running);
        if (c.asks_tasklist) {
            ASSERT_EQ(platform.record().commands_run.size(), 1u);
            // The record holds the program followed by its arguments; the filter, spaces included,
            // is a single argument.
            EXPECT_EQ(
                platform.record().commands_run[0],
                (std::vector<std::string>{"tasklist", "/FI", "IMAGENAME eq JianyingPro.exe"}));
        } else {
            EXPECT_TRUE(platform.record().commands_run.empty());
        }
    }
}

TEST(WhereLookup, FirstLineTrimmedOnlyOnSuccess) {
    struct Case {
        const char* what;
        std::optional<CommandResult> result;  // nothing: the command cannot run
        std::optional<std::string> expected;
    };
    // In the first case the spaces and the \r around the first path are cut and the second path is
    // ignored. Output that is blank after trimming gives nullopt, not an empty string.
    const Case cases[] = {
        {"two lines: the first, trimmed",
         CommandResult{0, "  C:\\A\\JianyingPro.exe \r\nD:\\B\\JianyingPro.exe\r\n", ""},
         "C:\\A\\JianyingPro.exe"},
        {"not found", CommandResult{1, "", "INFO: Could not find files"}, std::nullopt},
        {"exit 0 without output", CommandResult{0, " \r\n", ""}, std::nullopt},
        {"command missing", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPlatform platform;
        if (c.result) {
            // Capturing by reference is enough: `c` belongs to the array, which outlives the
            // platform of this iteration.
            platform.commands["where"] = [&](const std::vector<std::string>&) { return *c.result; };
        }
        EXPECT_EQ(where_first_line(platform, "JianyingPro.exe"), c.expected);
        // Holds for "command missing" as well: the scripted platform records a command even when
        // it has no handler for it.
        ASSERT_EQ(platform.record().commands_run.size(), 1u);
        EXPECT_EQ(platform.record().commands_run[0],
                  (std::vector<std::string>{"where", "JianyingPro.exe"}));
    }
}

TEST(ComScope, PairsInitialisationWithRelease) {
    ScriptedPlatform platform;
    {
        ComScope scope(platform);
        EXPECT_TRUE(scope.ok());
        EXPECT_EQ(platform.record().com_uninitialized, 0);
    }
    EXPECT_EQ(platform.record().com_initialized, 1);
    EXPECT_EQ(platform.record().com_uninitialized, 1);

    platform.com_available = false;
    { ComScope scope(platform); }
    // com_initialized counts attempts, failed ones included, so it reaches 2 while the releases
    // stay at 1.
    EXPECT_EQ(platform.record().com_initialized, 2);
    EXPECT_EQ(platform.record().com_uninitialized, 1);  // nothing to release after a failed start
}

TEST(Utf8Paths, RoundTripNonAsciiNames) {
    const std::string text = "/tmp/剪映 草稿/导出 Ä.mp4";
    EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
    // Taking the file name in between must split at the last separator without damaging the
    // multi-byte characters around it.
    EXPECT_EQ(path_to_utf8(path_from_utf8(text).filename()), "导出 Ä.mp4");
}
