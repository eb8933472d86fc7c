#include "config_paths.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryFile>

#include "settings_file.hpp"

namespace tavrel {

std::filesystem::path CONFIG_DIR;

std::filesystem::path get_config_dir() {
    const std::filesystem::path dir = to_path(QCoreApplication::applicationDirPath()) / "config";
    std::filesystem::create_directories(dir);
    return dir;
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
    QTemporaryFile probe(from_path(dir / ".write_probe_XXXXXX"));
    if (!probe.open()) return probe.errorString().toStdString();
    return {};
}

}  // namespace tavrel
