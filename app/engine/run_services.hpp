// What every room of the run engine uses: its client's observer and
// settings, the run flag, the editor's platform and automation, the clock,
// and the controller options of the run. The per-draft loop, the render
// monitor, the dialog closer, the recovery and the held outputs share one.
#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "kestrum/automation/jianying_controller.hpp"
#include "kestrum/automation/pacing.hpp"
#include "kestrum/automation/platform.hpp"
#include "kestrum/automation/uia.hpp"
#include "kestrum/clock.hpp"
#include "run_events.hpp"

namespace tavrel {

// The client's parts of a run; shared, so that a run outlives its client.
struct RunContext {
    std::shared_ptr<RunObserver> observer;
    std::shared_ptr<RunSettings> settings;
    std::shared_ptr<std::atomic<bool>> running;
    // Set with `running` cleared for a stop that must not wait for the export
    // in progress (a termination signal): the waits for the editor are
    // abandoned. Empty: never.
    std::shared_ptr<std::atomic<bool>> stop_now;
    std::shared_ptr<kestrum::automation::Platform> platform;
    std::shared_ptr<kestrum::automation::UiAutomation> automation;  // may be empty
    std::shared_ptr<kestrum::Clock> clock;
    // What the editor's window holds; empty: the built-in profile.
    std::shared_ptr<const kestrum::EditorProfile> profile;
    // Where a run leaves what is needed to mend a profile (the dump of the
    // editor's window when a control is missing): the run log's folder.
    // Empty: nowhere.
    QString diagnostics_folder;
    // The editor's program file, whose version the dump names. Empty: none.
    QString editor_path;
    // Set once the dump has been written, shared by the runs of one process
    // that should leave a single dump (a farm worker's jobs). Empty: one
    // dump per run.
    std::shared_ptr<std::atomic<bool>> editor_dump_written;
    // Starts the editor program the client knows of and returns once asked;
    // false when the client is gone.
    std::function<bool()> launch_editor;
};

class RunServices {
  public:
    explicit RunServices(RunContext context);

    const RunContext& context() const { return ctx_; }
    // The editor profile of the run.
    const kestrum::EditorProfile& profile() const {
        return ctx_.profile ? *ctx_.profile : kestrum::EditorProfile::built_in();
    }
    kestrum::Clock& clock() const { return *ctx_.clock; }
    bool running() const { return ctx_.running->load(); }
    bool stop_now() const { return ctx_.stop_now && ctx_.stop_now->load(); }

    // Events out.
    void log(const QString& msg, const QString& tag = QStringLiteral("info"));
    void update_status(const QString& msg);
    // The latest warning or error line, for a job's message.
    const QString& last_problem() const { return last_problem_; }
    void clear_last_problem() { last_problem_.clear(); }

    // A number of the time-out store; `fallback` when absent or not a number.
    double setting(const std::string& key, double fallback);
    bool setting_flag(const std::string& key, bool fallback);

    // The pacing profile: the session's choice (--pacing), else the store's
    // "pacing" row; conservative unless either says "adaptive". A run fixes
    // it when it starts (fix_pacing); a room used on its own reads it then.
    kestrum::Pacing pacing();
    void fix_pacing() { pacing_ = pacing(); }
    // The waits of that profile on the run's clock; their figures go to the
    // log as debug lines.
    kestrum::Pacer pacer();

    // Given to every controller the run makes (also after a relaunch).
    kestrum::ControllerOptions controller_options;

    // Whether "JianyingPro.exe" runs (true when it cannot tell).
    bool is_jianying_running();

    int elapsed_seconds(kestrum::Clock::time_point since) const;
    QDateTime wall_date_time() const;
    QString wall_time(const char* format) const;

  private:
    RunContext ctx_;
    std::optional<kestrum::Pacing> pacing_;
    QString last_problem_;
};

// "x.xx" of bytes in MiB with `decimals` places.
QString mib(std::uintmax_t bytes, int decimals);
// A number as the log shows settings: up to twelve significant digits.
QString num(double v);

}  // namespace tavrel
