// The export run under both pacing profiles: the same drafts give the same
// results and messages, the adaptive profile in a fraction of the time; the
// render monitor's and the dialog closer's adaptive waits; the pacing row of
// the time-out settings dialog. All against the editor simulator in virtual time.
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QtTest>
#include <fstream>
#include <map>
#include <thread>

#include "run_bed.hpp"
#include "dialog_closer.hpp"
#include "render_monitor.hpp"
#include "timeout_dialog.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tavrel;
using namespace tavrel::testing;
using kestrum::Pacing;
namespace {

struct TemporaryRoot {
    QTemporaryDir dir;
};

// The shared run bed in a temporary folder, its window on one pacing profile.
struct PacedBed : TemporaryRoot, SimBed {
    explicit PacedBed(const QStringList& names)
        : SimBed(fs::path(dir.path().toStdString()), names) {}

    MainApp& make(Pacing pacing) {
        SimBed::make();
        app->timeout_config.set("pacing", std::string(kestrum::to_string(pacing)));
        app->scan_drafts();
        return *app;
    }

    // Runs every draft; returns the virtual seconds the run took.
    double run() {
        app->select_all();
        const auto start = clock->now();
        app->start_export();
        std::shared_future<void> finished = app->worker_finished();
        while (finished.valid() && finished.wait_for(0ms) != std::future_status::ready) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return kestrum::duration_to_seconds(clock->now() - start);
    }

    QStringList messages() const { return log_messages(*app); }
};

// Each draft's last line and the summary, without the time figures.
std::map<QString, QString> results(const QStringList& lines) {
    std::map<QString, QString> out;
    QString current;
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("📄 开始处理【"))) {
            current = line.mid(line.indexOf(QStringLiteral("】")) + 1);
        } else if (line.startsWith(QStringLiteral("✅ 成功: ")) ||
                   line.startsWith(QStringLiteral("❌ 失败: ")) ||
                   line.startsWith(QStringLiteral("❌ 导出主线异常："))) {
            out[line.left(4)] = line;
        } else if (!current.isEmpty() &&
                   (line.startsWith(QStringLiteral("✅ ") + current + QStringLiteral(" 导出成功")) ||
                    line.startsWith(QStringLiteral("❌ ") + current + QStringLiteral(" 导出失败")) ||
                    line.startsWith(QStringLiteral("❌ 导出异常：")))) {
            out[current] = line.left(line.lastIndexOf(QStringLiteral(" (总耗时")));
        }
    }
    return out;
}

int count_prefix(const QStringList& lines, const QString& prefix) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const QString& l) { return l.startsWith(prefix); }));
}

}  // namespace

class PacingRunTest : public QObject {
    Q_OBJECT

  private slots:
    void both_profiles_give_the_same_results_data();
    void both_profiles_give_the_same_results();
    void monitor_and_closer_wait_for_what_they_stand_for();
    void pacing_row_of_the_settings_dialog();
};

void PacingRunTest::both_profiles_give_the_same_results_data() {
    QTest::addColumn<int>("fault");
    QTest::newRow("no fault") << 0;
    QTest::newRow("missing from home page") << 1;
    QTest::newRow("success never shows") << 2;
    QTest::newRow("move finds nothing") << 3;
    QTest::newRow("editor exports into output") << 4;
    QTest::newRow("editor exits mid-render") << 5;
    QTest::newRow("editor not running") << 6;
    QTest::newRow("completion window") << 7;
}

void PacingRunTest::both_profiles_give_the_same_results() {
    QFETCH(int, fault);
    std::map<QString, QString> outcome[2];
    double seconds[2] = {0, 0};
    for (Pacing pacing : {Pacing::conservative, Pacing::adaptive}) {
        PacedBed bed({"A", "B", "C"});
        bed.editor.timings.render = 6s;
        switch (fault) {
            case 1:
                bed.editor.faults.drafts_without_tile = {"B"};
                break;
            case 2:
                bed.editor.faults.no_success_button = true;
                break;
            case 3:
                bed.editor.faults.export_writes_nothing = true;
                break;
            case 4:
                bed.editor.export_folder = bed.output;
                bed.editor.layout = sim::ExportLayout::video_file;
                break;
            case 5:
                bed.editor.faults.exits_during_render = true;
                break;
            case 6:
                bed.editor.start_running = false;
                break;
            case 7:
                bed.editor.completion_window = sim::CompletionWindow{"Export Complete", "Close"};
                break;
        }
        bed.make(pacing);
        const int i = static_cast<int>(pacing);
        seconds[i] = bed.run();
        const QStringList m = bed.messages();
        outcome[i] = results(m);
        const int wait_lines = count_prefix(m, QStringLiteral("⏱️ 等待"));
        if (pacing == Pacing::conservative)
            QCOMPARE(wait_lines, 0);
        else
            QVERIFY2(wait_lines > 0, qPrintable(m.join('\n')));
        QCOMPARE(bed.app->status_label->text(), QStringLiteral("就绪"));
    }
    QVERIFY(!outcome[0].empty());
    for (const auto& [key, line] : outcome[0]) QCOMPARE(outcome[1][key], line);
    QCOMPARE(outcome[1].size(), outcome[0].size());
    // The adaptive run is shorter wherever the pauses, not a 1200 s time-out
    // or a missing editor, decide the time.
    if (fault != 6 && fault != 2)
        QVERIFY2(seconds[1] < seconds[0] * 0.75, qPrintable(QString::number(seconds[1])));
    if (fault == 0) {
        // 3 drafts: 3 x 49 s of pauses and renders at conservative pacing,
        // the editor's own 3 x (3 + 2 + 1) s and 3 x 6 s renders at adaptive.
        QVERIFY(seconds[1] < 3 * (6 + 6 + 5));
    }
}

void PacingRunTest::monitor_and_closer_wait_for_what_they_stand_for() {
    // A complete file already in place: conservative needs 5 stable polls of
    // 2 s; adaptive half a second of the same size while the editor shows no export.
    double took[2];
    for (Pacing pacing : {Pacing::conservative, Pacing::adaptive}) {
        PacedBed bed({"A"});
        MainApp& app = bed.make(pacing);
        const fs::path video = bed.output / "A" / "A.mp4";
        fs::create_directories(video.parent_path());
        std::ofstream(video) << std::string(3 * 1024 * 1024, 'x');
        app.is_running = true;
        RunServices run(app.run_context());
        const auto start = bed.clock->now();
        QVERIFY(RenderMonitor(run).wait_for_render_complete(QStringLiteral("A"), bed.output, 3));
        took[static_cast<int>(pacing)] = kestrum::duration_to_seconds(bed.clock->now() - start);

        // No completion window: three 1-s looks, or one short look.
        const auto closer_start = bed.clock->now();
        QVERIFY(!DialogCloser(run).close_export_complete_dialog());
        const double closer = kestrum::duration_to_seconds(bed.clock->now() - closer_start);
        QCOMPARE(closer, pacing == Pacing::conservative ? 3.0 : 0.3);
        QCoreApplication::sendPostedEvents();
        const QStringList m = bed.messages();
        QVERIFY(m.contains(QStringLiteral("⚠️ 未找到'导出完成'弹窗")));
        if (pacing == Pacing::adaptive)
            QVERIFY(count_prefix(
                        m, QStringLiteral("⏱️ 等待视频文件稳定：0.50秒后就绪")) ==
                    1);
        app.is_running = false;
    }
    QCOMPARE(took[0], 10.0);
    QCOMPARE(took[1], 0.5);

    // Without an editor window the adaptive monitor cannot see the finished
    // state and falls back to the stable count at the configured interval.
    PacedBed bed({"A"});
    MainApp& app = bed.make(Pacing::adaptive);
    bed.simulator->quit();
    bed.simulator->options().faults.no_window = true;
    bed.simulator->launch(true);  // the process runs, without a window
    const fs::path video = bed.output / "A" / "A.mp4";
    fs::create_directories(video.parent_path());
    std::ofstream(video) << std::string(3 * 1024 * 1024, 'x');
    app.is_running = true;
    RunServices run(app.run_context());
    const auto start = bed.clock->now();
    QVERIFY(RenderMonitor(run).wait_for_render_complete(QStringLiteral("A"), bed.output, 3));
    QCOMPARE(kestrum::duration_to_seconds(bed.clock->now() - start), 10.0);
    app.is_running = false;
}

void PacingRunTest::pacing_row_of_the_settings_dialog() {
    PacedBed bed({"A"});
    MainApp& app = bed.make(Pacing::conservative);
    TimeoutSettingsDialog* d = app.open_timeout_settings();
    QCOMPARE(d->pacing(), QStringLiteral("conservative"));
    QCOMPARE(d->pacing_combo->count(), 2);
    d->set_pacing(QStringLiteral("adaptive"));
    d->save_btn->click();
    COMPARE_JSON(app.timeout_config.get("pacing"), Json("adaptive"));
    const Json written = read_json_file(bed.root / "config" / "timeout_config.json");
    COMPARE_JSON(written.at("pacing"), Json("adaptive"));
    QCOMPARE(RunServices(app.run_context()).pacing(), Pacing::adaptive);
    // The session's own choice (--pacing) wins over the stored one.
    app.pacing_override = QStringLiteral("conservative");
    QCOMPARE(RunServices(app.run_context()).pacing(), Pacing::conservative);
    app.pacing_override.clear();

    d = app.open_timeout_settings();
    QCOMPARE(d->pacing(), QStringLiteral("adaptive"));
    d->reset_btn->click();
    QCOMPARE(d->pacing(), QStringLiteral("conservative"));
    d->cancel_btn->click();
    COMPARE_JSON(app.timeout_config.get("pacing"), Json("adaptive"));
    // A stored value that is no profile counts as conservative.
    app.timeout_config.set("pacing", "fast");
    QCOMPARE(RunServices(app.run_context()).pacing(), Pacing::conservative);
}

QTEST_MAIN(PacingRunTest)
#include "pacing_run_test.moc"
