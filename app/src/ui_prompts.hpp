// Everything the window asks of the user through a modal box or a chooser.
// The program shows Qt's boxes; tests put a scripted stand-in here so that
// nothing ever waits for a click.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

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

// The real boxes and choosers, parented to `parent` (which may change later).
class QtUiPrompts : public UiPrompts {
  public:
    explicit QtUiPrompts(QWidget* parent = nullptr) : parent_(parent) {}
    void set_parent(QWidget* parent) { parent_ = parent; }

    void info(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    std::optional<QString> choose_folder(const QString& title) override;
    std::optional<QString> choose_file(const QString& title, const QStringList& filters) override;

  private:
    QWidget* parent_;
};

}  // namespace tavrel
