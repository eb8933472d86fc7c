// The editor stand-in: a program that is the editor for a run. It runs the
// editor simulator (the same model Tavrel's --simulator mode and the tests
// use) on the real clock and shows its windows as real windows, which Tavrel
// finds, reads and clicks through UI Automation and input as it does the
// editor's. It exports placeholder files, not videos. Copied as
// JianyingPro.exe into a folder of its own, it meets the locator, the
// launcher, the process listing and the recovery as the editor would.
//
// Environment (the editor takes no arguments when Tavrel starts it):
//   TAVREL_STANDIN_DRAFTS      the drafts folder (default: the editor's own)
//   TAVREL_STANDIN_EXPORTS     where it renders (default: a folder in %TEMP%)
//   TAVREL_STANDIN_COMPLETION  the title of a completion window to open after
//                              each export, with a button "关闭"
//   TAVREL_STANDIN_LOG         a file the simulated editor's log is added to
//   TAVREL_SIMULATOR_SPEED, TAVREL_SIMULATOR_FAULTS, TAVREL_SIMULATOR_VARIANT
//                              as for Tavrel's --simulator
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "app_settings.hpp"
#include "kestrum/util.hpp"
#include "settings_file.hpp"
#include "simulator_setup.hpp"
#include "standin_view.hpp"
#include "tavrel_version.hpp"

namespace {

const char* const kUsage =
    "Usage: tavrel-editor-standin [--help] [--version]\n"
    "The editor stand-in: the editor simulator shown as real windows, for runs of Tavrel\n"
    "through UI Automation. It exports placeholder files, not videos. It takes no other\n"
    "arguments (the editor takes none when Tavrel starts it); it reads its environment:\n"
    "  TAVREL_STANDIN_DRAFTS      the drafts folder (default: the editor's own)\n"
    "  TAVREL_STANDIN_EXPORTS     where it renders (default: a folder in the temporary folder)\n"
    "  TAVREL_STANDIN_COMPLETION  the title of a completion window to open after each export\n"
    "  TAVREL_STANDIN_LOG         a file the simulated editor's log is added to\n"
    "  TAVREL_SIMULATOR_SPEED, TAVREL_SIMULATOR_FAULTS, TAVREL_SIMULATOR_VARIANT\n"
    "                             as for Tavrel's --simulator\n";

}  // namespace

int main(int argc, char** argv) {
    // Before any window: --help and --version answer on standard output.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("tavrel-editor-standin %s\n",
                        tavrel::tavrel_version().toUtf8().constData());
            return 0;
        }
    }
    QApplication app(argc, argv);
    using namespace kestrum::automation::sim;

    QString drafts = qEnvironmentVariable("TAVREL_STANDIN_DRAFTS");
    if (drafts.isEmpty()) drafts = tavrel::default_drafts_root();
    QString exports = qEnvironmentVariable("TAVREL_STANDIN_EXPORTS");
    if (exports.isEmpty())
        exports = QDir::temp().filePath(QStringLiteral("Tavrel-standin-exports"));
    QDir().mkpath(exports);

    std::shared_ptr<QFile> log_file;
    if (const QString path = qEnvironmentVariable("TAVREL_STANDIN_LOG"); !path.isEmpty()) {
        log_file = std::make_shared<QFile>(path);
        if (!log_file->open(QIODevice::Append)) log_file.reset();
    }
    auto log_mutex = std::make_shared<std::mutex>();
    auto log = [log_file, log_mutex](const std::string& line) {
        if (!log_file) return;
        std::lock_guard lock(*log_mutex);
        log_file->write(QByteArray::fromStdString(line + "\n"));
        log_file->flush();
    };
    log("editor stand-in: process " + std::to_string(kestrum::current_process_id()) + ", drafts " +
        drafts.toStdString() + ", exports " + exports.toStdString());

    EditorOptions options = tavrel::program_simulator_options(tavrel::to_path(exports));
    options.start_running = false;
    options.log_sink = log;
    if (const QString title = qEnvironmentVariable("TAVREL_STANDIN_COMPLETION"); !title.isEmpty())
        options.completion_window = CompletionWindow{title.toStdString(), "关闭"};
    std::unique_ptr<EditorSimulator> editor =
        tavrel::make_editor_simulator(kestrum::real_clock(), options, tavrel::to_path(drafts));
    editor->launch();

    tavrel::standin::StandinView view(editor->automation());
    view.on_window_closed = [&app] { app.quit(); };
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        view.sync();
        // The simulated editor ended (as it does when told to fail mid-render).
        if (!editor->running()) app.exit(3);
    });
    tick.start(30);
    return app.exec();
}
