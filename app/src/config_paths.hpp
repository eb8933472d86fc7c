// Where the tool keeps its settings: the folder "config" beside the executable.
#pragma once

#include <filesystem>
#include <string>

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

// The configuration folder inside `exe_dir`, created when missing, and a
// message for the user when it cannot be created or written (empty when all
// is well). Never throws: the tool then runs with settings it cannot save.
struct PreparedConfigDir {
    std::filesystem::path dir;
    std::string problem;  // UTF-8
};
PreparedConfigDir prepare_config_dir(const std::filesystem::path& exe_dir);

// Creates and removes a probe file in `dir`; returns an empty text when that
// works and the reason otherwise.
std::string check_writable(const std::filesystem::path& dir);

}  // namespace tavrel
