// The UI Automation backend on Windows: IUIAutomation's raw view of the live
// user-interface tree behind the Element interface.
#pragma once

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first.
#include <uiautomation.h>

#include <memory>

#include "kestrum/automation/uia.hpp"
#include "win_handle.hpp"

namespace kestrum::automation::win {

// The control type of a UI Automation control type id (UIA_WindowControlTypeId
// ...); ControlType::other for the types the tool does not name.
ControlType control_type_of(CONTROLTYPEID id);

// A backend over one IUIAutomation object. Elements are walked in the raw
// view (every element, in tree order). Reads and actions on an element whose
// control has gone throw ControlNotFound; other failures PlatformError.
// The object belongs to the COM apartment of the thread that created it: use
// it from that thread.
class WinUiAutomation : public UiAutomation {
  public:
    struct Shared;  // the automation object, its tree walker and the clock

    WinUiAutomation(ComPtr<IUIAutomation> automation, ComPtr<IUIAutomationTreeWalker> walker,
                    Clock& clock);
    ElementPtr desktop() override;
    Clock& clock() override;

  private:
    std::shared_ptr<Shared> shared_;
};

// Creates the backend on the calling thread, which must have initialised
// COM. Nothing when UI Automation cannot be created (COM not set up, or a
// system without it, such as Wine).
std::shared_ptr<WinUiAutomation> create_ui_automation(Clock& clock = real_clock());

}  // namespace kestrum::automation::win

#endif  // _WIN32
