#pragma once

// A desktop pin's window: a frameless, always-on-top tool window on every workspace that shows
// PinnedProofView.qml over its entry. It takes the keyboard when clicked (for its shortcuts) but not when
// it appears, answers Escape / Ctrl+W (close), Ctrl+C (copy text, or the selected words when there are
// some), Ctrl+Shift+C (copy picture) and Ctrl+S (save), turns Alt+wheel into opacity, opens its menu on a
// right click, and keeps the frame's aspect ratio: as window-manager size hints, and by correcting a size
// a window manager gave it without honouring them.
//
// Threads: GUI thread only. Ownership: the coordinator holds the panel (released with deleteLater); the
// panel's view holds the entry.

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickView>

#include <memory>

#include "pins/PinWindow.h"
#include "pins/PinnedProofEntry.h"

class QPropertyAnimation;

namespace tavorin::pins {

class PinnedProofPanel final : public QQuickView, public PinWindow {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the pin coordinator")
    // Whether the screen has a compositing manager: without one a window's opacity is not drawn, so the
    // opacity slider and the ghost's dimming do nothing, and the controls say so. Asked again each time
    // the pointer comes onto the pin (a compositor may have started or stopped meanwhile).
    Q_PROPERTY(bool isComposited READ isComposited NOTIFY isCompositedChanged)

  public:
    PinnedProofPanel(std::shared_ptr<PinnedProofEntry> entry, const QRectF& frame, const QSizeF& minimumSize,
                     const QSizeF& aspectSize, PinWindowRequests requests);
    ~PinnedProofPanel() override;

    // PinWindow
    QRectF frame() const override;
    void setFrame(const QRectF& frame) override;
    double alpha() const override { return opacity(); }
    void setAlpha(double alpha) override;
    void setIgnoresInput(bool ignores) override;
    void showFadingIn(double alpha) override;
    void raiseAndFocus() override;
    void fadeOutAndHide(std::function<void()> done) override;
    void hideNow() override;
    std::optional<QRect> screenVisibleArea() const override;

    PinnedProofEntry& entry() const { return *entry_; }
    bool isComposited() const { return composited_; }
    void refreshComposited();

  public slots:
    // The view's signals, the keys and the menu end here.
    void requestClose();
    void requestToggleZoom();
    // A double click on the picture: its first press started a window-manager move, which would put the
    // old size back when it ends; the move is cancelled before the zoom.
    void requestToggleZoomFromDoubleClick();
    void requestCopyText();
    void requestCopyImage();
    void requestSavePNG();
    void requestGhost();

  signals:
    void isCompositedChanged();

  protected:
    bool event(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The pin's own keys; false for a key it leaves to the view.
    bool handleKey(QKeyEvent* event);
    void showContextMenu(const QPoint& globalPosition);
    void applyDesktopHints();
    void updateShape();
    bool stageHasSelection() const;
    void animateOpacity(double to, int milliseconds, bool easeIn, std::function<void()> finished);

    std::shared_ptr<PinnedProofEntry> entry_;
    QSizeF minimumSize_;
    QSizeF aspectSize_;
    PinWindowRequests requests_;
    QPointer<QPropertyAnimation> fade_;
    bool correcting_ = false;
    bool composited_ = true;
};

// The real desktop: Qt screens, QCursor, the clipboard, a save dialog and a warning box.
class QtPinPlatform final : public PinPlatform {
  public:
    QtPinPlatform();
    std::shared_ptr<PinWindow> createWindow(const std::shared_ptr<PinnedProofEntry>& entry, const QRectF& frame,
                                            const QSizeF& minimumSize, const QSizeF& aspectSize,
                                            PinWindowRequests requests) override;
    std::vector<PinScreen> screens() const override;
    QPointF pointerPosition() const override;
    void copyText(const QString& text) override;
    void copyImage(const QImage& image) override;
    std::optional<std::filesystem::path> chooseSaveLocation(const QString& fileName, PinWindow* over) override;
    void reportSaveFailure(const QString& message) override;
};

}  // namespace tavorin::pins
