#include "ui/QuickItems.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

#include "ui/AppBadge.h"
#include "ui/AppIconLookup.h"
#include "ui/Marks.h"
#include "ui/Shapes.h"
#include "ui/Symbols.h"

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

// ---- AppBadgeItem ----

AppBadgeItem::AppBadgeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(size_, size_);
}

void AppBadgeItem::setAppID(const QString& id) {
    if (id == appID_) return;
    appID_ = id;
    emit appIDChanged();
    lookUp();
}

void AppBadgeItem::setAppName(const QString& name) {
    if (name == appName_) return;
    appName_ = name;
    emit appNameChanged();
    lookUp();
}

void AppBadgeItem::setBadgeSize(qreal size) {
    if (size == size_) return;
    size_ = size;
    setImplicitSize(size_, size_);
    emit badgeSizeChanged();
    lookUp();
}

void AppBadgeItem::componentComplete() {
    QQuickPaintedItem::componentComplete();
    lookUp();
}

void AppBadgeItem::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickPaintedItem::itemChange(change, data);
    if (change == ItemVisibleHasChanged && data.boolValue) lookUp();
}

void AppBadgeItem::lookUp() {
    // While QML is still setting the properties one by one, wait for all of them.
    if (!isComponentComplete()) return;
    const bool had = icon_.has_value();
    icon_ = AppIconLookup::shared().icon(appID_, appName_);
    if (had != icon_.has_value()) emit hasIconChanged();
    update();
}

void AppBadgeItem::paint(QPainter* painter) {
    const QRectF square(width() / 2 - size_ / 2, height() / 2 - size_ / 2, size_, size_);
    paintAppBadge(*painter, square, icon_);
}

// ---- SymbolItem ----

SymbolItem::SymbolItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(size_, size_);
}

void SymbolItem::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    update();
    emit nameChanged();
}

void SymbolItem::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
    emit colorChanged();
}

void SymbolItem::setSymbolSize(qreal size) {
    if (size == size_) return;
    size_ = size;
    setImplicitSize(size_, size_);
    update();
    emit symbolSizeChanged();
}

void SymbolItem::paint(QPainter* painter) {
    const QRectF box(width() / 2 - size_ / 2, height() / 2 - size_ / 2, size_, size_);
    paintSymbol(*painter, box, name_, color_);
}

// ---- ContinuousRectangleItem ----

ContinuousRectangleItem::ContinuousRectangleItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void ContinuousRectangleItem::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
    emit appearanceChanged();
}

void ContinuousRectangleItem::setRadius(qreal radius) {
    if (radius == radius_) return;
    radius_ = radius;
    update();
    emit appearanceChanged();
}

void ContinuousRectangleItem::setBorderColor(const QColor& color) {
    if (color == borderColor_) return;
    borderColor_ = color;
    update();
    emit appearanceChanged();
}

void ContinuousRectangleItem::setBorderWidth(qreal width) {
    if (width == borderWidth_) return;
    borderWidth_ = width;
    update();
    emit appearanceChanged();
}

void ContinuousRectangleItem::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRectF bounds(0, 0, width(), height());
    painter->fillPath(continuousRoundedRect(bounds, radius_), color_);
    if (borderWidth_ > 0 && borderColor_.alpha() > 0) {
        // The border lies inside the edge: its path is inset by half its width.
        const qreal half = borderWidth_ / 2;
        painter->setPen(QPen(borderColor_, borderWidth_));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(continuousRoundedRect(bounds.adjusted(half, half, -half, -half), std::max<qreal>(radius_ - half, 0)));
    }
}

}  // namespace tavorin::ui
