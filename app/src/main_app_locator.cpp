// MainApp: the three browse operations, the automatic search for the editor
// and its launcher.
#include "editor_locator.hpp"
#include "main_app.hpp"

namespace tavrel {

void MainApp::browse_drafts() {
    auto chosen = prompts_->choose_folder(QStringLiteral("选择剪映草稿总文件夹"));
    if (!chosen) return;
    set_drafts_root(*chosen);
    save_config();
}

void MainApp::browse_export() {
    auto chosen = prompts_->choose_folder(QStringLiteral("选择视频导出保存目录"));
    if (!chosen) return;
    set_export_folder(*chosen);
    save_config();
}

void MainApp::browse_jianying() {
    auto chosen = prompts_->choose_file(
        QStringLiteral("选择剪映主程序 JianyingPro.exe"),
        {QStringLiteral("可执行文件 (*.exe)"), QStringLiteral("所有文件 (*.*)")});
    if (!chosen) return;
    set_jianying_path(*chosen);
    log(QStringLiteral("剪映程序已设置：%1").arg(*chosen), QStringLiteral("success"));
    save_config();
}

void MainApp::auto_search_jianying() {
    if (auto found = search_editor_logged(*platform_, path_exists_, log_line())) {
        set_jianying_path(*found);
        save_config();
    }
}

void MainApp::launch_jianying() {
    // The simulator needs no editor program: its stand-in starts it.
    QString path = jianying_path();
    if (path.trimmed().isEmpty() && editor_simulator_) path = simulator_editor;
    launch_editor_logged(path, path_exists_, *platform_, log_line(), *prompts_);
}

}  // namespace tavrel
