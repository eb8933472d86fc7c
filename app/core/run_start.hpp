// Starting an export run, the same from the window ("开始导出") and the
// console: the checks made before anything runs, in their order, each with
// the box it shows; the run's queue and job; the lines that open its log.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>

#include "editor_locator.hpp"
#include "output_check.hpp"
#include "run_engine.hpp"
#include "ui_prompts.hpp"

namespace tavrel {

// What a run is started with. Texts as the settings hold them.
struct RunRequest {
    QStringList drafts;               // ticked, in list order
    std::optional<RunQueue> resumed;  // the states of an earlier attempt
    QString editor_path;
    QString drafts_root;
    QString scanned_drafts_root;  // the folder the list was read from
    QString output_folder;
    QString resolution;
    QString framerate;
    std::optional<std::filesystem::path> report_file;
    bool skip_existing = false;
    int retries = 1;
    bool simulator = false;  // the editor simulator stands in for the editor
    // The simulator's stand-in for the editor program, used when none is set
    // (the run then needs no editor program and does not search for one).
    QString simulator_editor;
    QString automation_problem;  // why UI Automation could not be created
    // Taken by check_run_start once every check passed.
    std::shared_ptr<OutputLock> output_lock;
    QString lock_notice;  // a stale lock taken over, for the log
};

// A refusal: the box to show (unattended: a line) and, for the folder
// overlap, a line for the window's log too.
struct StartRefusal {
    enum class Box { info, warning, error };
    Box box = Box::error;
    QString title;
    QString text;
    bool log_line = false;
};

// Shows the refusal's box.
void show_refusal(const StartRefusal& refusal, UiPrompts& prompts);

// The text of the "依赖缺失" and "依赖不全" boxes; `problem` is what failed
// when the build has a UI Automation backend that could not be created
// (Platform::ui_automation_problem).
QString automation_missing_text(const QString& problem = {});

// Checks a start: no run going on, the editor automation present, the editor
// program there (`search_editor` looks for it when none is set and returns
// what it found, empty when nothing), drafts ticked, the output folder a
// folder apart from the drafts, the report's folder there; then takes the
// output folder's lock (refused while another run owns the folder). The
// editor path is trimmed on the way; the output folder becomes its absolute
// path, so that the queue, the report and a resumed run name the same place.
std::optional<StartRefusal> check_run_start(RunRequest& request, bool running,
                                            bool automation_available,
                                            const PathExists& path_exists,
                                            const std::function<QString()>& search_editor);

// The run's queue: a fresh one (with a run id not yet taken in the config
// folder's logs) or the resumed one, with the run's folders and options.
RunQueue make_run_queue(const RunRequest& request, const std::filesystem::path& config_dir);

// The job for the engine: the queue saved to `queue_file` and reported to the
// copy beside the run's log and to the request's report file.
ExportJob make_export_job(const RunRequest& request, RunQueue queue,
                          const std::filesystem::path& queue_file,
                          const std::filesystem::path& config_dir);

// The lines that open a run's log.
void log_run_header(const LogLine& log, const RunRequest& request,
                    const std::filesystem::path& run_log, double max_wait_hours);

}  // namespace tavrel
