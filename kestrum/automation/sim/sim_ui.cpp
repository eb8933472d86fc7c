// The in-memory UI tree behind the editor simulator.
#include "kestrum/automation/sim_ui.hpp"

#include <algorithm>

namespace kestrum::automation::sim {

// One lock for all trees and for the editor's state. It is recursive because click reactions run
// while it is held and call back into methods that take it again. Being built on first use, it is
// ready even for callers that run during static initialisation.
std::recursive_mutex& sim_ui_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

using Lock = std::lock_guard<std::recursive_mutex>;

std::shared_ptr<SimElement> SimElement::make(ControlType type, std::string name,
                                             std::string class_name, std::string full_description) {
    std::shared_ptr<SimElement> node(new SimElement());
    node->type_ = type;
    node->name_ = std::move(name);
    node->class_name_ = std::move(class_name);
    node->description_ = std::move(full_description);
    return node;
}

// Returns the node that new children belong under: this node itself, or its nest group if the
// variant nests this class. The group is made when the first child arrives and reused afterwards.
// The class is compared as stored, before renames, and the caller holds the lock.
std::shared_ptr<SimElement> SimElement::container_for_children() {
    auto self = shared_from_this();
    // A nest group never nests again, which ends the recursion in add() even if its own class is
    // on the list.
    if (nest_group_ || !presentation_ || !presentation_->nest.count(class_name_)) return self;
    for (auto& child : children_)
        if (child->nest_group_) return child;
    auto group = make(ControlType::group, {}, presentation_->nest_class);
    group->nest_group_ = true;
    group->presentation_ = presentation_;
    group->parent_ = self;
    // Appended directly, since add() would come back to this method before the group is in the
    // list.
    children_.push_back(group);
    return group;
}

// Changes how existing nodes show themselves but does not move children already there into a nest
// group, so a presentation has to be set before the children are added, as add_window() does.
void SimElement::present_subtree(const std::shared_ptr<const SimPresentation>& presentation) {
    presentation_ = presentation;
    for (auto& child : children_) child->present_subtree(presentation);
}

std::shared_ptr<SimElement> SimElement::add(std::shared_ptr<SimElement> child) {
    Lock lock(sim_ui_mutex());
    auto target = container_for_children();
    // The child lands one level deeper, yet the caller gets the child back and need not know about
    // the group.
    if (target.get() != this) return target->add(std::move(child));
    // A node has one parent at a time: adding it elsewhere moves it, and adding it to the same
    // parent again moves it to the end.
    if (auto old = child->parent_.lock()) {
        auto& siblings = old->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    }
    child->parent_ = weak_from_this();
    children_.push_back(child);
    // A parent without a presentation leaves the child's own in place; windows put under the
    // desktop root depend on this.
    if (presentation_) child->present_subtree(presentation_);
    return child;
}

std::shared_ptr<SimElement> SimElement::add(ControlType type, std::string name,
                                            std::string class_name, std::string full_description) {
    return add(make(type, std::move(name), std::move(class_name), std::move(full_description)));
}

// Marks the whole subtree, so that elements a caller still holds throw on use. add() does not undo
// this, so a removed node cannot be brought back by adding it again.
void SimElement::mark_gone() {
    alive_ = false;
    for (auto& child : children_) child->mark_gone();
}

void SimElement::remove() {
    Lock lock(sim_ui_mutex());
    if (auto parent = parent_.lock()) {
        auto& siblings = parent->children_;
        auto self = shared_from_this();
        siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    }
    parent_.reset();
    mark_gone();
}

// A nest group goes with the rest, and the next add() makes a new one. Deeper descendants keep
// their parent links but are marked gone too.
void SimElement::clear_children() {
    Lock lock(sim_ui_mutex());
    for (auto& child : children_) {
        child->parent_.reset();
        child->mark_gone();
    }
    children_.clear();
}

void SimElement::set_name(std::string name) {
    Lock lock(sim_ui_mutex());
    name_ = std::move(name);
}

void SimElement::set_class_name(std::string class_name) {
    Lock lock(sim_ui_mutex());
    class_name_ = std::move(class_name);
}

void SimElement::set_full_description(std::string description) {
    Lock lock(sim_ui_mutex());
    description_ = std::move(description);
}

void SimElement::set_bounding_rectangle(std::optional<ScreenRect> rectangle) {
    Lock lock(sim_ui_mutex());
    rectangle_ = rectangle;
}

void SimElement::set_process_id(std::optional<std::uint32_t> pid) {
    Lock lock(sim_ui_mutex());
    pid_ = pid;
}

void SimElement::set_presentation(std::shared_ptr<const SimPresentation> presentation) {
    Lock lock(sim_ui_mutex());
    present_subtree(presentation);
}

// The raw getters give the stored text without renames and do not check that the node is alive, so
// they also work on a removed node.
std::string SimElement::raw_name() const {
    Lock lock(sim_ui_mutex());
    return name_;
}

std::string SimElement::raw_class_name() const {
    Lock lock(sim_ui_mutex());
    return class_name_;
}

std::string SimElement::raw_full_description() const {
    Lock lock(sim_ui_mutex());
    return description_;
}

bool SimElement::is_nest_group() const {
    Lock lock(sim_ui_mutex());
    return nest_group_;
}

// Gives the children as if there were no nest groups: a group holding A and B followed by C yields
// A, B, C.
std::vector<std::shared_ptr<SimElement>> SimElement::content_children() const {
    Lock lock(sim_ui_mutex());
    std::vector<std::shared_ptr<SimElement>> found;
    for (const auto& child : children_) {
        if (child->nest_group_) {
            auto inner = child->content_children();
            found.insert(found.end(), inner.begin(), inner.end());
        } else {
            found.push_back(child);
        }
    }
    return found;
}

std::string SimElement::shown(const std::string& text) const {
    return presentation_ && presentation_->text ? presentation_->text(text) : text;
}

int SimElement::click_count() const {
    Lock lock(sim_ui_mutex());
    return static_cast<int>(clicks_.size());
}

std::vector<PointerMotion> SimElement::click_motions() const {
    Lock lock(sim_ui_mutex());
    return clicks_;
}

bool SimElement::topmost() const {
    Lock lock(sim_ui_mutex());
    return topmost_;
}

int SimElement::activate_count() const {
    Lock lock(sim_ui_mutex());
    return activations_;
}

int SimElement::escape_count() const {
    Lock lock(sim_ui_mutex());
    return escapes_;
}

std::shared_ptr<SimElement> SimElement::sim_parent() const {
    Lock lock(sim_ui_mutex());
    return parent_.lock();
}

std::vector<std::shared_ptr<SimElement>> SimElement::sim_children() const {
    Lock lock(sim_ui_mutex());
    return children_;
}

void SimElement::check_alive() const {
    // Names the control by its stored type and name, not by what the presentation shows.
    if (!alive_) {
        throw ControlNotFound(std::string("控件已不存在：") + control_type_name(type_) + " \"" +
                              name_ + "\"");
    }
}

std::string SimElement::name() {
    Lock lock(sim_ui_mutex());
    check_alive();
    return shown(name_);
}

std::string SimElement::class_name() {
    Lock lock(sim_ui_mutex());
    check_alive();
    return shown(class_name_);
}

ControlType SimElement::control_type() {
    Lock lock(sim_ui_mutex());
    check_alive();
    // The rule gets the stored description, so renames do not affect which prefix matches.
    if (presentation_ && presentation_->type) return presentation_->type(type_, description_);
    return type_;
}

std::string SimElement::full_description() {
    Lock lock(sim_ui_mutex());
    check_alive();
    return shown(description_);
}

// Asks without check_alive(), so it answers false for a removed node where the other queries
// throw.
bool SimElement::is_alive() {
    Lock lock(sim_ui_mutex());
    return alive_;
}

std::optional<ScreenRect> SimElement::bounding_rectangle() {
    Lock lock(sim_ui_mutex());
    check_alive();
    return rectangle_;
}

std::optional<std::uint32_t> SimElement::process_id() {
    Lock lock(sim_ui_mutex());
    check_alive();
    // The nearest id on the way up counts, the node's own first: a text deep inside an editor
    // window reports the window's 4242.
    for (auto node = shared_from_this(); node; node = node->parent_.lock())
        if (node->pid_) return node->pid_;
    return std::nullopt;
}

ElementPtr SimElement::parent() {
    Lock lock(sim_ui_mutex());
    check_alive();
    return parent_.lock();
}

// Siblings are taken as the tree holds them, so for a child of a nest group they are the group's
// members, not those of the container. A last child and a node without a parent both give null.
ElementPtr SimElement::next_sibling() {
    Lock lock(sim_ui_mutex());
    check_alive();
    auto parent = parent_.lock();
    if (!parent) return nullptr;
    auto& siblings = parent->children_;
    auto it = std::find(siblings.begin(), siblings.end(), shared_from_this());
    if (it == siblings.end() || ++it == siblings.end()) return nullptr;
    return *it;
}

std::vector<ElementPtr> SimElement::children() {
    Lock lock(sim_ui_mutex());
    check_alive();
    // A copy of the list, so the caller can go through it while reactions add or remove children.
    return std::vector<ElementPtr>(children_.begin(), children_.end());
}

void SimElement::click(PointerMotion motion) {
    Lock lock(sim_ui_mutex());
    check_alive();
    // Recorded before any reaction, so click_count() includes clicks that the editor then loses or
    // ignores.
    clicks_.push_back(motion);
    // The reaction may replace or remove this node: it is copied first.
    auto reaction = on_click;
    if (!reaction) {
        // A control without a reaction of its own inside a nest group: the
        // click lands on the container, as a click inside a tile does.
        for (auto node = shared_from_this(); node && !node->on_click; node = node->parent_.lock()) {
            // For a text in a nest group in a tile, the climb passes the text, stops at the group
            // and takes the tile's reaction. If a node with a reaction of its own lies between,
            // the loop ends there and nothing runs; outside a nest group the click is merely
            // recorded.
            if (!node->nest_group_) continue;
            if (auto container = node->parent_.lock()) reaction = container->on_click;
            break;
        }
    }
    // Runs with the UI lock held, so other threads see the tree either before the reaction or
    // after it.
    if (reaction) reaction(motion);
}

void SimElement::activate() {
    Lock lock(sim_ui_mutex());
    check_alive();
    ++activations_;
}

void SimElement::set_topmost(bool topmost) {
    Lock lock(sim_ui_mutex());
    check_alive();
    topmost_ = topmost;
}

void SimElement::send_escape() {
    Lock lock(sim_ui_mutex());
    check_alive();
    ++escapes_;
    if (on_escape) {
        // Copied first because the reaction may replace on_escape or remove this node while it
        // runs.
        auto reaction = on_escape;
        reaction();
    }
}

// The root is a desktop pane without a presentation, so its name and class are shown as stored
// whatever the variant renames.
SimAutomation::SimAutomation(Clock& clock, Clock::duration poll_interval)
    : clock_(clock),
      poll_interval_(poll_interval),
      root_(SimElement::make(ControlType::pane, "桌面 1", "#32769")) {}

}  // namespace kestrum::automation::sim
