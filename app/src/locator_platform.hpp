// What the editor locator and launcher need of the operating system: file
// existence, environment variables, a command with a time-out, the registry
// and starting a process. Tests supply their own answers.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrel {

class LocatorPlatform {
  public:
    virtual ~LocatorPlatform() = default;

    // True when anything (file or folder) exists at `path`.
    virtual bool exists(const std::string& path) = 0;

    // The variable's value, or nothing when it is not set.
    virtual std::optional<std::string> getenv(const std::string& name) = 0;

    struct CommandResult {
        bool ran = false;  // false: could not be started, or timed out
        int exit_code = -1;
        std::string output;  // standard output, UTF-8
    };
    virtual CommandResult run_command(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      std::chrono::milliseconds timeout) = 0;

    enum class RegistryStatus { found, missing, failed };
    struct RegistryValue {
        RegistryStatus status = RegistryStatus::missing;
        std::string value;
    };
    // Reads a text value under HKEY_LOCAL_MACHINE. `missing` for an absent
    // key or value; `failed` for any other error.
    virtual RegistryValue read_local_machine(const std::string& key,
                                             const std::string& value_name) = 0;

    // Starts the program without arguments and without waiting for it.
    // Throws std::runtime_error with the reason when it cannot be started.
    virtual void start_process(const std::string& path) = 0;
};

// The operating system itself.
std::shared_ptr<LocatorPlatform> make_system_platform();

}  // namespace tavrel
