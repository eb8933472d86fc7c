// A simulated editor and the folders of a run on one virtual clock, with no
// window: the set-up of the tests that drive the run engine or the console
// directly, and the base of the window's run bed (run_bed.hpp).
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/clock.hpp"
#include "settings_file.hpp"

namespace tavrel::testing {

namespace sim = kestrum::automation::sim;

inline void write_bytes(const std::filesystem::path& p, std::uintmax_t size) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    const std::string data(size, 'x');
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs the event loop until `done` holds.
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

struct SimFolders {
    std::filesystem::path root;
    std::filesystem::path drafts = root / "drafts";
    std::filesystem::path output = root / "output";
    std::filesystem::path editor_out = root / "editor_exports";
    std::filesystem::path exe = root / "JianyingPro.exe";
    std::filesystem::path config = root / "config";
    std::shared_ptr<kestrum::VirtualClock> clock = std::make_shared<kestrum::VirtualClock>();
    sim::EditorOptions editor;
    std::unique_ptr<sim::EditorSimulator> simulator;
    std::shared_ptr<HookPlatform> platform;
    bool power_capable = false;  // the platform offers shutdown and sleep

    SimFolders(std::filesystem::path folder, const QStringList& names) : root(std::move(folder)) {
        std::filesystem::create_directories(drafts);
        for (const QString& n : names) std::filesystem::create_directories(drafts / to_path(n));
        std::filesystem::create_directories(output);
        std::filesystem::create_directories(editor_out);
        std::filesystem::create_directories(config);
        std::ofstream(exe) << "editor";
        editor.drafts_root = drafts;
        editor.export_folder = editor_out;
    }

    // The simulator on the options as they are now, and the platform over it.
    void make_simulator() {
        simulator = std::make_unique<sim::EditorSimulator>(*clock, editor);
        platform = std::make_shared<HookPlatform>(simulator->platform());
        platform->power_capable = power_capable;
    }

    QStringList exported_by_editor() const {
        QStringList out;
        for (const auto& e : simulator->exports()) out << QString::fromStdString(e.draft);
        return out;
    }
};

// 200 drafts with a fault drawn per draft (seeded): a tenth are missing from
// the editor's home page (permanent); the rest may fail at their first
// opening in one of the editor's ways (no success button, exit during the
// render, nothing written, destination taken), and a quarter of those fail
// the same way at every opening. Nobody restarts the editor by hand.
class SeededFaults {
  public:
    SeededFaults(int n, std::uint32_t seed) {
        std::mt19937 rng(seed);
        for (int i = 0; i < n; ++i) names_ << QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0'));
        for (const QString& name : names_) {
            Plan p;
            if (rng() % 10 == 0) {
                without_tile_.insert(name.toStdString());
                expected_failures_.insert(name);
            }
            p.kind = rng() % 20;
            p.permanent = rng() % 4 == 0;
            if (p.kind <= 5 && p.permanent) expected_failures_.insert(name);
            plan_[name.toStdString()] = p;
        }
    }
    const QStringList& names() const { return names_; }
    const std::set<QString>& expected_failures() const { return expected_failures_; }
    const std::set<unsigned>& kinds_seen() const { return kinds_seen_; }

    // Puts the plan into the editor's options before the simulator is made;
    // each opening of a draft switches the simulator's faults to its plan.
    void install(SimFolders& bed) {
        bed.editor.faults.drafts_without_tile.insert(without_tile_.begin(), without_tile_.end());
        bed.editor.timings.render = std::chrono::seconds(4);
        bed.editor.timings.export_size = 1100000;
        bed.editor.log_sink = [this, &bed](const std::string& line) {
            static const std::string opening = "editor simulator: opening draft ";
            if (line.rfind(opening, 0) != 0 || !bed.simulator) return;
            Plan& p = plan_[line.substr(opening.size())];
            const bool active = ++p.openings == 1 || p.permanent;
            const unsigned r = active ? p.kind : 99;
            if (r < 6) kinds_seen_.insert(r);
            auto& f = bed.simulator->options().faults;
            f.no_success_button = r == 0;
            f.exits_during_render = r == 1;
            f.export_writes_nothing = r == 2 || r == 3;
            f.destination_taken_in =
                r == 4 || r == 5 ? std::optional<std::filesystem::path>(bed.output) : std::nullopt;
        };
    }

  private:
    struct Plan {
        // 0 no success button, 1 exits mid-render, 2-3 nothing written, 4-5 a
        // small earlier export in the way; 6-19 none.
        unsigned kind = 99;
        bool permanent = false;
        int openings = 0;
    };
    QStringList names_;
    std::set<std::string> without_tile_;
    std::set<QString> expected_failures_;
    std::map<std::string, Plan> plan_;
    std::set<unsigned> kinds_seen_;
};

}  // namespace tavrel::testing
