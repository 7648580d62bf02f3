#pragma once

// The demo video's stage: one frame of the 22-second video as a kit view, a pure function of the time t
// and the seven pictures it composes (a synthetic desktop with two windows, a top bar with the closed shelf, a
// pointer, a camera that zooms and pans, and the acts layered on top). Motion comes from DemoMotion.h.
//
// Threads: build and render on one thread (the kit's rule); the pictures are shared read-only.

#include <QImage>

#include <optional>

#include "showcase/Kit.h"

namespace tavorin::showcase {

// The pictures every frame composes, made once before the first frame.
struct DemoVideoAssets {
    QImage backdrop;        // 1920 × 1080 (the desktop at 1280 × 720 points, scale 1.5)
    QImage wikipediaBTree;  // the windows: 1280 × 800 each
    QImage cursorEditor;
    QImage browserLogs;
    QImage lectureSlide;
    QImage figmaDesign;
    QImage terminalMasked;

    // Draws them: the backdrop, the window pictures, then the masked terminal frame (real recognition).
    static DemoVideoAssets make();
};

// Everything the search panel of act 2 shows at one instant: equal looks draw equal panels.
struct Act2Look {
    double opacity = 0, glide = 0;
    int typed = 0;  // characters of the query typed
    bool caret = false, terminal = false, secondPressed = false, firstPressed = false, pinPressed = false;
    double pinHover = 0;
    bool operator==(const Act2Look&) const = default;
};
Act2Look act2LookAt(double t);

// Which layers of the stage a view holds. The desktop (the stage's ground, the wallpaper, the menu bar and
// the two windows) changes only with the camera and the closing fade, and while the camera rests on the
// search panel the panel is drawn with it (the panel then changes only at a few instants: a key typed, the
// caret, a press). So a renderer may keep the desktop's picture while its state stands still: painting
// `desktop` and then `aboveDesktop` onto one picture paints exactly what `all` paints (the same drawing
// operations in the same order under the same transform and clip).
enum class StageLayers { all, desktop, aboveDesktop };

// What the desktop layer's picture depends on besides the assets: equal states draw equal desktops.
struct DesktopState {
    double cameraScale = 1, cameraX = 0, cameraY = 0;
    double fade = 0;
    std::optional<Act2Look> panel;  // the search panel, while it is drawn with the desktop
    bool operator==(const DesktopState&) const = default;
};
DesktopState desktopStateAt(double t);

// The stage at time t, 1280 × 720 points.
View DemoVideoStageView(double t, const DemoVideoAssets& assets, StageLayers layers = StageLayers::all);

// The pieces, for tests and for the stage.
View demoMenuBar();
View optKeycap(bool pressed, bool lit);
View optOptKeycapHUD(double t);
View DemoPointerCursor(bool pressed);
View act1TopShelfOverlay(double t, const DemoVideoAssets& assets);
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
