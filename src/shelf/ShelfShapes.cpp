#include "shelf/ShelfShapes.h"

#include <QPainter>

#include <algorithm>

namespace tavorin::shelf {

// QPainterPath measures arc angles in degrees counter-clockwise on a y-down surface; the shapes below are
// described with angles that grow clockwise (0 to the right, 90 below), so each angle is negated.

QPainterPath concaveShelfShoulderPath(const QRectF& rect, ShoulderSide side) {
    QPainterPath path;
    const qreal r = std::min(rect.width(), rect.height());
    if (!(r > 0.2)) return path;
    if (side == ShoulderSide::left) {
        path.moveTo(rect.right(), rect.top());
        path.lineTo(rect.left(), rect.top());
        // Centre (minX, minY + r), from straight above it round to its right: the concave fillet.
        path.arcTo(QRectF(rect.left() - r, rect.top(), 2 * r, 2 * r), 90, -90);
    } else {
        path.moveTo(rect.left(), rect.top());
        path.lineTo(rect.right(), rect.top());
        path.arcTo(QRectF(rect.right() - r, rect.top(), 2 * r, 2 * r), 90, 90);
    }
    path.closeSubpath();
    return path;
}

namespace {
qreal trayRadius(const QRectF& rect, qreal bottomRadius) {
    return std::max<qreal>(0, std::min({rect.height(), rect.width() / 2, bottomRadius}));
}
}  // namespace

QPainterPath openTopTrayStrokePath(const QRectF& rect, qreal bottomRadius) {
    const qreal r = trayRadius(rect, bottomRadius);
    QPainterPath path;
    path.moveTo(rect.left(), rect.top());
    path.lineTo(rect.left(), rect.bottom() - r);
    path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * r, 2 * r, 2 * r), 180, 90);
    path.lineTo(rect.right() - r, rect.bottom());
    path.arcTo(QRectF(rect.right() - 2 * r, rect.bottom() - 2 * r, 2 * r, 2 * r), 270, 90);
    path.lineTo(rect.right(), rect.top());
    return path;
}

QPainterPath shelfTrayFillPath(const QRectF& rect, qreal bottomRadius) {
    QPainterPath path = openTopTrayStrokePath(rect, bottomRadius);
    path.closeSubpath();
    return path;
}

ConcaveShelfShoulderItem::ConcaveShelfShoulderItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &ConcaveShelfShoulderItem::changed, this, [this] { update(); });
}

void ConcaveShelfShoulderItem::setSide(Side side) {
    if (side == side_) return;
    side_ = side;
    emit changed();
}

void ConcaveShelfShoulderItem::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit changed();
}

void ConcaveShelfShoulderItem::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(concaveShelfShoulderPath(QRectF(0, 0, width(), height()),
                                               side_ == Left ? ShoulderSide::left : ShoulderSide::right),
                      color_);
}

ShelfTrayItem::ShelfTrayItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &ShelfTrayItem::changed, this, [this] { update(); });
}

void ShelfTrayItem::setBottomRadius(qreal r) {
    if (r == bottomRadius_) return;
    bottomRadius_ = r;
    emit changed();
}
void ShelfTrayItem::setFillColor(const QColor& c) {
    if (c == fill_) return;
    fill_ = c;
    emit changed();
}
void ShelfTrayItem::setStrokeColor(const QColor& c) {
    if (c == stroke_) return;
    stroke_ = c;
    emit changed();
}
void ShelfTrayItem::setStrokeWidth(qreal w) {
    if (w == strokeWidth_) return;
    strokeWidth_ = w;
    emit changed();
}

void ShelfTrayItem::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(0, 0, width(), height());
    painter->fillPath(shelfTrayFillPath(bounds, bottomRadius_), fill_);
    if (stroke_.alpha() == 0 || strokeWidth_ <= 0) return;
    QPen pen(stroke_, strokeWidth_, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The hairline lies inside the walls and the bottom; the top, where the tray meets the screen's
    // edge, stays open.
    painter->drawPath(openTopTrayStrokePath(bounds.adjusted(0.25, 0, -0.25, -0.25), bottomRadius_));
}

}  // namespace tavorin::shelf
