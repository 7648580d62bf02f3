#include "ui/QuickItems.h"

#include <QPainter>

#include "ui/Marks.h"

namespace tavorin::ui {

ApertureMarkItem::ApertureMarkItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(size_, size_);
}

void ApertureMarkItem::setMarkSize(qreal size) {
    if (size == size_) return;
    size_ = size;
    setImplicitSize(size_, size_);
    update();
    emit markSizeChanged();
}

void ApertureMarkItem::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
    emit colorChanged();
}

void ApertureMarkItem::paint(QPainter* painter) {
    paintApertureMarkCentred(*painter, QRectF(0, 0, width(), height()), size_, color_);
}

}  // namespace tavorin::ui
