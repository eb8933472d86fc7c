// Windows and the pointer against windows of the helper program: activation,
// topmost, the Escape key, and clicks with and without moving the pointer.
// These run under Wine as well (null graphics driver: no display needed).
#include "win_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "test_support.hpp"

using namespace std::chrono_literals;
using namespace kestrum::automation;
using namespace kestrum::automation::win;
using namespace kestrum::automation::win::testing;

namespace {

struct WindowFixture : ::testing::Test {
    TempDir dir;

    static bool topmost(HWND window) {
        return (::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    }

    static POINT button_centre(const TargetWindow& target) {
        RECT rect{};
        ::GetWindowRect(target.button(), &rect);
        return centre_of(rect);
    }

    // The "move X Y" lines logged from line `from` on.
    static std::vector<POINT> moves(const TargetWindow& target, size_t from) {
        std::vector<POINT> result;
        auto lines = target.lines();
        for (size_t i = from; i < lines.size(); ++i) {
            long x = 0, y = 0;
            if (std::sscanf(lines[i].c_str(), "move %ld %ld", &x, &y) == 2)
                result.push_back({x, y});
        }
        return result;
    }
};

}  // namespace

TEST_F(WindowFixture, ActivationBringsTheWindowToTheForeground) {
    TargetWindow a(dir.path, "kestrum target A", 100, 100);
    TargetWindow b(dir.path, "kestrum target B", 300, 200);
    ASSERT_TRUE(a.window() && b.window());

    EXPECT_TRUE(activate_window(a.window()));
    EXPECT_EQ(::GetForegroundWindow(), a.window());
    EXPECT_TRUE(activate_window(b.window()));
    EXPECT_EQ(::GetForegroundWindow(), b.window());
    // A control inside a window activates the window that holds it.
    EXPECT_TRUE(activate_window(a.button()));
    EXPECT_EQ(::GetForegroundWindow(), a.window());

    // A minimised window is restored.
    ::ShowWindow(b.window(), SW_MINIMIZE);
    ASSERT_TRUE(eventually([&] { return ::IsIconic(b.window()) != FALSE; }, 5s));
    EXPECT_TRUE(activate_window(b.window()));
    EXPECT_FALSE(::IsIconic(b.window()));
    EXPECT_EQ(::GetForegroundWindow(), b.window());
}

TEST_F(WindowFixture, TopmostIsSetAndCleared) {
    TargetWindow a(dir.path, "kestrum target A");
    ASSERT_TRUE(a.window());
    ASSERT_FALSE(topmost(a.window()));
    set_window_topmost(a.window(), true);
    EXPECT_TRUE(topmost(a.window()));
    set_window_topmost(a.button(), false);  // through a control of the window
    EXPECT_FALSE(topmost(a.window()));
}

TEST_F(WindowFixture, EscapeReachesTheWindow) {
    TargetWindow a(dir.path, "kestrum target A", 100, 100);
    TargetWindow b(dir.path, "kestrum target B", 300, 200);
    ASSERT_TRUE(a.window() && b.window());
    activate_window(b.window());
    const size_t from_a = a.lines().size(), from_b = b.lines().size();
    send_escape_key(a.window());
    EXPECT_TRUE(a.logs("escape", from_a));
    EXPECT_EQ(::GetForegroundWindow(), a.window());
    auto lines_b = b.lines();
    EXPECT_EQ(std::count(lines_b.begin() + from_b, lines_b.end(), "escape"), 0)
        << "the key went to the wrong window";
}

TEST_F(WindowFixture, ClickWithoutMovingPutsThePointerThereDirectly) {
    TargetWindow a(dir.path, "kestrum target A", 100, 100);
    ASSERT_TRUE(a.window() && a.button());
    activate_window(a.window());
    RECT client{};
    ::GetWindowRect(a.window(), &client);
    // Start inside the window, far from the button.
    ASSERT_TRUE(::SetCursorPos(client.left + 40, client.top + 60));
    ASSERT_TRUE(
        a.logs("move " + std::to_string(client.left + 40) + " " + std::to_string(client.top + 60)));
    const size_t from = a.lines().size();
    const POINT target = button_centre(a);

    kestrum::VirtualClock clock;  // the pauses between press and release
    click_at(target, PointerMotion::jump, clock);
    const std::string down = "down " + std::to_string(target.x) + " " + std::to_string(target.y);
    EXPECT_TRUE(a.logs(down, from));
    EXPECT_TRUE(a.logs("clicked Press", from));
    POINT now{};
    ::GetCursorPos(&now);
    EXPECT_EQ(now.x, target.x);
    EXPECT_EQ(now.y, target.y);
    for (const POINT& p : moves(a, from)) {
        EXPECT_EQ(p.x, target.x);
        EXPECT_EQ(p.y, target.y);
    }
}

TEST_F(WindowFixture, ClickWithMovingGlidesThePointerToTheControl) {
    TargetWindow a(dir.path, "kestrum target A", 100, 100);
    ASSERT_TRUE(a.window() && a.button());
    activate_window(a.window());
    RECT client{};
    ::GetWindowRect(a.window(), &client);
    const POINT start{client.left + 40, client.top + 60};
    ASSERT_TRUE(::SetCursorPos(start.x, start.y));
    ASSERT_TRUE(a.logs("move " + std::to_string(start.x) + " " + std::to_string(start.y)));
    const size_t from = a.lines().size();
    const POINT target = button_centre(a);

    // Real pauses: the other program needs the time to see each step (a
    // queue keeps only the latest pointer position it has not read yet).
    struct CountingClock : kestrum::Clock {
        duration slept{0};
        time_point now() override { return kestrum::real_clock().now(); }
        wall_time_point wall_now() override { return kestrum::real_clock().wall_now(); }
        void sleep_for(duration d) override {
            slept += d;
            kestrum::real_clock().sleep_for(d);
        }
    } clock;
    click_at(target, PointerMotion::move, clock);
    EXPECT_TRUE(a.logs("clicked Press", from));
    EXPECT_GT(clock.slept, 50ms) << "the glide pauses between its steps";
    // The window saw the pointer on its way: points strictly between start and
    // target, getting closer.
    std::vector<POINT> path = moves(a, from);
    int between = 0;
    for (const POINT& p : path) {
        if (p.x > start.x && p.x < target.x && p.y > start.y && p.y < target.y) ++between;
    }
    EXPECT_GE(between, 3);
}

TEST_F(WindowFixture, ActionsOnAClosedWindowFailAsNotFound) {
    HWND gone = nullptr;
    {
        TargetWindow a(dir.path, "kestrum target A");
        ASSERT_TRUE(a.window());
        gone = a.window();
        a.close();
    }
    ASSERT_TRUE(eventually([&] { return !::IsWindow(gone); }, 5s));
    EXPECT_THROW(activate_window(gone), ControlNotFound);
    EXPECT_THROW(set_window_topmost(gone, true), ControlNotFound);
    EXPECT_THROW(send_escape_key(gone), ControlNotFound);
    EXPECT_THROW(top_level_window(nullptr), ControlNotFound);
}
