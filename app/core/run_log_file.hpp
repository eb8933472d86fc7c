// The log file of one run: config/logs/<run id>.log, a line per log line
// with date, time and tag; the folder keeps the newest runs only.
#pragma once

#include <QFile>
#include <QString>
#include <filesystem>
#include <memory>

namespace tavrel {

class RunLogFile {
  public:
    // Opens the run's log for appending and rotates the folder. False when
    // it cannot be written (the path is still set, for the message).
    bool open(const std::filesystem::path& config_dir, const QString& run_id);
    const std::filesystem::path& path() const { return path_; }
    // "yyyy-MM-dd HH:mm:ss | tag     | message", continuation lines indented.
    void write(const QString& message, const QString& tag);

  private:
    std::filesystem::path path_;
    std::unique_ptr<QFile> file_;
};

}  // namespace tavrel
