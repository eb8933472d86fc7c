// The export run's test bed (export_run_test.cpp, render_monitor_test.cpp):
// a window, a simulated editor and their folders on one virtual clock, and
// the hand-over of a worker thread's calls to the main thread.
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "kestrum/automation/editor_simulator.hpp"
#include "simulator_mode.hpp"

namespace tavrel::testing {

int count_prefix(const QStringList& lines, const QString& prefix) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const QString& l) { return l.startsWith(prefix); }));
}

// What a test's scheduled event on the worker thread has the main thread do
// (click a button, close the window), run by wait_for_worker's loop. Handed
// over under a std::mutex, not through Qt's event queue: the thread sanitizer
// cannot see Qt's own lock, and would report the hand-over as a race.
class MainThreadCalls {
  public:
    // From the worker thread: runs `f` on the main thread, returns once it has.
    void run_and_wait(const std::function<void()>& f) {
        std::promise<void> done;
        std::future<void> ran = done.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back([&] {
                f();
                done.set_value();
            });
        }
        ran.wait();
    }
    void run_pending() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            now.swap(pending_);
        }
        for (auto& f : now) f();
    }

  private:
    std::mutex mutex_;
    std::vector<std::function<void()>> pending_;
};

inline MainThreadCalls& main_thread_calls() {
    static MainThreadCalls calls;
    return calls;
}

// Lets the worker run, applying its posts, until it has ended.
inline void wait_for_worker(std::shared_future<void> finished) {
    while (finished.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        main_thread_calls().run_pending();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A platform that lists the editor's process while `editor_running` holds;
// the process list can be made unreadable.
class ProcessPlatform : public FakePlatform {
  public:
    bool editor_running = true;
    bool list_fails = false;
    std::vector<kestrum::automation::ProcessInfo> list_processes() override {
        if (list_fails) throw kestrum::automation::PlatformError("no process list");
        if (!editor_running) return {};
        return {{42, "JianyingPro.exe"}};
    }
};

// A window, a simulated editor and their folders, all on one virtual clock.
struct RunBed {
    QTemporaryDir dir;
    std::filesystem::path root{dir.path().toStdString()};
    std::filesystem::path drafts = root / "drafts";
    std::filesystem::path output = root / "output";
    std::filesystem::path editor_out = root / "editor_exports";
    std::filesystem::path exe = root / "JianyingPro.exe";
    std::shared_ptr<kestrum::VirtualClock> clock = std::make_shared<kestrum::VirtualClock>();
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    kestrum::automation::sim::EditorOptions editor;
    std::unique_ptr<kestrum::automation::sim::EditorSimulator> simulator;
    std::unique_ptr<MainApp> app;

    explicit RunBed(const QStringList& names) {
        for (const QString& n : names) std::filesystem::create_directories(drafts / n.toStdString());
        std::filesystem::create_directories(output);
        std::filesystem::create_directories(editor_out);
        std::ofstream(exe) << "editor";
        editor.drafts_root = drafts;
        editor.export_folder = editor_out;
    }

    // The window with the simulator wired as the program wires it.
    MainApp& make() {
        std::filesystem::create_directories(root / "config");
        MainAppOptions options;
        options.config_dir = root / "config";
        options.prompts = prompts;
        options.clock = clock;
        options.editor_simulator = true;
        app = std::make_unique<MainApp>(options);
        app->auto_search_timer->stop();
        app->set_jianying_path(QString::fromStdString(exe.string()));
        app->set_drafts_root(QString::fromStdString(drafts.string()));
        app->set_export_folder(QString::fromStdString(output.string()));
        simulator = attach_editor_simulator(*app, *clock, editor);
        app->scan_drafts();
        // One attempt per draft: the outcome counts below are those of a
        // single try (retries have tests of their own).
        app->set_draft_retries(0);
        return *app;
    }

    void run() {
        app->select_all();
        app->start_export();
        QVERIFY(app->worker_finished().valid());
        wait_for_worker(app->worker_finished());
    }

    QStringList messages() const { return log_messages(*app); }
};

}  // namespace tavrel::testing
