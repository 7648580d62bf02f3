#include "pins/PinGeometry.h"

#include <algorithm>
#include <cmath>

namespace tavorin::pins {

namespace m = pin_metrics;

double whole(double v) { return std::round(v); }

double frameAspectRatio(double width, double height) {
    const double ratio = width / (height < 1 ? 1.0 : height);
    return std::clamp(ratio, m::minimumAspect, m::maximumAspect);
}

namespace {

// Raised to `low`, then lowered to `high`: when the range is empty the upper bound wins.
double keepBetween(double v, double low, double high) { return std::min(std::max(v, low), high); }

}  // namespace

PinPlacement placeNewPin(double aspect, const YUpRect& visible, int existingPins,
                         const std::optional<std::pair<double, double>>& point) {
    double width = m::width;
    double height = whole(m::width / aspect);
    // A frame taller (or wider) than the screen would put its close button or its resize edge out of
    // reach: shrink it, aspect kept, to what fits inside the margins.
    const double roomWidth = visible.width - 2 * m::edgeMargin;
    const double roomHeight = visible.height - 2 * m::edgeMargin;
    if (roomHeight >= 1 && height > roomHeight) {
        height = std::floor(roomHeight);
        width = whole(aspect * height);
    }
    if (roomWidth >= 1 && width > roomWidth) {
        width = std::floor(roomWidth);
        height = whole(width / aspect);
    }

    double x = 0;
    double y = 0;
    if (!point) {
        const int step = ((existingPins % m::cascadeCycle) + m::cascadeCycle) % m::cascadeCycle;
        x = visible.maxX() - width - m::cascadeRight - step * m::cascadeStep;
        y = visible.maxY() - height - m::cascadeTop - step * m::cascadeStep;
    } else {
        x = point->first - width / 2;
        y = point->second - height / 2;
    }
    // The centred pin is kept inside the margin; the cascade too, which only matters on small screens.
    x = keepBetween(x, visible.minX() + m::edgeMargin, visible.maxX() - width - m::edgeMargin);
    y = keepBetween(y, visible.minY() + m::edgeMargin, visible.maxY() - height - m::edgeMargin);

    const QSizeF minimum(std::min(m::minimumWidth, width), std::min(whole(m::minimumWidth / aspect), height));
    return {YUpRect{whole(x), whole(y), width, height}, minimum};
}

YUpRect zoomedFrame(double aspect, bool zoomed, const YUpRect& current, const YUpRect& visible) {
    const double target = zoomed ? m::zoomedWidth : m::width;
    double w0 = std::min(visible.width - m::zoomHorizontalMargin, target);
    if (visible.width - m::zoomHorizontalMargin < m::zoomLeastWidth) w0 = m::zoomLeastWidth;
    const double height =
        std::min(whole(w0 / aspect), std::max(visible.height - m::zoomVerticalMargin, m::zoomLeastHeight));
    const double width = whole(aspect * height);
    const double x = keepBetween(current.midX() - width / 2, visible.minX() + m::edgeMargin,
                                 visible.maxX() - width - m::edgeMargin);
    const double y = keepBetween(current.midY() - height / 2, visible.minY() + m::edgeMargin,
                                 visible.maxY() - height - m::edgeMargin);
    return YUpRect{whole(x), whole(y), width, height};
}

QSizeF sizeKeepingAspect(const QSizeF& proposed, const QSizeF& previous, double aspect, const QSizeF& minimum) {
    if (std::abs(proposed.width() - aspect * proposed.height()) <= 1) return proposed;
    double width = proposed.width();
    double height = proposed.height();
    if (std::abs(proposed.height() - previous.height()) > std::abs(proposed.width() - previous.width())) {
        width = whole(aspect * height);
    } else {
        height = whole(width / aspect);
    }
    if (width < minimum.width() || height < minimum.height()) {
        width = std::max(width, minimum.width());
        height = std::max(whole(width / aspect), minimum.height());
        width = whole(aspect * height);
    }
    return QSizeF(width, height);
}

namespace {

// X key codes (evdev + 8) of the keys in the W, C and S positions of a US layout.
constexpr quint32 keyCodeW = 25;
constexpr quint32 keyCodeC = 54;
constexpr quint32 keyCodeS = 39;

char shortcutLetter(const PinKeyPress& key) {
    if (key.character.size() == 1) {
        const char16_t c = key.character.at(0).unicode();
        if (c >= u'a' && c <= u'z') return static_cast<char>(c);
    }
    // A letter of another script: the layout has no Latin letter on this key, so the key's place names
    // the shortcut (as on the keyboard's printed legend). Anything else (digits, punctuation, an empty
    // text) matches nothing.
    const bool nonLatinLetter = !key.character.isEmpty() && key.character.at(0).isLetter() &&
                                key.character.at(0).unicode() > 0x7f;
    if (!nonLatinLetter) return 0;
    switch (key.keyCode) {
        case keyCodeW: return 'w';
        case keyCodeC: return 'c';
        case keyCodeS: return 's';
        default: return 0;
    }
}

}  // namespace

PinKeyAction pinKeyAction(const PinKeyPress& key) {
    const bool none = !key.shift && !key.control && !key.alt && !key.super;
    if (key.isEscape) return none ? PinKeyAction::close : PinKeyAction::none;
    if (!key.control || key.alt || key.super) return PinKeyAction::none;
    const char letter = shortcutLetter(key);
    if (!key.shift) {
        if (letter == 'w') return PinKeyAction::close;
        if (letter == 'c') return PinKeyAction::copyText;
        if (letter == 's') return PinKeyAction::savePNG;
        return PinKeyAction::none;
    }
    return letter == 'c' ? PinKeyAction::copyImage : PinKeyAction::none;
}

double opacityAfterScroll(double alpha, double delta, bool precise) {
    const double step = precise ? 0.004 : 0.03;
    return std::clamp(alpha + delta * step, m::leastOpacity, 1.0);
}

QString opacityPercentText(double opacity) {
    return QString::number(static_cast<long long>(whole(opacity * 100))) + QLatin1Char('%');
}

std::string pinCopyText(const vault::FrameRecord& record) {
    if (!record.ocrText.empty()) return record.ocrText;
    return record.appName + ": " + record.windowTitle;
}

}  // namespace tavorin::pins
