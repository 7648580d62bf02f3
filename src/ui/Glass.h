#pragma once

// The frosted glass behind our floating panels: a translucent rounded surface, blurred by the compositor
// where it offers blur, and an opaque surface cut to the same rounded shape where nothing composites
// (an X server without a compositing manager shows a window's transparent pixels black).
//
// GUI thread only.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QPainter>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRegion>

#include <optional>

class QWindow;

namespace tavorin::ui {

enum class GlassMode {
    opaque,       // no compositing: the surface is solid and the window may be cut to its shape
    translucent,  // compositing without blur: mostly opaque so text behind stays out of the way
    blurred,      // the compositor blurs what is behind the surface
};

// The tint laid over the glass: #181A20 at `tintAlpha`, only when `tintAlpha` is above 0.01.
std::optional<QColor> glassTintColor(qreal tintAlpha);
// The surface's own colour in each mode: one dark grey, more opaque the less the desktop offers.
QColor glassMaterialColor(GlassMode mode);
// Paints the glass surface (material, then tint) into `rect` with continuous corners of `cornerRadius`.
// What a showcase picture or a widget draws where a panel would have its backdrop.
void paintGlassBackdrop(QPainter& painter, const QRectF& rect, qreal cornerRadius, qreal tintAlpha, GlassMode mode);
// The rounded shape as a region of whole pixels (for window masks and blur regions).
QRegion roundedRegion(const QRectF& rect, qreal cornerRadius);

// What the desktop of `window` offers: on X11 a compositing manager and KWin-style blur; Wayland always
// composites (blur is not asked for there); any other platform (offscreen rendering) is treated as
// translucent, so a grabbed picture keeps its alpha.
GlassMode detectGlassMode(QWindow* window);
// Whether the desktop draws a window's own opacity and see-through pixels: on X11 only while a
// compositing manager owns the screen's "_NET_WM_CM_S<n>" selection; Wayland and offscreen always.
// The desktop as it is, whatever setGlassModeOverride() says.
bool desktopComposites();
// Prepares a window that has not been shown yet for see-through pixels: an alpha channel in its surface
// format (without it a transparent Qt Quick window is filled black) and a transparent clear colour for a
// QQuickWindow. Every panel with a glass backdrop needs it; in QML set `color: "transparent"` and call this
// (or set the format) before the first show.
void makeWindowTranslucent(QWindow* window);

// Forces every backdrop into `mode` (tests, and a user who wants solid panels); none restores detection.
void setGlassModeOverride(std::optional<GlassMode> mode);

// QML `FrostedGlassBackdrop`: fills the item with the glass surface. It asks the compositor to blur behind
// it (the union of every backdrop of its window) when it can, and with `shapesWindow` set it cuts its
// window to its own rounded shape while nothing composites, so no black corners show. The desktop is
// asked again each time the window is shown.
class FrostedGlassBackdropItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(FrostedGlassBackdrop)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(qreal tintAlpha READ tintAlpha WRITE setTintAlpha NOTIFY tintAlphaChanged)
    Q_PROPERTY(bool shapesWindow READ shapesWindow WRITE setShapesWindow NOTIFY shapesWindowChanged)
    Q_PROPERTY(Mode mode READ mode NOTIFY modeChanged)
    // The glass's own colour, without its translucency: what a fade over the glass blends into.
    Q_PROPERTY(QColor materialColor READ materialColor NOTIFY modeChanged)

  public:
    enum class Mode { Opaque, Translucent, Blurred };
    Q_ENUM(Mode)

    explicit FrostedGlassBackdropItem(QQuickItem* parent = nullptr);
    ~FrostedGlassBackdropItem() override;

    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);
    qreal tintAlpha() const { return tintAlpha_; }
    void setTintAlpha(qreal alpha);
    bool shapesWindow() const { return shapesWindow_; }
    void setShapesWindow(bool shapes);
    Mode mode() const { return static_cast<Mode>(mode_); }
    GlassMode glassMode() const { return mode_; }
    QColor materialColor() const;

    // The backdrop's rounded shape in its window's coordinates.
    QRegion windowRegion() const;

    void paint(QPainter* painter) override;

  signals:
    void cornerRadiusChanged();
    void tintAlphaChanged();
    void shapesWindowChanged();
    void modeChanged();

  protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

  private:
    void watchWindow(QQuickWindow* window);
    void redetect();
    void applyWindowHints();

    qreal cornerRadius_ = 0;
    qreal tintAlpha_ = 0;
    bool shapesWindow_ = false;
    GlassMode mode_ = GlassMode::translucent;
    QPointer<QQuickWindow> watched_;
    QMetaObject::Connection visibleConnection_;
    bool maskedWindow_ = false;
};

}  // namespace tavorin::ui
