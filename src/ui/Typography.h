#pragma once

// Text in our views is set in the system font at fixed sizes given in points, and a point is one pixel
// at scale 1. Qt sizes fonts either in whole pixels or in typographic points (1/72 inch, scaled by the
// screen's DPI), so a size such as 10.5 is set as the point size that comes out at 10.5 pixels.
//
// GUI thread for the QML singleton; uiFont with a device may be used on any thread.

#include <QtQml/qqmlregistration.h>
#include <QFont>
#include <QObject>

class QPaintDevice;

namespace tavorin::ui {

// The family our views use: the desktop's general font (Noto Sans on a Debian desktop).
QString uiFontFamily();

// The system font at `pixels` (fractional sizes allowed) and `weight`, for painting on `device` (its
// logical DPI converts the size; without one the primary screen's, else 96).
QFont uiFont(qreal pixels, QFont::Weight weight = QFont::Normal, const QPaintDevice* device = nullptr);

// QML singleton `Typography`: `font: Typography.system(10.5, Font.Medium)`.
class TypographyObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Typography)
    QML_SINGLETON
  public:
    using QObject::QObject;
    Q_INVOKABLE QFont system(qreal pixels, int weight = QFont::Normal) const {
        return uiFont(pixels, static_cast<QFont::Weight>(weight));
    }
};

}  // namespace tavorin::ui
