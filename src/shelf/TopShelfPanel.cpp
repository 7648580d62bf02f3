#include "shelf/TopShelfPanel.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QWheelEvent>

#include "shelf/ShelfItems.h"
#include "ui/Glass.h"

namespace tavorin::shelf {

namespace {
QRect primaryGeometry() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect();
}
}  // namespace

TopShelfPanel::TopShelfPanel(const YUpRect& frame, TopShelfViewModel& viewModel,
                                 std::shared_ptr<vault::VaultDatabase> database, ShelfActions actions)
    : frame_(frame) {
    prepareShelfQml(*engine());
    context_ = std::make_unique<ShelfViewContext>(viewModel, std::move(database), std::move(actions));
    // Override-redirect (bypassing the window manager) keeps it above the top panel, unmanaged and out of
    // task lists; it never takes the keyboard.
    setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint |
             Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint | Qt::WindowTransparentForInput);
    setResizeMode(QQuickView::SizeRootObjectToView);
    setInitialProperties({{QStringLiteral("shelf"), QVariant::fromValue(context_.get())}});
    setGeometry(toQt(frame_, primaryGeometry()).toAlignedRect());
    setSource(QUrl(QString::fromLatin1(kShelfViewUrl)));
    // See-through outside the shelf's shapes (set last: loading the view resets the surface format).
    ui::makeWindowTranslucent(this);
}

TopShelfPanel::~TopShelfPanel() {
    // The views go before the context they read.
    setSource(QUrl());
}

void TopShelfPanel::setFrame(const YUpRect& frame, bool display) {
    frame_ = frame;
    setGeometry(toQt(frame_, primaryGeometry()).toAlignedRect());
    if (display && isVisible()) update();
}

void TopShelfPanel::setIgnoresMouseEvents(bool ignores) {
    if (ignores == ignoresMouse_) return;
    ignoresMouse_ = ignores;
    // On X11 this sets an empty (or full) input shape on the same window; nothing is re-created.
    setFlag(Qt::WindowTransparentForInput, ignores);
}

void TopShelfPanel::orderFrontRegardless() {
    if (!isVisible()) show();
    raise();
}

void TopShelfPanel::orderOut() { hide(); }

QQuickItem* TopShelfPanel::findHorizontalScrollView(QQuickItem* root) {
    if (!root) return nullptr;
    if (root->inherits("QQuickFlickable")) {
        HorizontalScroll s{root->property("contentX").toDouble(), root->width(),
                           root->property("contentWidth").toDouble()};
        if (scrollsHorizontally(s)) return root;
    }
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findHorizontalScrollView(child)) return found;
    return nullptr;
}

bool TopShelfPanel::convertWheel(QWheelEvent* event) {
    const bool precise = !event->pixelDelta().isNull();
    // A wheel reports eighths of a degree, 120 to a line; a trackpad reports points.
    const double dx = precise ? event->pixelDelta().x() : event->angleDelta().x() / 120.0;
    const double dy = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
    QQuickItem* row = findHorizontalScrollView(contentItem());
    if (!row) return false;
    // Flickable's contentX counts from its originX, and its margins let it go past both ends.
    const double origin = row->property("originX").toDouble();
    const double leftMargin = row->property("leftMargin").toDouble();
    const double rightMargin = row->property("rightMargin").toDouble();
    HorizontalScroll s{row->property("contentX").toDouble() - origin + leftMargin, row->width(),
                       row->property("contentWidth").toDouble() + leftMargin + rightMargin};
    const auto next = convertedScrollOrigin(dx, dy, precise, s);
    if (!next) return false;
    row->setProperty("contentX", *next + origin - leftMargin);
    return true;
}

bool TopShelfPanel::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Leave:
            context_->mouseExitedZone();
            break;
        case QEvent::Wheel:
            if (convertWheel(static_cast<QWheelEvent*>(event))) {
                event->accept();
                return true;
            }
            break;
        default:
            break;
    }
    return QQuickView::event(event);
}

}  // namespace tavorin::shelf
