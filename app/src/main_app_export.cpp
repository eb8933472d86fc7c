// MainApp: the export run ("开始导出", "停止任务"), its hand-over to the worker
// thread, and the output check ("检测文件").
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <system_error>
#include <thread>

#include <QDateTime>

#include "main_app.hpp"
#include "output_safety.hpp"
#include "run_report.hpp"

namespace fs = std::filesystem;

namespace tavrel {
namespace {
const QString kTitleLine = QString(50, QLatin1Char('='));
}

WorkerContext MainApp::worker_context() {
    return WorkerContext{link_, run_flag_, platform_, automation_, clock_};
}

kestrum::LogHook MainApp::toolkit_log_hook() {
    return [link = link_](kestrum::LogLevel level, const std::string& message) {
        const QString text = QString::fromStdString(message);
        const QString tag = level == kestrum::LogLevel::error     ? QStringLiteral("error")
                            : level == kestrum::LogLevel::warning ? QStringLiteral("warning")
                                                                  : QStringLiteral("debug");
        link->post([text, tag](MainApp& app) { app.log(text, tag); });
    };
}

void MainApp::set_editor_backend(std::shared_ptr<kestrum::automation::UiAutomation> automation,
                                 std::shared_ptr<kestrum::automation::Platform> platform) {
    automation_ = std::move(automation);
    if (platform) platform_ = std::move(platform);
}

bool MainApp::start_export() {
    return start_run(get_selected(), std::nullopt);
}

bool MainApp::start_run(const QStringList& drafts, std::optional<RunQueue> resumed) {
    if (is_running) {
        prompts_->info(QStringLiteral("提示"), QStringLiteral("导出任务运行中，不可重复启动"));
        return false;
    }
    if (!automation_available() || !automation_) {
        prompts_->error(QStringLiteral("依赖不全"), automation_missing_text());
        return false;
    }
    QString editor_path = jianying_path().trimmed();
    if (!editor_path.isEmpty() && !path_exists_(editor_path)) {
        prompts_->error(
            QStringLiteral("路径错误"),
            QStringLiteral("剪映主程序不存在：%1\n请重新设置剪映路径").arg(editor_path));
        return false;
    }
    if (editor_path.isEmpty()) {
        auto_search_jianying();
        editor_path = jianying_path().trimmed();
        if (editor_path.isEmpty()) {
            prompts_->warning(QStringLiteral("提示"), QStringLiteral("未找到剪映程序，请手动选择"));
            return false;
        }
    }
    if (drafts.isEmpty()) {
        prompts_->warning(QStringLiteral("提醒"), QStringLiteral("请勾选需要导出的草稿"));
        return false;
    }
    const QString output = export_folder().trimmed();
    std::error_code ec;
    if (output.isEmpty() || !fs::is_directory(to_path(output), ec)) {
        prompts_->error(QStringLiteral("目录错误"), QStringLiteral("导出文件夹无效"));
        return false;
    }
    // The clean-up before each export must never reach into the drafts: the
    // folder the list was read from and the one now shown are both checked.
    for (const QString& folder : {scanned_drafts_root_, drafts_root().trimmed()}) {
        if (folder.isEmpty()) continue;
        if (auto overlap = folder_overlap_message(to_path(folder), to_path(output))) {
            const QString text = QString::fromStdString(*overlap);
            // Unattended, the prompt itself goes to the log.
            if (!unattended) log(QStringLiteral("❌ ") + text, QStringLiteral("error"));
            prompts_->error(QStringLiteral("目录错误"), text);
            return false;
        }
    }
    if (report_file_) {
        const QString problem = report_path_problem(*report_file_);
        if (!problem.isEmpty()) {
            prompts_->error(QStringLiteral("报告文件错误"), problem);
            return false;
        }
    }
    if (drafts_root_used) drafts_root_used(to_path(scanned_drafts_root_));

    // The run's queue: a fresh one, or the resumed run's with its states.
    RunQueue queue = resumed ? std::move(*resumed) : RunQueue::of(drafts);
    const RunLogFolder logs(config_dir_);
    if (queue.run_id.isEmpty() || !resumed) {
        QString id = run_id_for(QDateTime::currentDateTime());
        const QString base = id;
        for (int k = 2; fs::exists(logs.log_file(id), ec) || fs::exists(logs.report_file(id), ec);
             ++k)
            id = base + QStringLiteral("-%1").arg(k);
        queue.run_id = id;
    }
    queue.drafts_root = drafts_root().trimmed();
    queue.output_folder = output;
    queue.resolution = resolution_var();
    queue.framerate = framerate_var();
    open_run_log(queue.run_id);
    for (const Job& j : queue.jobs) show_job_state(j);

    const int count = static_cast<int>(drafts.size());
    log(kTitleLine, QStringLiteral("title"));
    log(QStringLiteral("🚀 批量导出任务初始化"), QStringLiteral("title"));
    log(QStringLiteral("📁 剪映路径：%1").arg(editor_path));
    log(QStringLiteral("📁 导出根目录：%1").arg(output));
    log(QStringLiteral("📄 待导出草稿总数：%1 个").arg(count));
    log(QStringLiteral("⏱️ 单个草稿最大等待: %1 小时")
            .arg(QString::number(timeout_config.get_number("max_wait_hours", 3), 'g', 12)));
    for (int i = 0; i < count; ++i) log(QStringLiteral("  [%1] %2").arg(i + 1).arg(drafts[i]));
    log(kTitleLine, QStringLiteral("title"));
    log(QStringLiteral("📝 运行日志：%1").arg(from_path(run_log_path_)), QStringLiteral("debug"));
    if (report_file_)
        log(QStringLiteral("📝 运行报告：%1").arg(from_path(*report_file_)), QStringLiteral("debug"));

    scan_btn->setEnabled(false);
    export_btn->setEnabled(false);
    check_btn->setEnabled(false);
    retry_btn->setEnabled(false);
    stop_btn->setEnabled(true);
    progress->setMaximum(count);
    progress->setValue(0);
    progress_label->setText(QStringLiteral("0/%1").arg(count));
    is_running = true;
    last_outcome_.reset();

    ExportJob job;
    job.drafts = drafts;
    job.output_folder = output;
    job.resolution = resolution_var();
    job.framerate = framerate_var();
    job.queue = std::move(queue);
    job.queue_file = queue_file();
    job.reports.push_back(logs.report_file(job.queue->run_id));
    if (report_file_) job.reports.push_back(*report_file_);
    job.skip_existing = skip_existing();
    job.retries = draft_retries_;
    auto done = std::make_shared<std::promise<void>>();
    worker_finished_ = done->get_future().share();
    std::thread([context = worker_context(), job = std::move(job), done] {
        ExportWorker(context).export_thread_work(job);
        done->set_value();
    }).detach();
    return true;
}

void MainApp::stop_export() {
    is_running = false;
    log(QStringLiteral("🛑 用户下发停止指令，终止导出流程"),
        QStringLiteral("warning"));
}

void MainApp::set_export_progress(int done, int total) {
    progress->setValue(done);
    progress_label->setText(QStringLiteral("%1/%2").arg(done).arg(total));
}

void MainApp::finish_export_ui() {
    retry_btn->setEnabled(true);
    scan_btn->setEnabled(true);
    export_btn->setEnabled(true);
    check_btn->setEnabled(true);
    stop_btn->setEnabled(false);
    update_status(QStringLiteral("就绪"));
    const int code = last_outcome_ ? last_outcome_->exit_code() : 2;
    apply_when_done(code);
    emit run_finished(code);
}

void MainApp::check_files() {
    const QString output = export_folder().trimmed();
    std::error_code ec;
    const fs::path root = to_path(output);
    if (output.isEmpty() || !fs::is_directory(root, ec)) {
        prompts_->error(QStringLiteral("目录错误"), QStringLiteral("导出文件夹无效"));
        return;
    }
    log(kTitleLine, QStringLiteral("title"));
    log(QStringLiteral("🔍 开始检测视频文件"), QStringLiteral("title"));
    int found = 0, total = 0;
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = tree->topLevelItem(row);
        const QString name = item->text(Column::name);
        const QString safe = safe_filename(name);
        const std::vector<fs::path> candidates =
            video_candidates(root, name, safe, CandidateOrder::output_check);
        if (auto video = first_valid_video(candidates)) {
            item->setText(Column::file_status, QStringLiteral("✅ 已存在"));
            log(QStringLiteral("  ✅ %1 -> %2 (大小: %3 MB)")
                    .arg(name, from_path(video->first), mib(video->second, 2)),
                QStringLiteral("success"));
            ++found;
        } else {
            item->setText(Column::file_status, QStringLiteral("❌ 不存在"));
            if (candidates.size() >= 2)
                log(QStringLiteral("  ❌ %1 未找到 (检查: %2\n      %3 等)")
                        .arg(name, from_path(candidates[0]), from_path(candidates[1])),
                    QStringLiteral("error"));
            else
                log(QStringLiteral("  ❌ %1 未找到 (名称不能用作导出目录中的文件名)").arg(name),
                    QStringLiteral("error"));
        }
        ++total;
    }
    log(QStringLiteral("📊 检测完成，找到 %1/%2 个有效视频").arg(found).arg(total),
        found > 0 ? QStringLiteral("success") : QStringLiteral("error"));
    log(kTitleLine, QStringLiteral("title"));
}

}  // namespace tavrel
