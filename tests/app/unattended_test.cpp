// Unattended runs on the editor simulator in virtual time: exit codes, Ctrl+C,
// the report of a seeded 200-draft fault run with self-healing, retry of the
// failed drafts, skipping existing outputs, and resuming a run whose process
// was killed (a child process of this test program).
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <csignal>
#include <random>
#include <set>

#include "run_bed.hpp"
#include "output_safety.hpp"
#include "run_report.hpp"
#include "unattended_run.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tavrel;
using namespace tavrel::testing;

namespace {

// Runs `options` unattended on the bed's window; the exit code.
int run_unattended(SimBed& bed, StartOptions options = {}) {
    // The cast is unchecked: bed.prompts must already hold a ConsolePrompts, and bed.make() must
    // have created the window. Callers therefore replace the prompts before make().
    auto console = std::static_pointer_cast<ConsolePrompts>(bed.prompts);
    // Sends the console prompts' messages into the window's log, where the tests look for them.
    // The bed is captured by reference and must outlive this callback.
    console->log = [&bed](const QString& text, const QString& tag) { bed.app->log(text, tag); };
    auto* run = new UnattendedRun(*bed.app, options, /*echo_log=*/false);
    run->start();
    // -1 means that the run has not ended yet; real exit codes are 0 or greater.
    pump_until([&] { return run->exit_code() != -1; });
    // A refused start leaves no worker and thus an invalid future, on which wait_for must not be
    // called. Otherwise the worker is awaited too, so that the queue file and the outputs are
    // final when the caller reads them.
    if (auto finished = bed.app->worker_finished(); finished.valid())
        pump_until([&] { return finished.wait_for(0ms) == std::future_status::ready; });
    return run->exit_code();
}

// One "name=state" text per row, such as "A=成功". Sorting makes the comparison independent of the
// row order in the window.
QStringList queue_column(const MainApp& app) {
    QStringList out;
    for (int i = 0; i < app.tree->topLevelItemCount(); ++i)
        out << app.tree->topLevelItem(i)->text(MainApp::name) + QLatin1Char('=') +
                   app.tree->topLevelItem(i)->text(MainApp::queue_state);
    out.sort();
    return out;
}

// Reads the queue back from disk, so the tests check what a later start would find and not just
// the state in memory.
RunQueue saved(const SimBed& bed) {
    return RunQueue::from_json(read_json_file(bed.config / "run_queue.json"));
}

// Carries the folder from resume_after_the_process_was_killed to main(), which then runs run_child
// instead of the tests.
const char* const kChildVariable = "TAVREL_TEST_CHILD_RUN";

}  // namespace

class UnattendedTest : public QObject {
    Q_OBJECT

  private slots:
    void exit_codes_data();
    void exit_codes();
    void signal_stops_the_run_like_the_stop_button();
    void seeded_fault_run_heals_and_fails_only_permanent_faults();
    void healing_keeps_the_earlier_output_data();
    void healing_keeps_the_earlier_output();
    void retry_failed_ticks_exactly_the_failed_drafts();
    void skip_existing_skips_only_outputs_that_pass_the_check();
    void resume_after_the_process_was_killed();
    void corrupt_queue_is_refused_and_kept();
    void power_action_after_the_run_data();
    void power_action_after_the_run();
    void start_problem_is_logged_once();
    void selection_ticks_exactly_the_named_drafts();
};

// Code 0 stands for a run without failures, 1 for a run in which a draft failed, and 2 for a run
// that was refused or never reached the editor. The logged text is compared as a prefix, since
// several messages go on with a path.
void UnattendedTest::exit_codes_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("logged");
    QTest::newRow("all exported") << "ok" << 0 << QStringLiteral("✅ 成功: 3 个");
    QTest::newRow("a draft failed") << "missing tile" << 1 << QStringLiteral("❌ 失败: 1 个");
    QTest::newRow("empty drafts folder") << "empty" << 2 << QStringLiteral("未扫描到任何草稿");
    QTest::newRow("editor never shows") << "no editor" << 2
                                        << QStringLiteral("❌ 启动后仍连接失败：剪映窗口未找到");
    QTest::newRow("report folder missing")
        << "bad report" << 2 << QStringLiteral("报告文件错误：报告文件的文件夹不存在：");
    QTest::newRow("output folder missing") << "bad output" << 2
                                           << QStringLiteral("目录错误：导出文件夹无效");
    QTest::newRow("output folder inside the drafts folder")
        << "overlap" << 2 << QStringLiteral("目录错误：导出目录位于草稿目录之内：");
    QTest::newRow("held copy of an interrupted run put back")
        << "held" << 0 << QStringLiteral("♻️ 已放回上次中断的导出暂存的旧输出：");
}

void UnattendedTest::exit_codes() {
    QFETCH(QString, setup);
    QFETCH(int, code);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    SimBed bed(to_path(dir.path()),
               setup == QLatin1String("empty") ? QStringList{} : QStringList{"A", "B", "C"});
    bed.prompts = std::make_shared<ConsolePrompts>();
    StartOptions options;
    options.auto_run = true;
    // Faults and timings are set on bed.editor before make() creates the simulator. Once it
    // exists, tests change them through bed.simulator->options() instead.
    if (setup == QLatin1String("missing tile")) bed.editor.faults.drafts_without_tile = {"B"};
    if (setup == QLatin1String("no editor")) {
        // The editor is not running, and its start takes 60 virtual seconds, longer than this row
        // expects the run to wait for the window.
        bed.editor.start_running = false;
        bed.editor.timings.startup = 60s;
    }
    bed.make();
    if (setup == QLatin1String("bad report"))
        bed.app->set_report_file(bed.root / "missing" / "run.json");
    if (setup == QLatin1String("bad output")) bed.app->set_export_folder(from_path(bed.root / "nope"));
    if (setup == QLatin1String("overlap")) {
        // A dot-folder: not a draft, so the scan still lists A, B and C.
        fs::create_directories(bed.drafts / ".out");
        bed.app->set_export_folder(from_path(bed.drafts / ".out"));
    }
    // Imitates what an interrupted run leaves behind: an old output held in a subfolder of the
    // held folder. The run must move it back to the same relative place, output/Z.mp4.
    if (setup == QLatin1String("held")) {
        fs::create_directories(bed.output / kHeldFolderName / "20261214-100000");
        std::ofstream(bed.output / kHeldFolderName / "20261214-100000" / "Z.mp4") << "old";
    }
    // Read after the setup, so that any difference at the end was spent by the run itself.
    const auto started = bed.clock->now();
    QCOMPARE(run_unattended(bed, options), code);
    const QStringList m = log_messages(*bed.app);
    QVERIFY2(std::any_of(m.begin(), m.end(), [&](const QString& l) { return l.startsWith(logged); }),
             qPrintable(m.join('\n')));
    // The run without an editor also ends with 2 but is left out here, because it does start and
    // spends time waiting for the window.
    if (code == 2 && setup != QLatin1String("no editor")) {
        // Refused at once: no worker, no virtual time spent.
        QVERIFY(!bed.app->worker_finished().valid());
        QCOMPARE(bed.clock->now(), started);
    }
    // One draft without a tile must not end the run: C comes after B and is still exported.
    if (setup == QLatin1String("missing tile")) {
        const RunQueue q = saved(bed);
        QVERIFY(q.finished);
        QCOMPARE(q.names_in(JobState::failed), QStringList{"B"});
        QCOMPARE(q.jobs.size(), std::size_t{3});
        for (const Job& j : q.jobs)
            if (j.name == QLatin1String("B")) {
                QCOMPARE(j.attempts, 2);  // tried again once
                QCOMPARE(j.message, QStringLiteral("未找到名为B的剪映草稿"));
            }
        QCOMPARE(queue_column(*bed.app), (QStringList{"A=成功", "B=失败", "C=成功"}));
    }
    if (setup == QLatin1String("overlap")) {
        // Nothing was touched in the drafts folder.
        QVERIFY(fs::is_empty(bed.drafts / ".out"));
    }
    if (setup == QLatin1String("held")) {
        // If the file was not put back, the read fails, the text stays empty and the comparison
        // below reports it.
        std::ifstream in(bed.output / "Z.mp4");
        std::string text;
        in >> text;
        QCOMPARE(text, std::string("old"));
    }
    if (setup == QLatin1String("no editor")) {
        // Every draft accounted for, none attempted.
        const RunQueue q = saved(bed);
        // All three count as failed, yet the exit code is 2 and not 1: an editor that cannot be
        // reached is reported differently from a draft that fails.
        QCOMPARE(q.totals().failed, 3);
    }
}

void UnattendedTest::signal_stops_the_run_like_the_stop_button() {
    QTemporaryDir dir;
    SimBed bed(to_path(dir.path()), {"A", "B", "C"});
    bed.prompts = std::make_shared<ConsolePrompts>();
    bed.make();
    bed.app->set_report_file(bed.root / "run.json");
    StartOptions options;
    options.auto_run = true;
    auto* run = new UnattendedRun(*bed.app, options, false);
    // Must come before the signal is raised. With the default handling, SIGINT would end the whole
    // test program instead of asking the run to stop.
    install_stop_signals(*run);
    int polls = 0;
    bed.platform->on_list = [&] {
        // The comparison is for equality, so the signal is raised once, at the fifth call, and not
        // again at the later ones.
        if (++polls == 5) std::raise(SIGINT);  // Ctrl+C during the first render
    };
    run->start();
    pump_until([&] { return run->exit_code() != -1; });
    // The exit code alone does not show that the worker has ended, so it is awaited as well before
    // the report is read.
    pump_until([&] {
        return bed.app->worker_finished().wait_for(0ms) == std::future_status::ready;
    });
    // 128 plus the signal number 2 of SIGINT, the usual shell convention for a program ended by
    // Ctrl+C.
    QCOMPARE(run->exit_code(), 130);
    const QStringList m = log_messages(*bed.app);
    QVERIFY(m.contains(QStringLiteral("🛑 收到停止信号，当前草稿结束后停止")));
    QVERIFY(m.contains(QStringLiteral("🛑 任务被用户终止，退出导出循环")));
    const Json report = Json::parse(std::ifstream(bed.root / "run.json"));
    QVERIFY(report["stopped"].get<bool>());
    // The editor had finished A's video when the stop reached the monitor: A
    // counts as exported; B and C were never started.
    QCOMPARE(report["totals"]["exported"].get<int>(), 1);
    QCOMPARE(report["totals"]["stopped"].get<int>(), 2);
    QCOMPARE(report["drafts"][0]["result"].get<std::string>(), std::string("exported"));
    QCOMPARE(report["drafts"][1]["result"].get<std::string>(), std::string("stopped"));
    QCOMPARE(report["drafts"][2]["result"].get<std::string>(), std::string("stopped"));
    // The editor's own count agrees with the report: nothing was exported after the stop.
    QCOMPARE(bed.simulator->exports().size(), std::size_t{1});
}

// The seeded 200-draft fault run (sim_folders.hpp) through the window.
void UnattendedTest::seeded_fault_run_heals_and_fails_only_permanent_faults() {
    // The seed is fixed, so each run of this test meets the same faults on the same drafts and a
    // failure can be repeated.
    const int n = 200;
    SeededFaults faults(n, 20261215);
    QTemporaryDir dir;
    SimBed bed(to_path(dir.path()), faults.names());
    // Before bed.make(), like the other faults, so that the simulator starts with them.
    faults.install(bed);
    const std::set<QString>& expected_failures = faults.expected_failures();
    bed.make();
    bed.app->set_report_file(bed.root / "run.csv");
    bed.run_all();

    // Set by the finished run; the pointer is followed without a check, so this must stay after
    // run_all().
    const RunOutcome& outcome = *bed.app->last_outcome();
    const RunQueue& q = outcome.queue;
    const RunTotals t = q.totals();
    // Shows that the seed really produced all six kinds of fault. Without this check a different
    // seed could skip a kind and the test would still pass.
    QCOMPARE(faults.kinds_seen().size(), std::size_t{6});
    // Every draft attempted, and only the permanent faults failed.
    QCOMPARE(t.drafts, n);
    // Together with the total of 200 this leaves no draft in an open state: each one ended in a
    // final state.
    QCOMPARE(t.waiting + t.exporting + t.stopped, 0);
    const QStringList failed = q.names_in(JobState::failed);
    QCOMPARE(std::set<QString>(failed.begin(), failed.end()), expected_failures);
    // A draft hit by a passing fault counts as exported once its retry succeeds, so only the
    // permanent faults are subtracted.
    QCOMPARE(t.exported, n - static_cast<int>(expected_failures.size()));
    QCOMPARE(outcome.exit_code(), 1);
    // Each matching log line adds one, as true converts to 1. At least one relaunch is required,
    // or the run would not have tested healing at all.
    int healed = 0;
    for (const QString& l : log_messages(*bed.app))
        healed += l.startsWith(QStringLiteral("✅ 剪映已重新启动并回到首页"));
    QVERIFY(healed > 0);
    qInfo("seeded fault run: %d exported, %d failed, %d never attempted, %d relaunches, %.1f "
          "virtual hours",
          t.exported, t.failed, t.waiting + t.stopped, healed,
          kestrum::duration_to_seconds(bed.clock->elapsed()) / 3600);

    // The report (CSV at --report, JSON beside the run's log) says the same.
    const Json copy = read_json_file(RunLogFolder(bed.config).report_file(q.run_id));
    QCOMPARE(copy["drafts"].size(), std::size_t{200});
    QCOMPARE(copy["totals"]["exported"].get<int>(), t.exported);
    QCOMPARE(copy["totals"]["failed"].get<int>(), t.failed);
    int positions = 0;
    // Positions begin at 1 and rise by one, so a missing, repeated or misplaced draft shows up
    // here. Each entry must also carry what its result calls for: a size and path, or a message.
    for (const Json& d : copy["drafts"]) {
        ++positions;
        QCOMPARE(d["position"].get<int>(), positions);
        const std::string result = d["result"].get<std::string>();
        QVERIFY(result == "exported" || result == "failed");
        if (result == "exported") {
            // Strictly more than 1 MiB, the same limit that decides about existing outputs in the
            // skip test.
            QVERIFY(d["output_size"].get<std::uint64_t>() > 1048576);
            QVERIFY(!d["output_path"].is_null());
        } else {
            QVERIFY(!d["message"].get<std::string>().empty());
        }
    }
    std::ifstream csv(bed.root / "run.csv");
    int lines = 0;
    for (std::string line; std::getline(csv, line);) ++lines;
    // One line for each of the 200 drafts and two more, 202 in all. Physical lines are counted, so
    // a line break inside a message would raise the number.
    QCOMPARE(lines, 1 + 200 + 1);
    // The run's log file holds what the window showed.
    std::ifstream log(bed.app->run_log_file());
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    QVERIFY(text.find("📊 导出任务完成") != std::string::npos);
    // The counter 200/200 shows that the log reaches as far as the last draft.
    QVERIFY(text.find("📄 开始处理【200/200】d") != std::string::npos);
}

// An earlier video of the draft is held aside for each attempt. When the
// editor exits mid-render the run relaunches it first and only then puts the
// earlier video back; the retry holds it again. Success replaces it, a fault
// at every opening leaves it exactly as it was.
void UnattendedTest::healing_keeps_the_earlier_output_data() {
    // With 1, just the first opening fails. 99 is far above the two attempts a draft gets, so with
    // it each attempt fails.
    QTest::addColumn<int>("failing_openings");
    QTest::addColumn<bool>("exported");
    QTest::newRow("first opening fails, the retry replaces the earlier video") << 1 << true;
    QTest::newRow("every opening fails, the earlier video stays") << 99 << false;
}

void UnattendedTest::healing_keeps_the_earlier_output() {
    QFETCH(int, failing_openings);
    QFETCH(bool, exported);
    QTemporaryDir dir;
    SimBed bed(to_path(dir.path()), {"A"});
    const std::string earlier = "earlier export of A";
    {
        // The earlier video has to exist before the run starts. It is 19 bytes long, so it cannot
        // be mistaken for a new export.
        fs::create_directories(bed.output / "A");
        std::ofstream(bed.output / "A" / "A.mp4", std::ios::binary) << earlier;
    }
    // Just above the limit of 1048576 bytes, so the new video passes the output check, and its
    // exact size identifies it at the end.
    bed.editor.timings.export_size = 1100000;
    // Null until make() has returned; the log sink ignores lines that arrive before that. The sink
    // captures this variable by reference, so the assignment after make() reaches it.
    sim::EditorSimulator* simulator = nullptr;
    int openings = 0;
    bed.editor.log_sink = [&](const std::string& line) {
        if (line.rfind("editor simulator: opening draft ", 0) != 0 || !simulator) return;
        // Decided anew at each opening. With failing_openings = 1 the first gives 1 <= 1, so the
        // editor exits during the render; the second gives 2 <= 1, so that render finishes. With
        // 99 both openings fail.
        simulator->options().faults.exits_during_render = ++openings <= failing_openings;
    };
    bed.make();
    simulator = bed.simulator.get();
    bed.run_all();

    const RunQueue& q = bed.app->last_outcome()->queue;
    QCOMPARE(q.jobs.size(), std::size_t{1});
    // Both cases take two attempts; they differ only in how the second one ends.
    QCOMPARE(q.jobs[0].attempts, 2);
    QCOMPARE(q.jobs[0].state, exported ? JobState::exported : JobState::failed);
    const QStringList m = log_messages(*bed.app);
    // Gives the index of the first log line with this prefix, or -1 if there is none. Both returns
    // have type qsizetype, as a lambda with a deduced result needs.
    const auto first = [&](const QString& prefix) {
        for (qsizetype i = 0; i < m.size(); ++i)
            if (m[i].startsWith(prefix)) return i;
        return qsizetype{-1};
    };
    // After the first failure: relaunch, then the earlier video back, then the retry.
    const qsizetype relaunched = first(QStringLiteral("✅ 剪映已重新启动并回到首页"));
    const qsizetype put_back = first(QStringLiteral("♻️ 已放回导出前的旧输出："));
    const qsizetype retry = first(QStringLiteral("🔁 重试【1/1】A"));
    // Testing the first index for -1 is enough: if one of the later lines were missing, its -1
    // would break the rising order.
    QVERIFY2(relaunched >= 0 && relaunched < put_back && put_back < retry, qPrintable(m.join('\n')));
    QCOMPARE(first(QStringLiteral("⚠️ 旧输出未能放回")), qsizetype{-1});
    // The controller's own trace lines reach the log and its file.
    QVERIFY(first(QStringLiteral("开始导出 A 至 ")) >= 0);
    {
        std::ifstream log(bed.app->run_log_file());
        const std::string text((std::istreambuf_iterator<char>(log)), {});
        // The level column is part of the searched text, so the line must be in the file as a
        // debug entry and not just in some form.
        QVERIFY(text.find("| debug   | 开始导出 A 至 ") != std::string::npos);
    }
    std::ifstream in(bed.output / "A" / "A.mp4", std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (exported) {
        QCOMPARE(now.size(), std::size_t{1100000});
        // The old video may be deleted only after the retry has begun, since until a new one
        // succeeds it is the sole copy.
        QVERIFY(first(QStringLiteral("🧹 已删除被替换的旧输出：A")) > retry);
    } else {
        QCOMPARE(now, earlier);
    }
    // Nothing is left held aside.
    std::error_code ec;
    // With the error code, a held folder that does not exist gives an empty loop instead of an
    // exception. Empty folders may remain there, but a file would be an old output that was never
    // put back.
    for (const auto& e : fs::recursive_directory_iterator(bed.output / kHeldFolderName, ec))
        QVERIFY2(e.is_directory(), e.path().string().c_str());
}

void UnattendedTest::retry_failed_ticks_exactly_the_failed_drafts() {
    QTemporaryDir dir;
    SimBed bed(to_path(dir.path()), {"A", "B", "C", "D"});
    bed.editor.faults.drafts_without_tile = {"B", "D"};
    MainApp& app = bed.make();
    bed.run_all();
    QStringList failed = saved(bed).names_in(JobState::failed);
    failed.sort();
    QCOMPARE(failed, (QStringList{"B", "D"}));
    // The tooltip of B's state cell, found by name because the row order is not fixed here. It is
    // empty if there is no such row, which fails the comparison.
    const auto failed_tip = [&] {
        for (int i = 0; i < app.tree->topLevelItemCount(); ++i)
            if (app.tree->topLevelItem(i)->text(MainApp::name) == QLatin1String("B"))
                return app.tree->topLevelItem(i)->toolTip(MainApp::queue_state);
        return QString();
    };
    QCOMPARE(failed_tip(), QStringLiteral("未找到名为B的剪映草稿"));

    // The editor now shows B (not D); "重试失败" ticks B and D only.
    bed.simulator->options().faults.drafts_without_tile = {"D"};
    bed.simulator->quit();  // restarted, so that its home page shows B
    bed.simulator->launch(true);
    // The simulator's list of exports keeps growing across runs, so the number before the retry is
    // needed to separate the new ones from A and C of the first run.
    const int exports_before = static_cast<int>(bed.simulator->exports().size());
    // Every draft is ticked first, so the retry has to untick A and C as well. If it only added
    // ticks, all four would stay selected.
    app.select_all();
    app.retry_btn->click();
    QStringList ticked = app.get_selected();
    ticked.sort();
    QCOMPARE(ticked, (QStringList{"B", "D"}));
    wait_for_run(app);
    QStringList again = bed.exported_by_editor().mid(exports_before);
    QCOMPARE(again, QStringList{"B"});
    // The retry is a run of its own: its queue holds the two retried drafts and no longer the four
    // of the first run.
    const RunQueue q = saved(bed);
    QCOMPARE(q.jobs.size(), std::size_t{2});
    QCOMPARE(q.names_in(JobState::failed), QStringList{"D"});
    QCOMPARE(q.names_in(JobState::exported), QStringList{"B"});

    // Nothing failed: a box says so and no run starts.
    bed.simulator->options().faults.drafts_without_tile.clear();
    bed.simulator->quit();
    bed.simulator->launch(true);
    // The run before failed only for D, so this retry takes D alone, which now succeeds. The next
    // call finds no failure and returns false.
    QVERIFY(app.retry_failed());
    wait_for_run(app);
    QVERIFY(!app.retry_failed());
    QCOMPARE(bed.fake_prompts().boxes.back().text, QStringLiteral("上次运行没有失败的草稿"));
}

void UnattendedTest::skip_existing_skips_only_outputs_that_pass_the_check() {
    QTemporaryDir dir;
    SimBed bed(to_path(dir.path()), {"A", "B", "C"});
    write_bytes(bed.output / "A" / "A.mp4", 2 * 1048576);  // passes the output check
    // The limit itself does not count as passing: 1048576 is not more than 1048576, so B is
    // exported again. C has no output at all.
    write_bytes(bed.output / "B.mp4", 1048576);            // exactly 1 MiB: does not
    MainApp& app = bed.make();
    app.set_skip_existing(true);
    bed.run_all();
    QStringList exported = bed.exported_by_editor();
    exported.sort();
    QCOMPARE(exported, (QStringList{"B", "C"}));
    const RunQueue q = saved(bed);
    QCOMPARE(q.names_in(JobState::skipped), QStringList{"A"});
    QCOMPARE(q.totals().exported, 2);
    // Still 2 MiB, so A's file was left alone and not merely reported as skipped.
    QCOMPARE(fs::file_size(bed.output / "A" / "A.mp4"), std::uintmax_t{2 * 1048576});
    QCOMPARE(queue_column(app), (QStringList{"A=跳过", "B=成功", "C=成功"}));
    // A skipped draft is not a failure and leaves the exit code at 0.
    QCOMPARE(app.last_outcome()->exit_code(), 0);
    // The setting is kept for the next start.
    MainAppOptions options;
    options.config_dir = bed.config;
    options.prompts = bed.prompts;
    options.editor_simulator = true;
    // A second window on the same settings folder while the first is still open: the setting must
    // have been written when it was changed, not when the window closes.
    MainApp again(options);
    again.auto_search_timer->stop();
    QVERIFY(again.skip_existing());
}

void UnattendedTest::resume_after_the_process_was_killed() {
    QTemporaryDir dir;
    const QStringList names = {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"};
    // The folders are made here because both the child and the later bed are given no names and
    // work with the drafts they find.
    for (const QString& n : names) fs::create_directories(to_path(dir.path()) / "drafts" / to_path(n));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), dir.path());
    child.setProcessEnvironment(env);
    // The child is this same program; the variable set above makes its main() take the other path.
    child.setProgram(QCoreApplication::applicationFilePath());
    child.start();
    QVERIFY(child.waitForStarted());
    // Killed as soon as three drafts are exported.
    const fs::path queue_file = to_path(dir.path()) / "config" / "run_queue.json";
    QElapsedTimer waited;
    waited.start();
    int exported = 0;
    // Ends early if the child stops, and after 60 seconds at the latest, so a child that never
    // gets to three exports cannot hang the test.
    while (exported < 3 && waited.elapsed() < 60000 && child.state() == QProcess::Running) {
        QThread::msleep(20);
        // The queue file may not exist or be readable yet. Such an attempt is ignored, the last
        // count stays, and the loop tries again 20 ms later.
        try {
            exported = RunQueue::from_json(read_json_file(queue_file)).totals().exported;
        } catch (const std::exception&) {
        }
    }
    QCOMPARE(child.state(), QProcess::Running);
    child.kill();
    // The file is read again only once the child is gone, because it may have exported another
    // draft since the last poll.
    QVERIFY(child.waitForFinished());
    const RunQueue killed = RunQueue::from_json(read_json_file(queue_file));
    // An unfinished queue is what makes the run resumable.
    QVERIFY(!killed.finished);
    const QStringList done_before = killed.names_in(JobState::exported);
    // The upper bound counts as much as the lower one: if all eight drafts were done, there would
    // be nothing left to resume.
    QVERIFY(done_before.size() >= 3 && done_before.size() < names.size());

    // A new start offers to resume; "yes" continues without the exported drafts.
    SimBed bed(to_path(dir.path()), {});
    MainApp& app = bed.make();
    // The drafts must be listed in the window before the resume is offered.
    app.scan_drafts();
    // Set beforehand, because the question is asked and answered inside offer_resume().
    bed.fake_prompts().answers = {true};
    app.offer_resume();
    QCOMPARE(bed.fake_prompts().boxes.back().title, QStringLiteral("继续上次任务"));
    wait_for_run(app);
    QStringList again = bed.exported_by_editor();
    for (const QString& d : done_before) QVERIFY2(!again.contains(d), qPrintable(d));
    // With three exports before the kill, for instance, five must follow. The draft that was being
    // exported at that moment is among these and starts over.
    QCOMPARE(again.size() + done_before.size(), names.size());
    const RunQueue q = saved(bed);
    QVERIFY(q.finished);
    // The resumed run continues the old queue under the same id, which is why its total is eight
    // and not just the drafts exported after the restart.
    QCOMPARE(q.run_id, killed.run_id);
    QCOMPARE(q.totals().exported, static_cast<int>(names.size()));
    QCOMPARE(app.last_outcome()->exit_code(), 0);
    // Nothing left to resume.
    QVERIFY(!app.resume_last_run());
}

void UnattendedTest::corrupt_queue_is_refused_and_kept() {
    QTemporaryDir dir;
    SimBed bed(to_path(dir.path()), {"A"});
    // Written before the window is made, so the damaged file is there from the start.
    std::ofstream(bed.config / "run_queue.json") << "{ not json";
    bed.prompts = std::make_shared<ConsolePrompts>();
    bed.make();
    StartOptions options;
    // The resume option matters here: it makes the run depend on the saved queue, so an unreadable
    // one has to end with code 2 instead of a fresh run.
    options.headless = options.auto_run = options.resume = true;
    QCOMPARE(run_unattended(bed, options), 2);
    const QStringList m = log_messages(*bed.app);
    QVERIFY(std::any_of(m.begin(), m.end(), [](const QString& l) {
        return l.contains(QStringLiteral("运行队列文件无法读取"));
    }));
    int kept = 0;
    // The damaged file is set aside under a name with a varying ending, so it is looked for by its
    // prefix. Its text must be unchanged.
    for (const auto& e : fs::directory_iterator(bed.config))
        if (e.path().filename().string().rfind("run_queue.json.corrupt-", 0) == 0) {
            ++kept;
            std::ifstream in(e.path());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            QCOMPARE(text, std::string("{ not json"));
        }
    // Exactly one copy: the file was neither dropped nor set aside twice.
    QCOMPARE(kept, 1);
}

// The child of resume_after_the_process_was_killed: a run of every draft in
// the folder it is given, slowed in real time so that it can be killed.
static int run_child(const QString& folder) {
    // No names are passed, since the parent has already made the draft folders.
    SimBed bed(to_path(folder), {});
    bed.make();
    // The run's waits are in virtual time and pass at once. Without a real delay the eight drafts
    // could be finished before the parent, which looks every 20 ms, sees the third export.
    bed.platform->on_list = [] { std::this_thread::sleep_for(40ms); };
    bed.run_all();
    return 0;
}

// --select: the scan ticks exactly the named drafts; a name the folder lacks
// refuses the unattended run.
void UnattendedTest::selection_ticks_exactly_the_named_drafts() {
    // The same three drafts in both rounds: once with names that all exist, once with Z, which has
    // no folder.
    for (const bool missing : {false, true}) {
        QTemporaryDir dir;
        SimBed bed(to_path(dir.path()), {"A", "B", "C"});
        bed.prompts = std::make_shared<ConsolePrompts>();
        bed.make();
        // Set before the run starts, since its scan is what applies the selection.
        bed.app->set_draft_selection(missing ? QStringList{"C", "Z"} : QStringList{"C", "A"});
        StartOptions options;
        options.auto_run = true;
        QCOMPARE(run_unattended(bed, options), missing ? 2 : 0);
        const QStringList ticked = bed.app->get_selected();
        // With Z missing, C is still ticked although the run is refused; otherwise A and C are.
        QCOMPARE(ticked.size(), missing ? 1 : 2);
        QVERIFY(ticked.contains(QStringLiteral("C")));
        QVERIFY(!ticked.contains(QStringLiteral("B")));
        QStringList exported = bed.exported_by_editor();
        exported.sort();
        // One unknown name stops the whole run: C could have been exported but is not.
        QCOMPARE(exported, missing ? QStringList{} : (QStringList{"A", "C"}));
        if (missing) QCOMPARE(bed.app->selection_missing(), QStringList{"Z"});
        // The closing check counts the drafts of the run, not B.
        if (!missing)
            QVERIFY2(log_messages(*bed.app)
                         .contains(QStringLiteral("📊 检测完成，找到 2/2 个有效视频")),
                     qPrintable(log_messages(*bed.app).join('\n')));
    }
}

int main(int argc, char** argv) {
    // Qt reads this when the QApplication is created, so it must come first. The tests then need
    // no display, and the child process sets it in the same way.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Checked before the tests are set up, or the child would run the whole suite and start
    // children of its own. It still comes after the QApplication, which the child's window needs.
    if (const QString folder = qEnvironmentVariable(kChildVariable); !folder.isEmpty())
        return run_child(folder);
    UnattendedTest test;
    return QTest::qExec(&test, argc, argv);
}

void UnattendedTest::power_action_after_the_run_data() {
    // The column "powered" is the number of power actions that must reach the platform: 1 only
    // where the action was asked for on the command line.
    QTest::addColumn<bool>("unattended");
    QTest::addColumn<bool>("from_command_line");
    QTest::addColumn<int>("powered");
    QTest::addColumn<QString>("logged");
    QTest::newRow("unattended, only the saved setting")
        << true << false << 0 << QStringLiteral("⚠️ 无人值守运行不执行保存的完成后操作“关机”");
    QTest::newRow("unattended, asked on the command line")
        << true << true << 1 << QStringLiteral("⏻ 导出结束，将关机");
    QTest::newRow("window: 60-s cancel window, cancelled")
        << false << false << 0 << QStringLiteral("已取消完成后操作");
}

// A shutdown saved from the window must not switch the computer off at the
// end of an unattended run nobody watches; asked for on that run's command
// line it does, and in the window it waits for the cancel window.
void UnattendedTest::power_action_after_the_run() {
    QFETCH(bool, unattended);
    QFETCH(bool, from_command_line);
    QFETCH(int, powered);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    SimBed bed(to_path(dir.path()), {"A"});
    // run_unattended needs the console prompts; the window case keeps the ones the bed came with.
    if (unattended) bed.prompts = std::make_shared<ConsolePrompts>();
    bed.power_capable = true;
    bed.make();
    // The saved setting, as the window's combo box keeps it.
    bed.app->set_when_done(QStringLiteral("shutdown"));
    QCOMPARE(bed.app->when_done(), QStringLiteral("shutdown"));
    // Both flags are set directly on the window, in place of a parsed command line, and before the
    // run whose end reads them.
    bed.app->unattended = unattended;
    bed.app->when_done_from_command_line = from_command_line;
    if (unattended) {
        StartOptions options;
        options.auto_run = true;
        // Declining the saved shutdown is only logged and does not change the exit code.
        QCOMPARE(run_unattended(bed, options), 0);
    } else {
        bed.run_all();
        // run_all() returns while the countdown box is still open, so the box is looked for among
        // the visible top-level windows.
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        QVERIFY2(box, "no cancel window");
        // Only the part after the number is compared, because the seconds left keep changing.
        QVERIFY2(box->text().contains(QStringLiteral("秒后关机")), qPrintable(box->text()));
        // While the box is open, nothing may have happened yet; otherwise cancelling would come
        // too late.
        QVERIFY(bed.platform->powered.empty());
        box->reject();
        // Lets events still pending after the rejection be handled before the log and the platform
        // are checked.
        QCoreApplication::processEvents();
    }
    QCOMPARE(static_cast<int>(bed.platform->powered.size()), powered);
    const QStringList m = log_messages(*bed.app);
    QVERIFY2(std::any_of(m.begin(), m.end(), [&](const QString& l) { return l.startsWith(logged); }),
             qPrintable(m.join('\n')));
}

// A problem found at start (an unusable settings folder) reaches the log and
// standard error once, not once as a log line and again as the box's text.
void UnattendedTest::start_problem_is_logged_once() {
    QTemporaryDir dir;
    SimBed bed(to_path(dir.path()), {"A"});
    auto console = std::make_shared<ConsolePrompts>();
    bed.prompts = console;
    bed.make();
    bed.app->unattended = true;
    // Set after make(), because it writes to the window. The text now has two ways into the log,
    // directly and through the prompts, and only one may be used.
    console->log = [&bed](const QString& text, const QString& tag) { bed.app->log(text, tag); };
    const QString problem = QStringLiteral("设置文件夹不可写：X");
    bed.app->show_start_problem(problem);
    const QStringList m = log_messages(*bed.app);
    // Counts the lines that contain the text anywhere, so a second entry with some words in front
    // of it would be noticed too.
    QCOMPARE(std::count_if(m.begin(), m.end(), [&](const QString& l) { return l.contains(problem); }),
             1);
    // The problem still counts as one error at the console, so avoiding the second log line must
    // not drop the message there.
    QCOMPARE(console->errors, 1);
}

#include "unattended_test.moc"
