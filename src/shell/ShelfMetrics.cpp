#include "shell/ShelfMetrics.h"

#include <algorithm>
#include <cmath>

namespace tavorin::shell {

namespace {

// Halves away from zero, as the geometry was specified.
double nearest(double v) { return std::round(v); }

// The y-down desktop coordinate of the primary screen's bottom edge: the mirror axis.
double mirrorAxis(const QRect& primary) { return static_cast<double>(primary.y()) + primary.height(); }

}  // namespace

ShelfMetrics ShelfMetrics::resolve(const YUpRect& s, double top, const std::optional<YUpRect>& left,
                                   const std::optional<YUpRect>& right, double expandedWidth,
                                   double expandedHeight) {
    ShelfMetrics m;
    m.hasCameraHousing = top > 0 && left && right && left->width > 0 && right->width > 0;
    if (m.hasCameraHousing) {
        const double shelfWidth = std::max(s.width - left->width - right->width, 120.0);
        m.closedFrame = {nearest(left->maxX()), nearest(s.maxY() - top), nearest(shelfWidth), nearest(top)};
        const double hoverWidth = nearest(shelfWidth + 72);
        const double hoverY = nearest(s.maxY() - top - 18);
        m.hoverTriggerZone = {nearest(m.closedFrame.midX() - hoverWidth / 2), hoverY, hoverWidth,
                              s.maxY() + 8 - hoverY};
    } else {
        m.closedFrame = {nearest(s.midX() - 110), nearest(s.maxY() - 6), 220, 6};
        const double hoverY = nearest(s.maxY() - 10);
        m.hoverTriggerZone = {nearest(s.midX() - 120), hoverY, 240, s.maxY() + 8 - hoverY};
    }
    // Never wider than the screen less 12 points a side, unless that limit falls below 280; centred under
    // the closed frame, kept inside both margins, at the left margin when it cannot fit between them.
    const double w = std::min(expandedWidth, std::max(s.width - 24, 280.0));
    const double leftBound = s.minX() + 12;
    const double x = std::min(std::max(leftBound, m.closedFrame.midX() - w / 2),
                              std::max(leftBound, s.maxX() - w - 12));
    m.expandedFrame = {nearest(x), nearest(s.maxY() - expandedHeight), nearest(w), nearest(expandedHeight)};
    return m;
}

ShelfMetrics ShelfMetrics::resolve(const QRect& screenGeometry, const QRect& primaryGeometry,
                                   const QSizeF& expandedSize) {
    // X11 screens report no camera housing: no safe-area inset, no menu-bar areas beside one.
    return resolve(fromQt(QRectF(screenGeometry), primaryGeometry), 0, std::nullopt, std::nullopt,
                   expandedSize.width(), expandedSize.height());
}

QRectF toQt(const YUpRect& r, const QRect& primaryGeometry) {
    return QRectF(r.x, mirrorAxis(primaryGeometry) - r.maxY(), r.width, r.height);
}

YUpRect fromQt(const QRectF& r, const QRect& primaryGeometry) {
    return YUpRect{r.x(), mirrorAxis(primaryGeometry) - (r.y() + r.height()), r.width(), r.height()};
}

QPointF toQt(double x, double y, const QRect& primaryGeometry) {
    return QPointF(x, mirrorAxis(primaryGeometry) - y);
}

QPointF fromQt(const QPointF& p, const QRect& primaryGeometry) {
    return QPointF(p.x(), mirrorAxis(primaryGeometry) - p.y());
}

}  // namespace tavorin::shell
