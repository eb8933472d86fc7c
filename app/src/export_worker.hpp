// The export run's worker side: the per-draft loop, the render monitor, the
// clean-up of earlier outputs and the completion-dialog closer. Everything it
// shows goes through a RunLink to the window's thread; it never touches a
// widget, and it keeps working (its posts dropped) when the window is gone.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "kestrum/automation/jianying_controller.hpp"
#include "kestrum/automation/pacing.hpp"
#include "kestrum/automation/platform.hpp"
#include "kestrum/automation/uia.hpp"
#include "kestrum/clock.hpp"
#include "output_safety.hpp"
#include "run_queue.hpp"

namespace tavrel {

class MainApp;

// The worker's way to the window. The window detaches itself when it is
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

// The values a run takes on the window's thread when it starts.
struct ExportJob {
    QStringList drafts;
    QString output_folder;  // trimmed
    QString resolution;
    QString framerate;
    // The run's queue: one job per draft of `drafts` (a resumed run brings
    // the states of its earlier attempt); empty: made from `drafts`.
    std::optional<RunQueue> queue;
    // Where the queue and the reports go after every step; empty: nowhere.
    std::filesystem::path queue_file;
    std::vector<std::filesystem::path> reports;
    bool skip_existing = false;
    int retries = 1;  // tries again after a failed draft
};

// How a run ended, for the exit code of an unattended run.
struct RunOutcome {
    RunQueue queue;
    bool started_drafts = false;  // at least one draft was attempted
    QString run_error;            // the run stopped outside the per-draft handling
    int exit_code() const;
};

// What the worker uses; shared so that the worker outlives the window safely.
struct WorkerContext {
    std::shared_ptr<RunLink> link;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<kestrum::automation::Platform> platform;
    std::shared_ptr<kestrum::automation::UiAutomation> automation;  // may be empty
    std::shared_ptr<kestrum::Clock> clock;
};

// Sizes that count as a video in the recoveries and the output check.
inline constexpr std::uintmax_t kValidVideoBytes = 1048576;

// The first of `candidates` that exists and is larger than 1048576 bytes; a
// candidate whose size cannot be read counts as missing.
std::optional<std::pair<std::filesystem::path, std::uintmax_t>> first_valid_video(
    const std::vector<std::filesystem::path>& candidates);

// "x.xx" of bytes in MiB with `decimals` places.
QString mib(std::uintmax_t bytes, int decimals);

// The places where an export of draft `name` (safe name `safe`) may lie in
// `root`: {S}/{S}.mp4 and {S}.mp4 as the editor writes them, and the same
// under the name as typed. The order is the one each user needs; names that
// would leave `root` ("..", blanks around a dot) are left out.
enum class CandidateOrder {
    monitor,       // S/S, S, N/N, N, S/N, N/S
    recovery,      // S, S/S, N, N/N, S/N, N/S
    output_check,  // S/S, S/N, S, N, N/N, N/S (duplicates kept: the log names the first two)
};
std::vector<std::filesystem::path> video_candidates(const std::filesystem::path& root,
                                                    const QString& name, const QString& safe,
                                                    CandidateOrder order);

class ExportWorker {
  public:
    explicit ExportWorker(WorkerContext context);

    // The worker's body: connect, export every draft, summary, output check.
    void export_thread_work(const ExportJob& job);

    // Moves the earlier outputs of draft `name` (R\S, R\S.mp4, and the same
    // under the name as typed) aside into R's holding folder. Nothing (the
    // draft is not to be exported; the reason is logged) when S does not name
    // a direct child of R, when such a place holds anything the tool did not
    // write, or when it cannot be moved.
    std::optional<HeldOutput> clean_old_export_file(const std::filesystem::path& root_export_path,
                                                    const QString& name, const QString& safe_name);
    // After the export: drops (or keeps, by the "keep_replaced_outputs"
    // setting) the held outputs on success, puts them back otherwise.
    void settle_held_output(HeldOutput& held, bool success);
    // Puts back what a run that was cut short left held in `root`.
    void restore_interrupted_holds(const std::filesystem::path& root);

    // Watches the draft's video in the output folder ({S}\{S}.mp4 or {S}.mp4,
    // under the safe name or the name as typed) until it is stable, the editor
    // exits, the run is stopped, nothing appears within the draft-load time-out
    // or `timeout_hours` pass. A stop that finds the video complete counts.
    bool wait_for_render_complete(const QString& draft_name,
                                  const std::filesystem::path& output_folder,
                                  double timeout_hours = 3);

    // Whether "JianyingPro.exe" runs (true when it cannot tell).
    bool is_jianying_running();

    // Dismisses the editor's export-complete window when one is open.
    bool close_export_complete_dialog();

    // Brings the editor back to its home page after a failed draft: from the
    // edit window or the export dialog, else by closing and relaunching it.
    // `controller` is rebuilt when the editor was relaunched. True when the
    // home page is shown afterwards.
    bool recover_editor(std::unique_ptr<kestrum::JianyingController>& controller);

    // Posted to the window.
    void log(const QString& msg, const QString& tag = QStringLiteral("info"));
    void update_status(const QString& msg);
    // A number of the timeout store, read under its lock; `fallback` when the
    // window is gone.
    double setting(const std::string& key, double fallback);
    bool setting_flag(const std::string& key, bool fallback);

    // The pacing profile: the window's session choice (--pacing), else the
    // store's "pacing" row; conservative unless either says "adaptive". A run
    // reads it once when it starts; a monitor called on its own reads it then.
    kestrum::Pacing pacing();
    // The waits of that profile on the run's clock; their figures go to the
    // log as debug lines.
    kestrum::Pacer pacer();

  private:
    int elapsed_seconds(kestrum::Clock::time_point since) const;
    QString wall_time(const char* format) const;
    QDateTime wall_date_time() const;
    void run_drafts(const ExportJob& job, RunOutcome& outcome);
    // One attempt at one draft. refused: its earlier outputs could not be
    // held aside, nothing was asked of the editor. Earlier outputs are moved
    // into `held` first; on success they are dropped before it returns, on a
    // failure they stay held for the caller to put back (after the editor
    // has been brought back).
    enum class Attempt { exported, failed, refused };
    Attempt export_once(kestrum::JianyingController& controller, Job& job,
                        const std::filesystem::path& root, kestrum::ExportResolution resolution,
                        kestrum::ExportFramerate framerate, double max_wait_hours,
                        std::optional<HeldOutput>& held);
    bool launch_editor_and_wait();
    void persist(const ExportJob& job, const RunQueue& queue);
    void show_job(const Job& job);
    // Whether the editor's main window is there and not inside an export.
    bool editor_shows_finished();

    WorkerContext ctx_;
    std::optional<kestrum::Pacing> pacing_;
    // Given to every controller the run makes (also after a relaunch).
    kestrum::ControllerOptions controller_options_;
    QString last_problem_;  // the latest warning or error line, for a job's message
};

}  // namespace tavrel
