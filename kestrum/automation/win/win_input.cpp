// Window activation, topmost, the Escape key and clicks.
#ifdef _WIN32

#include "win_input.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "win_text.hpp"

namespace kestrum::automation::win {

namespace {

// Brings windows to the front and produces keyboard and mouse input through the Win32 API.
// Injected keys go to whichever window is in the foreground, so send_escape_key first calls
// activate_window and posts messages to the window if that route fails. click_at works on screen
// coordinates alone and leaves activation to its caller. A window that no longer exists is
// reported as ControlNotFound, other failures as PlatformError.
INPUT key_input(WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

INPUT mouse_input(DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    return input;
}

void send(INPUT input, const char* what) {
    // SendInput returns the number of events it inserted, so anything but 1 means that the event
    // was not accepted.
    if (::SendInput(1, &input, sizeof(INPUT)) != 1)
        throw PlatformError(std::string("cannot send ") + what + ": " + last_error_text());
}

void put_pointer(int x, int y) {
    if (!::SetCursorPos(x, y)) throw PlatformError("cannot move the pointer: " + last_error_text());
}

}  // namespace

HWND top_level_window(HWND window) {
    if (!window || !::IsWindow(window)) throw ControlNotFound("the window does not exist");
    // The foreground, minimised and topmost states belong to top-level windows, so a child
    // control's handle is first traced to its root.
    HWND root = ::GetAncestor(window, GA_ROOT);
    return root ? root : window;
}

bool activate_window(HWND window, Clock& clock) {
    using namespace std::chrono_literals;
    HWND root = top_level_window(window);
    // A minimised window has to be restored; one that is merely hidden is shown. Both happen
    // before the foreground test.
    if (::IsIconic(root))
        ::ShowWindow(root, SW_RESTORE);
    else if (!::IsWindowVisible(root))
        ::ShowWindow(root, SW_SHOW);
    if (::GetForegroundWindow() == root) return true;
    // The change of foreground may take effect after the call has returned, so the result is
    // polled for up to 1 s. With the second attempt, the polling can take about 2 s in total.
    auto in_front = [&] {
        return wait_until(clock, 1s, 10ms, [&] { return ::GetForegroundWindow() == root; });
    };
    if (::SetForegroundWindow(root) && in_front()) return true;
    // The foreground lock lets a program take the foreground while it has
    // just had input: hold Alt while asking again.
    INPUT alt_down = key_input(VK_MENU, false);
    INPUT alt_up = key_input(VK_MENU, true);
    ::SendInput(1, &alt_down, sizeof(INPUT));
    ::SetForegroundWindow(root);
    ::SendInput(1, &alt_up, sizeof(INPUT));
    return in_front();
}

void set_window_topmost(HWND window, bool topmost) {
    HWND root = top_level_window(window);
    // The zeros for position and size are ignored because of the NOMOVE and NOSIZE flags;
    // NOACTIVATE leaves the focus where it is.
    if (!::SetWindowPos(root, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                        SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE)) {
        // The window may have closed since the check in top_level_window, which is a missing
        // control and not a system failure.
        if (!::IsWindow(root)) throw ControlNotFound("the window does not exist");
        throw PlatformError(std::string(topmost ? "cannot make the window topmost: "
                                                : "cannot end the window's topmost state: ") +
                            last_error_text());
    }
}

void send_escape_key(HWND window, Clock& clock) {
    if (activate_window(window, clock)) {
        INPUT keys[2] = {key_input(VK_ESCAPE, false), key_input(VK_ESCAPE, true)};
        // Key down and key up go in one call, so no other input can come between them. Unless both
        // were inserted, the posted messages below take over.
        if (::SendInput(2, keys, sizeof(INPUT)) == 2) return;
    }
    // Not in front, or typed input is blocked: hand the key to the window.
    const LPARAM scan = static_cast<LPARAM>(::MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC)) << 16;
    // The low bits hold a repeat count of 1 and the scan code starts at bit 16. Key up also sets
    // bit 30, the key was down before, and bit 31, the key is being released. They go to the given
    // window, not to its root.
    if (!::PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 1 | scan) ||
        !::PostMessageW(window, WM_KEYUP, VK_ESCAPE,
                        static_cast<LPARAM>(1 | scan | (1u << 30) | (1u << 31)))) {
        if (!::IsWindow(window)) throw ControlNotFound("the window does not exist");
        throw PlatformError("cannot send the Escape key: " + last_error_text());
    }
}

POINT centre_of(const RECT& rect) {
    // Adding half the width to the left edge also works for negative coordinates on a second
    // monitor. The division rounds toward zero: edges 10 and 21 give 15.
    return POINT{rect.left + (rect.right - rect.left) / 2, rect.top + (rect.bottom - rect.top) / 2};
}

void click_at(POINT point, PointerMotion motion, Clock& clock) {
    using namespace std::chrono_literals;
    if (motion == PointerMotion::move) {
        POINT from{};
        // If the position cannot be read, the distance becomes zero and the pointer jumps straight
        // to the target.
        if (!::GetCursorPos(&from)) from = point;
        const double dx = point.x - from.x, dy = point.y - from.y;
        // About one step per 10 pixels, with at most 40. A distance of 30 pixels takes 3 steps;
        // 500 pixels would need 50 and is cut to 40, which is 39 pauses or about 195 ms.
        const int steps = std::clamp(static_cast<int>(std::hypot(dx, dy) / 10.0), 1, 40);
        for (int i = 1; i < steps; ++i) {
            put_pointer(from.x + static_cast<int>(std::lround(dx * i / steps)),
                        from.y + static_cast<int>(std::lround(dy * i / steps)));
            clock.sleep_for(5ms);
        }
    }
    // Places the pointer exactly on the target in both motions; the loop stops one step short of
    // it.
    put_pointer(point.x, point.y);
    send(mouse_input(MOUSEEVENTF_LEFTDOWN), "a mouse click");
    // Holds the button for a moment, so that programs which sample its state can notice the press.
    clock.sleep_for(50ms);
    send(mouse_input(MOUSEEVENTF_LEFTUP), "a mouse click");
}

}  // namespace kestrum::automation::win

#endif  // _WIN32
