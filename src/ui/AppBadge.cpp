#include "ui/AppBadge.h"

#include <algorithm>
#include <cmath>

#include "ui/AppIconLookup.h"
#include "ui/Palette.h"
#include "ui/Shapes.h"
#include "ui/Symbols.h"

namespace tavorin::ui {

qreal appBadgeCornerRadius(qreal side) { return 0.24 * side; }

void paintAppBadge(QPainter& painter, const QRectF& bounds, const std::optional<QIcon>& icon) {
    const qreal side = std::min(bounds.width(), bounds.height());
    if (side <= 0) return;
    const QRectF square(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side);
    const QPainterPath rounded = continuousRoundedRect(square, appBadgeCornerRadius(side));

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (icon && !icon->isNull()) {
        const QTransform& t = painter.worldTransform();
        const qreal scale = std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const int pixels = std::max(1, static_cast<int>(std::ceil(side * std::max(scale, 1e-3) * dpr)));
        // Ask for the exact size (a theme icon picks its best source), then stretch it over the square.
        const QPixmap pixmap = icon->pixmap(QSize(pixels, pixels));
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setClipPath(rounded, Qt::IntersectClip);
        painter.drawPixmap(square, pixmap, QRectF(pixmap.rect()));
    } else {
        painter.fillPath(rounded, Palette::elevated());
        const qreal glyph = 0.56 * side;
        paintSymbol(painter, QRectF(square.center().x() - glyph / 2, square.center().y() - glyph / 2, glyph, glyph),
                    QStringLiteral("tavorin-window"), Palette::textSecondary());
    }
    painter.restore();
}

void paintAppBadge(QPainter& painter, const QRectF& bounds, const QString& appID, const QString& appName) {
    paintAppBadge(painter, bounds, AppIconLookup::shared().icon(appID, appName));
}

}  // namespace tavorin::ui
