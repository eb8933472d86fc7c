// The completion-dialog closer: finds the editor's export-complete window
// (the profile's "closer.window_names") and closes it by its close
// button, or by Escape when it has none.
#pragma once

#include "run_services.hpp"

namespace tavrel {

class DialogCloser {
  public:
    explicit DialogCloser(RunServices& run) : run_(run) {}

    // Dismisses the editor's export-complete window when one is open.
    bool close_export_complete_dialog();

  private:
    RunServices& run_;
};

}  // namespace tavrel
