// Finding the editor's executable JianyingPro.exe: six fixed install paths,
// then the `where` command, then two registry keys.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "locator_platform.hpp"

namespace tavrel {

// Joins path parts with the Windows separator, as the editor's paths are
// Windows paths; an empty first part gives a relative path.
QString join_windows_path(const QString& folder, const QString& name);

// The six fixed candidates, in the order they are tried.
QStringList fixed_candidates(LocatorPlatform& platform);

// The registry keys under HKEY_LOCAL_MACHINE, in the order they are tried.
QStringList registry_keys();

// Runs the search; nothing when the editor was not found anywhere.
std::optional<QString> locate_editor(LocatorPlatform& platform);

}  // namespace tavrel
