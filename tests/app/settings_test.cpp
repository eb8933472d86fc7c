// The two settings files: the timeout store and the application settings.
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <sstream>
#ifdef __linux__
#include <sys/mount.h>
#endif

#include "app_test_support.hpp"
#include "app_settings.hpp"
#include "config_paths.hpp"
#include "timeout_config.hpp"

using namespace tavrel;
using namespace tavrel::testing;

namespace {

// Checks how settings are read, merged, saved and reset, first on TimeoutConfig and the choice of
// the configuration folder, then through the MainApp window. Most tests put exact bytes on disk
// with write_text, let the program code run and compare the file with read_text, so key order,
// indentation and number form count as well as values. Window tests use fake prompts and a fake
// platform, and look at the message boxes and log lines these runs leave. The window loads its
// settings while it is made, so a test that wants stored settings must write them before calling
// make().
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream closes on return, so the text is on disk for the next reader. It creates no folders
// and reports no failure; callers make the parent folder first.
void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// The exact bytes that a save of untouched defaults must give: this key order, two spaces of
// indentation and no line break at the end.
const char* const DEFAULTS_TEXT =
    "{\n"
    "  \"draft_load_timeout\": 60,\n"
    "  \"render_stall_threshold\": 60,\n"
    "  \"render_check_interval\": 2,\n"
    "  \"max_wait_hours\": 3,\n"
    "  \"file_stable_count\": 5,\n"
    "  \"min_file_size_mb\": 1,\n"
    "  \"post_export_delay\": 3,\n"
    "  \"enable_auto_close\": true\n"
    "}";

}  // namespace

// Slots ending in _data feed rows to the test of the same name. The other slots stand alone, each
// with its own temporary folder or fixture, so they can run in any order.
class SettingsTest : public QObject {
    Q_OBJECT

  private slots:
    void timeout_store_without_file_gives_defaults_and_writes_nothing() {
        QTemporaryDir dir;
        const auto file = std::filesystem::path(dir.path().toStdString()) / "timeout_config.json";
        TimeoutConfig store(file);
        // Making the store reads but does not write; the file appears with the explicit save
        // below.
        QVERIFY(store.snapshot() == TimeoutConfig::DEFAULT_CONFIG);
        QVERIFY(!std::filesystem::exists(file));
        QVERIFY(store.save());
        QCOMPARE(read_text(file), std::string(DEFAULTS_TEXT));
    }

    // Keys from the file come first in their own order, then the defaults it lacks in default
    // order. That is why render_stall_threshold, second among the defaults, leads the text
    // expected below.
    void timeout_store_merges_missing_defaults_behind_the_keys_read() {
        QTemporaryDir dir;
        const auto file = std::filesystem::path(dir.path().toStdString()) / "timeout_config.json";
        write_text(file, R"({"render_stall_threshold": 30})");
        TimeoutConfig store(file);
        QVERIFY(store.get("render_stall_threshold") == Json(30));
        QVERIFY(store.get("post_export_delay") == Json(3));
        QVERIFY(store.get("enable_auto_close") == Json(true));
        // Loading does not write the merged defaults back.
        QCOMPARE(read_text(file), std::string(R"({"render_stall_threshold": 30})"));

        // set saves at once. The key was not in the file, so it stands at its place among the
        // merged defaults, with 7 instead of 5.
        store.set("file_stable_count", 7);
        QCOMPARE(read_text(file), std::string("{\n"
                                              "  \"render_stall_threshold\": 30,\n"
                                              "  \"draft_load_timeout\": 60,\n"
                                              "  \"render_check_interval\": 2,\n"
                                              "  \"max_wait_hours\": 3,\n"
                                              "  \"file_stable_count\": 7,\n"
                                              "  \"min_file_size_mb\": 1,\n"
                                              "  \"post_export_delay\": 3,\n"
                                              "  \"enable_auto_close\": true\n"
                                              "}"));
    }

    void timeout_store_keeps_values_and_unknown_keys_in_the_form_read() {
        QTemporaryDir dir;
        const auto file = std::filesystem::path(dir.path().toStdString()) / "timeout_config.json";
        // An unknown key, a fraction and a whole number written as 2.0: a save must keep all three
        // in this form, and 2.0 must not turn into 2.
        write_text(file,
                   R"({"note": "备注", "render_check_interval": 0.5, "max_wait_hours": 2.0})");
        TimeoutConfig store(file);
        QVERIFY(store.get("render_check_interval").is_number_float());
        QCOMPARE(store.get_number("render_check_interval", 2), 0.5);
        QVERIFY(store.get("max_wait_hours").is_number_float());
        // Without a second argument a missing key gives null; with one, the caller's value.
        QVERIFY(store.get("missing").is_null());
        QVERIFY(store.get("missing", 9) == Json(9));
        QVERIFY(store.save());
        const std::string text = read_text(file);
        // A match at position 0 means that the text starts this way: the three keys read, then the
        // first default that the file lacks.
        QVERIFY(text.rfind("{\n  \"note\": \"备注\",\n  \"render_check_interval\": 0.5,\n"
                           "  \"max_wait_hours\": 2.0,\n  \"draft_load_timeout\": 60,",
                           0) == 0);
    }

    void timeout_store_falls_back_to_defaults_for_bad_files_data() {
        QTest::addColumn<QByteArray>("content");
        // Valid JSON that is not an object is treated like broken JSON, because there are no keys
        // to merge.
        QTest::newRow("list") << QByteArray("[1, 2, 3]");
        QTest::newRow("broken") << QByteArray("{\"render_stall_threshold\": ");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("number") << QByteArray("42");
        // The JSON around the string is well formed; the two bytes inside it can never occur in
        // UTF-8.
        QTest::newRow("invalid utf-8") << QByteArray("{\"a\": \"\xff\xfe\"}");
        // Reading or freeing a value this deep by plain recursion can exhaust the stack, which
        // would end the process instead of failing a check.
        QTest::newRow("nested 200,000 deep")
            << "{\"render_stall_threshold\": " + QByteArray(200000, '[') + QByteArray(200000, ']') +
                   "}";
    }
    // A bad file must lead to the complete defaults, with nothing taken over from the part that
    // could be read.
    void timeout_store_falls_back_to_defaults_for_bad_files() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const auto file = std::filesystem::path(dir.path().toStdString()) / "timeout_config.json";
        write_text(file, content.toStdString());
        TimeoutConfig store(file);
        QVERIFY(store.snapshot() == TimeoutConfig::DEFAULT_CONFIG);
        // The bad file stays until the next set overwrites it.
        QCOMPARE(read_text(file), content.toStdString());
        store.set("post_export_delay", 4);
        // A second store reads the file again, so this proves that set left valid JSON on disk and
        // not just the right value in memory.
        QVERIFY(TimeoutConfig(file).get("post_export_delay") == Json(4));
    }

    void timeout_store_number_reader_ignores_values_that_are_not_numbers() {
        QTemporaryDir dir;
        const auto file = std::filesystem::path(dir.path().toStdString()) / "timeout_config.json";
        write_text(file, R"({"render_stall_threshold": "abc"})");
        TimeoutConfig store(file);
        // The text "abc" cannot be used as a number, so 60 comes back, which is both the argument
        // here and the default of this key.
        QCOMPARE(store.get_number("render_stall_threshold", 60), 60.0);
    }

    void timeout_store_save_reports_failure() {
        QTemporaryDir dir;
        const auto file =
            std::filesystem::path(dir.path().toStdString()) / "no_such_folder" / "t.json";
        TimeoutConfig store(file);
        // save tells of the failure through its result and does not throw.
        QVERIFY(!store.save());
        store.set("max_wait_hours", 5);  // the failed save is silent; the value holds
        QVERIFY(store.get("max_wait_hours") == Json(5));
    }

    // prepare_config_dir answers with three things: the folder to use, a problem when no folder
    // can be used, and a notice when the fallback was taken. The folder is filled in even when
    // there is a problem, because the window must still start with it.
    void config_folder_is_created_or_its_problem_reported() {
        QTemporaryDir dir;
        const auto exe_dir = to_path(dir.path()) / "bin" / "tavrel";
        // Neither bin nor tavrel exists yet, so the missing parent folders have to be created as
        // well.
        const PreparedConfigDir ok = prepare_config_dir(exe_dir);
        QCOMPARE(ok.dir, exe_dir / "config");
        QVERIFY(std::filesystem::is_directory(ok.dir));
        QVERIFY2(ok.problem.empty(), ok.problem.c_str());
        QVERIFY(std::filesystem::is_empty(ok.dir));            // the write probe leaves nothing
        QVERIFY(prepare_config_dir(exe_dir).problem.empty());  // already there

        // A file where the folder should be: a message instead of a crash.
        const auto blocked = to_path(dir.path()) / "blocked";
        std::filesystem::create_directories(blocked);
        // A plain file named config takes the place of the folder. This blocks creation for any
        // user, even one whom permissions do not stop.
        write_text(blocked / "config", "x");
        const PreparedConfigDir bad = prepare_config_dir(blocked);
        QVERIFY(
            QString::fromStdString(bad.problem).startsWith(QStringLiteral("无法创建配置目录：")));

        // With a per-user folder to fall back on, the settings go there instead
        // (the program under "Program Files"), and the log says where.
        const auto user_dir = to_path(dir.path()) / "AppData" / "Roaming" / "Tavrel" / "config";
        const PreparedConfigDir moved = prepare_config_dir(blocked, user_dir);
        QCOMPARE(moved.dir, user_dir);
        QVERIFY2(moved.problem.empty(), moved.problem.c_str());
        QVERIFY(std::filesystem::is_directory(user_dir));
        QVERIFY(QString::fromStdString(moved.notice).contains(from_path(user_dir)));
        QCOMPARE(read_text(blocked / "config"), std::string("x"));  // left as it was
        // A usable program folder wins over the fallback, without a notice.
        const PreparedConfigDir beside = prepare_config_dir(exe_dir, user_dir);
        QCOMPARE(beside.dir, exe_dir / "config");
        QVERIFY(beside.notice.empty());
        // Both unusable: the program folder's problem is reported.
        write_text(to_path(dir.path()) / "nowhere", "x");
        // The fallback is blocked in the same way: its parent is a file, so no folder can be made
        // below it. The result then names the program folder, not the fallback.
        const PreparedConfigDir neither =
            prepare_config_dir(blocked, to_path(dir.path()) / "nowhere" / "config");
        QCOMPARE(neither.dir, blocked / "config");
        QVERIFY(
            QString::fromStdString(neither.problem).startsWith(QStringLiteral("无法创建配置目录：")));
        QVERIFY(neither.notice.empty());

        // The window still starts on such a folder and reports a failed save.
        MainAppOptions options;
        // This path is the plain file from above, so loading finds no settings and saving cannot
        // succeed.
        options.config_dir = bad.dir;
        auto prompts = std::make_shared<FakePrompts>();
        options.prompts = prompts;
        options.platform = std::make_shared<FakePlatform>();
        MainApp app(options);
        // Stopped so that the automatic search cannot add boxes or a save of its own to what is
        // checked here.
        app.auto_search_timer->stop();
        QVERIFY(app.timeout_config.snapshot() == TimeoutConfig::DEFAULT_CONFIG);
        app.save_config();
        QCOMPARE(prompts->boxes.back().title, QStringLiteral("错误"));
    }

    // Settings in a read-only folder beside the program are read; what is
    // saved goes to the user's folder, and the log says so.
    void read_only_settings_beside_the_program_are_read() {
#ifndef __linux__
        QSKIP("mounts a read-only volume");
#else
        QTemporaryDir dir;
        const auto exe_dir = to_path(dir.path()) / "bin";
        const auto config = exe_dir / "config";
        std::filesystem::create_directories(config);
        // A read-only mount stops even root from writing, which permission bits do not. Mounting
        // needs a special right, so the test is skipped where that is not given.
        if (::mount("tmpfs", config.c_str(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("mounting a volume needs the right to mount");
        // A failed check leaves the test by return, and this destructor still unmounts. It is
        // declared after dir and so runs before it; the temporary folder can then be removed with
        // nothing mounted inside.
        struct Unmount {
            std::filesystem::path at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{config};
        write_text(config / "app_config.json",
                   R"({"jianying_path": "D:/JianyingPro/JianyingPro.exe", "framerate": "60"})");
        write_text(config / "run_settings.json", R"({"draft_retries": 3})");
        // The settings had to be written while the volume was writable; from here on it is
        // read-only.
        QCOMPARE(::mount("tmpfs", config.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
        const auto user_dir = to_path(dir.path()) / "user" / "config";
        const PreparedConfigDir prepared = prepare_config_dir(exe_dir, user_dir);
        QCOMPARE(prepared.dir, user_dir);
        const QString notice = QString::fromStdString(prepared.notice);
        QVERIFY(notice.contains(QStringLiteral("已读取程序目录下只读的设置：app_config.json、run_settings.json")));
        // The values are read from the user's folder, so the first call must have brought the
        // files over from the read-only one.
        const std::optional<AppConfig> read = read_app_config(prepared.dir / "app_config.json");
        QVERIFY(read && read->framerate == QStringLiteral("60"));
        QCOMPARE(*read->jianying_path, QStringLiteral("D:/JianyingPro/JianyingPro.exe"));
        QCOMPARE(read_run_preferences(prepared.dir / "run_settings.json")->draft_retries, 3);
        // A second start keeps what the user's folder now holds.
        write_text(user_dir / "app_config.json", R"({"framerate": "25"})");
        prepare_config_dir(exe_dir, user_dir);
        QCOMPARE(*read_app_config(user_dir / "app_config.json")->framerate, QStringLiteral("25"));
#endif
    }

    // The default drafts folder lies under the user's local application data
    // folder, in whichever form that is given.
    void default_drafts_folder_follows_the_user_data() {
        QTest::addColumn<QString>("local_app_data");
        QTest::addColumn<QString>("drafts");
        const QString tail = QStringLiteral("\\JianyingPro\\User Data\\Projects\\com.lveditor.draft");
        QTest::newRow("a user") << QStringLiteral("C:\\Users\\李雷\\AppData\\Local")
                                << QStringLiteral("C:\\Users\\李雷\\AppData\\Local") + tail;
        QTest::newRow("Administrator")
            << QStringLiteral("C:\\Users\\Administrator\\AppData\\Local")
            << QStringLiteral("C:\\Users\\Administrator\\AppData\\Local") + tail;
        // Forward slashes become backslashes, and the separator at the end is dropped so that it
        // is not doubled before the tail.
        QTest::newRow("trailing separator, forward slashes")
            << QStringLiteral("D:/Profiles/wang/AppData/Local/")
            << QStringLiteral("D:\\Profiles\\wang\\AppData\\Local") + tail;
        // A null string and one of blanks only both count as not set and lead to the
        // Administrator's folder.
        QTest::newRow("not set") << QString()
                                 << QStringLiteral("C:\\Users\\Administrator\\AppData\\Local") + tail;
        QTest::newRow("blank") << QStringLiteral("  ")
                               << QStringLiteral("C:\\Users\\Administrator\\AppData\\Local") + tail;
    }
    void default_drafts_folder_follows_the_user() {
        QFETCH(QString, local_app_data);
        QFETCH(QString, drafts);
        // The folder is passed in as text and not taken from the environment, so Windows paths can
        // be checked on any system.
        QCOMPARE(drafts_root_under(local_app_data), drafts);
    }

    void fresh_start_shows_defaults_and_writes_nothing() {
        AppFixture f;
        MainApp& app = f.make();
        QVERIFY(app.windowTitle().startsWith(QStringLiteral("Tavrel V2.0")));
        QCOMPARE(app.jianying_path(), QString());
        // The current user's drafts folder (the Administrator's where
        // LOCALAPPDATA is not set, as off Windows).
        QCOMPARE(app.drafts_root(), drafts_root_under(qEnvironmentVariable("LOCALAPPDATA")));
        if (qEnvironmentVariableIsEmpty("LOCALAPPDATA"))
            QCOMPARE(app.drafts_root(),
                     QStringLiteral("C:\\Users\\Administrator\\AppData\\Local\\JianyingPro\\User "
                                    "Data\\Projects\\com.lveditor.draft"));
        QCOMPARE(app.export_folder(),
                 QDir::toNativeSeparators(QDir::homePath() + QStringLiteral("/Desktop")));
        QCOMPARE(app.resolution_var(), QStringLiteral("1920x1080"));
        QCOMPARE(app.framerate_var(), QStringLiteral("30"));
        // The whole list is compared: a fresh start logs the folder and nothing else, with no
        // warning about the missing file.
        QCOMPARE(log_messages(app),
                 QStringList{QStringLiteral("📁 配置文件目录: ") +
                             QDir::toNativeSeparators(from_path(f.config_dir()))});
        // No editor path: the automatic search is due half a second later.
        QVERIFY(app.auto_search_timer->isActive());
        QCOMPARE(app.auto_search_timer->interval(), 500);
        // The folder exists after the start but holds no file; defaults reach the disk when
        // something is saved.
        QVERIFY(std::filesystem::is_empty(f.config_dir()));
        QVERIFY(f.prompts->boxes.empty());
    }

    void start_up_search_runs_after_half_a_second_and_saves_what_it_finds() {
        AppFixture f;
        // The fake platform must know this path before the timer fires, as the search asks it
        // which programs exist.
        f.platform->existing.insert("C:\\Program Files\\JianyingPro\\JianyingPro.exe");
        MainApp& app = f.make();
        // The event loop has not run since make(), so the search cannot have started yet.
        QVERIFY(log_messages(app).size() == 1);
        // QTRY_COMPARE runs the event loop while it waits, which lets the 500 ms timer fire. The
        // folder line and three lines from the search make 4.
        QTRY_COMPARE(log_messages(app).size(), 4);
        QCOMPARE(log_messages(app).mid(1),
                 (QStringList{QStringLiteral("正在自动搜索剪映安装路径..."),
                              QStringLiteral("✅ 找到剪映程序：C:\\Program "
                                             "Files\\JianyingPro\\JianyingPro.exe"),
                              QStringLiteral("✅ 配置已保存")}));
        // The search saves by itself, and this save shows the same box as one the user asked for.
        QCOMPARE(f.prompts->boxes.size(), std::size_t(1));
        QVERIFY(f.prompts->boxes[0].text.startsWith(QStringLiteral("配置已保存到:\n")));
        QVERIFY(std::filesystem::exists(f.config_dir() / "app_config.json"));
    }

    void load_config_puts_stored_values_and_keeps_defaults_for_empty_ones() {
        AppFixture f;
        std::filesystem::create_directories(f.config_dir());
        // An empty string and null both stand for no value and leave the default in place; the
        // unknown key is ignored.
        write_text(f.config_dir() / "app_config.json",
                   R"({"jianying_path": "", "drafts_root": "/data/草稿", "export_folder": null,)"
                   R"( "resolution": "800x600", "framerate": "60", "extra": 1})");
        MainApp& app = f.make();
        QCOMPARE(app.jianying_path(), QString());
        QCOMPARE(app.drafts_root(), QStringLiteral("/data/草稿"));
        QCOMPARE(app.export_folder(), MainApp::default_export_folder());
        QCOMPARE(app.resolution_var(), QStringLiteral("800x600"));  // shown though not a choice
        QCOMPARE(app.framerate_var(), QStringLiteral("60"));
        QCOMPARE(log_messages(app).value(1), QStringLiteral("✅ 配置文件加载成功"));
        // The stored editor path is empty, which counts as no path, so the search is still due.
        QVERIFY(app.auto_search_timer->isActive());
    }

    void load_config_with_editor_path_does_not_schedule_the_search() {
        AppFixture f;
        std::filesystem::create_directories(f.config_dir());
        // The raw string leaves the double backslashes to JSON, which reads each pair as one:
        // D:\j\JianyingPro.exe.
        write_text(f.config_dir() / "app_config.json",
                   R"({"jianying_path": "D:\\j\\JianyingPro.exe"})");
        MainApp& app = f.make();
        QCOMPARE(app.jianying_path(), QStringLiteral("D:\\j\\JianyingPro.exe"));
        QVERIFY(!app.auto_search_timer->isActive());
    }

    void load_config_warns_about_unreadable_files_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("broken") << QByteArray("{\"drafts_root\": ");
        QTest::newRow("list") << QByteArray("[\"a\"]");
        // A file of no bytes is unreadable and brings a warning, unlike a missing file, which is
        // silent.
        QTest::newRow("empty") << QByteArray("");
        // A damaged file must not take the stack down at every start.
        QTest::newRow("nested 200,000 deep")
            << "{\"drafts_root\": " + QByteArray(200000, '[') + QByteArray(200000, ']') + "}";
    }
    void load_config_warns_about_unreadable_files() {
        QFETCH(QByteArray, content);
        AppFixture f;
        std::filesystem::create_directories(f.config_dir());
        write_text(f.config_dir() / "app_config.json", content.toStdString());
        MainApp& app = f.make();
        const QStringList messages = log_messages(app);
        // The folder line and one warning: a bad file is reported once and does not stop the
        // window from starting.
        QCOMPARE(messages.size(), 2);
        QVERIFY2(messages[1].startsWith(QStringLiteral("加载配置文件失败：")),
                 qPrintable(messages[1]));
        QVERIFY(app.log_text->toPlainText().size() > 0);
        QCOMPARE(app.drafts_root(), MainApp::default_drafts_root());
    }

    void save_config_writes_trimmed_paths_in_key_order() {
        AppFixture f;
        MainApp& app = f.make();
        // A search that fired during the test would save as well, and the counts of boxes and log
        // lines below would no longer hold.
        app.auto_search_timer->stop();
        // The blanks and the tab around the three paths must be gone from the file, while the text
        // inside them stays as typed.
        app.set_jianying_path(QStringLiteral(" /opt/剪映/JianyingPro.exe "));
        app.set_drafts_root(QStringLiteral("\t/data/drafts  "));
        app.set_export_folder(QStringLiteral("  /out/视频  "));
        app.set_resolution_var(QStringLiteral("3840x2160"));
        app.set_framerate_var(QStringLiteral("24"));
        app.save_config();
        const auto file = f.config_dir() / "app_config.json";
        // The order of the keys is fixed, Chinese text is written as UTF-8 and not as escapes, and
        // the frame rate is a string, not a number.
        QCOMPARE(read_text(file),
                 std::string("{\n"
                             "  \"jianying_path\": \"/opt/剪映/JianyingPro.exe\",\n"
                             "  \"drafts_root\": \"/data/drafts\",\n"
                             "  \"export_folder\": \"/out/视频\",\n"
                             "  \"resolution\": \"3840x2160\",\n"
                             "  \"framerate\": \"24\"\n"
                             "}"));
        QCOMPARE(log_messages(app).last(), QStringLiteral("✅ 配置已保存"));
        QCOMPARE(f.prompts->boxes.size(), std::size_t(1));
        QCOMPARE(f.prompts->boxes[0].kind, QStringLiteral("info"));
        QCOMPARE(f.prompts->boxes[0].title, QStringLiteral("提示"));
        QCOMPARE(f.prompts->boxes[0].text,
                 QStringLiteral("配置已保存到:\n") + QDir::toNativeSeparators(from_path(file)));

        // The next start reads back what was saved.
        MainAppOptions options;
        options.config_dir = f.config_dir();
        options.prompts = std::make_shared<FakePrompts>();
        options.platform = std::make_shared<FakePlatform>();
        // A second window on the same folder, with its own fakes, gets these values from the file
        // alone.
        MainApp again(options);
        QCOMPARE(again.jianying_path(), QStringLiteral("/opt/剪映/JianyingPro.exe"));
        QCOMPARE(again.export_folder(), QStringLiteral("/out/视频"));
        QCOMPARE(again.resolution_var(), QStringLiteral("3840x2160"));
        QCOMPARE(again.framerate_var(), QStringLiteral("24"));
    }

    void save_config_failure_is_logged_and_shown() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        // The configuration folder is gone and a file stands in its place.
        std::filesystem::remove_all(f.config_dir());
        write_text(f.config_dir(), "not a folder");
        app.save_config();
        QCOMPARE(f.prompts->boxes.size(), std::size_t(1));
        QCOMPARE(f.prompts->boxes[0].kind, QStringLiteral("error"));
        QCOMPARE(f.prompts->boxes[0].title, QStringLiteral("错误"));
        QVERIFY(f.prompts->boxes[0].text.startsWith(QStringLiteral("保存配置失败：")));
        // The log gets the same text as the box, so the reason can still be read after the box is
        // closed.
        QCOMPARE(log_messages(app).last(), f.prompts->boxes[0].text);
    }

    // Runs the reset twice in one window, first refused and then confirmed, so the first pass must
    // leave both the shown values and the file untouched for the second.
    void reset_config_asks_first_and_deletes_the_file() {
        AppFixture f;
        std::filesystem::create_directories(f.config_dir());
        write_text(f.config_dir() / "app_config.json",
                   R"({"jianying_path": "/j.exe", "framerate": "60"})");
        write_text(f.config_dir() / "timeout_config.json", R"({"max_wait_hours": 5})");
        MainApp& app = f.make();

        // The answer for the next question is set beforehand. After a refusal the question must be
        // the one box shown.
        f.prompts->answers = {false};
        app.reset_config();
        QCOMPARE(app.framerate_var(), QStringLiteral("60"));
        QVERIFY(std::filesystem::exists(f.config_dir() / "app_config.json"));
        QCOMPARE(f.prompts->boxes.size(), std::size_t(1));
        QCOMPARE(f.prompts->boxes[0].title, QStringLiteral("确认"));
        QCOMPARE(f.prompts->boxes[0].text,
                 QStringLiteral("恢复默认配置将清除当前设置，确认继续？"));

        f.prompts->answers = {true};
        app.reset_config();
        // The values in the window go back to the defaults at once, without a restart.
        QCOMPARE(app.jianying_path(), QString());
        QCOMPARE(app.framerate_var(), QStringLiteral("30"));
        QCOMPARE(app.resolution_var(), QStringLiteral("1920x1080"));
        QVERIFY(!std::filesystem::exists(f.config_dir() / "app_config.json"));
        // The reset deletes the application settings alone; the timeouts have their own file and
        // stay.
        QVERIFY(std::filesystem::exists(f.config_dir() / "timeout_config.json"));
        QCOMPARE(log_messages(app).last(), QStringLiteral("已恢复默认配置"));
        QCOMPARE(f.prompts->boxes.back().kind, QStringLiteral("info"));
        QCOMPARE(f.prompts->boxes.back().text, QStringLiteral("已恢复默认配置"));
        // The editor path is empty again, yet the search is not scheduled. A hit would save and so
        // write back the file that was just deleted.
        QVERIFY(!app.auto_search_timer->isActive());
    }
};

// MainApp is a window, so a GUI application object must exist before the tests run. The moc file
// below belongs to the Q_OBJECT class defined in this source file.
QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
