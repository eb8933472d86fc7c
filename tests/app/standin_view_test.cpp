// The editor stand-in's face: the simulated editor's tree shown as widgets
// whose accessible type, name, description and class name are the tree's,
// nested and ordered as the tree, kept in step as the editor changes, and
// reacting only to real input (a click on a control or on what it holds,
// Escape on a window).
#include "standin_view.hpp"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/clock.hpp"
#include "settings_file.hpp"

namespace sim = kestrum::automation::sim;
using kestrum::automation::ControlType;
using kestrum::automation::ElementPtr;
using tavrel::standin::MirrorWidget;
using tavrel::standin::StandinView;
using namespace std::chrono_literals;

namespace {

QAccessible::Role role_of(ControlType type) {
    switch (type) {
        case ControlType::window:
            return QAccessible::Window;
        case ControlType::group:
            return QAccessible::Grouping;
        case ControlType::text:
            return QAccessible::StaticText;
        case ControlType::button:
            return QAccessible::Button;
        default:
            return QAccessible::Client;
    }
}

// Every control of the simulated tree below `element` against the widgets
// below `widget`: what UI Automation reads of each, and the order. Returns
// the first difference, or an empty text.
QString compare(const ElementPtr& element, QWidget* widget, const QString& where = {}) {
    const QString here = where + QStringLiteral("/") + QString::fromStdString(element->name());
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(widget);
    if (!shown) return here + QStringLiteral(": no accessible interface");
    if (shown->role() != role_of(element->control_type()))
        return here + QStringLiteral(": role %1").arg(shown->role());
    if (shown->text(QAccessible::Name) != QString::fromStdString(element->name()))
        return here + QStringLiteral(": name ") + shown->text(QAccessible::Name);
    if (shown->text(QAccessible::Description) !=
        QString::fromStdString(element->full_description()))
        return here + QStringLiteral(": description ") + shown->text(QAccessible::Description);
    const QString class_name = QString::fromLatin1(widget->metaObject()->className());
    if (class_name != QString::fromStdString(element->class_name()))
        return here + QStringLiteral(": class ") + class_name;
    const std::vector<ElementPtr> children = element->children();
    if (shown->childCount() != static_cast<int>(children.size()))
        return here + QStringLiteral(": %1 children, not %2")
                          .arg(shown->childCount())
                          .arg(children.size());
    for (size_t i = 0; i < children.size(); ++i) {
        auto* child = qobject_cast<QWidget*>(shown->child(static_cast<int>(i))->object());
        if (!child) return here + QStringLiteral(": child %1 is not a widget").arg(i);
        if (QString difference = compare(children[i], child, here); !difference.isEmpty())
            return difference;
    }
    return {};
}

// A simulated editor over two drafts, on a virtual clock, with its view.
struct Bed {
    QTemporaryDir dir;
    kestrum::VirtualClock clock;
    std::unique_ptr<sim::EditorSimulator> editor;
    std::unique_ptr<StandinView> view;

    explicit Bed(sim::EditorVariant variant = {}) {
        const QDir root(dir.path() + QStringLiteral("/drafts"));
        for (const QString& name : {QStringLiteral("旅行 一"), QStringLiteral("旅行 二")}) {
            root.mkpath(name);
            QFile content(root.filePath(name + QStringLiteral("/draft_content.json")));
            content.open(QIODevice::WriteOnly);
            content.write("{}");
        }
        sim::EditorOptions options;
        options.drafts_root = tavrel::to_path(root.path());
        options.export_folder = tavrel::to_path(dir.path() + QStringLiteral("/exports"));
        options.variant = std::move(variant);
        editor = std::make_unique<sim::EditorSimulator>(clock, options);
        view = std::make_unique<StandinView>(editor->automation());
        view->sync();
    }

    MirrorWidget* main() const { return view->windows().at(0); }
    QString differences() const {
        return compare(editor->main_window(), view->widget_of(editor->main_window().get()));
    }
    // The widget of the first control below the main window described `description`.
    MirrorWidget* described(const std::string& description) const {
        std::vector<ElementPtr> stack{editor->main_window()};
        while (!stack.empty()) {
            ElementPtr node = stack.back();
            stack.pop_back();
            if (node->full_description() == description) return view->widget_of(node.get());
            for (const ElementPtr& child : node->children()) stack.push_back(child);
        }
        return nullptr;
    }
    // A left click at the widget's centre; false when there is no widget.
    bool click(QWidget* widget) {
        if (!widget) return false;
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        return true;
    }
    // Lets the simulated editor react, then mirrors it.
    void settle() {
        clock.advance(10s);
        view->sync();
    }
};

}  // namespace

class StandinViewTest : public QObject {
    Q_OBJECT
  private slots:
    void mirrorsEveryScreenThroughAWholeExport();
    void mirrorsAnotherVersionOfTheEditor();
    void clicksReachOnlyTheControlUnderThem();
};

// Home page, edit window, export dialog with its option pop-up, render and
// success button: at each step the widgets read as the simulated tree.
void StandinViewTest::mirrorsEveryScreenThroughAWholeExport() {
    Bed bed;
    QCOMPARE(bed.view->windows().size(), size_t(1));
    QCOMPARE(bed.main()->windowTitle(), QStringLiteral("剪映专业版"));
    QCOMPARE(bed.differences(), QString());

    // A click on the draft's title lands on its tile, which opens the draft.
    QVERIFY(bed.click(bed.described("HomePageDraftTitle:旅行 二")));
    bed.settle();
    QCOMPARE(bed.editor->screen(), sim::EditorScreen::edit);
    QCOMPARE(bed.editor->current_draft(), std::optional<std::string>("旅行 二"));
    QCOMPARE(QString::fromLatin1(bed.main()->metaObject()->className()),
             QStringLiteral("MainWindow_QMLTYPE_1"));
    QCOMPARE(bed.differences(), QString());

    QVERIFY(bed.click(bed.described("MainWindowTitleBarExportBtn")));
    bed.settle();
    QCOMPARE(bed.editor->screen(), sim::EditorScreen::export_dialog);
    QCOMPARE(bed.differences(), QString());

    // The resolution list opens its options over the dialog; one is chosen.
    QVERIFY(bed.click(bed.described("ExportSharpnessInput")));
    bed.settle();
    MirrorWidget* option = bed.described("ExportSharpnessOption:4K");
    QVERIFY(option);
    QVERIFY(option->isVisible());
    QCOMPARE(bed.differences(), QString());
    QVERIFY(bed.click(option));
    bed.settle();
    QCOMPARE(bed.editor->resolution(), std::string("4K"));
    QVERIFY(!bed.described("ExportSharpnessOption:4K"));  // the pop-up closed
    QCOMPARE(bed.differences(), QString());

    QVERIFY(bed.click(bed.described("ExportOkBtn")));
    bed.clock.advance(60s);
    bed.view->sync();
    QCOMPARE(bed.editor->exports().size(), size_t(1));
    QVERIFY(bed.editor->exports()[0].finished);
    QVERIFY(bed.described("ExportSucceedCloseBtn"));
    QCOMPARE(bed.differences(), QString());

    // The success button closes the dialog: the edit window is back.
    QVERIFY(bed.click(bed.described("ExportSucceedCloseBtn")));
    bed.settle();
    QCOMPARE(bed.editor->screen(), sim::EditorScreen::edit);
    QCOMPARE(bed.differences(), QString());
}

// A variant renames class names and descriptions and nests the tiles' content
// one level deeper: the widgets show exactly that, and a click inside a tile
// still opens its draft.
void StandinViewTest::mirrorsAnotherVersionOfTheEditor() {
    sim::EditorVariant variant;
    variant.version = "9.9.0";
    variant.renames = {{"HomePage_QMLTYPE_0", "HomePage_QMLTYPE_31"},
                       {"HomePageDraftTitle", "DraftCardTitle"}};
    variant.nest = {"HomePageDraftItem"};
    Bed bed(variant);
    QCOMPARE(QString::fromLatin1(bed.main()->metaObject()->className()),
             QStringLiteral("HomePage_QMLTYPE_31"));
    QCOMPARE(bed.differences(), QString());
    MirrorWidget* title = bed.described("DraftCardTitle:旅行 一");
    QVERIFY(title);
    QCOMPARE(QString::fromLatin1(title->parentWidget()->metaObject()->className()),
             QStringLiteral("VariantNestGroup"));
    QVERIFY(bed.click(title));
    bed.settle();
    QCOMPARE(bed.editor->current_draft(), std::optional<std::string>("旅行 一"));
    QCOMPARE(bed.differences(), QString());

    // Escape on the window closes the export dialog it shows.
    bed.editor->open_export_dialog();
    bed.view->sync();
    QCOMPARE(bed.editor->screen(), sim::EditorScreen::export_dialog);
    QTest::keyClick(bed.main(), Qt::Key_Escape);
    bed.settle();
    QCOMPARE(bed.editor->screen(), sim::EditorScreen::edit);
    QCOMPARE(bed.differences(), QString());
}

// Only a control the editor reacts to takes a click; one that does not passes
// it to the control holding it, and a click on nothing that reacts is lost.
void StandinViewTest::clicksReachOnlyTheControlUnderThem() {
    Bed bed;
    QCOMPARE(bed.differences(), QString());
    QVERIFY(bed.click(bed.described("HomePageStartCreateBtn")));  // no reaction in the editor
    QVERIFY(bed.click(bed.described("HomePageCloudEntry")));
    bed.settle();
    QCOMPARE(bed.editor->screen(), sim::EditorScreen::home);
    // The press on one control and the release on another is no click.
    MirrorWidget* title = bed.described("HomePageDraftTitle:旅行 一");
    QVERIFY(title);
    QTest::mousePress(title, Qt::LeftButton, {}, title->rect().center());
    QTest::mouseRelease(title, Qt::LeftButton, {}, title->rect().center() + QPoint(0, 400));
    bed.settle();
    QCOMPARE(bed.editor->screen(), sim::EditorScreen::home);
    QVERIFY(bed.click(title));
    bed.settle();
    QCOMPARE(bed.editor->screen(), sim::EditorScreen::edit);
}

QTEST_MAIN(StandinViewTest)
#include "standin_view_test.moc"
