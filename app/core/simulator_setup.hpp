// The editor simulator in place of the editor, as the program sets it up for
// the Linux demonstration and by-hand checks (window or console): it lists
// the drafts of the drafts folder on its home page, renders in real time into
// a folder of its own and writes placeholder files, not videos.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>

#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/clock.hpp"

namespace tavrel {

// Faults for trying failures by hand, from a comma-separated list:
// "writes-nothing", "exits-mid-render", "no-success". The program reads the
// list from the environment variable TAVREL_SIMULATOR_FAULTS. Returns the
// names it does not know (nothing is applied then).
QStringList apply_simulator_faults(kestrum::automation::sim::EditorFaults& faults,
                                   const QString& list);

// The refusal of a fault list with unknown names; empty when all are known.
QString simulator_faults_problem(const QString& list);

// The folder the simulated editor renders into, removed when the program
// ends: "Tavrel-sim-{process id}-XXXXXX" in the system's temporary folder.
// Such folders of runs that were killed (their process is gone) are removed
// first; nothing else there is touched.
std::unique_ptr<QTemporaryDir> simulator_export_folder();

// The stand-in for the editor program in simulator mode: a placeholder file
// "JianyingPro.exe" written into `folder` (the simulator's platform starts
// the simulated editor for it), so that a rehearsal needs no editor program.
// Its native path, or empty when it could not be written.
QString write_simulator_editor(const QString& folder);

// The program's simulator: a six-second render into `export_folder`;
// TAVREL_SIMULATOR_SPEED (1 to 20) makes every reaction that many times
// quicker.
kestrum::automation::sim::EditorOptions program_simulator_options(
    const std::filesystem::path& export_folder);

// The refusal of the variant file TAVREL_SIMULATOR_VARIANT names (another
// version of the editor, see EditorVariant); empty when it is unset or good.
QString simulator_variant_problem();

// Builds the simulator on `editor` over `drafts_root`, with the faults of
// TAVREL_SIMULATOR_FAULTS and the variant of TAVREL_SIMULATOR_VARIANT (a
// variant that cannot be read is left out: the program refuses it at start).
std::unique_ptr<kestrum::automation::sim::EditorSimulator> make_editor_simulator(
    kestrum::Clock& clock, kestrum::automation::sim::EditorOptions editor,
    const std::filesystem::path& drafts_root);

// The warning every run on the simulator starts with.
QString simulator_warning();

}  // namespace tavrel
