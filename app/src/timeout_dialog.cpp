/*
 * Shows the stored time-outs as free text, checks them on save and writes them back. MainApp turns
 * the store's values into texts in the order of timeout_rows(), the dialog builds a spin box per
 * row from them, and saving reads the boxes through parse_whole_number. The dialog itself does not
 * touch the store: its save and reset buttons do nothing until MainApp connects them. A row's key
 * names the stored value, its default and its box in timeout_vars alike.
 */
#include "timeout_dialog.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "main_app.hpp"

namespace tavrel {

FreeSpinBox::FreeSpinBox(int minimum, int maximum, QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum) {
    setKeyboardTracking(true);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

void FreeSpinBox::set_text(const QString& text) {
    lineEdit()->setText(text);
}

// Locks the inner line edit rather than the spin box, so set_text and stepBy can still change the
// text.
void FreeSpinBox::set_typing_allowed(bool allowed) {
    lineEdit()->setReadOnly(!allowed);
}

// No text is refused while typing; parse_whole_number catches a bad one on save.
QValidator::State FreeSpinBox::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

// Both arrows stay on even at a bound, because the text may lie outside the bounds or be no
// number; stepBy does the clamping.
QAbstractSpinBox::StepEnabled FreeSpinBox::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}

void FreeSpinBox::stepBy(int steps) {
    bool ok = false;
    const double current = text().trimmed().toDouble(&ok);
    // Text such as "abc" or "inf" goes to the minimum whichever arrow is used. A fraction is kept,
    // so 7.5 steps up to 8.5, which saving then rejects.
    double next = ok && std::isfinite(current) ? current + steps : minimum_;
    if (next < minimum_) next = minimum_;
    // With bounds 1 and 12, a stored 24 lands on 12 after one step up or down.
    if (next > maximum_) next = maximum_;
    // Fifteen digits print any int bound in full; the default of six would show 1234567 as
    // 1.23457e+06.
    set_text(QString::number(next, 'g', 15));
}

// Built on the first call and shared from then on. Values are matched to rows by position, and
// each key needs an entry in DEFAULT_CONFIG, where at() throws for an unknown one.
const std::vector<TimeoutRow>& timeout_rows() {
    static const std::vector<TimeoutRow> rows = {
        {"draft_load_timeout", QStringLiteral("草稿加载超时"), 5, 300, QStringLiteral("秒"),
         QStringLiteral("等待草稿打开的最大时间")},
        {"render_stall_threshold", QStringLiteral("渲染卡死检测"), 10, 300, QStringLiteral("秒"),
         QStringLiteral("文件无变化多久视为卡死")},
        {"max_wait_hours", QStringLiteral("最大等待时长"), 1, 12, QStringLiteral("小时"),
         QStringLiteral("单个草稿最大等待时间")},
        {"file_stable_count", QStringLiteral("文件稳定判定"), 3, 20, QStringLiteral("次"),
         QStringLiteral("连续多少次检测无变化视为稳定")},
        {"post_export_delay", QStringLiteral("导出后延迟"), 1, 30, QStringLiteral("秒"),
         QStringLiteral("导出完成后等待时间")},
    };
    return rows;
}

std::optional<long long> parse_whole_number(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    // Empty text and a lone sign end here.
    if (i == t.size()) return std::nullopt;
    // Accumulate as a negative number so that the most negative value fits.
    long long value = 0;
    constexpr long long lowest = std::numeric_limits<long long>::min();
    for (; i < t.size(); ++i) {
        const int digit = t[i].digitValue();
        // Decimal digits of other scripts, such as full-width ones, count too. A point or an inner
        // space does not, so "7.5" and "1 000" give nothing.
        if (!t[i].isDigit() || digit < 0) return std::nullopt;
        // Tested before multiplying, because signed overflow is undefined. The division rounds
        // toward zero, which makes the limit exact: after 922337203685477580 a final 8 still fits,
        // a 9 does not.
        if (value < (lowest + digit) / 10) return std::nullopt;
        // "42" goes from 0 to -4 to -42 and has its sign turned at the end.
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart, so 9223372036854775808 is refused while
        // the same digits with a minus pass.
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

TimeoutSettingsDialog::TimeoutSettingsDialog(const std::vector<QString>& values, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("⏱️ 超时与监控设置"));
    setFixedSize(520, 480);
    setWindowModality(Qt::ApplicationModal);

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(20, 20, 20, 20);
    frame->setSpacing(0);

    auto* heading = new QLabel(QStringLiteral("超时与监控设置"), this);
    QFont heading_font(QStringLiteral("微软雅黑"), 14);
    heading_font.setBold(true);
    heading->setFont(heading_font);
    frame->addWidget(heading);
    frame->addSpacing(15);

    const auto& rows = timeout_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TimeoutRow& row = rows[i];
        frame->addSpacing(3);
        auto* line = new QHBoxLayout;
        line->setSpacing(0);
        auto* label = new QLabel(row.label + QLatin1Char(':'), this);
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 14);
        line->addWidget(label);
        auto* spin = new FreeSpinBox(row.minimum, row.maximum, this);
        spin->setFixedWidth(spin->fontMetrics().averageCharWidth() * 6 + 40);
        // A list shorter than the rows leaves the remaining boxes empty.
        spin->set_text(i < values.size() ? values[i] : QString());
        // This row changes by its arrows alone. The key is made a std::string so that the
        // characters are compared, not the pointers.
        spin->set_typing_allowed(std::string(row.key) != "max_wait_hours");
        line->addWidget(spin);
        auto* unit = new QLabel(row.unit, this);
        unit->setMinimumWidth(unit->fontMetrics().averageCharWidth() * 6);
        unit->setContentsMargins(4, 0, 0, 0);
        line->addWidget(unit);
        line->addStretch(1);
        frame->addLayout(line);
        frame->addSpacing(3);

        auto* hint = new QLabel(QStringLiteral("  💡 %1").arg(row.hint), this);
        QFont hint_font(QStringLiteral("微软雅黑"), 8);
        hint->setFont(hint_font);
        hint->setStyleSheet(QStringLiteral("color: gray;"));
        hint->setContentsMargins(16, 0, 0, 0);
        frame->addWidget(hint);
        frame->addSpacing(5);

        // The boxes are children of the dialog, so these pointers last as long as it does.
        timeout_vars.emplace_back(row.key, spin);
    }

    // The pacing profile: fixed pauses, or waits that end once the editor is ready.
    frame->addSpacing(3);
    auto* pacing_line = new QHBoxLayout;
    pacing_line->setSpacing(0);
    auto* pacing_label = new QLabel(QStringLiteral("等待方式:"), this);
    pacing_label->setMinimumWidth(pacing_label->fontMetrics().horizontalAdvance(QLatin1Char('0')) *
                                  14);
    pacing_line->addWidget(pacing_label);
    pacing_combo = new QComboBox(this);
    // The second argument is the value that is stored. This item must stay first, as set_pacing
    // falls back to index 0.
    pacing_combo->addItem(QStringLiteral("保守（固定等待）"), QStringLiteral("conservative"));
    pacing_combo->addItem(QStringLiteral("自适应（界面就绪即继续）"), QStringLiteral("adaptive"));
    pacing_line->addWidget(pacing_combo);
    pacing_line->addStretch(1);
    frame->addLayout(pacing_line);
    frame->addSpacing(3);
    auto* pacing_hint =
        new QLabel(QStringLiteral("  💡 自适应：等到剪映界面就绪即继续，最长不超过固定等待"), this);
    QFont pacing_hint_font(QStringLiteral("微软雅黑"), 8);
    pacing_hint->setFont(pacing_hint_font);
    pacing_hint->setStyleSheet(QStringLiteral("color: gray;"));
    pacing_hint->setContentsMargins(16, 0, 0, 0);
    frame->addWidget(pacing_hint);
    frame->addSpacing(5);

    frame->addSpacing(20);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    buttons->addStretch(1);
    reset_btn = new QPushButton(QStringLiteral("恢复默认"), this);
    save_btn = new QPushButton(QStringLiteral("保存"), this);
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    buttons->addWidget(reset_btn);
    buttons->addWidget(save_btn);
    buttons->addWidget(cancel_btn);
    buttons->addStretch(1);
    frame->addLayout(buttons);
    frame->addSpacing(20);
    frame->addStretch(1);

    // Cancel needs nothing from the store, so it is the one button connected here.
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
}

QString TimeoutSettingsDialog::pacing() const {
    return pacing_combo->currentData().toString();
}

void TimeoutSettingsDialog::set_pacing(const QString& value) {
    // findData gives -1 for an unknown value. The box then shows the first item, and saving writes
    // that item's value over the unknown one.
    const int index = pacing_combo->findData(value);
    pacing_combo->setCurrentIndex(index >= 0 ? index : 0);
}

// Gives null for a key that has no row.
FreeSpinBox* TimeoutSettingsDialog::spin_box(const std::string& key) const {
    for (const auto& [k, spin] : timeout_vars) {
        if (k == key) return spin;
    }
    return nullptr;
}

// MainApp's side of the dialog.

TimeoutSettingsDialog* MainApp::open_timeout_settings() {
    // An open dialog is brought to the front and keeps its edits, instead of being filled again
    // from the store.
    if (timeout_dialog_) {
        timeout_dialog_->raise();
        timeout_dialog_->activateWindow();
        return timeout_dialog_;
    }
    std::vector<QString> values;
    for (const TimeoutRow& row : timeout_rows()) {
        const Json value = timeout_config.get(row.key, TimeoutConfig::DEFAULT_CONFIG.at(row.key));
        // A string is shown as it stands, since dump() would put quotes around it; a number 30
        // becomes "30".
        values.push_back(value.is_string() ? QString::fromStdString(value.get<std::string>())
                                           : QString::fromStdString(value.dump()));
    }
    auto* dialog = new TimeoutSettingsDialog(values, this);
    const Json pacing = timeout_config.get("pacing");
    dialog->set_pacing(pacing.is_string() ? QString::fromStdString(pacing.get<std::string>())
                                          : QStringLiteral("conservative"));
    // Applies to accept() and reject() as well, so the dialog must not be used once it has been
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog->save_btn, &QPushButton::clicked, this,
            [this, dialog] { save_timeout_settings(dialog); });
    connect(dialog->reset_btn, &QPushButton::clicked, this,
            [this, dialog] { reset_timeout_settings(dialog); });
    timeout_dialog_ = dialog;
    dialog->show();
    return dialog;
}

bool MainApp::save_timeout_settings(TimeoutSettingsDialog* window) {
    for (const auto& [key, spin] : window->timeout_vars) {
        const auto value = parse_whole_number(spin->text());
        if (!value) {
            // The dialog stays open with its texts, so the entry can be corrected.
            prompts_->error(QStringLiteral("错误"), QStringLiteral("请输入有效的数字"));
            return false;
        }
        timeout_config.set(key, *value);
    }
    timeout_config.set("pacing", window->pacing().toStdString());
    log(QStringLiteral("✅ 超时设置已保存"), QStringLiteral("success"));
    window->accept();
    return true;
}

// Changes only what the dialog shows; the store keeps its values until save, and cancel drops the
// reset.
void MainApp::reset_timeout_settings(TimeoutSettingsDialog* window) {
    for (const auto& [key, spin] : window->timeout_vars) {
        spin->set_text(QString::fromStdString(TimeoutConfig::DEFAULT_CONFIG.at(key).dump()));
    }
    window->set_pacing(QStringLiteral("conservative"));
}

}  // namespace tavrel
