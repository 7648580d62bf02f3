#include "shelf/ShelfGeometry.h"

#include <algorithm>
#include <cmath>

namespace tavorin::shelf {

YUpRect grownBy(const YUpRect& r, double dx, double dy) {
    return {r.x - dx, r.y - dy, r.width + 2 * dx, r.height + 2 * dy};
}

ShelfZones shelfZones(const ShelfMetrics& m) {
    ShelfZones zones;
    zones.dwell = m.hoverTriggerZone;
    zones.dwellConfirmation = grownBy(m.hoverTriggerZone, 8, 8);
    if (m.hasCameraHousing) zones.shelfClick = grownBy(m.closedFrame, 6, 6);
    zones.clickKeep = grownBy(m.expandedFrame, 0, 6);
    zones.stay = grownBy(m.expandedFrame, 16, 16);
    return zones;
}

ShelfMetrics resolveShelfMetrics(const ShelfScreen& screen) {
    return ShelfMetrics::resolve(screen.frame, screen.safeAreaTop, screen.leftAuxiliary, screen.rightAuxiliary,
                                 kExpandedWidth, kExpandedHeight);
}

std::optional<std::size_t> activeTargetScreen(const std::vector<ShelfScreen>& screens,
                                              std::optional<std::size_t> mainScreen, double x, double y) {
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const YUpRect& f = screens[i].frame;
        if (f.minX() - 2 <= x && x <= f.maxX() + 2 && f.minY() - 2 <= y && y <= f.maxY() + 4) return i;
    }
    if (mainScreen && *mainScreen < screens.size()) return mainScreen;
    if (!screens.empty()) return 0;
    return std::nullopt;
}

bool scrollsHorizontally(const HorizontalScroll& s) { return s.documentWidth - s.clipWidth > 1; }

std::optional<double> convertedScrollOrigin(double deltaX, double deltaY, bool precise, const HorizontalScroll& s) {
    if (!(std::abs(deltaY) > std::abs(deltaX) && std::abs(deltaY) > 0.25)) return std::nullopt;
    const double maximum = std::max(0.0, s.documentWidth - s.clipWidth);
    if (maximum <= 1) return std::nullopt;
    const double delta = precise ? -deltaY : deltaY * -kPointsPerWheelLine;
    return std::clamp(s.clipX + delta, 0.0, maximum);
}

bool isDragStart(double pressX, double pressY, double x, double y) {
    return std::hypot(x - pressX, y - pressY) >= kDragStartDistance;
}

bool isTearOff(bool acceptedByTarget, std::optional<double> pressScreenY, double endScreenY) {
    return !acceptedByTarget && pressScreenY && endScreenY - *pressScreenY > kTearOffDistance;
}

}  // namespace tavorin::shelf
