#pragma once

// Symbols: the small single-colour glyphs our views put next to labels (copy, save, pin, search…).
//
// Each symbol has a name: a freedesktop icon-naming name where one fits ("edit-copy", "document-save",
// "edit-find", "window-close", "object-select", "go-previous", "go-next", "view-fullscreen",
// "view-restore", "media-record", "network-wireless", "image-x-generic"), otherwise our own "tavorin-…"
// name. Every name has a glyph of ours, drawn on a 16-unit grid (symbols/*.svg, built into the library).
// With the theme source, a freedesktop name is taken from the desktop's icon theme when the theme has its
// "-symbolic" form (single-colour by convention, so it can be tinted like ours); the showcase and the
// tests draw only our own glyphs so their pictures are the same on every machine.
//
// A symbol is drawn tinted in one colour into a square box. As with a symbol set at a font size, a symbol
// "at size p" fills a p × p box.
//
// Thread: the functions may be called from any thread; a theme lookup (QIcon) only happens on the thread
// of the QGuiApplication and is skipped elsewhere. Caches are guarded by a lock.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace tavorin::ui {

enum class SymbolSource {
    themeFirst,   // the desktop's icon theme for freedesktop names, our glyph otherwise (the application)
    bundledOnly,  // only our own glyphs (the showcase, tests): the same pixels on every machine
};

// Process-wide choice; themeFirst unless set.
void setSymbolSource(SymbolSource source);
SymbolSource symbolSource();

// Every name we ship a glyph for.
QStringList bundledSymbolNames();
bool hasSymbol(const QString& name);

// The symbol tinted `color` on a transparent image of `pixelSize` × `pixelSize` device pixels (with
// `devicePixelRatio` set on it). A null image for a name we do not know.
QImage renderSymbol(const QString& name, int pixelSize, const QColor& color, qreal devicePixelRatio = 1);

// Draws the symbol into `box` (its shorter side sets the size; the glyph is centred). Draws nothing for an
// unknown name.
void paintSymbol(QPainter& painter, const QRectF& box, const QString& name, const QColor& color);

}  // namespace tavorin::ui
