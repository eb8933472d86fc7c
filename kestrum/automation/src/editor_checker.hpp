// The self-check's walker: what it sees on each screen (editor_check.cpp)
// and the walk that proves each control by its click (editor_check_walk.cpp).
// Private to the check.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor_check_finds.hpp"
#include "kestrum/automation/editor_check.hpp"

namespace kestrum::check {

using automation::Control;
using automation::Element;
using automation::ElementPtr;

// A draft title of any draft below the main window.
Control any_draft_title(const Control& window, const EditorProfile& profile);

// What the editor's window shows, by a fresh look with a profile.
struct Look {
    bool window = false;            // a window of the editor's name
    std::optional<AppStatus> page;  // its page by the class marks
    std::string class_name;
    bool dialog = false;  // the export dialog, by its name
};

// The walk cannot go on; what it found so far stands.
struct WalkStop {
    std::string why;
};

class Checker {
  public:
    Checker(std::shared_ptr<automation::UiAutomation> automation, const EditorProfile& profile,
            const CheckOptions& options, EditorCheck& out);

    void run();

  private:
    const Selector& sel(const char* key) const { return profile_.at(key); }
    const Selector& tried(const char* key) const { return out_.suggested.at(key); }

    SelectorResult& result(const std::string& key);

    static std::string not_checked_note(const std::string& key);

    // Seen (and, with `effect`, proved by what its click did).
    void found(const char* key, const std::string& screen, const std::string& effect = {});

    void suggest(const char* key, const NearestFind& near);

    void missing(const char* key, const std::string& screen, std::optional<NearestFind> near,
                 std::string note = {});

    // The key's control was clicked and did not give its effect. A suggestion
    // the walk was trying is taken back; the profile's own control is wrong.
    void effect_failed(const char* key, const std::string& screen, const std::string& happened,
                       std::optional<NearestFind> near = std::nullopt, std::string why = {});

    // What rules a candidate of `key` out: texts of the other keys, texts of
    // the run, and what the walk found wrong.
    Exclusions exclusions(const std::string& key, bool with_drafts = true) const;

    // The nearest control below `root` to what `key` looks for, down to two
    // levels past its depth.
    std::optional<NearestFind> nearest(Element& root, const char* key, int depth) const;

    // A Text (or whatever the key's type is) found the controller's way:
    // the description at the key's depth, exactly or contained.
    bool check_text(Control& root, const char* key, const std::string& screen, bool exact);

    Look look() const;

    // The screen shown when the check begins (its name goes into the report).
    void check_shown();

    // The editor's window under its name, its class holding neither page's
    // mark. Which page it shows tells which mark changed: the one `known`
    // when the walk knows, else the draft titles (home) or the export button
    // (edit). The class (without its numbered suffix) is the suggestion.
    void page_class_changed(Control& window, std::optional<AppStatus> known);

    // No window of the editor's name: the top-level windows of the editor's
    // processes whose class holds a page's mark stand for it.
    void suggest_main_window(Control& desktop);

    void check_home(Control& window, const std::optional<std::string>& draft);

    void check_edit(Control& window);

    void check_export(Control& dialog);

    // A list shows the value chosen in it: a control that shows none of its
    // option texts is no list (a label beside it, say).
    void check_list(Control& group, const char* key, const char* options_key);

    // The option texts of one open list, matched against the options that
    // its click brought up (and nothing else of the dialog).
    void check_options(const std::vector<Candidate>& appeared, bool resolution);

    // The completion window: another top-level window of the editor.
    // Returns it when there is one.
    std::optional<Control> check_closer(Control& desktop);

    void check_closer_button(Element& window);

    // The walk goes on with what it found so far: each step is taken with the
    // suggested profile, so that one walk finds every change of an update,
    // screen after screen, and tries each suggestion as it goes.
    std::unique_ptr<JianyingController> walker() const;

    Control walked_window() const;

    void walk(const std::string& draft);
    void walk_stopped(const std::string& step, const std::string& why);
    void open_draft(const std::string& draft);
    Control open_export_dialog();
    void try_list(Control& dialog, bool resolution);
    void close_dialog();
    void back_home();
    void test_export(const TestExport& t);
    bool success_by_suggestion(const std::string& draft);
    void close_completion_window();
    void mend_class(AppStatus page);

    std::shared_ptr<automation::UiAutomation> automation_;
    const EditorProfile& profile_;
    const CheckOptions& options_;
    EditorCheck& out_;
    std::vector<std::string> drafts_;       // names a draft title may end in
    std::vector<std::string> run_texts_;    // texts of the run
    std::vector<Candidate> ok_candidates_;  // the export dialog's controls of the OK button's kind
};

}  // namespace kestrum::check
