// MainApp: scanning the drafts folder into the list, and the check marks.
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <chrono>
#include <system_error>
#include <vector>

#include "draft_scan.hpp"
#include "main_app.hpp"
#include "run_start.hpp"

namespace tavrel {

// This tells whether automation is supported at all. start_run() additionally requires automation_
// to be set, so a scan can be allowed where an export is still refused.
bool MainApp::automation_available() const {
    return platform_->has_ui_automation() || editor_simulator_;
}

QString MainApp::automation_missing_text() const {
    return tavrel::automation_missing_text(QString::fromStdString(platform_->ui_automation_problem()));
}

// The checks come before tree->clear(), so a refused scan leaves the previous list, its marks and
// scanned_drafts_root_ untouched.
void MainApp::scan_drafts() {
    if (!automation_available()) {
        prompts_->error(QStringLiteral("依赖缺失"), automation_missing_text());
        return;
    }
    const QString root_text = drafts_root().trimmed();
    const std::filesystem::path root = to_path(root_text);
    std::error_code ec;
    // With ec, is_directory() returns false on an access error instead of throwing, so an
    // unreachable folder gets the same box as an absent one.
    if (root_text.isEmpty() || !std::filesystem::is_directory(root, ec)) {
        prompts_->error(QStringLiteral("路径错误"),
                        QStringLiteral("草稿目录不存在：%1").arg(root_text));
        return;
    }

    tree->clear();
    // Remembers the folder the list came from, apart from the entry, which the user may edit
    // later. start_run() passes on both values.
    scanned_drafts_root_ = root_text;
    if (drafts_root_used) drafts_root_used(root);

    // Entries in the order the file system lists them; any folder whose name
    // does not begin with a dot is a draft.
    const DraftScan scan = scan_draft_folder(root);
    if (scan.error) {
        // The list stays empty, the buttons as they were.
        log(QStringLiteral("❌ 无法读取草稿目录：%1（%2）")
                .arg(root_text, QString::fromLocal8Bit(scan.error.message().c_str())),
            QStringLiteral("error"));
        return;
    }
    QStringList names;
    std::vector<qint64> modified;  // ms since the epoch, for sorting
    for (const DraftEntry& d : scan.drafts) {
        names << d.name;
        modified.push_back(d.modified_ms);
    }

    if (names.isEmpty()) {
        log(QStringLiteral("未扫描到任何草稿"), QStringLiteral("warning"));
        export_btn->setEnabled(false);
        check_btn->setEnabled(false);
        return;
    }
    // names and modified run in parallel: index i means the same draft in both. The time is kept
    // on the name cell under a role of its own and is not displayed. The queue state column starts
    // blank.
    for (qsizetype i = 0; i < names.size(); ++i) {
        auto* row = new QTreeWidgetItem(tree, {UNCHECKED, names[i], NOT_CHECKED_YET});
        row->setTextAlignment(Column::status, Qt::AlignCenter);
        row->setTextAlignment(Column::file_status, Qt::AlignCenter);
        row->setData(Column::name, Qt::UserRole + 1, modified[static_cast<std::size_t>(i)]);
    }
    sort_drafts();
    log(QStringLiteral("草稿扫描完成，共读取到【%1】个项目草稿").arg(names.size()),
        QStringLiteral("success"));
    // Sorting may have moved the rows, so the names are read back from the tree rather than taken
    // from names. Every row is then set one way or the other: with A, B and C listed and A and X
    // selected, A is ticked, B and C are unticked and X is kept as missing.
    if (draft_selection_) {
        QStringList listed;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            listed << tree->topLevelItem(i)->text(Column::name);
        const DraftSelection selection = select_drafts(listed, *draft_selection_);
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = tree->topLevelItem(i);
            row->setText(Column::status,
                         selection.ticked.contains(row->text(Column::name)) ? CHECKED : UNCHECKED);
        }
        selection_missing_ = selection.missing;
        log_selection(selection, log_line());
    }
    export_btn->setEnabled(true);
    check_btn->setEnabled(true);
}

void MainApp::toggle_check(const QPoint& viewport_pos) {
    QTreeWidgetItem* row = tree->itemAt(viewport_pos);
    if (!row) return;
    const int column = tree->columnAt(viewport_pos.x());
    // columnAt() gives -1 to the right of the last column. visualIndex() turns the column number
    // into its displayed position, so only a click in the leftmost column as shown toggles the
    // mark.
    if (column < 0 || tree->header()->visualIndex(column) != 0) return;
    row->setText(Column::status, row->text(Column::status) == UNCHECKED ? CHECKED : UNCHECKED);
}

// Both act on the rows the filter shows.
void MainApp::select_all() {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (!tree->topLevelItem(i)->isHidden())
            tree->topLevelItem(i)->setText(Column::status, CHECKED);
    }
}

void MainApp::deselect_all() {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (!tree->topLevelItem(i)->isHidden())
            tree->topLevelItem(i)->setText(Column::status, UNCHECKED);
    }
}

// Hidden rows count too. With A and B ticked and a filter showing only B, deselect_all() unticks B
// alone and this still returns A. Names come in the list's current order.
QStringList MainApp::get_selected() const {
    QStringList selected;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = tree->topLevelItem(i);
        if (row->text(Column::status) == CHECKED) selected << row->text(Column::name);
    }
    return selected;
}

}  // namespace tavrel
