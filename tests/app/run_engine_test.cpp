// The run engine on its own: the editor simulator, an observer that records
// every event and settings of the test's own, in virtual time. No window is
// linked into this program.
#include "run_engine.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <mutex>

#include "run_report.hpp"
#include "sim_folders.hpp"
#include "timeout_config.hpp"
#include "video_files.hpp"

namespace fs = std::filesystem;
using namespace tavrel;
using namespace tavrel::testing;

namespace {

// Every event in order, as "kind:detail".
class Recorder : public RunObserver {
  public:
    void log(const QString& message, const QString& tag) override {
        std::lock_guard lock(mutex_);
        messages.push_back(message);
        if (tag == QLatin1String("error")) events.push_back(QStringLiteral("error:") + message);
    }
    void status(const QString& text) override {
        std::lock_guard lock(mutex_);
        statuses.push_back(text);
    }
    void progress(int done, int total) override {
        std::lock_guard lock(mutex_);
        events.push_back(QStringLiteral("progress:%1/%2").arg(done).arg(total));
    }
    void job_changed(const Job& job) override {
        std::lock_guard lock(mutex_);
        events.push_back(QStringLiteral("job:%1=%2").arg(job.name, state_key(job.state)));
    }
    void output_check_due(const RunQueue&) override {
        std::lock_guard lock(mutex_);
        events.push_back(QStringLiteral("output check"));
    }
    void run_ended(const RunOutcome& o) override {
        std::lock_guard lock(mutex_);
        events.push_back(QStringLiteral("end"));
        outcome = o;
    }
    // Only the queue and flow events (no error lines).
    QStringList flow() const {
        QStringList out;
        for (const QString& e : events)
            if (!e.startsWith(QLatin1String("error:"))) out << e;
        return out;
    }
    int count_prefix(const QString& prefix) const {
        int n = 0;
        for (const QString& m : messages) n += m.startsWith(prefix);
        return n;
    }

    QStringList messages, statuses, events;
    std::optional<RunOutcome> outcome;

  private:
    std::mutex mutex_;
};

// The time-out store's defaults, with rows a test may change.
class StoreSettings : public RunSettings {
  public:
    Json store = TimeoutConfig::DEFAULT_CONFIG;
    QString pacing;
    Json value(const std::string& key) override {
        return store.contains(key) ? store.at(key) : Json();
    }
    QString pacing_choice() override { return pacing; }
};

struct EngineBed : SimFolders {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<StoreSettings> settings = std::make_shared<StoreSettings>();
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    int launches = 0;

    using SimFolders::SimFolders;

    RunContext context() {
        RunContext c;
        c.observer = recorder;
        c.settings = settings;
        c.running = running;
        c.platform = platform;
        c.automation = simulator->automation();
        c.clock = clock;
        c.launch_editor = [this] {
            ++launches;
            platform->start_process(exe, {});
            return true;
        };
        return c;
    }
    // Runs every draft of the folder on the test's own thread; the outcome.
    RunOutcome run(const QStringList& drafts) {
        make_simulator();
        ExportJob job;
        job.drafts = drafts;
        job.output_folder = from_path(output);
        job.resolution = QStringLiteral("1920x1080");
        job.framerate = QStringLiteral("30");
        job.queue_file = config / "run_queue.json";
        job.reports = {root / "run.json"};
        RunEngine(context()).run(job);
        return *recorder->outcome;
    }
};

}  // namespace

class RunEngineTest : public QObject {
    Q_OBJECT

  private slots:
    void exports_every_draft_and_tells_the_observer_in_order();
    void failed_draft_is_healed_and_tried_again();
    void stop_during_a_render_accounts_for_every_draft();
    void seeded_fault_run_gives_the_window_runs_figures();
};

void RunEngineTest::exports_every_draft_and_tells_the_observer_in_order() {
    QTemporaryDir dir;
    EngineBed bed(to_path(dir.path()), {"A", "B", "C"});
    const RunOutcome outcome = bed.run({"A", "B", "C"});
    QCOMPARE(outcome.exit_code(), 0);
    QCOMPARE(bed.recorder->flow(),
             (QStringList{"job:A=exporting", "job:A=exported", "progress:1/3", "job:B=exporting",
                          "job:B=exported", "progress:2/3", "job:C=exporting", "job:C=exported",
                          "progress:3/3", "output check", "end"}));
    QCOMPARE(bed.exported_by_editor(), (QStringList{"A", "B", "C"}));
    for (const char* name : {"A", "B", "C"}) {
        std::error_code ec;
        QVERIFY(fs::file_size(bed.output / name / (std::string(name) + ".mp4"), ec) >
                kValidVideoBytes);
    }
    // The queue and the report are final, and the flag is down.
    QVERIFY(!bed.running->load());
    const RunQueue saved = QueueStore(bed.config / "run_queue.json").load().value();
    QVERIFY(saved.finished);
    QCOMPARE(saved.totals().exported, 3);
    const Json report = read_json_file(bed.root / "run.json");
    QCOMPARE(report["totals"]["exported"].get<int>(), 3);
    QCOMPARE(bed.recorder->count_prefix(QStringLiteral("📊 导出任务完成")), 1);
    QVERIFY(bed.recorder->statuses.contains(QStringLiteral("导出完成")));
    QCOMPARE(bed.launches, 0);
}

void RunEngineTest::failed_draft_is_healed_and_tried_again() {
    QTemporaryDir dir;
    EngineBed bed(to_path(dir.path()), {"A", "B", "C"});
    bed.editor.faults.drafts_without_tile = {"B"};
    const RunOutcome outcome = bed.run({"A", "B", "C"});
    QCOMPARE(outcome.exit_code(), 1);
    QCOMPARE(outcome.queue.names_in(JobState::failed), QStringList{"B"});
    for (const Job& j : outcome.queue.jobs) {
        if (j.name != QLatin1String("B")) continue;
        QCOMPARE(j.attempts, 2);  // tried again once
        QCOMPARE(j.message, QStringLiteral("未找到名为B的剪映草稿"));
    }
    QCOMPARE(bed.recorder->count_prefix(QStringLiteral("🔁 重试【2/3】B (第1次重试)")), 1);
    QCOMPARE(bed.exported_by_editor(), (QStringList{"A", "C"}));
}

void RunEngineTest::stop_during_a_render_accounts_for_every_draft() {
    QTemporaryDir dir;
    EngineBed bed(to_path(dir.path()), {"A", "B", "C"});
    bed.make_simulator();
    int polls = 0;
    bed.platform->on_list = [&] {
        if (++polls == 5) bed.running->store(false);  // "停止任务" during the first render
    };
    ExportJob job;
    job.drafts = {"A", "B", "C"};
    job.output_folder = from_path(bed.output);
    RunEngine(bed.context()).run(job);
    const RunOutcome& outcome = *bed.recorder->outcome;
    QCOMPARE(outcome.exit_code(), 130);
    // The editor had finished A's video when the stop reached the monitor: A
    // counts as exported; B and C were never started.
    const RunTotals t = outcome.queue.totals();
    QCOMPARE(t.exported, 1);
    QCOMPARE(t.stopped, 2);
    QCOMPARE(bed.recorder->count_prefix(
                 QStringLiteral("🛑 任务被用户终止，退出导出循环")),
             1);
    QCOMPARE(bed.recorder->flow().last(), QStringLiteral("end"));
}

// The window's unattended test runs the same seeded plan through the window
// (173 exported, 27 failed, 15 relaunches with this seed: the recovery's
// Escape closes the simulated export dialog, as it does the editor's, so a
// stuck dialog no longer costs a relaunch); the engine alone gives the same.
void RunEngineTest::seeded_fault_run_gives_the_window_runs_figures() {
    const int n = 200;
    SeededFaults faults(n, 20261215);
    QTemporaryDir dir;
    EngineBed bed(to_path(dir.path()), faults.names());
    faults.install(bed);
    const RunOutcome outcome = bed.run(faults.names());
    const RunTotals t = outcome.queue.totals();
    QCOMPARE(faults.kinds_seen().size(), std::size_t{6});
    QCOMPARE(t.drafts, n);
    QCOMPARE(t.waiting + t.exporting + t.stopped, 0);
    const QStringList failed = outcome.queue.names_in(JobState::failed);
    QCOMPARE(std::set<QString>(failed.begin(), failed.end()), faults.expected_failures());
    const int relaunches = bed.recorder->count_prefix(QStringLiteral("✅ 剪映已重新启动并回到首页"));
    qInfo(
        "seeded fault run, engine alone: %d exported, %d failed, %d never attempted, %d "
        "relaunches, %.1f virtual hours",
        t.exported, t.failed, t.waiting + t.stopped, relaunches,
        kestrum::duration_to_seconds(bed.clock->elapsed()) / 3600);
    QCOMPARE(t.exported, 173);
    QCOMPARE(t.failed, 27);
    QCOMPARE(relaunches, 15);
    QCOMPARE(bed.launches, relaunches);
    QCOMPARE(outcome.exit_code(), 1);
}

QTEST_GUILESS_MAIN(RunEngineTest)
#include "run_engine_test.moc"
