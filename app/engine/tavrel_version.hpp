// The version of the whole project as Tavrel shows it.
#pragma once

#include <QString>

namespace tavrel {

// "0.9.0": the version of the whole project, shown in the window title, by
// --version and in every run report.
QString tavrel_version();

}  // namespace tavrel
