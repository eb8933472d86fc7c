// Searching and waiting over the UI-automation interface, on a simulated tree.
#include "kestrum/automation/uia.hpp"

#include <gtest/gtest.h>

#include "kestrum/automation/sim_ui.hpp"

using namespace std::chrono_literals;
using namespace kestrum::automation;
using kestrum::VirtualClock;
using sim::SimAutomation;
using sim::SimElement;

namespace {

// A desktop with two windows:
//   Window "A" (class "Alpha")
//     Group "g1"
//       Text "t1" (description "first")
//       Text "t2" (description "second")
//     Text "t3"
//   Window "B" (class "Beta")
//     Text "t4"
//       Text "t5" (depth 3 from the desktop)
struct TreeFixture : ::testing::Test {
    VirtualClock clock;
    // The 100ms is the step between two looks while waiting. It passes on the virtual clock, so
    // the tests never really sleep.
    std::shared_ptr<SimAutomation> automation = std::make_shared<SimAutomation>(clock, 100ms);
    // Direct handles to the elements let a test remove one or read its counters without going
    // through a search. They also keep a removed element alive for later checks.
    std::shared_ptr<SimElement> a, g1, t1, t2, t3, b, t4, t5;
    // Must stay below automation: members are initialised in the order of declaration, and this
    // one reads it.
    Control desktop = Control::desktop(automation);

    void SetUp() override {
        a = automation->root()->add(ControlType::window, "A", "Alpha");
        g1 = a->add(ControlType::group, "g1");
        // The arguments after the type are name, class name and description; the empty string
        // leaves the class name blank.
        t1 = g1->add(ControlType::text, "t1", "", "first");
        t2 = g1->add(ControlType::text, "t2", "", "second");
        t3 = a->add(ControlType::text, "t3");
        b = automation->root()->add(ControlType::window, "B", "Beta");
        t4 = b->add(ControlType::text, "t4");
        t5 = t4->add(ControlType::text, "t5");
    }
};

}  // namespace

TEST_F(TreeFixture, SearchIsDepthFirstInTreeOrderWithinTheDepth) {
    struct Case {
        const char* what;
        int max_depth;
        // Counts matches from 1, not from 0.
        int index;
        const char* expected;  // nullptr: not found
    };
    // Within depth 3 the texts come in the order t1, t2, t3, t4, t5. Depth 2 leaves only t3 and
    // t4, and depth 1 reaches just the two windows, which are not texts.
    const Case cases[] = {
        {"first text, its subtree before its sibling", 3, 1, "t1"},
        {"second", 3, 2, "t2"},
        {"third: the sibling after the group's subtree", 3, 3, "t3"},
        {"fourth lies in the second window", 3, 4, "t4"},
        {"fifth needs depth 3", 3, 5, "t5"},
        {"depth 2 stops above t5", 2, 5, nullptr},
        {"depth 1 holds windows only", 1, 1, nullptr},
        {"no depth limit", kAnyDepth, 5, "t5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null matcher accepts every control of the type.
        Control found = desktop.find(ControlType::text, nullptr, c.max_depth, c.index);
        if (c.expected) {
            ASSERT_TRUE(found.exists());
            EXPECT_EQ(found.name(), c.expected);
        } else {
            EXPECT_FALSE(found.exists());
        }
    }
}

TEST_F(TreeFixture, MatcherSeesDepthAndIsAskedOnlyAfterTypeAndName) {
    std::vector<std::pair<std::string, int>> asked;
    Control found = desktop.find(
        ControlType::text,
        [&](Element& e, int depth) {
            // Records the call before deciding, so the log also holds the controls that were
            // turned down.
            asked.emplace_back(e.name(), depth);
            return e.full_description() == "second";
        },
        3);
    ASSERT_TRUE(found.exists());
    EXPECT_EQ(found.name(), "t2");
    // Window A and group g1 are passed on the way but have another type, so the matcher is not
    // called for them. The search ends at the match, so t3 to t5 are not asked about either.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{{"t1", 3}, {"t2", 3}}));

    // Exact name and exact class name.
    EXPECT_EQ(desktop.find_by_class_name(ControlType::window, "Beta", 1).name(), "B");
    EXPECT_FALSE(desktop.find_by_class_name(ControlType::window, "beta", 1).exists());
    EXPECT_FALSE(desktop.find_by_name(ControlType::window, "A ", 1).exists());
    // A search below a found control counts depth from that control.
    Control window_a = desktop.find_by_name(ControlType::window, "A", 1);
    // Measured from window A, t3 is at depth 1 and t1 at depth 2. The depth limit therefore gives
    // t3, although t1 comes first in tree order.
    EXPECT_EQ(window_a.find(ControlType::text, nullptr, 1).name(), "t3");
}

TEST_F(TreeFixture, DescribingNeverFailsButUsingAMissingControlDoes) {
    Control missing = desktop.find_by_name(ControlType::button, "关闭", 5);
    // Searching below a missing control does not throw; the error comes only when the result is
    // used.
    Control below_missing = missing.find(ControlType::text, nullptr, 1);
    EXPECT_FALSE(missing.exists());
    EXPECT_FALSE(below_missing.exists());
    EXPECT_THROW(missing.click(), ControlNotFound);
    EXPECT_THROW(below_missing.name(), ControlNotFound);
    EXPECT_THROW(Control().click(), ControlNotFound);
    EXPECT_FALSE(Control().exists());

    // A control found once and removed since: actions fail too.
    Control text = desktop.find_by_name(ControlType::text, "t3", 2);
    ASSERT_TRUE(text.exists());
    t3->remove();
    EXPECT_THROW(text.click(PointerMotion::jump), ControlNotFound);
    // The click threw before reaching the element, so the removed t3 counted none.
    EXPECT_EQ(t3->click_count(), 0);
}

TEST_F(TreeFixture, ExistsWaitsOnTheClock) {
    Control later = desktop.find_by_name(ControlType::window, "导出完成", 1);
    // 350ms lies between two looks on purpose, so that the time of appearing and the time of being
    // seen differ.
    clock.schedule_after(350ms, [&] { automation->root()->add(ControlType::window, "导出完成"); });
    const auto t0 = clock.now();
    EXPECT_FALSE(later.exists(0s));  // a single look
    EXPECT_EQ(clock.now(), t0);
    EXPECT_TRUE(later.exists(1s));  // seen at the first look after it appeared
    // Looks fall at 0, 100, 200, 300 and 400ms; the window appears at 350ms, so the look at 400ms
    // is the first to see it. The rest of the second is not waited out.
    EXPECT_EQ(clock.now() - t0, 400ms);

    Control never = desktop.find_by_name(ControlType::window, "Export Complete", 1);
    EXPECT_FALSE(never.exists_seconds(1.0));
    // A control that never shows up costs the full timeout: 400ms from before plus 1000ms.
    EXPECT_EQ(clock.now() - t0, 1400ms);
}

TEST_F(TreeFixture, RelationsAndActions) {
    Control first = desktop.find_by_name(ControlType::text, "t1", 3);
    ASSERT_EQ(first.parent()->name(), "g1");
    EXPECT_EQ(first.next_sibling()->name(), "t2");
    // t2 is the last child of g1. The relation methods answer with an empty optional where there
    // is no such control, so a caller has to test before dereferencing.
    EXPECT_FALSE(desktop.find_by_name(ControlType::text, "t2", 3).next_sibling().has_value());
    EXPECT_FALSE(desktop.parent().has_value());
    std::vector<std::string> names;
    for (Control& child : desktop.find_by_name(ControlType::window, "A", 1).children())
        names.push_back(child.name());
    // Only direct children are listed; t1 and t2 lie one level further down.
    EXPECT_EQ(names, (std::vector<std::string>{"g1", "t3"}));
    EXPECT_EQ(first.full_description(), "first");
    EXPECT_EQ(first.control_type(), ControlType::text);

    int reactions = 0;
    t1->on_click = [&](PointerMotion) { ++reactions; };
    first.click(PointerMotion::jump);
    // Without an argument the click uses PointerMotion::move, as the recorded motions below show.
    first.click();
    EXPECT_EQ(t1->click_motions(),
              (std::vector<PointerMotion>{PointerMotion::jump, PointerMotion::move}));
    EXPECT_EQ(reactions, 2);

    Control window_b = desktop.find_by_name(ControlType::window, "B", 1);
    window_b.activate();
    window_b.set_topmost(true);
    EXPECT_EQ(b->activate_count(), 1);
    EXPECT_TRUE(b->topmost());
    window_b.set_topmost(false);
    EXPECT_FALSE(b->topmost());
    window_b.send_escape();
    EXPECT_EQ(b->escape_count(), 1);
}

TEST_F(TreeFixture, FoundControlIsKeptAndSearchedAgainWhenGone) {
    Control window = desktop.find_by_name(ControlType::window, "B", 1);
    Control text = window.find(ControlType::text, nullptr, 1);
    EXPECT_EQ(text.name(), "t4");
    // The window closes and a new one of the same name opens: the described
    // controls find the new one.
    b->remove();
    // The new window has no class name. It is still found because the description of window asked
    // for type and name alone.
    auto b2 = automation->root()->add(ControlType::window, "B");
    b2->add(ControlType::text, "t6");
    // The old t4 is still held by the fixture, so "t6" proves that text was searched for again,
    // starting from its parent window, and did not answer from the control it had kept.
    EXPECT_EQ(text.name(), "t6");
}
