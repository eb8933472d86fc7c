// The modal dialog in which the user edits five values of the timeout store.
#pragma once

#include <QAbstractSpinBox>
#include <QDialog>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;

namespace tavrel {

// A spin box whose text is free: it steps whole numbers between its bounds
// with the arrows but keeps whatever the user types (or the store holds),
// so that a value outside the bounds or not a number can be shown and saved.
class FreeSpinBox : public QAbstractSpinBox {
    Q_OBJECT
  public:
    FreeSpinBox(int minimum, int maximum, QWidget* parent = nullptr);

    using QAbstractSpinBox::lineEdit;
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    void set_text(const QString& text);
    // Makes the text read-only while the arrows still step it.
    void set_typing_allowed(bool allowed);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

  protected:
    StepEnabled stepEnabled() const override;

  private:
    int minimum_;
    int maximum_;
};

// One row of the dialog.
struct TimeoutRow {
    const char* key;
    QString label;
    int minimum;
    int maximum;
    QString unit;
    QString hint;
};

// The five rows, in their order on screen.
const std::vector<TimeoutRow>& timeout_rows();

// Reads a whole decimal number: optional sign and surrounding white space.
// Nothing when the text is not one (or does not fit in 64 bits).
std::optional<long long> parse_whole_number(const QString& text);

class TimeoutSettingsDialog : public QDialog {
    Q_OBJECT
  public:
    // `values` are the store's current values as texts, one per row.
    TimeoutSettingsDialog(const std::vector<QString>& values, QWidget* parent = nullptr);

    // The spin box of each row, keyed as the store is (timeout_vars).
    std::vector<std::pair<std::string, FreeSpinBox*>> timeout_vars;
    FreeSpinBox* spin_box(const std::string& key) const;

    // The pacing row below the five: "conservative" or "adaptive" (the
    // store's "pacing" value); anything else shows as conservative.
    QComboBox* pacing_combo = nullptr;
    QString pacing() const;
    void set_pacing(const QString& value);

    QPushButton* reset_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
};

}  // namespace tavrel
