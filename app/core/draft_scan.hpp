// Reading the drafts folder: every folder in it whose name does not begin
// with a dot is a draft. The window lists them; the console exports them.
#pragma once

#include <QString>
#include <QtGlobal>
#include <filesystem>
#include <system_error>
#include <vector>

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

}  // namespace tavrel
