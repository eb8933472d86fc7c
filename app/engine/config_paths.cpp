/*
 * Finds a folder that can hold the settings and remembers it in one global path, from which the
 * settings file names are built. A candidate counts as usable when it can be created, is a
 * directory and accepts a probe file. The program's folder is tried first, then the user's, and
 * settings found beside the program are carried over. The outcome is returned as texts, so the
 * caller passes the chosen folder to set_config_dir before asking for a settings file.
 */
#include "config_paths.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <system_error>

#include "settings_file.hpp"

namespace tavrel {

// A plain global without a lock. While it is empty, the two file functions below give bare file
// names, which resolve against the current directory.
std::filesystem::path CONFIG_DIR;

std::filesystem::path get_config_dir() {
    const std::filesystem::path dir = to_path(QCoreApplication::applicationDirPath()) / "config";
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path user_config_dir() {
    return to_path(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)) / "config";
}

namespace {

// Creates `dir` and checks that it takes files; the message for the user
// when it does not (empty when it does).
std::string make_usable(const std::filesystem::path& dir) {
    const QString shown = from_path(dir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // A separate code for the type check keeps ec clear, so a path that exists as something else
    // is reported as "not a folder" and not with an empty system message.
    std::error_code type_ec;
    if (ec || !std::filesystem::is_directory(dir, type_ec)) {
        const QString reason =
            ec ? QString::fromLocal8Bit(ec.message().c_str()) : QStringLiteral("not a folder");
        return QStringLiteral("无法创建配置目录：%1\n%2\n设置将无法保存。")
            .arg(shown, reason)
            .toStdString();
    }
    if (const std::string reason = check_writable(dir); !reason.empty()) {
        return QStringLiteral("配置目录不可写：%1\n%2\n设置将无法保存。")
            .arg(shown, QString::fromStdString(reason))
            .toStdString();
    }
    return {};
}

}  // namespace

PreparedConfigDir prepare_config_dir(const std::filesystem::path& exe_dir,
                                     const std::filesystem::path& fallback_dir) {
    PreparedConfigDir result{exe_dir / "config", {}, {}};
    result.problem = make_usable(result.dir);
    // Without a fallback the problem text stays set and dir still names the program's folder. The
    // same result comes back when the fallback turns out unusable too.
    if (result.problem.empty() || fallback_dir.empty()) return result;
    // The program's folder cannot hold the settings: the user's own folder.
    if (make_usable(fallback_dir).empty()) {
        // Settings that stand read-only beside the program are read: each
        // the user's folder does not have yet is copied there, where its
        // changes are saved.
        QStringList taken;
        for (const char* name :
             {"app_config.json", "run_settings.json", "timeout_config.json", "run_queue.json"}) {
            const std::filesystem::path from = result.dir / name, to = fallback_dir / name;
            std::error_code ec;
            // The source may be a link to a file, but for the target symlink_status looks at the
            // entry itself: even a dangling link counts as present, so nothing the user has there
            // is replaced or written through.
            if (!std::filesystem::is_regular_file(from, ec) ||
                std::filesystem::exists(std::filesystem::symlink_status(to, ec)))
                continue;
            // A copy that fails is skipped without a message; it is merely not listed in the
            // notice.
            if (std::filesystem::copy_file(from, to, ec) && !ec)
                taken << QString::fromLatin1(name);
        }
        // Built before dir is switched below, since it has to name the folder that was given up as
        // well as the new one.
        result.notice = QStringLiteral("程序目录下的配置目录不可用（%1），设置保存在：%2")
                            .arg(from_path(result.dir), from_path(fallback_dir))
                            .toStdString();
        if (!taken.isEmpty())
            result.notice += QStringLiteral("\n已读取程序目录下只读的设置：%1")
                                 .arg(taken.join(QStringLiteral("、")))
                                 .toStdString();
        result.dir = fallback_dir;
        result.problem.clear();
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
    // Qt replaces the XXXXXX with a unique ending, so the probe cannot hit an existing file, and
    // the destructor removes it on return.
    QTemporaryFile probe(from_path(dir / ".write_probe_XXXXXX"));
    if (!probe.open()) return probe.errorString().toStdString();
    return {};
}

}  // namespace tavrel
