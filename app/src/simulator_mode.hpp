// The editor simulator in the window's session: built on the drafts folder
// the window shows and kept on the one it uses, so that a folder changed
// after start-up is the one it lists.
#pragma once

#include <memory>

#include "simulator_setup.hpp"

namespace tavrel {

class MainApp;

// Builds the simulator on `editor` (its drafts folder taken from the window),
// makes it the window's editor backend and has it follow every drafts folder
// the window reads from then on. The simulator must outlive the window.
std::unique_ptr<kestrum::automation::sim::EditorSimulator> attach_editor_simulator(
    MainApp& window, kestrum::Clock& clock, kestrum::automation::sim::EditorOptions editor);

}  // namespace tavrel
