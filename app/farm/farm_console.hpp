// `tavrel --headless --farm URL`: a farm worker with no window, for a
// service or a scheduled task. Its log goes to stdout and to a file in the
// worker's own folder ({config}/farm/{name}/).
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>

#include "farm_worker.hpp"
#include "kestrum/automation/editor_simulator.hpp"
#include "start_options.hpp"

namespace tavrel::farm {

// The worker's name: --worker-name, else the computer's name. Only letters,
// digits and "-_." are kept, so that it names a folder safely.
QString worker_name(const StartOptions& start);

// Why the URL cannot be used (libpq cannot read it, or it carries a password,
// which every process list would show); empty when it can. Both programs
// refuse such a URL with this text and exit 2.
QString farm_url_problem(const QString& url);

// A worker as this start asks for it: the settings of this PC, the editor
// (or the simulator, which it holds), the run flags. Nothing when it cannot
// start (the reason is logged).
struct FarmWorkerSetup {
    FarmWorkerOptions options;
    // Declared before the simulator so that it outlives it.
    std::unique_ptr<QTemporaryDir> simulator_exports;
    std::unique_ptr<QTemporaryDir> simulator_program;  // the placeholder editor program
    std::unique_ptr<kestrum::automation::sim::EditorSimulator> simulator;
};
std::unique_ptr<FarmWorkerSetup> set_up_farm_worker(const StartOptions& start,
                                                    const std::filesystem::path& config_dir,
                                                    const LogLine& line);

// Runs the worker until it is stopped (or the queue is done with
// --until-done); returns the exit code.
int run_farm_console(const StartOptions& start, const std::filesystem::path& config_dir,
                     const QString& config_problem);

}  // namespace tavrel::farm
