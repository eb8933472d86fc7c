// The timeout settings dialog: rows, ranges, saving row by row, reset, cancel.
#include "timeout_dialog.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <fstream>

#include "app_test_support.hpp"

using namespace tavrel;
using namespace tavrel::testing;

namespace {

// Follows the order in which timeout_vars is stored, so the tests can compare the texts position
// by position with the row order checked in the first test.
QStringList texts(TimeoutSettingsDialog& d) {
    QStringList out;
    for (const auto& [key, spin] : d.timeout_vars) out << spin->text();
    return out;
}

// The file is written before f.make(), so the values are in place when the window starts. Empty
// content writes no file, and the app then begins with its defaults: 60, 60, 3, 5 and 3 in row
// order. The unnamed stream closes at the end of its statement, which puts the text on disk before
// the next line runs.
MainApp& app_with_timeouts(AppFixture& f, const std::string& content) {
    std::filesystem::create_directories(f.config_dir());
    if (!content.empty()) std::ofstream(f.config_dir() / "timeout_config.json") << content;
    MainApp& app = f.make();
    // Stopped so that its timeouts cannot act on the window while a test runs the event loop.
    app.auto_search_timer->stop();
    return app;
}

}  // namespace

class TimeoutDialogTest : public QObject {
    Q_OBJECT

  private slots:
    // Just one of the five keys is stored. Its row must show 45 rather than the default 60, while
    // the other four rows fall back to their defaults.
    void dialog_shows_five_rows_with_the_store_values() {
        AppFixture f;
        MainApp& app = app_with_timeouts(f, R"({"render_stall_threshold": 45})");
        app.timeout_btn->click();
        auto* d = app.findChild<TimeoutSettingsDialog*>();
        QVERIFY(d);
        QVERIFY(d->isVisible());
        QCOMPARE(d->windowTitle(), QStringLiteral("⏱️ 超时与监控设置"));
        QCOMPARE(d->size(), QSize(520, 480));
        QCOMPARE(d->minimumSize(), d->maximumSize());  // not resizable
        QCOMPARE(d->windowModality(), Qt::ApplicationModal);

        // The order counts, not just the set of keys: saving goes through the rows in this order,
        // so it decides which values are stored before a bad row stops the save.
        std::vector<std::string> keys;
        for (const auto& [key, spin] : d->timeout_vars) keys.push_back(key);
        QVERIFY((keys == std::vector<std::string>{"draft_load_timeout", "render_stall_threshold",
                                                  "max_wait_hours", "file_stable_count",
                                                  "post_export_delay"}));
        QCOMPARE(texts(*d), (QStringList{"60", "45", "3", "5", "3"}));

        const std::tuple<const char*, int, int> ranges[] = {{"draft_load_timeout", 5, 300},
                                                            {"render_stall_threshold", 10, 300},
                                                            {"max_wait_hours", 1, 12},
                                                            {"file_stable_count", 3, 20},
                                                            {"post_export_delay", 1, 30}};
        for (const auto& [key, lo, hi] : ranges) {
            QCOMPARE(d->spin_box(key)->minimum(), lo);
            QCOMPARE(d->spin_box(key)->maximum(), hi);
        }
        // The texts are compared whole, including the two blanks in front of each hint. A label
        // that is missing is named in the failure message.
        QStringList labels;
        for (auto* l : d->findChildren<QLabel*>()) labels << l->text();
        for (const char* text :
             {"超时与监控设置", "草稿加载超时:", "渲染卡死检测:", "最大等待时长:", "文件稳定判定:",
              "导出后延迟:", "秒", "小时", "次", "  💡 等待草稿打开的最大时间",
              "  💡 文件无变化多久视为卡死", "  💡 单个草稿最大等待时间",
              "  💡 连续多少次检测无变化视为稳定", "  💡 导出完成后等待时间"}) {
            QVERIFY2(labels.contains(QString::fromUtf8(text)), text);
        }
        // Only one dialog at a time.
        QCOMPARE(app.open_timeout_settings(), d);
        // The second open returned the same pointer; the count also rules out an extra dialog
        // created beside it.
        QCOMPARE(app.findChildren<TimeoutSettingsDialog*>().size(), 1);
    }

    // The read-only line edit blocks typing but not stepping, so this row cannot hold text that is
    // no number. The render_stall_threshold row shows that the lock is not common to all rows.
    void max_wait_hours_changes_only_by_its_arrows() {
        AppFixture f;
        MainApp& app = app_with_timeouts(f, "");
        auto* d = app.open_timeout_settings();
        FreeSpinBox* hours = d->spin_box("max_wait_hours");
        QVERIFY(hours->lineEdit()->isReadOnly());
        QVERIFY(!d->spin_box("render_stall_threshold")->lineEdit()->isReadOnly());
        hours->stepBy(1);
        QCOMPARE(hours->text(), QStringLiteral("4"));
        // Steps stop at the limits instead of being refused: 4 + 100 ends at 12, and 12 - 100 then
        // ends at 1.
        hours->stepBy(100);
        QCOMPARE(hours->text(), QStringLiteral("12"));
        hours->stepBy(-100);
        QCOMPARE(hours->text(), QStringLiteral("1"));
        // A typed value outside the range steps back into it.
        FreeSpinBox* stall = d->spin_box("render_stall_threshold");
        // set_text accepts 500 although the maximum is 300. Stepping up by one must not give 501:
        // the result is brought back to 300, so even an upward step lowers the value.
        stall->set_text(QStringLiteral("500"));
        stall->stepBy(1);
        QCOMPARE(stall->text(), QStringLiteral("300"));
    }

    // The range binds the arrows only; saving asks just for a whole number. The two keys in the
    // start file have no row in the dialog and show whether a save rewrites the file without
    // losing them.
    void saving_stores_typed_values_even_outside_the_range() {
        AppFixture f;
        MainApp& app =
            app_with_timeouts(f, R"({"render_check_interval": 0.5, "min_file_size_mb": 2})");
        // A successful save destroys the dialog. QPointer turns null when that happens, where a
        // plain pointer would dangle.
        QPointer<TimeoutSettingsDialog> d = app.open_timeout_settings();
        // Selecting first makes the typed digits replace the 60 shown; otherwise they would be
        // added to it.
        d->spin_box("render_stall_threshold")->lineEdit()->selectAll();
        QTest::keyClicks(d->spin_box("render_stall_threshold")->lineEdit(), QStringLiteral("500"));
        // Blanks around the number and a leading plus sign are accepted, so this is stored as the
        // number 7, not as text.
        d->spin_box("post_export_delay")->set_text(QStringLiteral(" +7 "));
        d->save_btn->click();
        COMPARE_JSON(app.timeout_config.get("render_stall_threshold"), Json(500));
        COMPARE_JSON(app.timeout_config.get("post_export_delay"), Json(7));
        QCOMPARE(log_messages(app).last(), QStringLiteral("✅ 超时设置已保存"));
        // The dialog may go away only after the click has returned, so this check keeps the event
        // loop running until the pointer is null.
        QTRY_VERIFY(d.isNull());  // closed and gone
        const Json written = read_json_file(f.config_dir() / "timeout_config.json");
        COMPARE_JSON(written.at("render_stall_threshold"), Json(500));
        // Values the dialog does not offer keep their file values.
        COMPARE_JSON(written.at("render_check_interval"), Json(0.5));
        COMPARE_JSON(written.at("min_file_size_mb"), Json(2));
        QVERIFY(f.prompts->boxes.empty());
    }

    // Rows are stored one at a time, with no rollback. 90 in the first row is kept, "abc" in the
    // second stops the save, and the valid 9 in the fourth is never reached.
    void a_bad_row_stops_the_save_after_storing_the_rows_before_it() {
        AppFixture f;
        MainApp& app = app_with_timeouts(f, "");
        QPointer<TimeoutSettingsDialog> d = app.open_timeout_settings();
        d->spin_box("draft_load_timeout")->set_text(QStringLiteral("90"));
        d->spin_box("render_stall_threshold")->set_text(QStringLiteral("abc"));
        d->spin_box("file_stable_count")->set_text(QStringLiteral("9"));
        // Taken before the save, to show that a refused one adds no line to the log, neither
        // success nor error.
        const int lines = log_lines(app).size();
        QVERIFY(!app.save_timeout_settings(d));
        QCOMPARE(f.prompts->boxes.size(), std::size_t(1));
        QCOMPARE(f.prompts->boxes[0].kind, QStringLiteral("error"));
        QCOMPARE(f.prompts->boxes[0].title, QStringLiteral("错误"));
        QCOMPARE(f.prompts->boxes[0].text, QStringLiteral("请输入有效的数字"));
        // The dialog stays open after a refusal, so the user can correct the row and save again.
        QVERIFY(!d.isNull() && d->isVisible());
        QCOMPARE(log_lines(app).size(), lines);

        // The file is written although the save failed: it holds the new 90 and the defaults 60
        // and 5 for the rows that were not stored.
        const Json written = read_json_file(f.config_dir() / "timeout_config.json");
        COMPARE_JSON(written.at("draft_load_timeout"), Json(90));
        COMPARE_JSON(written.at("render_stall_threshold"), Json(60));
        COMPARE_JSON(written.at("file_stable_count"), Json(5));
        COMPARE_JSON(app.timeout_config.get("file_stable_count"), Json(5));
    }

    // Nothing is typed here. The stored 2.5 is shown unrounded, and that text alone makes the save
    // fail, because a fraction is no whole number. This is the last row, so the four before it
    // have been stored by then.
    void a_stored_fraction_is_shown_and_refused_on_save() {
        AppFixture f;
        MainApp& app = app_with_timeouts(f, R"({"post_export_delay": 2.5})");
        auto* d = app.open_timeout_settings();
        QCOMPARE(d->spin_box("post_export_delay")->text(), QStringLiteral("2.5"));
        QVERIFY(!app.save_timeout_settings(d));
        QCOMPARE(f.prompts->boxes.back().text, QStringLiteral("请输入有效的数字"));
        COMPARE_JSON(app.timeout_config.get("post_export_delay"), Json(2.5));
        COMPARE_JSON(app.timeout_config.get("max_wait_hours"), Json(3));  // earlier rows stored
    }

    void reset_then_cancel_changes_nothing() {
        AppFixture f;
        MainApp& app = app_with_timeouts(f, R"({"draft_load_timeout": 120, "max_wait_hours": 8})");
        QPointer<TimeoutSettingsDialog> d = app.open_timeout_settings();
        QCOMPARE(texts(*d), (QStringList{"120", "60", "8", "5", "3"}));
        // Reset changes the texts of the rows only: 120 becomes 60 and 8 becomes 3, while the
        // store still holds 120 and 8 when cancel closes the dialog.
        d->reset_btn->click();
        QCOMPARE(texts(*d), (QStringList{"60", "60", "3", "5", "3"}));
        d->cancel_btn->click();
        QTRY_VERIFY(d.isNull());
        COMPARE_JSON(app.timeout_config.get("draft_load_timeout"), Json(120));
        COMPARE_JSON(app.timeout_config.get("max_wait_hours"), Json(8));
        COMPARE_JSON(read_json_file(f.config_dir() / "timeout_config.json"),
                 Json::parse(R"({"draft_load_timeout": 120, "max_wait_hours": 8})"));
    }

    // The 0 in the invalid rows is a filler that is never compared.
    void whole_number_parsing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qlonglong>("value");
        QTest::newRow("plain") << "42" << true << 42LL;
        QTest::newRow("blanks and sign") << "  -7 " << true << -7LL;
        QTest::newRow("plus") << "+15" << true << 15LL;
        QTest::newRow("letters") << "abc" << false << 0LL;
        QTest::newRow("fraction") << "2.5" << false << 0LL;
        QTest::newRow("empty") << "" << false << 0LL;
        QTest::newRow("sign only") << "-" << false << 0LL;
        QTest::newRow("inner blank") << "1 2" << false << 0LL;
        // Twenty digits, beyond the 64-bit maximum of 9223372036854775807. Overflow has to give no
        // value, not a wrapped or capped one.
        QTest::newRow("too large") << "99999999999999999999" << false << 0LL;
        // The lowest value has a magnitude one above the highest, so a parser that reads the
        // digits as a positive number and negates them afterwards would refuse it.
        QTest::newRow("lowest") << "-9223372036854775808" << true
                                << std::numeric_limits<qlonglong>::min();
    }
    void whole_number_parsing() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qlonglong, value);
        const auto parsed = parse_whole_number(text);
        QCOMPARE(parsed.has_value(), valid);
        // An empty result must not be dereferenced, hence the condition. The cast gives both sides
        // the same type, which QCOMPARE needs.
        if (valid) QCOMPARE(static_cast<qlonglong>(*parsed), value);
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included below for the
// slots to be found and linked.
QTEST_MAIN(TimeoutDialogTest)
#include "timeout_dialog_test.moc"
