#pragma once

// The one colour vocabulary of every panel, the settings form and the offline showcase: a fixed dark
// palette plus the hierarchical text colours and the accent of our dark glass look.
//
// Colours are plain values; the getters return references to colours made once, on first use, and may be
// called from any thread.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

#include <cstdint>

namespace tavorin::ui {

// An sRGB colour from 0xRRGGBB (bits above the low 24 are ignored) at opacity `alpha` (clamped to 0..1).
// Each byte maps to byte ÷ 255 exactly: QColor keeps 16 bits per channel and 65535 = 255 × 257.
QColor colorFromHex(std::uint32_t hex, double alpha = 1.0);

// The same colour at `opacity` times its own opacity (how a colour is faded for a stroke or a fill).
QColor withOpacity(const QColor& color, double opacity);

struct Palette {
    static const QColor& obsidian();            // #0B0D10, the darkest background
    static const QColor& graphite();            // #15181E, panel background (frame cards)
    static const QColor& elevated();            // #1E222B, raised surface (icon badge fallback)
    static const QColor& hairline();            // white at 0.11, hairline strokes
    static const QColor& hairlineFaint();       // white at 0.07, fainter hairlines and dividers
    static const QColor& textPrimary();         // #F4F5F7
    static const QColor& textSecondary();       // #C9CDD4, also the badge fallback symbol
    static const QColor& textTertiary();        // #8A919E
    static const QColor& signal();              // #7FA6FF, accent; bar under highlighted text
    static const QColor& matchHighlightSoft();  // #8DB7FF at 0.18
    static const QColor& matchHighlight();      // #8DB7FF at 0.32, fill of highlighted text boxes

    // Hierarchical text styles and the accent on our panels, which are always dark glass whatever the
    // desktop's own light or dark choice: primary, secondary and tertiary are white at falling opacity.
    static const QColor& primary();    // white at 0.92
    static const QColor& secondary();  // white at 0.62
    static const QColor& tertiary();   // white at 0.38
    static const QColor& accent();     // #3B7CF5: white text on it stays readable at 0.86 opacity
    // #16181E, the dark grey under controls floating over a frame's picture (a card's Pin and Copy, a
    // pin's buttons and bar), at the opacity each one asks for.
    static const QColor& controlBackdrop();
};

// The palette for QML, registered as the singleton `Color` of the module Tavorin.Ui (QmlModule.h; Qt Quick
// already has a type named Palette, which would shadow ours):
// `color: Color.graphite`, `Color.hex(0x1A1F29, 0.5)`. Every colour is constant.
class PaletteObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Color)
    QML_SINGLETON
    Q_PROPERTY(QColor obsidian READ obsidian CONSTANT)
    Q_PROPERTY(QColor graphite READ graphite CONSTANT)
    Q_PROPERTY(QColor elevated READ elevated CONSTANT)
    Q_PROPERTY(QColor hairline READ hairline CONSTANT)
    Q_PROPERTY(QColor hairlineFaint READ hairlineFaint CONSTANT)
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT)
    Q_PROPERTY(QColor textTertiary READ textTertiary CONSTANT)
    Q_PROPERTY(QColor signal READ signal CONSTANT)
    Q_PROPERTY(QColor matchHighlightSoft READ matchHighlightSoft CONSTANT)
    Q_PROPERTY(QColor matchHighlight READ matchHighlight CONSTANT)
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT)
    Q_PROPERTY(QColor tertiary READ tertiary CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor controlBackdrop READ controlBackdrop CONSTANT)

  public:
    using QObject::QObject;

    QColor obsidian() const { return Palette::obsidian(); }
    QColor graphite() const { return Palette::graphite(); }
    QColor elevated() const { return Palette::elevated(); }
    QColor hairline() const { return Palette::hairline(); }
    QColor hairlineFaint() const { return Palette::hairlineFaint(); }
    QColor textPrimary() const { return Palette::textPrimary(); }
    QColor textSecondary() const { return Palette::textSecondary(); }
    QColor textTertiary() const { return Palette::textTertiary(); }
    QColor signal() const { return Palette::signal(); }
    QColor matchHighlightSoft() const { return Palette::matchHighlightSoft(); }
    QColor matchHighlight() const { return Palette::matchHighlight(); }
    QColor primary() const { return Palette::primary(); }
    QColor secondary() const { return Palette::secondary(); }
    QColor tertiary() const { return Palette::tertiary(); }
    QColor accent() const { return Palette::accent(); }
    QColor controlBackdrop() const { return Palette::controlBackdrop(); }

    // A colour written as #RRGGBB with an opacity, for the few one-off colours of a view.
    Q_INVOKABLE QColor hex(quint32 value, double alpha = 1.0) const { return colorFromHex(value, alpha); }
    // `color` at `opacity` times its own opacity.
    Q_INVOKABLE QColor faded(const QColor& color, double opacity) const { return withOpacity(color, opacity); }
};

}  // namespace tavorin::ui
