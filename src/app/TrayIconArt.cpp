#include "app/TrayIconArt.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tavorin::app {

namespace {

// In the 16-point grid, origin top left, y downwards.
QPainterPath rearOutline() {
    QPainterPath p;
    p.moveTo(4.5, 5.75);
    p.lineTo(4.5, 5.25);
    p.cubicTo(4.5, 3.85, 5.6, 2.75, 7, 2.75);
    p.lineTo(12, 2.75);
    p.cubicTo(13.4, 2.75, 14.5, 3.85, 14.5, 5.25);
    p.lineTo(14.5, 8.25);
    p.cubicTo(14.5, 9.65, 13.4, 10.75, 12, 10.75);
    p.lineTo(11.5, 10.75);
    return p;
}

QPainterPath frontCard() {
    QPainterPath p;
    p.moveTo(4, 5.75);
    p.lineTo(4.25, 5.75);
    p.cubicTo(4.6, 5.75, 4.75, 5.95, 4.75, 6.25);
    p.lineTo(4.75, 6.75);
    p.cubicTo(4.75, 7.2, 5.05, 7.5, 5.5, 7.5);
    p.lineTo(7.5, 7.5);
    p.cubicTo(7.95, 7.5, 8.25, 7.2, 8.25, 6.75);
    p.lineTo(8.25, 6.25);
    p.cubicTo(8.25, 5.95, 8.4, 5.75, 8.75, 5.75);
    p.lineTo(9, 5.75);
    p.cubicTo(10.4, 5.75, 11.5, 6.85, 11.5, 8.25);
    p.lineTo(11.5, 11.25);
    p.cubicTo(11.5, 12.65, 10.4, 13.75, 9, 13.75);
    p.lineTo(4, 13.75);
    p.cubicTo(2.6, 13.75, 1.5, 12.65, 1.5, 11.25);
    p.lineTo(1.5, 8.25);
    p.cubicTo(1.5, 6.85, 2.6, 5.75, 4, 5.75);
    p.closeSubpath();
    return p;
}

QPainterPath slash() {
    QPainterPath p;
    p.moveTo(3.4, 12.2);
    p.lineTo(9.6, 8.2);
    return p;
}

void strokeMark(QPainter& painter, const QColor& colour, double extraWidth, bool isPaused) {
    const auto pen = [&](double width) {
        QPen pen(colour, width + extraWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        return pen;
    };
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen(1.45));
    painter.drawPath(rearOutline());
    painter.setPen(pen(1.5));
    painter.drawPath(frontCard());
    if (isPaused) {
        painter.setPen(pen(1.45));
        painter.drawPath(slash());
    }
}

}  // namespace

QImage renderTrayIcon(bool isPaused, int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / 16.0, pixels / 16.0);
    strokeMark(painter, QColor(11, 13, 16, 170), 1.2, isPaused);  // halo for light panels
    strokeMark(painter, QColor(0xF4, 0xF5, 0xF7), 0, isPaused);
    return image;
}

QIcon makeTrayIcon(bool isPaused) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(renderTrayIcon(isPaused, size)));
    return icon;
}

}  // namespace tavorin::app
