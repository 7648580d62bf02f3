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

// The largest rectangle of aspect ratio `aspect` (width ÷ height, > 0) that fits inside `bounds`, centred
// in it: the whole picture is visible, letterboxed on the sides or top and bottom.
QRectF aspectFitRect(qreal aspect, const QRectF& bounds);

// The aspect ratio a stage gives a picture of `size`: max(width, 1) ÷ max(height, 1), so an empty
// picture is treated as square instead of dividing by zero.
qreal stageAspectRatio(const QSizeF& size);

}  // namespace tavorin::ui
