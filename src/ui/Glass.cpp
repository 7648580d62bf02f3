#include "ui/Glass.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QWindow>

#include <cstdlib>
#include <set>

#include "ui/Palette.h"
#include "ui/Shapes.h"
#include "ui/X11GlassHints.h"

namespace tavorin::ui {

namespace {

std::optional<GlassMode> gOverride;

// Every live backdrop, to give a window the union of its backdrops' blur regions.
std::set<FrostedGlassBackdropItem*>& liveBackdrops() {
    static std::set<FrostedGlassBackdropItem*> items;
    return items;
}

xcb_connection_t* x11Connection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

std::vector<x11::Rect> toRects(const QRegion& region) {
    std::vector<x11::Rect> rects;
    for (const QRect& r : region) rects.push_back({r.x(), r.y(), r.width(), r.height()});
    return rects;
}

// Asks for blur behind every blurred, visible backdrop of `window` (nothing when there is none).
void updateBlurRegion(QQuickWindow* window) {
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window || !window->handle()) return;
    QRegion region;
    for (FrostedGlassBackdropItem* item : liveBackdrops()) {
        if (item->window() == window && item->isVisible() && item->glassMode() == GlassMode::blurred)
            region += item->windowRegion();
    }
    x11::setBlurBehindRegion(connection, static_cast<xcb_window_t>(window->winId()), toRects(region));
}

}  // namespace

std::optional<QColor> glassTintColor(qreal tintAlpha) {
    if (!(tintAlpha > 0.01)) return std::nullopt;
    return colorFromHex(0x181A20, tintAlpha);
}

QColor glassMaterialColor(GlassMode mode) {
    switch (mode) {
        case GlassMode::blurred: return colorFromHex(0x1C1E24, 0.62);
        case GlassMode::translucent: return colorFromHex(0x1C1E24, 0.90);
        case GlassMode::opaque: break;
    }
    return colorFromHex(0x1C1E24, 1.0);
}

void paintGlassBackdrop(QPainter& painter, const QRectF& rect, qreal cornerRadius, qreal tintAlpha, GlassMode mode) {
    const QPainterPath shape = continuousRoundedRect(rect, cornerRadius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(shape, glassMaterialColor(mode));
    if (const auto tint = glassTintColor(tintAlpha)) painter.fillPath(shape, *tint);
    painter.restore();
}

QRegion roundedRegion(const QRectF& rect, qreal cornerRadius) {
    return QRegion(continuousRoundedRect(rect, cornerRadius).toFillPolygon().toPolygon());
}

void makeWindowTranslucent(QWindow* window) {
    if (!window) return;
    QSurfaceFormat format = window->requestedFormat();
    format.setAlphaBufferSize(8);
    window->setFormat(format);
    if (auto* quick = qobject_cast<QQuickWindow*>(window)) quick->setColor(Qt::transparent);
}

void setGlassModeOverride(std::optional<GlassMode> mode) { gOverride = mode; }

bool desktopComposites() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    xcb_connection_t* connection = x11Connection();
    return connection &&
           x11::compositingManagerRunning(connection, x11::screenNumberFromDisplay(std::getenv("DISPLAY")));
}

GlassMode detectGlassMode(QWindow*) {
    if (gOverride) return *gOverride;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (!desktopComposites()) return GlassMode::opaque;
        xcb_connection_t* connection = x11Connection();
        const int screen = x11::screenNumberFromDisplay(std::getenv("DISPLAY"));
        return x11::blurBehindOffered(connection, x11::rootWindow(connection, screen)) ? GlassMode::blurred
                                                                                       : GlassMode::translucent;
    }
    return GlassMode::translucent;
}

FrostedGlassBackdropItem::FrostedGlassBackdropItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    liveBackdrops().insert(this);
}

FrostedGlassBackdropItem::~FrostedGlassBackdropItem() {
    liveBackdrops().erase(this);
    if (watched_) {
        if (maskedWindow_) watched_->setMask(QRegion());
        updateBlurRegion(watched_);
    }
}

void FrostedGlassBackdropItem::setCornerRadius(qreal radius) {
    if (radius == cornerRadius_) return;
    cornerRadius_ = radius;
    update();
    polish();
    emit cornerRadiusChanged();
}

void FrostedGlassBackdropItem::setTintAlpha(qreal alpha) {
    if (alpha == tintAlpha_) return;
    tintAlpha_ = alpha;
    update();
    emit tintAlphaChanged();
}

void FrostedGlassBackdropItem::setShapesWindow(bool shapes) {
    if (shapes == shapesWindow_) return;
    shapesWindow_ = shapes;
    polish();
    emit shapesWindowChanged();
}

QRegion FrostedGlassBackdropItem::windowRegion() const {
    return roundedRegion(mapRectToScene(QRectF(0, 0, width(), height())), cornerRadius_);
}

QColor FrostedGlassBackdropItem::materialColor() const {
    QColor color = glassMaterialColor(mode_);
    color.setAlphaF(1);
    return color;
}

void FrostedGlassBackdropItem::paint(QPainter* painter) {
    paintGlassBackdrop(*painter, QRectF(0, 0, width(), height()), cornerRadius_, tintAlpha_, mode_);
}

void FrostedGlassBackdropItem::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickPaintedItem::itemChange(change, data);
    if (change == ItemSceneChange) watchWindow(data.window);
    if (change == ItemVisibleHasChanged) polish();
}

void FrostedGlassBackdropItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    polish();
}

void FrostedGlassBackdropItem::watchWindow(QQuickWindow* window) {
    if (watched_ == window) return;
    QObject::disconnect(visibleConnection_);
    if (watched_) {
        if (maskedWindow_) watched_->setMask(QRegion());
        maskedWindow_ = false;
        QQuickWindow* old = watched_;
        watched_ = window;
        updateBlurRegion(old);
    }
    watched_ = window;
    if (!window) return;
    // The desktop may have changed between two showings (a compositor started or stopped).
    visibleConnection_ = connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible) redetect();
    });
    if (window->isVisible()) redetect();
}

void FrostedGlassBackdropItem::redetect() {
    const GlassMode mode = detectGlassMode(watched_);
    if (mode != mode_) {
        mode_ = mode;
        update();
        emit modeChanged();
    }
    applyWindowHints();
}

void FrostedGlassBackdropItem::updatePolish() { applyWindowHints(); }

void FrostedGlassBackdropItem::applyWindowHints() {
    QQuickWindow* window = watched_;
    if (!window || !window->handle()) return;
    if (shapesWindow_ && mode_ == GlassMode::opaque && isVisible()) {
        window->setMask(windowRegion());
        maskedWindow_ = true;
    } else if (maskedWindow_) {
        window->setMask(QRegion());
        maskedWindow_ = false;
    }
    updateBlurRegion(window);
}

}  // namespace tavorin::ui
