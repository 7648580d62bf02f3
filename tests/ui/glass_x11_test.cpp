// The glass backdrop on a real X server: solid and cut to its rounded shape while nothing composites,
// translucent under a compositing manager, and asking for blur where the desktop announces it.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>

#include <xcb/xcb.h>

#include "ui/Glass.h"
#include "ui/QtOnX11.h"
#include "ui/X11GlassHints.h"

namespace tavorin::ui {
namespace {

using testing::desktop;
using testing::eventually;
using testing::screenRGB;

// Another X client that can pretend to be a compositing manager (it owns the _NET_WM_CM_S0 selection)
// and KWin's blur effect (the root window carries the property that announces it).
class FakeCompositor {
  public:
    FakeCompositor() : connection_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        owner_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, owner_, root_, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(connection_);
    }
    ~FakeCompositor() {
        stopBlur();
        stopCompositing();
        xcb_disconnect(connection_);
    }
    void startCompositing() {
        xcb_set_selection_owner(connection_, owner_, *x11::internAtom(connection_, "_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }
    void stopCompositing() {
        xcb_set_selection_owner(connection_, XCB_NONE, *x11::internAtom(connection_, "_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }
    void offerBlur() {
        const xcb_atom_t atom = *x11::internAtom(connection_, "_KDE_NET_WM_BLUR_BEHIND_REGION");
        const std::uint32_t zero = 0;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom, atom, 32, 1, &zero);
        xcb_flush(connection_);
    }
    void stopBlur() {
        xcb_delete_property(connection_, root_, *x11::internAtom(connection_, "_KDE_NET_WM_BLUR_BEHIND_REGION"));
        xcb_flush(connection_);
    }
    std::optional<std::vector<std::uint32_t>> blurRegionOf(std::uint32_t window) {
        return x11::readCardinals(connection_, window, "_KDE_NET_WM_BLUR_BEHIND_REGION");
    }

  private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_window_t owner_ = 0;
};

const char* const kPanel = R"(
    import QtQuick
    import QtQuick.Window
    import Tavorin.Ui 1.0
    Window {
        x: 200; y: 150; width: 300; height: 200
        flags: Qt.FramelessWindowHint | Qt.Tool | Qt.WindowStaysOnTopHint
        color: "transparent"
        FrostedGlassBackdrop { objectName: "glass"; anchors.fill: parent; cornerRadius: 22; shapesWindow: true }
    }
)";

// Shows the window again so the backdrop asks the desktop afresh.
void reshow(QWindow* window) {
    window->hide();
    QTest::qWait(50);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
}

TEST(GlassOnX11, WithoutCompositorTheSurfaceIsSolidAndTheWindowIsCutToItsCorners) {
    auto behind = desktop().openWindow({.title = "Behind", .x = 150, .y = 100, .width = 400, .height = 300, .rgb = 0x3366cc});
    testing::ShownWindow panel(kPanel);
    auto* glass = panel.find<FrostedGlassBackdropItem>("glass");
    ASSERT_TRUE(glass);
    EXPECT_EQ(glass->mode(), FrostedGlassBackdropItem::Mode::Opaque);

    const QColor solid = glassMaterialColor(GlassMode::opaque);
    ASSERT_TRUE(eventually([&] {
        const Image screen = desktop().grabScreen();
        return screenRGB(screen, 350, 250) == (solid.rgb() & 0xFFFFFF) && screenRGB(screen, 201, 151) == 0x3366cc;
    })) << "solid surface with the window behind showing through its cut corners";
    desktop().screenshot("glass-without-compositor");
    // The edges between the corners still belong to the panel.
    const Image screen = desktop().grabScreen();
    EXPECT_EQ(screenRGB(screen, 350, 151), solid.rgb() & 0xFFFFFF);
    EXPECT_EQ(screenRGB(screen, 201, 250), solid.rgb() & 0xFFFFFF);
}

TEST(GlassOnX11, UnderACompositorItAsksForBlurWhereOfferedAndWithdrawsItWhenGone) {
    FakeCompositor compositor;
    testing::ShownWindow panel(kPanel);
    auto* glass = panel.find<FrostedGlassBackdropItem>("glass");
    ASSERT_TRUE(glass);
    const auto id = static_cast<std::uint32_t>(panel.window->winId());

    compositor.startCompositing();
    reshow(panel.window.get());
    EXPECT_EQ(glass->mode(), FrostedGlassBackdropItem::Mode::Translucent);
    EXPECT_FALSE(compositor.blurRegionOf(id));  // no blur offered, none asked for

    compositor.offerBlur();
    reshow(panel.window.get());
    EXPECT_EQ(glass->mode(), FrostedGlassBackdropItem::Mode::Blurred);
    const auto region = compositor.blurRegionOf(id);
    ASSERT_TRUE(region);
    ASSERT_EQ(region->size() % 4, 0u);
    QRegion asked;
    for (size_t i = 0; i < region->size(); i += 4)
        asked += QRect(int((*region)[i]), int((*region)[i + 1]), int((*region)[i + 2]), int((*region)[i + 3]));
    EXPECT_EQ(asked.boundingRect(), QRect(0, 0, 300, 200));
    EXPECT_TRUE(asked.contains(QPoint(150, 100)));
    EXPECT_TRUE(asked.contains(QPoint(150, 1)));
    EXPECT_FALSE(asked.contains(QPoint(1, 1)));  // the rounded corners are left out
    EXPECT_EQ(panel.window->mask(), QRegion());   // a composited window keeps its full shape

    compositor.stopBlur();
    compositor.stopCompositing();
    reshow(panel.window.get());
    EXPECT_EQ(glass->mode(), FrostedGlassBackdropItem::Mode::Opaque);
    EXPECT_FALSE(compositor.blurRegionOf(id));
    EXPECT_FALSE(panel.window->mask().isEmpty());
}

}  // namespace
}  // namespace tavorin::ui
