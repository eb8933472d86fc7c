/*
 * Takes a RunRequest from the first check to the finished export job. check_run_start comes first:
 * it rewrites paths in the request and stores the output lock there, and the later functions read
 * those values. make_run_queue then settles the run id, from which make_export_job names the
 * report, so the queue has to exist before the job. A refusal travels as a value, and show_refusal
 * turns it into a box.
 */
#include "run_start.hpp"

#include <QDateTime>
#include <system_error>

#include "output_safety.hpp"
#include "run_report.hpp"
#include "settings_file.hpp"
#include "simulator_setup.hpp"

namespace fs = std::filesystem;

namespace tavrel {

QString automation_missing_text(const QString& problem) {
    // A build with the backend names what failed; one without it says where
    // the backend comes from.
    const QString backend = problem.isEmpty()
                                ? QStringLiteral("- Windows UI Automation 后端（仅 Windows 版本提供）\n")
                                : QStringLiteral("- Windows UI Automation 后端无法创建：%1\n").arg(problem);
    return QStringLiteral("缺少剪映自动化组件：\n") + backend +
           QStringLiteral(
               "- 剪映模拟器（未启用，可用参数 --simulator 或环境变量 TAVREL_EDITOR_SIMULATOR=1 启用）");
}

// Only the box is shown here; log_line is left for the caller to act on.
void show_refusal(const StartRefusal& refusal, UiPrompts& prompts) {
    switch (refusal.box) {
        case StartRefusal::Box::info:
            prompts.info(refusal.title, refusal.text);
            break;
        case StartRefusal::Box::warning:
            prompts.warning(refusal.title, refusal.text);
            break;
        case StartRefusal::Box::error:
            prompts.error(refusal.title, refusal.text);
            break;
    }
}

// The first check that fails ends the function, so one start shows at most one refusal. The
// request may already be changed by then: the editor path can be trimmed or filled in, and the
// output folder trimmed. Only an empty result means that the lock is held.
std::optional<StartRefusal> check_run_start(RunRequest& r, bool running, bool automation_available,
                                            const PathExists& path_exists,
                                            const std::function<QString()>& search_editor) {
    using Box = StartRefusal::Box;
    if (running)
        return StartRefusal{Box::info, QStringLiteral("提示"),
                            QStringLiteral("导出任务运行中，不可重复启动")};
    if (!automation_available)
        return StartRefusal{Box::error, QStringLiteral("依赖不全"),
                            automation_missing_text(r.automation_problem)};
    // A path of blanks becomes empty here and so leads to the search below instead of the "路径错误"
    // box.
    r.editor_path = r.editor_path.trimmed();
    if (!r.editor_path.isEmpty() && !path_exists(r.editor_path))
        return StartRefusal{
            Box::error, QStringLiteral("路径错误"),
            QStringLiteral("剪映主程序不存在：%1\n请重新设置剪映路径").arg(r.editor_path)};
    if (r.editor_path.isEmpty() && r.simulator && !r.simulator_editor.isEmpty())
        r.editor_path = r.simulator_editor;
    if (r.editor_path.isEmpty()) {
        // What the search finds is stored in the request, so that log_run_header can show it.
        r.editor_path = search_editor().trimmed();
        if (r.editor_path.isEmpty())
            return StartRefusal{Box::warning, QStringLiteral("提示"),
                                QStringLiteral("未找到剪映程序，请手动选择")};
    }
    if (r.drafts.isEmpty())
        return StartRefusal{Box::warning, QStringLiteral("提醒"),
                            QStringLiteral("请勾选需要导出的草稿")};
    r.output_folder = r.output_folder.trimmed();
    std::error_code ec;
    if (r.output_folder.isEmpty() || !fs::is_directory(to_path(r.output_folder), ec))
        return StartRefusal{Box::error, QStringLiteral("目录错误"),
                            QStringLiteral("导出文件夹无效")};
    // The clean-up before each export must never reach into the drafts: the
    // folder the list was read from and the one now shown are both checked.
    for (const QString& folder : {r.scanned_drafts_root, r.drafts_root.trimmed()}) {
        // An empty folder gives nothing to compare the output folder with.
        if (folder.isEmpty()) continue;
        if (auto overlap = folder_overlap_message(to_path(folder), to_path(r.output_folder)))
            return StartRefusal{Box::error, QStringLiteral("目录错误"),
                                QString::fromStdString(*overlap), /*log_line=*/true};
    }
    if (r.report_file) {
        const QString problem = report_path_problem(*r.report_file);
        if (!problem.isEmpty())
            return StartRefusal{Box::error, QStringLiteral("报告文件错误"), problem};
    }
    // Made absolute before the claim, so that the lock, the queue and the job all use the same
    // path. The claim comes last because each refusal above then returns without having taken a
    // lock.
    r.output_folder = absolute_folder(r.output_folder);
    LockClaim claim = claim_output_folder(to_path(r.output_folder));
    if (!claim.lock)
        return StartRefusal{Box::error,
                            claim.busy ? QStringLiteral("导出目录被占用") : QStringLiteral("目录错误"),
                            claim.refusal};
    // The request shares ownership of the lock, and make_export_job copies the pointer into the
    // job. The lock object therefore lives until the last of its holders lets go.
    r.output_lock = std::move(claim.lock);
    r.lock_notice = claim.notice;
    return std::nullopt;
}

RunQueue make_run_queue(const RunRequest& r, const fs::path& config_dir) {
    const bool resumed = r.resumed.has_value();
    RunQueue queue = resumed ? *r.resumed : RunQueue::of(r.drafts);
    const RunLogFolder logs(config_dir);
    std::error_code ec;
    // A resumed queue keeps its id, and with it the names of its log and report. One saved without
    // an id gets a new one, as a fresh queue does.
    if (queue.run_id.isEmpty() || !resumed) {
        QString id = run_id_for(QDateTime::currentDateTime());
        const QString base = id;
        // Either file is enough to make an id taken: if the base id has a log and "-2" has a
        // report, the run gets "-3". An error in exists() reads as false and so ends the search.
        for (int k = 2; fs::exists(logs.log_file(id), ec) || fs::exists(logs.report_file(id), ec);
             ++k)
            id = base + QStringLiteral("-%1").arg(k);
        queue.run_id = id;
    }
    // check_run_start trims the drafts folder only for its comparison, so it is trimmed again
    // here. The output folder is already absolute by now and is copied as it is.
    queue.drafts_root = absolute_folder(r.drafts_root.trimmed());
    queue.output_folder = r.output_folder;
    // The request's options replace the saved ones in a resumed queue too.
    queue.resolution = r.resolution;
    queue.framerate = r.framerate;
    return queue;
}

ExportJob make_export_job(const RunRequest& r, RunQueue queue, const fs::path& queue_file,
                          const fs::path& config_dir) {
    ExportJob job;
    job.drafts = r.drafts;
    job.output_folder = r.output_folder;
    job.resolution = r.resolution;
    job.framerate = r.framerate;
    // The run id has to be read before the queue is moved into the job below.
    job.reports.push_back(RunLogFolder(config_dir).report_file(queue.run_id));
    if (r.report_file) job.reports.push_back(*r.report_file);
    job.queue = std::move(queue);
    job.queue_file = queue_file;
    job.skip_existing = r.skip_existing;
    job.retries = r.retries;
    job.lock = r.output_lock;
    return job;
}

void log_run_header(const LogLine& log, const RunRequest& r, const fs::path& run_log,
                    double max_wait_hours) {
    const QString title_line = QString(50, QLatin1Char('='));
    const int count = static_cast<int>(r.drafts.size());
    // The run's log file starts with it: its videos are placeholders.
    if (r.simulator) log(simulator_warning(), QStringLiteral("warning"));
    log(title_line, QStringLiteral("title"));
    log(QStringLiteral("🚀 批量导出任务初始化"), QStringLiteral("title"));
    log(QStringLiteral("📁 剪映路径：%1").arg(r.editor_path), QStringLiteral("info"));
    log(QStringLiteral("📁 导出根目录：%1").arg(r.output_folder), QStringLiteral("info"));
    log(QStringLiteral("📄 待导出草稿总数：%1 个").arg(count), QStringLiteral("info"));
    // The 'g' format drops trailing zeros: 2.0 hours shows as 2 and 1.5 as 1.5.
    log(QStringLiteral("⏱️ 单个草稿最大等待: %1 小时")
            .arg(QString::number(max_wait_hours, 'g', 12)),
        QStringLiteral("info"));
    for (int i = 0; i < count; ++i)
        log(QStringLiteral("  [%1] %2").arg(i + 1).arg(r.drafts[i]), QStringLiteral("info"));
    log(title_line, QStringLiteral("title"));
    // Empty unless claiming the output folder left a notice in the request.
    if (!r.lock_notice.isEmpty()) log(r.lock_notice, QStringLiteral("warning"));
    log(QStringLiteral("📝 运行日志：%1").arg(from_path(run_log)), QStringLiteral("debug"));
    if (r.report_file)
        log(QStringLiteral("📝 运行报告：%1").arg(from_path(*r.report_file)),
            QStringLiteral("debug"));
}

}  // namespace tavrel
