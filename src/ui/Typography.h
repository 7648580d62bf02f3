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

// The steps of our type scale in points, from the largest: every size a panel sets text in, and the sizes
// the showcase's pictures of the panels take from it. Named by what they mostly carry.
struct TypeScale {
    static constexpr qreal title = 20;          // the search field
    static constexpr qreal title2 = 16;         // an empty state's heading
    static constexpr qreal title3 = 14;         // a heading over a picture
    static constexpr qreal headline = 13;       // messages and their buttons
    static constexpr qreal body = 12.5;         // titles of the selected frame, headers, counters
    static constexpr qreal callout = 12;        // button titles, section heads
    static constexpr qreal subheadline = 11.5;  // card titles, key caps
    static constexpr qreal footnote = 11;       // chips, times, small labels
    static constexpr qreal caption = 10.5;      // captions and shortcut hints
    static constexpr qreal caption2 = 10;       // the smallest notes
};

// QML singleton `Typography`: the type scale's steps and the font of a size,
// `font: Typography.system(Typography.caption, Font.Medium)`.
class TypographyObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Typography)
    QML_SINGLETON
    Q_PROPERTY(qreal title READ title CONSTANT)
    Q_PROPERTY(qreal title2 READ title2 CONSTANT)
    Q_PROPERTY(qreal title3 READ title3 CONSTANT)
    Q_PROPERTY(qreal headline READ headline CONSTANT)
    Q_PROPERTY(qreal body READ body CONSTANT)
    Q_PROPERTY(qreal callout READ callout CONSTANT)
    Q_PROPERTY(qreal subheadline READ subheadline CONSTANT)
    Q_PROPERTY(qreal footnote READ footnote CONSTANT)
    Q_PROPERTY(qreal caption READ caption CONSTANT)
    Q_PROPERTY(qreal caption2 READ caption2 CONSTANT)
  public:
    using QObject::QObject;
    qreal title() const { return TypeScale::title; }
    qreal title2() const { return TypeScale::title2; }
    qreal title3() const { return TypeScale::title3; }
    qreal headline() const { return TypeScale::headline; }
    qreal body() const { return TypeScale::body; }
    qreal callout() const { return TypeScale::callout; }
    qreal subheadline() const { return TypeScale::subheadline; }
    qreal footnote() const { return TypeScale::footnote; }
    qreal caption() const { return TypeScale::caption; }
    qreal caption2() const { return TypeScale::caption2; }
    Q_INVOKABLE QFont system(qreal pixels, int weight = QFont::Normal) const {
        return uiFont(pixels, static_cast<QFont::Weight>(weight));
    }
};

}  // namespace tavorin::ui
