#pragma once

// Geometry shared by every view that draws our look: rounded rectangles with continuous corners and the
// aspect fit of a picture. Pure functions of their arguments; safe on any thread.

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

namespace tavorin::ui {

// A rounded rectangle whose corners ease into the straight edges (curvature grows gradually instead of
// jumping at the tangent point, as a circular arc does), the rounding every card, button and panel of ours
// uses. Each corner spans 1.52866 × radius along both edges. When the rectangle is too small for that, the
// corner falls back to a circular arc of radius min(radius, half the shorter side), so a capsule stays a
// capsule. A radius of 0 or less gives the plain rectangle.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

// How far along each edge a continuous corner of `radius` reaches.
qreal continuousCornerExtent(qreal radius);

// The concave fillet that joins a notch (or the shelf hanging from it) to the top edge of the screen, in
// `rect`: with r the shorter side, the rectangle's top strip minus the quarter disc of radius r centred at
// the bottom-left corner of the r × r square (left side; the right side is its mirror, centred at the
// bottom-right). Filled black beside a black notch and top-aligned with it, the notch flares into the top
// edge. Empty when r is 0.2 or less.
enum class ShelfShoulderSide { left, right };
QPainterPath concaveShelfShoulder(const QRectF& rect, ShelfShoulderSide side);

// The outline of a tray open at the top: down the left edge, a quarter arc into the bottom edge, along it,
// a quarter arc up into the right edge and up to the top-right corner; the arcs' radius is the smallest of
// the height, half the width and `bottomRadius`. An open path, for stroking.
QPainterPath openTopTrayStroke(const QRectF& rect, qreal bottomRadius);

// The largest rectangle of aspect ratio `aspect` (width ÷ height, > 0) that fits inside `bounds`, centred
// in it: the whole picture is visible, letterboxed on the sides or top and bottom.
QRectF aspectFitRect(qreal aspect, const QRectF& bounds);

// The aspect ratio a stage gives a picture of `size`: max(width, 1) ÷ max(height, 1), so an empty
// picture is treated as square instead of dividing by zero.
qreal stageAspectRatio(const QSizeF& size);

}  // namespace tavorin::ui
