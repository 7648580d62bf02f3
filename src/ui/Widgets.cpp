#include "ui/Widgets.h"

#include <QPainter>
#include <cmath>

#include "ui/AppBadge.h"
#include "ui/AppIconLookup.h"
#include "ui/Marks.h"

namespace tavorin::ui {

ApertureMarkWidget::ApertureMarkWidget(qreal size, const QColor& color, QWidget* parent)
    : QWidget(parent), size_(size), color_(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ApertureMarkWidget::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize ApertureMarkWidget::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void ApertureMarkWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintApertureMarkCentred(painter, QRectF(rect()), size_, color_);
}

AppBadgeWidget::AppBadgeWidget(const QString& appID, const QString& appName, qreal size, QWidget* parent)
    : QWidget(parent), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setApplication(appID, appName);
}

void AppBadgeWidget::setApplication(const QString& appID, const QString& appName) {
    appID_ = appID;
    appName_ = appName;
    icon_ = AppIconLookup::shared().icon(appID_, appName_);
    update();
}

QSize AppBadgeWidget::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void AppBadgeWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A miss is never cached: look again each time the badge appears.
    if (!icon_) icon_ = AppIconLookup::shared().icon(appID_, appName_);
}

void AppBadgeWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF square(width() / 2.0 - size_ / 2, height() / 2.0 - size_ / 2, size_, size_);
    paintAppBadge(painter, square, icon_);
}

}  // namespace tavorin::ui
