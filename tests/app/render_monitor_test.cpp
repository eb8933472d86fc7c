// The render monitor (waiting for a draft's video, its time-outs, its progress
// marks), the output check's candidates and the completion-window closer, on
// the editor simulator in virtual time. The whole export run through the
// window has export_run_test.cpp.
#include <QDir>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QtTest>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "editor_tools.hpp"
#include "app_test_support.hpp"
#include "export_run_bed.hpp"
#include "kestrum/automation/editor_simulator.hpp"
#include "output_safety.hpp"
#include "render_monitor.hpp"
#include "sim_folders.hpp"
#include "simulator_mode.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tavrel;
using namespace tavrel::testing;
using kestrum::VirtualClock;
namespace sim = kestrum::automation::sim;

namespace {

// Replaces any file at that path with exactly size bytes of filler and creates the missing folders
// above it. The tests need the exact length because validity and completeness are judged by size
// here, not by playable content. The whole text is built in memory, which is fine for the few
// megabytes used.
void write_file(const fs::path& p, std::uintmax_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    std::string data(size, 'x');
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace

// Qt Test pairs each slot ending in _data with the slot of the same name and runs that slot once
// per row. Every row builds its own bed, so folders, settings, clock and log start fresh. Only the
// editor profile is shared by the whole program, and the closer test restores it itself.
class RenderMonitorTest : public QObject {
    Q_OBJECT

  private slots:
    void render_monitor_cases_data();
    void render_monitor_cases();
    void render_monitor_marks();
    void output_check_cases();
    void completion_window_closer_data();
    void completion_window_closer();
};

// One call of the monitor on a scripted output folder and process list.
struct MonitorBed {
    // Must stay the first member: output is initialised from its path, and it is destroyed last,
    // after the window that works in the folder.
    QTemporaryDir dir;
    fs::path output{dir.path().toStdString()};
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<ProcessPlatform> platform = std::make_shared<ProcessPlatform>();
    std::unique_ptr<MainApp> app;

    MonitorBed() {
        fs::create_directories(output / "config");
        MainAppOptions options;
        options.config_dir = output / "config";
        options.prompts = std::make_shared<FakePrompts>();
        options.platform = platform;
        options.clock = clock;
        options.editor_simulator = true;
        app = std::make_unique<MainApp>(options);
        // Keeps the window's periodic search from adding work or log lines while a test pumps
        // events.
        app->auto_search_timer->stop();
        // No run is started here, so the flag a run would hold is raised by hand. With it down the
        // monitor gives up at once, as the "stopped" rows show.
        app->is_running = true;
    }
    // Calls the monitor directly on the test's thread. Pending posted events are delivered before
    // returning, so that a caller reading messages() next finds the window's log up to date.
    bool wait(const QString& draft, double hours = 3) {
        RunServices run(app->run_context());
        const bool result = RenderMonitor(run).wait_for_render_complete(draft, output, hours);
        QCoreApplication::sendPostedEvents();
        return result;
    }
    QStringList messages() const { return log_messages(*app); }
};

void RenderMonitorTest::render_monitor_cases_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("result");
    // The figures follow from the 2 s poll interval: a wait ends on a poll, so a limit that is no
    // multiple of 2 is rounded up to the next even second.
    QTest::addColumn<int>("seconds");  // virtual time the call took
    QTest::addColumn<QString>("last");
    // Five stable polls of 2 s make the 10 s, even though the file is complete before the call.
    QTest::newRow("complete file at start")
        << 0 << true << 10 << QStringLiteral("📊 各阶段耗时: 加载等待 2秒 | 写入稳定 10秒");
    QTest::newRow("small file until time-out")
        << 1 << false << 3 * 3600
        << QStringLiteral("⚠️ 文件过小 (300.0 KB)，视为无效");
    QTest::newRow("video file beside the folder")
        << 2 << true << 10 << QStringLiteral("📊 各阶段耗时: 加载等待 2秒 | 写入稳定 10秒");
    // Twenty stable polls would take 40 s, so the 10 s stall threshold ends the wait first, at the
    // 12 s poll, and the existing file counts as rendered.
    QTest::newRow("stall rule") << 3 << true << 12 << QStringLiteral("⏱️ 总耗时: 0分12秒");
    QTest::newRow("editor gone") << 4 << false << 0
                                 << QStringLiteral("❌ 剪映进程已退出 (等待了 0秒)");
    QTest::newRow("stopped") << 5 << false << 0
                             << QStringLiteral("🛑 用户终止等待 (已等待 0秒)");
    QTest::newRow("unknown process list counts as running, nothing appears")
        << 6 << false << 60 << QStringLiteral("⚠️ 未生成任何视频文件");
    QTest::newRow("video under the name as typed")
        << 7 << true << 10 << QStringLiteral("📊 各阶段耗时: 加载等待 2秒 | 写入稳定 10秒");
    // A count of 2.5 is met by the third stable poll, as 2 is still below it: 3 x 2 s = 6 s.
    QTest::newRow("fractional stable count")
        << 8 << true << 6 << QStringLiteral("📊 各阶段耗时: 加载等待 2秒 | 写入稳定 6秒");
    // A limit of 5 s is first found exceeded at the 6 s poll.
    QTest::newRow("draft-load time-out") << 9 << false << 6
                                         << QStringLiteral("⚠️ 未生成任何视频文件");
    // A stop does not discard finished work: the file is looked at once more, and a complete one
    // still gives true. The next row shows that a 300 KB file does not.
    QTest::newRow("stopped with the video complete")
        << 10 << true << 0 << QStringLiteral("✅ 视频已完整导出: ");
    QTest::newRow("stopped with a small file") << 11 << false << 0
                                               << QStringLiteral("🛑 用户终止等待 (已等待 0秒)");
}

void RenderMonitorTest::render_monitor_cases() {
    QFETCH(int, kind);
    QFETCH(bool, result);
    QFETCH(int, seconds);
    QFETCH(QString, last);
    MonitorBed bed;
    double hours = 3;
    // The draft is called "a:b" in every row, and this is the path under its file-safe name. Rows
    // that write elsewhere test the other places the monitor accepts.
    const fs::path target = bed.output / "a_b" / "a_b.mp4";
    switch (kind) {
        case 0:
            write_file(target, 3 * 1048576);
            break;
        case 1:
            write_file(target, 300 * 1024);
            break;
        case 2:
            write_file(bed.output / "a_b.mp4", 3 * 1048576);
            break;
        case 3:
            write_file(target, 3 * 1048576);
            bed.app->timeout_config.set("file_stable_count", 20);
            bed.app->timeout_config.set("render_stall_threshold", 10);
            break;
        case 4:
            bed.platform->editor_running = false;
            break;
        case 5:
            bed.app->is_running = false;
            break;
        case 6:
            // A failed listing differs from one without the editor: the monitor waits on until the
            // draft-load time-out instead of reporting that the editor has gone at 0 s.
            bed.platform->list_fails = true;
            break;
        case 7:
#ifdef _WIN32
            QSKIP("Windows has no file named a:b (the name as typed cannot be a file name there)");
#endif
            write_file(bed.output / "a:b" / "a:b.mp4", 3 * 1048576);
            break;
        case 8:
            write_file(target, 3 * 1048576);
            bed.app->timeout_config.set("file_stable_count", 2.5);
            break;
        case 9:
            bed.app->timeout_config.set("draft_load_timeout", 5);
            break;
        case 10:
            write_file(target, 3 * 1048576);
            bed.app->is_running = false;
            break;
        case 11:
            write_file(target, 300 * 1024);
            bed.app->is_running = false;
            break;
    }
    QCOMPARE(bed.wait(QStringLiteral("a:b"), hours), result);
    const QStringList m = bed.messages();
    // Compared as a prefix because some last lines go on with text that varies, such as the path
    // of the temporary folder.
    QVERIFY2(m.last().startsWith(last), qPrintable(m.last()));
    // The clock is created with the bed, so its elapsed time is that of the single wait, cut to
    // whole seconds.
    QCOMPARE(static_cast<int>(
                 std::chrono::duration_cast<std::chrono::seconds>(bed.clock->elapsed()).count()),
             seconds);
    if (kind == 6) {
        // Nothing after the draft-load time-out (60 s), not the maximum wait.
        QVERIFY(m.contains(QStringLiteral("⏰ 草稿加载超时（60秒内未出现输出文件）")));
        // From 30 s on, at most every 30 s.
        QVERIFY(m.contains(QStringLiteral("⏳ 等待草稿加载... 32秒 (目标文件夹尚未生成)")));
        QVERIFY(!m.contains(QStringLiteral("⏳ 等待草稿加载... 34秒 (目标文件夹尚未生成)")));
    }
    if (kind == 3) {
        QVERIFY(m.contains(QStringLiteral("✅ 文件已存在 (3.0 MB)，视为渲染完成")));
        // Both lines are accepted because the bed passes no automation of its own, so it depends
        // on the system whether the closer can search for the window at all.
        QVERIFY(m.contains(QStringLiteral("🔍 查找'导出完成'弹窗...")) ||
                m.contains(QStringLiteral(
                    "⚠️ 缺少 UI Automation 支持，无法自动关闭导出完成弹窗")));
    }
    if (kind == 8) QVERIFY(m.contains(QStringLiteral("📊 检测间隔: 2秒 | 稳定判定: 2.5次 | 卡死阈值: 60秒")));
    if (kind == 10)
        QVERIFY(m.contains(QStringLiteral("✅ 视频已完整导出: %1 (大小: 3.00 MB)，计为成功")
                               .arg(QDir::toNativeSeparators(
                                   QString::fromStdString(target.string())))));
    if (kind == 6)
        QVERIFY(bed.platform->calls.size() > 0 &&
                QString::fromStdString(bed.platform->calls[0]).startsWith("run tasklist"));
}

void RenderMonitorTest::render_monitor_marks() {
    MonitorBed bed;
    // The draft-load limit has to exceed the maximum wait of 1.01 h (3636 s). At its default of 60
    // s the empty folder would end the wait before the first mark.
    bed.app->timeout_config.set("draft_load_timeout", 7200);
    QVERIFY(!bed.wait(QStringLiteral("x"), 1.01));
    const QStringList m = bed.messages();
    QVERIFY(m.contains(QStringLiteral("⏳ 已等待 10分0秒，仍在渲染中...")));
    QVERIFY(m.contains(QStringLiteral("⏳ 已等待 20分0秒，仍在渲染中...")));
    QVERIFY(m.contains(QStringLiteral("⏳ 已等待 1小时0分0秒，仍在渲染中...")));
    // One mark every 10 minutes: 3636 s holds six full spans of 600 s, the last at exactly one
    // hour.
    QCOMPARE(count_prefix(m, QStringLiteral("⏳ 已等待 ")), 6);
    QVERIFY(m.contains(QStringLiteral("⏰ 渲染超时（1.01小时，实际等待 60分36秒）")));
}

void RenderMonitorTest::output_check_cases() {
    // A draft whose name cannot be a file name as it is ("a:b": found as "a_b").
    // Windows has no folder of that name; there a leading blank, which it
    // keeps in folder names, is the part the export name drops.
#ifdef _WIN32
    const QString odd = QStringLiteral(" ab"), odd_safe = QStringLiteral("ab");
#else
    const QString odd = QStringLiteral("a:b"), odd_safe = QStringLiteral("a_b");
#endif
    RunBed bed({"exact", "over", odd, "raw"});
    MainApp& app = bed.make();
    const std::string safe = odd_safe.toStdString();
    // The size limit is exclusive: exactly 1 MiB (1048576 bytes) is refused, and one byte more, in
    // the next line, is accepted.
    write_file(bed.output / "exact" / "exact.mp4", 1048576);
    write_file(bed.output / "over" / "over.mp4", 1048577);
    write_file(bed.output / safe / (safe + ".mp4"), 2 * 1048576);
    // Lies directly in the export folder, without a folder of its own, and must be found as well.
    write_file(bed.output / "raw.mp4", 2 * 1048576);
    app.check_files();
    QHash<QString, QString> status;
    for (int row = 0; row < app.tree->topLevelItemCount(); ++row)
        status[app.tree->topLevelItem(row)->text(MainApp::name)] =
            app.tree->topLevelItem(row)->text(MainApp::file_status);
    QCOMPARE(status["exact"], QStringLiteral("❌ 不存在"));
    QCOMPARE(status["over"], QStringLiteral("✅ 已存在"));
    QCOMPARE(status[odd], QStringLiteral("✅ 已存在"));
    QCOMPARE(status["raw"], QStringLiteral("✅ 已存在"));
    const QStringList m = bed.messages();
    // Paths as the user sees them: the system's separators throughout.
    auto shown = [&](const fs::path& p) {
        return QDir::toNativeSeparators(QString::fromStdString(p.string()));
    };
    QVERIFY2(m.contains(QStringLiteral("  ✅ %1 -> %2 (大小: 2.00 MB)")
                            .arg(odd, shown(bed.output / safe / (safe + ".mp4")))),
             qPrintable(m.join('\n')));
    const QString exact = shown(bed.output / "exact" / "exact.mp4");
    // A missing draft's message lists the places tried. The name "exact" is already a valid file
    // name, so the typed and the safe form give the same path, and it appears on both lines.
    QVERIFY(m.contains(QStringLiteral("  ❌ exact 未找到 (检查: %1").arg(exact)));
    QVERIFY(m.contains(QStringLiteral("      %1 等)").arg(exact)));
    QVERIFY(m.contains(QStringLiteral("📊 检测完成，找到 3/4 个有效视频")));
    // A folder name of blanks counts as none: the check must stop at the error box and add nothing
    // to the log, hence the line count taken before it.
    app.set_export_folder(QStringLiteral("  "));
    const int lines = m.size();
    app.check_files();
    QCOMPARE(bed.prompts->boxes.back().title, QStringLiteral("目录错误"));
    QCOMPARE(bed.messages().size(), lines);
}

void RenderMonitorTest::completion_window_closer_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("button");  // empty: none
    QTest::addColumn<bool>("nested");
    QTest::addColumn<QString>("expected");
    // A name the editor profile adds to "closer.window_names" (empty: the built-in profile).
    QTest::addColumn<QString>("profile_name");
    QTest::newRow("导出完成 with 关闭") << "导出完成"
                                        << "关闭" << true << "✅ 已点击'关闭'按钮" << "";
    QTest::newRow("Export Complete with Close") << "Export Complete"
                                                << "Close" << true << "✅ 已点击'关闭'按钮" << "";
    QTest::newRow("导出成功, direct child 关闭窗口") << "导出成功"
                                                     << "关闭窗口" << false << "✅ 已点击'关闭'按钮"
                                                     << "";
    QTest::newRow("no button") << "导出完成"
                               << "" << true << "✅ 已按 ESC 键关闭弹窗" << "";
    QTest::newRow("other title") << "完成"
                                 << "关闭" << true << "⚠️ 未找到'导出完成'弹窗" << "";
    QTest::newRow("other title named in the profile")
        << "导出已完成"
        << "关闭" << true << "✅ 已点击'关闭'按钮" << "导出已完成";
}

void RenderMonitorTest::completion_window_closer() {
    QFETCH(QString, title);
    QFETCH(QString, button);
    QFETCH(bool, nested);
    QFETCH(QString, expected);
    QFETCH(QString, profile_name);
    if (!profile_name.isEmpty()) {
        auto profile = std::make_shared<kestrum::EditorProfile>(kestrum::EditorProfile::built_in());
        // The name is added to a copy of the built-in profile, so the built-in names still match.
        // The same title without this entry would be passed over, like the "other title" row.
        profile->at(kestrum::profile_keys::closer_windows).names.push_back(profile_name.toStdString());
        set_editor_profile(profile);
    }
    // Every other case of this program runs with the built-in profile.
    struct Reset {
        ~Reset() { set_editor_profile(nullptr); }
    } reset;
    RunBed bed({"A"});
    sim::CompletionWindow window;
    window.title = title.toStdString();
    // For an empty column the field keeps its default, which gives a window without a button, and
    // the closer falls back to Escape.
    if (!button.isEmpty()) window.button = button.toStdString();
    window.button_nested = nested;
    bed.editor.completion_window = window;
    bed.make();
    bed.run();
    const QStringList m = bed.messages();
    QVERIFY2(m.contains(expected), qPrintable(m.join('\n')));
    // Holds in every row: a completion window that is not recognised costs time but does not turn
    // a finished export into a failure.
    QVERIFY(m.contains(QStringLiteral("✅ 成功: 1 个")));
    const bool found = expected != QStringLiteral("⚠️ 未找到'导出完成'弹窗");
    // After a click the simulator may have dropped the window or may still hold a dead one, so
    // null is tested before is_alive().
    if (found && !button.isEmpty())
        QVERIFY(bed.simulator->completion_window() == nullptr ||
                !bed.simulator->completion_window()->is_alive());
    // With no matching window the closer uses up its whole search time of 3 s before it gives up.
    if (!found) QVERIFY(m.contains(QStringLiteral("🔍 关闭弹窗耗时: 3秒")));
}

QTEST_MAIN(RenderMonitorTest)
#include "render_monitor_test.moc"
