// The platform layer on Windows APIs.
#ifdef _WIN32

#include "win_platform.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first.
#include <objbase.h>
#include <tlhelp32.h>
#include <uiautomation.h>
#include <winver.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "win_handle.hpp"
#include "win_text.hpp"

namespace kestrum::automation::win {

namespace {

namespace fs = std::filesystem;

// Batch files run through the command interpreter, which would read the
// arguments as commands.
bool is_batch_file(const fs::path& path) {
    // The comparison ignores case, so "RUN.BAT" and "run.Cmd" are caught as well. A name without
    // an extension gives an empty text and is not a batch file.
    std::wstring extension = path.extension().wstring();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::towlower);
    return extension == L".bat" || extension == L".cmd";
}

// Children inherit every inheritable handle that exists while they are
// created. The handle list below limits that to their own pipes; this lock
// also keeps two commands started at once from inheriting each other's pipes
// where the list is not honoured.
std::mutex& creation_mutex() {
    // A function-local static is created on first use and its initialisation is thread-safe, so
    // two threads that start their first command together still share one mutex.
    static std::mutex mutex;
    return mutex;
}

// Inheritance limited to a given set of handles.
class InheritedHandles {
  public:
    // Any failing step leaves list_ null instead of throwing. run_command then starts the program
    // without the extended start-up flag, and plain inheritance applies.
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        // The call without a list is expected to fail: it only reports through size how many bytes
        // a list with one attribute takes.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) return;
        buffer_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        // The list stores the address of the handle array, not a copy of it. The array must stay
        // where it is until the list is deleted, which is why handles_ is a member and the class
        // cannot be copied.
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         handles_.data(), handles_.size() * sizeof(HANDLE), nullptr,
                                         nullptr)) {
            ::DeleteProcThreadAttributeList(list);
            return;
        }
        list_ = list;
    }
    ~InheritedHandles() {
        // list_ is set only after both set-up steps succeeded, so a half-built list is not deleted
        // a second time here.
        if (list_) ::DeleteProcThreadAttributeList(list_);
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    // Nothing when the system does not support the list.
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

  private:
    std::vector<HANDLE> handles_;
    std::vector<char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The read end of a pipe and what came through it.
struct Stream {
    // Borrowed from the Handle objects in run_command, which must outlive the Stream; nothing here
    // closes it. The sink is borrowed in the same way and points into the result being built.
    HANDLE handle;
    std::string* sink;
    bool open = true;

    // Reads what is waiting without blocking; false when nothing was.
    bool pump() {
        // A closed stream stays closed. Its pipe is not touched again, and run_command uses the
        // flag to see when both pipes are done.
        if (!open) return false;
        DWORD available = 0;
        if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
            open = false;  // every writer has closed its end
            return false;
        }
        if (available == 0) return false;
        char buffer[65536];
        DWORD read = 0;
        // Asking for no more than is already waiting keeps ReadFile from blocking. With 100000
        // bytes waiting, this call takes 65536 and the next one the remaining 34464.
        DWORD wanted = std::min<DWORD>(available, sizeof buffer);
        if (!::ReadFile(handle, buffer, wanted, &read, nullptr)) {
            open = false;
            return false;
        }
        sink->append(buffer, read);
        return read > 0;
    }
};

std::string timeout_message(const std::string& program, Clock::duration timeout) {
    return "command " + program + " did not finish within " +
           std::to_string(duration_to_seconds(timeout)) + " s";
}

HKEY root_key(RegistryRoot root) {
    // Every value other than local_machine selects the current user's hive, so a root added to the
    // enumeration needs its own case here.
    return root == RegistryRoot::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

class RegistryKey {
  public:
    ~RegistryKey() {
        if (key_) ::RegCloseKey(key_);
    }
    // For use as an output parameter while the object is still empty: a key already held would be
    // overwritten without being closed.
    HKEY* put() { return &key_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

template <class F>
F procedure(HMODULE module, const char* name) {
    // A module that is not loaded and a function it does not export both give null, so callers can
    // look up functions that older systems lack and need to test only the result.
    if (!module) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

std::optional<fs::path> find_program(const std::string& program) {
    fs::path name = path_from_utf8(program);
    if (name.empty()) return std::nullopt;
    // A name with a folder or a drive ("tools\a.exe", "C:a.exe") is passed back without checking
    // that it exists. A missing file then shows up only when the process is created.
    if (name.has_parent_path() || name.has_root_name()) return name;
    // "tool" becomes "tool.exe", but a name such as "tool.1" already counts as having an extension
    // and is searched for unchanged.
    if (!name.has_extension()) name += L".exe";

    std::vector<fs::path> folders;
    wchar_t system[MAX_PATH];
    UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    // On success the length excludes the terminator. A buffer that is too small gives the size
    // needed instead, which the upper bound filters out.
    if (length > 0 && length < MAX_PATH) folders.emplace_back(std::wstring(system, length));
    DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size > 0) {
        std::wstring path(size, L'\0');
        size = ::GetEnvironmentVariableW(L"PATH", path.data(), size);
        // The first call counts the terminator and the second does not, so this cuts it off. For
        // "C:\a;D:\b" the sizes are 10 and then 9.
        path.resize(std::min<size_t>(size, path.size()));
        size_t start = 0;
        // Each pass takes the text up to the next semicolon. In "C:\a;D:\b" the first entry ends
        // at 4 and the second starts at 5 and ends at 9; start is then 10, past the size of 9, and
        // the loop stops.
        while (start <= path.size()) {
            size_t end = path.find(L';', start);
            if (end == std::wstring::npos) end = path.size();
            std::wstring folder = path.substr(start, end - start);
            // Entries may be written in quotes, which are not part of the folder name and would
            // make the path unusable.
            folder.erase(std::remove(folder.begin(), folder.end(), L'"'), folder.end());
            // Relative entries would make the current folder part of the search.
            if (!folder.empty() && fs::path(folder).is_absolute()) folders.emplace_back(folder);
            start = end + 1;
        }
    }
    for (const fs::path& folder : folders) {
        std::error_code ec;
        fs::path candidate = folder / name;
        // With the error_code overload a folder that cannot be read counts as "not here" and the
        // search goes on, where the other overload would throw.
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

bool running_under_wine() {
    return procedure<void*>(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

void make_process_dpi_aware() {
    // The attempts run from the newest interface to the oldest and stop at the first that works or
    // reports that the setting was already made. The functions are looked up at run time because
    // not every Windows version has them.
    static std::once_flag once;
    std::call_once(once, [] {
        HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        using SetContext = BOOL(WINAPI*)(HANDLE);
        if (auto set_context = procedure<SetContext>(user32, "SetProcessDpiAwarenessContext")) {
            // Per-monitor v2, else per-monitor (DPI_AWARENESS_CONTEXT values).
            if (set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) return;
            if (::GetLastError() == ERROR_ACCESS_DENIED) return;  // set before us
            if (set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3)))) return;
        }
        using SetAwareness = HRESULT(WINAPI*)(int);
        // Unlike user32, this library may not be loaded yet or may not exist at all. In the latter
        // case procedure() gets a null module and the oldest call below is tried.
        HMODULE shcore = ::LoadLibraryW(L"shcore.dll");
        if (auto set_awareness = procedure<SetAwareness>(shcore, "SetProcessDpiAwareness")) {
            HRESULT hr = set_awareness(2);  // PROCESS_PER_MONITOR_DPI_AWARE
            if (SUCCEEDED(hr) || hr == E_ACCESSDENIED) return;
        }
        using SetAware = BOOL(WINAPI*)();
        if (auto set_aware = procedure<SetAware>(user32, "SetProcessDPIAware")) set_aware();
    });
}

std::vector<ProcessInfo> WinPlatform::list_processes() {
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) throw PlatformError("cannot list processes: " + last_error_text());
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    std::vector<ProcessInfo> result;
    if (!::Process32FirstW(snapshot.get(), &entry)) {
        DWORD error = ::GetLastError();
        if (error == ERROR_NO_MORE_FILES) return result;
        throw PlatformError("cannot list processes: " + error_text(error));
    }
    // The first call has already filled entry, so it is stored before the next one is fetched; a
    // plain while loop would lose the first process.
    do {
        result.push_back(
            {static_cast<std::uint32_t>(entry.th32ProcessID), narrow(entry.szExeFile)});
    } while (::Process32NextW(snapshot.get(), &entry));
    return result;
}

CommandResult WinPlatform::run_command(const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       Clock::duration timeout) {
    // The order of the steps matters: create the pipes, start the program suspended, drop our
    // copies of its pipe ends, put it in a job, resume it, then drain both pipes until it is done.
    // Failures to start throw PlatformError, a time-out throws CommandTimeout, and a non-zero exit
    // code is returned to the caller as a normal result.
    std::optional<fs::path> executable = find_program(program);
    if (!executable) throw PlatformError("cannot run " + program + ": program not found");
    if (is_batch_file(*executable))
        throw PlatformError("cannot run " + program +
                            ": batch files are not run, their arguments would become commands");

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write;
    // Both ends of each pipe are created inheritable. The two calls after this take that away from
    // the read ends, which belong to this process alone.
    if (!::CreatePipe(out_read.put(), out_write.put(), &inheritable, 0) ||
        !::CreatePipe(err_read.put(), err_write.put(), &inheritable, 0))
        throw PlatformError("cannot create a pipe: " + last_error_text());
    ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    // A program that reads its standard input gets end of file at once instead of waiting for
    // input until the time-out.
    Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!input) throw PlatformError("cannot open the null device: " + last_error_text());

    // The three handles listed are exactly the ones set as standard handles below. The object has
    // to live until CreateProcessW has returned, since the start-up data points to its list.
    InheritedHandles inherited({input.get(), out_write.get(), err_write.get()});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = err_write.get();
    // Suspended, so that the program cannot start processes of its own before it has been put in
    // the job; those would stay outside it and survive a time-out.
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED;
    if (inherited.list()) {
        startup.lpAttributeList = inherited.list();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    const std::wstring application = executable->wstring();
    // CreateProcessW may write to the command line it is given, so this text must not be const,
    // unlike the application path.
    std::wstring line = command_line(application, arguments);
    PROCESS_INFORMATION info{};
    {
        std::lock_guard<std::mutex> lock(creation_mutex());
        if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                              nullptr, nullptr, &startup.StartupInfo, &info))
            throw PlatformError("cannot run " + program + ": " + last_error_text());
        // Only the child holds the write ends now: the pipes close when it
        // (and whatever it passed them on to) has ended.
        out_write.reset();
        err_write.reset();
        input.reset();
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    // A job holds the command and everything it starts, so that a time-out
    // ends them all.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    // When there is no job or the assignment is refused, the command still runs, but a time-out
    // then ends only the program itself. The job has no kill-on-close limit, so closing its handle
    // after a normal end leaves remaining processes running.
    const bool in_job = job && ::AssignProcessToJobObject(job.get(), process.get());
    ::ResumeThread(thread.get());
    thread.reset();

    // The direct TerminateProcess covers the case without a job. Termination is asynchronous, so
    // the wait gives the process up to 5 s to be really gone before the caller sees the exception.
    auto kill = [&] {
        if (in_job) ::TerminateJobObject(job.get(), 1);
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), 5000);
    };
    // Never negative, since a negative number would turn into a huge wait once cast to DWORD.
    // Fractions are cut off, so 0.9 ms left already counts as expired.
    auto milliseconds_left = [](std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? left.count() : 0;
    };

    CommandResult result;
    Stream streams[2] = {{out_read.get(), &result.output}, {err_read.get(), &result.error_output}};
    // Measured on the steady clock, so a change of the system time neither shortens nor extends
    // the time-out. It starts to run after the program has been resumed.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ended = false;
    for (;;) {
        bool got = streams[0].pump();
        // pump() stands first so that it runs even when the other pipe had data. With the operands
        // swapped, a program busy on its output could fill the error pipe and block on it.
        got = streams[1].pump() || got;
        if (!streams[0].open && !streams[1].open) break;
        // Ended, and everything it wrote before has been read: what is left
        // holding the pipes is not the command.
        if (ended && !got) break;
        // Checked in every round, also while data keeps coming, so that a program that writes
        // without end is stopped too.
        const auto left = milliseconds_left(deadline);
        if (left == 0) {
            kill();
            throw CommandTimeout(timeout_message(program, timeout));
        }
        // This wait is also the pause between two polls, at most 5 ms and skipped while data
        // flows. Seeing the end does not leave the loop: the next rounds pick up what was written
        // just before it, and the first empty one breaks.
        if (!got && ::WaitForSingleObject(process.get(), static_cast<DWORD>(std::min<long long>(
                                                             left, 5))) == WAIT_OBJECT_0)
            ended = true;
    }
    // A program can close both pipes and keep running, so the loop may finish before the process
    // does. It gets only what is left of the same deadline; if it has ended already, the wait
    // returns at once.
    if (::WaitForSingleObject(process.get(), static_cast<DWORD>(milliseconds_left(deadline))) !=
        WAIT_OBJECT_0) {
        kill();
        throw CommandTimeout(timeout_message(program, timeout));
    }
    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(process.get(), &exit_code))
        throw PlatformError("cannot read the exit code of " + program + ": " + last_error_text());
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819. They still differ
    // from 0, which is what power_off tests.
    result.exit_code = static_cast<int>(exit_code);
    const UINT code_page = ::GetOEMCP();
    // Converted only now that the output is complete, because a multi-byte character may have been
    // split between two reads.
    result.output = console_output_to_utf8(std::move(result.output), code_page);
    result.error_output = console_output_to_utf8(std::move(result.error_output), code_page);
    return result;
}

std::optional<std::string> WinPlatform::read_registry_string(RegistryRoot root,
                                                             const std::string& key,
                                                             const std::string& value_name) {
    RegistryKey opened;
    LSTATUS status =
        ::RegOpenKeyExW(root_key(root), widen(key).c_str(), 0, KEY_QUERY_VALUE, opened.put());
    // A missing key or value is an ordinary answer and gives nothing; other failures, such as
    // denied access, throw.
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS)
        throw PlatformError("cannot open registry key " + key + ": " + error_text(status));

    const std::wstring name = widen(value_name);
    std::vector<BYTE> data;
    DWORD type = 0;
    DWORD size = 0;
    // The first query asks for the size and the second fetches the data. Another program may
    // enlarge the value in between, in which case both are repeated.
    for (;;) {
        status = ::RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (status != ERROR_SUCCESS) break;
        data.assign(size + sizeof(wchar_t), 0);  // room for a missing terminator
        status = ::RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, data.data(), &size);
        if (status != ERROR_MORE_DATA) break;  // else it grew meanwhile: ask again
    }
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS)
        throw PlatformError("cannot read registry value " + value_name + " of " + key + ": " +
                            error_text(status));
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw PlatformError("registry value " + value_name + " of " + key + " is not text");

    // The size is in bytes and may be odd in a damaged value; the division drops the spare byte,
    // so 7 bytes give 3 characters.
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    // Registry texts may be stored with or without a terminator. "ab" stored as 6 bytes gives 3
    // characters here and is cut to 2; stored as 4 bytes it stays at 2.
    text.resize(std::wcslen(text.c_str()));  // up to the terminator
    if (type == REG_EXPAND_SZ && !text.empty()) {
        // The size returned includes the terminator, which the resize to wcslen below removes
        // again.
        DWORD needed = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        if (needed == 0)
            throw PlatformError("cannot expand registry value " + value_name + ": " +
                                last_error_text());
        std::wstring expanded(needed, L'\0');
        needed = ::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed);
        expanded.resize(std::wcslen(expanded.c_str()));
        text = std::move(expanded);
    }
    return narrow(text);
}

std::optional<std::string> WinPlatform::environment_variable(const std::string& name) {
    // The equals sign separates name and value in the environment block, so such a name is treated
    // as not set without asking the system.
    if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
    const std::wstring wide_name = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                 static_cast<DWORD>(value.size()));
        // Zero is returned both for a missing variable and for an empty one. Only the last error
        // tells them apart, which is why it is cleared before the call.
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set, but empty
        }
        // On success the length excludes the terminator and is below the buffer size. A value of
        // 300 characters first reports 301; the buffer grows to 301, the second call returns 300
        // and the loop ends. Looping also covers a value that grows in between.
        if (length < value.size()) {
            value.resize(length);
            return narrow(value);
        }
        value.assign(length, L'\0');  // too small: length is the size needed
    }
}

std::optional<std::string> WinPlatform::file_version(const fs::path& program) {
    const std::wstring file = program.wstring();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return std::nullopt;  // no such file, or no version resource
    std::vector<unsigned char> data(size);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return std::nullopt;
    void* found = nullptr;
    UINT length = 0;
    // The backslash asks for the root block, the fixed version data. The pointer returned leads
    // into data, so it is valid only as long as that buffer.
    if (!::VerQueryValueW(data.data(), L"\\", &found, &length) || !found ||
        length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(found);
    if (info->dwSignature != 0xFEEF04BDu) return std::nullopt;
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionLS));
}

void WinPlatform::start_process(const fs::path& executable,
                                const std::vector<std::string>& arguments) {
    // No search takes place here, unlike in run_command: the path is used as given.
    const std::string shown = path_to_utf8(executable);
    if (is_batch_file(executable))
        throw PlatformError("cannot start " + shown +
                            ": batch files are not run, their arguments would become commands");
    const std::wstring application = executable.wstring();
    std::wstring line = command_line(application, arguments);
    std::error_code ec;
    const fs::path folder = executable.parent_path();
    // Without a usable folder the null pointer passed below makes the program start in this
    // process's current folder. The folder is made absolute because CreateProcessW expects a full
    // path for it.
    const bool in_own_folder = !folder.empty() && fs::is_directory(folder, ec);
    const std::wstring folder_text = in_own_folder ? fs::absolute(folder, ec).wstring() : L"";

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The new process group keeps a Ctrl+C meant for this program's console from reaching the
    // started one. Closing the two handles afterwards only gives up our references; the program
    // runs on.
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                          DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                          in_own_folder ? folder_text.c_str() : nullptr, &startup, &info))
        throw PlatformError("cannot start " + shown + ": " + last_error_text());
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
}

bool WinPlatform::com_initialize() {
    // S_FALSE, returned when the thread has already joined this apartment, also counts as success.
    // Each true result needs its own com_uninitialize on the same thread.
    return SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

void WinPlatform::com_uninitialize() {
    ::CoUninitialize();
}

void WinPlatform::power_off(PowerAction action) {
    // Both actions inherit the rules of run_command: the programs are looked up in the system
    // folder first, and a missing program or a time-out throws from there before the exit code is
    // examined.
    const CommandResult result =
        action == PowerAction::shutdown
            ? run_command("shutdown", {"/s", "/t", "0"}, std::chrono::seconds(30))
            : run_command("rundll32.exe", {"powrprof.dll,SetSuspendState", "0,1,0"},
                          std::chrono::seconds(30));
    if (result.exit_code != 0)
        throw PlatformError("the computer could not be " +
                            std::string(action == PowerAction::shutdown ? "shut down" : "put to sleep") +
                            ": " + result.output);
}

namespace {

// Whether UI Automation can be created here, and if not, why: asked once, on
// a thread of its own, so that the caller's COM set-up does not matter.
const std::string& ui_automation_probe() {
    // The static runs the probe on the first call, and other threads calling meanwhile wait for
    // it. An empty text means that UI Automation works, and the answer is kept for the life of the
    // process.
    static const std::string problem = [] {
        std::string why;
        // Capturing why by reference is sound because the thread is joined before the lambda
        // returns.
        std::thread probe([&why] {
            const auto failed = [](const char* call, HRESULT hr) {
                char code[16];
                std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
                std::string text = std::string(call) + " 失败（" + code;
                wchar_t* message = nullptr;
                if (::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(hr), 0,
                                     reinterpret_cast<wchar_t*>(&message), 0, nullptr) &&
                    message) {
                    std::string said = narrow(message);
                    ::LocalFree(message);
                    // System messages end in a full stop and a line break, which would otherwise
                    // stand in front of the closing bracket.
                    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' ||
                                             said.back() == ' ' || said.back() == '.'))
                        said.pop_back();
                    if (!said.empty()) text += "：" + said;
                }
                return text + "）";
            };
            const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            // A failed CoInitializeEx must not be balanced with CoUninitialize, hence the early
            // return.
            if (FAILED(init)) {
                why = failed("CoInitializeEx", init);
                return;
            }
            IUIAutomation* automation = nullptr;
            const HRESULT made = ::CoCreateInstance(__uuidof(CUIAutomation), nullptr,
                                                    CLSCTX_INPROC_SERVER, __uuidof(IUIAutomation),
                                                    reinterpret_cast<void**>(&automation));
            // The object is released before CoUninitialize below, since it must not be used once
            // COM has been shut down on the thread. Success with a null pointer is reported as
            // E_POINTER.
            if (SUCCEEDED(made) && automation)
                automation->Release();
            else
                why = failed("CoCreateInstance(CUIAutomation)", FAILED(made) ? made : E_POINTER);
            ::CoUninitialize();
        });
        probe.join();
        return why;
    }();
    return problem;
}

}  // namespace

bool WinPlatform::has_ui_automation() const {
    return ui_automation_probe().empty();
}

std::string WinPlatform::ui_automation_problem() const {
    return ui_automation_probe();
}

}  // namespace kestrum::automation::win

namespace kestrum::automation {

std::shared_ptr<Platform> native_platform() {
    win::make_process_dpi_aware();
    // The DPI setting is made before the platform is handed out, so that coordinates read through
    // it are physical pixels from the start. All callers share this one object.
    static std::shared_ptr<Platform> platform = std::make_shared<win::WinPlatform>();
    return platform;
}

}  // namespace kestrum::automation

#endif  // _WIN32
