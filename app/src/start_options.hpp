// Command-line and environment switches of the program.
#pragma once

#include <QStringList>

namespace tavrel {

// The editor simulator stands in for the editor when the program is started
// with "--simulator" or when the environment variable
// TAVREL_EDITOR_SIMULATOR is set to anything but "", "0" or "false".
bool editor_simulator_requested(const QStringList& arguments);

}  // namespace tavrel
