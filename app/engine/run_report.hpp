// The run report (per draft: name, position, times, result, message, output
// path and size, editor and render time; plus the run's totals) as JSON or
// CSV, and the per-run log file with its rotation. Both are written after
// every draft, atomically, so they are complete up to the last finished
// draft if the process dies.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <string>

#include "run_queue.hpp"

namespace tavrel {

enum class ReportFormat { json, csv };

// By the file's extension (".json" or ".csv", any case); nothing otherwise.
std::optional<ReportFormat> report_format_of(const std::filesystem::path& file);

Json report_json(const RunQueue& queue);
// RFC 4180: comma separated, CRLF line ends, fields quoted where needed, a
// UTF-8 byte order mark so that spreadsheets read the Chinese names; one row
// per draft, then one totals row.
std::string report_csv(const RunQueue& queue);

// Writes the report in the format of `file`'s extension, atomically. Throws
// std::runtime_error with the reason (also for an unknown extension).
void write_report(const std::filesystem::path& file, const RunQueue& queue);

// Checks before a run that a report can be written at `file`: a known
// extension, an existing folder, writable. Empty text when fine, else why.
QString report_path_problem(const std::filesystem::path& file);

// The folder "logs" in the configuration folder: one "{run id}.log" (plain
// text, one time-stamped line per log line of the window) and one
// "{run id}.report.json" per run; only the newest `keep` runs are kept.
class RunLogFolder {
  public:
    static constexpr int kKeep = 20;
    explicit RunLogFolder(std::filesystem::path config_dir)
        : dir_(std::move(config_dir) / "logs") {}
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path log_file(const QString& run_id) const;
    std::filesystem::path report_file(const QString& run_id) const;
    // Removes the logs and report copies of all but the newest `keep` runs
    // (by run id, which sorts by time). Only files of the two forms above are
    // touched.
    void rotate(int keep = kKeep) const;

  private:
    std::filesystem::path dir_;
};

// A run id from a time: "tavrel-20261215-213000" (with "-2", "-3" appended
// by the caller when taken).
QString run_id_for(const QDateTime& t);

}  // namespace tavrel
