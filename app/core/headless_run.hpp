// The unattended console (--headless): one export run with no window at all.
// It reads the settings as the window would, scans the drafts folder, takes
// every draft (or resumes the last run, or retries its failed drafts), runs
// the engine on a thread of its own, echoes the log to stdout and into the
// run's log file, checks the output folder, and ends with the exit code of
// how the run went: 0, 1, 2 (could not start) or 130 (stopped).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "console_prompts.hpp"
#include "editor_locator.hpp"
#include "kestrum/automation/platform.hpp"
#include "kestrum/automation/uia.hpp"
#include "kestrum/clock.hpp"
#include "kestrum/log.hpp"
#include "run_engine.hpp"
#include "run_log_file.hpp"
#include "start_options.hpp"
#include "timeout_config.hpp"

namespace tavrel {

// What the console is built with. Empty members take the program's own.
struct HeadlessOptions {
    std::filesystem::path config_dir;  // the settings folder (required)
    std::shared_ptr<ConsolePrompts> prompts;
    std::shared_ptr<kestrum::automation::Platform> platform;
    std::shared_ptr<kestrum::automation::UiAutomation> automation;
    std::shared_ptr<kestrum::Clock> clock;
    PathExists path_exists;
    bool echo = true;        // log lines to stdout
    QString config_problem;  // a problem with the settings folder, shown at start
    QString config_notice;   // the settings live in the fallback folder
    // The drafts to take (--select); empty: every draft of the folder.
    std::optional<QStringList> selection;
};

// The settings of a run with no window: the time-out store and this
// session's --pacing. Also the farm worker's.
class ConsoleSettings : public RunSettings {
  public:
    ConsoleSettings(std::shared_ptr<TimeoutConfig> store, QString pacing)
        : store_(std::move(store)), pacing_(std::move(pacing)) {}
    Json value(const std::string& key) override { return store_->get(key); }
    QString pacing_choice() override { return pacing_; }

  private:
    std::shared_ptr<TimeoutConfig> store_;
    QString pacing_;
};

// The log of a console run: every line echoed to stdout ("HH:mm:ss | ...")
// and written to the run's log file once it is open. Lines may come from
// any thread.
class ConsoleLog {
  public:
    explicit ConsoleLog(bool echo) : echo_(echo) {}
    void log(const QString& message, const QString& tag);
    bool open_file(const std::filesystem::path& config_dir, const QString& run_id);
    std::filesystem::path file() const;
    // The messages logged so far (without time).
    QStringList messages() const;

  private:
    mutable std::mutex mutex_;
    bool echo_;
    RunLogFile file_;
    QStringList messages_;
};

class HeadlessRun : public QObject {
    Q_OBJECT
  public:
    HeadlessRun(StartOptions start, HeadlessOptions options, QObject* parent = nullptr);
    ~HeadlessRun() override;

    // The editor the run drives (the simulator's, in simulator mode).
    void set_editor_backend(std::shared_ptr<kestrum::automation::UiAutomation> automation,
                            std::shared_ptr<kestrum::automation::Platform> platform);
    // Told the drafts folder each time the console reads it or hands its
    // drafts to the run; the editor simulator follows it.
    std::function<void(const std::filesystem::path&)> drafts_root_used;
    // In simulator mode: the stand-in the simulator starts as the editor
    // program, for runs and "启动剪映" while no editor program is set.
    QString simulator_editor;

    // Begins on the event loop (after `delay_ms`).
    void start(int delay_ms = 0);
    // The exit code once the run has ended (-1 before).
    int exit_code() const { return exit_code_; }
    // A log hook for the toolkit: its lines reach this run's log.
    kestrum::LogHook toolkit_log_hook() const;
    void log(const QString& message, const QString& tag = QStringLiteral("info"));
    // The console's log as a line sink (safe from any thread).
    LogLine log_line() const;

    std::atomic<bool>& run_flag() { return *running_; }
    std::atomic<bool>& stop_now_flag() { return *stop_now_; }
    const std::shared_ptr<kestrum::automation::Platform>& platform() const { return platform_; }
    const QString& drafts_root() const { return drafts_root_; }
    // The messages logged so far, and the run's log file (empty before one).
    QStringList messages() const { return log_->messages(); }
    std::filesystem::path run_log_file() const { return log_->file(); }
    // The outcome once the run has ended.
    const std::optional<RunOutcome>& outcome() const;

  signals:
    void done(int exit_code);

  private:
    class Observer;
    bool automation_available() const;
    void load_settings();
    void begin();
    bool scan();
    bool start_run(const QStringList& drafts, std::optional<RunQueue> resumed);
    void poll();
    void finish(int code);

    StartOptions start_;
    HeadlessOptions options_;
    std::shared_ptr<ConsoleLog> log_;
    std::shared_ptr<ConsolePrompts> prompts_;
    std::shared_ptr<kestrum::automation::Platform> platform_;
    std::shared_ptr<kestrum::automation::UiAutomation> automation_;
    std::shared_ptr<kestrum::Clock> clock_;
    std::shared_ptr<TimeoutConfig> timeout_config_;
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> stop_now_ = std::make_shared<std::atomic<bool>>(false);
    PathExists path_exists_;
    // The settings of this start.
    QString jianying_path_, drafts_root_, export_folder_, resolution_, framerate_;
    bool skip_existing_ = false;
    int retries_ = 1;
    QString when_done_;
    QStringList listed_;  // the drafts folder as scanned, newest first
    QString scanned_drafts_root_;
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::shared_future<void> finished_;
    int exit_code_ = -1;
};

}  // namespace tavrel
