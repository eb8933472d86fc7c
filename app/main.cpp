// Entry point of Tavrel: determines the configuration folder, builds the main
// window and runs the event loop until the window is closed.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "config_paths.hpp"
#include "main_app.hpp"
#include "settings_file.hpp"
#include "start_options.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrel"));

    const tavrel::PreparedConfigDir prepared =
        tavrel::prepare_config_dir(tavrel::to_path(QCoreApplication::applicationDirPath()));
    const QString config_problem = QString::fromStdString(prepared.problem);
    tavrel::set_config_dir(prepared.dir);

    tavrel::MainAppOptions options;
    options.editor_simulator = tavrel::editor_simulator_requested(app.arguments());

    tavrel::MainApp window(options);
    if (!config_problem.isEmpty()) {
        window.log(config_problem, QStringLiteral("error"));
        window.prompts().error(QStringLiteral("错误"), config_problem);
    }
    window.show();
    return app.exec();
}
