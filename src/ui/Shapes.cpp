#include "ui/Shapes.h"

#include <algorithm>

namespace tavorin::ui {

namespace {

// Control points of one continuous corner, as multiples of the radius measured from the corner along the
// two edges. The corner is three cubic pieces: an easing-in curve on the first edge, a near-circular middle
// and the mirror of the first on the second edge.
constexpr qreal kExtent = 1.52866483;
constexpr qreal kC1 = 1.08849296;
constexpr qreal kC2 = 0.86840694;
constexpr qreal kP1 = 0.63149399;
constexpr qreal kP1Off = 0.07491100;
constexpr qreal kM1 = 0.37282392;
constexpr qreal kM2 = 0.16905377;

}  // namespace

qreal continuousCornerExtent(qreal radius) { return radius * kExtent; }

QPainterPath continuousRoundedRect(const QRectF& rectIn, qreal radius) {
    QPainterPath path;
    const QRectF rect = rectIn.normalized();
    if (rect.isEmpty()) return path;
    const qreal halfShort = std::min(rect.width(), rect.height()) / 2;
    if (radius <= 0) {
        path.addRect(rect);
        return path;
    }
    if (radius * kExtent > halfShort) {
        // Too small for the eased corners: circular corners, at most a capsule.
        const qreal r = std::min(radius, halfShort);
        path.addRoundedRect(rect, r, r);
        return path;
    }

    const qreal r = radius;
    const qreal l = rect.left(), t = rect.top(), rr = rect.right(), b = rect.bottom();
    // Walk clockwise on screen (y down), starting on the top edge after the top-left corner.
    path.moveTo(l + kExtent * r, t);
    // Top-right corner.
    path.lineTo(rr - kExtent * r, t);
    path.cubicTo(rr - kC1 * r, t, rr - kC2 * r, t, rr - kP1 * r, t + kP1Off * r);
    path.cubicTo(rr - kM1 * r, t + kM2 * r, rr - kM2 * r, t + kM1 * r, rr - kP1Off * r, t + kP1 * r);
    path.cubicTo(rr, t + kC2 * r, rr, t + kC1 * r, rr, t + kExtent * r);
    // Bottom-right corner.
    path.lineTo(rr, b - kExtent * r);
    path.cubicTo(rr, b - kC1 * r, rr, b - kC2 * r, rr - kP1Off * r, b - kP1 * r);
    path.cubicTo(rr - kM2 * r, b - kM1 * r, rr - kM1 * r, b - kM2 * r, rr - kP1 * r, b - kP1Off * r);
    path.cubicTo(rr - kC2 * r, b, rr - kC1 * r, b, rr - kExtent * r, b);
    // Bottom-left corner.
    path.lineTo(l + kExtent * r, b);
    path.cubicTo(l + kC1 * r, b, l + kC2 * r, b, l + kP1 * r, b - kP1Off * r);
    path.cubicTo(l + kM1 * r, b - kM2 * r, l + kM2 * r, b - kM1 * r, l + kP1Off * r, b - kP1 * r);
    path.cubicTo(l, b - kC2 * r, l, b - kC1 * r, l, b - kExtent * r);
    // Top-left corner.
    path.lineTo(l, t + kExtent * r);
    path.cubicTo(l, t + kC1 * r, l, t + kC2 * r, l + kP1Off * r, t + kP1 * r);
    path.cubicTo(l + kM2 * r, t + kM1 * r, l + kM1 * r, t + kM2 * r, l + kP1 * r, t + kP1Off * r);
    path.cubicTo(l + kC2 * r, t, l + kC1 * r, t, l + kExtent * r, t);
    path.closeSubpath();
    return path;
}

QPainterPath concaveShelfShoulder(const QRectF& rectIn, ShelfShoulderSide side) {
    QPainterPath path;
    const QRectF rect = rectIn.normalized();
    const qreal r = std::min(rect.width(), rect.height());
    if (r <= 0.2) return path;
    const qreal t = rect.top();
    // Qt's arcs run counter-clockwise on screen for positive sweeps (y down), from 0° at three o'clock.
    if (side == ShelfShoulderSide::left) {
        const qreal l = rect.left();
        path.moveTo(rect.right(), t);
        path.lineTo(l, t);
        // The quarter circle centred at (l, t + r): from its top (90°) to its right (0°).
        path.arcTo(QRectF(l - r, t, 2 * r, 2 * r), 90, -90);
        path.closeSubpath();
    } else {
        const qreal rr = rect.right();
        path.moveTo(rect.left(), t);
        path.lineTo(rr, t);
        // Centred at (rr, t + r): from its top (90°) to its left (180°).
        path.arcTo(QRectF(rr - r, t, 2 * r, 2 * r), 90, 90);
        path.closeSubpath();
    }
    return path;
}

QPainterPath openTopTrayStroke(const QRectF& rectIn, qreal bottomRadius) {
    QPainterPath path;
    const QRectF rect = rectIn.normalized();
    const qreal r = std::max<qreal>(0, std::min({rect.height(), rect.width() / 2, bottomRadius}));
    const qreal l = rect.left(), t = rect.top(), rr = rect.right(), b = rect.bottom();
    path.moveTo(l, t);
    path.lineTo(l, b - r);
    if (r > 0) path.arcTo(QRectF(l, b - 2 * r, 2 * r, 2 * r), 180, 90);
    path.lineTo(rr - r, b);
    if (r > 0) path.arcTo(QRectF(rr - 2 * r, b - 2 * r, 2 * r, 2 * r), 270, 90);
    path.lineTo(rr, t);
    return path;
}

QRectF aspectFitRect(qreal aspect, const QRectF& bounds) {
    if (!(aspect > 0) || bounds.isEmpty()) return QRectF(bounds.center(), QSizeF(0, 0));
    qreal width = bounds.width();
    qreal height = width / aspect;
    if (height > bounds.height()) {
        height = bounds.height();
        width = height * aspect;
    }
    return QRectF(bounds.center().x() - width / 2, bounds.center().y() - height / 2, width, height);
}

qreal stageAspectRatio(const QSizeF& size) {
    return std::max<qreal>(size.width(), 1) / std::max<qreal>(size.height(), 1);
}

}  // namespace tavorin::ui
