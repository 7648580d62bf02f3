#pragma once

// The arithmetic of desktop pins, kept apart from any window so it can be checked number by number:
// where a new pin goes and how large it is, how zoom resizes it, which keys it answers, how Alt+wheel
// changes its opacity and what its percentage label reads.
//
// Geometry is in the y-up space of shell::toQt/fromQt (y grows upwards from the primary screen's bottom
// edge): the placement rules were designed in that space, and rounding halves away from zero gives other
// pixels when the same rules are mirrored. The coordinator converts at its one boundary.
//
// Pure functions; any thread.

#include <QSizeF>
#include <QString>

#include <optional>
#include <string>

#include "shell/ShelfMetrics.h"
#include "vault/Records.h"

namespace tavorin::pins {

using shell::YUpRect;

namespace pin_metrics {
inline constexpr double width = 460;         // a new pin, and an unzoomed one
inline constexpr double zoomedWidth = 680;
inline constexpr double minimumAspect = 0.35;
inline constexpr double maximumAspect = 3.2;
inline constexpr double minimumWidth = 240;  // of the window's minimum size
inline constexpr double edgeMargin = 12;     // to the visible area's edges
inline constexpr double cascadeRight = 36;
inline constexpr double cascadeTop = 48;
inline constexpr double cascadeStep = 26;
inline constexpr int cascadeCycle = 5;
inline constexpr double zoomLeastWidth = 280;
inline constexpr double zoomHorizontalMargin = 48;
inline constexpr double zoomVerticalMargin = 64;
inline constexpr double zoomLeastHeight = 180;
inline constexpr int pinLimit = 8;
inline constexpr double ghostOpacityCap = 0.5;
inline constexpr double normalOpacity = 0.96;
inline constexpr double leastOpacity = 0.2;  // Alt+wheel and the slider stop here
}  // namespace pin_metrics

// v to the nearest integer, halves away from zero (258.75 → 259, 382.5 → 383).
double whole(double v);

// Width ÷ height of a picture (÷ 1 when the height is below 1), kept between 0.35 and 3.2.
double frameAspectRatio(double width, double height);

// What the coordinator needs to open a pin.
struct PinPlacement {
    YUpRect frame;        // the window, whole points
    QSizeF minimumSize;   // the smallest size a person can resize it to
    friend bool operator==(const PinPlacement&, const PinPlacement&) = default;
};

// Where a new pin goes on `visible` (the visible area of its screen) when `existingPins` pins are open:
// 460 wide at the frame's aspect ratio; without a point cascaded from the top right corner (five places,
// 26 apart), with a point centred on it inside a 12 pt margin.
//
// Unlike the rules it starts from, the result always lies wholly inside the visible area (within the
// margin where the area allows): a tall frame shrinks to the area's height, keeping its aspect ratio,
// and the cascade is pulled back inside on small screens, so the close button and the resize edges
// stay within reach.
PinPlacement placeNewPin(double aspect, const YUpRect& visible, int existingPins,
                         const std::optional<std::pair<double, double>>& point);

// The frame after a zoom toggle: `zoomed` is the state after the toggle; the pin keeps its centre.
YUpRect zoomedFrame(double aspect, bool zoomed, const YUpRect& current, const YUpRect& visible);

// A size the window manager gave the pin without honouring its aspect hint, brought back to the aspect
// ratio: the side that changed more leads (the width when both changed alike). Never below `minimum`.
// Returns the size unchanged when it is already within a point of the ratio.
QSizeF sizeKeepingAspect(const QSizeF& proposed, const QSizeF& previous, double aspect, const QSizeF& minimum);

// The keys a pin answers (Ctrl stands in for the other platform's Command).
enum class PinKeyAction { none, close, copyText, copyImage, savePNG };

struct PinKeyPress {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false;
    bool isEscape = false;
    // What the layout makes of the key without modifiers, lower-cased ("c" for Ctrl+Shift+C; "с" on a
    // Russian layout); empty when it types nothing.
    QString character;
    // The X key code of the physical key (evdev code + 8), 0 when unknown.
    quint32 keyCode = 0;
};

// Escape alone, Ctrl+W closes; Ctrl+C copies the text, Ctrl+Shift+C the picture; Ctrl+S saves. Flags
// must match exactly (Caps Lock and Num Lock are not flags). The letter is matched by the character the
// layout types first, so on Dvorak or AZERTY the shortcut does what its label says; only when the
// character is not a Latin letter (Cyrillic, Greek…) the key in the C, W or S position counts.
PinKeyAction pinKeyAction(const PinKeyPress& key);

// Alt+wheel: the new opacity after a wheel step of `delta` (notches of a wheel, or pixels of a touchpad
// when `precise`), between 0.2 and 1.0.
double opacityAfterScroll(double alpha, double delta, bool precise);

// "96%": opacity × 100 to the nearest integer, halves away from zero.
QString opacityPercentText(double opacity);

// What "Copy" puts on the clipboard: the recognised text as stored, or "<app>: <window title>" when the
// frame has none.
std::string pinCopyText(const vault::FrameRecord& record);

}  // namespace tavorin::pins
