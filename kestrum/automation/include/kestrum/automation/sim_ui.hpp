// An in-memory UI tree that implements the UI-automation backend interfaces:
// the editor simulator builds its windows from it, and tests build small
// trees of their own to exercise searching and waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrum/automation/uia.hpp"
#include "kestrum/clock.hpp"

namespace kestrum::automation::sim {

// Every simulated tree is guarded by this one lock; reads, actions and the
// reactions they trigger hold it, so a tree may be changed from a clock event
// on another thread.
std::recursive_mutex& sim_ui_mutex();

// How a tree shows itself to its callers, as another version of the same
// program would: the texts a caller reads are passed through `text`, and the
// children of containers whose class name (as set, not as shown) is in `nest`
// sit one level deeper, inside one extra Group of class `nest_class` that
// passes clicks on to the container, and a control may show another control
// type than it was made with (`type`). The tree's own code keeps working on
// the texts it set (the raw_ accessors).
struct SimPresentation {
    // Applied to every name, class name and full description read through
    // Element; empty: texts are shown as set.
    std::function<std::string(const std::string&)> text;
    std::set<std::string> nest;
    std::string nest_class = "VariantNestGroup";
    // The control type shown for a control made with `type` and the full
    // description `description` (as set); empty: the type it was made with.
    std::function<ControlType(ControlType type, const std::string& description)> type;
};

// One simulated control. Plain data plus reactions; removing a node makes it
// and everything below it "gone", after which reads and actions on it throw
// ControlNotFound, as they do for a vanished real control.
class SimElement : public Element, public std::enable_shared_from_this<SimElement> {
  public:
    static std::shared_ptr<SimElement> make(ControlType type, std::string name = {},
                                            std::string class_name = {},
                                            std::string full_description = {});

    // Appends a child (detaching it from any earlier parent) and returns it.
    // The child and its subtree take this node's presentation, if it has one;
    // under a nesting container the child goes into the container's extra
    // Group (made on the first add).
    std::shared_ptr<SimElement> add(std::shared_ptr<SimElement> child);
    std::shared_ptr<SimElement> add(ControlType type, std::string name = {},
                                    std::string class_name = {}, std::string full_description = {});
    // Detaches this node from its parent and marks its subtree gone.
    void remove();
    // Removes every child.
    void clear_children();

    void set_name(std::string name);
    void set_class_name(std::string class_name);
    void set_full_description(std::string description);
    // Where the control is on the screen (nothing: the backend cannot tell).
    void set_bounding_rectangle(std::optional<ScreenRect> rectangle);
    // The process that shows the control; nodes without one report their
    // nearest ancestor's.
    void set_process_id(std::optional<std::uint32_t> pid);
    // How this node and everything below it (including nodes added later)
    // show themselves; nothing: as set.
    void set_presentation(std::shared_ptr<const SimPresentation> presentation);

    // The texts as set, whatever the presentation shows.
    std::string raw_name() const;
    std::string raw_class_name() const;
    std::string raw_full_description() const;
    // Whether this node is the extra Group a nesting container put its
    // children into.
    bool is_nest_group() const;
    // The children as the tree's own code added them: a nest group is
    // replaced by its children.
    std::vector<std::shared_ptr<SimElement>> content_children() const;

    // Reactions. They run with the tree's lock held, after the click or key
    // has been counted, and may change the tree.
    std::function<void(PointerMotion)> on_click;
    std::function<void()> on_escape;

    // What happened to the node (for tests).
    int click_count() const;
    std::vector<PointerMotion> click_motions() const;
    bool topmost() const;
    int activate_count() const;
    int escape_count() const;
    std::shared_ptr<SimElement> sim_parent() const;
    std::vector<std::shared_ptr<SimElement>> sim_children() const;

    // Element
    std::string name() override;
    std::string class_name() override;
    ControlType control_type() override;
    std::string full_description() override;
    bool is_alive() override;
    std::optional<ScreenRect> bounding_rectangle() override;
    std::optional<std::uint32_t> process_id() override;
    ElementPtr parent() override;
    ElementPtr next_sibling() override;
    std::vector<ElementPtr> children() override;
    void click(PointerMotion motion) override;
    void activate() override;
    void set_topmost(bool topmost) override;
    void send_escape() override;

  private:
    SimElement() = default;
    void check_alive() const;
    void mark_gone();
    std::string shown(const std::string& text) const;
    void present_subtree(const std::shared_ptr<const SimPresentation>& presentation);
    // The node a child added here goes under (this or its nest group).
    std::shared_ptr<SimElement> container_for_children();

    ControlType type_ = ControlType::other;
    std::string name_, class_name_, description_;
    std::weak_ptr<SimElement> parent_;
    std::vector<std::shared_ptr<SimElement>> children_;
    bool alive_ = true;
    std::vector<PointerMotion> clicks_;
    bool topmost_ = false;
    int activations_ = 0;
    int escapes_ = 0;
    std::optional<ScreenRect> rectangle_;
    std::optional<std::uint32_t> pid_;
    std::shared_ptr<const SimPresentation> presentation_;
    bool nest_group_ = false;

    friend class SimAutomation;
};

// A backend over a simulated desktop.
class SimAutomation : public UiAutomation {
  public:
    explicit SimAutomation(Clock& clock,
                           Clock::duration poll_interval = std::chrono::milliseconds(100));

    // The desktop node: add top-level windows to it.
    const std::shared_ptr<SimElement>& root() const { return root_; }

    ElementPtr desktop() override { return root_; }
    Clock& clock() override { return clock_; }
    Clock::duration poll_interval() const override { return poll_interval_; }

  private:
    Clock& clock_;
    Clock::duration poll_interval_;
    std::shared_ptr<SimElement> root_;
};

}  // namespace kestrum::automation::sim
