#pragma once

#include <string>
#include <vector>

#include "util/Image.h"

// Screen-like frames drawn with real fonts (Qt on the offscreen platform) for recognition, masking and
// benchmark runs. Only tests and benchmarks link this; the capture library never sees Qt.
namespace tavorin::testframes {

struct TextRun {
    std::string text;
    bool secret = false;
};

// One drawn line: its runs, and the pixel rectangle the whole line's ink occupies.
struct DrawnLine {
    std::vector<TextRun> runs;
    int x = 0, y = 0, width = 0, height = 0;  // pixels, top-left origin
    std::string text() const;
};

struct RenderedFrame {
    Image image;
    // Which secret's glyphs each pixel of `image` shows: 0 for none, else 1 + the index into `secrets`.
    std::vector<unsigned char> secretInk;
    std::vector<DrawnLine> lines;
    std::vector<std::string> secrets;

    int secretAt(int x, int y) const {
        return int(secretInk[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                             static_cast<std::size_t>(x)]) -
               1;
    }
};

// A code editor: light theme, tab bar, line numbers, a Python file (no secrets).
RenderedFrame renderEditor(int width = 1920, int height = 1080);
// The same editor with line `changedLine` (0-based, of the file's lines) replaced by `replacement`.
RenderedFrame renderEditorWithLine(int changedLine, const std::string& replacement, int width = 1920,
                                   int height = 1080);
// A terminal: dark theme, a shell session showing API keys of five vendors (secrets 0..4, in the
// formats the vendors publish) and printing a private key block whose every line is a secret;
// `withEndMarker` false cuts the block off at the bottom of the window.
RenderedFrame renderTerminal(bool withEndMarker = true, int width = 1920, int height = 1080,
                             int fontSize = 16);
// A terminal (dark theme, DejaVu Sans Mono at `fontPixelSize`) showing `lines` from the top, one after
// another; secret runs are recorded as in the frames above. Lines that do not fit are left out.
RenderedFrame renderTerminalLines(const std::vector<std::vector<TextRun>>& lines, int fontPixelSize,
                                  int width = 1280, int height = 1024);
// A browser page: address bar, article text with an e-mail address and a JSON Web Token.
RenderedFrame renderBrowser(int width = 1920, int height = 1080);

// A terminal in its default light colours: `lines` from the top-left corner in a 16-pixel monospace font,
// 20 pixels apart, and a block cursor after the last one.
RenderedFrame renderPlainTerminal(const std::vector<std::string>& lines, int width = 1280, int height = 800);

// Creates the offscreen QGuiApplication that font rendering needs (once per process).
void ensureGuiApplication();

}  // namespace tavorin::testframes
