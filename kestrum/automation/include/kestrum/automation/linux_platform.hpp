// The platform layer's implementation for Linux and other POSIX systems.
#pragma once

#ifndef _WIN32

#include <filesystem>
#include <utility>

#include "kestrum/automation/platform.hpp"

namespace kestrum::automation {

// Processes come from /proc (image name: the file name of the command line's
// first word, so Wine's "C:\...\JianyingPro.exe" shows as "JianyingPro.exe";
// the kernel's short name when the command line is empty). Commands run
// through posix_spawnp without a shell. There is no registry: every key reads
// as missing. COM set-up succeeds and does nothing; there is no UI Automation.
class LinuxPlatform : public Platform {
  public:
    // `proc_root` is where process folders are listed (tests point it at a
    // folder of their own).
    explicit LinuxPlatform(std::filesystem::path proc_root = "/proc")
        : proc_root_(std::move(proc_root)) {}

    std::vector<ProcessInfo> list_processes() override;
    CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments,
                              Clock::duration timeout) override;
    std::optional<std::string> read_registry_string(RegistryRoot root, const std::string& key,
                                                    const std::string& value_name) override;
    std::optional<std::string> environment_variable(const std::string& name) override;
    void start_process(const std::filesystem::path& executable,
                       const std::vector<std::string>& arguments = {}) override;
    bool com_initialize() override { return true; }
    void com_uninitialize() override {}
    bool has_ui_automation() const override { return false; }

  private:
    std::filesystem::path proc_root_;
};

}  // namespace kestrum::automation

#endif  // !_WIN32
