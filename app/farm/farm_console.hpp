// `tavrel --headless --farm URL`: a farm worker with no window, for a
// service or a scheduled task. Its log goes to stdout and to a file in the
// worker's own folder ({config}/farm/{name}/).
#pragma once

#include <QString>
#include <filesystem>

#include "start_options.hpp"

namespace tavrel::farm {

// The worker's name: --worker-name, else the computer's name. Only letters,
// digits and "-_." are kept, so that it names a folder safely.
QString worker_name(const StartOptions& start);

// Why the URL cannot be used (a password in it, which every process list
// would show); empty when it can.
QString farm_url_problem(const QString& url);

// Runs the worker until it is stopped (or the queue is done with
// --until-done); returns the exit code.
int run_farm_console(const StartOptions& start, const std::filesystem::path& config_dir,
                     const QString& config_problem);

}  // namespace tavrel::farm
