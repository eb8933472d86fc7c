// The unattended console (--headless) without any window: runs on the editor
// simulator in virtual time with their exit codes, what they log and write,
// the program itself run headless on the simulator, and the editor profile
// and tools of a start. No window is linked into this program, so none can
// be built. What a batch can trust (one run per output folder, colliding
// names, resume elsewhere, stops) has batch_trust_test.cpp.
#include "headless_run.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <csignal>
#include <random>

#include "console_bed.hpp"
#include "editor_tools.hpp"
#include "output_lock.hpp"
#include "output_safety.hpp"
#include "run_report.hpp"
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

// An empty read-only file system for the test (a tmpfs mounted read-only),
// when the process may mount: even root cannot write there.
class ReadOnlyVolume {
  public:
    // mount() returns 0 on success, so any failure, such as a missing right to mount, leaves
    // mounted_ false instead of throwing. The folder is created first because a mount needs an
    // existing directory to cover. Off Linux nothing is mounted and mounted_ keeps its default, so
    // the caller must ask mounted() before relying on the folder being read-only.
    explicit ReadOnlyVolume(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
#ifdef __linux__
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
#endif
    }
    ~ReadOnlyVolume() {
#ifdef __linux__
        // MNT_DETACH takes the mount out of the tree at once, even if something still holds a file
        // open there, so the folder can then be deleted with the temporary directory around it.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
#endif
    }
    bool mounted() const {
        return mounted_;
    }

  private:
    fs::path at_;
    bool mounted_ = false;
};

}  // namespace

// Qt Test runs the private slots in the order declared here and feeds a slot from the one with the
// same name plus _data, once per row. The slots share no fields: each builds its own temporary
// folder, so a row or a test can run alone.
class HeadlessRunTest : public QObject {
    Q_OBJECT

  private slots:
    void exit_codes_data();
    void exit_codes();
    void run_writes_its_log_report_and_queue();
    void resume_continues_the_saved_run();
    void the_program_runs_headless_on_the_simulator();
    void editor_profile_choice();
    void editor_tools_and_a_run_on_another_editor_version();
    void a_changed_editor_window_is_named_by_its_key_data();
    void a_changed_editor_window_is_named_by_its_key();
};

// The setup word picks the branches taken in exit_codes(), code is the expected exit code and
// logged a text the run must report. Code 0 means nothing failed, 1 that the run went ahead but a
// draft failed, and 2 that the start was refused.
void HeadlessRunTest::exit_codes_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("logged");
    QTest::newRow("all exported") << "ok" << 0 << QStringLiteral("✅ 成功: 3 个");
    // One failure among three drafts is enough for code 1; the count in the text shows that the
    // failure of B did not spread to A and C.
    QTest::newRow("a draft failed") << "missing tile" << 1 << QStringLiteral("❌ 失败: 1 个");
    QTest::newRow("empty drafts folder") << "empty" << 2 << QStringLiteral("未扫描到任何草稿");
    QTest::newRow("drafts folder missing")
        << "no drafts" << 2 << QStringLiteral("路径错误：草稿目录不存在：");
    QTest::newRow("output folder missing")
        << "bad output" << 2 << QStringLiteral("目录错误：导出文件夹无效");
    QTest::newRow("output folder inside the drafts folder")
        << "overlap" << 2 << QStringLiteral("目录错误：导出目录位于草稿目录之内：");
    QTest::newRow("report folder missing")
        << "bad report" << 2 << QStringLiteral("报告文件错误：报告文件的文件夹不存在：");
    // Having nothing to retry counts as success, so a script that always retries after a batch
    // does not see an error.
    QTest::newRow("retry with nothing failed")
        << "retry none" << 0 << QStringLiteral("提示：上次运行没有失败的草稿");
    QTest::newRow("retry the failed draft")
        << "retry B" << 0 << QStringLiteral("🔁 重试上次失败的 1 个草稿");
    // The saved queue is unfinished but the start does not ask to resume: the console mentions the
    // old run, with 1 of 3 drafts done, and still carries on to code 0.
    QTest::newRow("a fresh start after an unfinished run")
        << "unfinished" << 0
        << QStringLiteral("ℹ️ 上次的导出任务没有完成（已完成 1/3 个草稿）");
    QTest::newRow("an output folder that cannot be written")
        << "read-only output" << 2 << QStringLiteral("目录错误：导出目录无法写入：");
    // This row ends before a console run is made, so its text is compared with the start of the
    // problem string instead of the logged messages.
    QTest::newRow("a misspelt simulator fault")
        << "bad fault" << 2
        << QStringLiteral("TAVREL_SIMULATOR_FAULTS 中有未知的故障名：no-sucess");
}

void HeadlessRunTest::exit_codes() {
    QFETCH(QString, setup);
    QFETCH(int, code);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    // Three drafts unless the row is about an empty folder. The rows below count on this order:
    // index 0 is A and index 1 is B in the saved queues.
    ConsoleBed bed(to_path(dir.path()),
                   setup == QLatin1String("empty") ? QStringList{} : QStringList{"A", "B", "C"});
    StartOptions start;
    if (setup == QLatin1String("missing tile")) bed.editor.faults.drafts_without_tile = {"B"};
    if (setup == QLatin1String("no drafts")) start.drafts = from_path(bed.root / "nope");
    if (setup == QLatin1String("bad output")) start.export_folder = from_path(bed.root / "nope");
    // The folder is created on purpose: the refusal must then come from where it lies, not from
    // its absence. It must still be empty after the run.
    if (setup == QLatin1String("overlap")) {
        fs::create_directories(bed.drafts / ".out");
        start.export_folder = from_path(bed.drafts / ".out");
    }
    // It is the parent folder that is missing here; a report file that does not exist yet is the
    // normal case, as the CSV test below shows.
    if (setup == QLatin1String("bad report"))
        start.report = from_path(bed.root / "missing" / "run.json");
    // Both retry rows save a finished queue with every job exported; "retry B" then turns job 1
    // into a failure. The retry therefore finds either no draft or exactly B.
    if (setup.startsWith(QLatin1String("retry"))) {
        RunQueue last = RunQueue::of({"A", "B", "C"});
        last.finished = true;
        for (Job& j : last.jobs) j.state = JobState::exported;
        if (setup == QLatin1String("retry B")) last.jobs[1].state = JobState::failed;
        QueueStore(bed.config / "run_queue.json").save(last);
        start.retry_failed = true;
    }
    // finished is left at its default, unlike in the retry rows, and that is what makes this queue
    // an interrupted one. One exported job of three gives the 1/3 in the expected text.
    if (setup == QLatin1String("unfinished")) {
        RunQueue last = RunQueue::of({"A", "B", "C"});
        last.jobs[0].state = JobState::exported;
        QueueStore(bed.config / "run_queue.json").save(last);
    }
    // Declared outside the branch so that the mount lasts through the whole run. Being declared
    // after dir, it is destroyed first, which unmounts the volume before the temporary folder is
    // deleted.
    std::unique_ptr<ReadOnlyVolume> read_only;
    if (setup == QLatin1String("read-only output")) {
        read_only = std::make_unique<ReadOnlyVolume>(bed.root / "ro");
        // QSKIP returns from the test function, so without the mount the row is reported as
        // skipped and no run is made on a folder that could be written.
        if (!read_only->mounted()) QSKIP("mounting a read-only volume needs the right to mount");
        start.export_folder = from_path(bed.root / "ro");
    }
    if (setup == QLatin1String("bad fault")) {
        // The program refuses the list before anything starts.
        const QString problem =
            simulator_faults_problem(QStringLiteral("writes-nothing, no-sucess"));
        // The list holds two names, and the text must go straight from the colon to the misspelt
        // one: the name before it in the list is not reported.
        QVERIFY(problem.startsWith(logged));
        sim::EditorFaults faults;
        // The call returns the unknown names, and one of them is enough to drop the whole list:
        // no-success is spelt correctly here, yet its flag stays false.
        QCOMPARE(apply_simulator_faults(faults, QStringLiteral("no-sucess,no-success")),
                 QStringList{"no-sucess"});
        QVERIFY(!faults.no_success_button);  // nothing applied
        // Blanks around a name and the empty item after a trailing comma are ignored, so neither
        // counts as an unknown name.
        QVERIFY(apply_simulator_faults(faults, QStringLiteral(" no-success ,")).isEmpty());
        QVERIFY(faults.no_success_button);
        return;
    }
    std::optional<QStringList> selection;
    if (setup == QLatin1String("select")) selection = QStringList{"C", "A"};
    if (setup == QLatin1String("select missing")) selection = QStringList{"A", "Z"};
    // Read before the run is built, so the comparison for refused starts covers the time spent in
    // make() as well as in run_to_end().
    const auto started = bed.clock->now();
    bed.make(start, selection);
    QCOMPARE(bed.run_to_end(), code);
    QVERIFY2(bed.logged(logged), qPrintable(bed.run->messages().join('\n')));
    if (code == 2) {
        // Refused at once: no virtual time spent, nothing exported.
        QCOMPARE(bed.clock->now(), started);
        QVERIFY(bed.exported_by_editor().isEmpty());
    }
    if (setup == QLatin1String("overlap")) QVERIFY(fs::is_empty(bed.drafts / ".out"));
    if (setup == QLatin1String("retry B")) QCOMPARE(bed.exported_by_editor(), QStringList{"B"});
    if (setup == QLatin1String("select")) {
        QStringList exported = bed.exported_by_editor();
        exported.sort();
        QCOMPARE(exported, (QStringList{"A", "C"}));
        // The closing check counts the drafts of the run, not B.
        QVERIFY2(bed.run->messages().contains(QStringLiteral("📊 检测完成，找到 2/2 个有效视频")),
                 qPrintable(bed.run->messages().join('\n')));
    }
    // Read back from disk rather than from the run in memory, because the saved queue is what a
    // later start with retry_failed works from.
    if (setup == QLatin1String("missing tile")) {
        const RunQueue q = *QueueStore(bed.config / "run_queue.json").load();
        QCOMPARE(q.names_in(JobState::failed), QStringList{"B"});
    }
}

// Follows one successful batch through everything it leaves behind: the messages, the log file,
// the report in the place asked for, the report copy in the settings folder and the saved queue.
// Here the .csv name yields a report of lines, while the copy is read as JSON.
void HeadlessRunTest::run_writes_its_log_report_and_queue() {
    QTemporaryDir dir;
    ConsoleBed bed(to_path(dir.path()), {"A", "B"});
    StartOptions start;
    start.report = from_path(bed.root / "run.csv");
    bed.make(start);
    QCOMPARE(bed.run_to_end(), 0);
    const RunOutcome& outcome = *bed.run->outcome();
    QCOMPARE(outcome.queue.totals().exported, 2);
    // The log opens as the window's does and ends with the output check.
    const QStringList m = bed.run->messages();
    QVERIFY(m.first().startsWith(QStringLiteral("📁 配置文件目录: ")));
    QVERIFY(m.contains(QStringLiteral("🚀 批量导出任务初始化")));
    QVERIFY(m.contains(QStringLiteral("📄 待导出草稿总数：2 个")));
    QVERIFY(m.contains(QStringLiteral("📊 检测完成，找到 2/2 个有效视频")));
    // The run's log file, the report at --report and its copy, the queue.
    std::ifstream log(bed.run->run_log_file());
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    QVERIFY(text.find("📊 导出任务完成") != std::string::npos);
    // On the simulator, the file's first line says its videos are placeholders.
    QVERIFY2(text.substr(0, text.find('\n')).find("剪映模拟器已启用") != std::string::npos,
             text.substr(0, 300).c_str());
    QVERIFY(text.find("🔍 开始检测视频文件") != std::string::npos);
    std::ifstream csv(bed.root / "run.csv");
    // Two drafts give four lines in all. getline does not count an empty line after a final
    // newline, so the number holds whether or not the file ends with one.
    int lines = 0;
    for (std::string line; std::getline(csv, line);) ++lines;
    QCOMPARE(lines, 1 + 2 + 1);
    // The copy is looked up by the run id taken from the outcome, so this also proves that the log
    // folder and the queue agree on the id.
    const Json copy = read_json_file(RunLogFolder(bed.config).report_file(outcome.queue.run_id));
    QCOMPARE(copy["totals"]["exported"].get<int>(), 2);
    // The finished flag has to reach the disk: a queue saved without it is taken for an
    // interrupted run at the next start, as the "unfinished" row above shows.
    QVERIFY(QueueStore(bed.config / "run_queue.json").load()->finished);
}

void HeadlessRunTest::resume_continues_the_saved_run() {
    QTemporaryDir dir;
    ConsoleBed bed(to_path(dir.path()), {"A", "B", "C"});
    // A run killed after A: A exported (its video in place), B interrupted.
    write_bytes(bed.output / "A" / "A.mp4", 2 * 1048576);
    RunQueue last = RunQueue::of({"A", "B", "C"});
    // A fixed id that a new run would not come up with by itself; finding it again at the end
    // shows that the resumed run carries on the old one instead of starting another.
    last.run_id = QStringLiteral("tavrel-20261215-100000");
    last.output_folder = from_path(bed.output);
    last.jobs[0].state = JobState::exported;
    // A job caught while exporting does not count as done. The resume therefore reports 1/3, skips
    // A and exports B again from the start, followed by C.
    last.jobs[1].state = JobState::exporting;
    QueueStore(bed.config / "run_queue.json").save(last);
    StartOptions start;
    start.resume = true;
    bed.make(start);
    QCOMPARE(bed.run_to_end(), 0);
    QVERIFY(bed.logged(QStringLiteral("▶️ 继续上次未完成的任务（1/3 已完成）")));
    QVERIFY(bed.logged(QStringLiteral("⏭️ 【1/3】A 已在上次运行中完成，跳过")));
    QCOMPARE(bed.exported_by_editor(), (QStringList{"B", "C"}));
    QCOMPARE(bed.run->outcome()->queue.run_id, last.run_id);
}

// The program itself: --headless builds no window (its application object
// cannot hold one) and exports a draft on the real-time simulator, with no
// editor program anywhere (the simulator's stand-in is started instead).
void HeadlessRunTest::the_program_runs_headless_on_the_simulator() {
#ifdef _WIN32
    QSKIP("the Windows step runs the packaged tavrel.exe --headless end to end");
#endif
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    fs::create_directories(root / "drafts" / "A");
    fs::create_directories(root / "out");
    QProcess program;
    // TAVREL_EXE has to be a string literal supplied by the build, since QStringLiteral accepts
    // nothing else.
    program.setProgram(QStringLiteral(TAVREL_EXE));
    program.setArguments({"--headless", "--simulator", "--pacing", "adaptive", "--drafts",
                          from_path(root / "drafts"), "--export", from_path(root / "out")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without a display, a program that tried to open a window could not do so. QT_QPA_PLATFORM
    // goes too, since an inherited value such as offscreen would let a window be built unnoticed.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(env);
    program.start();
    // This run takes real time, unlike those on the console bed, so the limit is generous: 110
    // seconds. A timeout returns false and fails the test here, before the exit code is read.
    QVERIFY(program.waitForFinished(110000));
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(out.contains(QStringLiteral("✅ 成功: 1 个")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("📊 检测完成，找到 1/1 个有效视频")));
    QVERIFY2(out.contains(QRegularExpression(
                 QStringLiteral("📁 剪映路径：.*Tavrel-sim-[0-9]+-[^ ]+JianyingPro\\.exe\n"))),
             qPrintable(out));
    std::error_code ec;
    QVERIFY(fs::file_size(root / "out" / "A" / "A.mp4", ec) > 1048576);
}

// The profile of a start: --editor-profile, else editor_profile.json in the
// settings folder, else the built-in one; a bad one is a problem naming the key.
void HeadlessRunTest::editor_profile_choice() {
    QTemporaryDir dir;
    const fs::path config = to_path(dir.path()) / "config";
    fs::create_directories(config);
    const fs::path given = to_path(dir.path()) / "given.json";
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before anything reads it. The other small files in these tests are written the same way.
    std::ofstream(given)
        << R"({"format": 1, "selectors": {"export.ok_button": {"description": "Given"}}})";

    StartOptions plain;
    ProfileChoice none = choose_editor_profile(plain, config);
    QVERIFY(none.problem.isEmpty());
    QCOMPARE(none.profile->source(), std::string("内置"));

    std::ofstream(config / "editor_profile.json")
        << R"({"format": 1, "selectors": {"export.ok_button": {"description": "Beside"}}})";
    ProfileChoice beside = choose_editor_profile(plain, config);
    QCOMPARE(beside.profile->at(kestrum::profile_keys::ok_button).text, std::string("Beside"));
    QCOMPARE(beside.profile->source(),
             kestrum::automation::path_to_utf8(config / "editor_profile.json"));

    // The file in the settings folder is still there and still valid, so "Given" can only come
    // from the named file taking precedence.
    StartOptions with_file;
    with_file.editor_profile = from_path(given);
    QCOMPARE(
        choose_editor_profile(with_file, config).profile->at(kestrum::profile_keys::ok_button).text,
        std::string("Given"));

    std::ofstream(config / "editor_profile.json", std::ios::trunc)
        << R"({"format": 1, "selectors": {"export.ok_buton": {}}})";
    // A broken file is not passed over in favour of the built-in profile: the choice has no
    // profile at all, and callers must look at problem before using the pointer.
    ProfileChoice bad = choose_editor_profile(plain, config);
    QVERIFY(!bad.profile);
    QVERIFY2(bad.problem.contains(QStringLiteral("\"export.ok_buton\" 不是已知的键（是不是 "
                                                 "\"export.ok_button\"？）")),
             qPrintable(bad.problem));
}

namespace {

struct ProgramResult {
    // Stays at -1 when the program did not finish in time, a value that none of the expected codes
    // 0, 1 and 2 equals.
    int code = -1;
    QString out, err;
};

// Runs the program to its end and collects its exit code and both streams. An empty variant means
// the unchanged simulated editor; otherwise it is the path of a JSON file with the changes.
// Settings inherited from the caller's environment are removed or replaced, so a result depends on
// the arguments alone.
ProgramResult run_tavrel(const QStringList& arguments, const QString& variant = {}) {
    QProcess program;
    program.setProgram(QStringLiteral(TAVREL_EXE));
    program.setArguments(arguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("TAVREL_SIMULATOR_SPEED"), QStringLiteral("10"));
    // Leaves --simulator as the way to ask for the simulator. The last call of the next test
    // depends on this: without that argument it must find no editor.
    env.remove(QStringLiteral("TAVREL_EDITOR_SIMULATOR"));
    if (variant.isEmpty())
        env.remove(QStringLiteral("TAVREL_SIMULATOR_VARIANT"));
    else
        env.insert(QStringLiteral("TAVREL_SIMULATOR_VARIANT"), variant);
    program.setProcessEnvironment(env);
    program.start();
    ProgramResult r;
    if (!program.waitForFinished(100000)) {
        // The second wait lets the killed process end before the QProcess object is destroyed,
        // which must not happen while it still runs.
        program.kill();
        program.waitForFinished();
        r.err = QStringLiteral("timed out");
        return r;
    }
    r.code = program.exitCode();
    r.out = QString::fromUtf8(program.readAllStandardOutput());
    r.err = QString::fromUtf8(program.readAllStandardError());
    return r;
}

}  // namespace

// The program on a simulated editor whose export path label was renamed in
// an update: the run fails naming the key and leaves the window's dump, the
// check names the key and suggests a profile, and with it the batch exports.
void HeadlessRunTest::editor_tools_and_a_run_on_another_editor_version() {
#ifdef _WIN32
    QSKIP("the Windows step runs the packaged tavrel.exe --check-editor and --inspect-editor");
#endif
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    for (const char* name : {"A", "B"}) {
        fs::create_directories(root / "drafts" / name);
        std::ofstream(root / "drafts" / name / "draft_content.json") << "{}";
    }
    fs::create_directories(root / "out1");
    fs::create_directories(root / "out2");
    const QString drafts = from_path(root / "drafts");
    // The renamed label applies just to the calls that pass this path; those without it see the
    // unchanged editor although the file exists.
    const QString variant = from_path(root / "variant.json");
    std::ofstream(root / "variant.json")
        << R"({"version": "7.0.1", "rename": {"ExportPath": "ExportFilePath"}})";
    const QStringList sim = {"--simulator", "--pacing", "adaptive", "--drafts", drafts};

    // Today's editor passes the walk; with a test export everything is
    // proved, and the check's own draft and video are gone afterwards.
    ProgramResult today = run_tavrel(QStringList{"--check-editor", "--walk", "A"} + sim);
    QVERIFY2(today.code == 0, qPrintable(today.out + today.err));
    QVERIFY2(today.out.contains(QStringLiteral("未经点击验证：export.ok_button")),
             qPrintable(today.out));
    ProgramResult proved =
        run_tavrel(QStringList{"--check-editor", "--walk", "A", "--test-export"} + sim);
    QVERIFY2(proved.code == 0, qPrintable(proved.out + proved.err));
    QVERIFY2(proved.out.contains(QStringLiteral("全部找到并验证")), qPrintable(proved.out));
    // An exact comparison, so a draft left behind by the test export would show up as a third
    // name.
    QCOMPARE(QDir(drafts).entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{"A", "B"}));

    // The run on the updated editor with the built-in profile.
    std::ofstream(root / "only-a.txt") << "A\n";
    // One selected draft and no retries keep this to a single failed attempt. The code is 1, not
    // 2: the run did start, and the missing control was met while exporting A.
    ProgramResult failed = run_tavrel(
        QStringList{"--headless", "--retries", "0", "--select", from_path(root / "only-a.txt"),
                    "--export", from_path(root / "out1")} +
            sim,
        variant);
    QCOMPARE(failed.code, 1);
    QVERIFY2(failed.out.contains(QStringLiteral("剪映界面中没有编辑器配置键 export.path_label "
                                                "所指的控件（编辑器配置：内置）")),
             qPrintable(failed.out));
    QVERIFY2(failed.out.contains(QStringLiteral(
                 "tavrel-cli --check-editor --walk \"A\" --test-export --suggest-profile")),
             qPrintable(failed.out));
    // The group captures the path of the dump from the message. Collecting all matches, not just
    // the first, is what lets the test prove that the dump was written once.
    const QRegularExpression dumped(
        QStringLiteral("剪映窗口的界面结构已写入 (.+editor-tree-[0-9-]+\\.json)"));
    const auto dumps = dumped.globalMatch(failed.out);
    QStringList dump_files;
    for (auto it = dumps; it.hasNext();) dump_files << it.next().captured(1);
    QCOMPARE(dump_files.size(), 1);  // once per run
    const fs::path dump = to_path(dump_files.first());
    QVERIFY(fs::exists(dump));
    // The new label must be in the dump, since that is what a maintainer needs in order to correct
    // the key.
    QVERIFY(file_bytes(dump).find("ExportFilePath") != std::string::npos);
    // The path came from the program's output and not from root, so the temporary folder cannot be
    // counted on to take the dump away.
    fs::remove(dump);

    // The check names the key and writes the suggestion.
    const QString suggestion = from_path(root / "suggested.json");
    // The suggestion is written even though this check fails with code 1; the later calls use that
    // file as their profile.
    ProgramResult check = run_tavrel(
        QStringList{"--check-editor", "--walk", "A", "--suggest-profile", suggestion} + sim,
        variant);
    QCOMPARE(check.code, 1);
    QVERIFY2(check.out.contains(QStringLiteral("需要修改的键：export.path_label")),
             qPrintable(check.out));
    QVERIFY2(check.out.contains(QStringLiteral("剪映版本：7.0.1")), qPrintable(check.out));
    QVERIFY2(
        check.out.contains(QStringLiteral("export.path_label：Text 描述含 \"ExportPath\"，深度 "
                                          "2 → Text 描述含 \"ExportFilePath\"")),
        qPrintable(check.out));
    QVERIFY2(check.out.contains(QStringLiteral("这些修改可以修复")), qPrintable(check.out));
    // Only the change, with the editor's version.
    const auto written = nlohmann::ordered_json::parse(file_bytes(to_path(suggestion)));
    QCOMPARE(written["selectors"].size(), 1u);
    // The old selector also had depth 2, but the suggestion holds the new description alone: what
    // still fits is not repeated.
    QCOMPARE(written["selectors"]["export.path_label"].dump(),
             std::string(R"({"description":"ExportFilePath"})"));
    QCOMPARE(written["editor_versions"].get<std::string>(), std::string("7.0.1"));

    // With it: the check passes, and so does the batch.
    ProgramResult mended = run_tavrel(
        QStringList{"--check-editor", "--walk", "B", "--editor-profile", suggestion} + sim,
        variant);
    QVERIFY2(mended.code == 0, qPrintable(mended.out + mended.err));
    // A separate output folder keeps the failed run's results out of this one. With no --select
    // both drafts are exported, hence the count of 2.
    ProgramResult batch = run_tavrel(QStringList{"--headless", "--editor-profile", suggestion,
                                                 "--export", from_path(root / "out2")} +
                                         sim,
                                     variant);
    QVERIFY2(batch.code == 0, qPrintable(batch.out + batch.err));
    QVERIFY2(batch.out.contains(QStringLiteral("✅ 成功: 2 个")), qPrintable(batch.out));

    // The inspector, as text.
    const QString tree = from_path(root / "tree.txt");
    ProgramResult inspect = run_tavrel(QStringList{"--inspect-editor", tree} + sim, variant);
    QVERIFY2(inspect.code == 0, qPrintable(inspect.out + inspect.err));
    const std::string text = file_bytes(to_path(tree));
    QVERIFY(text.find("剪映版本：7.0.1") != std::string::npos);
    QVERIFY(text.find("description=\"HomePageDraftTitle:A\"") != std::string::npos);

    // What cannot start: a bad profile, a draft the folder lacks, no editor.
    std::ofstream(root / "bad.json")
        << "{\"format\": 1,\n \"selectors\": {\"export.path_label\": {\"depth\": \"2\"}}}";
    // Depth is given as the text "2" instead of a number. Other refusals share code 2, so it is
    // the message naming the key and its range 1 to 50 that proves the reason.
    ProgramResult bad =
        run_tavrel(QStringList{"--headless", "--editor-profile", from_path(root / "bad.json"),
                               "--export", from_path(root / "out3")} +
                   sim);
    QCOMPARE(bad.code, 2);
    QVERIFY2(
        bad.err.contains(QStringLiteral("\"export.path_label\".depth 应为 1 到 50 之间的整数")),
        qPrintable(bad.err));
    ProgramResult no_draft = run_tavrel(QStringList{"--check-editor", "--walk", "Z"} + sim);
    QCOMPARE(no_draft.code, 2);
    QVERIFY2(no_draft.err.contains(QStringLiteral("没有名为 Z 的草稿")), qPrintable(no_draft.err));
#ifndef _WIN32
    // No --simulator and no variant, on a system without UI Automation: the tool must say so and
    // return 2.
    ProgramResult no_editor = run_tavrel({"--check-editor"});
    QCOMPARE(no_editor.code, 2);
    QVERIFY2(no_editor.err.contains(QStringLiteral("UI Automation")), qPrintable(no_editor.err));
#endif
}

// An update that renames the editor's main window, or the class that marks
// its home page: the run cannot start, and says which key of the profile
// no longer fits and leaves the window's dump, as for any other control.
void HeadlessRunTest::a_changed_editor_window_is_named_by_its_key_data() {
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("said");
    QTest::newRow("main window renamed")
        << R"({"version": "8.0.0", "rename": {"剪映专业版": "剪映 8"}})"
        << "main.window" << QString();
    // The window keeps its title and is still found; what fails is its class name. That is why the
    // message can quote the class it met, while the row above has no window to describe.
    QTest::newRow("home page class renamed")
        << R"({"version": "8.0.0", "rename": {"HomePage_QMLTYPE_0": "StartScreen_QMLTYPE_0"}})"
        << "main.home_class"
        << QStringLiteral("名为「剪映专业版」的窗口的类名「StartScreen_QMLTYPE_0」中没有首页标记");
}

void HeadlessRunTest::a_changed_editor_window_is_named_by_its_key() {
#ifdef _WIN32
    QSKIP("the Windows step runs the packaged tavrel.exe on the stand-in");
#endif
    QFETCH(QString, variant);
    QFETCH(QString, key);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    fs::create_directories(root / "drafts" / "A");
    std::ofstream(root / "drafts" / "A" / "draft_content.json") << "{}";
    fs::create_directories(root / "out");
    std::ofstream(root / "variant.json") << variant.toStdString();
    ProgramResult run =
        run_tavrel({"--headless", "--retries", "0", "--simulator", "--pacing", "adaptive",
                    "--drafts", from_path(root / "drafts"), "--export", from_path(root / "out")},
                   from_path(root / "variant.json"));
    QVERIFY2(run.code != 0, qPrintable(run.out + run.err));
    // Both streams are joined so that the checks do not depend on which of them carries the
    // message.
    const QString all = run.out + run.err;
    // The blank after %1 ends the key, so a longer key that merely begins with the same letters
    // would not match.
    QVERIFY2(all.contains(QStringLiteral("剪映界面中没有编辑器配置键 %1 ").arg(key)),
             qPrintable(all));
    if (!said.isEmpty()) QVERIFY2(all.contains(said), qPrintable(all));
    const QRegularExpression dumped(
        QStringLiteral("剪映窗口的界面结构已写入 (.+editor-tree-[0-9-]+\\.json)"));
    const QRegularExpressionMatch m = dumped.match(all);
    QVERIFY2(m.hasMatch(), qPrintable(all));
    const fs::path dump = to_path(m.captured(1));
    QVERIFY(fs::exists(dump));
    // The dump names the editor's version and holds its windows.
    const std::string text = file_bytes(dump);
    // The version comes from the row's variant file, so finding it shows that the dump describes
    // this editor even though no export took place.
    QVERIFY2(text.find("8.0.0") != std::string::npos, text.c_str());
    fs::remove(dump);
}

// Runs the tests under a QCoreApplication, which needs no display. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(HeadlessRunTest)
#include "headless_run_test.moc"
