#include "ui/Typography.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QScreen>

namespace tavorin::ui {

QString uiFontFamily() {
    if (QCoreApplication::instance() && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return QStringLiteral("Noto Sans");
}

QFont uiFont(qreal pixels, QFont::Weight weight, const QPaintDevice* device) {
    qreal dpi = 96;
    if (device) {
        dpi = device->logicalDpiY();
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::primaryScreen()) {
        dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    }
    if (dpi <= 0) dpi = 96;
    QFont font(uiFontFamily());
    font.setPointSizeF(pixels * 72.0 / dpi);
    font.setWeight(weight);
    return font;
}

}  // namespace tavorin::ui
