/*
 * Exports a queue of editor drafts to video, one after another, and keeps the state of the run in
 * a queue file and in reports. run() is the entry: it hands the work to run_drafts(), then settles
 * the drafts still open and announces the outcome, also when run_drafts() threw. For a draft that
 * is neither passed over nor refused, control goes down through export_with_retries(),
 * export_once() and send_and_watch() to the render monitor, and comes back up to finish_draft().
 * The steps share the output root, the success and failure counts and the lists of what this run
 * has written; run_drafts() resets these first, so the draft steps depend on it. Stops are noticed
 * by asking run_.running() between steps.
 */
#include "run_engine.hpp"

#include <algorithm>
#include <system_error>
#include <typeinfo>
#include <utility>

#include "dialog_closer.hpp"
#include "editor_recovery.hpp"
#include "editor_tree.hpp"
#include "kestrum/automation/editor_check.hpp"
#include "kestrum/exceptions.hpp"
#include "render_monitor.hpp"
#include "run_report.hpp"
#include "settings_file.hpp"
#include "video_files.hpp"

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#endif

namespace fs = std::filesystem;
using kestrum::automation::Control;
using kestrum::automation::ControlType;

namespace tavrel {
namespace {

const QString kTitleLine = QString(50, QLatin1Char('='));
const QString kDraftLine = QString(40, QLatin1Char('-'));

// The demangled name where the GNU ABI offers it, otherwise whatever typeid gives. The exception
// is taken by reference to its base, and typeid still yields the thrown type because
// std::exception is polymorphic.
QString type_name(const std::exception& e) {
    const char* raw = typeid(e).name();
#if defined(__GNUG__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        QString out = QString::fromUtf8(demangled);
        // __cxa_demangle allocates its result with malloc, so it has to go back through free, and
        // only after the QString has taken its own copy.
        std::free(demangled);
        return out;
    }
#endif
    return QString::fromUtf8(raw);
}

// The diagnostic detail logged after an error line: its type, its message and
// the chain of causes.
QString diagnostic(const std::exception& e) {
    QString out = QStringLiteral("%1: %2").arg(type_name(e), QString::fromUtf8(e.what()));
    const auto* err = dynamic_cast<const kestrum::Error*>(&e);
    // Only the library's own errors carry a cause; any other exception gives a single line.
    std::exception_ptr cause = err ? err->cause() : nullptr;
    // An exception_ptr can only be looked into by throwing it again. A library error hands on its
    // own cause and the walk continues; a standard exception is printed and ends it; anything else
    // ends it without a line. An Error caused by an Error caused by a std::runtime_error therefore
    // gives one line and two "caused by" lines.
    while (cause) {
        try {
            std::rethrow_exception(cause);
        } catch (const kestrum::Error& c) {
            out += QStringLiteral("\n  caused by %1: %2")
                       .arg(type_name(c), QString::fromUtf8(c.what()));
            cause = c.cause();
        } catch (const std::exception& c) {
            out += QStringLiteral("\n  caused by %1: %2")
                       .arg(type_name(c), QString::fromUtf8(c.what()));
            cause = nullptr;
        } catch (...) {
            cause = nullptr;
        }
    }
    return out;
}

// Recognises a missing file in both forms it can arrive in, the library's own error and the
// standard filesystem error. send_and_watch() uses this to tell a failure worth a recovery from
// one it must pass on.
bool is_file_not_found(const std::exception& e) {
    if (dynamic_cast<const kestrum::FileNotFoundError*>(&e)) return true;
    if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e))
        return fe->code() == std::errc::no_such_file_or_directory;
    return false;
}

// Any text other than the two listed, including an empty one, falls back to 1080P, so an unknown
// setting never stops a run.
kestrum::ExportResolution resolution_of(const QString& text) {
    if (text == QLatin1String("1280x720")) return kestrum::ExportResolution::RES_720P;
    if (text == QLatin1String("3840x2160")) return kestrum::ExportResolution::RES_4K;
    return kestrum::ExportResolution::RES_1080P;
}

// As with the resolution, unlisted text falls back, here to 30 frames.
kestrum::ExportFramerate framerate_of(const QString& text) {
    if (text == QLatin1String("24")) return kestrum::ExportFramerate::FR_24;
    if (text == QLatin1String("25")) return kestrum::ExportFramerate::FR_25;
    if (text == QLatin1String("50")) return kestrum::ExportFramerate::FR_50;
    if (text == QLatin1String("60")) return kestrum::ExportFramerate::FR_60;
    return kestrum::ExportFramerate::FR_30;
}

}  // namespace

// One pass of the loop in run_drafts(). The job is a reference into queue.jobs, so that container
// must not grow or shrink while a Draft lives. i counts from 1 for display; anything that indexes
// the queue uses i - 1.
struct RunEngine::Draft {
    Job& job;
    int i;
    int n;
    QString name;
};

// The order of the tests decides. A stop gives 130 even when drafts failed; an error before any
// draft was started, such as a failed connection, gives 2; an error after the first start, or a
// draft failed or left open, gives 1. A run that merely passed over every draft gives 0.
int RunOutcome::exit_code() const {
    if (queue.stopped) return 130;
    if (!started_drafts && !run_error.isEmpty()) return 2;
    const RunTotals t = queue.totals();
    if (t.failed > 0 || t.waiting > 0 || t.exporting > 0 || !run_error.isEmpty()) return 1;
    return 0;
}

RunEngine::RunEngine(RunContext context) : run_(std::move(context)) {}

// Runs the whole job on the calling thread. No exception from run_drafts() leaves here, because
// the lock, the running flag and the observer's final call all depend on the lines after the try
// block.
void RunEngine::run(const ExportJob& job) {
    const RunContext& ctx = run_.context();
    // COM for this thread first, released at the very end whatever happens.
    kestrum::automation::ComScope com(*ctx.platform);
    RunOutcome outcome;
    // A queue handed in is a resumed run, and its jobs keep the states they had; without one, a
    // new queue is built from the drafts.
    outcome.queue = job.queue ? *job.queue : RunQueue::of(job.drafts);
    try {
        run_drafts(job, outcome);
    } catch (const std::exception& e) {
        outcome.run_error = QString::fromUtf8(e.what());
        run_.log(QStringLiteral("❌ 导出主线异常：%1").arg(outcome.run_error),
                 QStringLiteral("error"));
        run_.log(diagnostic(e), QStringLiteral("debug"));
    } catch (...) {
        outcome.run_error = QStringLiteral("未知错误");
        run_.log(QStringLiteral("❌ 导出主线异常：未知错误"), QStringLiteral("error"));
    }
    // Every draft accounted for: what the run never reached is stopped (a
    // stop) or failed with the run's error.
    RunQueue& q = outcome.queue;
    // An error takes precedence over a stop: exit_code() tests stopped first, so setting it here
    // as well would hide the error behind 130.
    if (!run_.running() && outcome.run_error.isEmpty()) q.stopped = true;
    for (Job& j : q.jobs) {
        // A job can still be exporting here when an exception left run_drafts() in the middle of a
        // draft, so both open states have to be closed.
        if (j.state == JobState::waiting || j.state == JobState::exporting) {
            if (!outcome.run_error.isEmpty()) {
                j.state = JobState::failed;
                j.message = outcome.run_error;
            } else {
                j.state = JobState::stopped;
                j.message = QStringLiteral("任务已停止，未导出");
            }
            ctx.observer->job_changed(j);
        }
    }
    q.ended = run_.wall_date_time();
    q.finished = true;
    persist(job, q);
    // The order matters: the last save happens while the lock is still held, and the running flag
    // is cleared before the observer hears of the end, so a handler that reads the flag finds the
    // run over.
    if (job.lock) job.lock->release();
    ctx.running->store(false);
    ctx.observer->run_ended(outcome);
}

// Writes the queue file, if one is set, and every report. It is called after nearly every change
// of state, so a failure is only logged as a warning: a full disk must not end an export that is
// going well.
void RunEngine::persist(const ExportJob& job, const RunQueue& queue) {
    if (!job.queue_file.empty()) {
        try {
            QueueStore(job.queue_file).save(queue);
        } catch (const std::exception& e) {
            run_.log(QStringLiteral("⚠️ 运行队列保存失败：%1")
                         .arg(QString::fromUtf8(e.what())),
                     QStringLiteral("warning"));
        }
    }
    // Each report has its own try block, so one that cannot be written does not keep the others
    // from being written.
    for (const fs::path& report : job.reports) {
        try {
            write_report(report, queue);
        } catch (const std::exception& e) {
            run_.log(QStringLiteral("⚠️ 运行报告写入失败：%1")
                         .arg(QString::fromUtf8(e.what())),
                     QStringLiteral("warning"));
        }
    }
}

// Every line of the controller goes to the run's log (and its file): its
// wait figures and trace lines as debug lines, its warnings and errors as
// such. Every controller of the run, also one made after a relaunch, takes
// these options.
void RunEngine::set_up_controller_options() {
    // Starts from empty options, so that nothing from an earlier run of the same engine carries
    // over.
    run_.controller_options = {};
    run_.controller_options.pacing = run_.pacing();
    // This callback and the log callback below capture the engine itself, so the engine must
    // outlive every controller made with these options.
    run_.controller_options.stop_now = [this] { return run_.stop_now(); };
    run_.controller_options.profile = run_.context().profile;
    run_.controller_options.log = [this](kestrum::LogLevel level, const std::string& message) {
        const QString text = QString::fromStdString(message);
        switch (level) {
            case kestrum::LogLevel::error:
                run_.log(text, QStringLiteral("error"));
                break;
            case kestrum::LogLevel::warning:
                run_.log(text, QStringLiteral("warning"));
                break;
            default:
                run_.log(text, QStringLiteral("debug"));
        }
    };
}

// Tries to attach to the editor, and on failure launches it and tries exactly once more. It
// returns a usable controller or throws; when both tries fail, the error thrown is a message for
// the user and the real causes are in the log.
std::unique_ptr<kestrum::JianyingController> RunEngine::connect_editor(kestrum::Pacer& paced) {
    const auto& automation = run_.context().automation;
    run_.log(QStringLiteral("🔗 正在连接剪映程序..."));
    // Thrown outside the try block below on purpose: launching the editor cannot make up for
    // missing UI Automation.
    if (!automation) throw kestrum::AutomationError("缺少 UI Automation 支持");
    std::unique_ptr<kestrum::JianyingController> controller;
    try {
        controller =
            std::make_unique<kestrum::JianyingController>(automation, run_.controller_options);
        run_.log(QStringLiteral("✅ 剪映通讯连接成功"), QStringLiteral("success"));
    } catch (const std::exception& e) {
        // Keeps the first failure alive across the launch attempt, so that note_missing_window()
        // can still examine it if the launch fails too.
        const std::exception_ptr first = std::current_exception();
        run_.log(QStringLiteral("⚠️ 连接剪映失败：%1").arg(QString::fromUtf8(e.what())),
                 QStringLiteral("warning"));
        run_.log(QStringLiteral("🔄 尝试自动启动剪映..."));
        if (!EditorRecovery(run_).launch_editor_and_wait()) {
            note_missing_window(first);
            throw kestrum::AutomationError("剪映窗口未找到，请手动打开剪映并保持在首页");
        }
        // With adaptive pacing this ends as soon as the main window described by the profile is
        // found; the five seconds are the upper limit.
        paced.pause("剪映首页出现", std::chrono::seconds(5), [&] {
            const kestrum::Selector& window = run_.profile().at(kestrum::profile_keys::main_window);
            return Control::desktop(automation)
                .find_by_name(*window.type, window.text, window.depth_or(1))
                .exists();
        });
        try {
            controller =
                std::make_unique<kestrum::JianyingController>(automation, run_.controller_options);
            run_.log(QStringLiteral("✅ 剪映通讯连接成功"), QStringLiteral("success"));
        } catch (const std::exception& e2) {
            run_.log(QStringLiteral("❌ 启动后仍连接失败：%1").arg(QString::fromUtf8(e2.what())),
                     QStringLiteral("error"));
            note_missing_window(std::current_exception());
            throw kestrum::AutomationError("剪映窗口未找到，请手动打开剪映并保持在首页");
        }
    }
    // A controller can exist before the home page is ready, and the first draft is looked for from
    // there, hence this extra wait of up to two seconds.
    paced.pause("剪映首页就绪", std::chrono::seconds(2),
                [&] { return controller->shows(kestrum::AppStatus::home); });
    return controller;
}

// The main line of the run: prepare, connect, go through the drafts in queue order, check the
// outputs again, sum up. What it throws is handled in run(), which also closes the jobs it left
// open.
void RunEngine::run_drafts(const ExportJob& job, RunOutcome& outcome) {
    RunQueue& queue = outcome.queue;
    successes_ = failures_ = 0;
    const int n = static_cast<int>(queue.jobs.size());
    resolution_ = resolution_of(job.resolution);
    framerate_ = framerate_of(job.framerate);
    max_wait_hours_ = run_.setting("max_wait_hours", 3);
    const double post_export_delay = run_.setting("post_export_delay", 3);
    root_ = to_path(job.output_folder);
    // Must come before the controller options are filled, because they take over the pacing value
    // as it is at that moment.
    run_.fix_pacing();
    kestrum::Pacer paced = run_.pacer();
    set_up_controller_options();
    if (run_.pacing() == kestrum::Pacing::adaptive)
        run_.log(QStringLiteral("⏱️ "
                                "等待方式：自适应（等到剪映界面就绪即继续，最长按固定等待）"),
                 QStringLiteral("debug"));
    // A resumed queue keeps its first start time, while the marks of its end are cleared. Saving
    // this before connecting means that a process that dies later leaves a queue file marked as
    // unfinished.
    if (!queue.started.isValid()) queue.started = run_.wall_date_time();
    queue.finished = false;
    queue.stopped = false;
    queue.ended.reset();
    persist(job, queue);

    std::unique_ptr<kestrum::JianyingController> controller = connect_editor(paced);
    // Comes before any draft is judged: pass_over() looks for videos under the output root, and an
    // interrupted attempt may have left one moved aside.
    held_outputs_.restore_interrupted_holds(root_);
    QStringList names;
    for (const Job& j : queue.jobs) names << j.name;
    // Worked out over the whole queue, including drafts that will be passed over, because the
    // entries are matched to the jobs by position.
    collisions_ = output_name_collisions(names, kWindowsPaths);
    exported_now_.clear();
    written_.clear();

    for (int i = 1; i <= n; ++i) {
        Draft d{queue.jobs[static_cast<std::size_t>(i - 1)], i, n,
                queue.jobs[static_cast<std::size_t>(i - 1)].name};
        if (!run_.running()) {
            run_.log(QStringLiteral("🛑 任务被用户终止，退出导出循环"),
                     QStringLiteral("warning"));
            break;
        }
        // Passing over comes first, so a draft already done in an earlier run stays done even if
        // its name would now be refused. Only a draft that gets past both checks counts as
        // started, which exit_code() relies on.
        if (pass_over(job, queue, d)) continue;
        if (refuse_unplaceable(job, queue, d)) continue;
        outcome.started_drafts = true;
        run_.log(kDraftLine, QStringLiteral("title"));
        // The name goes in last: chained arg() calls search the text already filled in, so a "%1"
        // inside a name would otherwise be replaced by a later value.
        run_.log(QStringLiteral("📄 开始处理【%1/%2】%3").arg(i).arg(n).arg(d.name),
                 QStringLiteral("title"));
        run_.log(QStringLiteral("🕐 开始时间: %1").arg(run_.wall_time("HH:mm:ss")),
                 QStringLiteral("debug"));
        run_.update_status(QStringLiteral("处理: %1").arg(d.name));
        Job& current = d.job;
        // Clears what an earlier run may have left in this job, so that old times, paths or sizes
        // are not shown beside the new result. The attempts are not cleared and add up across
        // resumed runs.
        current.state = JobState::exporting;
        current.message.clear();
        current.started = run_.wall_date_time();
        current.ended.reset();
        current.output_path.clear();
        current.output_size.reset();
        current.editor_seconds = current.render_seconds = 0;
        run_.context().observer->job_changed(current);
        // Saved before the export begins, so a process that dies during it leaves this draft
        // recorded as exporting rather than waiting.
        persist(job, queue);

        const bool success = export_with_retries(controller, job, d);
        finish_draft(job, queue, d, success);
        // No wait after the last draft or after a stop. The controller can be null here when a
        // recovery failed; the condition then stays false instead of calling through it.
        if (i < n && run_.running()) {
            run_.log(QStringLiteral("⏳ 等待 %1 秒后继续下一个...").arg(num(post_export_delay)));
            paced.pause("剪映准备下一个草稿", kestrum::seconds_to_duration(post_export_delay),
                        [&] { return controller && controller->shows(kestrum::AppStatus::home); });
        }
    }

    // Has to run before summarise(), because it can turn successes into failures and so change the
    // counts printed there.
    confirm_outputs(job, queue);
    // Stopped: the drafts the run did not reach are accounted for before the
    // output check, which sums them up.
    if (!run_.running()) {
        for (Job& j : queue.jobs) {
            if (j.state != JobState::waiting) continue;
            j.state = JobState::stopped;
            j.message = QStringLiteral("任务已停止，未导出");
            run_.context().observer->job_changed(j);
        }
        persist(job, queue);
    }
    summarise(queue);
    run_.log(QStringLiteral("📂 3秒后自动检测导出文件..."));
    // What this pause waited for has already happened: the last export
    // returned, and the monitor saw its file settle.
    paced.pause(
        "检测导出文件", std::chrono::seconds(3), [] { return true; }, std::chrono::seconds(0));
    run_.context().observer->output_check_due(queue);
}

// Returns true when the draft needs no export. There are two ways: it was finished in an earlier
// run and its video is still valid, or skip_existing is on and a valid video is already in place.
// On false the caller goes on to export it.
bool RunEngine::pass_over(const ExportJob& job, RunQueue& queue, Draft& d) {
    RunObserver& observer = *run_.context().observer;
    Job& current = d.job;
    const QString i = QString::number(d.i), n = QString::number(d.n);
    // A resumed run keeps what was exported and still passes the check.
    if (is_done(current.state)) {
        if (auto video = first_valid_video(video_candidates(root_, d.name, safe_filename(d.name),
                                                            CandidateOrder::output_check))) {
            run_.log(QStringLiteral("⏭️ 【%1/%2】%3 已在上次运行中完成，跳过")
                         .arg(i, n, d.name));
            observer.progress(d.i, d.n);
            return true;
        }
        // Marked done, but its video is gone or no longer valid: back to waiting, so that it is
        // exported again.
        current.state = JobState::waiting;
    }
    // Without this option an existing video is no reason to skip; export_once() moves it aside and
    // a new one is made.
    if (!job.skip_existing) return false;
    auto video = first_valid_video(
        video_candidates(root_, d.name, safe_filename(d.name), CandidateOrder::output_check));
    if (!video) return false;
    current.state = JobState::skipped;
    current.message = QStringLiteral("输出已存在");
    current.output_path = from_path(video->first);
    current.output_size = video->second;
    // Equal times, since no work was done; a skipped draft shows a duration of zero.
    current.started = current.ended = run_.wall_date_time();
    run_.log(QStringLiteral("⏭️ 【%1/%2】%3 输出已存在，跳过: %4 (大小: %5 MB)")
                 .arg(i, n, d.name, from_path(video->first), mib(video->second, 2)));
    observer.job_changed(current);
    persist(job, queue);
    observer.progress(d.i, d.n);
    return true;
}

// Fails a draft whose output name cannot be used, before the editor is touched. The collision
// entry is the queue index of an earlier draft with the same output name, or negative for none: if
// the third draft clashes with the first, its entry is 0 and the first keeps the name. The later
// one is refused whatever became of the earlier one.
bool RunEngine::refuse_unplaceable(const ExportJob& job, RunQueue& queue, Draft& d) {
    const int earlier = collisions_.at(static_cast<std::size_t>(d.i - 1));
    const QString safe = safe_filename(d.name);
    const QString i = QString::number(d.i), n = QString::number(d.n);
    Job& current = d.job;
    if (earlier >= 0) {
        const QString& other = queue.jobs[static_cast<std::size_t>(earlier)].name;
        current.message =
            QStringLiteral("导出文件名与草稿「%1」相同（「%2」），未导出").arg(other, safe);
        run_.log(
            QStringLiteral("❌ 【%1/%2】「%3」未导出：它在导出目录中的名称「%4」与草稿「%5」相同，"
                           "导出会让两者互相覆盖。请把其中一个草稿改名后再导出")
                .arg(i, n, d.name, safe, other),
            QStringLiteral("error"));
    } else if (output_name_too_long(safe, kWindowsPaths)) {
        current.message = QStringLiteral("草稿名过长，导出文件名超过文件系统允许的长度，未导出");
        run_.log(
            QStringLiteral("❌ 【%1/%2】「%3」未导出：导出文件名「%4.mp4」超过文件系统允许的 "
                           "255 %5，请把草稿名改短后再导出")
                .arg(i, n, d.name, safe,
                     kWindowsPaths ? QStringLiteral("个 UTF-16 单位") : QStringLiteral("字节")),
            QStringLiteral("error"));
    } else {
        return false;
    }
    current.state = JobState::failed;
    current.started = current.ended = run_.wall_date_time();
    // A refused draft never reaches finish_draft(), so its failure is counted, reported and saved
    // here.
    ++failures_;
    RunObserver& observer = *run_.context().observer;
    observer.job_changed(current);
    persist(job, queue);
    observer.progress(d.i, d.n);
    return true;
}

// Looks once more for the video of each draft this run exported, since a later export or something
// outside the run may have removed it. Drafts finished in earlier runs were checked in pass_over()
// and are not in the list.
void RunEngine::confirm_outputs(const ExportJob& job, RunQueue& queue) {
    bool changed = false;
    for (const std::size_t k : exported_now_) {
        Job& j = queue.jobs[k];
        if (j.state != JobState::exported) continue;
        if (first_valid_video(video_candidates(root_, j.name, safe_filename(j.name),
                                               CandidateOrder::output_check)))
            continue;
        j.state = JobState::failed;
        j.message = QStringLiteral("导出成功后视频不见了");
        // Moves the draft from one count to the other, keeping their sum: 5 successes and 0
        // failures become 4 and 1.
        --successes_;
        ++failures_;
        changed = true;
        run_.log(QStringLiteral("❌ %1 计为导出成功，但导出目录中已找不到它的视频").arg(j.name),
                 QStringLiteral("error"));
        run_.context().observer->job_changed(j);
    }
    if (changed) persist(job, queue);
}

// Tries a draft until it is exported, refused, stopped or out of retries. The controller is passed
// by reference to its owner because a recovery may replace it, or leave it null, and later drafts
// go on with the result.
bool RunEngine::export_with_retries(std::unique_ptr<kestrum::JianyingController>& controller,
                                    const ExportJob& job, Draft& d) {
    // Retries come on top of the first attempt: 2 allows three attempts, numbered 0 to 2, and a
    // negative setting still gives one.
    const int retries = std::max(0, job.retries);
    Job& current = d.job;
    bool success = false;
    for (int attempt = 0;; ++attempt) {
        ++current.attempts;
        // Earlier outputs of this draft, moved aside for the attempt until
        // the new export has succeeded (then dropped) or failed (then put
        // back).
        std::optional<HeldOutput> held;
        Attempt result = Attempt::failed;
        // An earlier recovery failed. The attempt counts as failed without touching the editor,
        // and the recovery below gets another chance.
        if (!controller) {
            current.message = QStringLiteral("剪映未能恢复");
        } else {
            result = export_once(*controller, current, held);
        }
        success = result == Attempt::exported;
        // A refused draft is not the editor's doing: nothing to heal, and
        // another try would be refused the same way.
        if (success || result == Attempt::refused || !run_.running()) {
            if (held) held_outputs_.settle_held_output(*held, false);
            break;
        }
        // The editor may be off its home page, hung or gone: bring it back
        // before anything else is asked of it. The held outputs go back
        // afterwards, once nothing of the failed export can still write over
        // them.
        const bool healed = EditorRecovery(run_).recover_editor(controller);
        if (held) held_outputs_.settle_held_output(*held, false);
        // Tested after the recovery, so the editor is brought back even when no retry is left and
        // the next draft finds it usable. With 2 retries, attempts 0 and 1 go round again and
        // attempt 2 ends here.
        if (!healed || attempt >= retries || !run_.running()) break;
        run_.log(QStringLiteral("🔁 重试【%1/%2】%3 (第%4次重试)")
                     .arg(QString::number(d.i), QString::number(d.n), d.name,
                          QString::number(attempt + 1)),
                 QStringLiteral("title"));
    }
    return success;
}

// One attempt at one draft. Refused means that a retry would meet the same obstacle; exceptions
// are logged and become failed. If held is set on return, earlier outputs are still aside and the
// caller must settle them.
RunEngine::Attempt RunEngine::export_once(kestrum::JianyingController& controller, Job& job,
                                          std::optional<HeldOutput>& held) {
    kestrum::Clock& clock = run_.clock();
    kestrum::Pacer paced = run_.pacer();
    const QString& name = job.name;
    const auto draft_start = clock.now();
    // The messages below read the last problem, so one left from an earlier attempt must not be
    // taken for this one's.
    run_.clear_last_problem();
    bool success = false;
    try {
        const QString safe = safe_filename(name);
        for (const fs::path& place : video_candidates(root_, name, safe, CandidateOrder::monitor)) {
            // The cleaning step below moves away whatever lies at this draft's places. A file this
            // run has just exported for another draft must not be among them, so the draft is
            // refused before anything is moved.
            if (std::find(written_.begin(), written_.end(), place) == written_.end()) continue;
            job.message = QStringLiteral("导出位置上是本次运行刚导出的另一个草稿的视频");
            run_.log(QStringLiteral("❌ %1 未导出：%2 是本次运行刚导出的视频，不能移开")
                         .arg(name, from_path(place)),
                     QStringLiteral("error"));
            return Attempt::refused;
        }
        held = held_outputs_.clean_old_export_file(root_, name, safe);
        // An empty result means that the old output could not be moved. Exporting anyway could
        // write over it, so the attempt ends here without a retry.
        if (!held) {
            job.message = run_.last_problem().isEmpty() ? QStringLiteral("旧输出无法移开")
                                                        : run_.last_problem();
            run_.log(QStringLiteral("❌ %1 导出失败 (总耗时: %2秒)")
                         .arg(name, QString::number(run_.elapsed_seconds(draft_start))),
                     QStringLiteral("error"));
            return Attempt::refused;
        }
        paced.pause(
            "旧文件清理完成", std::chrono::seconds(2),
            [&] {
                // symlink_status does not follow links, so a dangling link still counts as
                // present, and the error code keeps the query from throwing. With an empty name
                // the first path would be the output root itself, which does not go away, so the
                // condition is met at once.
                std::error_code ec;
                return safe.isEmpty() ||
                       (!fs::exists(fs::symlink_status(root_ / to_path(safe), ec)) &&
                        !fs::exists(fs::symlink_status(
                            root_ / to_path(safe + QStringLiteral(".mp4")), ec)));
            },
            std::chrono::seconds(0));

        int render_time = 0;
        success = send_and_watch(controller, job, safe, render_time);
        if (success) {
            // The new output stands: the held copies go (or are kept aside).
            held_outputs_.settle_held_output(*held, true);
            // Tells export_with_retries() that nothing is left to put back; otherwise it would
            // settle the same files a second time.
            held.reset();
            run_.log(
                QStringLiteral("🔍 检查并关闭导出完成弹窗... (渲染耗时: %1秒)").arg(render_time),
                QStringLiteral("debug"));
            const auto close_start = clock.now();
            DialogCloser(run_).close_export_complete_dialog();
            const int close_time = run_.elapsed_seconds(close_start);
            if (close_time >= 1)
                run_.log(QStringLiteral("🔍 关闭弹窗耗时: %1秒").arg(close_time),
                         QStringLiteral("debug"));
            // Shown both in seconds and split up: 135 seconds appear as 2 minutes and 15 seconds.
            const int t = run_.elapsed_seconds(draft_start);
            // One multi-argument arg(): a "%1" inside a name stays as it is.
            run_.log(QStringLiteral("✅ %1 导出成功 (总耗时: %2秒，%3分%4秒)")
                         .arg(name, QString::number(t), QString::number(t / 60),
                              QString::number(t % 60)),
                     QStringLiteral("success"));
        } else {
            job.message =
                run_.last_problem().isEmpty() ? QStringLiteral("导出失败") : run_.last_problem();
            run_.log(QStringLiteral("❌ %1 导出失败 (总耗时: %2秒)")
                         .arg(name, QString::number(run_.elapsed_seconds(draft_start))),
                     QStringLiteral("error"));
        }
    } catch (const std::exception& e) {
        success = false;
        job.message = QString::fromUtf8(e.what());
        run_.log(QStringLiteral("❌ 导出异常：%1 (总耗时: %2秒)")
                     .arg(QString::fromUtf8(e.what()),
                          QString::number(run_.elapsed_seconds(draft_start))),
                 QStringLiteral("error"));
        run_.log(diagnostic(e), QStringLiteral("debug"));
    } catch (...) {
        success = false;
        job.message = QStringLiteral("未知错误");
        run_.log(QStringLiteral("❌ 导出异常：未知错误 (总耗时: %1秒)")
                     .arg(QString::number(run_.elapsed_seconds(draft_start))),
                 QStringLiteral("error"));
    }
    return success ? Attempt::exported : Attempt::failed;
}

// Sends the export to the editor and watches its render. When the editor
// says the destination exists or a file operation fails after its export,
// a valid video already in place counts (the recoveries).
bool RunEngine::send_and_watch(kestrum::JianyingController& controller, Job& job,
                               const QString& safe, int& render_time) {
    kestrum::Clock& clock = run_.clock();
    const QString& name = job.name;
    run_.log(QStringLiteral("📤 发送导出指令..."));
    run_.update_status(QStringLiteral("导出: %1").arg(name));
    const auto export_start = clock.now();
    bool success = false;
    const std::vector<fs::path> recovery_candidates =
        video_candidates(root_, name, safe, CandidateOrder::recovery);
    // Looks for a valid video at the places prepared above and, if there is one, turns the failure
    // into a success. No separate render was timed in this case, so the render time counts from
    // the sending of the export.
    const auto recover = [&] {
        if (auto found = first_valid_video(recovery_candidates)) {
            run_.log(QStringLiteral("✅ 文件已存在: %1 (大小: %2 MB)")
                         .arg(from_path(found->first), mib(found->second, 2)),
                     QStringLiteral("success"));
            success = true;
            render_time = run_.elapsed_seconds(export_start);
            return true;
        }
        return false;
    };
    try {
        kestrum::ExportDraftOptions options;
        options.resolution = resolution_;
        options.framerate = framerate_;
        options.timeout = 1200;
        // The inner try block records the editor time for a failed export too, and examines the
        // failure while the editor still shows the screen it failed on. The exception then goes on
        // to the handlers below. The seconds are added up, so retries of a draft accumulate.
        try {
            controller.export_draft(name.toStdString(), root_, options);
        } catch (...) {
            job.editor_seconds += kestrum::duration_to_seconds(clock.now() - export_start);
            note_missing_control(std::current_exception(), name);
            throw;
        }
        job.editor_seconds += kestrum::duration_to_seconds(clock.now() - export_start);
        run_.log(
            QStringLiteral("✅ 导出指令已发送 (耗时: %1秒)").arg(run_.elapsed_seconds(export_start)),
            QStringLiteral("success"));
        // A fresh start time, so that the render is measured apart from the time the editor needed
        // to accept the export.
        const auto render_start = clock.now();
        success = RenderMonitor(run_).wait_for_render_complete(name, root_, max_wait_hours_);
        render_time = run_.elapsed_seconds(render_start);
        job.render_seconds += kestrum::duration_to_seconds(clock.now() - render_start);
    } catch (const kestrum::DestinationExistsError& e) {
        // Only an error whose text says so counts as an existing destination. Throwing from inside
        // a handler skips the handlers beside it, so any other text goes straight to export_once()
        // as a failure.
        if (std::string_view(e.what()).find("already exists") == std::string_view::npos) throw;
        run_.log(QStringLiteral("⚠️ 文件已存在（之前已导出）: %1")
                     .arg(QString::fromUtf8(e.what())),
                 QStringLiteral("warning"));
        run_.log(
            QStringLiteral("⏱️ 导出耗时: %1秒").arg(run_.elapsed_seconds(export_start)),
            QStringLiteral("debug"));
        if (!recover())
            run_.log(QStringLiteral("❌ 文件未找到，导出可能失败"), QStringLiteral("error"));
    } catch (const std::exception& e) {
        // Any other failure is passed on to export_once(), which logs it with its causes.
        if (!is_file_not_found(e)) throw;
        run_.log(QStringLiteral("⚠️ 导出完成但文件操作失败: %1")
                     .arg(QString::fromUtf8(e.what())),
                 QStringLiteral("warning"));
        run_.log(
            QStringLiteral("⏱️ 导出耗时: %1秒").arg(run_.elapsed_seconds(export_start)),
            QStringLiteral("debug"));
        // The result can be ignored: recover() sets success itself, and if it finds nothing,
        // success stays false and export_once() reports the failure.
        recover();
    }
    return success;
}

void RunEngine::note_missing_window(const std::exception_ptr& failure) {
    // Only while the editor runs: a window that is missing because the editor
    // is not running is no sign of a changed editor.
    if (run_.is_jianying_running()) note_missing_control(failure);
}

// Decides whether a failure suggests that the editor's interface no longer matches the profile,
// and if so logs the key concerned, a command to run and a dump of the window. Any other failure
// returns without a word, so callers can pass in whatever they caught.
void RunEngine::note_missing_control(const std::exception_ptr& failure, const QString& draft) {
    std::string key;
    try {
        std::rethrow_exception(failure);
    } catch (const kestrum::MissingControl& e) {
        key = e.key();
    } catch (const kestrum::DraftNotFound&) {
        // The draft's folder is there; a home page without any draft title
        // points at a changed title rather than a missing draft.
        try {
            // If titles are found, the draft is simply not there and the profile is not to blame.
            // If the look itself fails, nothing is proved and nothing is reported.
            if (!kestrum::home_lacks_draft_titles(run_.context().automation, run_.profile()))
                return;
        } catch (const std::exception&) {
            return;
        }
        key = kestrum::profile_keys::draft_title_prefix;
    } catch (...) {
        return;
    }
    run_.log(QStringLiteral("🧩 剪映界面中没有编辑器配置键 %1 "
                            "所指的控件（编辑器配置：%2）。")
                 .arg(QString::fromStdString(key), QString::fromStdString(run_.profile().source())),
             QStringLiteral("error"));
    // The whole command, for the draft that failed.
    run_.log(QStringLiteral("🧩 "
                            "剪映可能已更新：点窗口中的“检查剪映界面”按钮，或运行 "
                            "tavrel-cli --check-editor --walk \"%1\" --test-export "
                            "--suggest-profile suggested.json（两者相同：走查导出的每个界面，"
                            "试导出一个一秒的草稿，给出需要修改的键与建议）。")
                 .arg(draft.isEmpty() ? QStringLiteral("草稿名") : draft),
             QStringLiteral("error"));
    const QString folder = run_.context().diagnostics_folder;
    if (folder.isEmpty() || !run_.context().automation) return;
    const auto& shared = run_.context().editor_dump_written;
    // One dump is enough. The flag from the context is used if there is one, otherwise the
    // engine's own. exchange() returns the old value, so the first caller gets false and goes on,
    // and later ones get true and leave. It is set before writing, so a dump that fails is not
    // tried again.
    if (shared ? shared->exchange(true) : std::exchange(editor_dumped_, true)) return;
    fs::path file = editor_tree_base(to_path(folder), run_.wall_date_time());
    // Appended rather than set as the extension, so a dot in the base name does not cut off part
    // of it.
    file += ".json";
    // Errors end here as a warning, because callers rethrow the original failure after this method
    // and it must not be replaced by one from the dump.
    try {
        const kestrum::EditorInspection dump =
            inspect_editor_window(run_.context().automation, run_.profile(),
                                  *run_.context().platform, run_.context().editor_path);
        std::error_code ec;
        fs::create_directories(to_path(folder), ec);
        kestrum::write_inspection(dump, file);
        run_.log(QStringLiteral("🧩 剪映窗口的界面结构已写入 "
                                "%1（修改配置时用得上，可随日志一起发送）")
                     .arg(from_path(file)),
                 QStringLiteral("warning"));
    } catch (const std::exception& e) {
        run_.log(QStringLiteral("⚠️ 无法写出剪映窗口的界面结构：%1")
                     .arg(QString::fromUtf8(e.what())),
                 QStringLiteral("warning"));
    }
}

// Closes a draft that was really attempted: final state, counts, saved queue and progress. It runs
// once per draft, after the last retry, so a draft counts once however many attempts it took.
void RunEngine::finish_draft(const ExportJob& job, RunQueue& queue, Draft& d, bool success) {
    Job& current = d.job;
    current.ended = run_.wall_date_time();
    if (success) {
        ++successes_;
        current.state = JobState::exported;
        current.message.clear();
        exported_now_.push_back(static_cast<std::size_t>(d.i - 1));
        // The export does not hand back the path of its video, so it is looked up again. The path
        // goes into the written list, which keeps later drafts from moving this file aside. If
        // nothing is found the path stays empty, and confirm_outputs() looks once more at the end.
        if (auto video = first_valid_video(video_candidates(root_, d.name, safe_filename(d.name),
                                                            CandidateOrder::output_check))) {
            current.output_path = from_path(video->first);
            current.output_size = video->second;
            written_.push_back(video->first);
        }
    } else {
        ++failures_;
        // A draft cut short by a stop gets the state stopped but is still in the failure count:
        // with two exported and a stop during the third, the line below shows 2 and 1. A message
        // from the attempt is kept, being more exact than the general one.
        if (!run_.running()) {
            current.state = JobState::stopped;
            if (current.message.isEmpty()) current.message = QStringLiteral("任务已停止");
        } else {
            current.state = JobState::failed;
        }
    }
    RunObserver& observer = *run_.context().observer;
    observer.job_changed(current);
    persist(job, queue);
    observer.progress(d.i, d.n);
    run_.log(QStringLiteral("📊 进度: %1/%2 | ✅成功:%3 ❌失败:%4")
                 .arg(d.i)
                 .arg(d.n)
                 .arg(successes_)
                 .arg(failures_));
}

// The two counts cover this run only, so drafts finished in an earlier run are not among the
// successes, and drafts a stop left unreached are not among the failures.
void RunEngine::summarise(const RunQueue& queue) {
    run_.log(kTitleLine, QStringLiteral("title"));
    run_.log(QStringLiteral("📊 导出任务完成"), QStringLiteral("title"));
    run_.log(QStringLiteral("✅ 成功: %1 个").arg(successes_),
             successes_ > 0 ? QStringLiteral("success") : QStringLiteral("info"));
    run_.log(QStringLiteral("❌ 失败: %1 个").arg(failures_),
             failures_ > 0 ? QStringLiteral("error") : QStringLiteral("info"));
    // Taken from the queue rather than from a counter, so the figure follows the states of the
    // jobs.
    const int skipped = queue.totals().skipped;
    if (skipped > 0) run_.log(QStringLiteral("⏭️ 跳过: %1 个").arg(skipped));
    run_.log(kTitleLine, QStringLiteral("title"));
    run_.update_status(QStringLiteral("导出完成"));
}

}  // namespace tavrel
