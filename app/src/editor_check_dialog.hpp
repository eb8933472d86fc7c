// "检查剪映界面": the editor self-check from the window. The dialog asks which
// draft to walk and whether a one-second test export may run, runs the check
// on a thread of its own, shows the changes it suggests in plain words with
// the whole report below, and saves them as the settings folder's editor
// profile, which the window's next run then uses.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

#include "editor_tools.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tavrel {

class MainApp;

class EditorCheckDialog : public QDialog {
    Q_OBJECT
  public:
    // The drafts offered are those of the window's drafts folder; the one
    // selected in the window's list is preselected, else the first.
    explicit EditorCheckDialog(MainApp& app);

    // Runs the check in the background ("开始检查"); false when it cannot
    // start now (a check or an export is running, or there is no draft).
    bool start_check();
    bool checking() const { return checking_; }
    // The outcome of the latest check (nothing before the first has ended).
    const std::shared_ptr<const EditorCheckOutcome>& outcome() const { return outcome_; }
    // "保存修改": the suggestion as the settings folder's editor profile, used
    // by the window's next run. False (the reason shown) when it failed.
    bool save_changes();

    QComboBox* draft_combo = nullptr;
    QCheckBox* test_export_box = nullptr;
    QPushButton* run_btn = nullptr;
    QLabel* progress_label = nullptr;
    QLabel* outcome_label = nullptr;
    QPushButton* save_btn = nullptr;
    QLabel* save_label = nullptr;
    QPlainTextEdit* report_text = nullptr;
    QPushButton* close_btn = nullptr;

  signals:
    // After a check has ended and its outcome is shown.
    void check_finished();

  private:
    void fill_drafts();
    void update_run_button();
    void show_outcome(std::shared_ptr<const EditorCheckOutcome> outcome);
    void set_window_check_running(bool on);

    MainApp& app_;
    bool checking_ = false;
    bool export_was_enabled_ = false;
    bool retry_was_enabled_ = false;
    std::shared_ptr<const EditorCheckOutcome> outcome_;
};

// The changes of a check, one per line: "键：旧 → 新（依据：…）" (without the
// evidence when there is none).
QStringList describe_changes(const std::vector<kestrum::ProfileChange>& changes);

}  // namespace tavrel
