// A window, a simulated editor and their folders on one virtual clock, for
// tests that drive whole export runs (queue, report, unattended mode).
#pragma once

#include <QCoreApplication>
#include <QtTest/QtTest>
#include <chrono>
#include <fstream>
#include <thread>

#include "app_test_support.hpp"
#include "kestrum/automation/editor_simulator.hpp"

namespace tavrel::testing {

namespace sim = kestrum::automation::sim;

inline void write_bytes(const std::filesystem::path& p, std::uintmax_t size) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    const std::string data(size, 'x');
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Applies the worker's posts until `done` holds.
template <class Done>
void pump_until(Done done) {
    using namespace std::chrono_literals;
    while (!done()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

inline void wait_for_run(MainApp& app) {
    using namespace std::chrono_literals;
    auto finished = app.worker_finished();
    QVERIFY(finished.valid());
    pump_until([&] { return finished.wait_for(0ms) == std::future_status::ready; });
}

// A platform that passes everything to the simulator's and calls `on_list`
// at every process listing (each poll of the render monitor).
class HookPlatform : public kestrum::automation::Platform {
  public:
    explicit HookPlatform(std::shared_ptr<kestrum::automation::Platform> inner)
        : inner_(std::move(inner)) {}
    std::function<void()> on_list;
    std::vector<kestrum::automation::ProcessInfo> list_processes() override {
        if (on_list) on_list();
        return inner_->list_processes();
    }
    kestrum::automation::CommandResult run_command(const std::string& p,
                                                   const std::vector<std::string>& a,
                                                   kestrum::Clock::duration t) override {
        return inner_->run_command(p, a, t);
    }
    std::optional<std::string> read_registry_string(kestrum::automation::RegistryRoot r,
                                                    const std::string& k,
                                                    const std::string& v) override {
        return inner_->read_registry_string(r, k, v);
    }
    std::optional<std::string> environment_variable(const std::string& n) override {
        return inner_->environment_variable(n);
    }
    void start_process(const std::filesystem::path& e, const std::vector<std::string>& a) override {
        inner_->start_process(e, a);
    }
    void end_process(const std::string& image) override { inner_->end_process(image); }
    bool com_initialize() override { return inner_->com_initialize(); }
    void com_uninitialize() override { inner_->com_uninitialize(); }
    bool has_ui_automation() const override { return inner_->has_ui_automation(); }
    // Shutdown and sleep: offered when `power_capable`, recorded, never done.
    bool power_capable = false;
    std::vector<PowerAction> powered;
    bool can_power_off() const override { return power_capable; }
    void power_off(PowerAction action) override { powered.push_back(action); }

  private:
    std::shared_ptr<kestrum::automation::Platform> inner_;
};

struct SimBed {
    std::filesystem::path root;
    std::filesystem::path drafts = root / "drafts";
    std::filesystem::path output = root / "output";
    std::filesystem::path editor_out = root / "editor_exports";
    std::filesystem::path exe = root / "JianyingPro.exe";
    std::filesystem::path config = root / "config";
    std::shared_ptr<kestrum::VirtualClock> clock = std::make_shared<kestrum::VirtualClock>();
    std::shared_ptr<UiPrompts> prompts = std::make_shared<FakePrompts>();
    sim::EditorOptions editor;
    std::unique_ptr<sim::EditorSimulator> simulator;
    std::shared_ptr<HookPlatform> platform;
    bool power_capable = false;  // the platform offers shutdown and sleep
    std::unique_ptr<MainApp> app;

    SimBed(std::filesystem::path folder, const QStringList& names) : root(std::move(folder)) {
        std::filesystem::create_directories(drafts);
        for (const QString& n : names) std::filesystem::create_directories(drafts / to_path(n));
        std::filesystem::create_directories(output);
        std::filesystem::create_directories(editor_out);
        std::filesystem::create_directories(config);
        std::ofstream(exe) << "editor";
        editor.drafts_root = drafts;
        editor.export_folder = editor_out;
    }

    MainApp& make() {
        simulator = std::make_unique<sim::EditorSimulator>(*clock, editor);
        platform = std::make_shared<HookPlatform>(simulator->platform());
        platform->power_capable = power_capable;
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
    QStringList exported_by_editor() const {
        QStringList out;
        for (const auto& e : simulator->exports()) out << QString::fromStdString(e.draft);
        return out;
    }
};

}  // namespace tavrel::testing
