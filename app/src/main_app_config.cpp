// MainApp: loading, saving and resetting app_config.json.
#include <QDir>
#include <system_error>

#include "main_app.hpp"

namespace tavrel {
std::filesystem::path MainApp::app_config_file() const {
    return config_dir_ / "app_config.json";
}

void MainApp::show_config_info() {
    log(QStringLiteral("📁 配置文件目录: %1").arg(QDir::toNativeSeparators(from_path(config_dir_))),
        QStringLiteral("info"));
}

// Each field of AppConfig is optional, and an absent one leaves the widget as it was. A file
// holding only a resolution calls set_resolution_var() and nothing else, so the other four keep
// the defaults set earlier. If reading throws, no setter has run yet and the problem is logged as
// a warning.
void MainApp::load_config() {
    try {
        const std::optional<AppConfig> config = read_app_config(app_config_file());
        if (!config) return;
        const std::pair<std::optional<QString> AppConfig::*, void (MainApp::*)(const QString&)>
            fields[] = {
                {&AppConfig::jianying_path, &MainApp::set_jianying_path},
                {&AppConfig::drafts_root, &MainApp::set_drafts_root},
                {&AppConfig::export_folder, &MainApp::set_export_folder},
                {&AppConfig::resolution, &MainApp::set_resolution_var},
                {&AppConfig::framerate, &MainApp::set_framerate_var},
            };
        for (const auto& [member, setter] : fields)
            if ((*config).*member) (this->*setter)(*((*config).*member));
        log(QStringLiteral("✅ 配置文件加载成功"), QStringLiteral("success"));
    } catch (const std::exception& e) {
        log(QStringLiteral("加载配置文件失败：%1").arg(QString::fromUtf8(e.what())),
            QStringLiteral("warning"));
    }
}

void MainApp::save_config() {
    save_app_config(
        app_config_file(), jianying_path(), drafts_root(), export_folder(), resolution_var(),
        framerate_var(), log_line(), *prompts_);
}

// Sets the five values itself: set_defaults() would also clear is_running and so tell an export in
// progress to stop. Declining the question changes nothing, neither the widgets nor the file.
void MainApp::reset_config() {
    if (!prompts_->ask_yes_no(QStringLiteral("确认"),
                              QStringLiteral("恢复默认配置将清除当前设置，确认继续？"))) {
        return;
    }
    set_jianying_path(QString());
    set_drafts_root(default_drafts_root());
    set_export_folder(default_export_folder());
    set_resolution_var(DEFAULT_RESOLUTION);
    set_framerate_var(DEFAULT_FRAMERATE);
    std::error_code ec;
    // The overload taking an error_code reports a file system error through ec instead of
    // throwing, so the log line and the notice below still follow.
    std::filesystem::remove(app_config_file(), ec);  // a failure to delete is ignored
    log(QStringLiteral("已恢复默认配置"), QStringLiteral("info"));
    prompts_->info(QStringLiteral("提示"), QStringLiteral("已恢复默认配置"));
}

}  // namespace tavrel
