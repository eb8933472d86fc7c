/*
 * Lists the drafts folder and matches a wanted selection against that list. A scan yields entries
 * in file system order, which sort_newest_first can reorder; select_drafts then splits the wanted
 * names into present and missing ones, and the last two functions put that split into words. The
 * functions share no state, only the values passed between them.
 */
#include "draft_scan.hpp"

#include <algorithm>
#include <chrono>

#include "settings_file.hpp"

namespace fs = std::filesystem;

namespace tavrel {

DraftScan scan_draft_folder(const fs::path& root) {
    DraftScan scan;
    std::error_code& ec = scan.error;
    fs::directory_iterator it(root, ec);
    if (ec) return scan;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const QString entry_name = from_path(it->path().filename());
        if (entry_name.startsWith(QLatin1Char('.'))) continue;
        // A separate error code keeps one unreadable entry from marking the whole scan as failed.
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        const auto t = it->last_write_time(type_ec);
        scan.drafts.push_back(
            {entry_name,
             type_ec ? 0
                     : std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch())
                           .count()});
    }
    // A failed increment can also end the loop by turning the iterator into the end one, so the
    // error is tested again here. A partial list is dropped, never returned beside an error.
    if (ec) scan.drafts.clear();
    return scan;
}

void sort_newest_first(std::vector<DraftEntry>& drafts) {
    std::stable_sort(drafts.begin(), drafts.end(), [](const DraftEntry& a, const DraftEntry& b) {
        return a.modified_ms > b.modified_ms;
    });
}

DraftSelection select_drafts(const QStringList& listed, const QStringList& wanted) {
    DraftSelection out;
    for (const QString& name : listed)
        if (wanted.contains(name)) out.ticked << name;
    // With A and B listed and B, X, X wanted, B is ticked and X is reported missing once.
    for (const QString& name : wanted)
        if (!listed.contains(name) && !out.missing.contains(name)) out.missing << name;
    return out;
}

void log_selection(const DraftSelection& selection, const LogLine& log) {
    log(QStringLiteral("☑️ 按选择文件勾选了 %1 个草稿").arg(selection.ticked.size()),
        QStringLiteral("info"));
    if (!selection.missing.isEmpty())
        log(QStringLiteral("⚠️ 选择文件中的 %1 个草稿不在草稿目录中：%2")
                .arg(QString::number(selection.missing.size()),
                     selection.missing.join(QStringLiteral("、"))),
            QStringLiteral("warning"));
}

QString missing_selection_text(const QStringList& missing) {
    return QStringLiteral("tavrel: 选择文件中的草稿不在草稿目录中：%1\n")
        .arg(missing.join(QStringLiteral("、")));
}

}  // namespace tavrel
