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
    log(QStringLiteral("正在自动搜索剪映安装路径..."), QStringLiteral("info"));
    if (auto found = locate_editor(*platform_, path_exists_)) {
        set_jianying_path(*found);
        log(QStringLiteral("✅ 找到剪映程序：%1").arg(*found), QStringLiteral("success"));
        save_config();
    } else {
        log(QStringLiteral("⚠️ 未自动找到剪映程序，请手动选择"),
            QStringLiteral("warning"));
    }
}

void MainApp::launch_jianying() {
    const QString path = jianying_path().trimmed();
    if (path.isEmpty()) {
        prompts_->warning(QStringLiteral("提示"), QStringLiteral("请先设置剪映路径"));
        return;
    }
    if (!path_exists_(path)) {
        prompts_->error(QStringLiteral("错误"), QStringLiteral("剪映主程序不存在：%1").arg(path));
        return;
    }
    log(QStringLiteral("正在启动剪映：%1").arg(path), QStringLiteral("info"));
    try {
        platform_->start_process(kestrum::automation::path_from_utf8(path.toStdString()));
    } catch (const std::exception& e) {
        const QString message = QStringLiteral("启动剪映失败：%1").arg(QString::fromUtf8(e.what()));
        log(message, QStringLiteral("error"));
        prompts_->error(QStringLiteral("错误"), message);
        return;
    }
    log(QStringLiteral("✅ 剪映已启动，请等待程序加载完成"), QStringLiteral("success"));
    log(QStringLiteral("提示：请保持剪映在首页，不要打开草稿编辑"), QStringLiteral("info"));
}

}  // namespace tavrel
