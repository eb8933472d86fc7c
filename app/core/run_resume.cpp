#include "run_resume.hpp"

namespace tavrel {

std::optional<RunQueue> load_saved_queue(const std::filesystem::path& queue_file,
                                         const LogLine& log, UiPrompts& prompts) {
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

}  // namespace tavrel
