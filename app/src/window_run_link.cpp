/*
 * Carries calls from the run's thread to the window through one locked queue. Observer events are
 * posted and return at once, settings are read directly under the lock, and the editor launch
 * posts a call and waits for it. Once detach() has cleared the window pointer, posts are dropped
 * and reads give default values.
 */
#include "window_run_link.hpp"

#include <QMetaObject>
#include <future>

#include "main_app.hpp"

namespace tavrel {

void RunLink::post(std::function<void(MainApp&)> fn) {
    std::lock_guard lock(mutex_);
    if (!app_) return;
    queue_.push_back(std::move(fn));
    // One wake serves all calls queued before run_posted finds the queue empty.
    if (!wake_pending_) {
        wake_pending_ = true;
        QMetaObject::invokeMethod(app_, "run_posted", Qt::QueuedConnection);
    }
}

void RunLink::run_posted() {
    for (;;) {
        std::function<void(MainApp&)> fn;
        MainApp* app = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || !app_) {
                // Cleared under the lock that saw the queue empty, so the next post is sure to
                // send a new wake.
                wake_pending_ = false;
                return;
            }
            fn = std::move(queue_.front());
            queue_.pop_front();
            app = app_;
        }
        fn(*app);
    }
}

bool RunLink::with_app(const std::function<void(MainApp&)>& fn) {
    // Held while fn runs, so detach() waits for it; fn must not call back into this link, or it
    // deadlocks.
    std::lock_guard lock(mutex_);
    if (!app_) return false;
    fn(*app_);
    return true;
}

void RunLink::detach() {
    std::lock_guard lock(mutex_);
    app_ = nullptr;
    // Also destroys what the dropped calls captured, which releases a waiting
    // launch_editor_through.
    queue_.clear();
}

void WindowObserver::log(const QString& message, const QString& tag) {
    link_->post([message, tag](MainApp& app) { app.log(message, tag); });
}

void WindowObserver::status(const QString& text) {
    link_->post([text](MainApp& app) { app.update_status(text); });
}

void WindowObserver::progress(int done, int total) {
    link_->post([done, total](MainApp& app) { app.set_export_progress(done, total); });
}

void WindowObserver::job_changed(const Job& job) {
    link_->post([job](MainApp& app) { app.show_job_state(job); });
}

void WindowObserver::output_check_due(const RunQueue& run) {
    // The pointer refers to the lambda's copy and is valid only during the call.
    link_->post([run](MainApp& app) { app.check_files_after(&run); });
}

void WindowObserver::run_ended(const RunOutcome& outcome) {
    link_->post([outcome](MainApp& app) {
        app.set_last_outcome(outcome);
        app.finish_export_ui();
    });
}

Json WindowSettings::value(const std::string& key) {
    Json value;
    link_->with_app([&](MainApp& app) { value = app.timeout_config.get(key); });
    return value;
}

QString WindowSettings::pacing_choice() {
    QString text;
    link_->with_app([&](MainApp& app) { text = app.pacing_override; });
    return text;
}

// Must not run on the window's thread, which would wait for a call only it can run.
bool launch_editor_through(const std::shared_ptr<RunLink>& link) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> launched = done->get_future();
    link->post([done](MainApp& app) {
        app.launch_jianying();
        done->set_value();
    });
    // Leaves the posted call as the promise's sole owner; otherwise dropping it would leave get()
    // waiting forever.
    done.reset();
    try {
        launched.get();  // broken promise when the window went away
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

}  // namespace tavrel
