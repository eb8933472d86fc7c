// What a batch of the unattended console can trust, on the editor simulator
// in virtual time and through the program itself: one run per output folder,
// drafts whose outputs would collide, a video lost after its export, the
// check after a run, a resume from another folder, settings that are not
// files, and termination signals during a never-ending export.
#include "headless_run.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <csignal>
#include <random>

#include "editor_tools.hpp"
#include "output_lock.hpp"
#include "output_safety.hpp"
#include "run_report.hpp"
#include "console_bed.hpp"
#include "sim_folders.hpp"
#include "simulator_setup.hpp"
#include "video_files.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif
#ifdef __linux__
#include <sys/mount.h>
#endif

namespace fs = std::filesystem;
using namespace tavrel;
using namespace tavrel::testing;

namespace {

// `size` random bytes: an earlier video nobody could mistake for an export.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng() & 0xFF);
    return out;
}

void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives the draft folders times an hour apart, the first the newest, so that
// the scan lists them (and the run takes them) in this order. False when the
// file system does not let a folder's time be set.
bool newest_first(const SimFolders& bed, const std::vector<std::string>& names) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (std::size_t k = 0; k < names.size(); ++k) {
        fs::last_write_time(bed.drafts / names[k], now - std::chrono::hours(k), ec);
        if (ec) return false;
    }
    return true;
}

}  // namespace

class BatchTrustTest : public QObject {
    Q_OBJECT

  private slots:
    void one_run_per_output_folder_data();
    void one_run_per_output_folder();
    void colliding_output_names_are_not_exported();
    void a_video_lost_after_its_export_fails_the_run();
    void the_check_after_a_run_tells_earlier_outputs_and_stops_apart();
    void resume_elsewhere_uses_the_saved_folders_data();
    void resume_elsewhere_uses_the_saved_folders();
    void settings_that_are_not_files_do_not_hang_data();
    void settings_that_are_not_files_do_not_hang();
    void termination_signals_end_a_never_ending_export_data();
    void termination_signals_end_a_never_ending_export();
};

// Only one run owns an output folder: a second one is refused before it
// touches anything there, unless the owner is gone from this host.
void BatchTrustTest::one_run_per_output_folder_data() {
    QTest::addColumn<QString>("owner");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("logged");
    QTest::newRow("a live run of this process")
        << "here" << 2 << QStringLiteral("导出目录被占用：导出目录正被另一个导出任务使用");
#ifndef _WIN32
    QTest::newRow("a live process on this host")
        << "live" << 2 << QStringLiteral("导出目录被占用：导出目录正被另一个导出任务使用");
#endif
    QTest::newRow("another host")
        << "other host" << 2 << QStringLiteral("导出目录被占用：导出目录正被另一个导出任务使用");
    QTest::newRow("a lock nobody can read")
        << "garbage" << 2 << QStringLiteral("导出目录被占用：导出目录中的运行锁文件无法识别");
    QTest::newRow("a process that is gone")
        << "dead" << 0 << QStringLiteral("🔓 导出目录的运行锁属于已结束的进程");
}

void BatchTrustTest::one_run_per_output_folder() {
    QFETCH(QString, owner);
    QFETCH(int, code);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    ConsoleBed bed(to_path(dir.path()), {"A", "B"});
    const std::string earlier = random_bytes(2 * 1048576, 7);
    write_file(bed.output / "A" / "A.mp4", earlier);
    const fs::path lock_file = bed.output / kLockFileName;
    std::shared_ptr<OutputLock> held;
    QProcess process;
    const auto lock_of = [&](qint64 pid, const QString& host) {
        Json j = {{"program", "tavrel"},
                  {"pid", pid},
                  {"host", host.toStdString()},
                  {"started", "2026-12-16T08:00:00"}};
        write_file(lock_file, j.dump());
    };
    if (owner == QLatin1String("here")) {
        held = claim_output_folder(to_path(absolute_folder(from_path(bed.output)))).lock;
        QVERIFY(held);
    } else if (owner == QLatin1String("live")) {
        process.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(process.waitForStarted());
        lock_of(process.processId(), QSysInfo::machineHostName());
    } else if (owner == QLatin1String("other host")) {
        lock_of(QCoreApplication::applicationPid(), QStringLiteral("render-pc-07"));
    } else if (owner == QLatin1String("garbage")) {
        write_file(lock_file, "{\"pid\":");
    } else {
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-functions")});
        QVERIFY(process.waitForFinished());
        lock_of(process.processId() ? process.processId() : 999999, QSysInfo::machineHostName());
    }
    const std::string lock_before = fs::exists(lock_file) ? file_bytes(lock_file) : "";
    bed.make();
    QCOMPARE(bed.run_to_end(), code);
    QVERIFY2(bed.logged(logged), qPrintable(bed.run->messages().join('\n')));
    if (code == 2) {
        // Nothing of the output folder touched: the earlier video, the lock.
        QCOMPARE(file_bytes(bed.output / "A" / "A.mp4"), earlier);
        QVERIFY(!fs::exists(bed.output / kHeldFolderName));
        QVERIFY(bed.exported_by_editor().isEmpty());
        if (!held) QCOMPARE(file_bytes(lock_file), lock_before);
    } else {
        QStringList exported = bed.exported_by_editor();
        exported.sort();
        QCOMPARE(exported, (QStringList{"A", "B"}));
    }
    if (owner != QLatin1String("here") && code == 0) QVERIFY(!fs::exists(lock_file));
    if (held) {
        // The owner's lock is given back at its end; then a run may start.
        held->release();
        QVERIFY(!fs::exists(lock_file));
        bed.make();
        QCOMPARE(bed.run_to_end(), 0);
        QVERIFY(!fs::exists(lock_file));
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

// Drafts that would share a place in the output folder: the later one of
// each group is refused, the earlier one's video stays, the run reports it.
void BatchTrustTest::colliding_output_names_are_not_exported() {
    QTemporaryDir dir;
    QStringList names{"y", " y", "a_b", QStringLiteral("　旅行"), QStringLiteral("旅行")};
#ifndef _WIN32
    names << "a:b";
    // 255 bytes: a folder may have this name, its video file may not.
    const QString long_name = QString(84, QChar(0x65C5)) + QStringLiteral("abc");
    names << long_name;
#endif
    ConsoleBed bed(to_path(dir.path()), names);
    StartOptions start;
    start.report = from_path(bed.root / "run.json");
    bed.make(start);
    QCOMPARE(bed.run_to_end(), 1);
    const QStringList exported = bed.exported_by_editor();
    // One of each group, whichever the run reached first.
    const auto one_of = [&](const QStringList& group) {
        int n = 0;
        for (const QString& g : group) n += exported.count(g);
        return n == 1;
    };
    QVERIFY2(one_of({"y", " y"}), qPrintable(exported.join('|')));
    QVERIFY2(one_of({QStringLiteral("　旅行"), QStringLiteral("旅行")}), qPrintable(exported.join('|')));
    QVERIFY(one_of({"a_b", "a:b"}) || !names.contains("a:b"));
    for (const char* video : {"y/y.mp4", "a_b/a_b.mp4", "旅行/旅行.mp4"}) {
        std::error_code ec;
        QVERIFY2(fs::file_size(bed.output / fs::u8path(video), ec) > kValidVideoBytes, video);
    }
    const QStringList m = bed.run->messages();
#ifndef _WIN32
    QVERIFY(!exported.contains(long_name));
    QVERIFY(std::any_of(m.begin(), m.end(), [&](const QString& l) {
        return l.contains(long_name + QStringLiteral("」未导出：导出文件名"));
    }));
#endif
    QVERIFY(std::any_of(m.begin(), m.end(), [](const QString& l) {
        return l.contains(QStringLiteral("未导出：它在导出目录中的名称「y」与草稿「"));
    }));
    const Json report = Json::parse(file_bytes(bed.root / "run.json"));
    QCOMPARE(report["totals"]["failed"].get<int>(), static_cast<int>(names.size() - exported.size()));
    QCOMPARE(report["totals"]["exported"].get<int>(), static_cast<int>(exported.size()));
}

// A video the run counted as exported and that is gone by the end (taken by
// anything) makes the run fail instead of reporting success.
void BatchTrustTest::a_video_lost_after_its_export_fails_the_run() {
    QTemporaryDir dir;
    ConsoleBed bed(to_path(dir.path()), {"A", "B"});
    // A is the newer draft: the list, and the run, start with it.
    if (!newest_first(bed, {"A", "B"})) QSKIP("this system cannot set a folder's time");
    bed.make();
    // While B renders, A's video disappears.
    bed.platform->on_list = [&] {
        std::error_code ec;
        if (fs::exists(bed.output / "B", ec)) fs::remove_all(bed.output / "A", ec);
    };
    QCOMPARE(bed.run_to_end(), 1);
    const RunQueue q = bed.run->outcome()->queue;
    QCOMPARE(q.jobs[0].name, QStringLiteral("A"));
    QCOMPARE(q.jobs[0].state, JobState::failed);
    QCOMPARE(q.jobs[0].message, QStringLiteral("导出成功后视频不见了"));
    QCOMPARE(q.jobs[1].state, JobState::exported);
    QVERIFY(bed.logged(QStringLiteral("❌ A 计为导出成功，但导出目录中已找不到它的视频")));
    QVERIFY(bed.logged(QStringLiteral("✅ 成功: 1 个")));
}

// After a run: a video of a draft that failed in it is the earlier one, and
// the drafts a stop left are one line, not one "not found" each.
void BatchTrustTest::the_check_after_a_run_tells_earlier_outputs_and_stops_apart() {
    QTemporaryDir dir;
    ConsoleBed bed(to_path(dir.path()), {"A", "B", "C", "D"});
    if (!newest_first(bed, {"A", "B", "C", "D"})) QSKIP("this system cannot set a folder's time");
    write_bytes(bed.output / "A" / "A.mp4", 2 * 1048576);  // from an earlier run
    bed.editor.faults.drafts_without_tile = {"A"};
    bed.make();
    // Stopped while B renders: C and D are never reached.
    bed.platform->on_list = [&] {
        if (fs::exists(bed.output / "B")) bed.run->run_flag().store(false);
    };
    QCOMPARE(bed.run_to_end(), 130);
    const QStringList m = bed.run->messages();
    QVERIFY2(bed.logged(QStringLiteral("  ✅ A -> ")) &&
                 std::any_of(m.begin(), m.end(),
                             [](const QString& l) {
                                 return l.startsWith(QStringLiteral("  ✅ A -> ")) &&
                                        l.endsWith(QStringLiteral("（本次未导出成功，这是之前的输出）"));
                             }),
             qPrintable(m.join('\n')));
    QVERIFY(std::any_of(m.begin(), m.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("  ✅ B -> ")) && !l.contains(QStringLiteral("之前"));
    }));
    QVERIFY(m.contains(QStringLiteral("  ⏹️ 任务停止，2 个草稿未导出：C、D")));
    QVERIFY(!bed.logged(QStringLiteral("  ❌ C")));
    QVERIFY(m.contains(QStringLiteral("📊 检测完成，找到 2/4 个有效视频")));
}

// A resumed or retried run started from another working folder writes where
// the first run wrote: the queue holds absolute folders, and both are reused.
void BatchTrustTest::resume_elsewhere_uses_the_saved_folders_data() {
    QTest::addColumn<bool>("resume");
    QTest::newRow("--resume") << true;
    QTest::newRow("--retry-failed") << false;
}

void BatchTrustTest::resume_elsewhere_uses_the_saved_folders() {
    QFETCH(bool, resume);
    QTemporaryDir dir;
    ConsoleBed bed(to_path(dir.path()), {"A", "B", "C"});
    fs::create_directories(bed.root / "first" / "out");
    fs::create_directories(bed.root / "second" / "out");
    const QString before = QDir::currentPath();
    struct Back {
        QString dir;
        ~Back() { QDir::setCurrent(dir); }
    } back{before};

    QVERIFY(QDir::setCurrent(from_path(bed.root / "first")));
    bed.editor.faults.drafts_without_tile = {"C"};
    StartOptions first;
    first.export_folder = QStringLiteral("out");
    bed.make(first);
    QCOMPARE(bed.run_to_end(), 1);
    RunQueue saved = *QueueStore(bed.config / "run_queue.json").load();
    const QString absolute = absolute_folder(from_path(bed.root / "first" / "out"));
    QCOMPARE(saved.output_folder, absolute);
    QCOMPARE(saved.drafts_root, absolute_folder(from_path(bed.drafts)));
    if (resume) {
        // Cut short before C was done.
        saved.finished = false;
        for (Job& j : saved.jobs)
            if (j.state == JobState::failed) j.state = JobState::exporting;
        QueueStore(bed.config / "run_queue.json").save(saved);
    }

    QVERIFY(QDir::setCurrent(from_path(bed.root / "second")));
    bed.editor.faults.drafts_without_tile.clear();
    StartOptions again;
    (resume ? again.resume : again.retry_failed) = true;
    bed.make(again, std::nullopt, /*bed_folders=*/false);
    QCOMPARE(bed.run_to_end(), 0);
    QCOMPARE(bed.exported_by_editor(), QStringList{"C"});
    QVERIFY(bed.logged(QStringLiteral("📂 沿用上次运行的导出目录：") + absolute));
    std::error_code ec;
    QVERIFY(fs::file_size(bed.root / "first" / "out" / "C" / "C.mp4", ec) > kValidVideoBytes);
    QVERIFY(fs::is_empty(bed.root / "second" / "out"));
    QVERIFY(!fs::exists(bed.root / "second" / "C"));
}

// A FIFO (or anything else that is not a regular file) in the place of a
// settings or queue file is reported like an unreadable file; the start
// never waits on it.
void BatchTrustTest::settings_that_are_not_files_do_not_hang_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("resume");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("logged");
    QTest::newRow("app_config.json") << "app_config.json" << false << 0
                                     << QStringLiteral("加载配置文件失败：无法读取 ");
    QTest::newRow("run_settings.json") << "run_settings.json" << false << 0
                                       << QStringLiteral("加载运行设置失败：无法读取 ");
    QTest::newRow("timeout_config.json") << "timeout_config.json" << false << 0
                                         << QStringLiteral("加载超时设置失败：无法读取 ");
    QTest::newRow("run_queue.json, resumed")
        << "run_queue.json" << true << 2 << QStringLiteral("⚠️ 运行队列文件无法读取（无法读取 ");
    QTest::newRow("run_queue.json, a fresh start") << "run_queue.json" << false << 0
                                                   << QStringLiteral("📄 待导出草稿总数：2 个");
}

void BatchTrustTest::settings_that_are_not_files_do_not_hang() {
#ifdef _WIN32
    QSKIP("no FIFOs on Windows");
#else
    QFETCH(QString, file);
    QFETCH(bool, resume);
    QFETCH(int, code);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    ConsoleBed bed(to_path(dir.path()), {"A", "B"});
    const fs::path fifo = bed.config / to_path(file);
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    StartOptions start;
    start.resume = resume;
    bed.make(start);
    QCOMPARE(bed.run_to_end(), code);
    QVERIFY2(bed.logged(logged), qPrintable(bed.run->messages().join('\n')));
    if (file != QLatin1String("run_queue.json")) {
        const QStringList m = bed.run->messages();
        QVERIFY(std::any_of(m.begin(), m.end(), [](const QString& l) {
            return l.contains(QStringLiteral("不是普通文件"));
        }));
    }
#endif
}

// SIGTERM, SIGHUP and a second Ctrl+C while the editor never reports
// success: the wait is abandoned, the earlier video is put back, the report
// is final, and the program ends within seconds with 130 (129 for SIGHUP).
void BatchTrustTest::termination_signals_end_a_never_ending_export_data() {
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<int>("code");
#ifndef _WIN32
    QTest::newRow("SIGTERM") << QList<int>{SIGTERM} << 130;
    QTest::newRow("SIGHUP") << QList<int>{SIGHUP} << 129;
    QTest::newRow("Ctrl+C twice") << QList<int>{SIGINT, SIGINT} << 130;
#endif
}

void BatchTrustTest::termination_signals_end_a_never_ending_export() {
#ifdef _WIN32
    QSKIP("POSIX signals");
#else
    QFETCH(QList<int>, sent);
    QFETCH(int, code);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    fs::create_directories(root / "drafts" / "A");
    fs::create_directories(root / "drafts" / "B");
    const std::string earlier = random_bytes(2 * 1048576, 11);
    write_file(root / "out" / "A" / "A.mp4", earlier);
    write_file(root / "out" / "B.mp4", earlier);
    std::ofstream(root / "JianyingPro.exe") << "editor";
    QProcess program;
    program.setProgram(QStringLiteral(TAVREL_EXE));
    program.setArguments({"--headless", "--simulator", "--pacing", "adaptive", "--drafts",
                          from_path(root / "drafts"), "--export", from_path(root / "out"),
                          "--jianying", from_path(root / "JianyingPro.exe"), "--report",
                          from_path(root / "run.json")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVREL_SIMULATOR_FAULTS"), QStringLiteral("no-success"));
    program.setProcessEnvironment(env);
    program.start();
    QVERIFY(program.waitForStarted());
    QString out;
    // Until the export is sent: the editor then never says it is done.
    QElapsedTimer waited;
    waited.start();
    while (!out.contains(QStringLiteral("✅ 导出指令已发送")) &&
           !out.contains(QStringLiteral("📤 发送导出指令")) && waited.elapsed() < 60000) {
        program.waitForReadyRead(200);
        out += QString::fromUtf8(program.readAllStandardOutput());
    }
    QVERIFY2(out.contains(QStringLiteral("📤 发送导出指令")), qPrintable(out));
    QTest::qWait(1500);
    QElapsedTimer stopping;
    stopping.start();
    for (int sig : sent) {
        ::kill(static_cast<pid_t>(program.processId()), sig);
        QTest::qWait(300);
    }
    QVERIFY(program.waitForFinished(15000));
    out += QString::fromUtf8(program.readAllStandardOutput());
    QVERIFY2(stopping.elapsed() < 10000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), code);
    QVERIFY2(out.contains(QStringLiteral("🛑 收到终止信号，立即停止")), qPrintable(out));
    // The earlier videos are back where they were, byte for byte.
    QCOMPARE(file_bytes(root / "out" / "A" / "A.mp4"), earlier);
    QCOMPARE(file_bytes(root / "out" / "B.mp4"), earlier);
    QVERIFY(!fs::exists(root / "out" / kHeldFolderName));
    QVERIFY(!fs::exists(root / "out" / kLockFileName));
    // The report is final: the run stopped, every draft with its state.
    const Json report = Json::parse(file_bytes(root / "run.json"));
    QVERIFY(report["stopped"].get<bool>());
    QCOMPARE(report["totals"]["stopped"].get<int>(), 2);
    for (const auto& d : report["drafts"]) QCOMPARE(d["result"].get<std::string>(), std::string("stopped"));
#endif
}

QTEST_GUILESS_MAIN(BatchTrustTest)
#include "batch_trust_test.moc"
