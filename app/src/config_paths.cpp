/*
 * Derives the settings folder from the executable's location, makes sure it exists and can be
 * written, and builds the settings file paths from it. Preparing a folder does not select it: the
 * file paths follow CONFIG_DIR, so set_config_dir has to run before they are asked for.
 */
#include "config_paths.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTemporaryFile>
#include <system_error>

#include "settings_file.hpp"

namespace tavrel {

std::filesystem::path CONFIG_DIR;

std::filesystem::path get_config_dir() {
    const std::filesystem::path dir = to_path(QCoreApplication::applicationDirPath()) / "config";
    std::filesystem::create_directories(dir);
    return dir;
}

PreparedConfigDir prepare_config_dir(const std::filesystem::path& exe_dir) {
    PreparedConfigDir result{exe_dir / "config", {}};
    const QString shown = from_path(result.dir);
    std::error_code ec;
    std::filesystem::create_directories(result.dir, ec);
    std::error_code type_ec;
    // type_ec leaves ec untouched, so the message below can tell a creation error from a path that
    // exists but is no folder.
    if (ec || !std::filesystem::is_directory(result.dir, type_ec)) {
        const QString reason =
            ec ? QString::fromLocal8Bit(ec.message().c_str()) : QStringLiteral("not a folder");
        result.problem = QStringLiteral("无法创建配置目录：%1\n%2\n设置将无法保存。")
                             .arg(shown, reason)
                             .toStdString();
        return result;
    }
    if (const std::string reason = check_writable(result.dir); !reason.empty()) {
        result.problem = QStringLiteral("配置目录不可写：%1\n%2\n设置将无法保存。")
                             .arg(shown, QString::fromStdString(reason))
                             .toStdString();
    }
    return result;
}

void set_config_dir(std::filesystem::path dir) {
    CONFIG_DIR = std::move(dir);
}

std::filesystem::path APP_CONFIG_FILE() {
    return CONFIG_DIR / "app_config.json";
}
std::filesystem::path TIMEOUT_CONFIG_FILE() {
    return CONFIG_DIR / "timeout_config.json";
}

std::string check_writable(const std::filesystem::path& dir) {
    // QTemporaryFile replaces the X's with a unique suffix and deletes the file in its destructor,
    // so the probe is gone when this function returns and a user's file is not overwritten.
    QTemporaryFile probe(from_path(dir / ".write_probe_XXXXXX"));
    if (!probe.open()) return probe.errorString().toStdString();
    return {};
}

}  // namespace tavrel
