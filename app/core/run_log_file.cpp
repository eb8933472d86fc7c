/*
 * Holds one append-mode text file: open() picks the path and replaces the held file, and write()
 * adds a stamped entry, or does nothing while no file is held.
 */
#include "run_log_file.hpp"

#include <QDateTime>
#include <system_error>

#include "run_report.hpp"
#include "settings_file.hpp"

namespace fs = std::filesystem;

namespace tavrel {

bool RunLogFile::open(const fs::path& config_dir, const QString& run_id) {
    const RunLogFolder logs(config_dir);
    std::error_code ec;
    fs::create_directories(logs.dir(), ec);
    // Dropped before the new file is tried, so that after a failed open write() stays silent
    // instead of adding to the earlier run's log.
    file_.reset();
    path_ = logs.log_file(run_id);
    auto file = std::make_unique<QFile>(from_path(path_));
    const bool opened = file->open(QIODevice::Append | QIODevice::Text);
    if (opened) file_ = std::move(file);
    logs.rotate();
    return opened;
}

void RunLogFile::write(const QString& message, const QString& tag) {
    if (!file_) return;
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString text = message;
    text.replace(QLatin1Char('\n'), QStringLiteral("\n                      "));
    file_->write((stamp + QStringLiteral(" | ") + tag.leftJustified(7) + QStringLiteral(" | ") +
                  text + QLatin1Char('\n'))
                     .toUtf8());
    // Flushed per entry, so lines already written are not lost in the buffer if the program dies.
    file_->flush();
}

}  // namespace tavrel
