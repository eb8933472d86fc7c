/*
 * Searches for the editor's executable step by step and returns the first hit. Paths built from
 * constants and environment variables, and later those from the registry, are put to the caller's
 * existence test, while system access goes through the platform object. Each step can fail without
 * stopping the ones after it.
 */
#include "editor_locator.hpp"

#include <chrono>
#include <filesystem>

namespace tavrel {
namespace {

namespace automation = kestrum::automation;

const QString EXE = QStringLiteral("JianyingPro.exe");

QString env_text(automation::Platform& platform, const char* name) {
    auto value = platform.environment_variable(name);
    return value ? QString::fromStdString(*value) : QString();
}

}  // namespace

bool path_exists_on_disk(const QString& path) {
    std::error_code ec;
    // This overload reports errors through ec and returns false, so a path that cannot be examined
    // counts as absent.
    return std::filesystem::exists(automation::path_from_utf8(path.toStdString()), ec);
}

// Adds a separator only where one is missing: "C:\Apps" and "C:\Apps\" both lead to
// "C:\Apps\x.exe".
QString join_windows_path(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return name;
    if (folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/'))) {
        return folder + name;
    }
    return folder + QLatin1Char('\\') + name;
}

QStringList fixed_candidates(automation::Platform& platform) {
    const QString in_folder = join_windows_path(QStringLiteral("JianyingPro"), EXE);
    // An unset variable gives an empty folder, and the candidate becomes the relative path
    // JianyingPro\JianyingPro.exe. It keeps its place, so the list has six entries on any machine.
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

std::optional<QString> locate_editor(automation::Platform& platform, const PathExists& exists) {
    for (const QString& candidate : fixed_candidates(platform)) {
        if (exists(candidate)) return candidate;
    }

    // The first line that `where` prints is taken as it is, without a check.
    try {
        if (auto line = automation::where_first_line(platform, EXE.toStdString(),
                                                     std::chrono::seconds(5))) {
            return QString::fromStdString(*line);
        }
    } catch (const std::exception&) {
        // A command that cannot be run is skipped.
    }

    // The try block encloses the whole loop: an exception at the first key also skips the second,
    // whereas a missing value just moves on.
    try {
        for (const QString& key : registry_keys()) {
            const auto folder = platform.read_registry_string(
                automation::RegistryRoot::local_machine, key.toStdString(), "Path");
            if (!folder) continue;  // missing key or value: the next key
            const QString path = join_windows_path(QString::fromStdString(*folder), EXE);
            if (exists(path)) return path;
        }
    } catch (const std::exception&) {
        // Any other registry failure ends the registry step.
    }
    return std::nullopt;
}

}  // namespace tavrel
