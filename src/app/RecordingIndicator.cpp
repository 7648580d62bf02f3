#include "app/RecordingIndicator.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>

#include "app/TrayIconArt.h"

namespace tavorin::app {

RecordingIndicator::RecordingIndicator(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName("recordingIndicator");
    // What window lists and xdotool find; the window has no title bar to show it.
    setWindowTitle("Tavorin status");
    setAccessibleName("Tavorin");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(sidePixels, sidePixels);
    // A round window by its shape, not by transparency: without a compositing manager a translucent
    // window's corners would show black.
    setMask(QRegion(rect(), QRegion::Ellipse));
    setCursor(Qt::PointingHandCursor);
}

void RecordingIndicator::setState(bool pausedLook, const QString& header) {
    setToolTip(header.startsWith("Tavorin") ? header : "Tavorin: " + header);
    if (pausedLook == pausedLook_) return;
    pausedLook_ = pausedLook;
    update();
}

void RecordingIndicator::showInCorner() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect free = screen->availableGeometry();
        move(free.right() + 1 - marginPixels - width(), free.top() + marginPixels);
    }
    show();
    raise();
}

void RecordingIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A dark disc, so that the light mark reads on any wallpaper or window beneath.
    painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
    painter.setBrush(QColor(24, 26, 30, 225));
    painter.drawEllipse(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0));
    const int mark = 18;
    painter.drawImage(QPoint((width() - mark) / 2, (height() - mark) / 2), renderTrayIcon(pausedLook_, mark));
    if (!pausedLook_) {
        // The common sign of a recording in progress.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xE5, 0x39, 0x35));
        painter.drawEllipse(QRectF(width() - 10.0, height() - 10.0, 8.0, 8.0));
    }
}

void RecordingIndicator::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        emit menuRequested(mapToGlobal(QPoint(0, height() + 2)));
}

}  // namespace tavorin::app
