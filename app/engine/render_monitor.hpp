// The render monitor: after the editor has been told to export, watches the
// draft's video in the output folder ({S}\{S}.mp4 or {S}.mp4, under the safe
// name or the name as typed) through its stages (waiting for the draft to
// load, rendering, writing, stable) until it is complete, the editor exits,
// the run is stopped, nothing appears within the draft-load time-out, or the
// longest wait passes.
#pragma once

#include <QString>
#include <filesystem>

#include "run_services.hpp"

namespace tavrel {

class RenderMonitor {
  public:
    explicit RenderMonitor(RunServices& run) : run_(run) {}

    // True when the video is complete. A stop that finds the video complete
    // counts.
    bool wait_for_render_complete(const QString& draft_name,
                                  const std::filesystem::path& output_folder,
                                  double timeout_hours = 3);

  private:
    struct Watch;
    // The steps of the wait, in the order each poll takes them.
    Watch begin_wait(const QString& draft_name, const std::filesystem::path& output_folder,
                     double timeout_hours);
    bool stopped_by_user(Watch& w);
    bool follow_video_file(Watch& w);
    void follow_temporary_files(Watch& w, const std::filesystem::path& folder);
    bool draft_load_timed_out(Watch& w);
    bool stalled_but_complete(Watch& w);
    void mark_waiting_time(Watch& w);
    bool end_after_longest_wait(Watch& w);
    // Whether the editor's main window is there and not inside an export.
    bool editor_shows_finished();

    RunServices& run_;
};

}  // namespace tavrel
