#pragma once

// The application's marks as paths: the aperture mark (two cards behind a front card whose top edge has a
// notch) and the small status-area icon, with or without the slash that means "paused". Every view that
// shows them (painted Quick items, widgets, the tray icon, the offline showcase) draws these same strokes.
//
// Pure functions; the painting helpers only touch the painter or image they are given. Any thread, except
// makeMenuBarIcon, which makes pixmaps and so needs the GUI thread of a QGuiApplication.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

#include <vector>

namespace tavorin::ui {

// One stroked path of a mark, in the mark's own coordinates (origin top left, y down).
struct MarkStroke {
    QPainterPath path;
    qreal lineWidth = 1;
    qreal opacity = 1;  // multiplies the colour's own opacity
    Qt::PenCapStyle cap = Qt::RoundCap;
    Qt::PenJoinStyle join = Qt::RoundJoin;
};

// Strokes `strokes` in `color` (each at its own opacity) with the painter's current transform.
void strokeMark(QPainter& painter, const std::vector<MarkStroke>& strokes, const QColor& color);

// --- Aperture mark -----------------------------------------------------------------------------------

// The mark's unit: the drawing is laid out on a 64-unit grid of the canvas's shorter side.
qreal apertureMarkUnit(const QSizeF& canvas);
// Line width of every stroke: max(3.5 units, 1.15), so the mark stays visible at tiny sizes.
qreal apertureMarkLineWidth(const QSizeF& canvas);
// Rear card (opacity 0.28), middle card (0.55) and the closed front card (full colour), in that order,
// in canvas coordinates.
std::vector<MarkStroke> apertureMarkStrokes(const QSizeF& canvas);
// Draws the mark on the canvas `canvas` (its top-left corner is the mark's origin).
void paintApertureMark(QPainter& painter, const QRectF& canvas, const QColor& color);
// Draws the mark on a size × size canvas centred in `bounds`, the way a view of that size frames it.
void paintApertureMarkCentred(QPainter& painter, const QRectF& bounds, qreal size, const QColor& color);

// --- Status-area icon ----------------------------------------------------------------------------------

// The icon's own square: 16 × 16 points.
inline constexpr qreal kMenuBarIconPoints = 16;
// Rear outline and front card; with `isPaused` a slash across them as a third stroke. The first two
// strokes are the same in both states.
std::vector<MarkStroke> menuBarIconStrokes(bool isPaused);
// The icon drawn in `color` on a transparent `pixelSize` × `pixelSize` image (the 16-point drawing scaled
// to fill it).
QImage renderMenuBarIcon(bool isPaused, const QColor& color, int pixelSize);
// The tray's icon: the drawing at the sizes tray hosts ask for (16, 22, 24, 32, 48 and 64 pixels), in
// `color`. The tray has no notion of a recolourable template image, so the caller picks a colour that
// stands out on the tray; the icon is also flagged as a mask for hosts that recolour masks themselves.
QIcon makeMenuBarIcon(bool isPaused, const QColor& color);

}  // namespace tavorin::ui
