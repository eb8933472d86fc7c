// Entry point of Tavrel: determines the configuration folder, builds the main
// window and runs the event loop until the window is closed.
//
// Options besides the simulator switch (see start_options.hpp):
//   --drafts DIR     drafts folder for this session (not saved)
//   --export DIR     output folder for this session (not saved)
//   --jianying PATH  editor program for this session (not saved)
//   --auto-run       scan, tick every draft, start the export run, echo the
//                    log to standard output and quit when the run has ended
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "config_paths.hpp"
#include "kestrum/automation/editor_simulator.hpp"
#include "main_app.hpp"
#include "settings_file.hpp"
#include "simulator_mode.hpp"
#include "start_options.hpp"
#include "translations.hpp"

namespace {

QString option_value(const QStringList& args, const QString& name) {
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrel"));
    tavrel::install_qt_chinese(app);
    const QStringList args = app.arguments();

    const tavrel::PreparedConfigDir prepared =
        tavrel::prepare_config_dir(tavrel::to_path(QCoreApplication::applicationDirPath()),
                                   tavrel::user_config_dir());
    const QString config_problem = QString::fromStdString(prepared.problem);
    tavrel::set_config_dir(prepared.dir);

    tavrel::MainAppOptions options;
    options.editor_simulator = tavrel::editor_simulator_requested(args);

    // Declared before the window so that it outlives it.
    std::unique_ptr<kestrum::automation::sim::EditorSimulator> simulator;
    QTemporaryDir simulator_exports;
    tavrel::MainApp window(options);
    if (!config_problem.isEmpty()) window.show_start_problem(config_problem);
    if (!prepared.notice.empty()) window.log(QString::fromStdString(prepared.notice));
    if (const QString v = option_value(args, QStringLiteral("--drafts")); !v.isEmpty())
        window.set_drafts_root(v);
    if (const QString v = option_value(args, QStringLiteral("--export")); !v.isEmpty())
        window.set_export_folder(v);
    if (const QString v = option_value(args, QStringLiteral("--jianying")); !v.isEmpty()) {
        window.auto_search_timer->stop();
        window.set_jianying_path(v);
    }

    // The simulated editor: it lists the drafts of the drafts folder on its
    // home page, renders in real time into a folder of its own and writes
    // placeholder files, not videos.
    if (options.editor_simulator) {
        kestrum::automation::sim::EditorOptions editor;
        editor.export_folder = tavrel::to_path(simulator_exports.path());
        editor.timings.render = std::chrono::seconds(6);
        simulator = tavrel::attach_editor_simulator(window, kestrum::real_clock(), editor);
        window.setWindowTitle(window.windowTitle() + QStringLiteral(" — 剪映模拟器模式"));
        window.log(QStringLiteral(
                       "⚠️ "
                       "剪映模拟器已启用：不驱动真实剪映，导出的是模拟器写出的占位文件，不是视频"),
                   QStringLiteral("warning"));
    }
    window.show();

    if (args.contains(QStringLiteral("--auto-run"))) {
        auto printed = std::make_shared<qsizetype>(0);
        auto echo = [&window, printed] {
            const QString text = window.log_text->toPlainText();
            if (text.size() > *printed) {
                std::fputs(text.mid(*printed).toUtf8().constData(), stdout);
                std::fflush(stdout);
                *printed = text.size();
            }
        };
        auto* ticker = new QTimer(&window);
        QObject::connect(ticker, &QTimer::timeout, &window, [&window, echo, ticker] {
            echo();
            auto finished = window.worker_finished();
            if (!finished.valid()) {  // refused to start
                std::fputs("\nthe export run did not start\n", stdout);
                ticker->stop();
                QCoreApplication::exit(1);
                return;
            }
            if (finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
                !window.is_running) {
                ticker->stop();
                QTimer::singleShot(500, &window, [echo] {
                    echo();
                    std::fputs("\n", stdout);
                    QCoreApplication::quit();
                });
            }
        });
        QTimer::singleShot(300, &window, [&window, ticker] {
            window.scan_drafts();
            window.select_all();
            window.start_export();
            ticker->start(200);
        });
    }
    const int code = app.exec();
    // Closed during a run: the worker ends with the program wherever it is,
    // without tearing down what it still uses under its feet.
    if (auto finished = window.worker_finished();
        finished.valid() &&
        finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::fflush(stdout);
        std::_Exit(code);
    }
    return code;
}
