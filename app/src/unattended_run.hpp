// The unattended mode with the window shown (--auto-run): prompts that never
// wait (each box goes to stderr and the log), the run started from the
// command line, its log echoed to stdout, Ctrl+C / SIGTERM stopping it like
// "停止任务", and the exit code of how it ended. --headless runs without the
// window (headless_run.hpp).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "console_prompts.hpp"
#include "start_options.hpp"

namespace tavrel {

class MainApp;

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
