// MainApp: the export run ("开始导出", "停止任务"), its hand-over to the worker
// thread, and the output check ("检测文件").
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <system_error>
#include <thread>
#include <vector>

#include "editor_tools.hpp"
#include "editor_tree.hpp"
#include "main_app.hpp"
#include "output_check.hpp"
#include "output_safety.hpp"
#include "run_report.hpp"
#include "run_start.hpp"

namespace fs = std::filesystem;

namespace tavrel {

// Must be called on the window's thread, since it reads the editor path from a widget. The worker
// receives copies and shared pointers, and talks to the window through link_ alone, so nothing in
// the context depends on the window staying alive.
RunContext MainApp::run_context() {
    RunContext context;
    context.observer = std::make_shared<WindowObserver>(link_);
    context.settings = std::make_shared<WindowSettings>(link_);
    context.running = run_flag_;
    context.stop_now = stop_now_flag;
    context.platform = platform_;
    context.automation = automation_;
    context.clock = clock_;
    context.profile = editor_profile();
    context.diagnostics_folder = from_path(RunLogFolder(config_dir_).dir());
    context.editor_path = jianying_path();
    context.launch_editor = [link = link_] { return launch_editor_through(link); };
    return context;
}

kestrum::LogHook MainApp::toolkit_log_hook() {
    // Captures link_ by value and not this, because the hook may be called after the window is
    // destroyed. The line is posted because log() touches widgets, which belong to the window's
    // thread.
    return [link = link_](kestrum::LogLevel level, const std::string& message) {
        const QString text = QString::fromStdString(message);
        const QString tag = level == kestrum::LogLevel::error     ? QStringLiteral("error")
                            : level == kestrum::LogLevel::warning ? QStringLiteral("warning")
                                                                  : QStringLiteral("debug");
        link->post([text, tag](MainApp& app) { app.log(text, tag); });
    };
}

// The two arguments differ on null: a null automation replaces the current one, while a null
// platform keeps it. A run already started goes on with the objects copied into its context.
void MainApp::set_editor_backend(std::shared_ptr<kestrum::automation::UiAutomation> automation,
                                 std::shared_ptr<kestrum::automation::Platform> platform) {
    automation_ = std::move(automation);
    if (platform) platform_ = std::move(platform);
}

bool MainApp::start_export() {
    return start_run(get_selected(), std::nullopt);
}

// Shared by fresh and resumed runs. All refusals come before the queue is made, the buttons change
// or is_running is set, so a refused start leaves no run state to undo. True means that the worker
// thread was started, not that the export succeeded.
bool MainApp::start_run(const QStringList& drafts, std::optional<RunQueue> resumed) {
    if (editor_check_running) {
        log(QStringLiteral("❌ 正在检查剪映界面，检查结束后再导出"), QStringLiteral("error"));
        prompts_->warning(QStringLiteral("提示"),
                          QStringLiteral("正在检查剪映界面，检查结束后再导出"));
        return false;
    }
    RunRequest request;
    request.drafts = drafts;
    request.resumed = std::move(resumed);
    request.editor_path = jianying_path();
    request.drafts_root = drafts_root();
    request.scanned_drafts_root = scanned_drafts_root_;
    request.output_folder = export_folder();
    request.resolution = resolution_var();
    request.framerate = framerate_var();
    request.report_file = report_file_;
    request.skip_existing = skip_existing();
    request.retries = draft_retries_;
    request.simulator = editor_simulator_;
    request.simulator_editor = simulator_editor;
    request.automation_problem = QString::fromStdString(platform_->ui_automation_problem());
    // The search delivers its result through the path entry, so the text is read again afterwards.
    // run_context() below also reads the entry afresh and therefore sees a path found here.
    const auto search = [this] {
        auto_search_jianying();
        return jianying_path();
    };
    // A value here means refusal and carries the text to show. Automation must be both supported
    // and set: in simulator mode with no backend handed over yet, the first half is true and the
    // whole is false.
    if (auto refused = check_run_start(request, is_running, automation_available() && automation_,
                                       path_exists_, search)) {
        // Unattended, the prompt itself goes to the log.
        if (refused->log_line && !unattended)
            log(QStringLiteral("❌ ") + refused->text, QStringLiteral("error"));
        show_refusal(*refused, *prompts_);
        return false;
    }
    if (drafts_root_used) drafts_root_used(to_path(scanned_drafts_root_));

    // The run's queue: a fresh one, or the resumed run's with its states.
    RunQueue queue = make_run_queue(request, config_dir_);
    // Opened before the header is logged, because log() also writes each line to run_log_.
    open_run_log(queue.run_id);
    for (const Job& j : queue.jobs) show_job_state(j);
    log_run_header(log_line(), request, run_log_.path(),
                   timeout_config.get_number("max_wait_hours", 3));

    const int count = static_cast<int>(drafts.size());
    scan_btn->setEnabled(false);
    export_btn->setEnabled(false);
    check_btn->setEnabled(false);
    retry_btn->setEnabled(false);
    stop_btn->setEnabled(true);
    progress->setMaximum(count);
    progress->setValue(0);
    progress_label->setText(QStringLiteral("0/%1").arg(count));
    // Set before the thread starts: the worker reads this same atomic as context.running and could
    // otherwise find it false, as if a stop had been asked for.
    is_running = true;
    // Drops the previous run's outcome, so finish_export_ui() cannot report an old exit code for
    // this run.
    last_outcome_.reset();

    ExportJob job = make_export_job(request, std::move(queue), queue_file(), config_dir_);
    auto done = std::make_shared<std::promise<void>>();
    worker_finished_ = done->get_future().share();
    // The captures are evaluated here, on the window's thread, before the worker begins. The
    // thread is detached so that closing the window need not wait for it; worker_finished_ becomes
    // ready only after run() has returned, which gives callers something to wait on.
    std::thread([context = run_context(), job = std::move(job), done] {
        RunEngine(context).run(job);
        done->set_value();
    }).detach();
    emit run_started();
    return true;
}

// Only lowers the flag shared with the worker. The buttons stay as they are until
// finish_export_ui() runs, and stop_now_flag is not raised.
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
    // The outcome has to be stored through set_last_outcome() before this is called; without one
    // the run counts as exit code 2.
    const int code = last_outcome_ ? last_outcome_->exit_code() : 2;
    apply_when_done(code);
    emit run_finished(code);
}

void MainApp::check_files_after(const RunQueue* run) {
    // After a run on a --select list, the drafts of the run are checked (the
    // others were never meant to be exported); otherwise every listed draft.
    QSet<QString> in_run;
    if (run && draft_selection_)
        for (const Job& j : run->jobs) in_run.insert(j.name);
    QStringList names;
    std::vector<int> rows;  // the tree's row of each checked name
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        const QString name = tree->topLevelItem(row)->text(Column::name);
        // An empty set means no restriction. For rows A, B and C and a run of A and C, names
        // becomes A, C and rows becomes 0, 2, so a result for index 1 is written to row 2. The
        // rows are positions, so the tree must not be sorted or refilled before the results are
        // in.
        if (!in_run.isEmpty() && !in_run.contains(name)) continue;
        names << name;
        rows.push_back(row);
    }
    check_output_files(
        export_folder(), names, log_line(), *prompts_,
        [this, rows](int i, bool found) {
            tree->topLevelItem(rows[static_cast<size_t>(i)])
                ->setText(Column::file_status,
                          found ? QStringLiteral("✅ 已存在") : QStringLiteral("❌ 不存在"));
        },
        run);
}

void MainApp::export_editor_tree() {
    if (!automation_) {
        log(QStringLiteral("❌ 缺少 UI Automation 支持，无法读取剪映窗口"), QStringLiteral("error"));
        return;
    }
    inspect_btn->setEnabled(false);
    log(QStringLiteral("🔍 正在读取剪映窗口的界面结构..."));
    const fs::path base =
        editor_tree_base(RunLogFolder(config_dir_).dir(), QDateTime::currentDateTime());
    // The editor path is read while the captures are built, still on the window's thread. The
    // thread holds its own shared pointers and never touches this, so it may outlast the window.
    std::thread([link = link_, automation = automation_, platform = platform_,
                 editor = jianying_path(), base] {
        kestrum::automation::ComScope com(*platform);
        QString message, tag = QStringLiteral("success");
        try {
            const kestrum::EditorInspection dump =
                inspect_editor_window(automation, *editor_profile(), *platform, editor);
            std::error_code ec;
            fs::create_directories(base.parent_path(), ec);
            fs::path json = base, text = base;
            // Appends to the name where replace_extension() would cut it at the last dot: a base
            // of "tree.1" becomes "tree.1.json", not "tree.json".
            json += ".json";
            text += ".txt";
            kestrum::write_inspection(dump, json);
            kestrum::write_inspection(dump, text);
            message = QStringLiteral("✅ 剪映的界面结构已写入 %1 与 .txt（%2 个控件，当前界面：%3）")
                          .arg(QDir::toNativeSeparators(from_path(json)),
                               QString::number(dump.controls),
                               dump.screen.empty() ? QStringLiteral("未找到剪映窗口")
                                                   : QString::fromStdString(dump.screen));
        } catch (const std::exception& e) {
            message = QStringLiteral("❌ 无法写出界面结构：%1").arg(QString::fromUtf8(e.what()));
            tag = QStringLiteral("error");
        }
        // Success and a caught exception both end here, so the button disabled above is enabled
        // again either way, on the window's thread.
        link->post([message, tag](MainApp& app) {
            app.log(message, tag);
            app.inspect_btn->setEnabled(true);
        });
    }).detach();
}

}  // namespace tavrel
