// A small Qt Widgets window that the UI Automation tests drive: built like the
// editor (a Qt program whose classes carry Qt's _QMLTYPE marks), it logs what
// reaches it, one event a line, to a file.
//
//   kestrum_win_qt_target LOG TITLE X Y
//
// The window TITLE (class PanelWindow_QMLTYPE_12), 480x360 at X,Y:
//   a group "设置" (class SettingsGroup_QMLTYPE_3) holding
//     a text "导出路径" described "ExportPath" (class ExportPathLabel, a Q_OBJECT class)
//     a button "确定" described "ok-in-settings"
//   a group "操作" (class ActionsGroup_QMLTYPE_4) holding
//     a button "确定" described "ok-in-actions"
//     a button "对话框" that opens a modal dialog "导出完成" with a button "关闭"
//     a button "移除" that removes the label "临时"
//     a text "临时"
// Logged: "ready", "clicked <description or name>", "escape", "dialog shown",
// "dialog closed", "removed". The window closes itself after two minutes.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QFile* g_log = nullptr;

void log(const QString& line) {
    g_log->write((line + "\n").toUtf8());
    g_log->flush();
}

}  // namespace

class PanelWindow_QMLTYPE_12 : public QWidget {
    Q_OBJECT
  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) log("escape");
        QWidget::keyPressEvent(event);
    }
};

class SettingsGroup_QMLTYPE_3 : public QGroupBox {
    Q_OBJECT
  public:
    using QGroupBox::QGroupBox;
};

class ActionsGroup_QMLTYPE_4 : public QGroupBox {
    Q_OBJECT
  public:
    using QGroupBox::QGroupBox;
};

class ExportPathLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
};

namespace {

QPushButton* button(const QString& text, const QString& description, QWidget* parent) {
    auto* made = new QPushButton(text, parent);
    if (!description.isEmpty()) made->setAccessibleDescription(description);
    QObject::connect(made, &QPushButton::clicked, [text, description] {
        log("clicked " + (description.isEmpty() ? text : description));
    });
    return made;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) return 100;
    QFile file(args[1]);
    if (!file.open(QIODevice::Append)) return 2;
    g_log = &file;

    PanelWindow_QMLTYPE_12 window;
    window.setWindowTitle(args[2]);
    window.setGeometry(args[3].toInt(), args[4].toInt(), 480, 360);
    auto* layout = new QVBoxLayout(&window);

    auto* settings = new SettingsGroup_QMLTYPE_3("设置", &window);
    auto* settings_layout = new QVBoxLayout(settings);
    auto* path = new ExportPathLabel("导出路径", settings);
    path->setAccessibleName("导出路径");
    path->setAccessibleDescription("ExportPath");
    settings_layout->addWidget(path);
    settings_layout->addWidget(button("确定", "ok-in-settings", settings));
    layout->addWidget(settings);

    auto* actions = new ActionsGroup_QMLTYPE_4("操作", &window);
    auto* actions_layout = new QVBoxLayout(actions);
    actions_layout->addWidget(button("确定", "ok-in-actions", actions));
    QPushButton* open_dialog = button("对话框", "", actions);
    actions_layout->addWidget(open_dialog);
    QPushButton* remove = button("移除", "", actions);
    actions_layout->addWidget(remove);
    auto* temporary = new QLabel("临时", actions);
    temporary->setAccessibleName("临时");
    actions_layout->addWidget(temporary);
    layout->addWidget(actions);

    QObject::connect(open_dialog, &QPushButton::clicked, [&window] {
        QDialog dialog(&window);
        dialog.setWindowTitle("导出完成");
        dialog.setGeometry(window.x() + 60, window.y() + 60, 240, 120);
        auto* dialog_layout = new QVBoxLayout(&dialog);
        QPushButton* close = button("关闭", "", &dialog);
        dialog_layout->addWidget(close);
        QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
        QTimer::singleShot(0, [] { log("dialog shown"); });
        dialog.exec();
        log("dialog closed");
    });
    QObject::connect(remove, &QPushButton::clicked, [&temporary] {
        delete temporary;
        temporary = nullptr;
        log("removed");
    });

    QTimer::singleShot(120000, &app, &QApplication::quit);
    window.show();
    QTimer::singleShot(0, [] { log("ready"); });
    return app.exec();
}

#include "qt_target.moc"
