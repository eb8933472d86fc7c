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
#include <mutex>

#include "kestrum/automation/uia.hpp"
#include "win_handle.hpp"

namespace kestrum::automation::win {

// The control type of a UI Automation control type id (UIA_WindowControlTypeId
// ...); ControlType::other for the types the tool does not name.
ControlType control_type_of(CONTROLTYPEID id);

// A backend over one IUIAutomation object, on the part of UI Automation that
// Windows and Wine 10 both carry out: elements are walked in the raw view
// (every element, in tree order) by a walker over the true condition;
// properties other than the name, the control type and the rectangle are
// read with GetCurrentPropertyValueEx; where the tree lists no top-level
// window under the desktop, or no child window under a plain Win32 window,
// the windows are listed (EnumWindows, GetWindow) and taken with
// ElementFromHandle; actions are input at the control's place. Reads and
// actions on an element whose control has gone throw ControlNotFound; other
// failures PlatformError naming the call and its HRESULT.
// The object belongs to the COM apartment of the thread that created it: made
// in the multi-threaded apartment, it serves every thread of that apartment.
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
// COM. Nothing when the automation object cannot be created (COM not set up,
// or a system without it, such as Wine 8); PlatformError naming the call when
// it was created but its tree walker could not be.
std::shared_ptr<WinUiAutomation> create_ui_automation(Clock& clock = real_clock());

// Whether the calling thread belongs to COM's multi-threaded apartment
// (joined explicitly, or implicitly because another thread of the process did).
bool in_multithreaded_apartment();

// The threading rule of UI Automation here: the IUIAutomation object and its
// elements are created and used only on threads of the multi-threaded
// apartment -- in the tool, the export worker, which sets up COM with
// ComScope (CoInitializeEx with COINIT_MULTITHREADED) before it drives the
// editor -- never on the window's thread, whose single-threaded apartment
// would have to pump messages for every call UI Automation makes back into
// the process. This backend holds no COM object until its first use: the
// automation object is created on the first desktop() call, on that thread.
// Every desktop() call from a thread outside the multi-threaded apartment is
// refused with PlatformError, so a misuse shows at once instead of hanging.
class MtaUiAutomation : public UiAutomation {
  public:
    explicit MtaUiAutomation(Clock& clock = real_clock()) : clock_(&clock) {}
    ElementPtr desktop() override;
    Clock& clock() override { return *clock_; }

  private:
    Clock* clock_;
    std::mutex mutex_;
    std::shared_ptr<WinUiAutomation> backend_;
};

}  // namespace kestrum::automation::win

#endif  // _WIN32
