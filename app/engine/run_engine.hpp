// The run engine: exports the drafts of one job in turn through the editor
// controller (per draft: hold the earlier outputs, export, watch the render,
// close the completion dialog, heal the editor and try again after a
// failure), keeps the queue and the reports after every step, and tells its
// observer what happens. No window here: the window, the unattended console
// and the tests are its clients.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "held_outputs.hpp"
#include "output_lock.hpp"
#include "run_queue.hpp"
#include "run_services.hpp"

namespace tavrel {

// The values a run takes when it starts.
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
    // The output folder's lock, given back when the run ends.
    std::shared_ptr<OutputLock> lock;
};

// How a run ended, for the exit code of an unattended run.
struct RunOutcome {
    RunQueue queue;
    bool started_drafts = false;  // at least one draft was attempted
    QString run_error;            // the run stopped outside the per-draft handling
    int exit_code() const;
};

class RunEngine {
  public:
    explicit RunEngine(RunContext context);

    // The whole run on the calling thread: connect, export every draft,
    // summary, output check; then every draft is accounted for, the queue
    // saved, the run flag cleared and the observer told of the end.
    void run(const ExportJob& job);

    RunServices& services() { return run_; }

  private:
    // One attempt at one draft. refused: its earlier outputs could not be
    // held aside, nothing was asked of the editor. Earlier outputs are moved
    // into `held` first; on success they are dropped before it returns, on a
    // failure they stay held for the caller to put back (after the editor
    // has been brought back).
    enum class Attempt { exported, failed, refused };
    struct Draft;  // the run's view of the draft in turn

    void run_drafts(const ExportJob& job, RunOutcome& outcome);
    void set_up_controller_options();
    std::unique_ptr<kestrum::JianyingController> connect_editor(kestrum::Pacer& paced);
    // A draft done in an earlier run or whose output exists (--skip-existing)
    // is not exported again: true when it was passed over.
    bool pass_over(const ExportJob& job, RunQueue& queue, Draft& d);
    // A draft whose output would take the place of an earlier draft's of this
    // run, or whose video file name is too long for a file system, is not
    // exported: true when it was refused.
    bool refuse_unplaceable(const ExportJob& job, RunQueue& queue, Draft& d);
    // After the last draft: every draft counted as exported in this run still
    // has its video; one that has lost it counts as failed.
    void confirm_outputs(const ExportJob& job, RunQueue& queue);
    bool export_with_retries(std::unique_ptr<kestrum::JianyingController>& controller,
                             const ExportJob& job, Draft& d);
    Attempt export_once(kestrum::JianyingController& controller, Job& job,
                        std::optional<HeldOutput>& held);
    bool send_and_watch(kestrum::JianyingController& controller, Job& job, const QString& safe,
                        int& render_time);
    void finish_draft(const ExportJob& job, RunQueue& queue, Draft& d, bool success);
    void summarise(const RunQueue& queue);
    void persist(const ExportJob& job, const RunQueue& queue);
    // A draft that failed on a control of the editor profile: the log names
    // the key and the profile, and the first time in a run the editor's
    // window is dumped beside the run log.
    void note_missing_control(const std::exception_ptr& failure, const QString& draft = {});
    // The same for the editor's window at the start, when the editor runs
    // but its window is not the one the profile describes.
    void note_missing_window(const std::exception_ptr& failure);

    RunServices run_;
    HeldOutputs held_outputs_{run_};
    // Fixed when the run starts.
    std::filesystem::path root_;
    kestrum::ExportResolution resolution_ = kestrum::ExportResolution::RES_1080P;
    kestrum::ExportFramerate framerate_ = kestrum::ExportFramerate::FR_30;
    double max_wait_hours_ = 3;
    int successes_ = 0, failures_ = 0;
    std::vector<int> collisions_;                 // per draft: the earlier draft it collides with
    std::vector<std::size_t> exported_now_;       // drafts exported in this run
    std::vector<std::filesystem::path> written_;  // their videos
    bool editor_dumped_ = false;                  // the dump of this run is written
};

}  // namespace tavrel
