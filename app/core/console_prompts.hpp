// Prompts of unattended runs: boxes become lines on stderr ("tavrel: 标题:
// 文本") and in the run's log; questions are answered "no", choosers
// cancelled. Nothing ever waits.
#pragma once

#include <QString>
#include <functional>

#include "ui_prompts.hpp"

namespace tavrel {

class ConsolePrompts : public UiPrompts {
  public:
    // Where the lines also go (the run's log); set once the log exists.
    std::function<void(const QString& text, const QString& tag)> log;
    int errors = 0;  // warning and error boxes shown

    void info(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    std::optional<QString> choose_folder(const QString& title) override;
    std::optional<QString> choose_file(const QString& title, const QStringList& filters) override;

  private:
    void say(const QString& kind, const QString& title, const QString& text);
};

}  // namespace tavrel
