// Windows and the pointer, by window handle and screen point: what the UI
// Automation elements use for activation, topmost, Escape and clicks. Kept
// apart from UI Automation so that it works (and is tested) where UI
// Automation is not available.
#pragma once

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "kestrum/automation/uia.hpp"
#include "kestrum/clock.hpp"

namespace kestrum::automation::win {

// The top-level window that holds `window` (the window itself when it is one).
// Throws ControlNotFound when the window does not exist (any more).
HWND top_level_window(HWND window);

// Brings the top-level window of `window` to the foreground, restoring it when
// minimised and showing it when hidden, and waits on `clock` up to 1 s for the
// switch (a window of another program takes the foreground in its own time).
// Returns whether it is the foreground window then: Windows may refuse the
// foreground to a program the user is not working with.
bool activate_window(HWND window, Clock& clock = real_clock());

// Keeps the top-level window of `window` above all windows that are not
// topmost (true), or ends that (false). Does not activate it.
void set_window_topmost(HWND window, bool topmost);

// Gives the window the focus and sends it the Escape key (pressed and
// released). When the window cannot be brought to the foreground, the key is
// posted to the window itself rather than typed into whatever has the focus.
void send_escape_key(HWND window, Clock& clock = real_clock());

// A left click at `point` (screen pixels). PointerMotion::move glides the
// pointer there from where it is in small steps first; PointerMotion::jump
// puts it there at once. Pauses run on `clock`.
void click_at(POINT point, PointerMotion motion, Clock& clock);

// The centre of a rectangle, rounded down.
POINT centre_of(const RECT& rect);

}  // namespace kestrum::automation::win

#endif  // _WIN32
