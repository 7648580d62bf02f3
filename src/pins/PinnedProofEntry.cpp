#include "pins/PinnedProofEntry.h"

#include "pins/PinGeometry.h"
#include "pins/PinWindow.h"

namespace tavorin::pins {

PinnedProofEntry::PinnedProofEntry(vault::FrameRecord record, QImage image)
    : id_(record.id), record_(std::move(record)), image_(std::move(image)) {}

void PinnedProofEntry::setGhostMode(bool on) {
    if (isGhostMode_ == on) return;
    isGhostMode_ = on;
    emit isGhostModeChanged();
}

void PinnedProofEntry::setZoomed(bool zoomed) {
    if (isZoomed_ == zoomed) return;
    isZoomed_ = zoomed;
    emit isZoomedChanged();
}

void PinnedProofEntry::setCopiedFeedback(bool shown) {
    if (copiedFeedback_ == shown) return;
    copiedFeedback_ = shown;
    emit copiedFeedbackChanged();
}

void PinnedProofEntry::setOpacity(double opacity) {
    const bool changed = opacity_ != opacity;
    opacity_ = opacity;
    if (auto window = window_.lock()) window->setAlpha(opacity);
    if (changed) emit opacityChanged();
}

QString PinnedProofEntry::percentText() const { return opacityPercentText(opacity_); }

}  // namespace tavorin::pins
