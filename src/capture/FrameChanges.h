#pragma once

#include <cstdint>
#include <vector>

#include "platform/ocr/TextRecognizer.h"
#include "util/Image.h"
#include "vault/Records.h"

// What a frame shows that the last frame whose text was read did not: which of the lines read there are
// still on screen, pixel for pixel, in place or moved by a vertical scroll, and which parts of the frame
// hold something else and must be read. A terminal that scrolls by a line changes every row of pixels,
// yet only the line or two it reveals is new.
namespace tavorin::capture {

// A frame's grey levels, one byte a pixel, rows top to bottom. The weights are those the recogniser
// reads with, so two pictures with the same grey levels under a line are the same to it.
struct GreyPlane {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    static GreyPlane of(const Image& image);
    bool isEmpty() const { return width <= 0 || height <= 0; }
    const std::uint8_t* row(int y) const {
        return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    }
};

struct FrameChanges {
    // True when so much changed that reading the frame whole is the better way; nothing is carried then.
    bool readWhole = false;
    // Lines of the earlier frame whose pixels this frame shows unchanged, at their place on this frame.
    std::vector<vault::OCRLineBox> carriedBoxes;
    std::vector<vault::OCRLineBox> carriedLowConfidenceBoxes;
    // The parts of this frame to read, in its pixels; none of them meets a carried line.
    std::vector<platform::PixelRect> readRegions;
    // The vertical distance in pixels the content was found to move by (positive: down), 0 when none.
    int scrollShift = 0;
};

class FrameComparison {
  public:
    // Read regions together larger than this share of the frame: the frame is read whole.
    static constexpr double kWholeReadShare = 0.5;
    // Pixel columns of the blocks whose row hashes vote for a scroll distance.
    static constexpr int kVoteBlockWidth = 64;
    // Row cells that decide what must be read: a cell of a row is read when it changed, is not under a
    // carried line, and is not of one grey level (a cell of one level holds no text).
    static constexpr int kCellWidth = 16;

    // An earlier frame (`previous`, null when there is none) and the lines read on it (those read surely
    // and those read below the minimum confidence) against `current`. Frames of different sizes, or
    // without an earlier frame, are read whole.
    static FrameChanges compare(const GreyPlane* previous, const std::vector<vault::OCRLineBox>& boxes,
                                const std::vector<vault::OCRLineBox>& lowConfidenceBoxes, const GreyPlane& current);
};

}  // namespace tavorin::capture
