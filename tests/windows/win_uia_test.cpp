// The UI Automation backend against real windows: the helper program's plain
// Win32 window and a small Qt Widgets window built like the editor
// (qt_target.cpp). They run on Windows and under Wine 10. Wine 8 has no UI
// Automation: there the window cases skip, unless KESTRUM_REQUIRE_UIA is set
// (as the Windows check sets it), which makes a missing UI Automation fail.
#include "win_uia.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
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
            const char* required = std::getenv("KESTRUM_REQUIRE_UIA");
            if (required && *required) {
                FAIL() << "UI Automation is not available here: "
                       << platform.ui_automation_problem();
            }
            GTEST_SKIP() << "UI Automation is not available here"
                         << (running_under_wine() ? " (Wine)" : "");
        }
    }
    void TearDown() override {
        automation.reset();
        com.reset();
    }

    Control desktop() { return Control::desktop(automation); }

    // A control of any type by its name (a plain Win32 window's buttons show
    // as panes under Wine, as buttons on Windows).
    static Control named(const Control& below, const std::string& name, int depth, int index = 1) {
        return below.find(
            ControlQuery{.any_type = true, .name = name, .max_depth = depth, .found_index = index});
    }
};

}  // namespace

TEST_F(UiaFixture, FindsReadsAndWalksAWin32Window) {
    TargetWindow target(dir.path, "kestrum uia target");
    ASSERT_TRUE(target.window());
    Control window = desktop().find_by_name(ControlType::window, target.title(), 1);
    ASSERT_TRUE(window.exists(5s));
    EXPECT_EQ(window.class_name(), "KestrumTestTarget");
    EXPECT_EQ(window.control_type(), ControlType::window);

    Control button = named(window, "Press", 3);
    ASSERT_TRUE(button.exists(2s));
    EXPECT_EQ(button.class_name(), "Button");
    EXPECT_EQ(button.full_description(), "");  // a plain button has none
    std::optional<Control> parent = button.parent();
    ASSERT_TRUE(parent.has_value());
    EXPECT_EQ(parent->name(), target.title());
    bool listed = false;
    for (Control& child : window.children()) listed = listed || child.name() == "Press";
    EXPECT_TRUE(listed);
    // The window lies under the desktop, which has no parent.
    std::optional<Control> above = window.parent();
    ASSERT_TRUE(above.has_value());
    EXPECT_FALSE(above->parent().has_value());
    EXPECT_FALSE(desktop().parent().has_value());
}

// The place and process UI Automation reports are the window's own.
TEST_F(UiaFixture, ScreenRectangleAndProcessOfAWin32Window) {
    TargetWindow target(dir.path, "kestrum uia place", 150, 120);
    ASSERT_TRUE(target.window());
    Control window = desktop().find_by_name(ControlType::window, target.title(), 1);
    ASSERT_TRUE(window.exists(5s));
    ElementPtr element = window.element();

    RECT rect{};
    ASSERT_TRUE(::GetWindowRect(target.window(), &rect));
    const std::optional<ScreenRect> place = element->bounding_rectangle();
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(*place, (ScreenRect{static_cast<int>(rect.left), static_cast<int>(rect.top),
                                  static_cast<int>(rect.right), static_cast<int>(rect.bottom)}));
    // The button lies inside its window.
    ElementPtr button = named(window, "Press", 3).element();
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

TEST_F(UiaFixture, ActionsReachAWin32Window) {
    TargetWindow target(dir.path, "kestrum uia target");
    ASSERT_TRUE(target.window());
    Control window = desktop().find_by_name(ControlType::window, target.title(), 1);
    ASSERT_TRUE(window.exists(5s));
    window.activate();
    EXPECT_EQ(::GetForegroundWindow(), target.window());
    window.set_topmost(true);
    EXPECT_TRUE(::GetWindowLongW(target.window(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    window.set_topmost(false);
    EXPECT_FALSE(::GetWindowLongW(target.window(), GWL_EXSTYLE) & WS_EX_TOPMOST);

    size_t from = target.lines().size();
    named(window, "Press", 3).click(PointerMotion::jump);
    EXPECT_TRUE(target.logs("clicked Press", from));
    from = target.lines().size();
    window.send_escape();
    EXPECT_TRUE(target.logs("escape", from));
}

TEST_F(UiaFixture, ControlsOfAClosedWin32WindowAreNotFound) {
    auto target = std::make_unique<TargetWindow>(dir.path, "kestrum uia target");
    ASSERT_TRUE(target->window());
    Control window = desktop().find_by_name(ControlType::window, target->title(), 1);
    ASSERT_TRUE(window.exists(5s));
    ElementPtr element = window.element();
    ElementPtr button = named(window, "Press", 3).element();
    target.reset();  // closes the window
    EXPECT_TRUE(eventually([&] { return !window.exists(); }, 10s));
    EXPECT_FALSE(element->is_alive());
    EXPECT_FALSE(button->is_alive());
    EXPECT_THROW(element->name(), ControlNotFound);
    EXPECT_THROW(button->click(PointerMotion::jump), ControlNotFound);
    EXPECT_THROW(window.click(), ControlNotFound);
}

#ifdef KESTRUM_QT_TARGET

namespace {

// The Qt window of qt_target.cpp, started as its own process.
class QtTarget {
  public:
    QtTarget(const fs::path& folder, const std::string& title, int x = 120, int y = 100)
        : title_(title), log_(folder / (widen(title) + L".log")) {
        WinPlatform().start_process(
            helper_path().parent_path() / L"kestrum_win_qt_target.exe",
            {narrow(log_.wstring()), title, std::to_string(x), std::to_string(y)});
        eventually(
            [&] {
                window_ = ::FindWindowW(nullptr, widen(title_).c_str());
                return window_ != nullptr && logs("ready");
            },
            60s);
        if (window_) ::GetWindowThreadProcessId(window_, &pid_);
    }
    ~QtTarget() {
        if (!pid_) return;
        if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
        if (!eventually([&] { return !process_alive(pid_); }, 10s)) kill_process(pid_);
    }
    QtTarget(const QtTarget&) = delete;
    QtTarget& operator=(const QtTarget&) = delete;

    HWND window() const { return window_; }
    DWORD pid() const { return pid_; }
    const std::string& title() const { return title_; }
    size_t logged() const { return read_lines(log_).size(); }
    // Whether `line` is logged from line `from` on, waiting for it a while.
    bool logs(const std::string& line, size_t from = 0) const {
        return eventually(
            [&] {
                auto all = read_lines(log_);
                for (size_t i = from; i < all.size(); ++i)
                    if (all[i] == line) return true;
                return false;
            },
            10s);
    }

  private:
    std::string title_;
    fs::path log_;
    HWND window_ = nullptr;
    DWORD pid_ = 0;
};

}  // namespace

// Names, types, class names (Qt's _QMLTYPE marks and a Q_OBJECT class of
// its own), descriptions, and the tree's relations, as the editor's window
// shows them.
TEST_F(UiaFixture, ReadsAndWalksAQtWindow) {
    QtTarget target(dir.path, "kestrum qt 读");
    ASSERT_TRUE(target.window());
    Control window = desktop().find_by_name(ControlType::window, target.title(), 1);
    ASSERT_TRUE(window.exists(10s));
    EXPECT_EQ(window.class_name(), "PanelWindow_QMLTYPE_12");
    EXPECT_EQ(window.element()->process_id(), static_cast<std::uint32_t>(target.pid()));

    Control settings = window.find_by_name(ControlType::group, "设置", 2);
    ASSERT_TRUE(settings.exists(5s));
    EXPECT_EQ(settings.class_name(), "SettingsGroup_QMLTYPE_3");
    // Not a direct child of the window: depth counts.
    EXPECT_FALSE(window.find_by_name(ControlType::text, "导出路径", 1).exists());
    Control path = window.find_by_name(ControlType::text, "导出路径", 2);
    ASSERT_TRUE(path.exists());
    EXPECT_EQ(path.class_name(), "ExportPathLabel");
    EXPECT_EQ(path.full_description(), "ExportPath");
    EXPECT_EQ(path.parent()->class_name(), "SettingsGroup_QMLTYPE_3");
    EXPECT_TRUE(
        window.find_by_class_name(ControlType::group, "ActionsGroup_QMLTYPE_4", 2).exists());

    // Relations: the groups are siblings; the actions group's children in order.
    std::optional<Control> next = settings.next_sibling();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->name(), "操作");
    std::vector<std::string> names;
    for (Control& child : next->children()) names.push_back(child.name());
    EXPECT_EQ(names, (std::vector<std::string>{"确定", "对话框", "移除", "临时"}));
    std::optional<Control> up = settings.parent();
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->name(), target.title());

    // Places: every control inside its window, on the target's process.
    const std::optional<ScreenRect> outer = window.element()->bounding_rectangle();
    ASSERT_TRUE(outer.has_value());
    RECT rect{};
    ASSERT_TRUE(::GetWindowRect(target.window(), &rect));
    EXPECT_GE(outer->left, rect.left - 1);
    EXPECT_LE(outer->right, rect.right + 1);
    ElementPtr label = path.element();
    const std::optional<ScreenRect> inner = label->bounding_rectangle();
    ASSERT_TRUE(inner.has_value());
    EXPECT_GT(inner->left, outer->left);
    EXPECT_GT(inner->top, outer->top);
    EXPECT_LT(inner->right, outer->right);
    EXPECT_LT(inner->bottom, outer->bottom);
    EXPECT_EQ(label->process_id(), static_cast<std::uint32_t>(target.pid()));
}

// Two buttons of one name in two places: the one described is the one
// clicked, and Escape reaches the window.
TEST_F(UiaFixture, ClicksAndEscapeReachTheRightQtControl) {
    QtTarget target(dir.path, "kestrum qt 点");
    ASSERT_TRUE(target.window());
    Control window = desktop().find_by_name(ControlType::window, target.title(), 1);
    ASSERT_TRUE(window.exists(10s));
    window.activate();
    EXPECT_EQ(::GetForegroundWindow(), target.window());

    const struct {
        Control control;
        const char* logged;
    } cases[] = {
        {window.find_by_name(ControlType::button, "确定", 3, 2), "clicked ok-in-actions"},
        {window.find_by_name(ControlType::button, "确定", 3, 1), "clicked ok-in-settings"},
        {window.find_by_name(ControlType::group, "操作", 1)
             .find_by_name(ControlType::button, "确定", 1),
         "clicked ok-in-actions"},
    };
    for (auto item : cases) {
        SCOPED_TRACE(item.logged);
        const size_t from = target.logged();
        item.control.click(PointerMotion::jump);
        EXPECT_TRUE(target.logs(item.logged, from));
        EXPECT_EQ(target.logged(), from + 1);  // that click and nothing else
    }
    const size_t from = target.logged();
    window.send_escape();
    EXPECT_TRUE(target.logs("escape", from));
}

// A modal dialog is a second top-level window of the process: found from the
// desktop, its button clicked, and gone afterwards.
TEST_F(UiaFixture, FindsAndClosesAQtModalDialog) {
    QtTarget target(dir.path, "kestrum qt 框");
    ASSERT_TRUE(target.window());
    Control window = desktop().find_by_name(ControlType::window, target.title(), 1);
    ASSERT_TRUE(window.exists(10s));
    window.activate();
    window.find_by_name(ControlType::button, "对话框", 3).click(PointerMotion::jump);
    ASSERT_TRUE(target.logs("dialog shown"));

    Control dialog = desktop().find_by_name(ControlType::window, "导出完成", 1);
    ASSERT_TRUE(dialog.exists(5s));
    EXPECT_EQ(dialog.element()->process_id(), static_cast<std::uint32_t>(target.pid()));
    Control close = dialog.find_by_name(ControlType::button, "关闭", 2);
    ASSERT_TRUE(close.exists(2s));
    close.click(PointerMotion::move);
    EXPECT_TRUE(target.logs("dialog closed"));
    EXPECT_TRUE(eventually([&] { return !dialog.exists(); }, 10s));
    EXPECT_TRUE(window.exists());
}

TEST_F(UiaFixture, AQtControlThatHasGoneIsNotFound) {
    QtTarget target(dir.path, "kestrum qt 去");
    ASSERT_TRUE(target.window());
    Control window = desktop().find_by_name(ControlType::window, target.title(), 1);
    ASSERT_TRUE(window.exists(10s));
    Control temporary = window.find_by_name(ControlType::text, "临时", 2);
    ASSERT_TRUE(temporary.exists(5s));
    ElementPtr element = temporary.element();
    window.activate();
    window.find_by_name(ControlType::button, "移除", 2).click(PointerMotion::jump);
    ASSERT_TRUE(target.logs("removed"));
    EXPECT_TRUE(eventually([&] { return !temporary.exists(); }, 10s));
    EXPECT_FALSE(element->is_alive());
    EXPECT_THROW(element->name(), ControlNotFound);
    EXPECT_THROW(element->class_name(), ControlNotFound);
    EXPECT_THROW(element->full_description(), ControlNotFound);
    EXPECT_THROW(element->click(PointerMotion::jump), ControlNotFound);
    EXPECT_THROW(temporary.click(), ControlNotFound);
    // Its neighbours are still there.
    EXPECT_TRUE(window.find_by_name(ControlType::button, "移除", 2).exists());
}

#endif  // KESTRUM_QT_TARGET
