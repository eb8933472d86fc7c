// What the run engine tells its client and what it reads from it. Events go
// out through a RunObserver (log lines with their tag, status, progress, each
// draft's state, the output check, the end); settings come in through
// RunSettings (the time-out store, the pacing choice). The window, the
// unattended console and the tests each implement both; the engine knows
// none of them.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "run_queue.hpp"
#include "settings_file.hpp"

namespace tavrel {

struct RunOutcome;

// A line of a log with its tag (info, success, warning, error, debug, title).
using LogLine = std::function<void(const QString& message, const QString& tag)>;

// Called on the run's own thread, in the order things happen. A client that
// shows them elsewhere (the window's thread) hands them over itself.
class RunObserver {
  public:
    virtual ~RunObserver() = default;
    // A line of the run's log; `tag` is info, success, warning, error, debug
    // or title.
    virtual void log(const QString& message, const QString& tag) = 0;
    // The one-line status ("渲染中: A", "导出完成").
    virtual void status(const QString& text) = 0;
    // `done` of `total` drafts have had their turn.
    virtual void progress(int done, int total) = 0;
    // A draft's queue state changed.
    virtual void job_changed(const Job& job) = 0;
    // Every draft has had its turn: the client checks the output folder (the
    // run's queue says what became of each draft in this run).
    virtual void output_check_due(const RunQueue& run) = 0;
    // The run has ended: the queue is final and saved, the run flag cleared.
    virtual void run_ended(const RunOutcome& outcome) = 0;
};

class RunSettings {
  public:
    virtual ~RunSettings() = default;
    // A row of the time-out store, read under its lock; null when it is
    // absent (or the store is gone).
    virtual Json value(const std::string& key) = 0;
    // The pacing chosen for this session ("--pacing"); empty when none was.
    virtual QString pacing_choice() = 0;
};

}  // namespace tavrel
