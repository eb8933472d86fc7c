/*
 * Shows each prompt as a modal Qt dialog over parent_ and returns once the user has closed it.
 */
#include "qt_ui_prompts.hpp"

#include <QFileDialog>
#include <QMessageBox>

namespace tavrel {

void QtUiPrompts::info(const QString& title, const QString& text) {
    QMessageBox::information(parent_, title, text);
}

void QtUiPrompts::warning(const QString& title, const QString& text) {
    QMessageBox::warning(parent_, title, text);
}

void QtUiPrompts::error(const QString& title, const QString& text) {
    QMessageBox::critical(parent_, title, text);
}

// Closing the box without a choice counts as no, since only Yes gives true.
bool QtUiPrompts::ask_yes_no(const QString& title, const QString& text) {
    return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

std::optional<QString> QtUiPrompts::choose_folder(const QString& title) {
    // Qt returns an empty string on cancel, which becomes nullopt here and in choose_file.
    const QString chosen = QFileDialog::getExistingDirectory(parent_, title);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

std::optional<QString> QtUiPrompts::choose_file(const QString& title, const QStringList& filters) {
    // Qt wants one string, so "A (*.a)" and "B (*.b)" become "A (*.a);;B (*.b)".
    const QString chosen =
        QFileDialog::getOpenFileName(parent_, title, QString(), filters.join(";;"));
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

}  // namespace tavrel
