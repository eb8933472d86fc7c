// Entry point of Tavrel: reads the command line (tavrel --help), determines
// the configuration folder, builds the main window and runs the event loop
// until the window is closed, or runs one unattended export and exits with
// its code: --auto-run with the window shown (unattended_run.hpp), --headless
// with no window at all (headless_run.hpp). The same source is the console
// twin tavrel-cli of the Windows build (TAVREL_CONSOLE_TWIN), which runs only
// unattended and whose log and exit code a console or script sees.
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "config_paths.hpp"
#include "draft_selection.hpp"
#include "editor_tools.hpp"
#include "farm_console.hpp"
#include "farm_window.hpp"
#include "headless_run.hpp"
#include "kestrum/console.hpp"
#include "kestrum/log.hpp"
#include "main_app.hpp"
#include "settings_file.hpp"
#include "simulator_mode.hpp"
#include "simulator_setup.hpp"
#include "stop_signals.hpp"
#include "start_options.hpp"
#include "translations.hpp"
#include "unattended_run.hpp"
#include "windows_start.hpp"

namespace {

// The drafts named by --select, read before anything starts. A file that
// cannot be read or names nothing is bad usage: false, with the reason on
// stderr.
bool read_selection(const tavrel::StartOptions& start, std::optional<QStringList>& names) {
    if (!start.select) return true;
    try {
        QStringList out;
        for (const std::string& name : tavrel::read_draft_selection(tavrel::to_path(*start.select)))
            out << QString::fromStdString(name);
        names = out;
        return true;
    } catch (const std::exception& e) {
        std::fputs(QStringLiteral("tavrel: 选择文件错误：%1\n")
                       .arg(QString::fromUtf8(e.what()))
                       .toUtf8()
                       .constData(),
                   stderr);
        return false;
    }
}

// The settings folder of this start: beside the program, else the user's.
tavrel::PreparedConfigDir prepare_settings_folder() {
    tavrel::PreparedConfigDir prepared =
        tavrel::prepare_config_dir(tavrel::to_path(QCoreApplication::applicationDirPath()),
                                   tavrel::user_config_dir());
    tavrel::set_config_dir(prepared.dir);
    return prepared;
}

// The editor profile of this start, set for every run; false (with the
// reason on stderr) when it cannot be used: no run starts then.
bool choose_profile(const tavrel::StartOptions& start, const std::filesystem::path& config_dir,
                    QString* problem = nullptr) {
    const tavrel::ProfileChoice choice = tavrel::choose_editor_profile(start, config_dir);
    if (!choice.problem.isEmpty()) {
        std::fputs(("tavrel: " + choice.problem + "\n").toUtf8().constData(), stderr);
        if (problem) *problem = choice.problem;
        return false;
    }
    tavrel::set_editor_profile(choice.profile);
    return true;
}

// --inspect-editor / --check-editor: a console tool, no window.
int run_editor_tool(int argc, char** argv, const tavrel::StartOptions& start) {
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrel"));
    app.setApplicationVersion(tavrel::tavrel_version());
    const tavrel::PreparedConfigDir prepared = prepare_settings_folder();
    return tavrel::run_editor_tool(
        start, prepared.dir,
        [](const QString& line) {
            std::fputs((line + "\n").toUtf8().constData(), stdout);
            std::fflush(stdout);
        },
        [](const QString& line) { std::fputs((line + "\n").toUtf8().constData(), stderr); });
}

// --headless: the run engine with the console as its only client; Qt Core's
// event loop, no widgets and no display.
int run_headless(int argc, char** argv, const tavrel::StartOptions& start) {
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrel"));
    app.setApplicationVersion(tavrel::tavrel_version());
    tavrel::install_qt_chinese(app);
    const tavrel::PreparedConfigDir prepared = prepare_settings_folder();
    if (!choose_profile(start, prepared.dir)) return tavrel::exit_not_started;
    if (start.farm)
        return tavrel::farm::run_farm_console(start, prepared.dir,
                                              QString::fromStdString(prepared.problem));

    tavrel::HeadlessOptions options;
    options.config_dir = prepared.dir;
    options.config_problem = QString::fromStdString(prepared.problem);
    options.config_notice = QString::fromStdString(prepared.notice);
    if (!read_selection(start, options.selection)) return tavrel::exit_not_started;
    // Declared before the run so that it outlives it.
    std::unique_ptr<kestrum::automation::sim::EditorSimulator> simulator;
    std::unique_ptr<QTemporaryDir> simulator_exports;
    std::unique_ptr<QTemporaryDir> simulator_program;
    tavrel::HeadlessRun run(start, options);
    kestrum::set_log_hook(run.toolkit_log_hook());
    if (start.simulator) {
        simulator_exports = tavrel::simulator_export_folder();
        simulator_program = tavrel::simulator_export_folder();
        run.simulator_editor = tavrel::write_simulator_editor(simulator_program->path());
        simulator = tavrel::make_editor_simulator(
            kestrum::real_clock(),
            tavrel::program_simulator_options(tavrel::to_path(simulator_exports->path())),
            tavrel::to_path(run.drafts_root().trimmed()));
        run.set_editor_backend(simulator->automation(), simulator->platform(run.platform()));
        run.drafts_root_used = [editor = simulator.get()](const std::filesystem::path& root) {
            editor->set_drafts_root(root);
        };
        run.log(tavrel::simulator_warning(), QStringLiteral("warning"));
    }
    QObject::connect(&run, &tavrel::HeadlessRun::done, &app,
                     [](int exit_code) { QCoreApplication::exit(exit_code); });
    tavrel::install_stop_signals(run.run_flag(), &run.stop_now_flag());
    run.start();
    const int code = app.exec();
    std::fputs("\n", stdout);
    kestrum::set_log_hook(kestrum::stderr_log_hook());
    return code;
}

// --farm URL with a window: the farm's view and this PC's work; closing
// the window gives the job in hand back to the queue.
int run_farm_window(QApplication& app, const tavrel::StartOptions& start,
                    const std::filesystem::path& config_dir, const QString& config_problem) {
    if (const QString problem = tavrel::farm::farm_url_problem(*start.farm); !problem.isEmpty()) {
        std::fputs(("tavrel: " + problem + "\n").toUtf8().constData(), stderr);
        return tavrel::exit_not_started;
    }
    tavrel::farm::FarmWindow window(*start.farm, tavrel::farm::worker_name(start));
    const tavrel::LogLine line = window.log_line();
    if (!config_problem.isEmpty()) line(config_problem, QStringLiteral("warning"));
    kestrum::set_log_hook([line](kestrum::LogLevel level, const std::string& message) {
        if (level == kestrum::LogLevel::error || level == kestrum::LogLevel::warning)
            line(QString::fromStdString(message), QStringLiteral("warning"));
    });
    std::unique_ptr<tavrel::farm::FarmWorkerSetup> setup =
        tavrel::farm::set_up_farm_worker(start, config_dir, line);
    window.show();
    const bool started = setup != nullptr;
    // The worker's exit code once it has ended; a window closed while it
    // works ends it as a stop.
    int code = started ? tavrel::exit_stopped : tavrel::exit_not_started;
    if (started) {
        tavrel::install_stop_signals(*setup->options.running, setup->options.stop_now.get());
        QObject::connect(&window, &tavrel::farm::FarmWindow::ended, &app, [&](int ended) {
            code = ended;
            // Unattended or stopped by a signal, the program ends with the
            // worker.
            if (start.auto_run || tavrel::stop_signal_exit_code() != 0) {
                if (tavrel::stop_signal_exit_code() != 0) code = tavrel::stop_signal_exit_code();
                QCoreApplication::exit(code);
            }
        });
        window.start(std::move(setup));
    }
    app.exec();
    kestrum::set_log_hook(kestrum::stderr_log_hook());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    kestrum::use_utf8_console();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const tavrel::ParsedStart parsed = tavrel::parse_start_options(arguments);
    switch (parsed.action) {
        case tavrel::ParsedStart::Action::help:
        case tavrel::ParsedStart::Action::version:
            std::fputs(parsed.text.toUtf8().constData(), stdout);
            return tavrel::exit_ok;
        case tavrel::ParsedStart::Action::usage_error:
            std::fputs(parsed.text.toUtf8().constData(), stderr);
            return tavrel::exit_not_started;
        case tavrel::ParsedStart::Action::run:
            break;
    }
    const tavrel::StartOptions& start = parsed.options;
#ifdef TAVREL_CONSOLE_TWIN
    if (const QString refusal = tavrel::console_twin_refusal(start); !refusal.isEmpty()) {
        std::fputs(refusal.toUtf8().constData(), stderr);
        return tavrel::exit_not_started;
    }
#endif
    if (start.simulator) {
        QString problem =
            tavrel::simulator_faults_problem(qEnvironmentVariable("TAVREL_SIMULATOR_FAULTS"));
        if (problem.isEmpty()) problem = tavrel::simulator_variant_problem();
        if (!problem.isEmpty()) {
            std::fputs(("tavrel: " + problem + "\n").toUtf8().constData(), stderr);
            return tavrel::exit_not_started;
        }
    }
    if (start.editor_tool()) return run_editor_tool(argc, argv, start);
    if (start.headless) return run_headless(argc, argv, start);
    // Under Wine, Qt's default font engine crashes at start: FreeType there.
    if (const QString platform = tavrel::qt_platform_choice(
            tavrel::running_under_wine(), arguments, qEnvironmentVariable("QT_QPA_PLATFORM"));
        !platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform.toUtf8());
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrel"));
    app.setApplicationVersion(tavrel::tavrel_version());
    tavrel::install_qt_chinese(app);

    const tavrel::PreparedConfigDir prepared = prepare_settings_folder();
    const QString config_problem = QString::fromStdString(prepared.problem);
    if (QString problem; !choose_profile(start, prepared.dir, &problem)) {
        if (!start.unattended())
            QMessageBox::critical(nullptr, QStringLiteral("编辑器配置有误"),
                                  problem + QStringLiteral("\n\nTavrel 不会开始导出。"));
        return tavrel::exit_not_started;
    }
    if (start.farm) return run_farm_window(app, start, prepared.dir, config_problem);
    std::optional<QStringList> selection;
    if (!read_selection(start, selection)) return tavrel::exit_not_started;

    tavrel::MainAppOptions options;
    options.editor_simulator = start.simulator;
    std::shared_ptr<tavrel::ConsolePrompts> console;
    if (start.unattended()) {
        console = std::make_shared<tavrel::ConsolePrompts>();
        options.prompts = console;
    }

    // Declared before the window so that it outlives it.
    std::unique_ptr<kestrum::automation::sim::EditorSimulator> simulator;
    std::unique_ptr<QTemporaryDir> simulator_exports;
    std::unique_ptr<QTemporaryDir> simulator_program;
    tavrel::MainApp window(options);
    window.unattended = start.unattended();
    if (console) console->log = [&window](const QString& text, const QString& tag) {
        window.log(text, tag);
    };
    // What the toolkit reports outside a run's controller goes to the log too.
    kestrum::set_log_hook(window.toolkit_log_hook());
    if (!config_problem.isEmpty()) window.show_start_problem(config_problem);
    if (!prepared.notice.empty()) window.log(QString::fromStdString(prepared.notice));
    if (start.drafts) window.set_drafts_root(*start.drafts);
    if (start.export_folder) window.set_export_folder(*start.export_folder);
    if (start.jianying) {
        window.auto_search_timer->stop();
        window.set_jianying_path(*start.jianying);
    }
    if (start.unattended()) {
        // The start-up search would only race the run; the run searches itself.
        window.auto_search_timer->stop();
    }
    if (start.report) window.set_report_file(tavrel::to_path(*start.report));
    if (start.skip_existing) window.set_skip_existing(true);
    if (start.retries) window.set_draft_retries(*start.retries);
    if (start.when_done) {
        window.set_when_done(*start.when_done);
        window.when_done_from_command_line = true;
    }
    if (start.pacing) window.pacing_override = *start.pacing;
    window.editor_profile_file = start.editor_profile;
    window.set_draft_selection(selection);

    // The simulated editor: it lists the drafts of the drafts folder on its
    // home page, renders in real time into a folder of its own and writes
    // placeholder files, not videos.
    if (options.editor_simulator) {
        simulator_exports = tavrel::simulator_export_folder();
        simulator_program = tavrel::simulator_export_folder();
        window.simulator_editor = tavrel::write_simulator_editor(simulator_program->path());
        simulator = tavrel::attach_editor_simulator(
            window, kestrum::real_clock(),
            tavrel::program_simulator_options(tavrel::to_path(simulator_exports->path())));
        window.setWindowTitle(window.windowTitle() + QStringLiteral(" — 剪映模拟器模式"));
        window.log(tavrel::simulator_warning(), QStringLiteral("warning"));
    }

    int code = tavrel::exit_ok;
    if (start.unattended()) {
        if (!start.headless) window.show();
        auto* run = new tavrel::UnattendedRun(window, start, /*echo_log=*/true);
        tavrel::install_stop_signals(*run);
        QObject::connect(run, &tavrel::UnattendedRun::done, &app,
                         [](int exit_code) { QCoreApplication::exit(exit_code); });
        run->start(start.headless ? 0 : 300);
        code = app.exec();
        std::fputs("\n", stdout);
    } else {
        window.show();
        // An unfinished run from last time is offered once the window shows;
        // drafts named by --select are listed and ticked at once.
        QTimer::singleShot(0, &window, [&window] {
            if (window.has_draft_selection()) window.scan_drafts();
            window.offer_resume();
        });
        code = app.exec();
    }
    // The window's log is no longer read: what the toolkit still says goes to
    // standard error.
    kestrum::set_log_hook(kestrum::stderr_log_hook());
    // Closed during a run: the worker ends with the program wherever it is,
    // without tearing down what it still uses under its feet.
    if (auto finished = window.worker_finished();
        finished.valid() &&
        finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::fflush(stdout);
        kestrum::restore_console();
        std::_Exit(code);
    }
    return code;
}
