/*
 * Guards a draft's earlier outputs around its export. They are moved into a holding folder first,
 * and the resulting HeldOutput travels with the export until settle_held_output either commits or
 * restores it. A hold left by an interrupted run is put back separately, from what lies in the
 * output folder. The moving itself is done by HeldOutput; this code picks the places, decides by
 * setting and outcome, and turns each report into log lines.
 */
#include "held_outputs.hpp"

#include "settings_file.hpp"

namespace fs = std::filesystem;

namespace tavrel {

std::optional<HeldOutput> HeldOutputs::clean_old_export_file(const fs::path& root,
                                                             const QString& name,
                                                             const QString& safe_name) {
    // Checked before any path is built from it, because the names below are places whose content
    // gets moved. A name that leads out of the export folder must end here.
    const fs::path safe = to_path(safe_name);
    if (auto why = child_name_problem(root, safe)) {
        run_.log(QStringLiteral("❌ 草稿名「%1」在导出目录中没有安全的对应名称：%2，跳过此草稿")
                     .arg(name, QString::fromStdString(*why)),
                 QStringLiteral("error"));
        return std::nullopt;
    }
    // Each name stands for a folder and a video. A draft "A?" with the safe name "A_" gives the
    // folders A_ and A? and the videos A_.mp4 and A?.mp4; when both names are equal the second
    // pair is left out, so no place is listed twice.
    std::vector<fs::path> names = {safe};
    std::vector<fs::path> videos = {to_path(safe_name + QStringLiteral(".mp4"))};
    if (name != safe_name) {
        names.push_back(to_path(name));
        videos.push_back(to_path(name + QStringLiteral(".mp4")));
    }
    HeldOutput held =
        HeldOutput::hold(root, names, videos, run_.wall_time("yyyyMMdd-HHmmss").toStdString());
    // Refused and failed both end in nullopt, and the draft is skipped. Exporting with an old
    // video still in place could make it pass for the new one.
    switch (held.status()) {
        case HeldOutput::Status::refused:
            run_.log(
                QStringLiteral("❌ 导出目录中的 %1 %2，为保护其中的文件不做任何改动，跳过此草稿")
                    .arg(from_path(held.offending()), QString::fromStdString(held.reason())),
                QStringLiteral("error"));
            return std::nullopt;
        case HeldOutput::Status::failed:
            run_.log(QStringLiteral("清理旧文件夹失败：%1 %2")
                         .arg(from_path(held.offending()), QString::fromStdString(held.reason())),
                     QStringLiteral("error"));
            run_.log(QStringLiteral("❌ 旧输出无法移开，跳过此草稿，以免把旧视频当成新导出"),
                     QStringLiteral("error"));
            return std::nullopt;
        case HeldOutput::Status::ok:
            break;
    }
    for (const HeldItem& item : held.items()) {
        const QString what = from_path(item.original.filename());
        // The type is read at the held path, since the original place is empty after the move.
        // symlink_status describes a link itself and not its target.
        const bool file = fs::is_regular_file(fs::symlink_status(item.held));
        run_.log((file ? QStringLiteral("🧹 清理历史残留文件：%1（暂存到 "
                                        "%2，导出失败时放回）")
                       : QStringLiteral("🧹 清理历史残留文件夹：%1（暂存到 "
                                        "%2，导出失败时放回）"))
                     .arg(what, from_path(held.folder())),
                 QStringLiteral("debug"));
    }
    return held;
}

void HeldOutputs::settle_held_output(HeldOutput& held, bool success) {
    // A draft without earlier outputs has nothing to settle, whatever the outcome.
    if (held.empty()) return;
    if (success) {
        // Without the setting the replaced outputs are deleted.
        const bool keep = run_.setting_flag("keep_replaced_outputs", false);
        const HoldReport report = held.commit(keep);
        for (const HeldItem& item : report.done)
            run_.log(keep ? QStringLiteral("🧹 被替换的旧输出保留在：%1")
                                .arg(from_path(item.held))
                          : QStringLiteral("🧹 已删除被替换的旧输出：%1")
                                .arg(from_path(item.original.filename())),
                     QStringLiteral("debug"));
        // An old output that could not be dropped is a warning with its location; the export still
        // counts as successful.
        for (const auto& [item, why] : report.left)
            run_.log(QStringLiteral("⚠️ 被替换的旧输出仍在 %1（%2）")
                         .arg(from_path(item.held), QString::fromStdString(why)),
                     QStringLiteral("warning"));
        return;
    }
    // On failure the old outputs return to their original places. What cannot go back stays in the
    // holding folder, and the log names both paths so the user can move it by hand.
    const HoldReport report = held.restore();
    for (const HeldItem& item : report.done)
        run_.log(QStringLiteral("♻️ 已放回导出前的旧输出：%1")
                     .arg(from_path(item.original)),
                 QStringLiteral("warning"));
    for (const auto& [item, why] : report.left)
        run_.log(
            QStringLiteral("⚠️ 旧输出未能放回 %1，仍暂存在 %2（%3）")
                .arg(from_path(item.original), from_path(item.held), QString::fromStdString(why)),
            QStringLiteral("warning"));
}

void HeldOutputs::restore_interrupted_holds(const fs::path& root) {
    // No HeldOutput from the earlier run exists any more, so the holds are found from the root
    // folder alone. Entries that stay behind are logged with the reason.
    const HoldReport report = restore_leftover_holds(root);
    for (const HeldItem& item : report.done)
        run_.log(QStringLiteral("♻️ 已放回上次中断的导出暂存的旧输出：%1")
                     .arg(from_path(item.original)),
                 QStringLiteral("warning"));
    for (const auto& [item, why] : report.left)
        run_.log(QStringLiteral("⚠️ 上次中断的导出暂存的旧输出留在 %1（%2）")
                     .arg(from_path(item.held), QString::fromStdString(why)),
                 QStringLiteral("warning"));
}

}  // namespace tavrel
