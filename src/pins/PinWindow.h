#pragma once

// What the pin coordinator needs of the desktop: a window per pin, the screens, the pointer, the clipboard
// and a place to save a PNG. The real one (DesktopPinPlatform.h) opens Qt Quick windows on X11; tests hand
// in a fake that records what was asked.
//
// Threads: GUI thread only. Errors: nothing here throws.

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavorin::pins {

class PinnedProofEntry;

// One pin's window. Geometry is in Qt's desktop coordinates (y downwards), in points.
class PinWindow {
  public:
    virtual ~PinWindow() = default;
    virtual QRectF frame() const = 0;
    virtual void setFrame(const QRectF& frame) = 0;
    virtual double alpha() const = 0;
    virtual void setAlpha(double alpha) = 0;
    // Ghost mode: clicks, hover and the wheel pass through to whatever is below.
    virtual void setIgnoresInput(bool ignores) = 0;
    // In front of other windows without taking the keyboard, fading from transparent to `alpha`.
    virtual void showFadingIn(double alpha) = 0;
    // In front, with the keyboard (a re-pin of the same frame).
    virtual void raiseAndFocus() = 0;
    // Fades out, then hides; `done` runs once it is hidden (not when the window is hidden sooner).
    virtual void fadeOutAndHide(std::function<void()> done) = 0;
    // Hides at once, without a fade; a fade in progress ends here.
    virtual void hideNow() = 0;
    // The visible area (work area) of the screen the window is on, if it is on one.
    virtual std::optional<QRect> screenVisibleArea() const = 0;
};

// What the window and its view ask of the coordinator.
struct PinWindowRequests {
    std::function<void()> close;
    std::function<void(double)> opacityChanged;  // Alt+wheel: the alpha the window already shows
    std::function<void()> copyText;
    std::function<void()> copyImage;
    std::function<void()> savePNG;
    std::function<void()> toggleZoom;
    std::function<void()> enableGhost;
    // Alt+wheel over the pin is read by the coordinator from the raw input (window managers such as
    // openbox grab Alt+wheel, so the window would never see it); the window then only swallows it.
    bool altWheelReadElsewhere = false;
};

struct PinScreen {
    QRect geometry;  // the screen's whole area
    QRect visible;   // without panels and docks
};

class PinPlatform {
  public:
    virtual ~PinPlatform() = default;

    // A hidden, transparent window for `entry` at `frame` that keeps the picture's aspect ratio
    // (`aspectSize`, the picture's size) and is never resized below `minimumSize`.
    virtual std::shared_ptr<PinWindow> createWindow(const std::shared_ptr<PinnedProofEntry>& entry,
                                                    const QRectF& frame, const QSizeF& minimumSize,
                                                    const QSizeF& aspectSize, PinWindowRequests requests) = 0;
    // The screens, the primary one first; empty without any.
    virtual std::vector<PinScreen> screens() const = 0;
    virtual QPointF pointerPosition() const = 0;
    virtual void copyText(const QString& text) = 0;
    virtual void copyImage(const QImage& image) = 0;
    // Asks where to save a PNG (suggesting `fileName`) in a dialog kept above `over` (the pin asking, if
    // any); nothing when the person cancels. The dialog is modal: events, including ones that close
    // `over`, are handled while it is open.
    virtual std::optional<std::filesystem::path> chooseSaveLocation(const QString& fileName, PinWindow* over) = 0;
    // Tells the person a save failed and why.
    virtual void reportSaveFailure(const QString& message) = 0;
};

}  // namespace tavorin::pins
