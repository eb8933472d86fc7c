// MainApp: loading, saving and resetting app_config.json.
#include <QDir>
#include <system_error>

#include "main_app.hpp"

namespace tavrel {
namespace {

// A stored value counts as empty when it is an empty text, null, false or zero.
bool is_empty_value(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number()) return value.get<double>() == 0.0;
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

QString as_text(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

}  // namespace

std::filesystem::path MainApp::app_config_file() const {
    return config_dir_ / "app_config.json";
}

void MainApp::show_config_info() {
    log(QStringLiteral("📁 配置文件目录: %1").arg(QDir::toNativeSeparators(from_path(config_dir_))),
        QStringLiteral("info"));
}

void MainApp::load_config() {
    const auto file = app_config_file();
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return;
    try {
        const Json config = read_json_file(file);
        if (!config.is_object()) {
            throw std::runtime_error("app_config.json does not hold a JSON object");
        }
        const std::pair<const char*, void (MainApp::*)(const QString&)> fields[] = {
            {"jianying_path", &MainApp::set_jianying_path},
            {"drafts_root", &MainApp::set_drafts_root},
            {"export_folder", &MainApp::set_export_folder},
            {"resolution", &MainApp::set_resolution_var},
            {"framerate", &MainApp::set_framerate_var},
        };
        for (const auto& [key, setter] : fields) {
            auto it = config.find(key);
            if (it != config.end() && !is_empty_value(*it)) (this->*setter)(as_text(*it));
        }
        log(QStringLiteral("✅ 配置文件加载成功"), QStringLiteral("success"));
    } catch (const std::exception& e) {
        log(QStringLiteral("加载配置文件失败：%1").arg(QString::fromUtf8(e.what())),
            QStringLiteral("warning"));
    }
}

void MainApp::save_config() {
    const auto file = app_config_file();
    Json config = Json::object();
    config["jianying_path"] = jianying_path().trimmed().toStdString();
    config["drafts_root"] = drafts_root().trimmed().toStdString();
    config["export_folder"] = export_folder().trimmed().toStdString();
    config["resolution"] = resolution_var().toStdString();
    config["framerate"] = framerate_var().toStdString();
    try {
        write_json_file(file, config);
    } catch (const std::exception& e) {
        const QString message = QStringLiteral("保存配置失败：%1").arg(QString::fromUtf8(e.what()));
        log(message, QStringLiteral("error"));
        prompts_->error(QStringLiteral("错误"), message);
        return;
    }
    log(QStringLiteral("✅ 配置已保存"), QStringLiteral("success"));
    prompts_->info(
        QStringLiteral("提示"),
        QStringLiteral("配置已保存到:\n%1").arg(QDir::toNativeSeparators(from_path(file))));
}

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
    std::filesystem::remove(app_config_file(), ec);  // a failure to delete is ignored
    log(QStringLiteral("已恢复默认配置"), QStringLiteral("info"));
    prompts_->info(QStringLiteral("提示"), QStringLiteral("已恢复默认配置"));
}

}  // namespace tavrel
