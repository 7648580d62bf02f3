#pragma once

// The demo video's stage: one frame of the 22-second video as a kit view, a pure function of the time t
// and the seven pictures it composes (a synthetic desktop with two windows, a menu bar with a notch, a
// pointer, a camera that zooms and pans, and the acts layered on top). Motion comes from DemoMotion.h.
//
// Threads: build and render on one thread (the kit's rule); the pictures are shared read-only.

#include <QImage>

#include "showcase/Kit.h"

namespace tavorin::showcase {

// The pictures every frame composes, made once before the first frame.
struct DemoVideoAssets {
    QImage backdrop;        // 1920 × 1080 (the desktop at 1280 × 720 points, scale 1.5)
    QImage wikipediaBTree;  // the windows: 1280 × 800 each
    QImage cursorEditor;
    QImage safariLogs;
    QImage lectureSlide;
    QImage figmaDesign;
    QImage terminalMasked;

    // Draws them: the backdrop, the window pictures, then the masked terminal frame (real recognition).
    static DemoVideoAssets make();
};

// The stage at time t, 1280 × 720 points.
View DemoVideoStageView(double t, const DemoVideoAssets& assets);

// The pieces, for tests and for the stage.
View demoMenuBar();
View optKeycap(bool pressed, bool lit);
View optOptKeycapHUD(double t);
View DemoPointerCursor(bool pressed);
View act1NotchShelfOverlay(double t, const DemoVideoAssets& assets);
View act2SearchOverlay(double t, const DemoVideoAssets& assets);
// How many characters of the act 2 query are typed at t (0 to 12).
int act2TypedCount(double t);
View demoMatchRow(const QImage& img, const QString& snippet, const QString& meta, bool selected, bool pressed);
View demoFooterPill(const QString& title, const char* icon, const QString& hint, bool prominent, double hoverAmt,
                    bool pressed);
View act3PinnedFrameOverlay(double t, const DemoVideoAssets& assets);
View act4CleanEndCard(double t);

// The product's address on the end card.
inline constexpr const char* kDemoProductDomain = "tavorin.app";

}  // namespace tavorin::showcase
