// Where the tool keeps its settings: the folder "config" beside the executable.
#pragma once

#include <filesystem>

namespace tavrel {

// The folder "config" beside the running executable, created with any missing
// parents. Throws std::filesystem::filesystem_error when it cannot be created.
// Needs a QCoreApplication.
std::filesystem::path get_config_dir();

// The configuration folder chosen at start-up (empty until set_config_dir).
extern std::filesystem::path CONFIG_DIR;
void set_config_dir(std::filesystem::path dir);

// CONFIG_DIR joined with "app_config.json" and "timeout_config.json".
std::filesystem::path APP_CONFIG_FILE();
std::filesystem::path TIMEOUT_CONFIG_FILE();

// Creates and removes a probe file in `dir`; returns an empty text when that
// works and the reason otherwise.
std::string check_writable(const std::filesystem::path& dir);

}  // namespace tavrel
