// The output check ("检测文件"): for each draft, whether a valid video of it
// lies in the output folder, with the log lines the window and the console
// both show.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>

#include "run_events.hpp"

namespace tavrel {

// Logs the check of every draft of `names` in `root` and calls `row(i,
// found)` for each; returns the number found.
int check_output_files(const std::filesystem::path& root, const QStringList& names,
                       const LogLine& log, const std::function<void(int, bool)>& row = {});

}  // namespace tavrel
