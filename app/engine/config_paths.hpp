// Where the tool keeps its settings: the folder "config" beside the executable,
// or, when the program's folder cannot hold it (e.g. under "Program Files" on
// Windows), the folder "config" in the user's application data.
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

// The per-user folder for the settings when the program's folder is not
// writable: "config" in the user's application data (Windows: the roaming
// %APPDATA%\Tavrel\config; Linux: ~/.local/share/Tavrel/config). Needs a
// QCoreApplication (the folder is named after the application).
std::filesystem::path user_config_dir();

// The configuration folder inside `exe_dir`, created when missing. When it
// cannot be created or written and `fallback_dir` is given, `fallback_dir`
// (created when missing) is used instead and `notice` says so. `problem` is a
// message for the user when no usable folder was found (empty when all is
// well). Never throws: the tool then runs with settings it cannot save.
struct PreparedConfigDir {
    std::filesystem::path dir;
    std::string problem;  // UTF-8
    std::string notice;   // UTF-8: the settings live in the fallback folder
};
PreparedConfigDir prepare_config_dir(const std::filesystem::path& exe_dir,
                                     const std::filesystem::path& fallback_dir = {});

// Creates and removes a probe file in `dir`; returns an empty text when that
// works and the reason otherwise.
std::string check_writable(const std::filesystem::path& dir);

}  // namespace tavrel
