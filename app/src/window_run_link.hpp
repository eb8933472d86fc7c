// The window as a client of the run engine: what the engine tells it is
// posted to the window's thread through a RunLink, and the settings it reads
// come from the window's time-out store while the window lasts. The run keeps
// working (its posts dropped) when the window is gone.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "run_engine.hpp"
#include "run_events.hpp"

namespace tavrel {

class MainApp;

// The run's way to the window. The window detaches itself when it is
// destroyed; from then on posts are dropped and reads answer nothing. Posted
// calls run on the window's thread in the order they were posted. They wait in
// a queue of the link's own, under its mutex; the window is only woken through
// its event loop, so that no posted data crosses threads by Qt's event queue.
class RunLink {
  public:
    explicit RunLink(MainApp* app) : app_(app) {}
    // Queues `fn` to run on the window's thread (dropped once detached).
    void post(std::function<void(MainApp&)> fn);
    // Runs `fn` on the calling thread while the window cannot go away;
    // false (nothing run) once detached.
    bool with_app(const std::function<void(MainApp&)>& fn);
    void detach();
    // Runs the queued calls in order, each without the lock held (a call may
    // open a modal box). Window's thread only.
    void run_posted();

  private:
    std::mutex mutex_;
    MainApp* app_;
    std::deque<std::function<void(MainApp&)>> queue_;
    bool wake_pending_ = false;
};

// Each event becomes a call on the window's thread: the log view and the
// run's log file, the status label, the progress bar, the queue column, the
// output check ("检测文件") and the end of the run.
class WindowObserver : public RunObserver {
  public:
    explicit WindowObserver(std::shared_ptr<RunLink> link) : link_(std::move(link)) {}
    void log(const QString& message, const QString& tag) override;
    void status(const QString& text) override;
    void progress(int done, int total) override;
    void job_changed(const Job& job) override;
    void output_check_due(const RunQueue& run) override;
    void run_ended(const RunOutcome& outcome) override;

  private:
    std::shared_ptr<RunLink> link_;
};

// The window's time-out store and its session's pacing choice.
class WindowSettings : public RunSettings {
  public:
    explicit WindowSettings(std::shared_ptr<RunLink> link) : link_(std::move(link)) {}
    Json value(const std::string& key) override;
    QString pacing_choice() override;

  private:
    std::shared_ptr<RunLink> link_;
};

// Has the window start the editor ("启动剪映") and waits until it has; false
// when the window went away first.
bool launch_editor_through(const std::shared_ptr<RunLink>& link);

}  // namespace tavrel
