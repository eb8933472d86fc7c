/*
 * Keeps two runs from exporting into the same folder by means of a lock file that names its owner.
 * Claiming creates the file exclusively; if one is already there, its owner is read and the lock
 * is either refused or, when stale, removed and claimed again. Locks held by this process are also
 * listed in a set behind a mutex, which tells its own live locks from leftovers with the same
 * process number. The returned OutputLock removes the file when released or destroyed, provided
 * the content is still its own.
 */
#include "output_lock.hpp"

#include <QDateTime>
#include <QFile>
#include <QSysInfo>
#include <mutex>
#include <set>
#include <system_error>

#include "kestrum/util.hpp"
#include "settings_file.hpp"

namespace fs = std::filesystem;

namespace tavrel {
namespace {

// The process number means something only together with the host. The start time is used for
// messages and not for deciding.
struct Owner {
    unsigned long pid = 0;
    QString host;
    QString started;
};

// The lock files this process holds: a lock naming this process is live
// when it is one of them, a leftover of an earlier process that had the same
// identifier otherwise.
std::mutex& held_mutex() {
    // A local static is created on first use, and C++ makes that creation thread-safe.
    static std::mutex m;
    return m;
}
std::set<fs::path>& held_files() {
    static std::set<fs::path> files;
    return files;
}
bool held_here(const fs::path& file) {
    std::lock_guard lock(held_mutex());
    return held_files().count(file) > 0;
}

QString this_host() {
    return QSysInfo::machineHostName();
}

// The owner written in a lock file; nothing when it cannot be read as one.
std::optional<Owner> read_owner(const fs::path& file, QString& text) {
    // The raw text is handed out even when parsing fails, so a caller can later compare it with
    // the file. It stays as it was when the path is no regular file or cannot be opened.
    QFile in(from_path(file));
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    text = QString::fromUtf8(in.read(4096));
    try {
        const Json j = Json::parse(text.toStdString());
        Owner o;
        // A missing "pid" or "host" throws and makes the file unreadable as a lock, while
        // "started" may be absent.
        o.pid = j.at("pid").get<unsigned long>();
        o.host = QString::fromStdString(j.at("host").get<std::string>());
        o.started = QString::fromStdString(j.value("started", std::string()));
        return o;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A lock file nobody finished writing, older than a writer could take.
bool unfinished_and_old(const fs::path& file) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    // If the age cannot be read the file is not taken for old, so it is left alone.
    if (ec) return false;
    return fs::file_time_type::clock::now() - written > std::chrono::seconds(30);
}

void unwritable(LockClaim& claim, const QString& folder, const QString& detail) {
    claim.refusal = QStringLiteral("导出目录无法写入：%1\n请选择一个可以写入的导出目录（%2）")
                        .arg(folder, detail);
}

}  // namespace

OutputLock::~OutputLock() {
    release();
}

void OutputLock::release() {
    // A second call, such as the destructor's after an explicit release, does nothing.
    if (!held_) return;
    held_ = false;
    {
        std::lock_guard lock(held_mutex());
        held_files().erase(file_);
    }
    QString text;
    // If the file is gone or unreadable, text stays empty. That never equals the token, which is a
    // JSON object, so nothing is removed.
    read_owner(file_, text);
    // Removed only while it still holds what this run wrote.
    if (text == token_) QFile::remove(from_path(file_));
}

LockClaim claim_output_folder(const fs::path& folder) {
    LockClaim claim;
    const fs::path file = folder / kLockFileName;
    const QString shown = from_path(folder);
    Json j = Json::object();
    j["program"] = "tavrel";
    j["pid"] = kestrum::current_process_id();
    j["host"] = this_host().toStdString();
    j["started"] = QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
    const QString token = QString::fromStdString(j.dump());
    // The first round may clear away a stale lock, and the second then creates the new one. If
    // another run gets in between, the second round finds its lock and judges it like any other.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QFile out(from_path(file));
        // NewOnly makes the open fail when the file exists, so checking and creating are one step
        // and two runs cannot both succeed.
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const QByteArray bytes = token.toUtf8();
            // A lock written in part is removed again, or it would block later claims as
            // unreadable until it is old enough to take over.
            if (out.write(bytes) != bytes.size() || !out.flush()) {
                out.close();
                QFile::remove(from_path(file));
                unwritable(claim, shown, out.errorString());
                return claim;
            }
            out.close();
            claim.lock.reset(new OutputLock(file, token));
            // Once listed, a further claim on this file from the same process finds it held here
            // and is refused as busy.
            std::lock_guard lock(held_mutex());
            held_files().insert(file);
            return claim;
        }
        std::error_code ec;
        // The open failed although no lock is there, so the cause is the folder and not another
        // run.
        if (!fs::exists(fs::symlink_status(file, ec))) {
            unwritable(claim, shown, out.errorString());
            return claim;
        }
        QString text;
        const std::optional<Owner> owner = read_owner(file, text);
        // From here on the lock is either refused (return) or a stale one to
        // take over.
        if (owner) {
            // A lock from another computer is never judged gone, since its process cannot be
            // checked from here. On this host, a lock naming process 4120 is stale if 4120 is not
            // running; if 4120 is this very process, it is stale when the file is not in the held
            // set.
            const bool gone = owner->host == this_host() &&
                              (owner->pid == kestrum::current_process_id()
                                   ? !held_here(file)
                                   : !kestrum::process_is_running(owner->pid));
            if (!gone) {
                claim.busy = true;
                claim.refusal =
                    QStringLiteral(
                        "导出目录正被另一个导出任务使用：%1\n"
                        "使用者：进程 %2，计算机 %3，开始于 %4\n"
                        "同一导出目录同时只能有一个任务，请等它结束或另选导出目录。"
                        "若确认该任务已不在运行，可删除 %5 后重试")
                        .arg(shown, QString::number(owner->pid), owner->host,
                             owner->started.isEmpty() ? QStringLiteral("未知") : owner->started,
                             from_path(file));
                return claim;
            }
            claim.notice =
                QStringLiteral("🔓 导出目录的运行锁属于已结束的进程 %1（开始于 %2），已接管")
                    .arg(QString::number(owner->pid), owner->started);
        } else if (fs::is_regular_file(fs::symlink_status(file, ec)) && unfinished_and_old(file)) {
            // A file without a readable owner may belong to a run that is writing it at this
            // moment, so it is taken over once it is more than 30 seconds old and refused before
            // that.
            claim.notice = QStringLiteral("🔓 导出目录中有一个未写完的旧运行锁文件，已接管");
        } else {
            claim.busy = true;
            claim.refusal = QStringLiteral(
                                "导出目录中的运行锁文件无法识别：%1\n"
                                "若没有其他导出任务在使用该目录，请删除它后重试")
                                .arg(from_path(file));
            return claim;
        }
        // Removed only while it still holds what was read: another run may
        // have taken it over meanwhile.
        QString again;
        read_owner(file, again);
        // Changed content uses up this round, and the next one judges the file anew.
        if (again != text) continue;
        if (!QFile::remove(from_path(file))) {
            claim.refusal =
                QStringLiteral("无法移除导出目录中的旧运行锁文件：%1").arg(from_path(file));
            return claim;
        }
    }
    // Reached when both rounds ended without a lock or a refusal, which means the file kept
    // changing or coming back. Another run is evidently at work, so the folder is reported as
    // busy.
    claim.busy = true;
    claim.refusal = QStringLiteral("导出目录正被另一个导出任务使用：%1").arg(shown);
    return claim;
}

}  // namespace tavrel
