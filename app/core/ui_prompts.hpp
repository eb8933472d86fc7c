// Everything a run asks of the user through a modal box or a chooser. The
// window shows Qt's boxes, unattended runs write lines (ConsolePrompts); tests
// put a scripted stand-in here so that nothing ever waits for a click.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tavrel {

class UiPrompts {
  public:
    virtual ~UiPrompts() = default;

    virtual void info(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void error(const QString& title, const QString& text) = 0;
    // True on "yes".
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;

    // The chosen folder or file, or nothing when the chooser was cancelled.
    virtual std::optional<QString> choose_folder(const QString& title) = 0;
    // `filters` are Qt name filters, e.g. "可执行文件 (*.exe)".
    virtual std::optional<QString> choose_file(const QString& title,
                                               const QStringList& filters) = 0;
};

}  // namespace tavrel
