/*
 * Reads the saved queue of the last run and works out what the next one takes from it: every job
 * for a resume, the failed ones for a retry, and its folders when no others were given. The caller
 * holds the RunQueue between these steps and passes it in. A fresh start uses none of that and
 * only peeks at the file to mention unfinished work.
 */
#include "run_resume.hpp"

#include <system_error>

#include "settings_file.hpp"

namespace tavrel {

std::optional<RunQueue> load_saved_queue(const std::filesystem::path& queue_file,
                                         const LogLine& log, UiPrompts& prompts) {
    // Only QueueFileCorrupt is handled; any other exception goes on to the caller. The caller gets
    // the same empty result for a corrupt file as for an absent one, the difference being the box
    // and the log line.
    try {
        return QueueStore(queue_file).load();
    } catch (const QueueFileCorrupt& e) {
        const QString text = QString::fromUtf8(e.what());
        log(QStringLiteral("⚠️ %1").arg(text), QStringLiteral("warning"));
        prompts.warning(QStringLiteral("运行队列"), text);
        return std::nullopt;
    }
}

Resumed prepare_resume(RunQueue& queue) {
    Resumed out;
    for (Job& j : queue.jobs) {
        out.names << j.name;
        // One done, one failed and one waiting job give three names and done = 1, and the failed
        // job becomes waiting with its message cleared. Done jobs keep their state.
        if (is_done(j.state))
            ++out.done;
        else if (j.state != JobState::waiting) {
            // Interrupted or failed: tried again from the start.
            j.state = JobState::waiting;
            j.message.clear();
        }
    }
    return out;
}

QStringList retry_list(const RunQueue& last, const QStringList& listed, const LogLine& log) {
    const QStringList failed = last.names_in(JobState::failed);
    QStringList out;
    for (const QString& name : listed)
        if (failed.contains(name)) out << name;
    // Comparing sizes is enough as long as no name is listed twice: with A and B failed and only A
    // listed, 1 < 2 and B is reported.
    if (out.size() < failed.size()) {
        QStringList missing;
        for (const QString& n : failed)
            if (!out.contains(n)) missing << n;
        log(QStringLiteral("⚠️ 上次失败的草稿不在列表中：%1")
                .arg(missing.join(QStringLiteral("、"))),
            QStringLiteral("warning"));
    }
    log(QStringLiteral("🔁 重试上次失败的 %1 个草稿").arg(out.size()), QStringLiteral("info"));
    return out;
}

void reuse_saved_folders(const RunQueue& last, bool drafts_given, bool output_given,
                         QString& drafts_root, QString& output_folder, const LogLine& log) {
    // The folders are compared as text, so another spelling of the same folder is still replaced
    // and logged.
    if (!drafts_given && !last.drafts_root.isEmpty() && last.drafts_root != drafts_root) {
        drafts_root = last.drafts_root;
        log(QStringLiteral("📂 沿用上次运行的草稿目录：%1").arg(drafts_root),
            QStringLiteral("info"));
    }
    if (!output_given && !last.output_folder.isEmpty() && last.output_folder != output_folder) {
        output_folder = last.output_folder;
        log(QStringLiteral("📂 沿用上次运行的导出目录：%1").arg(output_folder),
            QStringLiteral("info"));
    }
}

void note_unfinished_run(const std::filesystem::path& queue_file, const LogLine& log) {
    std::optional<RunQueue> last;
    // The note is only a hint, so a file that cannot be read or parsed gives no message and does
    // not hold up the new run.
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(queue_file, ec)) return;
        last = RunQueue::from_json(read_json_file(queue_file));
    } catch (const std::exception&) {
        return;
    }
    if (!last || last->finished || last->jobs.empty()) return;
    const RunTotals t = last->totals();
    log(QStringLiteral("ℹ️ 上次的导出任务没有完成（已完成 %1/%2 个草稿）。本次开始新的任务；"
                       "要继续上次的任务，请使用 --resume")
            .arg(t.exported + t.skipped)
            .arg(t.drafts),
        QStringLiteral("warning"));
}

}  // namespace tavrel
