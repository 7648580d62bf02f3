#pragma once

// The shelf's pure decisions: where the pointer wakes, keeps and closes it, which screen it belongs to,
// how a vertical wheel scrolls its card row, and when a press on a card becomes a drag or a tear-off.
// Rectangles are in the y-up space of shell::ShelfMetrics (origin bottom left); no Qt state is read here.

#include <cstddef>
#include <optional>
#include <vector>

#include "shell/ShelfMetrics.h"

namespace tavorin::shelf {

using shell::ShelfMetrics;
using shell::YUpRect;

// The size the open shelf asks of its screen.
inline constexpr double kExpandedWidth = 848;
inline constexpr double kExpandedHeight = 220;

// `rect` grown by `dx` on the left and right and `dy` at the bottom and top.
YUpRect grownBy(const YUpRect& rect, double dx, double dy);

// The five pointer zones of the shelf for one screen's geometry.
struct ShelfZones {
    YUpRect dwell;                     // a move here while closed starts the wait
    YUpRect dwellConfirmation;         // where the pointer must still be when the wait is over
    std::optional<YUpRect> shelfClick;  // a click here while closed opens at once (housing screens only)
    YUpRect clickKeep;                 // a click outside this while open closes the shelf
    YUpRect stay;                      // moves inside this while open keep it open
};
ShelfZones shelfZones(const ShelfMetrics& metrics);

// One screen as the shelf sees it: its frame in the y-up space and, for a display with a camera housing,
// the safe-area top inset and the menu-bar areas beside the housing.
struct ShelfScreen {
    YUpRect frame;
    double safeAreaTop = 0;
    std::optional<YUpRect> leftAuxiliary;
    std::optional<YUpRect> rightAuxiliary;
};

// The shelf geometry of a screen for the open size above.
ShelfMetrics resolveShelfMetrics(const ShelfScreen& screen);

// The screen the pointer at (x, y) belongs to: the first whose frame, widened by 2 points on the left,
// right and bottom and by 4 above its top edge (bounds included), holds it; else the main screen; else the
// first screen; nothing without screens.
std::optional<std::size_t> activeTargetScreen(const std::vector<ShelfScreen>& screens,
                                              std::optional<std::size_t> mainScreen, double x, double y);

// A horizontally scrollable row: the clip's left edge within its content, the clip's and the content's
// widths.
struct HorizontalScroll {
    double clipX = 0;
    double clipWidth = 0;
    double documentWidth = 0;
};
// Whether the row can scroll sideways at all (its content is more than 1 point wider than its clip).
bool scrollsHorizontally(const HorizontalScroll& scroll);
// A wheel or trackpad event turned into a new clip origin for the row: `deltaY` in lines for a wheel, in
// points with `precise` deltas. Nothing when the event is not a clearly vertical one (|dy| > |dx| and
// |dy| > 0.25) or the row cannot scroll: the event then goes on unchanged.
std::optional<double> convertedScrollOrigin(double deltaX, double deltaY, bool precise, const HorizontalScroll& scroll);
inline constexpr double kPointsPerWheelLine = 18;

// A press on a card becomes a drag once the pointer is this far from where it was pressed (inclusive).
inline constexpr double kDragStartDistance = 5;
bool isDragStart(double pressX, double pressY, double x, double y);
// A drag that no target accepted tears the frame off when it ended more than this far below the press.
inline constexpr double kTearOffDistance = 52;
// Both points in y-down screen coordinates (Qt's): the end lies strictly more than 52 points lower.
bool isTearOff(bool acceptedByTarget, std::optional<double> pressScreenY, double endScreenY);

}  // namespace tavorin::shelf
