#pragma once

#include <cstdint>
#include <vector>

#include "platform/ocr/TextRecognizer.h"

namespace tavorin::platform {

// Where a page's layout analysis left text unread. On a screen dense with long tokens (a terminal full of
// keys) the layout sometimes returns a run of lines as one tall line of noise, or skips lines altogether;
// what it skipped is neither stored as text nor painted over when it holds a secret. These are the bands
// of ink, one text line high, that no line read there covers: each is worth reading again on its own.
class UnreadLines {
  public:
    // At most this many bands per reading, so that a screen full of pictures costs a bounded number of
    // extra readings.
    static constexpr int kMaximumBands = 48;

    // `grey`: the region that was read, `area` (whole-image pixels), one byte a pixel, `area.width` bytes a
    // row. `readLines`: the lines read there (whole-image pixels); lines much taller than the usual line
    // count as noise and cover nothing. Bands come back top to bottom in whole-image pixels, grown by a
    // little room around the ink and kept inside `area`.
    static std::vector<PixelRect> bands(const std::uint8_t* grey, const PixelRect& area,
                                        const std::vector<PixelRect>& readLines);

    // The usual height of a line among `lines` (their median), or 0 when there are none.
    static int typicalLineHeight(const std::vector<PixelRect>& lines);
    // Taller than a single line of the usual height can be: a run of lines read as one.
    static bool isTallerThanALine(const PixelRect& line, int typicalHeight);
};

}  // namespace tavorin::platform
