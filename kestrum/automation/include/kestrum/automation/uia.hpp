// The UI-automation side of the platform layer: a live tree of controls that
// a backend provides (real UI Automation on Windows, the editor simulator
// elsewhere), and, on top of it, described controls that are searched by
// type, name, class name or a matcher within a depth, waited for, read,
// walked and clicked.
//
// A backend implements two small interfaces, UiAutomation (the desktop, a
// clock, a poll interval) and Element (one node: four properties, three
// relations, five actions). Searching, waiting and the Control handle are
// written once, here, over those interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrum/automation/platform.hpp"
#include "kestrum/clock.hpp"

namespace kestrum::automation {

// An action or read on a control that cannot be found (never existed, or has
// gone since it was found).
class ControlNotFound : public PlatformError {
  public:
    using PlatformError::PlatformError;
};

// The UI Automation control types the tool uses. `other` stands for every
// type not listed.
enum class ControlType { window, pane, group, text, button, edit, list, list_item, other };

// "Window", "Text", ... (UI Automation's own names).
const char* control_type_name(ControlType type);

// How a click reaches the control: `move` glides the pointer across the
// screen to the control's centre first; `jump` puts it there directly.
enum class PointerMotion { move, jump };

// A control's place on the screen, in pixels (right and bottom exclusive).
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const ScreenRect&) const = default;
};

// The UI Automation property id of the full description.
inline constexpr int kFullDescriptionPropertyId = 30159;

// One node of the live user-interface tree, implemented by a backend.
// Reads and actions on a node whose control has gone throw ControlNotFound.
class Element {
  public:
    virtual ~Element() = default;

    // Properties; an empty text when the control has no value for one.
    virtual std::string name() = 0;
    virtual std::string class_name() = 0;
    virtual ControlType control_type() = 0;
    // UIA_FullDescriptionPropertyId (30159).
    virtual std::string full_description() = 0;

    // Whether the control still exists.
    virtual bool is_alive() = 0;

    // Where the control is on the screen; nothing when the backend cannot
    // tell (or the control has no place, as an off-screen one).
    virtual std::optional<ScreenRect> bounding_rectangle() { return std::nullopt; }
    // The process that shows the control; nothing when the backend cannot tell.
    virtual std::optional<std::uint32_t> process_id() { return std::nullopt; }

    // The parent; nothing for the desktop (or a node that has gone).
    virtual std::shared_ptr<Element> parent() = 0;
    // The first control after this one under the same parent, or nothing.
    virtual std::shared_ptr<Element> next_sibling() = 0;
    // The direct children, in tree order.
    virtual std::vector<std::shared_ptr<Element>> children() = 0;

    // A left click at the centre of the control.
    virtual void click(PointerMotion motion) = 0;
    // Brings the window to the foreground.
    virtual void activate() = 0;
    // Keeps the window above all others (true) or not (false).
    virtual void set_topmost(bool topmost) = 0;
    // Gives the window focus and sends it the Escape key.
    virtual void send_escape() = 0;
};

using ElementPtr = std::shared_ptr<Element>;

// A predicate over a candidate control and its depth below the control the
// search started from (direct children have depth 1).
using Matcher = std::function<bool(Element& control, int depth)>;

// A search depth without limit (the whole subtree).
inline constexpr int kAnyDepth = std::numeric_limits<int>::max();

// What to look for. Every given part must hold: the control type, the exact
// name, the exact class name, and the matcher (asked last, only for
// candidates that passed the rest).
struct ControlQuery {
    ControlType type = ControlType::other;
    bool any_type = false;  // true: the type is not tested
    std::optional<std::string> name;
    std::optional<std::string> class_name;
    Matcher matcher;
    int max_depth = 1;    // how far below the start the search goes
    int found_index = 1;  // the n-th match, counted from 1
};

// A backend: the root of the tree and the time base of its waits.
class UiAutomation {
  public:
    virtual ~UiAutomation() = default;
    // The desktop: its children are the top-level windows.
    virtual ElementPtr desktop() = 0;
    // The clock every wait of this backend runs on.
    virtual Clock& clock() = 0;
    // How long a wait pauses between looks.
    virtual Clock::duration poll_interval() const { return std::chrono::milliseconds(100); }
};

// Searches below `root` depth-first in tree order (a control, then its
// subtree, then its next sibling) down to query.max_depth levels, and returns
// the query.found_index-th match, or nothing. Controls that vanish during the
// search are skipped.
ElementPtr find_element(Element& root, const ControlQuery& query);

// A described control: where to search and what for. Describing never fails;
// the search happens when the control is used, and a control found once is
// kept as long as it exists. Cheap to copy (copies of one description share
// the control their search starts from). Like the controller that uses it, a
// Control belongs to one thread at a time.
class Control {
  public:
    // Describes nothing: never exists.
    Control() = default;

    // The desktop of `automation`.
    static Control desktop(std::shared_ptr<UiAutomation> automation);
    // A handle to a control already found (no search; exists while it lives).
    static Control wrap(std::shared_ptr<UiAutomation> automation, ElementPtr element);

    // Describes a control below this one.
    Control find(ControlQuery query) const;
    // Shorthands for the common descriptions.
    Control find(ControlType type, Matcher matcher, int max_depth, int found_index = 1) const;
    Control find_by_name(ControlType type, std::string name, int max_depth,
                         int found_index = 1) const;
    Control find_by_class_name(ControlType type, std::string class_name, int max_depth,
                               int found_index = 1) const;

    // Looks for the control afresh: true as soon as it is found; a wait of
    // zero means a single look; false after `wait` without it.
    bool exists(Clock::duration wait = Clock::duration::zero());
    bool exists_seconds(double wait_seconds) { return exists(seconds_to_duration(wait_seconds)); }

    // The control itself, searched for when not found yet or gone since.
    // Throws ControlNotFound when it cannot be found.
    ElementPtr element();

    // Reads (ControlNotFound when the control cannot be found).
    std::string name();
    std::string class_name();
    ControlType control_type();
    std::string full_description();

    // Relations (ControlNotFound when this control cannot be found).
    std::optional<Control> parent();
    std::optional<Control> next_sibling();
    std::vector<Control> children();

    // Actions (ControlNotFound when the control cannot be found).
    void click(PointerMotion motion = PointerMotion::move);
    void activate();
    void set_topmost(bool topmost);
    void send_escape();

    // A readable account of the description, for error messages.
    std::string describe() const;

    const std::shared_ptr<UiAutomation>& automation() const { return automation_; }

  private:
    struct Source;  // where the search starts and what it looks for
    ElementPtr search() const;

    std::shared_ptr<UiAutomation> automation_;
    std::shared_ptr<const Source> source_;
    ElementPtr element_;
};

// The UI Automation backend of the system the program runs on, or nothing when
// there is none (Linux: the editor simulator stands in).
std::shared_ptr<UiAutomation> native_ui_automation();

}  // namespace kestrum::automation
