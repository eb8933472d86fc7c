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

#include "editor_locator.hpp"
#include "export_worker.hpp"
#include "kestrum/automation/platform.hpp"
#include "kestrum/automation/uia.hpp"
#include "kestrum/clock.hpp"
#include "timeout_config.hpp"
#include "ui_prompts.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace tavrel {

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
    enum Column { status = 0, name = 1, file_status = 2 };
    static inline const QString UNCHECKED = QStringLiteral("☐");
    static inline const QString CHECKED = QStringLiteral("☑");
    static inline const QString NOT_CHECKED_YET = QStringLiteral("未检测");

    // Defaults of the five settings.
    static QString default_drafts_root();
    static QString default_export_folder();
    static inline const QString DEFAULT_RESOLUTION = QStringLiteral("1920x1080");
    static inline const QString DEFAULT_FRAMERATE = QStringLiteral("30");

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
    void start_export();
    void stop_export();
    void check_files();
    // The worker's side of the run (clean-up, render monitor, dialog closer),
    // sharing the window's flag, platform, automation and clock.
    WorkerContext worker_context();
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
    // The drafts folder of the list's last scan (empty before one).
    const QString& scanned_drafts_root() const { return scanned_drafts_root_; }
    // Shows a problem found at start-up in an error box and logs it; the
    // automatic editor search waits until the box is closed.
    void show_start_problem(const QString& problem);

    // The window's close request.
    void on_closing();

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
    static QString automation_missing_text();

    TimeoutConfig timeout_config;
    // The pacing profile chosen for this session ("--pacing"); empty: the
    // store's "pacing" row decides.
    QString pacing_override;

  private:
    // Shared with the run's worker, which may outlive the window.
    std::shared_ptr<std::atomic<bool>> run_flag_ = std::make_shared<std::atomic<bool>>(false);

  public:
    std::atomic<bool>& is_running = *run_flag_;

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
    QPushButton* launch_btn = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* progress_label = nullptr;
    QLabel* status_label = nullptr;
    QTreeWidget* tree = nullptr;
    QPushButton* select_all_btn = nullptr;
    QPushButton* deselect_all_btn = nullptr;
    QPlainTextEdit* log_text = nullptr;
    // The automatic search scheduled at start-up when no editor path is known.
    QTimer* auto_search_timer = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setup_ui();
    void set_defaults();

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
};

}  // namespace tavrel
