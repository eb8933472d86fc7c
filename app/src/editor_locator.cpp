#include "editor_locator.hpp"

#include <chrono>

namespace tavrel {
namespace {

const QString EXE = QStringLiteral("JianyingPro.exe");

QString env_text(LocatorPlatform& platform, const char* name) {
    auto value = platform.getenv(name);
    return value ? QString::fromStdString(*value) : QString();
}

}  // namespace

QString join_windows_path(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return name;
    if (folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/'))) {
        return folder + name;
    }
    return folder + QLatin1Char('\\') + name;
}

QStringList fixed_candidates(LocatorPlatform& platform) {
    const QString in_folder = join_windows_path(QStringLiteral("JianyingPro"), EXE);
    return {
        QStringLiteral("C:\\Program Files\\JianyingPro\\JianyingPro.exe"),
        QStringLiteral("C:\\Program Files (x86)\\JianyingPro\\JianyingPro.exe"),
        join_windows_path(env_text(platform, "LOCALAPPDATA"), in_folder),
        join_windows_path(env_text(platform, "ProgramFiles"), in_folder),
        join_windows_path(env_text(platform, "ProgramFiles(x86)"), in_folder),
        QStringLiteral("D:\\qovi\\jianying\\JianyingPro.exe"),
    };
}

QStringList registry_keys() {
    return {
        QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\JianyingPro.exe"),
        QStringLiteral("SOFTWARE\\JianyingPro"),
    };
}

std::optional<QString> locate_editor(LocatorPlatform& platform) {
    for (const QString& candidate : fixed_candidates(platform)) {
        if (platform.exists(candidate.toStdString())) return candidate;
    }

    const auto where = platform.run_command("where", {EXE.toStdString()}, std::chrono::seconds(5));
    if (where.ran && where.exit_code == 0) {
        const QString output = QString::fromStdString(where.output).trimmed();
        if (!output.isEmpty()) {
            const QString first = output.section(QLatin1Char('\n'), 0, 0).trimmed();
            if (!first.isEmpty()) return first;
        }
    }

    for (const QString& key : registry_keys()) {
        const auto value = platform.read_local_machine(key.toStdString(), "Path");
        if (value.status == LocatorPlatform::RegistryStatus::missing) continue;
        if (value.status == LocatorPlatform::RegistryStatus::failed) break;
        const QString path = join_windows_path(QString::fromStdString(value.value), EXE);
        if (platform.exists(path.toStdString())) return path;
    }
    return std::nullopt;
}

}  // namespace tavrel
