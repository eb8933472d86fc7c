// The export run end to end through the real window and worker thread against
// the editor simulator in virtual time. The render monitor, the output check
// and the completion-window closer have render_monitor_test.cpp.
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

// The number N of the summary line "<prefix>N 个"; -1 when the line is missing
// or does not have that form.
int summary_count(const QStringList& lines, const QString& prefix) {
    for (const QString& line : lines) {
        if (!line.startsWith(prefix) || !line.endsWith(QStringLiteral(" 个"))) continue;
        bool ok = false;
        // Cuts the prefix and the two characters of " 个" off the line. For "✅ 成功: 3 个" the prefix
        // has 6 characters of 9, so mid(6, 1) leaves "3". Text that is no number clears `ok` and
        // gives -1, not 0.
        const int n = line.mid(prefix.size(), line.size() - prefix.size() - 2).toInt(&ok);
        return ok ? n : -1;
    }
    return -1;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails in the test instead of throwing.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the missing parent folders, so a test can name a file several levels down in one call. The
// temporary stream is closed when the statement ends, and the file is complete on return.
void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Every entry below `root` with the content of its files ("path=content").
QStringList files_below(const fs::path& root) {
    QStringList out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Paths are relative with forward slashes, so "A/draft_content.json={}" reads the same on
        // each system. Folders end in "/" and are listed too, which makes an added or removed
        // empty folder show up in a comparison.
        const QString rel = QString::fromStdString(fs::relative(e.path(), root).generic_string());
        out << (e.is_regular_file() ? rel + QLatin1Char('=') + QString::fromStdString(read_all(e.path()))
                                    : rel + QLatin1Char('/'));
    }
    // Directory iteration has no fixed order; without the sort two snapshots of an unchanged
    // folder could differ.
    out.sort();
    return out;
}

}  // namespace

// Each test builds its own RunBed, so folders, clock and log are not shared between cases. The
// order matters: what is set in bed.editor (faults, timings, layout) has to be there before
// make(), which hands it to the simulator; run() then ticks the drafts, starts the worker and
// returns once it has ended, after which the log and the widgets can be read.
class ExportRunTest : public QObject {
    Q_OBJECT

  private slots:
    void all_drafts_succeed();
    void run_outcomes_data();
    void run_outcomes();
    void editor_not_running_is_launched_once();
    void editor_launched_in_time_connects();
    void stop_during_export();
    void window_closed_during_run();
    void start_checks_refuse();
    void the_editor_tree_button_writes_the_window_into_the_logs_folder();
    void output_folder_layouts_data();
    void output_folder_layouts();
    void overlapping_folders_are_refused_data();
    void overlapping_folders_are_refused();
    void simulator_follows_the_drafts_folder();
};

void ExportRunTest::all_drafts_succeed() {
    // "%1" in a name must reach the log as it is.
    RunBed bed({"A", "B", "C 50%1"});
    MainApp& app = bed.make();
    bed.run();
    const QStringList m = bed.messages();
    for (const char* name : {"A", "B", "C 50%1"}) {
        // The name is joined with +, not put in with arg(), so the "%1" in the third name stays
        // plain text here too. The prefix stops before the elapsed time, whose value is not
        // checked.
        QCOMPARE(count_prefix(m, QStringLiteral("✅ ") + QString::fromUtf8(name) +
                                     QStringLiteral(" 导出成功 (总耗时: ")),
                 1);
        QVERIFY(fs::file_size(bed.output / name / (std::string(name) + ".mp4")) > 1048576);
    }
    QVERIFY(m.contains(QStringLiteral("🚀 批量导出任务初始化")));
    QCOMPARE(count_prefix(m, QStringLiteral("  [")), 3);
    QVERIFY(m.contains(QStringLiteral("✅ 剪映通讯连接成功")));
    QVERIFY(m.contains(QStringLiteral("📊 进度: 3/3 | ✅成功:3 ❌失败:0")));
    // The pause comes between drafts, not after the last one: three drafts make two pauses.
    QCOMPARE(count_prefix(m, QStringLiteral("⏳ 等待 3 秒后继续下一个...")), 2);
    QVERIFY(m.contains(QStringLiteral("✅ 成功: 3 个")));
    QVERIFY(m.contains(QStringLiteral("❌ 失败: 0 个")));
    QVERIFY(m.contains(QStringLiteral("📊 检测完成，找到 3/3 个有效视频")));
    QCOMPARE(app.progress->value(), 3);
    QCOMPARE(app.progress->maximum(), 3);
    QCOMPARE(app.progress_label->text(), QStringLiteral("3/3"));
    // The worker's posts have been applied by the time run() returns, so the buttons must be back
    // in their idle state here: start, scan and check usable, stop not.
    QVERIFY(app.export_btn->isEnabled());
    QVERIFY(app.scan_btn->isEnabled());
    QVERIFY(app.check_btn->isEnabled());
    QVERIFY(!app.stop_btn->isEnabled());
    QCOMPARE(app.status_label->text(), QStringLiteral("就绪"));
    QVERIFY(!app.is_running);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(app.tree->topLevelItem(row)->text(MainApp::file_status),
                 QStringLiteral("✅ 已存在"));
    // The export settings reached the editor.
    for (const auto& e : bed.simulator->exports()) {
        QCOMPARE(QString::fromStdString(e.resolution), QStringLiteral("1080P"));
        QCOMPARE(QString::fromStdString(e.framerate), QStringLiteral("30fps"));
    }
}

// Faults of one draft out of three (B): the run goes on, B counts as failed or
// is recovered, every draft is accounted for once.
void ExportRunTest::run_outcomes_data() {
    // `fault` is the case number in the switch of run_outcomes, `successes` the count out of three
    // drafts, and `expected` the start of a log line. Fault 0 names draft B and costs one success;
    // the other faults are settings of the whole editor, so their rows expect 0 or 3.
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("successes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing from home page")
        << 0 << 2 << QStringLiteral("❌ 导出异常：未找到名为B的剪映草稿 (总耗时: ");
    QTest::newRow("success never shows") << 1 << 0 << QStringLiteral("❌ 导出异常：");
    QTest::newRow("move finds nothing")
        << 2 << 0 << QStringLiteral("⚠️ 导出完成但文件操作失败: ");
    QTest::newRow("destination taken, small")
        << 3 << 0 << QStringLiteral("❌ 文件未找到，导出可能失败");
    // Here the editor's own export folder is the output folder, so the video already lies there
    // when the run looks for a place to put it. That counts as a success for each of the three
    // drafts.
    QTest::newRow("editor exports into output")
        << 4 << 3 << QStringLiteral("⚠️ 文件已存在（之前已导出）: ");
    QTest::newRow("editor exits mid-render") << 5 << 0 << QStringLiteral("❌ 导出异常：");
}

void ExportRunTest::run_outcomes() {
    QFETCH(int, fault);
    QFETCH(int, successes);
    QFETCH(QString, expected);
    RunBed bed({"A", "B", "C"});
    switch (fault) {
        case 0:
            bed.editor.faults.drafts_without_tile = {"B"};
            break;
        case 1:
            bed.editor.faults.no_success_button = true;
            break;
        case 2:
            bed.editor.faults.export_writes_nothing = true;
            break;
        case 3:
            bed.editor.faults.destination_taken_in = bed.output;
            break;
        case 4:
            bed.editor.export_folder = bed.output;
            bed.editor.layout = sim::ExportLayout::video_file;
            break;
        case 5:
            bed.editor.faults.exits_during_render = true;
            break;
    }
    bed.make();
    bed.run();
    const QStringList m = bed.messages();
    // At least one line, not exactly one: a fault of the whole editor can log the same text for
    // several drafts.
    QVERIFY2(count_prefix(m, expected) >= 1, qPrintable(m.join('\n')));
    QVERIFY(m.contains(QStringLiteral("✅ 成功: %1 个").arg(successes)));
    QVERIFY(m.contains(QStringLiteral("❌ 失败: %1 个").arg(3 - successes)));
    QVERIFY(m.contains(
        QStringLiteral("📊 进度: 3/3 | ✅成功:%1 ❌失败:%2").arg(successes).arg(3 - successes)));
    // A draft ends in one of three kinds of line: success, failure or exception. With fault 0, A
    // and C give two success lines and B one exception line, which makes 3. A sum above 3 would
    // mean a draft reported twice, one below 3 a draft lost from the log.
    int accounted = 0;
    for (const char* name : {"A", "B", "C"})
        accounted += count_prefix(m, QStringLiteral("✅ %1 导出成功").arg(name)) +
                     count_prefix(m, QStringLiteral("❌ %1 导出失败").arg(name));
    // The start of the exception line holds no draft name, so it is counted once outside the loop;
    // inside it, each such line would be counted three times.
    accounted += count_prefix(m, QStringLiteral("❌ 导出异常："));
    QCOMPARE(accounted, 3);
    QCOMPARE(bed.app->progress->value(), 3);
    QCOMPARE(bed.app->status_label->text(), QStringLiteral("就绪"));
    if (fault == 4) QVERIFY(count_prefix(m, QStringLiteral("✅ 文件已存在: ")) == 3);
}

void ExportRunTest::editor_not_running_is_launched_once() {
    RunBed bed({"A"});
    bed.editor.start_running = false;  // home page 8 s after the launch
    MainApp& app = bed.make();
    bed.run();
    const QStringList m = bed.messages();
    QVERIFY(m.contains(QStringLiteral("⚠️ 连接剪映失败：剪映窗口未找到")));
    QVERIFY(m.contains(QStringLiteral("🔄 尝试自动启动剪映...")));
    QVERIFY(count_prefix(m, QStringLiteral("正在启动剪映：")) == 1);
    QVERIFY(m.contains(QStringLiteral("❌ 启动后仍连接失败：剪映窗口未找到")));
    QVERIFY(
        m.contains(QStringLiteral("❌ 导出主线异常：剪映窗口未找到，请手动打开剪映并保持在首页")));
    // A failed second connection ends the run before its first draft, so neither the summary nor
    // the search for video files may appear in the log.
    QVERIFY(!m.contains(QStringLiteral("📊 导出任务完成")));
    QVERIFY(!m.contains(QStringLiteral("🔍 开始检测视频文件")));
    QVERIFY(app.export_btn->isEnabled());
    QVERIFY(!app.stop_btn->isEnabled());
    QCOMPARE(app.status_label->text(), QStringLiteral("就绪"));
    // The launch itself did reach the simulator: it runs by now, although its window came too late
    // for the second connection.
    QVERIFY(bed.simulator->running());
}

// The counterpart of the case above: with a startup of 3 s instead of 8 s the window is there when
// the run connects again, and the draft is exported in the same run.
void ExportRunTest::editor_launched_in_time_connects() {
    RunBed bed({"A"});
    bed.editor.start_running = false;
    bed.editor.timings.startup = 3s;
    bed.make();
    bed.run();
    const QStringList m = bed.messages();
    QVERIFY(m.contains(QStringLiteral("🔄 尝试自动启动剪映...")));
    QVERIFY(m.contains(QStringLiteral("✅ 剪映通讯连接成功")));
    QVERIFY(m.contains(QStringLiteral("✅ 成功: 1 个")));
    QVERIFY(!m.contains(QStringLiteral("⏳ 等待 3 秒后继续下一个...")));
}

void ExportRunTest::stop_during_export() {
    RunBed bed({"A", "B"});
    MainApp& app = bed.make();
    // "停止任务" pressed 10 s into the first export (the render takes 30 s):
    // the worker waits here until the window has handled the click.
    kestrum::Clock::time_point stop_at{};
    // Scheduled before the run starts, this fires on the worker thread when virtual time reaches
    // 15 s. run_and_wait hands the click to the main thread, where the loop in wait_for_worker
    // picks it up. Called from the main thread it would block for good, since nobody would be left
    // to run the pending call.
    bed.clock->schedule_after(15s, [&] {
        main_thread_calls().run_and_wait([&] { app.stop_btn->click(); });
        stop_at = bed.clock->now();
    });
    bed.run();
    const QStringList m = bed.messages();
    QVERIFY(m.contains(QStringLiteral("🛑 用户下发停止指令，终止导出流程")));
    QVERIFY(m.contains(QStringLiteral("🛑 用户终止等待 (已等待 0秒)")));
    // The list decides which draft comes first, so the names are taken from the selection and not
    // assumed to be "A" and then "B".
    const QStringList order = app.get_selected();
    // The editor had finished the video when the stop reached the monitor:
    // the draft counts as exported, and the output check agrees.
    QVERIFY2(count_prefix(m, QStringLiteral("✅ 视频已完整导出: ")) == 1, qPrintable(m.join('\n')));
    QCOMPARE(count_prefix(m, QStringLiteral("✅ %1 导出成功").arg(order[0])), 1);
    QVERIFY(!m.contains(QStringLiteral("⏳ 等待 3 秒后继续下一个...")));
    QVERIFY(m.contains(QStringLiteral("🛑 任务被用户终止，退出导出循环")));
    QVERIFY(!m.contains(QStringLiteral("📄 开始处理【2/2】%1").arg(order[1])));
    QVERIFY(m.contains(QStringLiteral("❌ 失败: 0 个")));
    QVERIFY(m.contains(QStringLiteral("✅ 成功: 1 个")));
    // The check for video files still runs after a stop and looks for both selected drafts, so it
    // reports one of two, while the summary above counts just the draft that was processed.
    QVERIFY(m.contains(QStringLiteral("📊 检测完成，找到 1/2 个有效视频")));
    QCOMPARE(app.tree->topLevelItem(0)->text(MainApp::file_status), QStringLiteral("✅ 已存在"));
    QVERIFY(m.indexOf(QStringLiteral("📂 3秒后自动检测导出文件...")) <
            m.indexOf(QStringLiteral("🔍 开始检测视频文件")));
    // Progress stays at the one finished draft; a stopped run does not fill the bar to its
    // maximum.
    QCOMPARE(app.progress->value(), 1);
    QCOMPARE(app.progress_label->text(), QStringLiteral("1/2"));
    QCOMPARE(bed.simulator->exports().size(), std::size_t{1});
    QVERIFY(app.export_btn->isEnabled());
}

void ExportRunTest::window_closed_during_run() {
    RunBed bed({"A", "B"});
    bed.make();
    std::shared_future<void> finished;
    bool closed = false;
    bed.clock->schedule_after(15s, [&] {
        // The worker is blocked in run_and_wait while the main thread closes and destroys the
        // window, so this covers a worker that outlives its MainApp. When it continues, the window
        // is already gone.
        main_thread_calls().run_and_wait([&] {
            bed.app->close();
            bed.app.reset();
            closed = true;
        });
    });
    bed.app->select_all();
    bed.app->start_export();
    // The future is copied while the window still exists. wait_for_worker goes on polling its copy
    // after `bed.app` has been reset.
    finished = bed.app->worker_finished();
    wait_for_worker(finished);
    QVERIFY(closed);
    // The log went with the window, so bed.messages() must not be called here. The prompts and the
    // simulator belong to the bed and can still be read: one question was shown, and the second
    // draft was not exported.
    QCOMPARE(bed.prompts->boxes.size(), std::size_t{1});
    QCOMPARE(bed.prompts->boxes[0].title, QStringLiteral("提示"));
    QCOMPARE(bed.simulator->exports().size(), std::size_t{1});
}

void ExportRunTest::start_checks_refuse() {
    RunBed bed({"A"});
    MainApp& app = bed.make();
    // Nothing ticked.
    app.start_export();
    QCOMPARE(bed.prompts->boxes.back().title, QStringLiteral("提醒"));
    QCOMPARE(bed.prompts->boxes.back().text, QStringLiteral("请勾选需要导出的草稿"));
    app.select_all();
    app.set_export_folder(QStringLiteral("/no/such/folder"));
    app.start_export();
    QCOMPARE(bed.prompts->boxes.back().title, QStringLiteral("目录错误"));
    // The output folder is still the missing one, so two settings are wrong now. The title shows
    // the order of the checks: the program's path is reported before the folder.
    app.set_jianying_path(QStringLiteral("/no/such/JianyingPro.exe"));
    app.start_export();
    QCOMPARE(bed.prompts->boxes.back().title, QStringLiteral("路径错误"));
    QCOMPARE(bed.prompts->boxes.back().text,
             QStringLiteral("剪映主程序不存在：/no/such/JianyingPro.exe\n请重新设置剪映路径"));
    // Set by hand, as no worker exists in this test. Both paths are still wrong, yet the message
    // is the one about a running export, so that check comes before the path checks.
    app.is_running = true;
    app.start_export();
    QCOMPARE(bed.prompts->boxes.back().text, QStringLiteral("导出任务运行中，不可重复启动"));
    app.is_running = false;
    // A future that is not valid means no worker was started by any of the four refused attempts.
    QVERIFY(!app.worker_finished().valid());
    QVERIFY(!app.stop_btn->isEnabled());
}

// "导出界面结构": the editor's window as it is now, as JSON and as text, in
// the logs folder, read off the window's thread.
void ExportRunTest::the_editor_tree_button_writes_the_window_into_the_logs_folder() {
    RunBed bed({"A", "B"});
    MainApp& app = bed.make();
    // With a draft open the editor shows its edit screen, the one the log line, the "screen" key
    // and the export button's id below are checked against.
    bed.simulator->open_draft("B");
    QVERIFY(app.inspect_btn->isEnabled());
    QTest::mouseClick(app.inspect_btn, Qt::LeftButton);
    // The button is disabled while the tree is being read, so its return to enabled marks the end
    // of the work and the files can be looked for.
    tavrel::testing::pump_until([&] { return app.inspect_btn->isEnabled(); });
    const QStringList m = bed.messages();
    // value(0) gives an empty string when no line matches, so the check below fails with the whole
    // log instead of reading past the end of an empty list.
    const QString written = m.filter(QStringLiteral("剪映的界面结构已写入")).value(0);
    QVERIFY2(written.contains(QStringLiteral("当前界面：edit")), qPrintable(m.join('\n')));
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(bed.root / "config" / "logs"))
        if (entry.path().filename().string().rfind("editor-tree-", 0) == 0) files.push_back(entry.path());
    // Sorting puts the .json file before the .txt file, which the index-based checks below rely
    // on; the directory itself promises no order.
    std::sort(files.begin(), files.end());
    QCOMPARE(files.size(), std::size_t(2));
    QCOMPARE(files[0].extension(), fs::path(".json"));
    QCOMPARE(files[1].extension(), fs::path(".txt"));
    std::ifstream json(files[0]);
    const auto tree = nlohmann::ordered_json::parse(json);
    QCOMPARE(tree["screen"].get<std::string>(), std::string("edit"));
    QVERIFY(tree["tool"].get<std::string>().rfind("Tavrel ", 0) == 0);
    QVERIFY(tree.dump().find("MainWindowTitleBarExportBtn") != std::string::npos);
}

// Output folders as users have them, through the whole run: no user file is
// lost, every draft is accounted for once, the log says what happened.
void ExportRunTest::output_folder_layouts_data() {
    // The number ties a row to its cases in output_folder_layouts, which has three switches: the
    // draft names, the files and faults set up before the run, and the checks after it. A new row
    // needs its number there too, or it runs with the single draft "A" and just the common checks.
    QTest::addColumn<int>("layout");
    QTest::newRow("user folder named like a draft") << 0;
    QTest::newRow("earlier video, re-run writes nothing") << 1;
    QTest::newRow("earlier video, editor exits mid-render") << 2;
    QTest::newRow("earlier video replaced") << 3;
    QTest::newRow("earlier video replaced and kept") << 4;
    QTest::newRow("names as typed: colon and outer blanks") << 5;
    QTest::newRow("editor writes a video file") << 6;
    QTest::newRow("names that trim to dots") << 7;
    QTest::newRow("held copy of an interrupted run") << 8;
}

void ExportRunTest::output_folder_layouts() {
    QFETCH(int, layout);
#ifdef _WIN32
    if (layout == 5 || layout == 7)
        QSKIP("draft folders Windows cannot have (a colon, names ending in dots or blanks)");
#endif
    QStringList names;
    switch (layout) {
        case 0: names = {"keepme", "B"}; break;
        case 5: names = {"a:b", " x "}; break;
        // Trimmed, the first four names become ".." or ".", which in a path mean the output
        // folder's parent or the output folder itself. Clearing an old output under such a name
        // would reach the file beside the output or user.txt. "ok" shows that the run still goes
        // on to a normal draft.
        case 7: names = {" ..", " .", "\t..", "\u3000..\u3000", "ok"}; break;
        default: names = {"A"}; break;
    }
    RunBed bed(names);
    // 2 MiB, enough for the check for video files to accept it (layouts 1 and 2 expect 1/1). The
    // repeated 'o' also tells it apart from what the simulator writes.
    const std::string old_video = std::string(2 * 1048576, 'o');
    write_text(bed.root / "beside the output.txt", "the output folder's neighbour");
    switch (layout) {
        case 0:
            write_text(bed.output / "keepme" / "2019 holiday" / "notes.txt", "user's notes");
            break;
        case 1:
            write_text(bed.output / "A" / "A.mp4", old_video);
            bed.editor.faults.export_writes_nothing = true;
            break;
        case 2:
            write_text(bed.output / "A" / "A.mp4", old_video);
            bed.editor.faults.exits_during_render = true;
            break;
        case 3:
        case 4:
            // Both places an earlier export can lie in are filled: a folder with the draft's name
            // and a video file directly in the output folder.
            write_text(bed.output / "A" / "A.mp4", old_video);
            write_text(bed.output / "A.mp4", old_video);
            break;
        case 6:
            bed.editor.layout = sim::ExportLayout::video_file;
            break;
        case 7:
            write_text(bed.output / "user.txt", "in the output folder");
            break;
        case 8:
            // Holds a video of "Z", which is not a draft of this run, so its return to the output
            // folder can't be mistaken for a fresh export.
            write_text(bed.output / kHeldFolderName / "20261214-100000" / "Z.mp4", old_video);
            break;
    }
    MainApp& app = bed.make();
    // The setting belongs to the window, so it can be changed only after make() and must be in
    // place before run().
    if (layout == 4) app.timeout_config.set("keep_replaced_outputs", true);
    const QStringList outside_before = files_below(bed.root / "drafts");
    bed.run();
    // Paths compared with the system's separators (the log shows them as the
    // path was joined).
    QStringList m = bed.messages();
    for (QString& line : m) line = QDir::toNativeSeparators(line);
    const QString out = QString::fromStdString(bed.output.string());
    const auto path = [](const QString& text) { return QDir::toNativeSeparators(text); };
    const auto ok = [&](const QString& name) {
        return count_prefix(m, QStringLiteral("✅ %1 导出成功 (").arg(name));
    };
    const auto failed = [&](const QString& name) {
        return count_prefix(m, QStringLiteral("❌ %1 导出失败 (").arg(name));
    };
    const int successes = summary_count(m, QStringLiteral("✅ 成功: "));
    const int failures = summary_count(m, QStringLiteral("❌ 失败: "));
    // Each draft ends up in one of the two counts. A missing summary line counts as -1 and so
    // upsets the sum.
    QCOMPARE(successes + failures, names.size());
    // Nothing outside the output folder changed; no held copy is left over.
    QCOMPARE(read_all(bed.root / "beside the output.txt"), std::string("the output folder's neighbour"));
    QCOMPARE(files_below(bed.root / "drafts"), outside_before);
    if (layout != 4) QVERIFY(!fs::exists(bed.output / kHeldFolderName));
    // The whole run took minutes of virtual time, never the 3-hour maximum wait.
    QVERIFY2(bed.clock->elapsed() < 30min, qPrintable(m.join('\n')));
    const QString all = m.join('\n');
    switch (layout) {
        case 0:
            QCOMPARE(read_all(bed.output / "keepme" / "2019 holiday" / "notes.txt"),
                     std::string("user's notes"));
            QVERIFY2(m.contains(path(QStringLiteral("❌ 导出目录中的 %1/keepme/2019 holiday 含有子文件夹，"
                                                    "为保护其中的文件不做任何改动，跳过此草稿")
                                         .arg(out))),
                     qPrintable(all));
            QCOMPARE(failed("keepme"), 1);
            QCOMPARE(ok("B"), 1);
            // "keepme" was turned down before the editor was asked to export it; the one export is
            // that of "B".
            QCOMPARE(bed.simulator->exports().size(), std::size_t{1});
            break;
        case 1:
        case 2:
            // A failing re-run leaves the earlier video where it was.
            QCOMPARE(failures, 1);
            QVERIFY(read_all(bed.output / "A" / "A.mp4") == old_video);
            QVERIFY2(m.contains(path(QStringLiteral("♻️ 已放回导出前的旧输出：%1/A").arg(out))), qPrintable(all));
            QVERIFY(count_prefix(m, QStringLiteral("🧹 清理历史残留文件夹：A（暂存到 ")) == 1);
            // One valid video although the draft failed: this line reports the files found on
            // disk, here the earlier video that was put back, and not the successes of the run.
            QVERIFY2(m.contains(path(QStringLiteral("📊 检测完成，找到 1/1 个有效视频"))),
                     qPrintable(m.mid(std::max<qsizetype>(0, m.size() - 12)).join('\n')));
            break;
        case 3:
        case 4: {
            QCOMPARE(ok("A"), 1);
            // The new video starts with the simulator's header, while the earlier one is made of
            // 'o', so this proves the file was replaced and not just left in place.
            QVERIFY(read_all(bed.output / "A" / "A.mp4")
                        .starts_with(sim::EditorSimulator::placeholder_header()));
            QVERIFY(!fs::exists(bed.output / "A.mp4"));
            if (layout == 3) {
                QVERIFY(m.contains(QStringLiteral("🧹 已删除被替换的旧输出：A")));
                QVERIFY(m.contains(QStringLiteral("🧹 已删除被替换的旧输出：A.mp4")));
                QVERIFY(!fs::exists(bed.output / kKeptFolderName));
            } else {
                // The kept files are found by their content, wherever they lie below the folder.
                // Two are expected, from A/A.mp4 and from A.mp4.
                int kept = 0;
                for (const auto& e : fs::recursive_directory_iterator(bed.output / kKeptFolderName))
                    if (e.is_regular_file() && read_all(e.path()) == old_video) ++kept;
                QCOMPARE(kept, 2);
                QCOMPARE(count_prefix(m, path(QStringLiteral("🧹 被替换的旧输出保留在：%1/%2/").arg(out, kKeptFolderName))), 2);
            }
            break;
        }
        case 5:
            QCOMPARE(successes, 2);
            QVERIFY(fs::file_size(bed.output / "a:b" / "a:b.mp4") > 1048576);
            // The blanks belong to the name: " x " gives the folder " x " and the file " x .mp4".
            // A trimmed name would leave this path missing, and file_size would throw.
            QVERIFY(fs::file_size(bed.output / " x " / " x .mp4") > 1048576);
            QVERIFY(m.contains(QStringLiteral("📊 检测完成，找到 2/2 个有效视频")));
            break;
        case 6:
            QCOMPARE(ok("A"), 1);
            QVERIFY(fs::file_size(bed.output / "A.mp4") > 1048576);
            QVERIFY(m.contains(path(QStringLiteral("  ✅ A -> %1/A.mp4 (大小: 3.00 MB)").arg(out))));
            break;
        case 7:
            QCOMPARE(successes, 1);
            QCOMPARE(ok("ok"), 1);
            // Takes the four names that trim to dots and leaves out "ok". Each must log the reason
            // and also a failure line, so that the summary still adds up to five drafts.
            for (const QString& name : names.mid(0, 4)) {
                QVERIFY2(count_prefix(m, QStringLiteral("❌ 草稿名「%1」在导出目录中没有安全的对应名称：").arg(name)) == 1,
                         qPrintable(all));
                QCOMPARE(failed(name), 1);
            }
            QCOMPARE(read_all(bed.output / "user.txt"), std::string("in the output folder"));
            QCOMPARE(bed.simulator->exports().size(), std::size_t{1});
            break;
        case 8:
            QCOMPARE(ok("A"), 1);
            QVERIFY(read_all(bed.output / "Z.mp4") == old_video);
            QVERIFY(m.contains(path(QStringLiteral("♻️ 已放回上次中断的导出暂存的旧输出：%1/Z.mp4").arg(out))));
            break;
    }
}

void ExportRunTest::overlapping_folders_are_refused_data() {
    QTest::addColumn<QString>("output");  // relative to the test folder
    QTest::addColumn<QString>("message");
    QTest::newRow("output is the drafts folder") << "drafts" << "导出目录就是草稿目录：";
    QTest::newRow("output inside the drafts folder") << "drafts/A" << "导出目录位于草稿目录之内";
    // "." is the test folder itself, which holds the drafts folder as a direct child.
    QTest::newRow("drafts folder inside the output") << "." << "草稿目录位于导出目录之内";
    // The two paths differ as text, so this row passes only if the folders are compared after the
    // link has been resolved.
    QTest::newRow("output is a link to the drafts folder") << "link" << "导出目录就是草稿目录：";
}

void ExportRunTest::overlapping_folders_are_refused() {
    QFETCH(QString, output);
    QFETCH(QString, message);
    RunBed bed({"A", "B"});
    write_text(bed.drafts / "A" / "draft_content.json", "{}");
    write_text(bed.drafts / "A" / "draft_meta_info.json", "{}");
    std::error_code ec;
    // The error_code form reports a failure instead of throwing, so a system that refuses links
    // skips the link row alone and the other three still run.
    fs::create_directory_symlink(bed.drafts, bed.root / "link", ec);
    if (ec && output == QStringLiteral("link"))
        QSKIP(qPrintable("no symbolic links here (Windows without the privilege to make them): " +
                         QString::fromStdString(ec.message())));
    MainApp& app = bed.make();
    const QStringList before = files_below(bed.drafts);
    app.set_export_folder(QString::fromStdString((bed.root / output.toStdString()).string()));
    app.select_all();
    app.start_export();
    QVERIFY(!app.worker_finished().valid());
    QCOMPARE(bed.prompts->boxes.size(), std::size_t{1});
    QCOMPARE(bed.prompts->boxes.back().title, QStringLiteral("目录错误"));
    QVERIFY2(bed.prompts->boxes.back().text.startsWith(message),
             qPrintable(bed.prompts->boxes.back().text));
    // The box may have several lines, the log entry holds the first one.
    QVERIFY(bed.messages().contains(QStringLiteral("❌ ") + bed.prompts->boxes.back().text.split('\n').first()));
    QVERIFY(app.export_btn->isEnabled());
    QVERIFY(!app.stop_btn->isEnabled());
    QCOMPARE(files_below(bed.drafts), before);
    // Also when the folder was changed after the scan: the list's folder counts.
    app.set_export_folder(QString::fromStdString(bed.output.string()));
    // The drafts folder setting now points elsewhere, but no scan follows, so the list still holds
    // the drafts of the first folder. For the output "drafts" the new setting alone would show no
    // overlap; the second box comes from comparing with the folder that was scanned.
    app.set_drafts_root(QString::fromStdString((bed.root / "elsewhere").string()));
    app.set_export_folder(QString::fromStdString((bed.root / output.toStdString()).string()));
    app.start_export();
    QVERIFY(!app.worker_finished().valid());
    QCOMPARE(bed.prompts->boxes.size(), std::size_t{2});
}

void ExportRunTest::simulator_follows_the_drafts_folder() {
    RunBed bed({"A"});
    MainApp& app = bed.make();
    const fs::path other = bed.root / "other drafts";
    fs::create_directories(other / "Z");
    // The simulator was set up with the first folder, which has no "Z". The export can succeed
    // only if the change of folder in the window reaches the simulator as well.
    app.set_drafts_root(QString::fromStdString(other.string()));
    app.scan_drafts();
    bed.run();
    const QStringList m = bed.messages();
    QVERIFY2(count_prefix(m, QStringLiteral("✅ Z 导出成功 (")) == 1, qPrintable(m.join('\n')));
    QCOMPARE(bed.simulator->options().drafts_root, other);
}

// Creates the application object before the tests run, which the real window of RunBed needs.
QTEST_MAIN(ExportRunTest)
#include "export_run_test.moc"
