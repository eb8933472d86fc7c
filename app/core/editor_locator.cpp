/*
 * Finds the editor program and starts it. locate_editor tries fixed paths, then the where command,
 * then the registry, and stops at the first hit; search_editor_logged wraps it with log lines.
 * launch_editor_logged takes a path, checks it, starts the program and then looks up its process
 * number. The platform object and the existence test are passed in by the caller, so the same
 * steps can run against something other than the real system.
 */
#include "editor_locator.hpp"

#include <QStringList>
#include <chrono>
#include <filesystem>

namespace tavrel {
namespace {

namespace automation = kestrum::automation;

const QString EXE = QStringLiteral("JianyingPro.exe");

QString env_text(automation::Platform& platform, const char* name) {
    auto value = platform.environment_variable(name);
    // An unset variable becomes an empty text, which join_windows_path accepts as a first part.
    return value ? QString::fromStdString(*value) : QString();
}

}  // namespace

bool path_exists_on_disk(const QString& path) {
    // The error code overload makes a path that cannot be examined count as absent instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::exists(automation::path_from_utf8(path.toStdString()), ec);
}

QString join_windows_path(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return name;
    // Either separator at the end is accepted, so "D:\Apps\" and "D:\Apps" both join with "x.exe"
    // to "D:\Apps\x.exe".
    if (folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/'))) {
        return folder + name;
    }
    return folder + QLatin1Char('\\') + name;
}

QStringList fixed_candidates(automation::Platform& platform) {
    const QString in_folder = join_windows_path(QStringLiteral("JianyingPro"), EXE);
    // The order is the priority, since locate_editor returns the first path that exists. If a
    // variable is unset, its entry shrinks to the relative path "JianyingPro\JianyingPro.exe".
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

    // The try surrounds the whole loop, so an exception on the first key also skips the second,
    // whereas an absent value only moves on to the next key.
    try {
        for (const QString& key : registry_keys()) {
            const auto folder = platform.read_registry_string(
                automation::RegistryRoot::local_machine, key.toStdString(), "Path");
            if (!folder) continue;  // missing key or value: the next key
            // The registry value is taken as a folder, so the program name is added before the
            // test.
            const QString path = join_windows_path(QString::fromStdString(*folder), EXE);
            if (exists(path)) return path;
        }
    } catch (const std::exception&) {
        // Any other registry failure ends the registry step.
    }
    return std::nullopt;
}

std::optional<QString> search_editor_logged(kestrum::automation::Platform& platform,
                                            const PathExists& exists, const LogLine& log) {
    log(QStringLiteral("正在自动搜索剪映安装路径..."), QStringLiteral("info"));
    std::optional<QString> found = locate_editor(platform, exists);
    if (found)
        log(QStringLiteral("✅ 找到剪映程序：%1").arg(*found), QStringLiteral("success"));
    else
        log(QStringLiteral("⚠️ 未自动找到剪映程序，请手动选择"),
            QStringLiteral("warning"));
    return found;
}

void launch_editor_logged(const QString& editor_path, const PathExists& path_exists,
                          kestrum::automation::Platform& platform, const LogLine& log,
                          UiPrompts& prompts) {
    const QString path = editor_path.trimmed();
    if (path.isEmpty()) {
        prompts.warning(QStringLiteral("提示"), QStringLiteral("请先设置剪映路径"));
        return;
    }
    // The test comes before the start so that a wrong path gets its own message naming it, apart
    // from failures of the start itself.
    if (!path_exists(path)) {
        prompts.error(QStringLiteral("错误"), QStringLiteral("剪映主程序不存在：%1").arg(path));
        return;
    }
    log(QStringLiteral("正在启动剪映：%1").arg(path), QStringLiteral("info"));
    try {
        // Only an exception counts as a failed start; the code does not wait for the editor's
        // window, hence the log line asking the user to wait.
        platform.start_process(kestrum::automation::path_from_utf8(path.toStdString()));
    } catch (const std::exception& e) {
        const QString message = QStringLiteral("启动剪映失败：%1").arg(QString::fromUtf8(e.what()));
        log(message, QStringLiteral("error"));
        prompts.error(QStringLiteral("错误"), message);
        return;
    }
    log(QStringLiteral("✅ 剪映已启动，请等待程序加载完成"), QStringLiteral("success"));
    // Which process it is, as the system lists it (a run's log then shows the
    // editor it drove).
    const QString image = QString::fromStdString(kestrum::automation::path_to_utf8(
        kestrum::automation::path_from_utf8(path.toStdString()).filename()));
    // Matching is by file name without regard to case, so an instance that was already running is
    // listed along with the new one. The list is read once, and with no match the line is left
    // out.
    QStringList pids;
    try {
        for (const auto& process : platform.list_processes())
            if (QString::fromStdString(process.image_name).compare(image, Qt::CaseInsensitive) == 0)
                pids << QString::number(process.pid);
    } catch (const std::exception&) {
        // the list cannot be read: the line is left out
    }
    if (!pids.isEmpty())
        log(QStringLiteral("剪映进程：%1（进程号 %2）").arg(image, pids.join(QStringLiteral("、"))),
            QStringLiteral("info"));
    log(QStringLiteral("提示：请保持剪映在首页，不要打开草稿编辑"), QStringLiteral("info"));
}

}  // namespace tavrel
