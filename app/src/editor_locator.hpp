// Finding the editor's executable JianyingPro.exe: six fixed install paths,
// then the `where` command, then two registry keys.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "kestrum/automation/platform.hpp"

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

}  // namespace tavrel
