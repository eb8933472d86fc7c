// The store of the render monitor's and export run's thresholds, kept in
// timeout_config.json. Shared by the UI thread and the export worker.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "settings_file.hpp"

namespace tavrel {

class TimeoutConfig {
  public:
    // The fixed rows every store falls back to, in their written order.
    static const Json DEFAULT_CONFIG;

    // Loads `config_file` (without writing it). An empty path means the
    // tool's timeout_config.json in the configuration folder.
    explicit TimeoutConfig(std::filesystem::path config_file = {});

    // Reads config_file: defaults for a missing, unreadable or non-object
    // file; otherwise what was read, followed by the missing default rows.
    Json load() const;

    // Writes the whole store to config_file. False on any failure.
    bool save() const;

    // The stored value of `key`, or `fallback` (null unless given) when absent.
    Json get(const std::string& key, const Json& fallback = nullptr) const;

    // The stored value of `key` as a number; `fallback` when the key is
    // absent or holds something that is not a number.
    double get_number(const std::string& key, double fallback) const;

    // Stores the value and writes the file at once; the save's result is not reported.
    void set(const std::string& key, Json value);

    // A copy of the whole map, in its written order.
    Json snapshot() const;

    const std::filesystem::path& config_file() const { return config_file_; }

    // Why the file could not be used when the store was made (it was there
    // but unreadable, not a regular file or not JSON); empty otherwise.
    const std::string& load_problem() const { return load_problem_; }

  private:
    Json load_reporting(std::string& problem) const;
    std::string load_problem_;
    bool save_locked() const;

    std::filesystem::path config_file_;
    mutable std::mutex mutex_;
    Json config_;
};

}  // namespace tavrel
