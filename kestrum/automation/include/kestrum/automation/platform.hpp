// The operating-system side of the platform layer: processes, commands,
// registry, environment, starting programs and per-thread COM set-up. One
// interface; the Linux implementation lives in src/, the Windows one in win/,
// and the editor simulator wraps either to add the editor's process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum/clock.hpp"
#include "kestrum/exceptions.hpp"

namespace kestrum::automation {

// Any failure of the platform layer (a program that cannot be started, a
// process list that cannot be read, an action on a control that is gone).
// It is a general error: callers that handle "every other failure" catch it
// as kestrum::Error.
class PlatformError : public Error {
  public:
    using Error::Error;
};

// A command ran longer than its time-out; the process has been killed.
class CommandTimeout : public PlatformError {
  public:
    using PlatformError::PlatformError;
};

// One running process.
struct ProcessInfo {
    std::uint32_t pid = 0;
    // The file name of the program, e.g. "JianyingPro.exe" (no folder).
    std::string image_name;

    bool operator==(const ProcessInfo&) const = default;
};

// What a finished command left behind.
struct CommandResult {
    int exit_code = -1;        // the program's exit status (128 + signal when killed by one)
    std::string output;        // everything it wrote to standard output, as bytes
    std::string error_output;  // everything it wrote to standard error
};

// The registry hive a key is read from.
enum class RegistryRoot { local_machine, current_user };

// The operating-system services the tool and the controller use.
// Implementations are safe to call from several threads.
class Platform {
  public:
    virtual ~Platform() = default;

    // Lists the running processes. Throws PlatformError when the list cannot
    // be obtained (callers then fall back, e.g. to the "tasklist" command).
    virtual std::vector<ProcessInfo> list_processes() = 0;

    // Runs `program` (looked up on the search path when it has no folder)
    // with `arguments` -- no shell is involved, so arguments are passed as
    // they are -- and waits until it ends or `timeout` has passed. Returns its
    // exit code and captured output. Throws PlatformError when the program
    // cannot be started, CommandTimeout (after killing it) when it outlives
    // the time-out. A real child process runs in real time, so this wait uses
    // the real clock whatever clock the caller injects elsewhere.
    virtual CommandResult run_command(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      Clock::duration timeout) = 0;

    // Reads the text value `value_name` of registry key `key` (backslash
    // separated, e.g. "SOFTWARE\\JianyingPro") for reading. Returns nothing
    // when the key or the value does not exist; throws PlatformError for any
    // other failure (access denied, a value that is not text). Systems without
    // a registry report every key as missing.
    virtual std::optional<std::string> read_registry_string(RegistryRoot root,
                                                            const std::string& key,
                                                            const std::string& value_name) = 0;

    // The value of an environment variable, or nothing when it is not set.
    virtual std::optional<std::string> environment_variable(const std::string& name) = 0;

    // Starts `executable` with `arguments` as a new, independent process and
    // returns without waiting for it. Throws PlatformError when it cannot be
    // started (missing file, not executable).
    virtual void start_process(const std::filesystem::path& executable,
                               const std::vector<std::string>& arguments = {}) = 0;

    // Per-thread COM set-up (on Windows CoInitializeEx joining the
    // multi-threaded apartment, and CoUninitialize; no-ops elsewhere).
    // com_initialize returns false when COM is not available. Every successful
    // com_initialize must be paired with com_uninitialize on the same thread;
    // ComScope does this. Threading rule: UI Automation is created and used
    // only on threads that set up COM this way (the export worker), never on
    // the window's thread (see win/win_uia.hpp, MtaUiAutomation).
    virtual bool com_initialize() = 0;
    virtual void com_uninitialize() = 0;

    // Whether this build can drive real windows through UI Automation.
    virtual bool has_ui_automation() const = 0;
    // Why a build that has a UI Automation backend could not create it (the
    // failed call and the system's message); empty when it can, or when the
    // build has no such backend at all.
    virtual std::string ui_automation_problem() const { return {}; }

    // The version a program file states about itself (on Windows its
    // version resource, e.g. "5.9.0.11632"); nothing when it states none or
    // the system keeps no such thing.
    virtual std::optional<std::string> file_version(const std::filesystem::path& program) {
        (void)program;
        return std::nullopt;
    }

    // Ends every process of `image_name` (e.g. "JianyingPro.exe") the hard
    // way. The default asks the system's "taskkill /F /IM"; throws
    // PlatformError when that cannot be done.
    virtual void end_process(const std::string& image_name);

    // Whether this system lets the tool shut the computer down or put it to
    // sleep (Windows); power_off then does it, else throws PlatformError.
    enum class PowerAction { shutdown, sleep };
    virtual bool can_power_off() const { return false; }
    virtual void power_off(PowerAction action);
};

// Initialises COM for the current thread for as long as it lives.
class ComScope {
  public:
    explicit ComScope(Platform& platform);
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    // Whether initialisation succeeded.
    bool ok() const { return ok_; }

  private:
    Platform& platform_;
    bool ok_;
};

// The implementation for the system the program runs on (Linux: /proc,
// posix_spawn, getenv, no registry, no UI Automation). Shared process-wide.
std::shared_ptr<Platform> native_platform();

// Whether a process with exactly this image name (case-sensitive) runs. When
// the process list cannot be read, asks `tasklist /FI "IMAGENAME eq {name}"`
// (time-out `tasklist_timeout`) whether its output contains the name; when
// that fails or times out as well, answers true: a process that cannot be
// ruled out counts as running.
bool is_process_running(Platform& platform, std::string_view image_name,
                        Clock::duration tasklist_timeout = std::chrono::seconds(5));

// The ids of the processes with exactly this image name; empty when none
// runs or the process list cannot be read.
std::vector<std::uint32_t> process_ids(Platform& platform, std::string_view image_name);

// Asks `where {program}` (time-out `timeout`) for a program on the search path.
// Returns its first output line, trimmed of white space, when the command
// exits with 0 and printed something; nothing otherwise (including when the
// command cannot be run or times out, as on systems without `where`).
std::optional<std::string> where_first_line(Platform& platform, const std::string& program,
                                            Clock::duration timeout = std::chrono::seconds(5));

// A path from UTF-8 text (UI texts and settings are UTF-8 on every system).
std::filesystem::path path_from_utf8(std::string_view text);
// A path as UTF-8 text.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace kestrum::automation
