/*
 * Runs the editor self-check from a non-modal dialog and offers the profile changes it suggests
 * for saving. start_check gathers the inputs, locks the window's export buttons and starts a
 * thread. The thread's finished signal hands the shared outcome to show_outcome, which unlocks the
 * window, words the verdict and decides whether saving is offered. save_changes then writes the
 * suggestion and installs it in the running program. A check is refused while checking_ or the
 * window's is_running is set.
 */
#include "editor_check_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "main_app.hpp"
#include "start_options.hpp"

namespace tavrel {

QStringList describe_changes(const std::vector<kestrum::ProfileChange>& changes) {
    QStringList out;
    for (const kestrum::ProfileChange& c : changes) {
        // The multi-argument arg() fills the three places in one pass, so a "%1" inside a key or
        // value is not mistaken for a placeholder.
        QString line = QStringLiteral("%1：%2 → %3")
                           .arg(QString::fromStdString(c.key), QString::fromStdString(c.before),
                                QString::fromStdString(c.after));
        if (!c.evidence.empty())
            line += QStringLiteral("（依据：%1）").arg(QString::fromStdString(c.evidence));
        out << line;
    }
    return out;
}

EditorCheckDialog::EditorCheckDialog(MainApp& app) : QDialog(&app), app_(app) {
    setWindowTitle(QStringLiteral("检查剪映界面"));
    setModal(false);
    auto* rows = new QVBoxLayout(this);

    auto* about = new QLabel(
        QStringLiteral("Tavrel 在剪映里打开一个草稿和导出窗口，逐个验证编辑器配置里的控件；"
                       "剪映更新后找不到的控件会给出修改建议。检查期间请不要操作剪映。"),
        this);
    about->setWordWrap(true);
    rows->addWidget(about);

    auto* draft_row = new QHBoxLayout;
    draft_row->addWidget(new QLabel(QStringLiteral("走查的草稿:"), this));
    draft_combo = new QComboBox(this);
    draft_combo->setObjectName(QStringLiteral("draft_combo"));
    draft_combo->setMinimumContentsLength(24);
    draft_row->addWidget(draft_combo, 1);
    rows->addLayout(draft_row);

    test_export_box = new QCheckBox(
        QStringLiteral("同时试导出一个一秒的草稿（Tavrel 自己做的草稿，导出后连同视频一起删除）"),
        this);
    test_export_box->setObjectName(QStringLiteral("test_export_box"));
    test_export_box->setChecked(true);
    rows->addWidget(test_export_box);

    auto* run_row = new QHBoxLayout;
    run_btn = new QPushButton(QStringLiteral("开始检查"), this);
    run_btn->setObjectName(QStringLiteral("run_check_btn"));
    run_row->addWidget(run_btn);
    progress_label = new QLabel(this);
    progress_label->setObjectName(QStringLiteral("check_progress_label"));
    run_row->addWidget(progress_label, 1);
    rows->addLayout(run_row);

    outcome_label = new QLabel(this);
    outcome_label->setObjectName(QStringLiteral("outcome_label"));
    outcome_label->setWordWrap(true);
    outcome_label->setTextFormat(Qt::PlainText);
    outcome_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(outcome_label);

    auto* save_row = new QHBoxLayout;
    save_btn = new QPushButton(QStringLiteral("保存修改"), this);
    save_btn->setObjectName(QStringLiteral("save_profile_btn"));
    save_btn->setEnabled(false);
    save_row->addWidget(save_btn);
    save_label = new QLabel(this);
    save_label->setObjectName(QStringLiteral("save_label"));
    save_label->setWordWrap(true);
    save_label->setTextFormat(Qt::PlainText);
    save_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    save_row->addWidget(save_label, 1);
    rows->addLayout(save_row);

    rows->addWidget(new QLabel(QStringLiteral("检查报告:"), this));
    report_text = new QPlainTextEdit(this);
    report_text->setObjectName(QStringLiteral("report_text"));
    report_text->setReadOnly(true);
    report_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    rows->addWidget(report_text, 1);

    auto* close_row = new QHBoxLayout;
    close_row->addStretch(1);
    close_btn = new QPushButton(QStringLiteral("关闭"), this);
    close_btn->setObjectName(QStringLiteral("close_check_btn"));
    close_row->addWidget(close_btn);
    rows->addLayout(close_row);
    resize(720, 560);

    // The drafts come first because update_run_button looks at the number of entries in the combo
    // box.
    fill_drafts();
    update_run_button();
    connect(run_btn, &QPushButton::clicked, this, [this] { start_check(); });
    connect(save_btn, &QPushButton::clicked, this, [this] { save_changes(); });
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);
    // An export that starts or ends in the window changes whether a check may start, so the button
    // follows both signals.
    connect(&app_, &MainApp::run_started, this, [this] { update_run_button(); });
    connect(&app_, &MainApp::run_finished, this, [this] { update_run_button(); });
}

void EditorCheckDialog::fill_drafts() {
    const QString root = app_.drafts_root().trimmed();
    QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    draft_combo->addItems(names);
    QString selected;
    if (QTreeWidgetItem* row = app_.tree->currentItem())
        selected = row->text(MainApp::Column::name);
    // indexOf gives -1 when no row is current or its name has no folder. With folders A, B and C,
    // the row C selects 2 and an unknown name selects 0; an empty list selects -1, which
    // start_check refuses.
    const int index = names.indexOf(selected);
    draft_combo->setCurrentIndex(index >= 0 ? index : (names.isEmpty() ? -1 : 0));
    if (names.isEmpty())
        progress_label->setText(QStringLiteral("草稿文件夹 %1 中没有草稿：检查要走查一个草稿")
                                    .arg(QDir::toNativeSeparators(root)));
}

void EditorCheckDialog::update_run_button() {
    run_btn->setEnabled(!checking_ && !app_.is_running && draft_combo->count() > 0);
}

// Marks the window as busy with a check and takes its export and retry buttons out of use, or
// gives them back. The earlier button states are recorded on the way in, so a call with false has
// to follow one with true. While is_running is set, the way out leaves the buttons as they are.
void EditorCheckDialog::set_window_check_running(bool on) {
    app_.editor_check_running = on;
    if (on) {
        export_was_enabled_ = app_.export_btn->isEnabled();
        retry_was_enabled_ = app_.retry_btn->isEnabled();
        app_.export_btn->setEnabled(false);
        app_.retry_btn->setEnabled(false);
    } else if (!app_.is_running) {
        // A scan during the check may have found drafts meanwhile.
        app_.export_btn->setEnabled(export_was_enabled_ || app_.tree->topLevelItemCount() > 0);
        app_.retry_btn->setEnabled(retry_was_enabled_);
    }
}

bool EditorCheckDialog::start_check() {
    if (checking_ || app_.is_running || draft_combo->currentIndex() < 0) return false;
    StartOptions start;
    start.check_editor = true;
    start.walk = draft_combo->currentText();
    start.test_export = test_export_box->isChecked();
    start.simulator = app_.editor_simulator();
    start.drafts = app_.drafts_root().trimmed();
    // An empty path or pacing is not passed on, so the field keeps its default instead of being
    // set to an empty text.
    if (const QString editor = app_.jianying_path().trimmed(); !editor.isEmpty())
        start.jianying = editor;
    if (!app_.pacing_override.isEmpty()) start.pacing = app_.pacing_override;
    start.editor_profile = app_.editor_profile_file;

    // Set before update_run_button, which reads it to disable the button.
    checking_ = true;
    update_run_button();
    set_window_check_running(true);
    save_btn->setEnabled(false);
    save_label->clear();
    outcome_label->clear();
    report_text->clear();
    progress_label->setText(QStringLiteral("正在走查剪映的界面…"));
    app_.log(QStringLiteral("🔍 正在检查剪映的界面（走查草稿【%1】）").arg(*start.walk));

    // The check blocks until it is done: it runs on a thread of its own, and
    // the outcome comes back through the thread's end (on this thread).
    auto result = std::make_shared<EditorCheckOutcome>();
    // The lambda holds copies of the options and the folder and a share of the result, and it
    // touches no widget. It therefore stays valid even if the dialog is deleted while the check
    // runs.
    QThread* worker = QThread::create([start, config_dir = app_.config_dir(), result] {
        // An exception that left the thread function would end the program, so it is turned into
        // an outcome that carries the message as its problem.
        try {
            *result = check_editor_once(start, config_dir);
        } catch (const std::exception& e) {
            result->status = exit_not_started;
            result->problem = QString::fromUtf8(e.what());
        }
    });
    // The thread object has no parent, so it is deleted through its own finished signal.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // With the dialog as context, the handler runs on the dialog's thread and is dropped if the
    // dialog is gone. The worker has stopped writing the result by then, so reading it needs no
    // lock.
    connect(worker, &QThread::finished, this, [this, result] { show_outcome(result); });
    worker->start();
    return true;
}

void EditorCheckDialog::show_outcome(std::shared_ptr<const EditorCheckOutcome> outcome) {
    outcome_ = std::move(outcome);
    const EditorCheckOutcome& o = *outcome_;
    // Cleared before update_run_button, which would otherwise leave the button disabled.
    checking_ = false;
    set_window_check_running(false);
    update_run_button();
    progress_label->setText(QStringLiteral("检查结束"));
    report_text->setPlainText(o.lines.join(QLatin1Char('\n')));

    QString text;
    // mend_passed can also be without a verdict, as the three branches below show. Comparing with
    // true rules out both a failed second walk and one that gave no answer; a null suggestion
    // leaves nothing to write.
    const bool can_save = !o.changes.empty() && o.mend_passed == true && !o.suggestion.is_null();
    if (!o.changes.empty()) {
        text = QStringLiteral("剪映的界面与配置不符，建议这样修改：\n") +
               describe_changes(o.changes).join(QLatin1Char('\n')) + QLatin1Char('\n');
        if (o.mend_passed == true)
            text += QStringLiteral("用这些修改再走查一遍：通过。可以点“保存修改”。");
        else if (o.mend_passed == false)
            text += QStringLiteral(
                "用这些修改再走查一遍：没有通过，不要保存。"
                "请把下面的报告和“导出界面结构”写出的文件发给维护者。");
        else
            text += QStringLiteral("没能用这些修改再走查一遍，不要保存。");
    } else if (o.status == exit_ok) {
        text = QStringLiteral("剪映的界面与配置相符，不用修改");
    } else if (o.status == exit_failures) {
        text = QStringLiteral(
            "剪映的界面与配置不符，但检查没有找到可建议的修改。"
            "请用“导出界面结构”写出剪映的界面结构，连同下面的报告发给维护者。");
    } else {
        text = QStringLiteral("检查没能完成：%1")
                   .arg(o.problem.isEmpty() ? QStringLiteral("原因见下面的报告") : o.problem);
    }
    outcome_label->setText(text);
    save_btn->setEnabled(can_save);
    // section() takes the first line alone. When changes are suggested, that is the heading and
    // not the list or the verdict on the second walk.
    app_.log(QStringLiteral("剪映界面检查结束：%1").arg(text.section(QLatin1Char('\n'), 0, 0)),
             o.status == exit_ok ? QStringLiteral("success") : QStringLiteral("warning"));
    emit check_finished();
}

// Writes the suggestion, then reads the profile back through choose_editor_profile rather than
// installing the suggestion directly, so the program works with what the folder now yields. If
// that choice reports a problem, the profile in use stays as it was.
bool EditorCheckDialog::save_changes() {
    if (!outcome_ || outcome_->suggestion.is_null()) return false;
    const std::filesystem::path config_dir = app_.config_dir();
    const QString file = QDir::toNativeSeparators(from_path(config_dir / "editor_profile.json"));
    try {
        const QString kept = save_suggested_profile(config_dir, outcome_->suggestion);
        // The window's next run uses the file just written.
        const ProfileChoice choice = choose_editor_profile(StartOptions{}, config_dir);
        if (!choice.problem.isEmpty()) {
            save_label->setText(
                QStringLiteral("已写入 %1，但无法使用：%2").arg(file, choice.problem));
            app_.log(save_label->text(), QStringLiteral("error"));
            return false;
        }
        set_editor_profile(choice.profile);
        // start_check passes this file on as the profile to check, so it is cleared to let the
        // saved profile take effect.
        app_.editor_profile_file.reset();
        QString text = QStringLiteral("已保存到 %1，下次导出起使用。").arg(file);
        if (!kept.isEmpty())
            text += QStringLiteral("\n原来的配置已保存为 %1")
                        .arg(QDir::toNativeSeparators(from_path(config_dir / to_path(kept))));
        save_label->setText(text);
        save_btn->setEnabled(false);
        // replace() changes text itself, so the label had to receive its two-line version before
        // this; the log gets one line.
        app_.log(QStringLiteral("✅ ") + text.replace(QLatin1Char('\n'), QLatin1Char(' ')),
                 QStringLiteral("success"));
        return true;
    } catch (const std::exception& e) {
        save_label->setText(QStringLiteral("保存失败：%1").arg(QString::fromUtf8(e.what())));
        app_.log(save_label->text(), QStringLiteral("error"));
        return false;
    }
}

// A hidden, idle dialog is discarded so that the constructor lists the drafts anew. One that is
// still checking is kept even when hidden: deleting it would drop the finished handler and leave
// the window marked as checking. The second test relies on the pointer reading as null after the
// delete.
EditorCheckDialog* MainApp::open_editor_check() {
    if (editor_check_dialog_ && !editor_check_dialog_->isVisible() &&
        !editor_check_dialog_->checking())
        delete editor_check_dialog_;  // the drafts folder may have changed since
    if (editor_check_dialog_) {
        editor_check_dialog_->show();
        editor_check_dialog_->raise();
        editor_check_dialog_->activateWindow();
        return editor_check_dialog_;
    }
    auto* dialog = new EditorCheckDialog(*this);
    editor_check_dialog_ = dialog;
    dialog->show();
    return dialog;
}

}  // namespace tavrel
