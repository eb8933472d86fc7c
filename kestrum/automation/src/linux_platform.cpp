// The platform layer on Linux (and other POSIX systems): processes from /proc,
// commands through posix_spawnp, the environment through getenv. There is no
// registry (every key is missing), no COM (nothing to set up) and no UI
// Automation (the editor simulator stands in).
#ifndef _WIN32

#include "kestrum/automation/linux_platform.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kestrum/automation/uia.hpp"

// Runs commands, starts independent programs and lists processes using POSIX calls and a
// proc-style directory tree. run_command keeps the program as its child: it collects both output
// streams through pipes while polling for the exit, and kills it at the deadline. start_process
// forks twice and waits only until exec has succeeded or failed. Both build their argument arrays
// with argv_of, hold pipe ends in Fd so that a throw still closes them, and turn system errors
// into PlatformError.
extern char** environ;

namespace kestrum::automation {

namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

// The last component of a path written with '/' or '\' (Wine shows Windows
// paths in the command line).
std::string base_name(std::string_view path) {
    // A path without a separator is returned whole. With both separators accepted,
    // "C:\tools\editor.exe" gives "editor.exe" and "/usr/bin/bash" gives "bash".
    auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Reads to end of stream without asking for the size, because files under /proc report a size of
// zero. A file that cannot be opened, for instance because its process has just ended, gives an
// empty string and no exception.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    // -1 marks an empty owner. reset() puts it back after closing, so an early reset() followed by
    // the destructor closes the descriptor once. A second close could hit an unrelated file that
    // had since been given the same number.
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Builds the null-terminated array that exec-style calls take, with the program as argv[0]. The
// pointers refer into the strings of `storage`, so the caller must keep it alive and unchanged for
// as long as the array is in use.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& arguments,
                           std::vector<std::string>& storage) {
    storage.clear();
    storage.push_back(program);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once `storage` is complete: a later push_back could move the strings
    // and leave earlier pointers dangling.
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

// Follows the shell convention for a program ended by a signal: SIGKILL, number 9, gives 137. A
// status that is neither an exit nor a signal gives -1.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::vector<ProcessInfo> LinuxPlatform::list_processes() {
    namespace fs = std::filesystem;
    std::vector<ProcessInfo> result;
    std::error_code ec;
    fs::directory_iterator it(proc_root_, ec);
    if (ec)
        throw PlatformError("cannot list processes in " + proc_root_.string() + ": " +
                            ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw PlatformError("cannot list processes: " + ec.message());
        const std::string pid_text = it->path().filename().string();
        // Only all-digit names are processes; entries such as "self" or "meminfo" are passed over.
        if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos)
            continue;
        ProcessInfo info;
        info.pid = static_cast<std::uint32_t>(std::strtoul(pid_text.c_str(), nullptr, 10));
        // The program named on the command line (argv[0]); kernel threads and
        // processes that cleared it fall back to the kernel's short name.
        std::string cmdline = read_file(it->path() / "cmdline");
        // Arguments in cmdline are separated by NUL bytes, so the first piece is argv[0]. With no
        // NUL, find returns npos and substr keeps the whole text.
        std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
        if (!argv0.empty()) {
            info.image_name = base_name(argv0);
        } else {
            std::string comm = read_file(it->path() / "comm");
            while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
            info.image_name = comm;
        }
        if (info.image_name.empty()) continue;  // the process ended meanwhile
        result.push_back(std::move(info));
    }
    return result;
}

// Reads the pipes while the program runs, since a program that fills a pipe nobody empties would
// block and never exit. A non-zero exit code is returned in the result, not thrown; exceptions are
// for failures to start or wait and for the timeout.
CommandResult LinuxPlatform::run_command(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         Clock::duration timeout) {
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps these descriptors out of programs started elsewhere in the process at the
    // same moment. A stray copy of a write end would hold back end of file.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw PlatformError("pipe: " + errno_text(errno));
    Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw PlatformError("pipe: " + errno_text(errno));
    Fd err_read{err_pipe[0]}, err_write{err_pipe[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The program gets an empty standard input, so one that reads it sees end of file at once and
    // does not wait for the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 1 and 2 survive
    // the exec while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);

    std::vector<std::string> storage;
    std::vector<char*> argv = argv_of(program, arguments, storage);
    pid_t pid = -1;
    // The program is looked up in PATH when its name has no slash. The call returns the error
    // number itself and does not report through errno, hence the separate variable.
    int error = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw PlatformError("cannot run " + program + ": " + errno_text(error));
    // The parent must give up its write ends. While it held them, the read ends would never reach
    // end of file, even after the program had exited.
    out_write.reset();
    err_write.reset();

    CommandResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A stream is marked closed here at end of file or on a read error; its descriptor stays open
    // until the Fd owner goes out of scope.
    bool open[2] = {true, true};
    const int fds_of[2] = {out_read.fd, err_read.fd};
    // Reads what is ready on the open streams, waiting up to `wait_ms`.
    // Returns whether anything was read.
    auto read_ready = [&](int wait_ms) {
        // poll ignores negative descriptors, so a finished stream takes no part and cannot wake
        // the loop over and over with its hang-up state.
        pollfd fds[2] = {{open[0] ? fds_of[0] : -1, POLLIN, 0},
                         {open[1] ? fds_of[1] : -1, POLLIN, 0}};
        int ready = ::poll(fds, 2, wait_ms);
        if (ready <= 0) return false;
        bool got = false;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up is noticed through the read
            // that returns 0. One read per stream and pass keeps a busy stream from starving the
            // other.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.output : result.error_output)
                    .append(buffer, static_cast<size_t>(n));
                got = true;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                open[i] = false;
            }
        }
        return got;
    };
    auto time_out = [&]() {
        ::kill(pid, SIGKILL);
        // Collects the killed child before throwing, so that it does not remain as a zombie. The
        // wait is repeated when a signal interrupts it.
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        throw CommandTimeout("command " + program + " did not finish within " +
                             std::to_string(duration_to_seconds(timeout)) + " s");
    };

    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the program is still running, which leads on to the deadline
        // check and the next read.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done < 0 && errno != EINTR) throw PlatformError("waitpid: " + errno_text(errno));
        if (done == pid) {
            // The program has ended: take what it left in the pipes, without
            // waiting for descendants that may still hold them open.
            while ((open[0] || open[1]) && std::chrono::steady_clock::now() < deadline &&
                   read_ready(0)) {
            }
            break;
        }
        // The cast drops fractions, so less than one millisecond left counts as zero and ends in
        // the timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) time_out();
        // At most 20 ms pass between exit checks, even when the program is silent. With 7 ms left
        // the wait is 7 ms, so it does not overshoot the deadline.
        const int wait_ms = static_cast<int>(std::min<long long>(left.count(), 20));
        // A program may close both streams and go on running. With nothing left to poll, a plain
        // sleep keeps the loop from spinning.
        if (open[0] || open[1]) {
            read_ready(wait_ms);
        } else {
            ::usleep(static_cast<useconds_t>(wait_ms) * 1000);
        }
    }
    result.exit_code = exit_code_of(status);
    return result;
}

std::optional<std::string> LinuxPlatform::read_registry_string(RegistryRoot, const std::string&,
                                                               const std::string&) {
    return std::nullopt;
}

std::optional<std::string> LinuxPlatform::environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // A variable set to an empty value gives an empty string; only an unset one gives nullopt.
    if (!value) return std::nullopt;
    return std::string(value);
}

void LinuxPlatform::start_process(const std::filesystem::path& executable,
                                  const std::vector<std::string>& arguments) {
    // A grandchild of a short-lived child: it belongs to no one here, so it
    // never stays behind as a zombie, and it has its own session. A pipe that
    // closes on exec reports whether exec succeeded.
    std::vector<std::string> storage;
    // The strings and pointers are prepared before the fork. In a multithreaded process the child
    // may make only async-signal-safe calls, and allocating memory is not one of them.
    std::vector<char*> argv = argv_of(executable.string(), arguments, storage);
    const std::string path = executable.string();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw PlatformError("pipe: " + errno_text(errno));
    Fd report_read{report[0]}, report_write{report[1]};

    pid_t child = ::fork();
    if (child < 0) throw PlatformError("fork: " + errno_text(errno));
    if (child == 0) {
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild < 0) {
            // errno is saved first because the write that follows may change it. The number
            // travels through the pipe to the parent, which can throw.
            int e = errno;
            (void)!::write(report_write.fd, &e, sizeof e);
            ::_exit(1);
        }
        if (grandchild == 0) {
            int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                ::dup2(null_fd, 0);
                ::dup2(null_fd, 1);
                ::dup2(null_fd, 2);
            }
            ::execve(path.c_str(), argv.data(), environ);
            int e = errno;
            (void)!::write(report_write.fd, &e, sizeof e);
            ::_exit(127);
        }
        ::_exit(0);
    }
    // With the parent's write end closed, the read below ends as soon as exec closes the last
    // copy, or once an error number has arrived.
    report_write.reset();
    int status = 0;
    // The child exits right after its own fork, so this wait is short however long the started
    // program runs.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int exec_error = 0;
    ssize_t n;
    while ((n = ::read(report_read.fd, &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    // A full int means that fork or exec failed. A successful exec closes the pipe unwritten, so
    // read returns 0 and the function ends normally.
    if (n == static_cast<ssize_t>(sizeof exec_error)) {
        throw PlatformError("cannot start " + path + ": " + errno_text(exec_error));
    }
}

std::shared_ptr<Platform> native_platform() {
    // Created on the first call and shared by later callers; the language makes this
    // initialisation thread-safe.
    static std::shared_ptr<Platform> platform = std::make_shared<LinuxPlatform>();
    return platform;
}

std::shared_ptr<UiAutomation> native_ui_automation() {
    return nullptr;
}

}  // namespace kestrum::automation

#endif  // !_WIN32
