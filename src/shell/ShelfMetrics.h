#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace tavorin::shell {

// A rectangle in points with the origin at the bottom left and y growing upwards, so a screen's top
// edge is its maxY. The shelf geometry is worked out in this form; Qt's y-down form appears only at the
// boundary (toQt / fromQt below).
struct YUpRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double maxX() const { return x + width; }
    double midX() const { return x + width / 2; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midY() const { return y + height / 2; }
    // Half-open: the left and bottom edges belong to the rectangle, the right and top ones do not.
    bool contains(double px, double py) const { return px >= x && px < maxX() && py >= y && py < maxY(); }

    friend bool operator==(const YUpRect&, const YUpRect&) = default;
};

// Where the shelf sits at the top centre of a screen: over the camera housing of a darkTab display, or
// on a thin strip at the top centre of any other. Linux screens have no housing, so they always take
// the strip; the housing form is kept for screens that report one.
struct ShelfMetrics {
    bool hasCameraHousing = false;
    YUpRect closedFrame;       // the shelf while closed: the housing itself, or the strip
    YUpRect expandedFrame;     // the shelf while open
    YUpRect hoverTriggerZone;  // where the pointer opens the shelf on hover

    friend bool operator==(const ShelfMetrics&, const ShelfMetrics&) = default;

    // The geometry from a screen's frame, its safe-area top inset, the menu-bar areas left and right of
    // a housing (none when absent) and the size the open shelf asks for. Every position is measured
    // from the screen's own edges, so secondary screens anywhere on the desktop work.
    static ShelfMetrics resolve(const YUpRect& screenFrame, double safeAreaTop,
                                const std::optional<YUpRect>& leftAuxiliaryFrame,
                                const std::optional<YUpRect>& rightAuxiliaryFrame, double expandedWidth,
                                double expandedHeight);

    // The geometry of a Qt screen (its geometry() in the desktop's y-down coordinates) when the primary
    // screen's geometry is `primaryGeometry`. The result is in the y-up space of toQt/fromQt.
    static ShelfMetrics resolve(const QRect& screenGeometry, const QRect& primaryGeometry,
                                const QSizeF& expandedSize);
};

// The one conversion between the y-up space above and Qt's y-down desktop coordinates: y is measured
// upwards from the primary screen's bottom edge (as in the coordinate space the geometry was designed
// in), x is the desktop's own. Each direction mirrors about that edge, so they undo each other.
QRectF toQt(const YUpRect& rect, const QRect& primaryGeometry);
YUpRect fromQt(const QRectF& rect, const QRect& primaryGeometry);
QPointF toQt(double x, double y, const QRect& primaryGeometry);
QPointF fromQt(const QPointF& point, const QRect& primaryGeometry);  // x, y in the y-up space

}  // namespace tavorin::shell
