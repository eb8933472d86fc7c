// Searching, waiting and the described-control handle, written once over the
// backend interfaces.
#include "kestrum/automation/uia.hpp"

#include <utility>

namespace kestrum::automation {

// Describes controls by how to find them and looks them up when they are needed. A Control holds a
// Source, which is the desktop, a fixed element or a query that starts from another Control, plus
// the element found last. element() reuses that element while it is alive and otherwise calls
// search(), which resolves the starting control first and then walks the tree with find_element.
// Operations such as name() and click() go through element(), so they throw ControlNotFound when
// the search finds nothing.
const char* control_type_name(ControlType type) {
    switch (type) {
        case ControlType::window:
            return "Window";
        case ControlType::pane:
            return "Pane";
        case ControlType::group:
            return "Group";
        case ControlType::text:
            return "Text";
        case ControlType::button:
            return "Button";
        case ControlType::edit:
            return "Edit";
        case ControlType::list:
            return "List";
        case ControlType::list_item:
            return "ListItem";
        case ControlType::other:
            return "Other";
    }
    return "Other";
}

namespace {

// Criteria that are not set are passed over, and those that are set must all hold. The matcher
// comes last, so it sees only candidates that passed the other tests. Reading a property may throw
// ControlNotFound, which search_below handles.
bool matches(Element& candidate, int depth, const ControlQuery& query) {
    if (!query.any_type && candidate.control_type() != query.type) return false;
    if (query.name && candidate.name() != *query.name) return false;
    if (query.class_name && candidate.class_name() != *query.class_name) return false;
    if (query.matcher && !query.matcher(candidate, depth)) return false;
    return true;
}

// Depth-first in tree order; stops at the found_index-th match.
void search_below(Element& node, int depth, const ControlQuery& query, int& count,
                  ElementPtr& result) {
    // The root is at depth 0 and is not itself tested. A max_depth of 1 therefore covers the
    // direct children, and 2 adds theirs.
    if (depth >= query.max_depth) return;
    std::vector<ElementPtr> children;
    try {
        children = node.children();
    } catch (const ControlNotFound&) {
        return;  // the node went away while we looked
    }
    for (const ElementPtr& child : children) {
        if (!child) continue;
        try {
            // The count is shared by the whole recursion and rises only on a match. With
            // found_index 2, the first match is counted and its children are still searched before
            // its siblings.
            if (matches(*child, depth + 1, query) && ++count == query.found_index) {
                result = child;
                return;
            }
        } catch (const ControlNotFound&) {
            // Skips the subtree of a vanished child too, and goes on with its siblings.
            continue;
        }
        search_below(*child, depth + 1, query, count, result);
        // A result found deeper down has to stop the loops at every level on the way up.
        if (result) return;
    }
}

}  // namespace

ElementPtr find_element(Element& root, const ControlQuery& query) {
    // found_index counts from 1. A smaller value could never equal the running count, so the whole
    // tree would be walked for nothing.
    if (query.found_index < 1 || query.max_depth < 1) return nullptr;
    int count = 0;
    ElementPtr result;
    search_below(root, 0, query, count, result);
    return result;
}

// Says where a Control comes from. It is shared by copies of that Control and stays constant apart
// from `start`, which is mutable so that the const search() can keep the starting element it
// resolved. Copies then profit from one another's lookups.
struct Control::Source {
    enum class Kind { desktop, wrapped, query } kind;
    ElementPtr wrapped;     // Kind::wrapped
    mutable Control start;  // Kind::query: where the search starts
    ControlQuery query;     // Kind::query
};

Control Control::desktop(std::shared_ptr<UiAutomation> automation) {
    Control control;
    control.automation_ = std::move(automation);
    control.source_ = std::make_shared<const Source>(Source{Source::Kind::desktop, {}, {}, {}});
    return control;
}

Control Control::wrap(std::shared_ptr<UiAutomation> automation, ElementPtr element) {
    Control control;
    control.automation_ = std::move(automation);
    control.source_ =
        std::make_shared<const Source>(Source{Source::Kind::wrapped, element, {}, {}});
    // The element is stored twice: here for immediate use, and in the source so that search() can
    // return it again.
    control.element_ = std::move(element);
    return control;
}

// Only records the query; nothing is searched until the element is needed. The copy of *this
// brings along its cached element and its own source, so chained calls form a path back to the
// desktop or a wrapped element.
Control Control::find(ControlQuery query) const {
    Control control;
    control.automation_ = automation_;
    control.source_ =
        std::make_shared<const Source>(Source{Source::Kind::query, {}, *this, std::move(query)});
    return control;
}

Control Control::find(ControlType type, Matcher matcher, int max_depth, int found_index) const {
    ControlQuery query;
    query.type = type;
    query.matcher = std::move(matcher);
    query.max_depth = max_depth;
    query.found_index = found_index;
    return find(std::move(query));
}

Control Control::find_by_name(ControlType type, std::string name, int max_depth,
                              int found_index) const {
    ControlQuery query;
    query.type = type;
    query.name = std::move(name);
    query.max_depth = max_depth;
    query.found_index = found_index;
    return find(std::move(query));
}

Control Control::find_by_class_name(ControlType type, std::string class_name, int max_depth,
                                    int found_index) const {
    ControlQuery query;
    query.type = type;
    query.class_name = std::move(class_name);
    query.max_depth = max_depth;
    query.found_index = found_index;
    return find(std::move(query));
}

// Makes one attempt without waiting and does not touch this Control's own element_. An empty
// Control or one without automation gives nullptr.
ElementPtr Control::search() const {
    if (!source_ || !automation_) return nullptr;
    switch (source_->kind) {
        case Source::Kind::desktop:
            return automation_->desktop();
        case Source::Kind::wrapped:
            // A wrapped element has no query behind it, so once it is dead it cannot be found
            // again.
            return source_->wrapped && source_->wrapped->is_alive() ? source_->wrapped : nullptr;
        case Source::Kind::query: {
            Control& start = source_->start;
            // Re-resolves the start if it is missing or dead, which may recurse up the chain. A
            // button query can thus recover after its window was closed and opened again.
            if (!start.element_ || !start.element_->is_alive()) start.element_ = start.search();
            if (!start.element_) return nullptr;
            return find_element(*start.element_, source_->query);
        }
    }
    return nullptr;
}

// Searches afresh on each try, even if a live element is cached, so the answer reflects the
// current tree. Success leaves the element ready for the next operation; failure leaves element_
// empty.
bool Control::exists(Clock::duration wait) {
    if (!source_ || !automation_) return false;
    return wait_until(automation_->clock(), wait, automation_->poll_interval(), [this] {
        element_ = search();
        return element_ != nullptr;
    });
}

// Does not wait: a dead or missing element gets one new search and then the exception. Call
// exists() first with a duration if the control may still be on its way.
ElementPtr Control::element() {
    if (element_ && element_->is_alive()) return element_;
    element_ = search();
    if (!element_) throw ControlNotFound("未找到控件：" + describe());
    return element_;
}

std::string Control::name() {
    return element()->name();
}
std::string Control::class_name() {
    return element()->class_name();
}
ControlType Control::control_type() {
    return element()->control_type();
}
std::string Control::full_description() {
    return element()->full_description();
}

// The result is wrapped, so it is tied to that one element and is not searched for again if it
// goes away. next_sibling() and children() work the same way.
std::optional<Control> Control::parent() {
    ElementPtr found = element()->parent();
    if (!found) return std::nullopt;
    return wrap(automation_, std::move(found));
}

std::optional<Control> Control::next_sibling() {
    ElementPtr found = element()->next_sibling();
    if (!found) return std::nullopt;
    return wrap(automation_, std::move(found));
}

std::vector<Control> Control::children() {
    std::vector<Control> result;
    for (ElementPtr& child : element()->children()) {
        if (child) result.push_back(wrap(automation_, std::move(child)));
    }
    return result;
}

void Control::click(PointerMotion motion) {
    element()->click(motion);
}
void Control::activate() {
    element()->activate();
}
void Control::set_topmost(bool topmost) {
    element()->set_topmost(topmost);
}
void Control::send_escape() {
    element()->send_escape();
}

// Builds text for error messages from the source alone, without touching the screen. A query named
// "OK" for a button, with depth 3 and the second match wanted, gives: Button(name="OK", depth<=3,
// #2) in Desktop.
std::string Control::describe() const {
    if (!source_) return "(nothing)";
    switch (source_->kind) {
        case Source::Kind::desktop:
            return "Desktop";
        case Source::Kind::wrapped:
            return "a control found earlier";
        case Source::Kind::query:
            break;
    }
    const ControlQuery& q = source_->query;
    std::string text = q.any_type ? "Control" : control_type_name(q.type);
    text += "(";
    std::string sep;
    if (q.name) {
        text += "name=\"" + *q.name + "\"";
        sep = ", ";
    }
    if (q.class_name) {
        text += sep + "class=\"" + *q.class_name + "\"";
        sep = ", ";
    }
    if (q.matcher) {
        text += sep + "matcher";
        sep = ", ";
    }
    text += sep + "depth<=" + std::to_string(q.max_depth);
    // The first match is the usual case and is left out. The depth is always printed before this,
    // so the comma needs no check.
    if (q.found_index != 1) text += ", #" + std::to_string(q.found_index);
    // Recurses through the starting controls until it reaches the desktop, a wrapped element or an
    // empty Control.
    text += ") in " + source_->start.describe();
    return text;
}

}  // namespace kestrum::automation
