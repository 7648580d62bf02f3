#pragma once

// The shelf's window as its controller holds it while the shelf is switched on, with the real window built
// only the first time the shelf is shown. The shelf is off screen until someone opens it, and building its
// Qt Quick window makes Qt Quick pick a renderer, which loads the OpenGL driver (tens of megabytes of
// libraries for a software renderer). A tray application that may go hours without opening the shelf
// should not carry that from start-up; it pays once, on the first opening, instead.
//
// Until then this remembers what the controller asked of the window (its frame, whether it takes the
// mouse, its shadow) and hands it to the window when it is built; from then on every call goes straight
// through. Hiding a window that was never built does nothing. The built window lives as long as this
// object: closing the shelf hides it, switching the shelf off destroys both.
//
// Threads: GUI thread only.
// Ownership: owns the window it builds.
// Errors: none of its own; what the build function throws reaches the caller of orderFrontRegardless().

#include <functional>
#include <memory>

#include "shelf/ShelfPlatform.h"

namespace tavorin::shelf {

class DeferredShelfPanel final : public ShelfPanel {
  public:
    // `build` makes the real window at the frame given (hidden, ignoring the mouse, without shadow, as
    // ShelfPlatform::makePanel() promises); it is called at most once.
    using Build = std::function<std::unique_ptr<ShelfPanel>(const YUpRect& frame)>;
    DeferredShelfPanel(const YUpRect& frame, Build build);

    YUpRect frame() const override { return window_ ? window_->frame() : frame_; }
    void setFrame(const YUpRect& frame, bool display) override;
    void setIgnoresMouseEvents(bool ignores) override;
    void setHasShadow(bool hasShadow) override;
    void orderFrontRegardless() override;
    void orderOut() override;

    // The real window, once it exists (null before the first showing).
    ShelfPanel* window() const { return window_.get(); }

  private:
    YUpRect frame_;
    bool ignoresMouse_ = true;
    bool hasShadow_ = false;
    Build build_;
    std::unique_ptr<ShelfPanel> window_;
};

}  // namespace tavorin::shelf
