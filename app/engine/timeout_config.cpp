/*
 * Keeps the thresholds in memory and mirrors them to one JSON file. The constructor loads the file
 * and notes why it could not be used; later reads are served from memory under the mutex, and each
 * change is written out while that mutex is still held.
 */
#include "timeout_config.hpp"

#include <system_error>

#include "config_paths.hpp"

namespace tavrel {

const Json TimeoutConfig::DEFAULT_CONFIG = {
    {"draft_load_timeout", 60}, {"render_stall_threshold", 60}, {"render_check_interval", 2},
    {"max_wait_hours", 3},      {"file_stable_count", 5},       {"min_file_size_mb", 1},
    {"post_export_delay", 3},   {"enable_auto_close", true},
};

// Members are initialised in their declared order. Loading reads config_file_ and fills
// load_problem_, so both must stay declared before config_.
TimeoutConfig::TimeoutConfig(std::filesystem::path config_file)
    : config_file_(config_file.empty() ? TIMEOUT_CONFIG_FILE() : std::move(config_file)),
      config_(load_reporting(load_problem_)) {}

Json TimeoutConfig::load() const {
    std::string ignored;
    return load_reporting(ignored);
}

Json TimeoutConfig::load_reporting(std::string& problem) const {
    std::error_code ec;
    if (!std::filesystem::exists(config_file_, ec)) return DEFAULT_CONFIG;
    try {
        Json read = read_json_file(config_file_);
        if (!read.is_object()) return DEFAULT_CONFIG;
        for (const auto& [key, value] : DEFAULT_CONFIG.items()) {
            // Only absent rows are added. A stored value of the wrong type stays, and get_number
            // answers it with the caller's fallback.
            if (!read.contains(key)) read[key] = value;
        }
        return read;
    } catch (const std::exception& e) {
        problem = e.what();
        return DEFAULT_CONFIG;
    }
}

bool TimeoutConfig::save() const {
    std::lock_guard lock(mutex_);
    return save_locked();
}

bool TimeoutConfig::save_locked() const {
    try {
        write_json_file(config_file_, config_);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

Json TimeoutConfig::get(const std::string& key, const Json& fallback) const {
    std::lock_guard lock(mutex_);
    auto it = config_.find(key);
    return it == config_.end() ? fallback : *it;
}

double TimeoutConfig::get_number(const std::string& key, double fallback) const {
    const Json value = get(key);
    return value.is_number() ? value.get<double>() : fallback;
}

void TimeoutConfig::set(const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    config_[key] = std::move(value);
    // The mutex is not recursive, so calling save() here would lock it twice; save_locked() relies
    // on the caller's lock.
    save_locked();
}

Json TimeoutConfig::snapshot() const {
    std::lock_guard lock(mutex_);
    return config_;
}

}  // namespace tavrel
