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

    std::filesystem::path config_dir;
    QString config_problem;
    try {
        config_dir = tavrel::get_config_dir();
        if (const std::string reason = tavrel::check_writable(config_dir); !reason.empty()) {
            config_problem =
                QStringLiteral("配置目录不可写：%1\n%2\n设置将无法保存。")
                    .arg(tavrel::from_path(config_dir), QString::fromStdString(reason));
        }
    } catch (const std::exception& e) {
        config_dir = tavrel::to_path(QCoreApplication::applicationDirPath()) / "config";
        config_problem = QStringLiteral("无法创建配置目录：%1\n%2\n设置将无法保存。")
                             .arg(tavrel::from_path(config_dir), QString::fromUtf8(e.what()));
    }
    tavrel::set_config_dir(config_dir);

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
