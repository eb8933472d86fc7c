// "检查剪映界面" in the window: the dialog runs the editor check in the
// background on the simulator, names the change an editor update needs,
// saves it as the settings folder's profile (keeping the one that was there)
// and the window's next run uses it; on today's editor nothing is to change.
#include "editor_check_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <fstream>
#include <sstream>

#include "editor_tools.hpp"
#include "export_run_bed.hpp"

using namespace tavrel;
using namespace tavrel::testing;
namespace fs = std::filesystem;

namespace {

std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class W>
W* widget(QWidget* parent, const char* name) {
    W* w = parent->findChild<W*>(QString::fromLatin1(name));
    if (!w) qFatal("no widget %s", name);
    return w;
}

// The environment variable set for one case, and removed after it; the
// profile of the process back to the built-in one.
struct CaseEnvironment {
    explicit CaseEnvironment(const QByteArray& variant) {
        if (variant.isEmpty())
            qunsetenv("TAVREL_SIMULATOR_VARIANT");
        else
            qputenv("TAVREL_SIMULATOR_VARIANT", variant);
    }
    ~CaseEnvironment() {
        qunsetenv("TAVREL_SIMULATOR_VARIANT");
        set_editor_profile(nullptr);
    }
};

// Opens the dialog with the window's button and starts the check with its
// button; returns the dialog once the check has ended.
EditorCheckDialog* run_check(MainApp& app) {
    QTest::mouseClick(app.editor_check_btn, Qt::LeftButton);
    auto* dialog = app.findChild<EditorCheckDialog*>();
    if (!dialog) return nullptr;
    auto* run = widget<QPushButton>(dialog, "run_check_btn");
    QTest::mouseClick(run, Qt::LeftButton);
    return dialog;
}

}  // namespace

class EditorCheckDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { qputenv("TAVREL_SIMULATOR_SPEED", "10"); }

    // An editor whose export path label was renamed in an update.
    void the_check_mends_the_profile_for_an_updated_editor() {
        RunBed bed({"A", "B"});
        const fs::path variant = bed.root / "variant.json";
        std::ofstream(variant)
            << R"({"version": "7.0.1", "rename": {"ExportPath": "ExportFilePath"}})";
        CaseEnvironment env(QByteArray::fromStdString(variant.string()));
        // A profile of the user's own is already in the settings folder.
        fs::create_directories(bed.root / "config");
        const fs::path profile = bed.root / "config" / "editor_profile.json";
        const std::string users_own =
            "{\n  \"format\": 1,\n  \"editor_versions\": \"mine\",\n  \"selectors\": {}\n}\n";
        std::ofstream(profile, std::ios::binary) << users_own;

        MainApp& app = bed.make();
        // The check runs in real time: the editor's readiness, not fixed pauses.
        app.pacing_override = QStringLiteral("adaptive");
        QCOMPARE(app.tree->topLevelItemCount(), 2);
        app.tree->setCurrentItem(app.tree->topLevelItem(1));
        const QString current = app.tree->topLevelItem(1)->text(MainApp::Column::name);

        QTest::mouseClick(app.editor_check_btn, Qt::LeftButton);
        auto* dialog = app.findChild<EditorCheckDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        auto* drafts = widget<QComboBox>(dialog, "draft_combo");
        QCOMPARE(drafts->count(), 2);
        QCOMPARE(drafts->currentText(), current);
        QVERIFY(widget<QCheckBox>(dialog, "test_export_box")->isChecked());
        auto* run = widget<QPushButton>(dialog, "run_check_btn");
        auto* save = widget<QPushButton>(dialog, "save_profile_btn");
        QVERIFY(run->isEnabled());
        QVERIFY(!save->isEnabled());

        QTest::mouseClick(run, Qt::LeftButton);
        // The check runs in the background: the window answers, and neither
        // another check nor an export can start meanwhile.
        QCOMPARE(widget<QLabel>(dialog, "check_progress_label")->text(),
                 QStringLiteral("正在走查剪映的界面…"));
        QVERIFY(!run->isEnabled());
        QVERIFY(!app.export_btn->isEnabled());
        QVERIFY(!app.start_export());
        QCOMPARE(bed.prompts->boxes.back().text,
                 QStringLiteral("正在检查剪映界面，检查结束后再导出"));
        QVERIFY(!dialog->start_check());

        QTRY_VERIFY_WITH_TIMEOUT(!dialog->checking(), 120000);
        auto* outcome = widget<QLabel>(dialog, "outcome_label");
        const QString report = widget<QPlainTextEdit>(dialog, "report_text")->toPlainText();
        QVERIFY2(outcome->text().contains(QStringLiteral(
                     "export.path_label：Text 描述含 \"ExportPath\"，深度 2 → Text 描述含 "
                     "\"ExportFilePath\"，深度 2（依据：用新的值再次走查时找到了它）\n")),
                 qPrintable(outcome->text() + "\n" + report));
        QVERIFY2(outcome->text().contains(QStringLiteral("用这些修改再走查一遍：通过")),
                 qPrintable(outcome->text()));
        QVERIFY2(report.contains(QStringLiteral("需要修改的键：export.path_label")),
                 qPrintable(report));
        QVERIFY(run->isEnabled());
        QVERIFY(app.export_btn->isEnabled());
        QVERIFY(save->isEnabled());
        // The check's own test draft is gone again.
        QCOMPARE(QDir(from_path(bed.drafts)).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 (QStringList{"A", "B"}));

        if (const QString folder = qEnvironmentVariable("TAVREL_PICTURES_DIR"); !folder.isEmpty())
            QVERIFY(dialog->grab().save(QDir(folder).filePath(QStringLiteral("mend-dialog.png"))));

        QTest::mouseClick(save, Qt::LeftButton);
        const QString saved = widget<QLabel>(dialog, "save_label")->text();
        QVERIFY2(saved.contains(QStringLiteral("原来的配置已保存为 ")), qPrintable(saved));
        QVERIFY(!save->isEnabled());
        // Only the changed key; the user's own profile kept beside it as it was.
        const auto written = nlohmann::ordered_json::parse(file_bytes(profile));
        QCOMPARE(written["selectors"].size(), std::size_t{1});
        QVERIFY(written["selectors"].contains("export.path_label"));
        QVERIFY(written["selectors"].dump().find("ExportFilePath") != std::string::npos);
        const QStringList kept = QDir(from_path(bed.root / "config"))
                                     .entryList({QStringLiteral("editor_profile.before-*.json")});
        QCOMPARE(kept.size(), 1);
        QVERIFY2(saved.contains(kept.first()), qPrintable(saved));
        QCOMPARE(file_bytes(bed.root / "config" / to_path(kept.first())), users_own);

        // The window's next run uses the saved profile: one draft exports.
        const std::string first =
            app.tree->topLevelItem(0)->text(MainApp::Column::name).toStdString();
        app.tree->topLevelItem(0)->setText(MainApp::Column::status, MainApp::CHECKED);
        QVERIFY(app.start_export());
        wait_for_worker(app.worker_finished());
        QVERIFY(app.last_outcome());
        QCOMPARE(app.last_outcome()->exit_code(), 0);
        QVERIFY(fs::file_size(bed.output / first / (first + ".mp4")) > 0);
    }

    // Today's editor: nothing to change, nothing to save.
    void todays_editor_needs_no_change() {
        RunBed bed({"A"});
        CaseEnvironment env({});
        MainApp& app = bed.make();
        // The check runs in real time: the editor's readiness, not fixed pauses.
        app.pacing_override = QStringLiteral("adaptive");
        EditorCheckDialog* dialog = run_check(app);
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->checking(), 120000);
        auto* outcome = widget<QLabel>(dialog, "outcome_label");
        QVERIFY2(outcome->text() == QStringLiteral("剪映的界面与配置相符，不用修改"),
                 qPrintable(outcome->text() + "\n" +
                            widget<QPlainTextEdit>(dialog, "report_text")->toPlainText()));
        QVERIFY(!widget<QPushButton>(dialog, "save_profile_btn")->isEnabled());
        QVERIFY(!fs::exists(bed.root / "config" / "editor_profile.json"));
    }
};

QTEST_MAIN(EditorCheckDialogTest)
#include "editor_check_dialog_test.moc"
