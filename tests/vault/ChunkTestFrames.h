#pragma once

// Screen-like test pictures for the chunk store's tests and benchmarks, drawn with Qt on the offscreen
// platform: flat panels with small anti-aliased text in several colours, as a desktop capture looks.

#include <string>
#include <vector>

#include "util/Image.h"

namespace tavorin::testing {

// Makes sure a QGuiApplication exists (offscreen platform) so that text can be drawn.
void ensureGuiApplication();

// An editor-like frame: title bar, dark sidebar with file names, light code pane with syntax colours, a
// dark terminal pane. Deterministic for a given size and seed.
Image renderScreenLikeFrame(int width, int height, unsigned seed = 1);

// Black-on-white lines of the given words at `pixelSize`, as a page of prose looks.
Image renderTextPage(int width, int height, const std::vector<std::string>& lines, int pixelSize);

// Lines of text in a font family and colours of one's choice (0xRRGGBB), `lineHeight` pixels apart: a
// terminal or an editor theme.
struct TextPageStyle {
    const char* family = "DejaVu Sans";
    int pixelSize = 13;
    int lineHeight = 26;
    unsigned background = 0xffffff;
    unsigned foreground = 0x000000;
};
Image renderTextPage(int width, int height, const std::vector<std::string>& lines, const TextPageStyle& style);

// Mean absolute difference per colour channel (B, G, R averaged) of two images of the same size.
double meanAbsoluteError(const Image& a, const Image& b);

}  // namespace tavorin::testing
