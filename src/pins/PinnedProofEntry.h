#pragma once

// The state of one desktop pin: the frame it shows and the switches its view displays and the coordinator
// changes (ghost mode, zoom, copy feedback, opacity).
//
// Threads: GUI thread only.
// Ownership: the coordinator and the pin's window (through its view) hold the entry; the entry holds its
// window only weakly, so a closed pin is freed once its window goes.

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

#include "vault/Records.h"

namespace tavorin::pins {

class PinWindow;

class PinnedProofEntry final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the pin coordinator")
    // A number in QML (exact up to 2^53): its type checker knows no 64-bit integer.
    Q_PROPERTY(double id READ id CONSTANT)
    Q_PROPERTY(QImage image READ image CONSTANT)
    Q_PROPERTY(bool isGhostMode READ isGhostMode NOTIFY isGhostModeChanged)
    Q_PROPERTY(bool isZoomed READ isZoomed NOTIFY isZoomedChanged)
    Q_PROPERTY(bool copiedFeedback READ copiedFeedback NOTIFY copiedFeedbackChanged)
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
    Q_PROPERTY(QString percentText READ percentText NOTIFY opacityChanged)

  public:
    static constexpr double defaultOpacity = 0.96;

    PinnedProofEntry(vault::FrameRecord record, QImage image);

    std::int64_t id() const { return id_; }
    const vault::FrameRecord& record() const { return record_; }
    QImage image() const { return image_; }

    bool isGhostMode() const { return isGhostMode_; }
    void setGhostMode(bool on);
    bool isZoomed() const { return isZoomed_; }
    void setZoomed(bool zoomed);
    bool copiedFeedback() const { return copiedFeedback_; }
    void setCopiedFeedback(bool shown);
    double opacity() const { return opacity_; }
    // Applies the opacity to the window on every call, also when the value is the current one (the one
    // place any opacity — slider, menu, ghost mode, Alt+wheel — reaches the window); observers hear only
    // of a real change.
    void setOpacity(double opacity);
    // The label beside the slider ("96%").
    QString percentText() const;

    std::shared_ptr<PinWindow> window() const { return window_.lock(); }
    void setWindow(const std::shared_ptr<PinWindow>& window) { window_ = window; }

  signals:
    void isGhostModeChanged();
    void isZoomedChanged();
    void copiedFeedbackChanged();
    void opacityChanged();

  private:
    const std::int64_t id_;
    const vault::FrameRecord record_;
    const QImage image_;
    bool isGhostMode_ = false;
    bool isZoomed_ = false;
    bool copiedFeedback_ = false;
    double opacity_ = defaultOpacity;
    std::weak_ptr<PinWindow> window_;
};

}  // namespace tavorin::pins
