/*
 * Mirrors the simulated editor's tree into Qt widgets and sends real input back to it.
 * StandinView::sync copies the tree into ShownControl values under the simulator's mutex, then
 * matches widgets to controls by element pointer, so a control keeps its widget for as long as it
 * stays in the tree. Each widget paints and reports to accessibility from its own copy, not from
 * the live tree. Clicks and Escape go to the simulated element and change no widget themselves;
 * what they cause shows at the next sync.
 */
#include "standin_view.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <mutex>

#include "runtime_class.hpp"

namespace tavrel::standin {

namespace {

using kestrum::automation::ControlType;
using kestrum::automation::ElementPtr;
using kestrum::automation::PointerMotion;
using kestrum::automation::sim::SimElement;

QAccessible::Role role_of(ControlType type) {
    switch (type) {
        case ControlType::window:
            return QAccessible::Window;
        case ControlType::pane:
            return QAccessible::Pane;
        case ControlType::group:
            return QAccessible::Grouping;
        case ControlType::text:
            return QAccessible::StaticText;
        case ControlType::button:
            return QAccessible::Button;
        case ControlType::edit:
            return QAccessible::EditableText;
        case ControlType::list:
            return QAccessible::List;
        case ControlType::list_item:
            return QAccessible::ListItem;
        case ControlType::other:
            break;
    }
    return QAccessible::Client;
}

// What UI Automation reads of a mirror widget: the control's type, name and
// description as the simulated tree shows them now.
class MirrorAccessible : public QAccessibleWidget {
  public:
    explicit MirrorAccessible(MirrorWidget* widget) : QAccessibleWidget(widget) {}
    QAccessible::Role role() const override { return role_of(mirror()->type()); }
    QString text(QAccessible::Text which) const override {
        if (which == QAccessible::Name) return mirror()->shown_name();
        if (which == QAccessible::Description) return mirror()->shown_description();
        return QAccessibleWidget::text(which);
    }

  private:
    MirrorWidget* mirror() const { return static_cast<MirrorWidget*>(widget()); }
};

// Qt also asks about objects that are not mirrors, and null leaves those to its own handling. The
// class name argument is ignored because a mirror's class name is chosen at run time; the C++ type
// decides.
QAccessibleInterface* mirror_accessible(const QString&, QObject* object) {
    if (auto* widget = dynamic_cast<MirrorWidget*>(object)) return new MirrorAccessible(widget);
    return nullptr;
}

// Copies the control and, by recursion, its whole subtree. It takes no lock itself: the caller
// must hold sim_ui_mutex, as shown_control and sync do.
ShownControl read(const ElementPtr& element) {
    ShownControl shown;
    shown.element = element;
    shown.type = element->control_type();
    shown.name = element->name();
    shown.class_name = element->class_name();
    shown.description = element->full_description();
    // An element of another kind keeps the three flags false, so it is shown but takes neither
    // clicks nor Escape.
    if (auto* node = dynamic_cast<SimElement*>(element.get())) {
        shown.reacts = static_cast<bool>(node->on_click) || node->is_nest_group();
        shown.escapes = static_cast<bool>(node->on_escape);
        shown.overlay = node->raw_class_name() == "ExportOptionPopup";
    }
    for (const ElementPtr& child : element->children()) shown.children.push_back(read(child));
    return shown;
}

bool is_leaf_type(ControlType type) {
    return type == ControlType::text || type == ControlType::button ||
           type == ControlType::list_item || type == ControlType::edit ||
           type == ControlType::other;
}

// Direct children only, in the order Qt holds them; the layout, also a child object, is skipped.
// mirror compares this order with the tree's.
std::vector<MirrorWidget*> mirror_children(const QWidget* widget) {
    std::vector<MirrorWidget*> found;
    for (QObject* child : widget->children())
        if (auto* mirror = dynamic_cast<MirrorWidget*>(child)) found.push_back(mirror);
    return found;
}

// The widget below `widget` (itself included) that takes Escape, the deepest
// first: an open dialog before its window.
MirrorWidget* escape_target(MirrorWidget* widget) {
    for (MirrorWidget* child : mirror_children(widget))
        if (MirrorWidget* found = escape_target(child)) return found;
    return widget->shown().escapes ? widget : nullptr;
}

}  // namespace

ShownControl shown_control(const ElementPtr& element) {
    std::lock_guard lock(kestrum::automation::sim::sim_ui_mutex());
    return read(element);
}

MirrorWidget::MirrorWidget(ElementPtr element, QWidget* parent)
    : QWidget(parent), meta_(&QWidget::staticMetaObject) {
    shown_.element = std::move(element);
    // Not a class name anything shows: the first show_as sets the real one,
    // an empty one included.
    shown_.class_name = "\x01";
    // The view holds plain pointers to its windows and deletes them itself; deletion on close
    // would leave those pointers dangling.
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (!parent) setFocusPolicy(Qt::StrongFocus);
}

void MirrorWidget::show_as(const ShownControl& control) {
    // Compared before the fields are overwritten below. escapes and overlay are left out because
    // paintEvent uses neither.
    const bool changed = control.type != shown_.type || control.name != shown_.name ||
                         control.description != shown_.description ||
                         control.class_name != shown_.class_name || control.reacts != shown_.reacts;
    const bool class_changed = control.class_name != shown_.class_name;
    shown_.type = control.type;
    shown_.name = control.name;
    shown_.class_name = control.class_name;
    shown_.description = control.description;
    shown_.reacts = control.reacts;
    shown_.escapes = control.escapes;
    shown_.overlay = control.overlay;
    if (class_changed)
        meta_ =
            class_named(QWidget::staticMetaObject, QByteArray::fromStdString(control.class_name));
    if (isWindow() && windowTitle() != shown_name()) setWindowTitle(shown_name());
    // Every control has an area to click, a container without children too.
    if (!isWindow())
        setMinimumHeight(is_leaf_type(control.type) || control.children.empty() ? 22 : 0);
    if (changed) update();
}

void MirrorWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and height, so
    // the area is shrunk to keep the right and bottom edges visible.
    const QRect area = rect().adjusted(0, 0, -1, -1);
    const QString label = shown_.name.empty() ? shown_description() : shown_name();
    // A top-level window has its name in the title bar, so only the background is painted; the
    // window case below is for a dialog nested in another widget.
    if (isWindow()) {
        painter.fillRect(rect(), QColor(0xf3, 0xf3, 0xf3));
        return;
    }
    switch (shown_.type) {
        case ControlType::window:
            painter.fillRect(rect(), Qt::white);
            painter.setPen(QColor(0x40, 0x40, 0x40));
            painter.drawRect(area);
            painter.drawText(area.adjusted(8, 2, -8, 0), Qt::AlignTop | Qt::AlignLeft, label);
            return;
        case ControlType::group:
        case ControlType::pane:
        case ControlType::list:
            painter.setPen(QColor(0xc0, 0xc0, 0xc0));
            painter.drawRect(area);
            painter.setPen(QColor(0x70, 0x70, 0x70));
            painter.drawText(area.adjusted(6, 1, -6, 0), Qt::AlignTop | Qt::AlignLeft, label);
            return;
        default:
            break;
    }
    if (shown_.reacts) {
        painter.fillRect(area, QColor(0xe6, 0xef, 0xff));
        painter.setPen(QColor(0x20, 0x50, 0xc0));
        painter.drawRect(area);
    } else {
        painter.setPen(Qt::black);
    }
    // The 12 is the 6-pixel inset on both sides: a widget 100 wide has an area of 99 and leaves 87
    // for the text.
    painter.drawText(area.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(label, Qt::ElideRight, area.width() - 12));
}

void MirrorWidget::mousePressEvent(QMouseEvent* event) {
    // Controls that do not react pass the click on to the control below.
    if (shown_.reacts && event->button() == Qt::LeftButton)
        event->accept();
    else
        event->ignore();
}

void MirrorWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!shown_.reacts || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Accepted before the position test, so a release outside the widget is used up here and does
    // not go on to the parent.
    event->accept();
    if (!rect().contains(event->position().toPoint())) return;  // let go elsewhere
    try {
        shown_.element->click(PointerMotion::jump);
    } catch (const std::exception&) {
        // gone meanwhile: the click reaches nothing, as on a closing window
    }
}

void MirrorWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape) return QWidget::keyPressEvent(event);
    if (MirrorWidget* target = escape_target(this)) {
        try {
            target->shown_.element->send_escape();
        } catch (const std::exception&) {
        }
    }
    event->accept();
}

void MirrorWidget::closeEvent(QCloseEvent* event) {
    // The simulated editor decides: a window closed by the user is asked to
    // go as by Escape; it vanishes when the simulated editor removes it.
    event->ignore();
    // Only the first window, the main one, reports its closing through the callback. Without a
    // callback it is treated like the others and passes on Escape.
    if (view_ && view_->on_window_closed && !view_->windows().empty() &&
        view_->windows().front() == this) {
        view_->on_window_closed();
        return;
    }
    if (MirrorWidget* target = escape_target(this)) {
        try {
            target->shown_.element->send_escape();
        } catch (const std::exception&) {
        }
    }
}

void MirrorWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place_overlays();
}

// An option list's pop-up lies over the right half of its dialog.
void MirrorWidget::place_overlays() {
    for (MirrorWidget* child : mirror_children(this)) {
        if (!child->shown_.overlay) continue;
        const int rows = static_cast<int>(child->shown_.children.size());
        // 24 pixels a row plus 30, capped by the dialog's height: in a dialog 180 high, 3 rows
        // give 102, while 10 rows would need 270 and get 140.
        const int height = std::min(this->height() - 40, 24 * rows + 30);
        child->setGeometry(width() / 2, 30, width() / 2 - 10, height);
        child->raise();
    }
}

StandinView::StandinView(std::shared_ptr<kestrum::automation::sim::SimAutomation> automation)
    : automation_(std::move(automation)) {
    // The static runs its initialiser once per process, so a second view does not install the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(mirror_accessible);
        return true;
    }();
    (void)installed;
}

StandinView::~StandinView() {
    for (MirrorWidget* window : windows_) delete window;
}

std::vector<MirrorWidget*> StandinView::windows() const {
    return windows_;
}

// Walks the widgets with a stack of its own and compares addresses. It knows the tree as of the
// last sync, so a control added since then gives null.
MirrorWidget* StandinView::widget_of(const kestrum::automation::Element* element) const {
    std::vector<MirrorWidget*> stack = windows_;
    while (!stack.empty()) {
        MirrorWidget* widget = stack.back();
        stack.pop_back();
        if (widget->element().get() == element) return widget;
        for (MirrorWidget* child : mirror_children(widget)) stack.push_back(child);
    }
    return nullptr;
}

void StandinView::sync() {
    // The lock covers only the copying; widgets are made, shown and deleted after it is released.
    std::vector<ShownControl> shown;
    {
        std::lock_guard lock(kestrum::automation::sim::sim_ui_mutex());
        for (const ElementPtr& window : automation_->root()->children())
            shown.push_back(read(window));
    }
    std::vector<MirrorWidget*> kept;
    for (const ShownControl& control : shown) {
        MirrorWidget* widget = nullptr;
        for (MirrorWidget* existing : windows_)
            if (existing->element() == control.element) widget = existing;
        // Only a new window is given a place and size; a kept one stays where the user moved it.
        if (!widget) {
            widget = new MirrorWidget(control.element);
            widget->view_ = this;
            // The editor's main window first, anything it opens later in front of it.
            if (kept.empty())
                widget->setGeometry(40, 40, 960, 720);
            else
                widget->setGeometry(380, 300, 340, 180);
        }
        mirror(widget, control);
        if (!widget->isVisible()) widget->show();
        kept.push_back(widget);
    }
    // Must come before the move below, which replaces the old list and empties kept.
    for (MirrorWidget* window : windows_)
        if (std::find(kept.begin(), kept.end(), window) == kept.end()) delete window;
    windows_ = std::move(kept);
}

void StandinView::mirror(MirrorWidget* widget, const ShownControl& control) {
    widget->show_as(control);
    // show_as leaves the children out; place_overlays needs them to count a pop-up's rows.
    widget->shown_.children = control.children;
    std::vector<MirrorWidget*> existing = mirror_children(widget);
    std::vector<MirrorWidget*> wanted;
    for (const ShownControl& child : control.children) {
        MirrorWidget* match = nullptr;
        for (MirrorWidget* candidate : existing)
            if (candidate->element() == child.element) match = candidate;
        if (!match) match = new MirrorWidget(child.element, widget);
        mirror(match, child);
        wanted.push_back(match);
    }
    for (MirrorWidget* old : existing)
        if (std::find(wanted.begin(), wanted.end(), old) == wanted.end()) delete old;
    // UI Automation lists a widget's children in the order they were made
    // its children: put them in the tree's order when they are not.
    if (mirror_children(widget) != wanted) {
        // A new widget joins at the end: with A and C present and B wanted between them, the order
        // is A, C, B. Detaching each in turn and attaching it again gives A, B, C. The detour
        // through null is needed because setParent with the present parent does nothing; it also
        // hides the widget, which the last loop undoes.
        for (MirrorWidget* child : wanted) {
            child->setParent(nullptr);
            child->setParent(widget);
        }
    }
    // The children in a column, pop-ups over them.
    auto* layout = qobject_cast<QVBoxLayout*>(widget->layout());
    if (!wanted.empty() && !layout) {
        layout = new QVBoxLayout(widget);
        layout->setSpacing(3);
    }
    if (layout) {
        // A nested control paints its label at the top, so its children start 20 pixels down; a
        // top-level window needs only 6.
        const bool titled = control.type != ControlType::text && !widget->isWindow();
        layout->setContentsMargins(6, titled ? 20 : 6, 6, 6);
        std::vector<MirrorWidget*> columned;
        for (MirrorWidget* child : wanted)
            if (!child->shown_.overlay) columned.push_back(child);
        // The column's widgets, then a stretch.
        bool in_order = static_cast<size_t>(layout->count()) == columned.size() + 1;
        // Runs only when the count fits, such as 4 items for 3 widgets and the stretch, so itemAt
        // stays in range.
        for (size_t i = 0; in_order && i < columned.size(); ++i)
            in_order = layout->itemAt(static_cast<int>(i))->widget() == columned[i];
        // Rebuilt only on a difference, not at each sync. Deleting a layout item leaves its widget
        // alive, so the same widgets can be added again.
        if (!in_order) {
            while (QLayoutItem* item = layout->takeAt(0)) delete item;
            for (MirrorWidget* child : columned) layout->addWidget(child);
            layout->addStretch(1);
        }
    }
    // A pop-up's row count can change without a resize, so overlays are placed here too.
    widget->place_overlays();
    for (MirrorWidget* child : wanted)
        if (!child->isVisible()) child->show();
}

}  // namespace tavrel::standin
