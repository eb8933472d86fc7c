// The unattended console (--headless) without any window: runs on the editor
// simulator in virtual time with their exit codes, what they log and write,
// and the program itself run headless on the simulator. No window is linked
// into this program, so none can be built.
#include "headless_run.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "output_safety.hpp"
#include "run_report.hpp"
#include "sim_folders.hpp"

namespace fs = std::filesystem;
using namespace tavrel;
using namespace tavrel::testing;

namespace {

struct ConsoleBed : SimFolders {
    std::shared_ptr<ConsolePrompts> prompts = std::make_shared<ConsolePrompts>();
    std::unique_ptr<HeadlessRun> run;

    using SimFolders::SimFolders;

    // The console with the bed's folders unless `start` names others.
    HeadlessRun& make(StartOptions start = {}, std::optional<QStringList> selection = {}) {
        make_simulator();
        HeadlessOptions options;
        options.config_dir = config;
        options.prompts = prompts;
        options.platform = platform;
        options.automation = simulator->automation();
        options.clock = clock;
        options.echo = false;
        options.selection = std::move(selection);
        start.headless = true;
        start.simulator = true;
        if (!start.drafts) start.drafts = from_path(drafts);
        if (!start.export_folder) start.export_folder = from_path(output);
        if (!start.jianying) start.jianying = from_path(exe);
        run = std::make_unique<HeadlessRun>(start, options);
        run->drafts_root_used = [this](const fs::path& r) { simulator->set_drafts_root(r); };
        return *run;
    }
    int run_to_end() {
        run->start();
        pump_until([&] { return run->exit_code() != -1; });
        return run->exit_code();
    }
    bool logged(const QString& prefix) const {
        const QStringList m = run->messages();
        return std::any_of(m.begin(), m.end(),
                           [&](const QString& l) { return l.startsWith(prefix); });
    }
};

}  // namespace

class HeadlessRunTest : public QObject {
    Q_OBJECT

  private slots:
    void exit_codes_data();
    void exit_codes();
    void run_writes_its_log_report_and_queue();
    void resume_continues_the_saved_run();
    void the_program_runs_headless_on_the_simulator();
};

void HeadlessRunTest::exit_codes_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("logged");
    QTest::newRow("all exported") << "ok" << 0 << QStringLiteral("✅ 成功: 3 个");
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
    QTest::newRow("retry with nothing failed")
        << "retry none" << 0 << QStringLiteral("提示：上次运行没有失败的草稿");
    QTest::newRow("retry the failed draft")
        << "retry B" << 0 << QStringLiteral("🔁 重试上次失败的 1 个草稿");
}

void HeadlessRunTest::exit_codes() {
    QFETCH(QString, setup);
    QFETCH(int, code);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    ConsoleBed bed(to_path(dir.path()),
                   setup == QLatin1String("empty") ? QStringList{} : QStringList{"A", "B", "C"});
    StartOptions start;
    if (setup == QLatin1String("missing tile")) bed.editor.faults.drafts_without_tile = {"B"};
    if (setup == QLatin1String("no drafts")) start.drafts = from_path(bed.root / "nope");
    if (setup == QLatin1String("bad output")) start.export_folder = from_path(bed.root / "nope");
    if (setup == QLatin1String("overlap")) {
        fs::create_directories(bed.drafts / ".out");
        start.export_folder = from_path(bed.drafts / ".out");
    }
    if (setup == QLatin1String("bad report"))
        start.report = from_path(bed.root / "missing" / "run.json");
    if (setup.startsWith(QLatin1String("retry"))) {
        RunQueue last = RunQueue::of({"A", "B", "C"});
        last.finished = true;
        for (Job& j : last.jobs) j.state = JobState::exported;
        if (setup == QLatin1String("retry B")) last.jobs[1].state = JobState::failed;
        QueueStore(bed.config / "run_queue.json").save(last);
        start.retry_failed = true;
    }
    std::optional<QStringList> selection;
    if (setup == QLatin1String("select")) selection = QStringList{"C", "A"};
    if (setup == QLatin1String("select missing")) selection = QStringList{"A", "Z"};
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
    }
    if (setup == QLatin1String("missing tile")) {
        const RunQueue q = *QueueStore(bed.config / "run_queue.json").load();
        QCOMPARE(q.names_in(JobState::failed), QStringList{"B"});
    }
}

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
    QVERIFY(text.find("🔍 开始检测视频文件") != std::string::npos);
    std::ifstream csv(bed.root / "run.csv");
    int lines = 0;
    for (std::string line; std::getline(csv, line);) ++lines;
    QCOMPARE(lines, 1 + 2 + 1);
    const Json copy = read_json_file(RunLogFolder(bed.config).report_file(outcome.queue.run_id));
    QCOMPARE(copy["totals"]["exported"].get<int>(), 2);
    QVERIFY(QueueStore(bed.config / "run_queue.json").load()->finished);
}

void HeadlessRunTest::resume_continues_the_saved_run() {
    QTemporaryDir dir;
    ConsoleBed bed(to_path(dir.path()), {"A", "B", "C"});
    // A run killed after A: A exported (its video in place), B interrupted.
    write_bytes(bed.output / "A" / "A.mp4", 2 * 1048576);
    RunQueue last = RunQueue::of({"A", "B", "C"});
    last.run_id = QStringLiteral("tavrel-20261215-100000");
    last.output_folder = from_path(bed.output);
    last.jobs[0].state = JobState::exported;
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
// cannot hold one) and exports a draft on the real-time simulator.
void HeadlessRunTest::the_program_runs_headless_on_the_simulator() {
#ifdef _WIN32
    QSKIP("the Windows step runs the packaged tavrel.exe --headless end to end");
#endif
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    fs::create_directories(root / "drafts" / "A");
    fs::create_directories(root / "out");
    std::ofstream(root / "JianyingPro.exe") << "editor";
    QProcess program;
    program.setProgram(QStringLiteral(TAVREL_EXE));
    program.setArguments({"--headless", "--simulator", "--pacing", "adaptive", "--drafts",
                          from_path(root / "drafts"), "--export", from_path(root / "out"),
                          "--jianying", from_path(root / "JianyingPro.exe")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(env);
    program.start();
    QVERIFY(program.waitForFinished(110000));
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(out.contains(QStringLiteral("✅ 成功: 1 个")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("📊 检测完成，找到 1/1 个有效视频")));
    std::error_code ec;
    QVERIFY(fs::file_size(root / "out" / "A" / "A.mp4", ec) > 1048576);
}

QTEST_GUILESS_MAIN(HeadlessRunTest)
#include "headless_run_test.moc"
