// The output check ("检测文件"): for each draft, whether a valid video of it
// lies in the output folder, with the log lines the window and the console
// both show.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>

#include "run_events.hpp"
#include "run_queue.hpp"
#include "ui_prompts.hpp"

namespace tavrel {

// Logs the check of every draft of `names` in the output folder and calls
// `row(i, found)` for each; returns the number found. An output folder that
// is not a folder is shown in the "目录错误" box instead (-1).
//
// After a run (`run` given): a video found for a draft that failed in this
// run is named as the earlier output, not as this run's; the drafts the
// stop left unexported are summed up in one line.
int check_output_files(const QString& output_folder, const QStringList& names, const LogLine& log,
                       UiPrompts& prompts, const std::function<void(int, bool)>& row = {},
                       const RunQueue* run = nullptr);

}  // namespace tavrel
