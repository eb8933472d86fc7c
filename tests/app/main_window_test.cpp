// The main window: layout, button states, draft scan, check marks, log and
// status, safe file names and closing.
#include <QComboBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <fstream>

#include "../support/file_times.hpp"
#include "app_test_support.hpp"
#include "kestrum/draft_folder.hpp"
#include "start_options.hpp"
#include "translations.hpp"

#ifdef __linux__
#include <sys/fsuid.h>
#include <unistd.h>
#endif

using namespace tavrel;
using namespace tavrel::testing;

namespace {

// A drafts folder with the given sub-folders and files.
struct DraftsFolder {
    // Deletes the folder and its contents when the object goes out of scope, so it has to outlive
    // the scans that read it.
    QTemporaryDir dir;
    std::filesystem::path root() const { return to_path(dir.path()); }
    // Returns the object itself so that calls can be chained. A folder that already exists is no
    // error.
    DraftsFolder& folder(const QString& name) {
        std::filesystem::create_directories(root() / to_path(name));
        return *this;
    }
    DraftsFolder& file(const QString& name) {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete on disk before the next step.
        std::ofstream(root() / to_path(name)) << "x";
        return *this;
    }
};

// A snapshot of four enabled flags that a test can compare in one go with a braced list such as
// {true, true, false, true}.
struct ButtonStates {
    bool scan, export_, stop, check;
};

ButtonStates states(const MainApp& app) {
    // The order must follow the fields of ButtonStates. They are all bool, so two swapped entries
    // would still compile.
    return {app.scan_btn->isEnabled(), app.export_btn->isEnabled(), app.stop_btn->isEnabled(),
            app.check_btn->isEnabled()};
}

// Plain structs get no comparison by themselves. A field added to ButtonStates has to be added
// here too, or a difference in it goes unnoticed.
bool operator==(const ButtonStates& a, const ButtonStates& b) {
    return a.scan == b.scan && a.export_ == b.export_ && a.stop == b.stop && a.check == b.check;
}

// Reads the rows in list order and includes rows hidden by the filter.
QStringList column(const MainApp& app, int c) {
    QStringList out;
    for (int i = 0; i < app.tree->topLevelItemCount(); ++i) {
        out << app.tree->topLevelItem(i)->text(c);
    }
    return out;
}

// The search goes down through nested containers and keeps duplicates, so a caller can count how
// often a text occurs.
QStringList button_texts(const QWidget& w) {
    QStringList out;
    for (auto* b : w.findChildren<QPushButton*>()) out << b->text();
    return out;
}

QStringList label_texts(const QWidget& w) {
    QStringList out;
    for (auto* l : w.findChildren<QLabel*>()) out << l->text();
    return out;
}

// Clicks the left button in the given column of the row.
void click_cell(MainApp& app, int row, int column) {
    // The rectangle is in viewport coordinates and depends on the layout, so the tests that click
    // show the window first.
    const QRect cell = app.tree->visualItemRect(app.tree->topLevelItem(row));
    // The header looks the position up by logical column, so the click still hits the named column
    // after columns have been moved.
    const int x = app.tree->header()->sectionViewportPosition(column) +
                  app.tree->header()->sectionSize(column) / 2;
    // The event goes to the viewport, not to the tree widget: the viewport is the part that
    // receives clicks on items.
    QTest::mouseClick(app.tree->viewport(), Qt::LeftButton, {}, QPoint(x, cell.center().y()));
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    // Texts, sizes and columns can be read from the hidden window; the order of the rows needs
    // real positions and is checked last, after the window is shown.
    void window_has_the_described_rows_and_widgets() {
        AppFixture f;
        MainApp& app = f.make();
        // The described title first, then the project's one version.
        QVERIFY(app.windowTitle().startsWith(QStringLiteral("Tavrel V2.0")));
        QCOMPARE(app.windowTitle(), QStringLiteral("Tavrel V2.0 (%1)").arg(tavrel_version()));
        QCOMPARE(app.size(), QSize(950, 850));

        const QStringList buttons = button_texts(app);
        for (const char* text :
             {"保存配置", "恢复默认", "自动搜索", "超时设置", "扫描草稿", "开始导出", "停止任务",
              "检测文件", "导出界面结构", "启动剪映", "全选", "取消全选"}) {
            // count() compares whole strings, so "全选" is not found inside "取消全选". The text is
            // passed on as the failure message, which tells which button is missing.
            QVERIFY2(buttons.count(QString::fromUtf8(text)) == 1, text);
        }
        // One for each of the three paths: editor, drafts and export folder.
        QCOMPARE(buttons.count(QStringLiteral("浏览")), 3);

        const QStringList labels = label_texts(app);
        for (const char* text :
             {"剪映路径:", "草稿路径:", "导出目录:", "(默认桌面)", "分辨率:", "帧率:",
              "进度:", "0/0", "就绪", "草稿列表（点击方框勾选）",
              "⚠️ 导出期间请保持剪映首页打开", "运行日志:"}) {
            QVERIFY2(labels.contains(QString::fromUtf8(text)), text);
        }
        // The stopwatch before "超时设置" where a font has it (on Windows Segoe
        // UI Emoji; left out where that font is missing, as under Wine), and
        // never taller than the button beside it.
        bool stopwatch_font = true;
#ifdef _WIN32
        stopwatch_font = QFontDatabase::hasFamily(QStringLiteral("Segoe UI Emoji"));
#endif
        // Compares in both directions: the label has to be there with the font and has to be
        // absent without it.
        QCOMPARE(labels.contains(QStringLiteral("⏱️")), stopwatch_font);
        for (const QLabel* label : app.findChildren<QLabel*>())
            if (label->text() == QStringLiteral("⏱️"))
                QVERIFY(label->maximumHeight() <= app.timeout_btn->sizeHint().height());
        // The folder is shown with the separators of the platform, so the expected text needs the
        // same conversion.
        QCOMPARE(app.config_label->text(), QStringLiteral("💾 配置文件: ") +
                                               QDir::toNativeSeparators(from_path(f.config_dir())));

        // Checking the count as well as one entry notices an added or dropped choice, not just a
        // renamed one.
        QCOMPARE(app.resolution_combo->count(), 3);
        QCOMPARE(app.resolution_combo->itemText(1), QStringLiteral("1280x720"));
        QCOMPARE(app.framerate_combo->count(), 5);
        QCOMPARE(app.framerate_combo->itemText(4), QStringLiteral("60"));
        // Read-only: the choice cannot be typed.
        QVERIFY(app.resolution_combo->lineEdit()->isReadOnly());
        QVERIFY(app.framerate_combo->lineEdit()->isReadOnly());
        QCOMPARE(app.progress->width(), 180);

        QCOMPARE(app.tree->columnCount(), 4);
        QCOMPARE(app.tree->headerItem()->text(3), QStringLiteral("队列状态"));
        QCOMPARE(app.tree->headerItem()->text(0), QStringLiteral("选择"));
        QCOMPARE(app.tree->headerItem()->text(1), QStringLiteral("草稿名称"));
        QCOMPARE(app.tree->headerItem()->text(2), QStringLiteral("文件状态"));
        QCOMPARE(app.tree->header()->sectionSize(0), 60);
        QCOMPARE(app.tree->header()->sectionSize(2), 100);
        QVERIFY(!app.tree->rootIsDecorated());
        QVERIFY(app.log_text->isReadOnly());

        // Rows from top to bottom.
        app.show();
        // Widgets get their final positions when the window is laid out, so coordinates are
        // compared after it is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        // A widget's own y() is relative to its parent. Mapping to the window makes widgets from
        // different containers comparable.
        auto y = [&](QWidget* w) { return w->mapTo(&app, QPoint(0, 0)).y(); };
        QVERIFY(y(app.save_config_btn) < y(app.jianying_entry));
        QVERIFY(y(app.jianying_entry) < y(app.drafts_entry));
        QVERIFY(y(app.drafts_entry) < y(app.export_entry));
        QVERIFY(y(app.export_entry) < y(app.resolution_combo));
        QVERIFY(y(app.resolution_combo) < y(app.scan_btn));
        QVERIFY(y(app.scan_btn) < y(app.tree));
        QVERIFY(y(app.tree) < y(app.select_all_btn));
        QVERIFY(y(app.select_all_btn) < y(app.log_text));
        // The configuration row's buttons sit at the right edge, saving rightmost.
        QVERIFY(app.save_config_btn->mapTo(&app, QPoint(app.save_config_btn->width(), 0)).x() >=
                app.width() - 12);
        // x() is relative to the parent widget, so the comparison relies on both buttons sharing
        // one container.
        QVERIFY(app.reset_config_btn->x() < app.save_config_btn->x());
    }

    // Takes one window through a successful, a refused and an empty scan in turn, so each step
    // also shows what is left over from the one before.
    void button_states_follow_the_table() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        // Before the first scan there is nothing to export or check, and scanning is the one
        // action of the four on offer.
        QVERIFY((states(app) == ButtonStates{true, false, false, false}));

        DraftsFolder drafts;
        drafts.folder(QStringLiteral("a"));
        app.set_drafts_root(drafts.dir.path());
        app.scan_drafts();
        QVERIFY((states(app) == ButtonStates{true, true, false, true}));

        // A refused scan changes nothing.
        app.set_drafts_root(drafts.dir.path() + QStringLiteral("/missing"));
        app.scan_drafts();
        QVERIFY((states(app) == ButtonStates{true, true, false, true}));
        // The row from the earlier scan is still there, which is why export and check may stay
        // enabled.
        QCOMPARE(app.tree->topLevelItemCount(), 1);

        // A scan that finds nothing disables both, though an earlier scan enabled them.
        DraftsFolder only_files;
        // A folder that exists but holds no sub-folder: the scan itself succeeds and replaces the
        // old list with an empty one.
        only_files.file(QStringLiteral("draft.json"));
        app.set_drafts_root(only_files.dir.path());
        app.scan_drafts();
        QVERIFY((states(app) == ButtonStates{true, false, false, false}));
        QCOMPARE(app.tree->topLevelItemCount(), 0);
        QCOMPARE(log_messages(app).last(), QStringLiteral("未扫描到任何草稿"));

        // Buttons that stay enabled whatever happens.
        for (QPushButton* b :
             {app.save_config_btn, app.reset_config_btn, app.auto_search_btn,
              app.browse_jianying_btn, app.browse_drafts_btn, app.browse_export_btn,
              app.timeout_btn, app.launch_btn, app.select_all_btn, app.deselect_all_btn}) {
            QVERIFY(b->isEnabled());
        }
    }

    // Of the four entries two are drafts: the plain file and the folder with a leading dot are
    // left out, while a dot inside a name does no harm.
    void scan_lists_ordinary_folders_only() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        DraftsFolder drafts;
        drafts.folder(QStringLiteral("旅行 vlog"))
            .folder(QStringLiteral("draft.two"))
            .folder(QStringLiteral(".recycle"))
            .file(QStringLiteral("root_meta_info.json"));
        // The blanks around the path have to be trimmed, or the folder would not be found.
        app.set_drafts_root(QStringLiteral("  ") + drafts.dir.path() + QStringLiteral(" "));
        app.scan_drafts();
        QStringList names = column(app, MainApp::name);
        // The folders are made within moments of each other, so their order by time is not
        // dependable; sorting the names makes the comparison stable.
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("draft.two"), QStringLiteral("旅行 vlog")}));
        QCOMPARE(column(app, MainApp::status), (QStringList{"☐", "☐"}));
        QCOMPARE(column(app, MainApp::file_status), (QStringList{"未检测", "未检测"}));
        QCOMPARE(log_messages(app).last(), QStringLiteral("草稿扫描完成，共读取到【2】个项目草稿"));

        // A new scan starts from unticked rows.
        app.select_all();
        // Together with the ticks this gives the next scan something to reset in both columns.
        app.tree->topLevelItem(0)->setText(MainApp::file_status, QStringLiteral("✅ 已存在"));
        app.scan_drafts();
        QCOMPARE(column(app, MainApp::status), (QStringList{"☐", "☐"}));
        QCOMPARE(column(app, MainApp::file_status), (QStringList{"未检测", "未检测"}));
    }

    // Drafts written by the toolkit: one folder per draft holding the meta and
    // content files, beside the editor's own root_meta_info.json.
    void scan_lists_drafts_made_by_the_toolkit() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        QTemporaryDir dir;
        const std::filesystem::path root = to_path(dir.path());
        // Lies beside the drafts and must not be counted as one; the message below speaks of
        // three.
        std::ofstream(root / "root_meta_info.json") << "{}";
        kestrum::DraftFolder folder(root);
        // The names mix blanks, an underscore, Chinese characters and full-width brackets, all of
        // which have to come through the scan unchanged.
        const std::vector<std::string> made{"片头 A", "draft_2", "旅行vlog（终版）"};
        for (const auto& name : made) folder.create_draft(name, 1920, 1080).save();
        // Makes sure the toolkit wrote its files where expected, so that a failure further down
        // points to the scan.
        for (const auto& name : made) {
            QVERIFY(std::filesystem::is_regular_file(root / to_path(QString::fromStdString(name)) /
                                                     "draft_content.json"));
        }

        app.set_drafts_root(dir.path());
        app.scan_drafts();
        QStringList names = column(app, MainApp::name);
        names.sort();
        QStringList expected;
        for (const auto& name : made) expected << QString::fromStdString(name);
        // Both lists are sorted the same way, because the order of creation says nothing about the
        // order of the rows.
        expected.sort();
        QCOMPARE(names, expected);
        QCOMPARE(log_messages(app).last(), QStringLiteral("草稿扫描完成，共读取到【3】个项目草稿"));
        QVERIFY(app.export_btn->isEnabled());
    }

    // Newest first by default, by name on request; the filter hides rows,
    // and "全选" ticks only the rows it shows.
    void list_sorts_by_time_or_name_and_filters() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        DraftsFolder drafts;
        drafts.folder(QStringLiteral("b old")).folder(QStringLiteral("a new")).folder(
            QStringLiteral("c middle"));
        // Minutes before now. The folders are created as b, a, c, while time gives a (10), c
        // (100), b (300) and name gives a, b, c, so all three orders differ.
        const std::pair<const char*, int> ages[] = {{"b old", 300}, {"a new", 10}, {"c middle", 100}};
        for (const auto& [name, minutes] : ages)
            kestrum::testing::back_date(drafts.root() / name, std::chrono::minutes(minutes));
        app.set_drafts_root(drafts.dir.path());
        app.scan_drafts();
        QCOMPARE(column(app, MainApp::name), (QStringList{"a new", "c middle", "b old"}));
        // The entry is looked up by its data, so the test depends neither on its position in the
        // box nor on its label.
        app.sort_combo->setCurrentIndex(app.sort_combo->findData(QStringLiteral("name")));
        QCOMPARE(column(app, MainApp::name), (QStringList{"a new", "b old", "c middle"}));

        // Upper case on purpose: the filter has to find "b old", which is row 1 in the order by
        // name, without regard to case.
        app.filter_entry->setText(QStringLiteral("OLD"));
        QVERIFY(!app.tree->topLevelItem(1)->isHidden());
        QVERIFY(app.tree->topLevelItem(0)->isHidden());
        QVERIFY(app.tree->topLevelItem(2)->isHidden());
        app.select_all();
        // The two hidden rows were skipped, so a draft the user cannot see is not picked for
        // export.
        QCOMPARE(app.get_selected(), QStringList{QStringLiteral("b old")});
        app.filter_entry->clear();
        QVERIFY(!app.tree->topLevelItem(0)->isHidden());
        // Re-sorting keeps the ticks.
        app.sort_combo->setCurrentIndex(app.sort_combo->findData(QStringLiteral("mtime")));
        // Back in order of time, "b old" is the last row, and its tick has moved with it from row
        // 1 to row 2.
        QCOMPARE(column(app, MainApp::status), (QStringList{"☐", "☐", "☑"}));
    }

    void scan_refuses_a_missing_folder_and_keeps_the_list() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        DraftsFolder drafts;
        drafts.folder(QStringLiteral("keep"));
        app.set_drafts_root(drafts.dir.path());
        app.scan_drafts();
        // Taken after the good scan, so the comparison at the end covers the refused scans alone.
        const int lines = log_lines(app).size();

        DraftsFolder other;
        other.file(QStringLiteral("plain_file"));
        // One path does not exist and the other is a plain file. Both get the same message, so it
        // is not enough that something exists at the path.
        for (const QString& bad : {other.dir.path() + QStringLiteral("/nope"),
                                   other.dir.path() + QStringLiteral("/plain_file")}) {
            app.set_drafts_root(bad);
            app.scan_drafts();
            QCOMPARE(f.prompts->boxes.back().kind, QStringLiteral("error"));
            QCOMPARE(f.prompts->boxes.back().title, QStringLiteral("路径错误"));
            QCOMPARE(f.prompts->boxes.back().text, QStringLiteral("草稿目录不存在：") + bad);
        }
        // The list still shows the last folder that could be read, although the path field now
        // names another.
        QCOMPARE(column(app, MainApp::name), QStringList{QStringLiteral("keep")});
        QCOMPARE(log_lines(app).size(), lines);
    }

    // Differs from a missing folder: the path passes the check for a folder, and the failure comes
    // when its entries are listed.
    void scan_of_an_unreadable_folder_says_so() {
#ifndef __linux__
        QSKIP("needs Linux file permissions");
#else
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        DraftsFolder drafts;
        drafts.folder(QStringLiteral("A"));
        app.set_drafts_root(drafts.dir.path());
        // A first scan while the folder is readable, so that the failing one has a row to remove
        // and enabled buttons to leave alone.
        app.scan_drafts();
        QCOMPARE(app.tree->topLevelItemCount(), 1);
        const ButtonStates before = states(app);
        // Searchable but not listable, for a user without the right to read it.
        std::filesystem::permissions(drafts.root(), std::filesystem::perms::owner_write |
                                                        std::filesystem::perms::owner_exec |
                                                        std::filesystem::perms::others_exec);
        // Another user has to pass through the parent to reach the drafts folder. The add option
        // leaves the parent's other permissions as they are.
        std::filesystem::permissions(drafts.root().parent_path(),
                                     std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        // Root reads anything: the scan runs as somebody else (file-system
        // identity of this thread only), which also drops root's override.
        const bool as_root = geteuid() == 0;
        // The scan is the one step between the two switches, so restoring the permissions below
        // runs with root's rights again.
        if (as_root) setfsuid(65534);
        app.scan_drafts();
        if (as_root) setfsuid(0);
        // Restored before the checks: a failing check leaves the function at once, and the
        // temporary folder could then no longer be listed for its removal.
        std::filesystem::permissions(drafts.root(), std::filesystem::perms::owner_all);
        QCOMPARE(app.tree->topLevelItemCount(), 0);
        // The list has been emptied, but the buttons keep the state of the last successful scan.
        QVERIFY(states(app) == before);
        const QString last = log_messages(app).last();
        // The text inside the bracket is the reason for the failure and varies, so just the part
        // before it is compared.
        QVERIFY2(last.startsWith(QStringLiteral("❌ 无法读取草稿目录：%1（").arg(drafts.dir.path())),
                 qPrintable(last));
        // Reported in the log alone, unlike a missing folder, which opens a box.
        QVERIFY(f.prompts->boxes.empty());
#endif
    }

    void start_problem_box_holds_back_the_editor_search() {
        // A box that looks at the search timer while it is open.
        struct Watching : FakePrompts {
            MainApp* app = nullptr;
            // Starts as true, so the check below also fails if no box was opened at all.
            bool search_pending_during_box = true;
            void error(const QString& t, const QString& x) override {
                // Looks at the timer before the base class records the box, that is, while the
                // caller is still waiting inside error().
                search_pending_during_box = app->auto_search_timer->isActive();
                FakePrompts::error(t, x);
            }
        };
        AppFixture f;
        auto prompts = std::make_shared<Watching>();
        // Replaced before make(), so that the window works with this object. The local pointer
        // keeps the derived type for reading the flag.
        f.prompts = prompts;
        MainApp& app = f.make();
        // The window does not exist until make() returns, so the link back to it is set afterwards
        // and before the first box.
        prompts->app = &app;
        // The starting condition: without a pending search there would be nothing to hold back.
        QVERIFY(app.auto_search_timer->isActive());  // no editor path yet
        app.show_start_problem(QStringLiteral("配置文件夹不可写"));
        QVERIFY(!prompts->search_pending_during_box);
        QCOMPARE(f.prompts->boxes.back().title, QStringLiteral("错误"));
        QCOMPARE(log_messages(app).last(), QStringLiteral("配置文件夹不可写"));
        // After the box the search still comes.
        QVERIFY(app.auto_search_timer->isActive());
        app.auto_search_timer->stop();
        app.set_jianying_path(QStringLiteral("C:/JianyingPro.exe"));
        // With a path set and the timer stopped, showing a problem must not start a search that
        // was not pending.
        app.show_start_problem(QStringLiteral("again"));
        QVERIFY(!app.auto_search_timer->isActive());
    }

    void message_boxes_speak_chinese() {
        // No translation anywhere: Qt's own texts stay.
        QCOMPARE(install_qt_chinese(*QCoreApplication::instance(), {QStringLiteral("/no/such")}),
                 QString());
        // Without a folder list the function looks in its usual places. It returns where it found
        // the translation, or an empty string if it found none.
        const QString from = install_qt_chinese(*QCoreApplication::instance());
        QVERIFY2(!from.isEmpty(), "qtbase_zh_CN.qm not found (package qt6-translations-l10n)");
        // Looks the texts up as Qt's own dialogs do, so the installed translation can be checked
        // without opening a box.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        // Compares the beginning only, because the translated text may carry its shortcut key
        // after the word.
        QVERIFY(QCoreApplication::translate("QPlatformTheme", "&Yes").startsWith(QStringLiteral("是")));
        QVERIFY(QCoreApplication::translate("QPlatformTheme", "&No").startsWith(QStringLiteral("否")));
    }

    // The refusal comes before the folder is read: the drafts folder is valid, yet no row appears
    // and the buttons keep their first state.
    void scan_without_editor_automation_is_refused() {
        AppFixture f;
        MainApp& app = f.make(/*automation=*/false);
        app.auto_search_timer->stop();
        DraftsFolder drafts;
        drafts.folder(QStringLiteral("a"));
        app.set_drafts_root(drafts.dir.path());
        app.scan_drafts();
        QCOMPARE(f.prompts->boxes.size(), std::size_t(1));
        QCOMPARE(f.prompts->boxes[0].kind, QStringLiteral("error"));
        QCOMPARE(f.prompts->boxes[0].title, QStringLiteral("依赖缺失"));
        // Asks for some explanation and leaves its wording open.
        QVERIFY(!f.prompts->boxes[0].text.isEmpty());
        QCOMPARE(app.tree->topLevelItemCount(), 0);
        QVERIFY((states(app) == ButtonStates{true, false, false, false}));

        // A platform that drives real windows is enough without the simulator.
        f.platform->ui_automation = true;
        app.scan_drafts();
        // Still the one box from the refused attempt, so this scan opened none.
        QCOMPARE(f.prompts->boxes.size(), std::size_t(1));
        QCOMPARE(app.tree->topLevelItemCount(), 1);
    }

    // A null QByteArray means that the variable is not set, which differs from a variable set to
    // some text.
    void simulator_is_switched_on_by_option_or_environment_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<bool>("on");
        QTest::newRow("nothing") << QStringList{"tavrel"} << QByteArray() << false;
        QTest::newRow("option") << QStringList{"tavrel", "--simulator"} << QByteArray() << true;
        // The first argument is the program's own name and does not count as an option, even if it
        // reads like one.
        QTest::newRow("program name only") << QStringList{"--simulator"} << QByteArray() << false;
        QTest::newRow("variable") << QStringList{"tavrel"} << QByteArray("1") << true;
        QTest::newRow("variable zero") << QStringList{"tavrel"} << QByteArray("0") << false;
        // Written with a capital letter, so the value has to be recognised as "off" in this
        // spelling too.
        QTest::newRow("variable false") << QStringList{"tavrel"} << QByteArray("False") << false;
    }
    void simulator_is_switched_on_by_option_or_environment() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, environment);
        QFETCH(bool, on);
        // isNull() and not isEmpty(): an empty value would still be a variable that is set.
        if (environment.isNull()) {
            qunsetenv("TAVREL_EDITOR_SIMULATOR");
        } else {
            qputenv("TAVREL_EDITOR_SIMULATOR", environment);
        }
        QCOMPARE(editor_simulator_requested(arguments), on);
        // The environment belongs to the whole process, so the variable is removed again before
        // the next row or test runs.
        qunsetenv("TAVREL_EDITOR_SIMULATOR");
    }

    // Sends real mouse events to the tree, so the link from a click to the tick is tested along
    // with the change of the cell.
    void clicks_tick_only_in_the_first_column() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        DraftsFolder drafts;
        drafts.folder(QStringLiteral("a")).folder(QStringLiteral("b")).folder(QStringLiteral("c"));
        app.set_drafts_root(drafts.dir.path());
        app.scan_drafts();
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        // The order of folders made at almost the same time is not fixed, so the test takes the
        // names as the list shows them.
        const QStringList names = column(app, MainApp::name);

        click_cell(app, 1, MainApp::name);
        click_cell(app, 1, MainApp::file_status);
        QCOMPARE(column(app, MainApp::status), (QStringList{"☐", "☐", "☐"}));

        click_cell(app, 1, MainApp::status);
        QCOMPARE(column(app, MainApp::status), (QStringList{"☐", "☑", "☐"}));
        // The selection is given as draft names, and row 1 is the one that was clicked.
        QCOMPARE(app.get_selected(), QStringList{names[1]});
        QCOMPARE(column(app, MainApp::file_status), (QStringList{"未检测", "未检测", "未检测"}));

        // A second click on the same cell takes the tick away again.
        click_cell(app, 1, MainApp::status);
        QCOMPARE(column(app, MainApp::status), (QStringList{"☐", "☐", "☐"}));

        // Below the last row there is no row to tick.
        const QRect last = app.tree->visualItemRect(app.tree->topLevelItem(2));
        // x = 30 lies inside the first column, which is 60 wide, so the click misses because there
        // is no row, not because of the column.
        QTest::mouseClick(app.tree->viewport(), Qt::LeftButton, {},
                          QPoint(30, last.bottom() + last.height() * 2));
        // The right button does not tick.
        const QRect first = app.tree->visualItemRect(app.tree->topLevelItem(0));
        // The same x in the first row: a left click here would tick, so the button makes the
        // difference.
        QTest::mouseClick(app.tree->viewport(), Qt::RightButton, {},
                          QPoint(30, first.center().y()));
        QCOMPARE(column(app, MainApp::status), (QStringList{"☐", "☐", "☐"}));

        // Ticking follows the displayed first column when columns are moved.
        app.tree->header()->moveSection(MainApp::name, 0);
        // The helper aims at the tick column, which is now displayed second, so nothing happens.
        click_cell(app, 0, MainApp::status);
        QCOMPARE(column(app, MainApp::status), (QStringList{"☐", "☐", "☐"}));
        // The name column is now displayed first, and a click on it sets the tick, which is still
        // stored in the status column.
        click_cell(app, 0, MainApp::name);
        QCOMPARE(column(app, MainApp::status), (QStringList{"☑", "☐", "☐"}));
    }

    void select_all_and_deselect_all_and_selected_order() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        DraftsFolder drafts;
        drafts.folder(QStringLiteral("x")).folder(QStringLiteral("y")).folder(QStringLiteral("z"));
        app.set_drafts_root(drafts.dir.path());
        app.scan_drafts();
        const QStringList names = column(app, MainApp::name);
        QCOMPARE(app.get_selected(), QStringList());

        app.select_all_btn->click();
        QCOMPARE(column(app, MainApp::status), (QStringList{"☑", "☑", "☑"}));
        // The selection comes back in the order of the list, not in the order of ticking.
        QCOMPARE(app.get_selected(), names);
        // Changes the cell directly. That get_selected() follows shows that the text of the cell
        // is itself the record of the tick.
        app.tree->topLevelItem(1)->setText(MainApp::status, MainApp::UNCHECKED);
        QCOMPARE(app.get_selected(), (QStringList{names[0], names[2]}));
        app.deselect_all_btn->click();
        QCOMPARE(column(app, MainApp::status), (QStringList{"☐", "☐", "☐"}));
        // Ticking and unticking touch neither the names nor their order.
        QCOMPARE(column(app, MainApp::name), names);
        QCOMPARE(app.get_selected(), QStringList());
    }

    // Checks the text first and the formatting second, on the same four lines; block n of the
    // document is line n of the log.
    void log_lines_carry_time_and_tag_colour() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        // Removes what the window logged while it was built, so that the lines and blocks below
        // count from zero.
        app.log_text->clear();
        app.log(QStringLiteral("第一行\n第二行"), QStringLiteral("error"));
        app.log(QStringLiteral("默认"));
        app.log(QStringLiteral("=================================================="),
                QStringLiteral("title"));
        const QStringList lines = log_lines(app);
        // The first message has a line break inside and takes two lines: 2 + 1 + 1 = 4.
        QCOMPARE(lines.size(), 4);
        // Hours run from 00 to 23, minutes and seconds from 00 to 59.
        const QRegularExpression stamped(
            QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d \\| "));
        QVERIFY2(stamped.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        // The stamp takes 11 characters: 8 for the time and 3 for the bar with its blanks.
        QCOMPARE(lines[0].mid(11), QStringLiteral("第一行"));
        QCOMPARE(lines[1], QStringLiteral("第二行"));  // no time on the continuation
        QVERIFY(stamped.match(lines[2]).hasMatch());
        QCOMPARE(lines[2].mid(11), QStringLiteral("默认"));

        auto colour_of_block = [&](int n) {
            // The first fragment stands for the whole line, which is enough while a line is
            // written in one format.
            QTextBlock block = app.log_text->document()->findBlockByNumber(n);
            return block.begin().fragment().charFormat().foreground().color().name();
        };
        QCOMPARE(colour_of_block(0), QStringLiteral("#d32f2f"));
        // The continuation has no time of its own but keeps the colour of its message.
        QCOMPARE(colour_of_block(1), QStringLiteral("#d32f2f"));
        // A message logged without a tag gets this colour.
        QCOMPARE(colour_of_block(2), QStringLiteral("#0288d1"));
        QCOMPARE(colour_of_block(3), QStringLiteral("#000000"));
        QTextBlock title = app.log_text->document()->findBlockByNumber(3);
        QVERIFY(title.begin().fragment().charFormat().font().bold());
        QCOMPARE(title.begin().fragment().charFormat().font().pointSize(), 10);

        const std::pair<const char*, const char*> tags[] = {
            {"success", "#388e3c"}, {"warning", "#f57c00"}, {"debug", "#7b1fa2"}};
        for (const auto& [tag, colour] : tags) {
            app.log(QStringLiteral("x"), QString::fromUtf8(tag));
            // A logged message ends with a line break, so the last block is empty and the text
            // sits in the one before it: with 6 blocks, numbers 0 to 5, that is block 4.
            QCOMPARE(colour_of_block(app.log_text->document()->blockCount() - 2),
                     QString::fromUtf8(colour));
        }
    }

    // The label shows the latest text alone; unlike the log it keeps no history.
    void update_status_replaces_the_label() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        QCOMPARE(app.status_label->text(), QStringLiteral("就绪"));
        app.update_status(QStringLiteral("渲染中: 草稿1"));
        QCOMPARE(app.status_label->text(), QStringLiteral("渲染中: 草稿1"));
    }

    // Each forbidden character turns into one underscore and neighbours are not merged, so "c*?"
    // becomes "c__".
    void safe_filename_replaces_nine_characters_and_trims_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("safe");
        QTest::newRow("marks") << QStringLiteral("a/b:c*?") << QStringLiteral("a_b_c__");
        QTest::newRow("all nine") << QStringLiteral("\\/:*?\"<>|") << QStringLiteral("_________");
        QTest::newRow("blanks around")
            << QStringLiteral("  draft 1 \t") << QStringLiteral("draft 1");
        // Nothing is left here, so a caller has to expect an empty result.
        QTest::newRow("only white space") << QStringLiteral(" \t\n ") << QString();
        // Trimming removes white space and no dots, so the leading dots stay.
        QTest::newRow("dots and CJK stay")
            << QStringLiteral("..旅行.v2") << QStringLiteral("..旅行.v2");
        QTest::newRow("device name stays") << QStringLiteral("CON") << QStringLiteral("CON");
        // " |x| " ends as "_x_": the blanks go, while the underscores that replaced the outer
        // marks stay.
        QTest::newRow("trim after replacing") << QStringLiteral(" |x| ") << QStringLiteral("_x_");
    }
    void safe_filename_replaces_nine_characters_and_trims() {
        QFETCH(QString, raw);
        QFETCH(QString, safe);
        QCOMPARE(MainApp::safe_filename(raw), safe);
    }

    // The window is shown first, so that closing it is a real change from visible to hidden.
    void closing_without_a_run_asks_nothing() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        app.show();
        QVERIFY(app.close());
        QVERIFY(f.prompts->boxes.empty());
        QVERIFY(!app.isVisible());
    }

    void closing_during_a_run_clears_the_flag_and_tells_the_user() {
        AppFixture f;
        MainApp& app = f.make();
        app.auto_search_timer->stop();
        app.show();
        // Set by hand, with no export behind it: the test is about how closing reacts to the flag.
        app.is_running = true;
        // Closing is accepted during a run as well; the user gets a notice, not a question that
        // could hold the window open.
        QVERIFY(app.close());
        // The flag is cleared in the course of closing, which is how the end of the run is
        // requested.
        QVERIFY(!app.is_running);
        QCOMPARE(f.prompts->boxes.size(), std::size_t(1));
        QCOMPARE(f.prompts->boxes[0].kind, QStringLiteral("info"));
        QCOMPARE(f.prompts->boxes[0].title, QStringLiteral("提示"));
        QCOMPARE(f.prompts->boxes[0].text, QStringLiteral("正在终止导出任务，请等待片刻关闭窗口"));
    }
};

// As the tests use widgets, the main() made here has to create the application object before any
// window is built.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
