// The editor locator and launcher, and the three browse operations.
#include <QPushButton>
#include <QtTest>
#include <fstream>

#include "app_test_support.hpp"
#include "editor_locator.hpp"

using namespace tavrel;
using namespace tavrel::testing;

namespace {

// The path the search asks about first, so it heads the expected list and wins when several places
// hold an editor.
const std::string CANDIDATE_1 = "C:\\Program Files\\JianyingPro\\JianyingPro.exe";
// Written without the hive: the recorded call carries HKLM as a separate word, and the fake's
// registry map is filled under the bare key.
const std::string APP_PATHS_KEY =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\JianyingPro.exe";
const std::string VENDOR_KEY = "SOFTWARE\\JianyingPro";

// Hands over the fake's own existence function, so file checks, commands and registry reads all
// land in p.calls in the order they happen.
std::optional<QString> locate(FakePlatform& p) {
    return locate_editor(p, p.exists_function());
}

// Keeps the order of the calls and cuts the seven characters of "exists ", so "exists D:\\x"
// becomes "D:\\x".
std::vector<std::string> exists_calls(const FakePlatform& p) {
    std::vector<std::string> out;
    for (const auto& c : p.calls) {
        if (c.rfind("exists ", 0) == 0) out.push_back(c.substr(7));
    }
    return out;
}

// Matches from the start of a call, so "registry" stands for a read of any key, while a longer
// prefix with the key in it pins down one.
bool asked(const FakePlatform& p, const std::string& prefix) {
    for (const auto& c : p.calls) {
        if (c.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

}  // namespace

class LocatorTest : public QObject {
    Q_OBJECT

  private slots:
    // Nothing exists in this fake, so the search has to run through to its end and the recorded
    // calls show its whole course.
    void candidates_are_tried_in_order_with_environment_folders() {
        FakePlatform p;
        // One folder ends in a backslash and the other does not; the expected paths have a single
        // separator after both.
        p.environment = {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
                         {"ProgramFiles", "E:\\Apps\\"}};  // ProgramFiles(x86) is not set
        QVERIFY(!locate(p));
        const std::vector<std::string> expected = {
            CANDIDATE_1,
            "C:\\Program Files (x86)\\JianyingPro\\JianyingPro.exe",
            "C:\\Users\\u\\AppData\\Local\\JianyingPro\\JianyingPro.exe",
            "E:\\Apps\\JianyingPro\\JianyingPro.exe",
            "JianyingPro\\JianyingPro.exe",  // unset variable: relative to the current folder
            "D:\\qovi\\jianying\\JianyingPro.exe",
        };
        QVERIFY(exists_calls(p) == expected);
        // Then `where` with 5 s, then both registry keys in order.
        QCOMPARE(p.calls[6], std::string("run where JianyingPro.exe timeout=5000"));
        // The six existence checks fill indexes 0 to 5 and the command takes 6, so the registry
        // reads follow at 7 and 8.
        QCOMPARE(p.calls[7], "registry HKLM " + APP_PATHS_KEY + " Path");
        QCOMPARE(p.calls[8], "registry HKLM " + VENDOR_KEY + " Path");
        // 6 checks + 1 command + 2 reads = 9: a registry read that yields no value leads to no
        // further existence check.
        QCOMPARE(p.calls.size(), std::size_t(9));
    }

    // The editor sits in three places here: the first candidate, the last candidate and the folder
    // named in the registry. One recorded call shows that the search stopped at the first.
    void the_first_existing_candidate_wins_without_asking_further() {
        FakePlatform p;
        p.existing = {CANDIDATE_1, "D:\\qovi\\jianying\\JianyingPro.exe"};
        p.registry[APP_PATHS_KEY] = "C:\\Reg";
        p.existing.insert("C:\\Reg\\JianyingPro.exe");
        QCOMPARE(locate(p), std::optional<QString>(QString::fromStdString(CANDIDATE_1)));
        QCOMPARE(p.calls.size(), std::size_t(1));
    }

    // The first line loses the blanks around it and its carriage return; the second line is
    // ignored.
    void where_output_first_line_is_taken_unchecked() {
        FakePlatform p;
        p.where_result = FakePlatform::CommandResult{
            0, "  X:\\first\\JianyingPro.exe  \r\nY:\\second\\JianyingPro.exe\r\n", ""};
        QCOMPARE(locate(p), std::optional<QString>(QStringLiteral("X:\\first\\JianyingPro.exe")));
        QVERIFY(!asked(p, "registry"));
        // The path is not in p.existing either, so a search that checked it would have passed it
        // over.
        QVERIFY(!asked(p, "exists X:"));
    }

    // Qt Test calls this function first and then runs the test of the same name once per row, with
    // "how" choosing the set-up of the fake.
    void where_failures_move_on_to_the_registry_data() {
        QTest::addColumn<int>("how");  // 0 exit code 1, 1 cannot run, 2 time-out, 3 empty output
        QTest::newRow("not found") << 0;
        QTest::newRow("cannot be run") << 1;
        QTest::newRow("timed out") << 2;
        QTest::newRow("empty output") << 3;
    }
    // The editor can be reached through the vendor key alone, so finding it proves that the failed
    // command did not end the search.
    void where_failures_move_on_to_the_registry() {
        QFETCH(int, how);
        FakePlatform p;
        // The command prints text although it fails; with a non-zero exit code that text must not
        // be taken for a path.
        if (how == 0) p.where_result = FakePlatform::CommandResult{1, "INFO: not found", ""};
        // Row 1 has no line of its own: the fake as constructed already stands for a command that
        // cannot be run.
        if (how == 2) p.where_times_out = true;
        // The first line is blank once trimmed. It has to count as no result, not as an empty
        // path.
        if (how == 3) p.where_result = FakePlatform::CommandResult{0, " \r\n", ""};
        // The value names a folder and the search appends the file name to it. The Chinese folder
        // name also has to survive the conversion to QString.
        p.registry[VENDOR_KEY] = "F:\\剪映";
        p.existing.insert("F:\\剪映\\JianyingPro.exe");
        QCOMPARE(locate(p), std::optional<QString>(QStringLiteral("F:\\剪映\\JianyingPro.exe")));
        QVERIFY(asked(p, "run where JianyingPro.exe"));
    }

    // A stale value and a failed read are treated differently: the first lets the next key have
    // its turn, the second ends the registry step.
    void registry_value_must_name_an_existing_file_and_errors_end_the_step() {
        FakePlatform p;
        p.registry[APP_PATHS_KEY] = "C:\\gone";
        p.registry[VENDOR_KEY] = "C:\\there";
        p.existing.insert("C:\\there\\JianyingPro.exe");
        QCOMPARE(locate(p), std::optional<QString>(QStringLiteral("C:\\there\\JianyingPro.exe")));

        // A fresh fake, so the calls recorded for the first half cannot satisfy or spoil the
        // checks of the second.
        FakePlatform q;
        q.registry_failures.insert(APP_PATHS_KEY);
        q.registry[VENDOR_KEY] = "C:\\there";
        q.existing.insert("C:\\there\\JianyingPro.exe");
        // An editor is there under the vendor key, yet the result is empty, because the error came
        // before that key was reached.
        QVERIFY(!locate(q));
        QVERIFY(!asked(q, "registry HKLM " + VENDOR_KEY));
    }

    // A failed search must leave the stored path alone, open no box and write no configuration
    // file.
    void search_that_finds_nothing_only_warns() {
        AppFixture f;
        MainApp& app = f.make();
        // The window arms this timer by itself while no editor path is set. Stopping it keeps the
        // log and the boxes down to what the test triggers.
        app.auto_search_timer->stop();
        app.set_jianying_path(QStringLiteral("/old/path"));
        app.auto_search_jianying();
        // mid(1) skips the one message that is already in the log once the window has been built.
        QCOMPARE(
            log_messages(app).mid(1),
            (QStringList{QStringLiteral("正在自动搜索剪映安装路径..."),
                         QStringLiteral("⚠️ 未自动找到剪映程序，请手动选择")}));
        QCOMPARE(app.jianying_path(), QStringLiteral("/old/path"));
        QVERIFY(f.prompts->boxes.empty());
        QVERIFY(!std::filesystem::exists(f.config_dir() / "app_config.json"));
    }

    void search_that_finds_the_editor_sets_and_saves_it() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        // The path goes straight from the command's output into the setting, so no existing file
        // has to be prepared.
        f.platform->where_result = FakePlatform::CommandResult{0, "W:\\JianyingPro.exe\n", ""};
        app.auto_search_btn->click();
        QCOMPARE(app.jianying_path(), QStringLiteral("W:\\JianyingPro.exe"));
        QCOMPARE(log_messages(app).mid(1),
                 (QStringList{QStringLiteral("正在自动搜索剪映安装路径..."),
                              QStringLiteral("✅ 找到剪映程序：W:\\JianyingPro.exe"),
                              QStringLiteral("✅ 配置已保存")}));
        // The one box comes from saving the configuration; the find itself is reported in the log.
        QCOMPARE(f.prompts->boxes.size(), std::size_t(1));
        QVERIFY(std::filesystem::exists(f.config_dir() / "app_config.json"));
    }

    // Goes through the failures in the order the launcher checks for them: no path, no such file,
    // and a start that fails.
    void launch_reports_its_three_failures() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        // Remembered so that later checks can tell whether a failure added to the log.
        const int lines = log_lines(app).size();

        // A path of blanks counts as not set, so the launcher warns before it looks for a file.
        app.set_jianying_path(QStringLiteral("   "));
        app.launch_btn->click();
        QCOMPARE(f.prompts->boxes.back().kind, QStringLiteral("warning"));
        QCOMPARE(f.prompts->boxes.back().title, QStringLiteral("提示"));
        QCOMPARE(f.prompts->boxes.back().text, QStringLiteral("请先设置剪映路径"));
        QCOMPARE(log_lines(app).size(), lines);

        // The blanks around the path are gone in the message below, so trimming comes before the
        // existence check.
        app.set_jianying_path(QStringLiteral(" /nowhere/JianyingPro.exe "));
        app.launch_jianying();
        QCOMPARE(f.prompts->boxes.back().kind, QStringLiteral("error"));
        QCOMPARE(f.prompts->boxes.back().title, QStringLiteral("错误"));
        QCOMPARE(f.prompts->boxes.back().text,
                 QStringLiteral("剪映主程序不存在：/nowhere/JianyingPro.exe"));
        // The first two failures are shown in a box and leave the log as it was.
        QCOMPARE(log_lines(app).size(), lines);
        QVERIFY(f.platform->started.empty());

        // With the file in place the launcher gets as far as starting it, where the fake then
        // reports the failure.
        f.platform->existing.insert("/nowhere/JianyingPro.exe");
        f.platform->start_failure = "权限不足";
        app.launch_jianying();
        // The line count serves as an index into the messages, which works because the earlier
        // messages take one line each.
        QCOMPARE(log_messages(app).mid(lines),
                 (QStringList{QStringLiteral("正在启动剪映：/nowhere/JianyingPro.exe"),
                              QStringLiteral("启动剪映失败：权限不足")}));
        QCOMPARE(f.prompts->boxes.back().text, QStringLiteral("启动剪映失败：权限不足"));
        QCOMPARE(f.prompts->boxes.size(), std::size_t(3));
    }

    // The fake knows the path without the leading blank, so the untrimmed text would fail the
    // existence check.
    void launch_starts_the_trimmed_path_and_logs() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        f.platform->existing.insert("/opt/JianyingPro.exe");
        app.set_jianying_path(QStringLiteral(" /opt/JianyingPro.exe"));
        app.launch_jianying();
        QVERIFY(f.platform->started == std::vector<std::string>{"/opt/JianyingPro.exe"});
        QCOMPARE(log_messages(app).mid(1),
                 (QStringList{QStringLiteral("正在启动剪映：/opt/JianyingPro.exe"),
                              QStringLiteral("✅ 剪映已启动，请等待程序加载完成"),
                              QStringLiteral("提示：请保持剪映在首页，不要打开草稿编辑")}));
        QVERIFY(f.prompts->boxes.empty());
    }

    void browse_choices_are_set_and_saved_and_cancels_change_nothing() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        const QString drafts_before = app.drafts_root();
        const int lines = log_lines(app).size();

        // An empty optional is a cancelled chooser; one answer is queued for each of the three
        // clicks.
        f.prompts->choices = {std::nullopt, std::nullopt, std::nullopt};
        app.browse_drafts_btn->click();
        app.browse_export_btn->click();
        app.browse_jianying_btn->click();
        QCOMPARE(app.drafts_root(), drafts_before);
        QCOMPARE(log_lines(app).size(), lines);
        QVERIFY(!std::filesystem::exists(f.config_dir() / "app_config.json"));
        QVERIFY(f.prompts->boxes.empty());
        // The chooser calls are recorded in the order of the clicks, so the index tells which
        // button opened which dialog.
        QCOMPARE(f.prompts->chooser_calls[0].first, QStringLiteral("选择剪映草稿总文件夹"));
        QCOMPARE(f.prompts->chooser_calls[1].first, QStringLiteral("选择视频导出保存目录"));
        QCOMPARE(f.prompts->chooser_calls[2].first,
                 QStringLiteral("选择剪映主程序 JianyingPro.exe"));
        QCOMPARE(
            f.prompts->chooser_calls[2].second,
            (QStringList{QStringLiteral("可执行文件 (*.exe)"), QStringLiteral("所有文件 (*.*)")}));

        f.prompts->choices = {QStringLiteral("/d/草稿"), QStringLiteral("/e/输出"),
                              QStringLiteral("/j/JianyingPro.exe")};
        // The same operations, now called directly and not through their buttons.
        app.browse_drafts();
        app.browse_export();
        app.browse_jianying();
        QCOMPARE(app.drafts_root(), QStringLiteral("/d/草稿"));
        QCOMPARE(app.export_folder(), QStringLiteral("/e/输出"));
        QCOMPARE(app.jianying_path(), QStringLiteral("/j/JianyingPro.exe"));
        // A chosen folder logs the save alone, while the editor path logs a line of its own first:
        // 1 + 1 + 2 = 4 messages.
        QCOMPARE(log_messages(app).mid(lines),
                 (QStringList{QStringLiteral("✅ 配置已保存"), QStringLiteral("✅ 配置已保存"),
                              QStringLiteral("剪映程序已设置：/j/JianyingPro.exe"),
                              QStringLiteral("✅ 配置已保存")}));
        QCOMPARE(f.prompts->boxes.size(), std::size_t(3));  // one box per save
        // The file was written three times. Finding the first and the last choice in it shows that
        // a later save keeps the earlier values.
        const Json saved = read_json_file(f.config_dir() / "app_config.json");
        QCOMPARE(saved.at("drafts_root").get<std::string>(), std::string("/d/草稿"));
        QCOMPARE(saved.at("jianying_path").get<std::string>(), std::string("/j/JianyingPro.exe"));
    }

    void search_on_this_system_finds_nothing_and_only_warns() {
        // The real platform: no registry and no `where` here.
        AppFixture f;
        // The window is built by hand here, not through f.make(), so its configuration folder has
        // to be created first.
        std::filesystem::create_directories(f.config_dir());
        // No platform is set in the options, which makes the window use the real one.
        MainAppOptions options;
        options.config_dir = f.config_dir();
        options.prompts = f.prompts;
        MainApp app(options);
        app.auto_search_timer->stop();
        // Runs the same search beforehand: where an editor is installed, the window would find it,
        // save it and open a box, and the checks below would not apply.
        if (locate_editor(app.platform(), path_exists_on_disk)) {
            QSKIP("an editor is installed where the search looks");
        }
        app.auto_search_jianying();
        QCOMPARE(log_messages(app).last(),
                 QStringLiteral("⚠️ 未自动找到剪映程序，请手动选择"));
        QVERIFY(f.prompts->boxes.empty());
    }
};

// Supplies main() and runs the private slots as tests. The class is declared in a .cpp file, so
// the generated .moc has to be included after it.
QTEST_MAIN(LocatorTest)
#include "locator_test.moc"
