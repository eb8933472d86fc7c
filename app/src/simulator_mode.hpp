// The editor simulator in place of the editor (Linux demonstration, by-hand
// checks): built for the window's session and kept on the drafts folder the
// window uses, so that a folder changed after start-up is the one it lists.
#pragma once

#include <QString>
#include <memory>

#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/clock.hpp"

namespace tavrel {

class MainApp;

// Faults for trying failures by hand, from a comma-separated list:
// "writes-nothing", "exits-mid-render", "no-success". The program reads the
// list from the environment variable TAVREL_SIMULATOR_FAULTS.
void apply_simulator_faults(kestrum::automation::sim::EditorFaults& faults, const QString& list);

// Builds the simulator on `editor` (its drafts folder taken from the window),
// makes it the window's editor backend and has it follow every drafts folder
// the window reads from then on. The simulator must outlive the window.
std::unique_ptr<kestrum::automation::sim::EditorSimulator> attach_editor_simulator(
    MainApp& window, kestrum::Clock& clock, kestrum::automation::sim::EditorOptions editor);

}  // namespace tavrel
