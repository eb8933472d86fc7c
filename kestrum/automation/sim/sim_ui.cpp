// The in-memory UI tree behind the editor simulator.
#include "kestrum/automation/sim_ui.hpp"

#include <algorithm>

namespace kestrum::automation::sim {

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

std::shared_ptr<SimElement> SimElement::add(std::shared_ptr<SimElement> child) {
    Lock lock(sim_ui_mutex());
    if (auto old = child->parent_.lock()) {
        auto& siblings = old->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    }
    child->parent_ = weak_from_this();
    children_.push_back(child);
    return child;
}

std::shared_ptr<SimElement> SimElement::add(ControlType type, std::string name,
                                            std::string class_name, std::string full_description) {
    return add(make(type, std::move(name), std::move(class_name), std::move(full_description)));
}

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
    if (!alive_) {
        throw ControlNotFound(std::string("控件已不存在：") + control_type_name(type_) + " \"" +
                              name_ + "\"");
    }
}

std::string SimElement::name() {
    Lock lock(sim_ui_mutex());
    check_alive();
    return name_;
}

std::string SimElement::class_name() {
    Lock lock(sim_ui_mutex());
    check_alive();
    return class_name_;
}

ControlType SimElement::control_type() {
    Lock lock(sim_ui_mutex());
    check_alive();
    return type_;
}

std::string SimElement::full_description() {
    Lock lock(sim_ui_mutex());
    check_alive();
    return description_;
}

bool SimElement::is_alive() {
    Lock lock(sim_ui_mutex());
    return alive_;
}

ElementPtr SimElement::parent() {
    Lock lock(sim_ui_mutex());
    check_alive();
    return parent_.lock();
}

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
    return std::vector<ElementPtr>(children_.begin(), children_.end());
}

void SimElement::click(PointerMotion motion) {
    Lock lock(sim_ui_mutex());
    check_alive();
    clicks_.push_back(motion);
    if (on_click) {
        auto reaction = on_click;  // the reaction may replace or remove this node
        reaction(motion);
    }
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
        auto reaction = on_escape;
        reaction();
    }
}

SimAutomation::SimAutomation(Clock& clock, Clock::duration poll_interval)
    : clock_(clock),
      poll_interval_(poll_interval),
      root_(SimElement::make(ControlType::pane, "桌面 1", "#32769")) {}

}  // namespace kestrum::automation::sim
