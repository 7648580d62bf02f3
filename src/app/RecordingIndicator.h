#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

namespace tavorin::app {

// Tavorin's mark in a corner of the screen, standing in for the tray icon where the desktop shows neither
// a tray nor a notification that stays on screen: a recorder must never run without something visible
// that says so and leads to pause. A click opens the tray menu (the owner connects `menuRequested`).
//
// A frameless, always-on-top window that never takes the keyboard. It is one of Tavorin's own windows, so
// the screen grabber leaves it out of every frame (by the window's process), on X11 and through Xwayland.
// Main thread.
class RecordingIndicator : public QWidget {
    Q_OBJECT

  public:
    static constexpr int sidePixels = 28;
    static constexpr int marginPixels = 6;

    explicit RecordingIndicator(QWidget* parent = nullptr);

    // The look of the tray icon (the slash while not recording) and the tray menu's header as tooltip.
    void setState(bool pausedLook, const QString& header);
    bool pausedLook() const { return pausedLook_; }

    // Shows it at the top right of the primary screen's free area (inside panels and docks).
    void showInCorner();

  signals:
    // A click on the mark: the menu should open at `globalPosition` (below the mark's left edge).
    void menuRequested(const QPoint& globalPosition);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    bool pausedLook_ = false;
};

}  // namespace tavorin::app
