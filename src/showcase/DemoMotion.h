#pragma once

// The demo video's motion: easing curves, the camera, the pointer and the pin drag, each a pure function
// of the video time t in seconds (frame i shows t = i / 60). Nothing here keeps state or reads a clock, so
// any frame can be drawn alone and the same t always gives the same picture. Safe from any thread.
//
// Positions are points of the 1280 × 720 stage, origin top left, y down. Piecewise tables are half-open
// [start, end): a boundary belongs to the later segment.

#include <QPointF>

namespace tavorin::showcase::motion {

// 0 below 0 or for NaN, 1 above 1.
double clamp01(double x);
// a + (b − a) · p, p unclamped.
double lerp(double a, double b, double p);
QPointF lerp(const QPointF& a, const QPointF& b, double p);
// The easing curves clamp their progress themselves.
double minJerk(double x);       // 6p⁵ − 15p⁴ + 10p³
double uiEaseOut(double x);     // 1 − (1 − p)^3.8
double easeOutCubic(double x);  // 1 − (1 − p)³
double fittsGlide(double x);    // 0.5 − 0.5 cos(π p^0.82)
double shelfSpring(double x);   // critically damped, exactly 1 at p = 1
QPointF quadBezier(const QPointF& from, const QPointF& control, const QPointF& to, double p);
// Rises over `fade` after `enter`, falls over the last `fade` before `exit`; 0 outside (enter, exit).
double smoothWindow(double t, double enter, double exit, double fade);

struct CameraRig {
    double scale = 1;
    double offsetX = 0;
    double offsetY = 0;
    bool operator==(const CameraRig&) const = default;
};
// Scales about the stage centre, then shifts by the (unscaled) offsets.
CameraRig computeCameraRig(double t);
QPointF applyCamera(const CameraRig& camera, const QPointF& stagePoint);

struct CursorState {
    double x = 680;
    double y = 410;
    bool pressed = false;
    bool operator==(const CursorState&) const = default;
};
// The pointer's tip and whether its button is down.
CursorState computeCursorState(double t);

// How far the pinned frame has been dragged in act 3 (and the pointer with it).
QPointF pinDragDelta(double t);

// When each layer of the stage is on screen (both ends included unless said otherwise).
bool act1Visible(double t);      // 0.85 ≤ t ≤ 4.55
bool keycapHUDVisible(double t); // 4.6 ≤ t ≤ 6.9
bool act2Visible(double t);      // 5.26 ≤ t ≤ 13.68
bool act3Visible(double t);      // 13.48 ≤ t ≤ 19.15
bool pointerVisible(double t);   // t < 19.95
bool endCardVisible(double t);   // t ≥ 19.95
// 0 before 19.95 s, then easing to 1 over 0.45 s: the windows fade out as the end card comes in.
double endFade(double t);

// Act 1's notch shelf: its opening 0..1, the content's opacity, the strip's offset and a card's highlight.
double shelfOpen(double t);
double shelfContentOpacity(double t);
double shelfStripOffset(double t);
double shelfCardHighlight(double t, int index);

// The keycap HUD: opacity and scale, and each key's state.
struct KeycapHUDState {
    double opacity = 0;
    double scale = 0.94;
    bool firstLit = false, firstPressed = false, secondLit = false, secondPressed = false;
};
KeycapHUDState keycapHUDState(double t);

// The video: 22 seconds at 60 frames per second.
inline constexpr int kFramesPerSecond = 60;
inline constexpr int kFrameCount = 1320;
inline double timeOfFrame(int index) { return static_cast<double>(index) / kFramesPerSecond; }

}  // namespace tavorin::showcase::motion
