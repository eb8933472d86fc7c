// A window, a simulated editor and their folders on one virtual clock, for
// tests that drive whole export runs (queue, report, unattended mode).
#pragma once

#include <QtTest/QtTest>
#include <chrono>

#include "app_test_support.hpp"
#include "sim_folders.hpp"

namespace tavrel::testing {

inline void wait_for_run(MainApp& app) {
    using namespace std::chrono_literals;
    auto finished = app.worker_finished();
    QVERIFY(finished.valid());
    pump_until([&] { return finished.wait_for(0ms) == std::future_status::ready; });
}

struct SimBed : SimFolders {
    std::shared_ptr<UiPrompts> prompts = std::make_shared<FakePrompts>();
    std::unique_ptr<MainApp> app;

    SimBed(std::filesystem::path folder, const QStringList& names)
        : SimFolders(std::move(folder), names) {}

    MainApp& make() {
        make_simulator();
        MainAppOptions options;
        options.config_dir = config;
        options.prompts = prompts;
        options.platform = platform;
        options.automation = simulator->automation();
        options.clock = clock;
        options.editor_simulator = true;
        app = std::make_unique<MainApp>(options);
        app->auto_search_timer->stop();
        app->set_jianying_path(from_path(exe));
        app->set_drafts_root(from_path(drafts));
        app->set_export_folder(from_path(output));
        return *app;
    }

    // Scans, ticks everything and runs to the end.
    void run_all() {
        app->scan_drafts();
        app->select_all();
        QVERIFY(app->start_export());
        wait_for_run(*app);
    }

    FakePrompts& fake_prompts() { return static_cast<FakePrompts&>(*prompts); }
};

}  // namespace tavrel::testing
