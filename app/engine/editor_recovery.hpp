// Bringing the editor back after a failed draft: from the export dialog or
// the edit window to the home page, else by closing and relaunching it.
#pragma once

#include <memory>

#include "kestrum/automation/jianying_controller.hpp"
#include "run_services.hpp"

namespace tavrel {

class EditorRecovery {
  public:
    explicit EditorRecovery(RunServices& run) : run_(run) {}

    // True when the home page is shown afterwards. `controller` is rebuilt
    // when the editor was relaunched (and empty when that failed).
    bool recover_editor(std::unique_ptr<kestrum::JianyingController>& controller);

    // Has the client start the editor program; false when the client is gone.
    bool launch_editor_and_wait();

  private:
    bool back_to_home_page(std::unique_ptr<kestrum::JianyingController>& controller);
    bool relaunch(std::unique_ptr<kestrum::JianyingController>& controller);

    RunServices& run_;
};

}  // namespace tavrel
