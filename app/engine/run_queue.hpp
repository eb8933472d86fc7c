// The queue of one export run, apart from any window: its jobs (one per
// draft, in run order) with their states, messages, times, outputs and time
// split, and the file that keeps it so that a run can be resumed after a
// crash. The window, the headless runner and the tests drive the same model.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "settings_file.hpp"

namespace tavrel {

enum class JobState { waiting, exporting, exported, failed, skipped, stopped };

// "等待", "导出中", "成功", "失败", "跳过", "已停止": the list's queue column.
QString state_text(JobState state);
// "waiting", "exporting", "exported", "failed", "skipped", "stopped": the
// report's result and the queue file.
QString state_key(JobState state);
std::optional<JobState> state_from_key(const QString& key);
// A job that needs nothing more in this run.
inline bool is_done(JobState s) {
    return s == JobState::exported || s == JobState::skipped;
}

struct Job {
    QString name;
    int position = 0;  // 1-based place in the run
    JobState state = JobState::waiting;
    QString message;  // why it failed, was skipped or stopped
    std::optional<QDateTime> started;
    std::optional<QDateTime> ended;
    QString output_path;
    std::optional<std::uint64_t> output_size;
    double editor_seconds = 0;  // driving the editor until its success button
    double render_seconds = 0;  // watching the output until it was stable
    int attempts = 0;
};

struct RunTotals {
    int drafts = 0, waiting = 0, exporting = 0, exported = 0, failed = 0, skipped = 0,
        stopped = 0;
    double editor_seconds = 0, render_seconds = 0;
    std::uint64_t output_bytes = 0;
};

class RunQueue {
  public:
    QString run_id;  // time stamp of the start, also names the run's log
    QDateTime started;
    std::optional<QDateTime> ended;
    bool finished = false;  // the run reached its end (summary), whatever the results
    bool stopped = false;   // by the user or a signal
    QString drafts_root, output_folder, resolution, framerate;
    std::vector<Job> jobs;

    // A fresh queue of `drafts` in this order, every job waiting.
    static RunQueue of(const QStringList& drafts);

    RunTotals totals() const;
    // Names of the jobs in `state`, in run order.
    QStringList names_in(JobState state) const;

    Json to_json() const;
    // Throws std::runtime_error with the reason when `j` is not a queue.
    static RunQueue from_json(const Json& j);
};

// A queue file that cannot be read; the file has been moved aside.
class QueueFileCorrupt : public std::runtime_error {
  public:
    QueueFileCorrupt(const std::string& message, std::filesystem::path kept_as)
        : std::runtime_error(message), kept_as_(std::move(kept_as)) {}
    const std::filesystem::path& kept_as() const { return kept_as_; }

  private:
    std::filesystem::path kept_as_;
};

// run_queue.json in the configuration folder: written atomically (temporary
// file and rename) after every step of a run.
class QueueStore {
  public:
    explicit QueueStore(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& file() const { return file_; }

    // Throws std::runtime_error when the file cannot be written.
    void save(const RunQueue& queue) const;
    // Nothing when there is no file. A file that is not a queue is moved
    // aside to "run_queue.json.corrupt-{time}" and QueueFileCorrupt says
    // where (UTF-8 message, for the user).
    std::optional<RunQueue> load() const;

  private:
    std::filesystem::path file_;
    // Set when a bad file could not be moved aside: it is then never
    // overwritten, and save() refuses.
    mutable bool blocked_ = false;
};

// ISO 8601 with the UTC offset, to the second ("2026-12-15T21:30:00+01:00").
QString iso_time(const QDateTime& t);

}  // namespace tavrel
