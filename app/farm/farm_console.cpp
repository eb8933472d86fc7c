/*
 * Turns the start options and this PC's settings files into a ready farm worker, then runs it in
 * the console until it ends. run_farm_console refuses an unusable URL first, opens the log, and
 * only then has set_up_farm_worker build the options, so that problems found on the way land in
 * the log file too. The setup object owns the simulator and its temporary folders, while the
 * worker's options hold callbacks that point into it, so it must stay alive for the whole run.
 * Both functions derive the worker's folder from worker_name, which therefore has to give the same
 * answer each time.
 */
#include "farm_console.hpp"

#include <QDateTime>
#include <QSysInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "app_settings.hpp"
#include "editor_locator.hpp"
#include "editor_tools.hpp"
#include "farm_worker.hpp"
#include "headless_run.hpp"
#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/log.hpp"
#include "pg.hpp"
#include "run_start.hpp"
#include "settings_file.hpp"
#include "simulator_setup.hpp"
#include "stop_signals.hpp"
#include "timeout_config.hpp"

namespace fs = std::filesystem;

namespace tavrel::farm {

// Filters the name character by character instead of refusing it: " ..render pc#1 " becomes
// "renderpc1". Letters of every script pass, not only ASCII ones. Slashes are dropped and leading
// dots removed, so a name such as ".." cannot lead out of the farm folder.
QString worker_name(const StartOptions& start) {
    QString raw = start.worker_name.value_or(QSysInfo::machineHostName());
    QString name;
    for (const QChar c : raw.trimmed())
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') ||
            c == QLatin1Char('.'))
            name += c;
    while (name.startsWith(QLatin1Char('.'))) name.remove(0, 1);
    // A name with nothing left still needs a folder, hence the fixed fallback.
    return name.isEmpty() ? QStringLiteral("worker") : name.left(60);
}

// The syntax check comes first, so the password check only sees a string that could be parsed.
QString farm_url_problem(const QString& url) {
    if (const auto why = url_syntax_problem(url.toStdString()))
        return QStringLiteral(
                   "队列数据库的连接串无效：%1（例：postgresql://tavrel@server:5432/farm）")
            .arg(QString::fromStdString(*why));
    if (url_has_password(url.toStdString()))
        return QStringLiteral(
            "队列数据库的连接串里带有密码，它会出现在进程列表里：请去掉密码，"
            "用 PGPASSWORD 环境变量或密码文件（pgpass）提供");
    return {};
}

std::unique_ptr<FarmWorkerSetup> set_up_farm_worker(const StartOptions& start,
                                                    const fs::path& config_dir,
                                                    const LogLine& line) {
    auto setup = std::make_unique<FarmWorkerSetup>();
    // The settings as a single-PC run reads them: the editor's program and
    // drafts folder of this PC, the time-outs, the tries per draft.
    QString editor_path, drafts_root = default_drafts_root();
    // A settings file that cannot be read does not stop the worker: the defaults set above stay in
    // force and the log gets a warning.
    try {
        if (const std::optional<AppConfig> c = read_app_config(config_dir / "app_config.json")) {
            if (c->jianying_path) editor_path = *c->jianying_path;
            if (c->drafts_root) drafts_root = *c->drafts_root;
        }
    } catch (const std::exception& e) {
        line(QStringLiteral("加载配置文件失败：%1").arg(QString::fromUtf8(e.what())),
             QStringLiteral("warning"));
    }
    // One try per draft unless run_settings.json or the start options say otherwise; an unreadable
    // file is passed over without a message.
    int retries = 1;
    try {
        if (auto prefs = read_run_preferences(config_dir / "run_settings.json"))
            retries = prefs->draft_retries;
    } catch (const std::exception&) {
    }
    // Start options are applied after the files, so they win over them. This must stay ahead of
    // the simulator and the callbacks below, which take the final paths.
    if (start.drafts) drafts_root = *start.drafts;
    if (start.jianying) editor_path = *start.jianying;
    if (start.retries) retries = *start.retries;
    auto timeouts = std::make_shared<TimeoutConfig>(config_dir / "timeout_config.json");
    if (!timeouts->load_problem().empty())
        line(QStringLiteral("加载超时设置失败：%1，使用默认值")
                 .arg(QString::fromStdString(timeouts->load_problem())),
             QStringLiteral("warning"));

    auto platform = kestrum::automation::native_platform();
    std::shared_ptr<kestrum::automation::UiAutomation> automation =
        kestrum::automation::native_ui_automation();
    if (start.simulator) {
        setup->simulator_exports = simulator_export_folder();
        // A rehearsal needs no editor program: the simulator starts for a
        // placeholder of its name.
        if (editor_path.trimmed().isEmpty()) {
            setup->simulator_program = simulator_export_folder();
            editor_path = write_simulator_editor(setup->simulator_program->path());
        }
        setup->simulator = make_editor_simulator(
            kestrum::real_clock(),
            program_simulator_options(to_path(setup->simulator_exports->path())),
            to_path(drafts_root.trimmed()));
        // From here on the simulator stands in for both the automation and the platform, so the
        // launch and restart callbacks below act through it. The check for native automation is
        // skipped in this case, which lets a rehearsal run on a PC without it.
        automation = setup->simulator->automation();
        platform = setup->simulator->platform(platform);
        line(simulator_warning(), QStringLiteral("warning"));
    } else if (!platform->has_ui_automation() || !automation) {
        line(automation_missing_text(), QStringLiteral("error"));
        return nullptr;
    }

    FarmWorkerOptions& options = setup->options;
    options.url = start.farm->toStdString();
    options.name = worker_name(start).toStdString();
    options.work_dir = config_dir / "farm" / to_path(worker_name(start));
    options.local_drafts = to_path(drafts_root.trimmed());
    options.until_done = start.until_done;
    options.retries = retries;
    options.log = line;
    // Stop flags shared with the signal handling that run_farm_console installs.
    options.running = std::make_shared<std::atomic<bool>>(true);
    options.stop_now = std::make_shared<std::atomic<bool>>(false);
    options.context.settings =
        std::make_shared<ConsoleSettings>(timeouts, start.pacing.value_or(QString()));
    options.context.platform = platform;
    options.context.automation = automation;
    options.context.profile = editor_profile();
    // A missing control's dump goes beside the worker's log.
    options.context.diagnostics_folder = from_path(options.work_dir);
    options.context.editor_dump_written = std::make_shared<std::atomic<bool>>(false);
    // A shared_ptr that owns nothing: it is built on an empty one, so it points at the global
    // clock and never deletes it.
    options.context.clock =
        std::shared_ptr<kestrum::Clock>(std::shared_ptr<kestrum::Clock>{}, &kestrum::real_clock());
    auto prompts = std::make_shared<ConsolePrompts>();
    prompts->log = line;
    // Captures copies, as the callback outlives this function.
    options.context.launch_editor = [line, editor_path, platform, prompts] {
        launch_editor_logged(editor_path, path_exists_on_disk, *platform, line, *prompts);
        return true;
    };
    if (setup->simulator) {
        // Holds a raw pointer to the simulator, so the options must not be used after the setup is
        // gone.
        options.drafts_changed = [editor = setup->simulator.get()] { editor->rescan_drafts(); };
    } else {
        // The editor lists its drafts folder when it starts: a running one is
        // ended, and the run starts it again with the new draft in its list.
        options.drafts_changed = [line, platform] {
            // An editor that is not running needs no restart, as it will read the folder when it
            // is next launched.
            if (!kestrum::automation::is_process_running(*platform, "JianyingPro.exe")) return;
            line(QStringLiteral("🔄 重启剪映，让它读入新复制的草稿"), QStringLiteral("info"));
            platform->end_process("JianyingPro.exe");
        };
    }
    return setup;
}

// Needs start.farm to be set, as it is dereferenced unchecked.
int run_farm_console(const StartOptions& start, const fs::path& config_dir,
                     const QString& config_problem) {
    // No log exists yet at this point, so the reason goes straight to stderr.
    if (const QString problem = farm_url_problem(*start.farm); !problem.isEmpty()) {
        std::fputs(("tavrel: " + problem + "\n").toUtf8().constData(), stderr);
        return exit_not_started;
    }
    const fs::path work_dir = config_dir / "farm" / to_path(worker_name(start));
    std::error_code ec;
    // An error here is not reported by itself; it shows when the log file below cannot be opened,
    // and the worker then carries on with a warning.
    fs::create_directories(work_dir, ec);
    auto log = std::make_shared<ConsoleLog>(true);
    const LogLine line = [log](const QString& m, const QString& t) { log->log(m, t); };
    if (!log->open_file(
            work_dir, QStringLiteral("worker-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))))
        line(QStringLiteral("⚠️ 无法写入工作机日志：%1").arg(from_path(log->file())),
             QStringLiteral("warning"));
    if (!config_problem.isEmpty()) line(config_problem, QStringLiteral("warning"));
    // Routes the engine's own messages into the same log; the hook shares ownership of the log, so
    // it stays valid while installed.
    kestrum::set_log_hook([log](kestrum::LogLevel level, const std::string& message) {
        log->log(QString::fromStdString(message),
                 level == kestrum::LogLevel::error     ? QStringLiteral("error")
                 : level == kestrum::LogLevel::warning ? QStringLiteral("warning")
                                                       : QStringLiteral("debug"));
    });
    const std::unique_ptr<FarmWorkerSetup> setup = set_up_farm_worker(start, config_dir, line);
    if (!setup) return exit_not_started;
    // Has to follow the setup, which creates the two flags.
    install_stop_signals(*setup->options.running, setup->options.stop_now.get());
    int code = run_farm_worker(setup->options);
    log_stop_signal(line);
    // Only a run that ended as stopped takes the signal's exit code; any other result is kept even
    // if a signal arrived.
    if (code == exit_stopped && stop_signal_exit_code() != 0) code = stop_signal_exit_code();
    kestrum::set_log_hook(kestrum::stderr_log_hook());
    return code;
}

}  // namespace tavrel::farm
