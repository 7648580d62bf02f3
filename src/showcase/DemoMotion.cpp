#include "showcase/DemoMotion.h"

#include <cmath>
#include <numbers>

namespace tavorin::showcase::motion {

double clamp01(double x) {
    if (!(x > 0)) return 0;  // also NaN
    return x > 1 ? 1 : x;
}

double lerp(double a, double b, double p) { return a + (b - a) * p; }
QPointF lerp(const QPointF& a, const QPointF& b, double p) { return {lerp(a.x(), b.x(), p), lerp(a.y(), b.y(), p)}; }

double minJerk(double x) {
    const double p = clamp01(x);
    return p * p * p * (p * (6 * p - 15) + 10);
}

double uiEaseOut(double x) { return 1 - std::pow(1 - clamp01(x), 3.8); }

double easeOutCubic(double x) {
    const double u = 1 - clamp01(x);
    return 1 - u * u * u;
}

double fittsGlide(double x) { return 0.5 - 0.5 * std::cos(std::numbers::pi * std::pow(clamp01(x), 0.82)); }

double shelfSpring(double x) {
    const double p = clamp01(x);
    if (p <= 0) return 0;
    if (p >= 1) return 1;
    return (1 - (1 + 6.8 * p) * std::exp(-6.8 * p)) / 0.9913125538468105;
}

QPointF quadBezier(const QPointF& from, const QPointF& control, const QPointF& to, double p) {
    const double q = clamp01(p), u = 1 - q;
    return u * u * from + 2 * u * q * control + q * q * to;
}

double smoothWindow(double t, double enter, double exit, double fade) {
    if (!(t > enter && t < exit)) return 0;
    const double a = uiEaseOut((t - enter) / fade);
    const double b = t <= exit - fade ? 1 : 1 - uiEaseOut((t - (exit - fade)) / fade);
    return clamp01(a * b);
}

// ---- Camera ---------------------------------------------------------------------------------------------

namespace {

using Ease = double (*)(double);

struct CameraSegment {
    double end;
    CameraRig from, to;
    Ease ease;  // null: holds `from`
    double start, duration;
};

constexpr CameraRig kIdentity{1, 0, 0};
constexpr CameraRig kCloseUp{1.42, 0, 151};
constexpr CameraRig kCloseUpDrift{1.42, -14, 151};
constexpr CameraRig kSearchFraming{1.10, 0, -6};
constexpr CameraRig kPinApproach{1.06, 10, 8};
constexpr CameraRig kPinFollow{1.22, -125, 72};

const CameraSegment kCameraSegments[] = {
    {0.40, kIdentity, kIdentity, nullptr, 0, 1},
    {1.15, kIdentity, kCloseUp, minJerk, 0.40, 0.75},
    {2.35, kCloseUp, kCloseUp, nullptr, 0, 1},
    {3.92, kCloseUp, kCloseUpDrift, uiEaseOut, 2.35, 0.90},
    {4.60, kCloseUpDrift, kIdentity, minJerk, 3.92, 0.68},
    {5.26, kIdentity, kIdentity, nullptr, 0, 1},
    {6.05, kIdentity, kSearchFraming, fittsGlide, 5.26, 0.79},
    {13.48, kSearchFraming, kSearchFraming, nullptr, 0, 1},
    {14.40, kSearchFraming, kPinApproach, fittsGlide, 13.48, 0.92},
    {16.05, kPinApproach, kPinFollow, fittsGlide, 14.40, 1.65},
    {18.70, kPinFollow, kPinFollow, nullptr, 0, 1},
    {19.65, kPinFollow, kIdentity, fittsGlide, 18.70, 0.95},
};

}  // namespace

CameraRig computeCameraRig(double t) {
    for (const CameraSegment& s : kCameraSegments) {
        if (!(t < s.end)) continue;
        if (!s.ease) return s.from;
        const double e = s.ease((t - s.start) / s.duration);
        return {lerp(s.from.scale, s.to.scale, e), lerp(s.from.offsetX, s.to.offsetX, e),
                lerp(s.from.offsetY, s.to.offsetY, e)};
    }
    return kIdentity;
}

QPointF applyCamera(const CameraRig& c, const QPointF& p) {
    return {640 + (p.x() - 640) * c.scale + c.offsetX, 360 + (p.y() - 360) * c.scale + c.offsetY};
}

// ---- Pointer and drag -----------------------------------------------------------------------------------

QPointF pinDragDelta(double t) {
    if (t <= 14.70) return {0, 0};
    if (t >= 16.05) return {230, -104};
    return quadBezier({0, 0}, {120, -68}, {230, -104}, fittsGlide((t - 14.70) / 1.35));
}

namespace {

enum class Path { rest, line, curve, drag };

struct CursorSegment {
    double end;
    Path path;
    QPointF from, control, to;
    Ease ease;
    double start, duration;
};

constexpr QPointF kHome{680, 410};
constexpr QPointF kDragStart{580, 334};

const CursorSegment kCursorSegments[] = {
    {0.35, Path::rest, kHome, {}, {}, nullptr, 0, 1},
    {0.92, Path::curve, kHome, {672, 195}, {640, 14}, minJerk, 0.35, 0.57},
    {1.15, Path::line, {640, 14}, {}, {636, 20}, minJerk, 0.92, 0.23},
    {1.68, Path::curve, {636, 20}, {595, 64}, {535, 118}, minJerk, 1.15, 0.53},
    {2.35, Path::rest, {535, 118}, {}, {}, nullptr, 0, 1},
    {3.92, Path::line, {535, 118}, {}, {531, 120}, minJerk, 2.35, 1.10},
    {4.46, Path::curve, {531, 120}, {548, 230}, {580, 330}, minJerk, 3.92, 0.54},
    {8.15, Path::rest, {580, 330}, {}, {}, nullptr, 0, 1},
    {8.95, Path::curve, {580, 330}, {735, 272}, {885, 244}, fittsGlide, 8.15, 0.80},
    {10.60, Path::rest, {885, 244}, {}, {}, nullptr, 0, 1},
    {11.15, Path::curve, {885, 244}, {891, 213}, {885, 182}, fittsGlide, 10.60, 0.55},
    {11.88, Path::rest, {885, 182}, {}, {}, nullptr, 0, 1},
    {13.08, Path::curve, {885, 182}, {902, 386}, {881, 584}, fittsGlide, 11.88, 1.20},
    {13.62, Path::rest, {881, 584}, {}, {}, nullptr, 0, 1},
    {14.52, Path::curve, {881, 584}, {725, 488}, kDragStart, fittsGlide, 13.62, 0.90},
    {14.70, Path::rest, kDragStart, {}, {}, nullptr, 0, 1},
    {16.05, Path::drag, kDragStart, {}, {}, nullptr, 0, 1},
    {16.35, Path::rest, {810, 230}, {}, {}, nullptr, 0, 1},
    {17.05, Path::curve, {810, 230}, {764, 300}, {728, 362}, fittsGlide, 16.35, 0.70},
    {18.80, Path::rest, {728, 362}, {}, {}, nullptr, 0, 1},
    {19.68, Path::curve, {728, 362}, {704, 392}, kHome, fittsGlide, 18.80, 0.88},
};

// The four clicks; the drag holds the button from 14.70 to 16.05.
constexpr double kPresses[][2] = {{9.10, 9.22}, {11.26, 11.38}, {13.32, 13.48}, {14.70, 16.05}, {17.22, 17.36}};

QPointF cursorPosition(double t) {
    for (const CursorSegment& s : kCursorSegments) {
        if (!(t < s.end)) continue;
        switch (s.path) {
            case Path::rest: return s.from;
            case Path::line: return lerp(s.from, s.to, s.ease((t - s.start) / s.duration));
            case Path::curve: return quadBezier(s.from, s.control, s.to, s.ease((t - s.start) / s.duration));
            case Path::drag: return s.from + pinDragDelta(t);
        }
    }
    return kHome;
}

}  // namespace

CursorState computeCursorState(double t) {
    const QPointF p = cursorPosition(t);
    bool pressed = false;
    for (const auto& press : kPresses) pressed = pressed || (t >= press[0] && t < press[1]);
    return {p.x(), p.y(), pressed};
}

// ---- Layers ---------------------------------------------------------------------------------------------

bool act1Visible(double t) { return t >= 0.85 && t <= 4.55; }
bool keycapHUDVisible(double t) { return t >= 4.6 && t <= 6.9; }
bool act2Visible(double t) { return t >= 5.26 && t <= 13.68; }
bool act3Visible(double t) { return t >= 13.48 && t <= 19.15; }
bool pointerVisible(double t) { return t < 19.95; }
bool endCardVisible(double t) { return t >= 19.95; }
double endFade(double t) { return t < 19.95 ? 0 : uiEaseOut((t - 19.95) / 0.45); }

// ---- Act 1 ----------------------------------------------------------------------------------------------

double shelfOpen(double t) {
    if (t < 0.89) return 0;
    if (t < 1.15) return clamp01(shelfSpring((t - 0.89) / 0.26));
    if (t < 4.24) return 1;
    if (t < 4.41) return clamp01(1 - uiEaseOut((t - 4.24) / 0.17));
    return 0;
}

double shelfContentOpacity(double t) {
    return t < 4.24 ? uiEaseOut((t - 0.94) / 0.16) : 1 - uiEaseOut((t - 4.24) / 0.07);
}

double shelfStripOffset(double t) {
    if (t < 2.35) return 0;
    if (t < 3.25) return lerp(0, -182, uiEaseOut((t - 2.35) / 0.90));
    return -182;
}

double shelfCardHighlight(double t, int index) {
    if (index == 1) return smoothWindow(t, 1.48, 2.64, 0.16);
    if (index == 2) return smoothWindow(t, 2.66, 4.12, 0.16);
    return 0;
}

// ---- Keycap HUD -----------------------------------------------------------------------------------------

KeycapHUDState keycapHUDState(double t) {
    const double appear = uiEaseOut((t - 4.6) / 0.2);
    const double vanish = t <= 6.55 ? 1 : 1 - uiEaseOut((t - 6.55) / 0.35);
    KeycapHUDState s;
    s.opacity = clamp01(appear) * clamp01(vanish);
    s.scale = 0.94 + 0.06 * appear;
    s.firstLit = t >= 4.85;
    s.firstPressed = t >= 4.85 && t < 5.03;
    s.secondLit = t >= 5.18;
    s.secondPressed = t >= 5.18 && t < 5.36;
    return s;
}

}  // namespace tavorin::showcase::motion
