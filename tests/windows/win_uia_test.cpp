// The UI Automation backend against windows of the helper program. Wine 8 has
// no UI Automation, so there these tests (all but the type table) are skipped;
// they run on Windows.
#include "win_uia.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "test_support.hpp"

using namespace std::chrono_literals;
using namespace kestrum::automation;
using namespace kestrum::automation::win;
using namespace kestrum::automation::win::testing;

TEST(WinUia, ControlTypesOfUiAutomationIds) {
    const std::pair<CONTROLTYPEID, ControlType> cases[] = {
        {UIA_WindowControlTypeId, ControlType::window},
        {UIA_PaneControlTypeId, ControlType::pane},
        {UIA_GroupControlTypeId, ControlType::group},
        {UIA_TextControlTypeId, ControlType::text},
        {UIA_ButtonControlTypeId, ControlType::button},
        {UIA_EditControlTypeId, ControlType::edit},
        {UIA_ListControlTypeId, ControlType::list},
        {UIA_ListItemControlTypeId, ControlType::list_item},
        {UIA_CheckBoxControlTypeId, ControlType::other},
        {UIA_TitleBarControlTypeId, ControlType::other},
    };
    for (const auto& [id, type] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(control_type_of(id), type);
    }
    EXPECT_EQ(UIA_FullDescriptionPropertyId, kFullDescriptionPropertyId);
}

// The threading rule: UI Automation only on threads of the multi-threaded
// apartment. A single-threaded apartment (the window's thread) or a thread
// without COM is refused before anything is created; a worker that joined the
// multi-threaded apartment gets the desktop (or, under Wine, the plain
// answer that there is no UI Automation).
TEST(WinUia, UsedOnlyFromTheMultiThreadedApartment) {
    MtaUiAutomation automation;
    auto message_of = [&] {
        try {
            return automation.desktop() ? std::string("desktop") : std::string("null");
        } catch (const PlatformError& e) {
            return std::string(e.what());
        }
    };
    std::thread([&] {
        EXPECT_FALSE(in_multithreaded_apartment());
        EXPECT_NE(message_of().find("multi-threaded apartment"), std::string::npos);
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        EXPECT_FALSE(in_multithreaded_apartment());
        EXPECT_NE(message_of().find("multi-threaded apartment"), std::string::npos);
        ::CoUninitialize();
    }).join();
    std::thread([&] {
        WinPlatform platform;
        ComScope com(platform);  // the worker's set-up
        ASSERT_TRUE(com.ok());
        EXPECT_TRUE(in_multithreaded_apartment());
        const std::string answer = message_of();
        if (platform.has_ui_automation()) {
            EXPECT_EQ(answer, "desktop");
        } else {
            EXPECT_EQ(answer, "UI Automation is not available on this system");
        }
    }).join();
}

namespace {

struct UiaFixture : ::testing::Test {
    WinPlatform platform;
    std::unique_ptr<ComScope> com;
    std::shared_ptr<WinUiAutomation> automation;
    TempDir dir;

    void SetUp() override {
        com = std::make_unique<ComScope>(platform);
        ASSERT_TRUE(com->ok());
        automation = create_ui_automation();
        if (!automation) {
            GTEST_SKIP() << "UI Automation is not available here"
                         << (running_under_wine() ? " (Wine)" : "");
        }
    }
    void TearDown() override {
        automation.reset();
        com.reset();
    }
};

}  // namespace

TEST_F(UiaFixture, FindsReadsAndWalksARealWindow) {
    TargetWindow target(dir.path, "kestrum uia target");
    ASSERT_TRUE(target.window());
    Control desktop = Control::desktop(automation);
    Control window = desktop.find_by_name(ControlType::window, target.title(), 1);
    ASSERT_TRUE(window.exists(5s));
    EXPECT_EQ(window.class_name(), "KestrumTestTarget");
    EXPECT_EQ(window.control_type(), ControlType::window);

    Control button = window.find_by_name(ControlType::button, "Press", 3);
    ASSERT_TRUE(button.exists(2s));
    EXPECT_EQ(button.class_name(), "Button");
    EXPECT_EQ(button.full_description(), "");  // a plain button has none
    std::optional<Control> parent = button.parent();
    ASSERT_TRUE(parent.has_value());
    EXPECT_EQ(parent->name(), target.title());
    bool listed = false;
    for (Control& child : window.children()) listed = listed || child.name() == "Press";
    EXPECT_TRUE(listed);
    // The desktop has no parent.
    EXPECT_FALSE(Control::desktop(automation).parent().has_value());
}

// The place and process UI Automation reports are the window's own.
TEST_F(UiaFixture, ScreenRectangleAndProcessOfARealWindow) {
    TargetWindow target(dir.path, "kestrum uia place", 150, 120);
    ASSERT_TRUE(target.window());
    Control window =
        Control::desktop(automation).find_by_name(ControlType::window, target.title(), 1);
    ASSERT_TRUE(window.exists(5s));
    ElementPtr element = window.element();

    RECT rect{};
    ASSERT_TRUE(::GetWindowRect(target.window(), &rect));
    const std::optional<ScreenRect> place = element->bounding_rectangle();
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(*place, (ScreenRect{static_cast<int>(rect.left), static_cast<int>(rect.top),
                                  static_cast<int>(rect.right), static_cast<int>(rect.bottom)}));
    // The button lies inside its window.
    ElementPtr button = window.find_by_name(ControlType::button, "Press", 3).element();
    const std::optional<ScreenRect> inner = button->bounding_rectangle();
    ASSERT_TRUE(inner.has_value());
    EXPECT_GE(inner->left, place->left);
    EXPECT_GE(inner->top, place->top);
    EXPECT_LE(inner->right, place->right);
    EXPECT_LE(inner->bottom, place->bottom);

    DWORD pid = 0;
    ::GetWindowThreadProcessId(target.window(), &pid);
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(element->process_id(), static_cast<std::uint32_t>(pid));
    EXPECT_EQ(button->process_id(), static_cast<std::uint32_t>(pid));
    EXPECT_NE(element->process_id(), static_cast<std::uint32_t>(::GetCurrentProcessId()));
}

TEST_F(UiaFixture, ActionsReachTheWindow) {
    TargetWindow target(dir.path, "kestrum uia target");
    ASSERT_TRUE(target.window());
    Control window =
        Control::desktop(automation).find_by_name(ControlType::window, target.title(), 1);
    ASSERT_TRUE(window.exists(5s));
    window.activate();
    EXPECT_EQ(::GetForegroundWindow(), target.window());
    window.set_topmost(true);
    EXPECT_TRUE(::GetWindowLongW(target.window(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    window.set_topmost(false);
    EXPECT_FALSE(::GetWindowLongW(target.window(), GWL_EXSTYLE) & WS_EX_TOPMOST);

    size_t from = target.lines().size();
    window.find_by_name(ControlType::button, "Press", 3).click(PointerMotion::jump);
    EXPECT_TRUE(target.logs("clicked Press", from));
    from = target.lines().size();
    window.send_escape();
    EXPECT_TRUE(target.logs("escape", from));
}

TEST_F(UiaFixture, ControlsThatHaveGoneAreNotFound) {
    auto target = std::make_unique<TargetWindow>(dir.path, "kestrum uia target");
    ASSERT_TRUE(target->window());
    Control window =
        Control::desktop(automation).find_by_name(ControlType::window, target->title(), 1);
    ASSERT_TRUE(window.exists(5s));
    ElementPtr element = window.element();
    target.reset();  // closes the window
    EXPECT_TRUE(eventually([&] { return !window.exists(); }, 10s));
    EXPECT_FALSE(element->is_alive());
    EXPECT_THROW(element->name(), ControlNotFound);
    EXPECT_THROW(window.click(), ControlNotFound);
}
