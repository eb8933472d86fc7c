/*
 * Carries one export run from the settings to an exit code, with the Qt event loop and a detached
 * engine thread working side by side. The event loop loads settings, scans the drafts folder,
 * picks the drafts and starts the engine, then polls every 50 ms for a stop signal or the end of
 * the thread. The two sides share the log, the prompts, two atomic flags, the stored outcome and a
 * future that becomes ready when the engine returns. Settings must be loaded before the scan, and
 * the scan must succeed before a run starts. Each way out of the run goes through finish, which
 * sets the exit code and emits done.
 */
#include "headless_run.hpp"

#include <QDir>
#include <QTime>
#include <QTimer>
#include <cstdio>
#include <system_error>
#include <thread>

#include "app_settings.hpp"
#include "draft_scan.hpp"
#include "editor_tools.hpp"
#include "output_check.hpp"
#include "run_report.hpp"
#include "run_resume.hpp"
#include "run_start.hpp"
#include "settings_file.hpp"
#include "stop_signals.hpp"
#include "when_done.hpp"

namespace fs = std::filesystem;

namespace tavrel {

// ---- ConsoleLog -------------------------------------------------------------

void ConsoleLog::log(const QString& message, const QString& tag) {
    // One lock covers the list, the file and stdout, so lines from several threads keep the same
    // order in all three.
    std::lock_guard lock(mutex_);
    messages_ << message;
    file_.write(message, tag);
    if (echo_) {
        const QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                             QStringLiteral(" | ") + message + QLatin1Char('\n');
        std::fputs(line.toUtf8().constData(), stdout);
        // A piped stdout is block-buffered, so without the flush a reader would see lines late, or
        // lose the last ones if the process were killed.
        std::fflush(stdout);
    }
}

// The run id exists only once the queue is made, so lines logged before that reach just the
// message list and stdout.
bool ConsoleLog::open_file(const fs::path& config_dir, const QString& run_id) {
    std::lock_guard lock(mutex_);
    return file_.open(config_dir, run_id);
}

fs::path ConsoleLog::file() const {
    std::lock_guard lock(mutex_);
    return file_.path();
}

QStringList ConsoleLog::messages() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock; lines logged later do not show up in it.
    return messages_;
}

// ---- the console as the engine's client --------------------------------------

// What the run's thread hands back.
struct HeadlessRun::Shared {
    // Guards the outcome, which the engine's thread writes in run_ended and poll copies on the
    // event loop.
    std::mutex mutex;
    // Stays empty until run_ended; poll reads an empty value after the thread's end as a run that
    // did not start.
    std::optional<RunOutcome> outcome;
};

// Events on the run's thread: lines into the log; the output check of the
// listed drafts; the outcome handed back. Status and progress have nowhere
// to show but the log, which already says them.
class HeadlessRun::Observer : public RunObserver {
  public:
    Observer(std::shared_ptr<ConsoleLog> log, std::shared_ptr<Shared> shared,
             std::shared_ptr<ConsolePrompts> prompts, QString output, QStringList listed)
        : log_(std::move(log)),
          shared_(std::move(shared)),
          prompts_(std::move(prompts)),
          output_(std::move(output)),
          listed_(std::move(listed)) {}
    void log(const QString& message, const QString& tag) override { log_->log(message, tag); }
    void status(const QString&) override {}
    void progress(int, int) override {}
    void job_changed(const Job&) override {}
    void output_check_due(const RunQueue& run) override {
        // The console log and prompts are reached through shared pointers held here, so the check
        // does not need the HeadlessRun object to be alive.
        check_output_files(
            output_, listed_, [this](const QString& m, const QString& t) { log_->log(m, t); },
            *prompts_, {}, &run);
    }
    void run_ended(const RunOutcome& outcome) override {
        std::lock_guard lock(shared_->mutex);
        shared_->outcome = outcome;
    }

  private:
    std::shared_ptr<ConsoleLog> log_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<ConsolePrompts> prompts_;
    QString output_;
    QStringList listed_;
};

// ---- HeadlessRun -------------------------------------------------------------

HeadlessRun::HeadlessRun(StartOptions start, HeadlessOptions options, QObject* parent)
    : QObject(parent),
      start_(std::move(start)),
      options_(std::move(options)),
      log_(std::make_shared<ConsoleLog>(options_.echo)),
      prompts_(options_.prompts ? options_.prompts : std::make_shared<ConsolePrompts>()),
      platform_(options_.platform ? options_.platform : kestrum::automation::native_platform()),
      automation_(options_.automation ? options_.automation
                                      : kestrum::automation::native_ui_automation()),
      clock_(options_.clock ? options_.clock
                            : std::shared_ptr<kestrum::Clock>(std::shared_ptr<kestrum::Clock>{},
                                                              &kestrum::real_clock())),
      timeout_config_(std::make_shared<TimeoutConfig>(options_.config_dir / "timeout_config.json")),
      path_exists_(options_.path_exists ? options_.path_exists : PathExists(path_exists_on_disk)),
      shared_(std::make_shared<Shared>()) {
    // The prompts need their log line before load_settings, which may already report a problem
    // through them.
    prompts_->log = log_line();
    load_settings();
}

HeadlessRun::~HeadlessRun() {
    // The engine's thread is detached and not waited for here. Clearing the flag asks it to stop,
    // and its own shared pointers keep the flag, log and outcome alive until it does.
    running_->store(false);
}

void HeadlessRun::log(const QString& message, const QString& tag) {
    log_->log(message, tag);
}

LogLine HeadlessRun::log_line() const {
    // Captures the log's shared pointer rather than this, so the returned function still works on
    // another thread after the console is gone.
    return [log = log_](const QString& m, const QString& t) { log->log(m, t); };
}

kestrum::LogHook HeadlessRun::toolkit_log_hook() const {
    return [log = log_](kestrum::LogLevel level, const std::string& message) {
        // Anything that is neither an error nor a warning gets the debug tag, informational levels
        // included.
        const QString tag = level == kestrum::LogLevel::error     ? QStringLiteral("error")
                            : level == kestrum::LogLevel::warning ? QStringLiteral("warning")
                                                                  : QStringLiteral("debug");
        log->log(QString::fromStdString(message), tag);
    };
}

void HeadlessRun::set_editor_backend(std::shared_ptr<kestrum::automation::UiAutomation> automation,
                                     std::shared_ptr<kestrum::automation::Platform> platform) {
    // The automation is replaced even by null, while a null platform keeps the present one. Call
    // this before the run starts: start_run copies both pointers into the engine's context, so a
    // later change does not reach a running engine.
    automation_ = std::move(automation);
    if (platform) platform_ = std::move(platform);
}

// As the window: the real backend, or the simulator switched on.
bool HeadlessRun::automation_available() const {
    return platform_->has_ui_automation() || start_.simulator;
}

const std::optional<RunOutcome>& HeadlessRun::outcome() const {
    return shared_->outcome;
}

// The settings as the window reads them at start, then this start's options.
void HeadlessRun::load_settings() {
    // Values are layered, and the later layer wins: built-in defaults, then the saved files, then
    // the options of this start. A file that cannot be read costs a warning and leaves the layer
    // below in place.
    const fs::path& config = options_.config_dir;
    log(QStringLiteral("📁 配置文件目录: %1").arg(QDir::toNativeSeparators(from_path(config))));
    jianying_path_.clear();
    drafts_root_ = default_drafts_root();
    export_folder_ = default_export_folder();
    resolution_ = kDefaultResolution;
    framerate_ = kDefaultFramerate;
    try {
        if (const std::optional<AppConfig> c = read_app_config(config / "app_config.json")) {
            // Each pair joins an optional saved value to its member; a key missing from the file
            // leaves the default. Reading comes before any assignment, so a file that throws
            // changes none of the five.
            for (const auto& [value, target] :
                 {std::pair{c->jianying_path, &jianying_path_},
                  std::pair{c->drafts_root, &drafts_root_},
                  std::pair{c->export_folder, &export_folder_},
                  std::pair{c->resolution, &resolution_}, std::pair{c->framerate, &framerate_}})
                if (value) *target = *value;
            log(QStringLiteral("✅ 配置文件加载成功"), QStringLiteral("success"));
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("加载配置文件失败：%1").arg(QString::fromUtf8(e.what())),
            QStringLiteral("warning"));
    }
    when_done_ = QStringLiteral("nothing");
    try {
        if (auto prefs = read_run_preferences(config / "run_settings.json")) {
            skip_existing_ = prefs->skip_existing;
            when_done_ = prefs->when_done;
            retries_ = prefs->draft_retries;
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("加载运行设置失败：%1").arg(QString::fromUtf8(e.what())),
            QStringLiteral("warning"));
    }
    if (!timeout_config_->load_problem().empty())
        log(QStringLiteral("加载超时设置失败：%1，使用默认值")
                .arg(QString::fromStdString(timeout_config_->load_problem())),
            QStringLiteral("warning"));
    if (!options_.config_problem.isEmpty())
        prompts_->error(QStringLiteral("错误"), options_.config_problem);
    if (!options_.config_notice.isEmpty()) log(options_.config_notice);
    if (start_.drafts) drafts_root_ = *start_.drafts;
    if (start_.export_folder) export_folder_ = *start_.export_folder;
    if (start_.jianying) jianying_path_ = *start_.jianying;
    // The option can only switch skipping on; without it the saved preference stands.
    if (start_.skip_existing) skip_existing_ = true;
    if (start_.retries) retries_ = *start_.retries;
    if (start_.when_done) when_done_ = *start_.when_done;
    // As the window's choice box: only the choices this system offers.
    if (!when_done_choices(platform_->can_power_off()).contains(when_done_))
        when_done_ = QStringLiteral("nothing");
}

void HeadlessRun::start(int delay_ms) {
    // Even with a delay of 0 this returns before begin runs, leaving the caller time to connect to
    // done. With this as the timer's context, begin is not called if the object is destroyed
    // first.
    QTimer::singleShot(delay_ms, this, &HeadlessRun::begin);
}

// Reads the drafts folder into the list; false when there is nothing to export.
bool HeadlessRun::scan() {
    if (!automation_available()) {
        prompts_->error(
            QStringLiteral("依赖缺失"),
            automation_missing_text(QString::fromStdString(platform_->ui_automation_problem())));
        return false;
    }
    const QString root_text = drafts_root_.trimmed();
    const fs::path root = to_path(root_text);
    std::error_code ec;
    // The error_code overload does not throw: a path that cannot be examined counts as no
    // directory and gets the same message.
    if (root_text.isEmpty() || !fs::is_directory(root, ec)) {
        prompts_->error(QStringLiteral("路径错误"),
                        QStringLiteral("草稿目录不存在：%1").arg(root_text));
        return false;
    }
    scanned_drafts_root_ = root_text;
    // Called before the folder is read, so that a simulator following the folder has switched to
    // it by then.
    if (drafts_root_used) drafts_root_used(root);
    DraftScan scan = scan_draft_folder(root);
    if (scan.error) {
        log(QStringLiteral("❌ 无法读取草稿目录：%1（%2）")
                .arg(root_text, QString::fromLocal8Bit(scan.error.message().c_str())),
            QStringLiteral("error"));
        return false;
    }
    if (scan.drafts.empty()) {
        log(QStringLiteral("未扫描到任何草稿"), QStringLiteral("warning"));
        return false;
    }
    // Sorting comes before the names are copied, because listed_ is also the order in which a
    // plain run hands over its drafts.
    sort_newest_first(scan.drafts);
    for (const DraftEntry& d : scan.drafts) listed_ << d.name;
    log(QStringLiteral("草稿扫描完成，共读取到【%1】个项目草稿").arg(listed_.size()),
        QStringLiteral("success"));
    return true;
}

void HeadlessRun::begin() {
    const fs::path queue_file = options_.config_dir / "run_queue.json";
    // A resumed or retried run goes on in the folders of the saved run,
    // unless new ones are given.
    std::optional<RunQueue> last;
    if (start_.resume || start_.retry_failed) {
        // Loaded ahead of the scan because the saved run may replace drafts_root_, the folder scan
        // reads.
        last = load_saved_queue(queue_file, log_line(), *prompts_);
        if (last)
            reuse_saved_folders(*last, start_.drafts.has_value(), start_.export_folder.has_value(),
                                drafts_root_, export_folder_, log_line());
    } else {
        note_unfinished_run(queue_file, log_line());
    }
    if (!scan()) {
        std::fputs("tavrel: 没有可导出的草稿（草稿目录为空或无效）\n", stderr);
        return finish(exit_not_started);
    }
    bool started = false;
    if (start_.resume) {
        // A saved queue that is marked finished is refused just like a missing one; started stays
        // false and the exit code is exit_not_started.
        if (!last || last->finished) {
            prompts_->info(QStringLiteral("提示"), QStringLiteral("没有未完成的导出任务可以继续"));
        } else {
            const Resumed resumed = prepare_resume(*last);
            // The saved resolution and framerate replace the current settings, so the remaining
            // drafts are exported like those already done. An empty saved value keeps the current
            // one.
            if (!last->resolution.isEmpty()) resolution_ = last->resolution;
            if (!last->framerate.isEmpty()) framerate_ = last->framerate;
            log(QStringLiteral("▶️ 继续上次未完成的任务（%1/%2 已完成）")
                    .arg(resumed.done)
                    .arg(last->jobs.size()));
            // The queue is moved away here, so everything needed from last is read above. With 3
            // of 10 jobs done, the line before this says 3/10.
            started = start_run(resumed.names, std::move(last));
        }
    } else if (start_.retry_failed) {
        // Two cases share the message but not the exit code: a saved run without failures ends
        // with exit_ok, while no saved run at all falls through to exit_not_started.
        if (!last || last->names_in(JobState::failed).isEmpty()) {
            prompts_->info(QStringLiteral("提示"), QStringLiteral("上次运行没有失败的草稿"));
            // Nothing failed last time: nothing to do, and nothing went wrong.
            if (last) return finish(exit_ok);
        } else {
            // A retry passes no resumed queue, so it is a new run over the names retry_list
            // returns.
            started = start_run(retry_list(*last, listed_, log_line()), std::nullopt);
        }
    } else if (options_.selection) {
        const DraftSelection selection = select_drafts(listed_, *options_.selection);
        log_selection(selection, log_line());
        // A draft the selection names that is not there is an error (the list
        // was made for this folder).
        if (!selection.missing.isEmpty()) {
            // One missing name refuses the whole selection, even when the others were found;
            // nothing is exported.
            std::fputs(missing_selection_text(selection.missing).toUtf8().constData(), stderr);
            return finish(exit_not_started);
        }
        started = start_run(selection.ticked, std::nullopt);
    } else {
        started = start_run(listed_, std::nullopt);
    }
    if (!started) {
        std::fputs("tavrel: 导出任务未能开始\n", stderr);
        return finish(exit_not_started);
    }
    // Created only after start_run succeeded, when finished_ already holds a future. Polling keeps
    // the stop handling and the finish on the event loop's thread.
    auto* ticker = new QTimer(this);
    connect(ticker, &QTimer::timeout, this, &HeadlessRun::poll);
    ticker->start(50);
}

bool HeadlessRun::start_run(const QStringList& drafts, std::optional<RunQueue> resumed) {
    RunRequest request;
    request.drafts = drafts;
    request.resumed = std::move(resumed);
    request.editor_path = jianying_path_;
    request.drafts_root = drafts_root_;
    request.scanned_drafts_root = scanned_drafts_root_;
    request.output_folder = export_folder_;
    request.resolution = resolution_;
    request.framerate = framerate_;
    if (start_.report) request.report_file = to_path(*start_.report);
    request.skip_existing = skip_existing_;
    request.retries = retries_;
    request.simulator = start_.simulator;
    request.simulator_editor = simulator_editor;
    request.automation_problem = QString::fromStdString(platform_->ui_automation_problem());
    // Handed to check_run_start as its way to look for the editor; an empty string means none was
    // found. A found path is kept and saved together with the folders, resolution and framerate in
    // force now, which include those given for this start.
    const auto search = [&]() -> QString {
        const std::optional<QString> found =
            search_editor_logged(*platform_, path_exists_, log_line());
        if (!found) return {};
        jianying_path_ = *found;
        save_app_config(options_.config_dir / "app_config.json", jianying_path_, drafts_root_,
                        export_folder_, resolution_, framerate_, log_line(), *prompts_);
        return *found;
    };
    // The simulator option alone makes automation_available true, so the backend pointer is tested
    // as well; a null one counts as unavailable.
    if (auto refused =
            check_run_start(request, running_->load(), automation_available() && automation_,
                            path_exists_, search)) {
        show_refusal(*refused, *prompts_);
        return false;
    }
    if (drafts_root_used) drafts_root_used(to_path(scanned_drafts_root_));
    RunQueue queue = make_run_queue(request, options_.config_dir);
    // Needs the queue's run id, hence after make_run_queue. A failure is only a warning: the run
    // goes on and its lines still reach the message list and, with echo on, stdout.
    if (!log_->open_file(options_.config_dir, queue.run_id))
        log(QStringLiteral("⚠️ 无法写入运行日志：%1").arg(from_path(log_->file())),
            QStringLiteral("warning"));
    log_run_header(log_line(), request, log_->file(),
                   timeout_config_->get_number("max_wait_hours", 3));
    // Set before the thread exists, since a cleared flag is the request to stop and the engine
    // must not find it cleared at its start.
    running_->store(true);

    RunContext context;
    // The closing output check counts the drafts of the run when --select
    // chose them (the others were never meant to be exported).
    context.observer = std::make_shared<Observer>(log_, shared_, prompts_, request.output_folder,
                                                  options_.selection ? request.drafts : listed_);
    context.settings =
        std::make_shared<ConsoleSettings>(timeout_config_, start_.pacing.value_or(QString()));
    context.running = running_;
    context.stop_now = stop_now_;
    context.platform = platform_;
    context.automation = automation_;
    // May be a pointer without ownership to the process-wide real clock, which the constructor
    // uses when no clock was given; copying it is fine and releasing it deletes nothing.
    context.clock = clock_;
    context.profile = editor_profile();
    context.diagnostics_folder = from_path(RunLogFolder(options_.config_dir).dir());
    context.editor_path = request.editor_path;
    // Captures copies and shared pointers, not this, so the engine may call it without touching
    // the HeadlessRun object.
    context.launch_editor = [log = log_line(), path = request.editor_path, exists = path_exists_,
                             platform = platform_, prompts = prompts_] {
        launch_editor_logged(path, exists, *platform, log, *prompts);
        return true;
    };
    // The queue is moved into the job; its run id and contents must not be read below this line.
    ExportJob job = make_export_job(request, std::move(queue),
                                    options_.config_dir / "run_queue.json", options_.config_dir);
    auto done = std::make_shared<std::promise<void>>();
    // A future taken from a promise does not block when destroyed, unlike one from std::async, so
    // the console can go away while the thread still works.
    finished_ = done->get_future().share();
    std::thread([context = std::move(context), job = std::move(job), done] {
        RunEngine(context).run(job);
        // Fulfilled only after run has returned, so an outcome stored by run_ended is in place
        // when poll sees the future ready.
        done->set_value();
    }).detach();
    return true;
}

// On the event loop while the run goes: a signal stops it like "停止任务";
// its end finishes the console.
void HeadlessRun::poll() {
    // The signal only clears the flag. Polling then continues until the engine has wound up by
    // itself, so its outcome can still be collected.
    if (log_stop_signal(log_line())) {
        running_->store(false);
        log(QStringLiteral("🛑 用户下发停止指令，终止导出流程"),
            QStringLiteral("warning"));
    }
    // A wait of zero seconds only asks for the state; the event loop must not block here.
    if (!finished_.valid() ||
        finished_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    // Stopped before the closing steps, so that no further tick can run them and emit done a
    // second time.
    if (auto* ticker = qobject_cast<QTimer*>(sender())) ticker->stop();
    std::optional<RunOutcome> outcome;
    {
        std::lock_guard lock(shared_->mutex);
        outcome = shared_->outcome;
    }
    const RunTotals totals = outcome ? outcome->queue.totals() : RunTotals{};
    int code = outcome ? outcome->exit_code() : exit_not_started;
    // Only the stopped code is replaced. If the signal's code were 143, a stopped run would end
    // with 143, while a run that completed despite the signal keeps its own code.
    if (code == exit_stopped && stop_signal_exit_code() != 0) code = stop_signal_exit_code();
    // Runs before finish, because a listener to done may end the program. The second argument
    // tells whether the choice was given for this start or came from the saved settings.
    when_done_without_window(when_done_, start_.when_done.has_value(), totals, *platform_,
                             log_line());
    finish(code);
}

void HeadlessRun::finish(int code) {
    log_stop_signal(log_line());  // a signal the poll has not seen yet
    // Stored before the signal is emitted, so a slot connected directly to done already reads the
    // final value from exit_code().
    exit_code_ = code;
    emit done(code);
}

}  // namespace tavrel
