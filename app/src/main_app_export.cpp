// MainApp: the export run ("开始导出", "停止任务") and the output check
// ("检测文件"). The run, its render monitor and the output check are not
// part of this build yet; the buttons are wired here so that they can be
// filled in without touching the window's layout.
#include "main_app.hpp"

namespace tavrel {

void MainApp::start_export() {
    log(QStringLiteral("导出功能尚未实现"), QStringLiteral("warning"));
}

void MainApp::stop_export() {
    log(QStringLiteral("导出功能尚未实现"), QStringLiteral("warning"));
}

void MainApp::check_files() {
    log(QStringLiteral("文件检测功能尚未实现"), QStringLiteral("warning"));
}

}  // namespace tavrel
