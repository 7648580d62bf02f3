#include "shelf/DeferredShelfPanel.h"

namespace tavorin::shelf {

DeferredShelfPanel::DeferredShelfPanel(const YUpRect& frame, Build build) : frame_(frame), build_(std::move(build)) {}

void DeferredShelfPanel::setFrame(const YUpRect& frame, bool display) {
    frame_ = frame;
    if (window_) window_->setFrame(frame, display);
}

void DeferredShelfPanel::setIgnoresMouseEvents(bool ignores) {
    ignoresMouse_ = ignores;
    if (window_) window_->setIgnoresMouseEvents(ignores);
}

void DeferredShelfPanel::setHasShadow(bool hasShadow) {
    hasShadow_ = hasShadow;
    if (window_) window_->setHasShadow(hasShadow);
}

void DeferredShelfPanel::orderFrontRegardless() {
    if (!window_) {
        auto window = build_ ? build_(frame_) : nullptr;
        if (!window) return;
        // The window starts as makePanel() promises (hidden, ignoring the mouse, no shadow); give it what
        // was asked of it meanwhile before it shows.
        if (!ignoresMouse_) window->setIgnoresMouseEvents(false);
        if (hasShadow_) window->setHasShadow(true);
        window_ = std::move(window);
        build_ = nullptr;  // what the views were given now lives in the window
    }
    window_->orderFrontRegardless();
}

void DeferredShelfPanel::orderOut() {
    if (window_) window_->orderOut();
}

}  // namespace tavorin::shelf
