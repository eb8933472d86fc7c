// Carrying on from the last run, the same in the window and the console: the
// saved queue, the drafts a resumed run takes, the drafts a retry takes.
#pragma once

#include <QStringList>
#include <filesystem>
#include <optional>

#include "run_events.hpp"
#include "run_queue.hpp"
#include "ui_prompts.hpp"

namespace tavrel {

// The latest run's queue as saved in `queue_file`; nothing when there is
// none. A corrupt file is set aside and reported (box and log).
std::optional<RunQueue> load_saved_queue(const std::filesystem::path& queue_file,
                                         const LogLine& log, UiPrompts& prompts);

// Makes `queue` ready to be continued: what was interrupted or failed waits
// again. Its drafts in order, and how many of them were done.
struct Resumed {
    QStringList names;
    int done = 0;
};
Resumed prepare_resume(RunQueue& queue);

// The drafts of `listed` (in that order) that failed in `last`; logs the
// failed drafts the list no longer has, and the retry.
QStringList retry_list(const RunQueue& last, const QStringList& listed, const LogLine& log);

// The folders a resumed or retried run uses: the saved run's, unless new
// ones were given (`drafts_given`, `output_given`); each reused one is logged.
void reuse_saved_folders(const RunQueue& last, bool drafts_given, bool output_given,
                         QString& drafts_root, QString& output_folder, const LogLine& log);

// A fresh start while the saved run in `queue_file` is unfinished: says so,
// and that --resume would continue it. Reads the file without moving it.
void note_unfinished_run(const std::filesystem::path& queue_file, const LogLine& log);

}  // namespace tavrel
