#include "app/TrayIconArt.h"

#include <QPainter>
#include <QPixmap>

#include "ui/Marks.h"

namespace tavorin::app {

QImage renderTrayIcon(bool isPaused, int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / ui::kMenuBarIconPoints, pixels / ui::kMenuBarIconPoints);
    // Trays have no template tinting and may be light or dark: a dark halo under the light strokes keeps
    // the mark readable on both.
    std::vector<ui::MarkStroke> halo = ui::menuBarIconStrokes(isPaused);
    for (ui::MarkStroke& stroke : halo) stroke.lineWidth += 1.2;
    ui::strokeMark(painter, halo, QColor(11, 13, 16, 170));
    ui::strokeMark(painter, ui::menuBarIconStrokes(isPaused), QColor(0xF4, 0xF5, 0xF7));
    return image;
}

QIcon makeTrayIcon(bool isPaused) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(renderTrayIcon(isPaused, size)));
    return icon;
}

}  // namespace tavorin::app
