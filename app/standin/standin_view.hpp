// The editor stand-in's face: the simulated editor's windows (EditorSimulator,
// the same model the in-memory tests drive) shown as real Qt windows. Every
// control of the simulated tree becomes a widget that UI Automation reports
// with the control's type, name, full description and class name, nested as
// the tree nests them, so the controller, the inspector and the self-check
// meet the same names as in memory. The widgets react only to real input: a
// click on a control the simulated editor reacts to clicks it there (a click
// elsewhere goes to the control below, as in the editor), and Escape on a
// window goes to its open dialog, else to the window.
#pragma once

#include <QObject>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrum/automation/sim_ui.hpp"

namespace tavrel::standin {

// One control as the simulated tree shows it now.
struct ShownControl {
    kestrum::automation::ElementPtr element;
    kestrum::automation::ControlType type = kestrum::automation::ControlType::other;
    std::string name, class_name, description;
    bool reacts = false;   // a click on it reaches the simulated editor
    bool escapes = false;  // Escape on it reaches the simulated editor
    bool overlay = false;  // shown over its siblings (an option list's pop-up)
    std::vector<ShownControl> children;
};

// A widget that shows one control of the simulated tree.
class StandinView;

class MirrorWidget : public QWidget {
  public:
    explicit MirrorWidget(kestrum::automation::ElementPtr element, QWidget* parent = nullptr);

    // The class name UI Automation reads, chosen at run time.
    const QMetaObject* metaObject() const override { return meta_; }

    const kestrum::automation::ElementPtr& element() const { return shown_.element; }
    kestrum::automation::ControlType type() const { return shown_.type; }
    QString shown_name() const { return QString::fromStdString(shown_.name); }
    QString shown_description() const { return QString::fromStdString(shown_.description); }
    const ShownControl& shown() const { return shown_; }

    // Takes the control's texts, type and class name (not its children).
    void show_as(const ShownControl& control);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    friend class StandinView;
    void place_overlays();

    ShownControl shown_;
    const QMetaObject* meta_;
    StandinView* view_ = nullptr;  // set on the windows of a view
};

class StandinView : public QObject {
  public:
    explicit StandinView(std::shared_ptr<kestrum::automation::sim::SimAutomation> automation);
    ~StandinView() override;

    // Mirrors the simulated desktop's windows as they are now: widgets of
    // controls that are still there are kept, others made or removed.
    void sync();

    // The top-level windows shown, in the desktop's order.
    std::vector<MirrorWidget*> windows() const;
    // The widget that shows `element`, or nothing.
    MirrorWidget* widget_of(const kestrum::automation::Element* element) const;

    // Called when the user closes one of the windows.
    std::function<void()> on_window_closed;

  private:
    void mirror(MirrorWidget* widget, const ShownControl& control);

    std::shared_ptr<kestrum::automation::sim::SimAutomation> automation_;
    std::vector<MirrorWidget*> windows_;
};

// What the simulated tree shows below `element` (which must belong to the
// simulated desktop), read under the tree's lock.
ShownControl shown_control(const kestrum::automation::ElementPtr& element);

}  // namespace tavrel::standin
