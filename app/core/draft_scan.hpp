// Reading the drafts folder: every folder in it whose name does not begin
// with a dot is a draft. The window lists them; the console exports them.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <filesystem>
#include <system_error>
#include <vector>

#include "run_events.hpp"

namespace tavrel {

struct DraftEntry {
    QString name;
    qint64 modified_ms = 0;  // folder's modification time, ms since the epoch (0: unknown)
};

struct DraftScan {
    std::vector<DraftEntry> drafts;  // in the order the file system lists them
    std::error_code error;           // set when the folder could not be read to its end
};

DraftScan scan_draft_folder(const std::filesystem::path& root);

// Newest first, entries of the same time in their order (the list's default).
void sort_newest_first(std::vector<DraftEntry>& drafts);

// A selection (--select) applied to the scanned list: the drafts of `listed`
// it names, in the list's order, and the names it gives that the list does
// not have, in its own order.
struct DraftSelection {
    QStringList ticked;
    QStringList missing;
};
DraftSelection select_drafts(const QStringList& listed, const QStringList& wanted);

// The log lines of an applied selection: how many were ticked, and a warning
// naming what the drafts folder lacks.
void log_selection(const DraftSelection& selection, const LogLine& log);
// The refusal of an unattended run whose selection names drafts the folder
// lacks, for stderr.
QString missing_selection_text(const QStringList& missing);

}  // namespace tavrel
