// The panel on an X server whose OpenGL draws on the processor (Xvfb has only Mesa's rasterisers), with
// no renderer asked for by the environment, as the application starts on such a desktop: it draws with
// Qt Quick's software renderer. A binary of its own: the renderer is chosen once per process, and the
// other X11 tests ask for the software renderer themselves.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>

#include <cstdlib>
#include <memory>
#include <string>

#include "shell/FrameImageCache.h"
#include "support/QtWait.h"
#include "support/X11Session.h"
#include "timeline/NonActivatingTimelinePanel.h"
#include "timeline/TimelineFixtures.h"
#include "timeline/TimelineSearchPanelController.h"
#include "ui/QuickRenderer.h"

namespace tavorin::timeline {
namespace {

TEST(TimelineRendererOnX11, WhereOpenGLDrawsOnTheProcessorThePanelDrawsWithQtQuicksSoftwareRenderer) {
    testing::X11Session session;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("QT_QUICK_BACKEND");
    ::unsetenv("QSG_RHI_BACKEND");
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("tavorin-timeline-renderer-test"), nullptr};
    auto app = std::make_unique<QGuiApplication>(argc, argv);

    const std::string renderer = ui::openGLRendererName();
    ASSERT_TRUE(ui::isSoftwareOpenGL(renderer)) << "Xvfb's OpenGL: " << renderer;
    {
        testing::SeededVault vault;
        vault.addFiller(2, 1'700'000'000);
        shell::FrameImageCache cache;
        TimelineSearchPanelController controller(vault.database(), nullptr, [] {},
                                                 std::make_unique<TimelineSearchViewModel>(vault.database(), &cache));
        controller.show(std::nullopt);
        ASSERT_TRUE(testing::eventually(
            [&] { return controller.isVisible() && controller.panel()->isSceneGraphInitialized(); }));
        EXPECT_EQ(controller.panel()->rendererInterface()->graphicsApi(), QSGRendererInterface::Software)
            << "OpenGL: " << renderer;
        controller.hide();
    }
    app.reset();
}

}  // namespace
}  // namespace tavorin::timeline
