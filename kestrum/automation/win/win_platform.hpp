// The platform layer on Windows: processes from a Toolhelp snapshot, commands
// through CreateProcess with pipes, the registry, the environment, starting
// detached programs and per-thread COM.
#pragma once

#ifdef _WIN32

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrum/automation/platform.hpp"

namespace kestrum::automation::win {

// Texts cross the API as UTF-16 and the interface as UTF-8.
//
// run_command: a program named without a folder is looked up in the system
// folder first and then along PATH (never in the current folder), with ".exe"
// added when it has no extension. Batch files are refused, because the
// command interpreter that runs them would read the arguments as commands.
// Only the two pipes and the null input are inherited. The command and every
// process it started are killed at the time-out. The call returns once the
// program has ended and its output has been read, even if a process it left
// behind still holds the pipes. Output that is not UTF-8 is read in the OEM
// code page (the one console programs write in) and returned as UTF-8.
//
// read_registry_string: REG_SZ is returned as it is, REG_EXPAND_SZ with its
// environment references expanded; any other value type is an error.
//
// start_process: the program starts in its own folder, without a console,
// inherits no handles and is not waited for.
class WinPlatform : public Platform {
  public:
    std::vector<ProcessInfo> list_processes() override;
    CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments,
                              Clock::duration timeout) override;
    std::optional<std::string> read_registry_string(RegistryRoot root, const std::string& key,
                                                    const std::string& value_name) override;
    std::optional<std::string> environment_variable(const std::string& name) override;
    void start_process(const std::filesystem::path& executable,
                       const std::vector<std::string>& arguments = {}) override;
    // The fixed file version of the program's version resource, "a.b.c.d";
    // nothing when the file cannot be read or has no version resource.
    std::optional<std::string> file_version(const std::filesystem::path& program) override;
    // CoInitializeEx joining the multi-threaded apartment, the one UI
    // Automation is used from (see MtaUiAutomation in win_uia.hpp). False when
    // COM is unavailable or the thread already runs a single-threaded
    // apartment (which then must not be released here).
    bool com_initialize() override;
    void com_uninitialize() override;
    // Whether an IUIAutomation object can be created (asked once per process).
    bool has_ui_automation() const override;
    std::string ui_automation_problem() const override;
    // Shutdown and sleep through the system's own commands.
    bool can_power_off() const override { return true; }
    void power_off(PowerAction action) override;
};

// Where a program named without a folder is found: the system folder, then
// the folders of PATH. A name with a folder is returned as it is. Nothing when
// it is not found.
std::optional<std::filesystem::path> find_program(const std::string& program);

// Whether this process runs under Wine rather than on Windows.
bool running_under_wine();

// Makes the process per-monitor DPI aware (once; later calls do nothing), so
// that the screen coordinates UI Automation reports and the ones the pointer
// is put at are the same physical pixels on every monitor. A process that was
// made aware already (a manifest, Qt) keeps its setting.
void make_process_dpi_aware();

}  // namespace kestrum::automation::win

#endif  // _WIN32
