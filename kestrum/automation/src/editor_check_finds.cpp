// The self-check's finds.
#include "editor_check_finds.hpp"

#include <algorithm>
#include <cstdlib>

#include "kestrum/util.hpp"

namespace kestrum::check {

using automation::ControlType;
using automation::Element;
using automation::ElementPtr;

namespace {

// Reads the field that a selector matches on. Description is handled after the switch, so each
// path returns a value.
std::string read_field(Element& e, MatchOn on) {
    switch (on) {
        case MatchOn::name:
            return e.name();
        case MatchOn::class_name:
            return e.class_name();
        case MatchOn::description:
            break;
    }
    return e.full_description();
}

// Walks the tree depth first, parents before children. The root is not listed and its children
// have depth 1, so a max_depth of 2 covers children and grandchildren.
void collect_into(Element& root, const std::optional<ControlType>& type, MatchOn on, int max_depth,
                  std::vector<Candidate>& out, int depth) {
    if (depth >= max_depth) return;
    std::vector<ElementPtr> children;
    try {
        children = root.children();
    } catch (const automation::ControlNotFound&) {
        return;
    }
    for (size_t i = 0; i < children.size(); ++i) {
        const ElementPtr& child = children[i];
        if (!child) continue;
        try {
            const ControlType t = child->control_type();
            // The type decides only what is listed; controls of other types are still descended
            // into.
            if (!type || t == *type) {
                std::string next;
                // The next sibling's description is kept so that rules_out() can also judge a
                // control by its neighbour.
                if (i + 1 < children.size() && children[i + 1])
                    next = children[i + 1]->full_description();
                out.push_back({automation::control_type_name(t), read_field(*child, on),
                               child->name(), child->full_description(), depth + 1, next});
            }
        } catch (const automation::ControlNotFound&) {
            // A control that vanishes while being read is skipped along with its subtree; its
            // siblings are still visited.
            continue;
        }
        collect_into(*child, type, on, max_depth, out, depth + 1);
    }
}

}  // namespace

std::vector<Candidate> collect(Element& root, const std::optional<ControlType>& type, MatchOn on,
                               int max_depth) {
    std::vector<Candidate> out;
    collect_into(root, type, on, max_depth, out, 0);
    return out;
}

// Ignores case. An empty part is held by nothing; otherwise an empty profile text would rule out
// every candidate.
bool holds(std::string_view text, std::string_view part) {
    return !part.empty() && unicode_lower(text).find(unicode_lower(part)) != std::string::npos;
}

bool Exclusions::rules_out(const Candidate& c) const {
    if (std::find(exact.begin(), exact.end(), c.text) != exact.end()) return true;
    for (const std::string& t : taken)
        if (holds(c.text, t) || holds(c.next_description, t)) return true;
    for (const std::string& t : run_texts)
        if (holds(c.name, t) || holds(c.description, t)) return true;
    // Draft names must equal the whole field. By containment, a draft called "1" would rule out a
    // control named "1080P".
    for (const std::string& n : names)
        if (c.name == n || c.description == n) return true;
    return false;
}

// Lists the texts that belong to other keys, so that a control already spoken for is not suggested
// twice.
std::vector<std::string> texts_of_other_keys(const EditorProfile& profile, const std::string& key) {
    namespace keys = profile_keys;
    std::vector<std::string> out;
    for (const std::string& other : EditorProfile::keys()) {
        // Class marks and the completion window's names are not texts of
        // the controls inside the editor's windows.
        if (other == key || other == keys::home_class || other == keys::edit_class ||
            other == keys::closer_windows || other == keys::closer_buttons ||
            other == keys::main_window)
            continue;
        const Selector& s = profile.at(other);
        if (!s.texts.empty()) continue;  // option texts: only inside an open list
        if (!s.text.empty()) out.push_back(s.text);
    }
    return out;
}

// Picks the candidate sharing the most characters in order with the wanted text, then the smallest
// distance, then the depth closest to the expected one. On a full tie the earlier candidate stays.
std::optional<NearestFind> best_of(const std::string& wanted,
                                   const std::vector<Candidate>& candidates, int depth,
                                   const Exclusions& exclusions) {
    const size_t wanted_length = text_distance(wanted, "");
    std::optional<NearestFind> best;
    size_t best_common = 0, best_distance = 0;
    int best_shift = 0;
    for (const Candidate& c : candidates) {
        if (c.text.empty() || exclusions.rules_out(c)) continue;
        const size_t common = common_subsequence(wanted, c.text);
        // At least half of the wanted text must be shared: for a length of 4, two common
        // characters pass and one does not.
        if (common * 2 < wanted_length || common == 0) continue;
        const size_t distance = text_distance(wanted, c.text);
        const int shift = std::abs(c.depth - depth);
        const bool better =
            !best || common > best_common ||
            (common == best_common &&
             (distance < best_distance || (distance == best_distance && shift < best_shift)));
        if (better) {
            best = NearestFind{c.type, c.text, c.depth, std::nullopt};
            best_common = common;
            best_distance = distance;
            best_shift = shift;
        }
    }
    return best;
}

// Cuts the numbered suffix that QML adds to type names, since the number is not stable:
// "Home_QMLTYPE_12" gives "Home". A name with nothing before the marker, or with something other
// than digits after it, is returned whole.
std::string class_mark_of(const std::string& class_name) {
    const std::string marker = "_QMLTYPE_";
    const size_t at = class_name.rfind(marker);
    if (at == std::string::npos || at == 0) return class_name;
    const std::string tail = class_name.substr(at + marker.size());
    if (tail.empty() ||
        !std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return class_name;
    return class_name.substr(0, at);
}

}  // namespace kestrum::check
