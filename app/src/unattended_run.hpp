// The unattended mode (--auto-run, --headless): prompts that never wait (each
// box goes to stderr and the log), the run started from the command line,
// its log echoed to stdout, Ctrl+C / SIGTERM stopping it like "停止任务", and
// the exit code of how it ended.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "start_options.hpp"
#include "ui_prompts.hpp"

namespace tavrel {

class MainApp;

// Boxes become lines on stderr ("tavrel: 标题: 文本") and in the window's log;
// questions are answered "no", choosers cancelled. Counts the refusals.
class ConsolePrompts : public UiPrompts {
  public:
    // Where the lines also go (the window's log); set once the window exists.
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

// Drives one unattended run on `window` and quits the application with its
// exit code: 0, 1, 2 (could not start) or 130 (stopped).
class UnattendedRun : public QObject {
    Q_OBJECT
  public:
    UnattendedRun(MainApp& window, StartOptions options, bool echo_log);
    // Begins on the event loop (after `delay_ms`).
    void start(int delay_ms = 0);
    // The exit code once the run has ended (-1 before).
    int exit_code() const { return exit_code_; }
    // Stops like "停止任务" (a signal's way in).
    void request_stop();

  signals:
    void done(int exit_code);

  private:
    void begin();
    void finish(int code);
    void echo();

    MainApp& window_;
    StartOptions options_;
    bool echo_log_;
    qsizetype printed_ = 0;
    int exit_code_ = -1;
    bool stop_logged_ = false;
};

// Ctrl+C and SIGTERM: the first asks the run to stop (as "停止任务"), a
// second one ends the program at once with 130. Polled by the event loop.
void install_stop_signals(UnattendedRun& run);

}  // namespace tavrel
