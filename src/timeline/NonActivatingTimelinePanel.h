#pragma once

// The timeline's window: a frameless, always-on-top tool window on every workspace that takes the
// keyboard while it is shown. Before Qt Quick sees a key press or a wheel event, the panel turns its
// shortcuts, arrows and horizontal wheel gestures into calls of six callbacks (TimelineLogic.h says which
// key does what), so the keys work the same wherever the focus sits inside the panel.
//
// Threads: GUI thread only. Ownership: the controller owns the panel; the callbacks hold the controller
// weakly. A callback that is not set makes a consumed event simply go away.

#include <QQuickView>

#include <functional>
#include <optional>

#include "timeline/SearchFieldCommands.h"
#include "timeline/TimelineLogic.h"

namespace tavorin::timeline {

class NonActivatingTimelinePanel : public QQuickView {
    Q_OBJECT

  public:
    static constexpr int kWidth = 960;
    static constexpr int kHeight = 664;

    NonActivatingTimelinePanel();
    ~NonActivatingTimelinePanel() override;

    std::function<void()> onEscapePressed;
    std::function<void(int)> onStepSelection;
    std::function<void(double)> onHorizontalScrollDelta;
    std::function<void()> onPinRequested;
    std::function<void()> onCopyRequested;
    std::function<void()> onExportRequested;

    // The search field's state while it has the keyboard, nothing otherwise.
    std::optional<SearchFieldState> searchFieldState() const { return fieldCommands_.state(); }
    // The view's search field: its state and the editing commands the panel gives it.
    SearchFieldCommands& fieldCommands() { return fieldCommands_; }

    // The horizontal travel of a wheel event in points: the pixel delta when the device gives one (touch
    // pads), else 24 points per wheel notch (one frame per notch).
    static double horizontalTravel(const QWheelEvent& event);

  protected:
    bool event(QEvent* event) override;

  private:
    // True when the key press was consumed.
    bool routeKeyPress(QKeyEvent* event);
    void perform(const PanelKeyRoute& route);

    SearchFieldCommands fieldCommands_;
};

}  // namespace tavorin::timeline
