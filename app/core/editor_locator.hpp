// Finding the editor's executable JianyingPro.exe: six fixed install paths,
// then the `where` command, then two registry keys.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "kestrum/automation/platform.hpp"
#include "run_events.hpp"
#include "ui_prompts.hpp"

namespace tavrel {

// Whether anything (file or folder) exists at a path.
using PathExists = std::function<bool(const QString&)>;
// The file system's answer.
bool path_exists_on_disk(const QString& path);

// Joins path parts with the Windows separator, as the editor's paths are
// Windows paths; an empty first part gives a relative path.
QString join_windows_path(const QString& folder, const QString& name);

// The six fixed candidates, in the order they are tried.
QStringList fixed_candidates(kestrum::automation::Platform& platform);

// The registry keys under HKEY_LOCAL_MACHINE, in the order they are tried.
QStringList registry_keys();

// Runs the search; nothing when the editor was not found anywhere. Every
// probe that fails is skipped.
std::optional<QString> locate_editor(kestrum::automation::Platform& platform,
                                     const PathExists& exists);

// Starts the editor program ("启动剪映") with its log lines; a missing or
// failing program is shown in a box.
void launch_editor_logged(const QString& editor_path, const PathExists& path_exists,
                          kestrum::automation::Platform& platform, const LogLine& log,
                          UiPrompts& prompts);

// The search as "自动搜索" runs it, with its log lines.
std::optional<QString> search_editor_logged(kestrum::automation::Platform& platform,
                                            const PathExists& exists, const LogLine& log);

}  // namespace tavrel
