// MainApp: the window's widgets, row by row, and what their signals do.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "main_app.hpp"
#include "start_options.hpp"

namespace tavrel {
namespace {

// The parent given here owns the button, as with the other widgets of the window, so the members
// that point to them are never deleted by hand.
QPushButton* make_button(const QString& text, QWidget* parent) {
    return new QPushButton(text, parent);
}

QLabel* make_grey_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: gray;"));
    return label;
}

// A read-only choice box that can still show a stored value that is not one
// of its choices.
QComboBox* make_choice_box(const QStringList& choices, int width_chars, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    // lineEdit() returns null until the box is editable, so this has to come before setReadOnly.
    // The read-only line edit then stops typing, while code can still put any text into it; the
    // user chooses from the popup.
    combo->setEditable(true);
    combo->lineEdit()->setReadOnly(true);
    combo->addItems(choices);
    combo->setMinimumContentsLength(width_chars);
    // Under this policy the width follows setMinimumContentsLength and not the longest entry, so a
    // long stored value cannot widen the row.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return combo;
}

// The colour-emoji font of Windows, which has the emoji of the labels and
// of the log lines.
const QString kEmojiFamily = QStringLiteral("Segoe UI Emoji");

// A label of one emoji beside `beside`, never taller than it. On Windows the
// emoji comes from Segoe UI Emoji; where Windows lacks that font (Wine, old
// systems) the emoji would be an empty box, and the label is left out (null).
QLabel* make_emoji_label(const QString& emoji, QWidget* beside, QWidget* parent) {
    auto* label = new QLabel(emoji, parent);
#ifdef _WIN32
    if (!QFontDatabase::hasFamily(kEmojiFamily)) {
        // Deleting the label also takes it out of its parent's children, so no stray widget stays
        // in the frame. Callers must test for null; outside Windows this branch is not built and a
        // label always comes back.
        delete label;
        return nullptr;
    }
    QFont font = label->font();
    // setFamilies replaces only the family list; the size and weight taken from the label's own
    // font stay.
    font.setFamilies({kEmojiFamily});
    label->setFont(font);
#endif
    // sizeHint is known before the window is laid out or shown, but it depends on the text, so
    // `beside` must have its caption by now.
    label->setMaximumHeight(beside->sizeHint().height());
    return label;
}

}  // namespace

// Each add_ function appends to the end of `rows`, so the order of these calls is the order on the
// screen. connect_widgets comes last for two reasons: it dereferences the widgets the builders
// create, and filling a combo box already emits currentIndexChanged (the first entry moves the
// index from -1 to 0), which would otherwise save settings or sort in the middle of the building.
void MainApp::setup_ui() {
    auto* frame = new QWidget(this);
    setCentralWidget(frame);
    auto* rows = new QVBoxLayout(frame);
    rows->setContentsMargins(10, 10, 10, 10);
    // With no spacing of its own, the layout leaves all vertical gaps to the addSpacing calls
    // between the rows. A new row needs its own addSpacing or it will touch its neighbour.
    rows->setSpacing(0);
    add_settings_rows(frame, rows);
    add_action_row(frame, rows);
    add_draft_list(frame, rows);
    add_list_buttons(frame, rows);
    add_log_view(frame, rows);
    connect_widgets();
}

// The configuration row, the three path rows and the options row.
void MainApp::add_settings_rows(QWidget* frame, QVBoxLayout* rows) {
    // 1. Configuration row.
    auto* config_row = new QHBoxLayout;
    config_row->setSpacing(2);
    // The text is put together once, at this point, so config_dir_ must already have its value
    // when setup_ui runs. toNativeSeparators shows the path with backslashes on Windows.
    config_label = make_grey_label(
        QStringLiteral("💾 配置文件: %1").arg(QDir::toNativeSeparators(from_path(config_dir_))),
        frame);
    reset_config_btn = make_button(QStringLiteral("恢复默认"), frame);
    save_config_btn = make_button(QStringLiteral("保存配置"), frame);
    config_row->addWidget(config_label);
    config_row->addStretch(1);
    config_row->addWidget(reset_config_btn);
    config_row->addWidget(save_config_btn);
    rows->addLayout(config_row);
    rows->addSpacing(5 + 3);

    // 2-4. Path rows.
    auto path_row = [&](const QString& label_text, QLineEdit*& entry) {
        // The row starts without a parent. The caller appends its own buttons and then passes it
        // to rows->addLayout, which takes ownership and decides its place, so a row that is not
        // added would neither show nor be freed.
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        row->addWidget(new QLabel(label_text, frame));
        row->addSpacing(5);
        // `entry` is a reference to the member pointer, so this assignment is what sets
        // jianying_entry, drafts_entry or export_entry.
        entry = new QLineEdit(frame);
        // The minimum follows the font: at an average character width of 7 px it is 210 px. The
        // stretch of 1 below then gives the entry the width that the label and buttons leave.
        entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 30);
        row->addWidget(entry, 1);
        row->addSpacing(5);
        return row;
    };

    auto* editor_row = path_row(QStringLiteral("剪映路径:"), jianying_entry);
    auto_search_btn = make_button(QStringLiteral("自动搜索"), frame);
    browse_jianying_btn = make_button(QStringLiteral("浏览"), frame);
    editor_row->addWidget(auto_search_btn);
    editor_row->addSpacing(2);
    editor_row->addWidget(browse_jianying_btn);
    rows->addLayout(editor_row);
    rows->addSpacing(3 + 3);

    auto* drafts_row = path_row(QStringLiteral("草稿路径:"), drafts_entry);
    browse_drafts_btn = make_button(QStringLiteral("浏览"), frame);
    drafts_row->addWidget(browse_drafts_btn);
    rows->addLayout(drafts_row);
    rows->addSpacing(3 + 3);

    auto* output_row = path_row(QStringLiteral("导出目录:"), export_entry);
    output_row->addWidget(make_grey_label(QStringLiteral("(默认桌面)"), frame));
    output_row->addSpacing(5);
    browse_export_btn = make_button(QStringLiteral("浏览"), frame);
    output_row->addWidget(browse_export_btn);
    rows->addLayout(output_row);
    rows->addSpacing(3 + 5);

    // 5. Options row.
    auto* options_row = new QHBoxLayout;
    options_row->setSpacing(0);
    options_row->addWidget(new QLabel(QStringLiteral("分辨率:"), frame));
    // These are only the offered values. resume_last_run passes on the resolution text of a saved
    // run, which need not be among them; the same holds for the frame rates below.
    resolution_combo = make_choice_box(
        {QStringLiteral("1920x1080"), QStringLiteral("1280x720"), QStringLiteral("3840x2160")}, 12,
        frame);
    options_row->addWidget(resolution_combo);
    options_row->addSpacing(15);
    options_row->addWidget(new QLabel(QStringLiteral("帧率:"), frame));
    framerate_combo =
        make_choice_box({QStringLiteral("24"), QStringLiteral("25"), QStringLiteral("30"),
                         QStringLiteral("50"), QStringLiteral("60")},
                        8, frame);
    options_row->addWidget(framerate_combo);
    options_row->addSpacing(15);
    // Made before the stopwatch label, whose height limit is read from this button, but added
    // after it, so that the emoji stands on the left. Without the emoji font the row simply goes
    // on with the button.
    timeout_btn = make_button(QStringLiteral("超时设置"), frame);
    if (QLabel* stopwatch = make_emoji_label(QStringLiteral("⏱️"), timeout_btn, frame))
        options_row->addWidget(stopwatch);
    options_row->addWidget(timeout_btn);
    options_row->addStretch(1);
    rows->addLayout(options_row);
    rows->addSpacing(5 + 8);
}

// The buttons of the run with progress and status.
void MainApp::add_action_row(QWidget* frame, QVBoxLayout* rows) {
    // 6. Action row.
    auto* action_row = new QHBoxLayout;
    action_row->setSpacing(3);
    scan_btn = make_button(QStringLiteral("扫描草稿"), frame);
    export_btn = make_button(QStringLiteral("开始导出"), frame);
    stop_btn = make_button(QStringLiteral("停止任务"), frame);
    check_btn = make_button(QStringLiteral("检测文件"), frame);
    inspect_btn = make_button(QStringLiteral("导出界面结构"), frame);
    inspect_btn->setToolTip(QStringLiteral(
        "把剪映窗口现在的界面结构写入日志文件夹，剪映更新后找不到控件时用它修改编辑器配置"));
    editor_check_btn = make_button(QStringLiteral("检查剪映界面"), frame);
    editor_check_btn->setToolTip(
        QStringLiteral("剪映更新后导出失败时，检查编辑器配置里的控件是否还对得上，并给出修改建议"));
    launch_btn = make_button(QStringLiteral("启动剪映"), frame);
    // The order of this list is the order of the buttons from left to right. A button left out of
    // it would still be a child of the frame but lie outside the layout.
    for (auto* b :
         {scan_btn, export_btn, stop_btn, check_btn, inspect_btn, editor_check_btn, launch_btn}) {
        action_row->addWidget(b);
    }
    action_row->addSpacing(30);
    action_row->addWidget(new QLabel(QStringLiteral("进度:"), frame));
    progress = new QProgressBar(frame);
    progress->setFixedWidth(180);
    // A range of 0 to 1 with value 0 draws an empty bar. A range of 0 to 0 would make Qt show the
    // moving busy indicator before any run has begun.
    progress->setRange(0, 1);
    progress->setValue(0);
    progress->setTextVisible(false);
    action_row->addWidget(progress);
    progress_label = new QLabel(QStringLiteral("0/0"), frame);
    action_row->addWidget(progress_label);
    action_row->addSpacing(15);
    status_label = make_grey_label(QStringLiteral("就绪"), frame);
    action_row->addWidget(status_label);
    action_row->addStretch(1);
    rows->addLayout(action_row);
    rows->addSpacing(8 + 10);
}

// The list heading, sorting and filtering, and the draft list.
void MainApp::add_draft_list(QWidget* frame, QVBoxLayout* rows) {
    // 7. List heading.
    rows->addWidget(new QLabel(QStringLiteral("草稿列表（点击方框勾选）"), frame));
    rows->addSpacing(3);

    // Sorting and filtering of the list.
    auto* find_row = new QHBoxLayout;
    find_row->setSpacing(3);
    find_row->addWidget(new QLabel(QStringLiteral("排序:"), frame));
    sort_combo = new QComboBox(frame);
    // The second argument is the key that sort_drafts reads through currentData, so the visible
    // text may change freely but the key may not. sort_drafts tests only for "name"; any other key
    // sorts by time. As the first entry, this one is selected at the start.
    sort_combo->addItem(QStringLiteral("修改时间（新→旧）"), QStringLiteral("mtime"));
    sort_combo->addItem(QStringLiteral("名称"), QStringLiteral("name"));
    find_row->addWidget(sort_combo);
    find_row->addSpacing(15);
    find_row->addWidget(new QLabel(QStringLiteral("筛选:"), frame));
    filter_entry = new QLineEdit(frame);
    filter_entry->setPlaceholderText(QStringLiteral("草稿名称包含…"));
    filter_entry->setClearButtonEnabled(true);
    find_row->addWidget(filter_entry, 1);
    rows->addLayout(find_row);
    rows->addSpacing(3);

    // 8. Draft list.
    tree = new QTreeWidget(frame);
    tree->setColumnCount(4);
    // The labels are assigned by position, while the code below and the queue functions address
    // the columns through Column. A column that is moved or added has to change in both places,
    // and in setColumnCount.
    tree->setHeaderLabels({QStringLiteral("选择"), QStringLiteral("草稿名称"),
                           QStringLiteral("文件状态"), QStringLiteral("队列状态")});
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    // This lets Qt measure one row and use its height for the rest, which keeps long lists quick
    // but requires that no row is taller than the others.
    tree->setUniformRowHeights(true);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A tree view stretches its last column by default. That would override the fixed width of the
    // queue column and take space from the name column, which is meant to be the one that grows.
    tree->header()->setStretchLastSection(false);
    // The sections must exist before their mode can be set, hence after setColumnCount. Fixed
    // stops the user from dragging the border, yet resizeSection still works from code. The name
    // column gets the remainder: in a viewport 800 px wide, 800 - 60 - 100 - 80 = 560 px.
    tree->header()->setSectionResizeMode(Column::status, QHeaderView::Fixed);
    tree->header()->setSectionResizeMode(Column::name, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(Column::file_status, QHeaderView::Fixed);
    tree->header()->resizeSection(Column::status, 60);
    tree->header()->resizeSection(Column::file_status, 100);
    tree->header()->setSectionResizeMode(Column::queue_state, QHeaderView::Fixed);
    tree->header()->resizeSection(Column::queue_state, 80);
    tree->headerItem()->setTextAlignment(Column::queue_state, Qt::AlignCenter);
    tree->headerItem()->setTextAlignment(Column::status, Qt::AlignCenter);
    tree->headerItem()->setTextAlignment(Column::name, Qt::AlignLeft | Qt::AlignVCenter);
    tree->headerItem()->setTextAlignment(Column::file_status, Qt::AlignCenter);
    // Ten text lines in the current font, for example 160 px at a font height of 16 px, so that a
    // small window cannot squeeze the list away.
    tree->setMinimumHeight(tree->fontMetrics().height() * 10);
    // Mouse events of an item view arrive at its viewport and not at the tree itself, so a filter
    // installed on the tree would miss the clicks on rows.
    tree->viewport()->installEventFilter(this);
    // The stretch of 10 works against the 8 of the log view; the other rows have none. If the two
    // share 900 px, the list gets 500 and the log 400, as long as both minimum heights are met.
    rows->addWidget(tree, 10);
}

// Below the list: ticking, the retry and the run's settings.
void MainApp::add_list_buttons(QWidget* frame, QVBoxLayout* rows) {
    // 9. List buttons.
    rows->addSpacing(5);
    auto* list_row = new QHBoxLayout;
    list_row->setSpacing(3);
    select_all_btn = make_button(QStringLiteral("全选"), frame);
    deselect_all_btn = make_button(QStringLiteral("取消全选"), frame);
    list_row->addWidget(select_all_btn);
    list_row->addWidget(deselect_all_btn);
    list_row->addSpacing(20);
    auto* keep_home =
        new QLabel(QStringLiteral("⚠️ 导出期间请保持剪映首页打开"), frame);
    keep_home->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    list_row->addWidget(keep_home);
    // The stretch pushes what follows, from the retry button to the choice of the final action, to
    // the right edge.
    list_row->addStretch(1);
    retry_btn = make_button(QStringLiteral("重试失败"), frame);
    list_row->addWidget(retry_btn);
    list_row->addSpacing(10);
    skip_existing_box = new QCheckBox(QStringLiteral("跳过已存在的输出"), frame);
    list_row->addWidget(skip_existing_box);
    list_row->addSpacing(10);
    list_row->addWidget(new QLabel(QStringLiteral("完成后:"), frame));
    when_done_combo = new QComboBox(frame);
    const QHash<QString, QString> when_done_names = {
        {QStringLiteral("nothing"), QStringLiteral("无操作")},
        {QStringLiteral("quit"), QStringLiteral("退出程序")},
        {QStringLiteral("notify"), QStringLiteral("桌面通知")},
        {QStringLiteral("shutdown"), QStringLiteral("关机")},
        {QStringLiteral("sleep"), QStringLiteral("睡眠")},
    };
    // when_done_choices decides which keys are offered and in what order, given whether the
    // platform can power off; the map only supplies their names. A key without a name is shown as
    // it is. The key is also stored as the entry's data, which when_done returns and
    // save_run_settings writes. platform_ must be set before this runs.
    for (const QString& key : when_done_choices(platform_->can_power_off()))
        when_done_combo->addItem(when_done_names.value(key, key), key);
    list_row->addWidget(when_done_combo);
    rows->addLayout(list_row);
    rows->addSpacing(5 + 10);
}

// The run log.
void MainApp::add_log_view(QWidget* frame, QVBoxLayout* rows) {
    // 10. Log heading and 11. log view.
    rows->addWidget(new QLabel(QStringLiteral("运行日志:"), frame));
    rows->addSpacing(3);
    log_text = new QPlainTextEdit(frame);
    log_text->setReadOnly(true);
    QFont log_font(QStringLiteral("Consolas"), 9);
    // If Consolas is not installed, the hint makes Qt look for another fixed-width font.
    log_font.setStyleHint(QFont::Monospace);
#ifdef _WIN32
    // The log lines' emoji from the font that has them, not a box.
    log_font.setFamilies({QStringLiteral("Consolas"), kEmojiFamily});
#endif
    log_text->setFont(log_font);
    // Must follow setFont, because fontMetrics measures the font the widget has at that moment.
    // Eight lines at a spacing of 15 px make 120 px.
    log_text->setMinimumHeight(log_text->fontMetrics().lineSpacing() * 8);
    rows->addWidget(log_text, 8);
}

// Sets the buttons' starting state and ties the signals to the handlers. The handlers can run as
// soon as they are connected, including when code and not the user changes a widget.
void MainApp::connect_widgets() {
    // At this point the list is empty and no run is going, so there is nothing to export, stop or
    // check. Nothing in the setup enables these three again.
    export_btn->setEnabled(false);
    stop_btn->setEnabled(false);
    check_btn->setEnabled(false);

    connect(save_config_btn, &QPushButton::clicked, this, &MainApp::save_config);
    connect(reset_config_btn, &QPushButton::clicked, this, &MainApp::reset_config);
    connect(auto_search_btn, &QPushButton::clicked, this, &MainApp::auto_search_jianying);
    connect(browse_jianying_btn, &QPushButton::clicked, this, &MainApp::browse_jianying);
    connect(browse_drafts_btn, &QPushButton::clicked, this, &MainApp::browse_drafts);
    connect(browse_export_btn, &QPushButton::clicked, this, &MainApp::browse_export);
    connect(timeout_btn, &QPushButton::clicked, this, [this] { open_timeout_settings(); });
    connect(scan_btn, &QPushButton::clicked, this, &MainApp::scan_drafts);
    connect(export_btn, &QPushButton::clicked, this, &MainApp::start_export);
    connect(stop_btn, &QPushButton::clicked, this, &MainApp::stop_export);
    connect(check_btn, &QPushButton::clicked, this, &MainApp::check_files);
    connect(inspect_btn, &QPushButton::clicked, this, &MainApp::export_editor_tree);
    connect(editor_check_btn, &QPushButton::clicked, this, [this] { open_editor_check(); });
    connect(launch_btn, &QPushButton::clicked, this, &MainApp::launch_jianying);
    connect(select_all_btn, &QPushButton::clicked, this, &MainApp::select_all);
    connect(deselect_all_btn, &QPushButton::clicked, this, &MainApp::deselect_all);
    connect(retry_btn, &QPushButton::clicked, this, [this] { retry_failed(); });
    // toggled also fires when set_skip_existing changes the box from code, and currentIndexChanged
    // below does the same for set_when_done. load_run_settings therefore blocks saving while it
    // fills them. The lambdas drop the signal's argument, since save_run_settings reads the
    // widgets itself.
    connect(skip_existing_box, &QCheckBox::toggled, this, [this] { save_run_settings(); });
    connect(when_done_combo, &QComboBox::currentIndexChanged, this,
            [this] { save_run_settings(); });
    connect(sort_combo, &QComboBox::currentIndexChanged, this, &MainApp::sort_drafts);
    // textChanged fires at each keystroke and also for the clear button, so the list follows the
    // text without a separate confirmation.
    connect(filter_entry, &QLineEdit::textChanged, this, &MainApp::apply_filter);
}

}  // namespace tavrel
