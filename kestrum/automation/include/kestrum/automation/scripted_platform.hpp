// A platform whose answers a test sets: process list, commands, environment,
// registry, process starts and COM. It records what it was asked, so tests of
// the editor locator, the process check and the export run need no real
// system state.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kestrum/automation/platform.hpp"

namespace kestrum::automation::sim {

class ScriptedPlatform : public Platform {
  public:
    using CommandHandler = std::function<CommandResult(const std::vector<std::string>& arguments)>;
    using StartHandler =
        std::function<void(const std::filesystem::path&, const std::vector<std::string>&)>;

    // Answers list_processes (may throw PlatformError to simulate a failure).
    // Default: no processes.
    std::function<std::vector<ProcessInfo>()> processes;
    // Programs that can be run, by name as passed to run_command; a handler
    // may throw (CommandTimeout for a time-out). Others fail to start.
    std::map<std::string, CommandHandler> commands;
    // Set environment variables.
    std::map<std::string, std::string> environment;
    // Registry values: (root, key, value name) -> text.
    std::map<std::tuple<RegistryRoot, std::string, std::string>, std::string> registry;
    // Keys whose reading fails with an error other than "missing".
    std::set<std::string> unreadable_registry_keys;
    // Called by start_process (may throw PlatformError). Default: succeeds.
    StartHandler on_start;
    bool com_available = true;
    bool ui_automation = false;

    // What happened.
    struct Record {
        std::vector<std::vector<std::string>> commands_run;  // program followed by arguments
        std::vector<std::filesystem::path> started;
        std::vector<std::tuple<RegistryRoot, std::string, std::string>> registry_reads;
        int com_initialized = 0;
        int com_uninitialized = 0;
    };
    Record record() const {
        std::lock_guard lock(mutex_);
        return record_;
    }

    std::vector<ProcessInfo> list_processes() override {
        return processes ? processes() : std::vector<ProcessInfo>{};
    }

    CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments,
                              Clock::duration) override {
        {
            std::lock_guard lock(mutex_);
            std::vector<std::string> call{program};
            call.insert(call.end(), arguments.begin(), arguments.end());
            record_.commands_run.push_back(std::move(call));
        }
        auto handler = commands.find(program);
        if (handler == commands.end()) throw PlatformError("cannot run " + program);
        return handler->second(arguments);
    }

    std::optional<std::string> read_registry_string(RegistryRoot root, const std::string& key,
                                                    const std::string& value_name) override {
        {
            std::lock_guard lock(mutex_);
            record_.registry_reads.emplace_back(root, key, value_name);
        }
        if (unreadable_registry_keys.count(key)) throw PlatformError("access denied: " + key);
        auto found = registry.find({root, key, value_name});
        if (found == registry.end()) return std::nullopt;
        return found->second;
    }

    std::optional<std::string> environment_variable(const std::string& name) override {
        auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    }

    void start_process(const std::filesystem::path& executable,
                       const std::vector<std::string>& arguments = {}) override {
        if (on_start) on_start(executable, arguments);
        std::lock_guard lock(mutex_);
        record_.started.push_back(executable);
    }

    bool com_initialize() override {
        std::lock_guard lock(mutex_);
        ++record_.com_initialized;
        return com_available;
    }
    void com_uninitialize() override {
        std::lock_guard lock(mutex_);
        ++record_.com_uninitialized;
    }
    bool has_ui_automation() const override { return ui_automation; }

  private:
    mutable std::mutex mutex_;
    Record record_;
};

}  // namespace kestrum::automation::sim
