// Qt's message boxes and file choosers as the window's prompts.
#pragma once

#include "ui_prompts.hpp"

class QWidget;

namespace tavrel {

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
