#include "ui/Palette.h"

#include <algorithm>

namespace tavorin::ui {

QColor colorFromHex(std::uint32_t hex, double alpha) {
    const int red = static_cast<int>((hex >> 16) & 0xFF);
    const int green = static_cast<int>((hex >> 8) & 0xFF);
    const int blue = static_cast<int>(hex & 0xFF);
    QColor color = QColor::fromRgb(red, green, blue);
    color.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

QColor withOpacity(const QColor& color, double opacity) {
    QColor faded = color;
    faded.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return faded;
}

#define TAVORIN_PALETTE_COLOUR(name, hex, alpha)        \
    const QColor& Palette::name() {                     \
        static const QColor colour = colorFromHex(hex, alpha); \
        return colour;                                  \
    }

TAVORIN_PALETTE_COLOUR(obsidian, 0x0B0D10, 1.0)
TAVORIN_PALETTE_COLOUR(graphite, 0x15181E, 1.0)
TAVORIN_PALETTE_COLOUR(elevated, 0x1E222B, 1.0)
TAVORIN_PALETTE_COLOUR(hairline, 0xFFFFFF, 0.11)
TAVORIN_PALETTE_COLOUR(hairlineFaint, 0xFFFFFF, 0.07)
TAVORIN_PALETTE_COLOUR(textPrimary, 0xF4F5F7, 1.0)
TAVORIN_PALETTE_COLOUR(textSecondary, 0xC9CDD4, 1.0)
TAVORIN_PALETTE_COLOUR(textTertiary, 0x8A919E, 1.0)
TAVORIN_PALETTE_COLOUR(signal, 0x7FA6FF, 1.0)
TAVORIN_PALETTE_COLOUR(matchHighlightSoft, 0x8DB7FF, 0.18)
TAVORIN_PALETTE_COLOUR(matchHighlight, 0x8DB7FF, 0.32)
TAVORIN_PALETTE_COLOUR(primary, 0xFFFFFF, 0.92)
TAVORIN_PALETTE_COLOUR(secondary, 0xFFFFFF, 0.62)
TAVORIN_PALETTE_COLOUR(tertiary, 0xFFFFFF, 0.38)
TAVORIN_PALETTE_COLOUR(accent, 0x3B7CF5, 1.0)
TAVORIN_PALETTE_COLOUR(controlBackdrop, 0x16181E, 1.0)

#undef TAVORIN_PALETTE_COLOUR

}  // namespace tavorin::ui
