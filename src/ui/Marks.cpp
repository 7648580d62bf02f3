#include "ui/Marks.h"

#include <QPen>

#include <algorithm>

#include "ui/Palette.h"

namespace tavorin::ui {

namespace {

// The quarter circle round (cx, cy) that turns a corner, from the angle `fromDegrees` to `fromDegrees` + 90
// measured clockwise on screen (y down: 180 is left of the centre, 270 above it). QPainterPath measures
// angles counter-clockwise, hence the negated start and sweep.
void cornerArc(QPainterPath& path, qreal u, qreal cx, qreal cy, qreal radius, qreal fromDegrees) {
    const QRectF circle((cx - radius) * u, (cy - radius) * u, 2 * radius * u, 2 * radius * u);
    path.arcTo(circle, -fromDegrees, -90);
}

// Corner names for the arcs: the angle the quarter circle starts from.
constexpr qreal kTopLeft = 180;
constexpr qreal kTopRight = 270;
constexpr qreal kBottomRight = 0;
constexpr qreal kBottomLeft = 90;

}  // namespace

void strokeMark(QPainter& painter, const std::vector<MarkStroke>& strokes, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    for (const MarkStroke& stroke : strokes) {
        QPen pen(withOpacity(color, stroke.opacity), stroke.lineWidth, Qt::SolidLine, stroke.cap, stroke.join);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.drawPath(stroke.path);
    }
    painter.restore();
}

qreal apertureMarkUnit(const QSizeF& canvas) { return std::min(canvas.width(), canvas.height()) / 64.0; }

qreal apertureMarkLineWidth(const QSizeF& canvas) {
    return std::max(3.5 * apertureMarkUnit(canvas), 1.15);
}

std::vector<MarkStroke> apertureMarkStrokes(const QSizeF& canvas) {
    const qreal u = apertureMarkUnit(canvas);
    const qreal width = apertureMarkLineWidth(canvas);
    auto at = [u](qreal x, qreal y) { return QPointF(x * u, y * u); };

    QPainterPath rear;
    rear.moveTo(at(17, 16));
    cornerArc(rear, u, 24, 16, 7, kTopLeft);  // to (24, 9)
    rear.lineTo(at(54, 9));
    cornerArc(rear, u, 54, 16, 7, kTopRight);  // to (61, 16)
    rear.lineTo(at(61, 34));
    cornerArc(rear, u, 54, 34, 7, kBottomRight);  // to (54, 41)

    QPainterPath middle;
    middle.moveTo(at(10, 23));
    cornerArc(middle, u, 17, 23, 7, kTopLeft);  // to (17, 16)
    middle.lineTo(at(47, 16));
    cornerArc(middle, u, 47, 23, 7, kTopRight);  // to (54, 23)
    middle.lineTo(at(54, 41));
    cornerArc(middle, u, 47, 41, 7, kBottomRight);  // to (47, 48)

    // The front card: its top edge dips into a notch between x 16 and 34.
    QPainterPath front;
    front.moveTo(at(12, 23));
    front.lineTo(at(16, 23));
    front.quadTo(at(18, 23), at(18, 25));
    front.lineTo(at(18, 26));
    front.quadTo(at(18, 29), at(21, 29));
    front.lineTo(at(29, 29));
    front.quadTo(at(32, 29), at(32, 26));
    front.lineTo(at(32, 25));
    front.quadTo(at(32, 23), at(34, 23));
    front.lineTo(at(38, 23));
    cornerArc(front, u, 38, 32, 9, kTopRight);  // to (47, 32)
    front.lineTo(at(47, 46));
    cornerArc(front, u, 38, 46, 9, kBottomRight);  // to (38, 55)
    front.lineTo(at(12, 55));
    cornerArc(front, u, 12, 46, 9, kBottomLeft);  // to (3, 46)
    front.lineTo(at(3, 32));
    cornerArc(front, u, 12, 32, 9, kTopLeft);  // to (12, 23)
    front.closeSubpath();

    return {
        {rear, width, 0.28},
        {middle, width, 0.55},
        {front, width, 1.0},
    };
}

void paintApertureMark(QPainter& painter, const QRectF& canvas, const QColor& color) {
    painter.save();
    painter.translate(canvas.topLeft());
    strokeMark(painter, apertureMarkStrokes(canvas.size()), color);
    painter.restore();
}

void paintApertureMarkCentred(QPainter& painter, const QRectF& bounds, qreal size, const QColor& color) {
    const QRectF canvas(bounds.center().x() - size / 2, bounds.center().y() - size / 2, size, size);
    paintApertureMark(painter, canvas, color);
}

std::vector<MarkStroke> menuBarIconStrokes(bool isPaused) {
    QPainterPath rear;
    rear.moveTo(4.5, 5.75);
    rear.lineTo(4.5, 5.25);
    rear.cubicTo(4.5, 3.85, 5.6, 2.75, 7, 2.75);
    rear.lineTo(12, 2.75);
    rear.cubicTo(13.4, 2.75, 14.5, 3.85, 14.5, 5.25);
    rear.lineTo(14.5, 8.25);
    rear.cubicTo(14.5, 9.65, 13.4, 10.75, 12, 10.75);
    rear.lineTo(11.5, 10.75);

    QPainterPath front;
    front.moveTo(4, 5.75);
    front.lineTo(4.25, 5.75);
    front.cubicTo(4.6, 5.75, 4.75, 5.95, 4.75, 6.25);
    front.lineTo(4.75, 6.75);
    front.cubicTo(4.75, 7.2, 5.05, 7.5, 5.5, 7.5);
    front.lineTo(7.5, 7.5);
    front.cubicTo(7.95, 7.5, 8.25, 7.2, 8.25, 6.75);
    front.lineTo(8.25, 6.25);
    front.cubicTo(8.25, 5.95, 8.4, 5.75, 8.75, 5.75);
    front.lineTo(9, 5.75);
    front.cubicTo(10.4, 5.75, 11.5, 6.85, 11.5, 8.25);
    front.lineTo(11.5, 11.25);
    front.cubicTo(11.5, 12.65, 10.4, 13.75, 9, 13.75);
    front.lineTo(4, 13.75);
    front.cubicTo(2.6, 13.75, 1.5, 12.65, 1.5, 11.25);
    front.lineTo(1.5, 8.25);
    front.cubicTo(1.5, 6.85, 2.6, 5.75, 4, 5.75);
    front.closeSubpath();

    std::vector<MarkStroke> strokes{{rear, 1.45, 1.0}, {front, 1.5, 1.0}};
    if (isPaused) {
        QPainterPath slash;
        slash.moveTo(3.4, 12.2);
        slash.lineTo(9.6, 8.2);
        strokes.push_back({slash, 1.45, 1.0, Qt::RoundCap, Qt::RoundJoin});
    }
    return strokes;
}

QImage renderMenuBarIcon(bool isPaused, const QColor& color, int pixelSize) {
    QImage image(std::max(pixelSize, 1), std::max(pixelSize, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(image.width() / kMenuBarIconPoints, image.height() / kMenuBarIconPoints);
    strokeMark(painter, menuBarIconStrokes(isPaused), color);
    painter.end();
    return image;
}

QIcon makeMenuBarIcon(bool isPaused, const QColor& color) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(renderMenuBarIcon(isPaused, color, size)));
    icon.setIsMask(true);
    return icon;
}

}  // namespace tavorin::ui
