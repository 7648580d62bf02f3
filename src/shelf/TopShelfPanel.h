#pragma once

// The shelf's window on an X11 desktop: a frameless, override-redirect window above everything (the top
// panel included) that never takes the keyboard; while it ignores the mouse its input shape is empty, so
// clicks and moves reach whatever lies below. It hosts the Qt Quick views (TopShelfContentView.qml),
// reports the pointer leaving it, and turns a vertical wheel over it into horizontal scrolling of the
// card row.
//
// Threads: GUI thread only.

#include <QQuickView>

#include <functional>
#include <memory>
#include <optional>

#include "shelf/ShelfGeometry.h"
#include "shelf/ShelfPlatform.h"

class QQuickFlickable;

namespace tavorin::shelf {

class ShelfViewContext;

class TopShelfPanel final : public QQuickView, public ShelfPanel {
    Q_OBJECT
  public:
    TopShelfPanel(const YUpRect& frame, TopShelfViewModel& viewModel,
                    std::shared_ptr<vault::VaultDatabase> database, ShelfActions actions);
    ~TopShelfPanel() override;

    YUpRect frame() const override { return frame_; }
    void setFrame(const YUpRect& frame, bool display) override;
    void setIgnoresMouseEvents(bool ignores) override;
    bool ignoresMouseEvents() const { return ignoresMouse_; }
    void setHasShadow(bool hasShadow) override { hasShadow_ = hasShadow; }
    bool hasShadow() const { return hasShadow_; }
    void orderFrontRegardless() override;
    void orderOut() override;

    ShelfViewContext& context() const { return *context_; }

    // The first item under `root` (itself included, depth first) that scrolls sideways: the card row.
    static QQuickItem* findHorizontalScrollView(QQuickItem* root);

  protected:
    bool event(QEvent* event) override;

  private:
    bool convertWheel(class QWheelEvent* event);
    YUpRect frame_;
    bool ignoresMouse_ = true;
    bool hasShadow_ = false;
    std::unique_ptr<ShelfViewContext> context_;
};

}  // namespace tavorin::shelf
