// Tavrel's main window: settings rows, action row with progress and status,
// the draft list with check marks, and the run log.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>

#include "app_settings.hpp"
#include "editor_locator.hpp"
#include "kestrum/automation/platform.hpp"
#include "kestrum/automation/uia.hpp"
#include "kestrum/clock.hpp"
#include "kestrum/log.hpp"
#include "qt_ui_prompts.hpp"
#include "run_engine.hpp"
#include "run_log_file.hpp"
#include "run_queue.hpp"
#include "timeout_config.hpp"
#include "video_files.hpp"
#include "window_run_link.hpp"

class QCheckBox;
class QComboBox;
class QFile;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QVBoxLayout;
class QWidget;

namespace tavrel {

class EditorCheckDialog;
class TimeoutSettingsDialog;

// What the window is built with. Empty members take the program's own.
struct MainAppOptions {
    std::filesystem::path config_dir;    // empty: CONFIG_DIR
    std::shared_ptr<UiPrompts> prompts;  // empty: Qt's message boxes and choosers
    // Processes, commands, registry, environment: empty means the system's own.
    std::shared_ptr<kestrum::automation::Platform> platform;
    PathExists path_exists;  // empty: the file system
    // The editor simulator stands in for the editor (Linux demonstration and
    // tests). The editor automation is present when the platform drives real
    // windows or the simulator is on; without it the draft scan is refused.
    bool editor_simulator = false;
    // The UI automation the export run drives the editor through; empty means
    // the system's own (none on Linux).
    std::shared_ptr<kestrum::automation::UiAutomation> automation;
    // The clock of every pause, poll and time-out of the run; empty: the
    // steady clock.
    std::shared_ptr<kestrum::Clock> clock;
};

class MainApp : public QMainWindow {
    Q_OBJECT

  public:
    // Columns of the draft list.
    enum Column { status = 0, name = 1, file_status = 2, queue_state = 3 };
    static inline const QString UNCHECKED = QStringLiteral("☐");
    static inline const QString CHECKED = QStringLiteral("☑");
    static inline const QString NOT_CHECKED_YET = QStringLiteral("未检测");

    // Defaults of the five settings.
    static QString default_drafts_root();
    static QString default_export_folder();
    static inline const QString DEFAULT_RESOLUTION = kDefaultResolution;
    static inline const QString DEFAULT_FRAMERATE = kDefaultFramerate;

    explicit MainApp(MainAppOptions options = {}, QWidget* parent = nullptr);
    ~MainApp() override;

    // Settings file app_config.json.
    void load_config();
    void save_config();
    void reset_config();
    void show_config_info();
    std::filesystem::path app_config_file() const;
    const std::filesystem::path& config_dir() const { return config_dir_; }

    // Log view and status label.
    void log(const QString& msg, const QString& tag = QStringLiteral("info"));
    void update_status(const QString& msg);
    // The log as a line sink for the shared pieces (window's thread).
    LogLine log_line() {
        return [this](const QString& m, const QString& t) { log(m, t); };
    }

    // The file and folder name used for a draft in the output folder.
    static QString safe_filename(const QString& raw_name);

    // Draft list.
    void scan_drafts();
    void toggle_check(const QPoint& viewport_pos);
    void select_all();
    void deselect_all();
    QStringList get_selected() const;

    // Editor locator and launcher.
    void browse_drafts();
    void browse_export();
    void browse_jianying();
    void auto_search_jianying();
    void launch_jianying();

    // Timeout settings dialog. Opens it (application-modal, not blocking
    // the caller) or raises the one that is open.
    TimeoutSettingsDialog* open_timeout_settings();
    // True when every row was stored; the dialog is then closed.
    bool save_timeout_settings(TimeoutSettingsDialog* window);
    void reset_timeout_settings(TimeoutSettingsDialog* window);

    // Export run, and the output check ("开始导出", "停止任务", "检测文件").
    // True when the run started (every refusal has shown its box).
    bool start_export();
    void stop_export();
    // "检测文件".
    void check_files() { check_files_after(nullptr); }
    // "导出界面结构": the editor's window as it is now, as JSON and as text,
    // into the run logs' folder; read on a thread of its own (UI Automation
    // is never used on the window's thread). The finished signal carries the
    // JSON file's path, or nothing when it could not be written.
    void export_editor_tree();
    // The same after a run, with the run's queue (see check_output_files).
    void check_files_after(const RunQueue* run);
    // The window as the run engine's client: its observer and settings, and
    // the window's flag, platform, automation and clock.
    RunContext run_context();
    // A log hook for the toolkit (kestrum::set_log_hook): its lines reach this
    // window's log and the run's log file from any thread, as debug lines
    // (warnings and errors as such); dropped once the window is gone.
    kestrum::LogHook toolkit_log_hook();
    // Ready when the worker of the latest run has ended (also after the
    // window is gone); an invalid future when no run was started.
    std::shared_future<void> worker_finished() const { return worker_finished_; }
    // Applied on the UI thread at the worker's request.
    void set_export_progress(int done, int total);
    void finish_export_ui();
    // Applies what the export worker has posted, in order (window's thread).
    Q_INVOKABLE void run_posted();
    // Sets the editor backend after construction (the simulator is built on
    // the settings the window has loaded).
    void set_editor_backend(std::shared_ptr<kestrum::automation::UiAutomation> automation,
                            std::shared_ptr<kestrum::automation::Platform> platform);
    const std::shared_ptr<kestrum::Clock>& clock() const { return clock_; }
    // Told the drafts folder each time the window reads it (a scan) or hands
    // its drafts to a run; the editor simulator follows it.
    std::function<void(const std::filesystem::path&)> drafts_root_used;
    // In simulator mode: the stand-in the simulator starts as the editor
    // program, for runs and "启动剪映" while no editor program is set.
    QString simulator_editor;
    // The drafts folder of the list's last scan (empty before one).
    const QString& scanned_drafts_root() const { return scanned_drafts_root_; }
    // Shows a problem found at start-up in an error box and logs it; the
    // automatic editor search waits until the box is closed.
    void show_start_problem(const QString& problem);

    // "检查剪映界面": opens the editor check's dialog (not modal) or raises the
    // one that is open; a closed dialog that is not checking opens afresh.
    EditorCheckDialog* open_editor_check();
    // While the dialog's check drives the editor, no export starts.
    bool editor_check_running = false;
    // The profile file this start was given (--editor-profile); the check
    // looks at it too. Cleared when the check's changes are saved: from then
    // on the settings folder's editor_profile.json is the one in use.
    std::optional<QString> editor_profile_file;

    // The window's close request.
    void on_closing();

    // ---- The run queue: states, report, log file, resume, retry ----
    // run_queue.json in the configuration folder.
    std::filesystem::path queue_file() const;
    // The latest run's queue as saved; nothing when there is none. A corrupt
    // file is set aside and reported (box and log); nothing is returned.
    std::optional<RunQueue> saved_queue();
    // Shows a job's state in the list's "队列状态" column (message as tooltip).
    void show_job_state(const Job& job);
    // Ticks exactly the drafts that failed in the last run and starts again
    // ("重试失败"). False (with a box) when there is nothing to retry or the
    // run did not start.
    bool retry_failed();
    // Continues the last run that did not end: its drafts, output folder,
    // resolution and frame rate; drafts already exported and still passing
    // the output check are skipped. False (with a box) when there is none.
    bool resume_last_run();
    // At start in the window: asks whether to continue an unfinished run.
    void offer_resume();
    // A report written after every draft of the next runs (JSON or CSV).
    void set_report_file(std::optional<std::filesystem::path> file) {
        report_file_ = std::move(file);
    }
    // The settings of the run: skip drafts whose output exists, tries again
    // after a failure, what to do when done.
    bool skip_existing() const;
    void set_skip_existing(bool on);
    int draft_retries() const { return draft_retries_; }
    void set_draft_retries(int n) { draft_retries_ = n; }
    QString when_done() const;
    void set_when_done(const QString& action);
    // The latest run's outcome (set when its worker has ended).
    const std::optional<RunOutcome>& last_outcome() const { return last_outcome_; }
    void set_last_outcome(const RunOutcome& outcome);
    // The log file of the current (or latest) run; empty before the first.
    const std::filesystem::path& run_log_file() const { return run_log_.path(); }
    // Drafts to tick at every scan (--select): exactly these, the others
    // unticked; what the folder lacks is logged and kept for the caller.
    void set_draft_selection(std::optional<QStringList> names) {
        draft_selection_ = std::move(names);
    }
    bool has_draft_selection() const { return draft_selection_.has_value(); }
    // The names of the selection the last scan did not find.
    const QStringList& selection_missing() const { return selection_missing_; }
    // Reorders the list: by modification time, newest first (the default),
    // or by name; and shows only the drafts whose name holds `filter_text`.
    void sort_drafts();
    void apply_filter();

  signals:
    // When a run has started (its worker is under way).
    void run_started();
    // After a run has ended and its output check has run.
    void run_finished(int exit_code);

  public:
    // The five bound values (the widgets hold them).
    QString jianying_path() const;
    void set_jianying_path(const QString& value);
    QString drafts_root() const;
    void set_drafts_root(const QString& value);
    QString export_folder() const;
    void set_export_folder(const QString& value);
    QString resolution_var() const;
    void set_resolution_var(const QString& value);
    QString framerate_var() const;
    void set_framerate_var(const QString& value);

    UiPrompts& prompts() { return *prompts_; }
    kestrum::automation::Platform& platform() { return *platform_; }
    const std::shared_ptr<kestrum::automation::Platform>& platform_ptr() const { return platform_; }
    bool editor_simulator() const { return editor_simulator_; }
    // Whether the editor automation is present (real backend or simulator).
    bool automation_available() const;
    // The text of the "依赖缺失" box.
    QString automation_missing_text() const;

    TimeoutConfig timeout_config;
    // The pacing profile chosen for this session ("--pacing"); empty: the
    // store's "pacing" row decides.
    QString pacing_override;
    // Unattended (--auto-run, --headless): no box waits. Nobody is there to
    // cancel a shutdown or sleep, so an unattended run does one only when
    // this run's command line asked for it (--when-done), never because of
    // the setting saved from the window.
    bool unattended = false;
    bool when_done_from_command_line = false;

  private:
    // Shared with the run's worker, which may outlive the window.
    std::shared_ptr<std::atomic<bool>> run_flag_ = std::make_shared<std::atomic<bool>>(false);

  public:
    std::atomic<bool>& is_running = *run_flag_;
    // Set by a termination signal of an unattended run: the run stops without
    // waiting for the export in progress.
    std::shared_ptr<std::atomic<bool>> stop_now_flag = std::make_shared<std::atomic<bool>>(false);

    // Widgets that the rest of the tool addresses.
    QLabel* config_label = nullptr;
    QPushButton* save_config_btn = nullptr;
    QPushButton* reset_config_btn = nullptr;
    QLineEdit* jianying_entry = nullptr;
    QPushButton* auto_search_btn = nullptr;
    QPushButton* browse_jianying_btn = nullptr;
    QLineEdit* drafts_entry = nullptr;
    QPushButton* browse_drafts_btn = nullptr;
    QLineEdit* export_entry = nullptr;
    QPushButton* browse_export_btn = nullptr;
    QComboBox* resolution_combo = nullptr;
    QComboBox* framerate_combo = nullptr;
    QPushButton* timeout_btn = nullptr;
    QPushButton* scan_btn = nullptr;
    QPushButton* export_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QPushButton* check_btn = nullptr;
    QPushButton* inspect_btn = nullptr;       // "导出界面结构"
    QPushButton* editor_check_btn = nullptr;  // "检查剪映界面"
    QPushButton* launch_btn = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* progress_label = nullptr;
    QLabel* status_label = nullptr;
    QTreeWidget* tree = nullptr;
    QPushButton* select_all_btn = nullptr;
    QPushButton* deselect_all_btn = nullptr;
    QPushButton* retry_btn = nullptr;
    QCheckBox* skip_existing_box = nullptr;
    QComboBox* when_done_combo = nullptr;
    QComboBox* sort_combo = nullptr;
    QLineEdit* filter_entry = nullptr;
    QPlainTextEdit* log_text = nullptr;
    // The automatic search scheduled at start-up when no editor path is known.
    QTimer* auto_search_timer = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setup_ui();
    void add_settings_rows(QWidget* frame, QVBoxLayout* rows);
    void add_action_row(QWidget* frame, QVBoxLayout* rows);
    void add_draft_list(QWidget* frame, QVBoxLayout* rows);
    void add_list_buttons(QWidget* frame, QVBoxLayout* rows);
    void add_log_view(QWidget* frame, QVBoxLayout* rows);
    void connect_widgets();
    void set_defaults();
    bool start_run(const QStringList& drafts, std::optional<RunQueue> resumed);
    void open_run_log(const QString& run_id);
    void load_run_settings();
    void save_run_settings();
    void apply_when_done(int exit_code);

    std::filesystem::path config_dir_;
    std::shared_ptr<UiPrompts> prompts_;
    std::shared_ptr<kestrum::automation::Platform> platform_;
    PathExists path_exists_;
    bool editor_simulator_;
    std::shared_ptr<kestrum::automation::UiAutomation> automation_;
    std::shared_ptr<kestrum::Clock> clock_;
    std::shared_ptr<RunLink> link_ = std::make_shared<RunLink>(this);
    std::shared_future<void> worker_finished_;
    QString scanned_drafts_root_;
    QPointer<TimeoutSettingsDialog> timeout_dialog_;
    QPointer<EditorCheckDialog> editor_check_dialog_;
    std::optional<std::filesystem::path> report_file_;
    int draft_retries_ = 1;
    std::optional<RunOutcome> last_outcome_;
    RunLogFile run_log_;
    bool loading_settings_ = false;
    std::optional<QStringList> draft_selection_;
    QStringList selection_missing_;
};

}  // namespace tavrel
