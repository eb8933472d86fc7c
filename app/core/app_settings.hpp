// The settings a start reads, apart from the window that shows them: the
// five values of app_config.json (editor program, drafts folder, output
// folder, resolution, frame rate) with their defaults, and the run settings
// of run_settings.json (skip existing outputs, when done, tries).
#pragma once

#include <QString>
#include <filesystem>
#include <optional>

#include "run_events.hpp"
#include "ui_prompts.hpp"

namespace tavrel {

// Defaults of the five settings. The editor keeps its drafts under the
// current user's local application data folder (%LOCALAPPDATA%), so the
// default drafts folder follows the user; where LOCALAPPDATA is not set (off
// Windows) it is the Administrator's (C:\Users\Administrator\AppData\Local
// joined with JianyingPro\User Data\Projects\com.lveditor.draft).
QString default_drafts_root();
// The editor's drafts folder under a local application data folder ("" for
// the Administrator's).
QString drafts_root_under(const QString& local_app_data);
QString default_export_folder();
inline const QString kDefaultResolution = QStringLiteral("1920x1080");
inline const QString kDefaultFramerate = QStringLiteral("30");

// The values of app_config.json; a value stored empty (empty text, null,
// false, zero, empty list or object) is absent.
struct AppConfig {
    std::optional<QString> jianying_path;
    std::optional<QString> drafts_root;
    std::optional<QString> export_folder;
    std::optional<QString> resolution;
    std::optional<QString> framerate;
};
// Nothing when the file does not exist; throws when it cannot be read or
// holds no JSON object.
std::optional<AppConfig> read_app_config(const std::filesystem::path& file);

// Writes the five values (paths trimmed) to `file`, logs it and tells the
// user where ("配置已保存到"), or why not. False when it could not be written.
bool save_app_config(const std::filesystem::path& file, const QString& jianying_path,
                     const QString& drafts_root, const QString& export_folder,
                     const QString& resolution, const QString& framerate, const LogLine& log,
                     UiPrompts& prompts);

// run_settings.json.
struct RunPreferences {
    bool skip_existing = false;
    QString when_done = QStringLiteral("nothing");
    int draft_retries = 1;  // 0-5
};
// Nothing when the file does not exist or holds no JSON object; throws when
// it cannot be read.
std::optional<RunPreferences> read_run_preferences(const std::filesystem::path& file);

}  // namespace tavrel
