// The self-check's finds: the controls below a window that could stand for a
// profile key, and the one nearest to what the key looks for. Private to the
// check.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestrum/automation/editor_check.hpp"

namespace kestrum::check {

// A control that could stand for a key, with the text it would be matched on.
struct Candidate {
    std::string type;
    std::string text;         // the field the key matches on
    std::string name;         // what the control shows
    std::string description;  // its full description
    int depth = 0;
    // The full description of the control after it among its siblings: a
    // label's tells what it labels.
    std::string next_description;
};

// Controls of `type` (any, when absent) below `root` down to `max_depth`,
// with the text they would be matched on; vanished ones are skipped.
std::vector<Candidate> collect(automation::Element& root,
                               const std::optional<automation::ControlType>& type, MatchOn on,
                               int max_depth);

// What rules a candidate out whatever its text: controls another key names
// and the labels just before them, controls that show the run's own texts (a
// draft's name, an export path).
struct Exclusions {
    std::vector<std::string> taken;      // texts other keys match on (contained, any case)
    std::vector<std::string> run_texts;  // texts of the run (contained in a name or description)
    std::vector<std::string> names;      // draft names (a control showing one as it is)
    std::vector<std::string> exact;      // texts ruled out as they are (tried and wrong)

    bool rules_out(const Candidate& c) const;
};

// The texts every key but `key` matches on, as a candidate would hold them.
std::vector<std::string> texts_of_other_keys(const EditorProfile& profile, const std::string& key);

// The candidate nearest to `wanted`: most code points in common, then the
// smallest edit distance, then the nearest to `depth`. Only candidates
// sharing at least half of the wanted text count.
std::optional<NearestFind> best_of(const std::string& wanted,
                                   const std::vector<Candidate>& candidates, int depth,
                                   const Exclusions& exclusions = {});

// Lower-cased containment.
bool holds(std::string_view text, std::string_view part);

// A class-name mark for a page's window class: the class without the
// numbered suffix Qt gives QML types ("StartPage_QMLTYPE_0" -> "StartPage").
std::string class_mark_of(const std::string& class_name);

// The selector of `key` in `profile` as a person reads it.
std::string describe_selector(const EditorProfile& profile, const std::string& key);

// The keys whose selectors `check.suggested` changes from `checked`, with the
// walk's word on each.
std::vector<ProfileChange> changes_between(const EditorProfile& checked, const EditorCheck& check);

// What kept a check from passing, in one line.
std::string problems_of(const EditorCheck& check);

// The evidence of each change, from the walk made with the suggestion.
void add_evidence(std::vector<ProfileChange>& changes, const EditorCheck& again);

}  // namespace kestrum::check
