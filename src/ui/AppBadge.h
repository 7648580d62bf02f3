#pragma once

// The square application badge shown next to frames: the application's icon clipped to a rounded square,
// or, when no icon is found, a raised square with a window symbol.
//
// The painting functions only touch the painter; the overload that looks the icon up runs on the GUI
// thread (AppIconLookup).

#include <QIcon>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <optional>

namespace tavorin::ui {

// Corner radius of a badge of side `side`: 0.24 × side (continuous corners).
qreal appBadgeCornerRadius(qreal side);

// The badge in the square of side min(width, height) centred in `bounds`: `icon` stretched over it with
// smooth scaling and clipped to the rounded square; without an icon, the rounded square in the palette's
// raised colour with the window symbol centred on it at 0.56 × side in the secondary text colour.
void paintAppBadge(QPainter& painter, const QRectF& bounds, const std::optional<QIcon>& icon);

// The same, with the icon that AppIconLookup::shared() finds for (`appID`, `appName`). GUI thread.
void paintAppBadge(QPainter& painter, const QRectF& bounds, const QString& appID, const QString& appName);

}  // namespace tavorin::ui
