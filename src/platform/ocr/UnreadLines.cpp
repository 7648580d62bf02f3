#include "platform/ocr/UnreadLines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace tavorin::platform {

namespace {


// Backgrounds differ between windows, so ink is judged against the commonest grey of its own tile.
constexpr int kTile = 64;
// Anti-aliased glyph edges and faint textures stay below this difference from the background.
constexpr int kInkContrast = 48;
// Without a line read nearby, bands of these heights (pixels) may be text.
constexpr int kFallbackMinimumHeight = 8;
constexpr int kFallbackMaximumHeight = 40;

struct Run {
    int start = 0;
    int end = 0;  // one past the last
    int length() const { return end - start; }
};

// Runs of indices whose value is at least `threshold`, joined over gaps of at most `joinGap`.
std::vector<Run> runsAbove(const std::vector<int>& values, int from, int to, int threshold, int joinGap) {
    std::vector<Run> runs;
    for (int i = from; i < to; ++i) {
        if (values[static_cast<std::size_t>(i)] < threshold) continue;
        if (!runs.empty() && i - runs.back().end <= joinGap) {
            runs.back().end = i + 1;
        } else {
            runs.push_back({i, i + 1});
        }
    }
    return runs;
}

// 1 where a pixel stands out from its tile's background.
std::vector<std::uint8_t> inkOf(const std::uint8_t* grey, int width, int height) {
    const auto W = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> ink(W * static_cast<std::size_t>(height), 0);
    for (int ty = 0; ty < height; ty += kTile) {
        for (int tx = 0; tx < width; tx += kTile) {
            const int x1 = std::min(tx + kTile, width), y1 = std::min(ty + kTile, height);
            std::array<int, 256> histogram{};
            for (int y = ty; y < y1; ++y) {
                const std::uint8_t* row = grey + static_cast<std::size_t>(y) * W;
                for (int x = tx; x < x1; ++x) ++histogram[row[x]];
            }
            const int background =
                static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
            for (int y = ty; y < y1; ++y) {
                const std::uint8_t* row = grey + static_cast<std::size_t>(y) * W;
                std::uint8_t* out = ink.data() + static_cast<std::size_t>(y) * W;
                for (int x = tx; x < x1; ++x) out[x] = std::abs(row[x] - background) > kInkContrast ? 1 : 0;
            }
        }
    }
    return ink;
}

// Vertical strokes taller than any glyph (window edges, scroll bars, table rules) would join every row
// they cross into one band.
void dropTallStrokes(std::vector<std::uint8_t>& ink, int width, int height, int longest) {
    const auto W = static_cast<std::size_t>(width);
    // Row by row, with the length of the run of ink that each column has reached.
    std::vector<int> run(W, 0);
    auto clearRun = [&](std::size_t x, int endRow) {
        for (int k = endRow - run[x]; k < endRow; ++k) ink[static_cast<std::size_t>(k) * W + x] = 0;
    };
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = ink.data() + static_cast<std::size_t>(y) * W;
        for (std::size_t x = 0; x < W; ++x) {
            if (row[x]) {
                ++run[x];
                continue;
            }
            if (run[x] > longest) clearRun(x, y);
            run[x] = 0;
        }
    }
    for (std::size_t x = 0; x < W; ++x)
        if (run[x] > longest) clearRun(x, height);
}

}  // namespace

int UnreadLines::typicalLineHeight(const std::vector<PixelRect>& lines) {
    if (lines.empty()) return 0;
    std::vector<int> heights;
    heights.reserve(lines.size());
    for (const PixelRect& l : lines) heights.push_back(l.height);
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
    return heights[heights.size() / 2];
}

bool UnreadLines::isTallerThanALine(const PixelRect& line, int typicalHeight) {
    return typicalHeight > 0 && line.height * 5 > typicalHeight * 9;
}

std::vector<PixelRect> UnreadLines::bands(const std::uint8_t* grey, const PixelRect& area,
                                          const std::vector<PixelRect>& readLines) {
    const PixelRect r = area;
    if (!grey || r.width < kFallbackMinimumHeight || r.height < kFallbackMinimumHeight) return {};
    const int x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;

    std::vector<PixelRect> inRegion;
    for (const PixelRect& l : readLines)
        if (l.x < x1 && l.x + l.width > x0 && l.y < y1 && l.y + l.height > y0) inRegion.push_back(l);
    const int typical = typicalLineHeight(inRegion);
    const int minimumHeight = typical > 0 ? std::max(4, typical / 2) : kFallbackMinimumHeight;
    const int maximumHeight = typical > 0 ? typical * 2 : kFallbackMaximumHeight;

    std::vector<std::uint8_t> ink = inkOf(grey, r.width, r.height);
    const auto W = static_cast<std::size_t>(r.width);
    dropTallStrokes(ink, r.width, r.height, maximumHeight + maximumHeight / 2);
    // What was read already: the ink of every line of ordinary height, with a little room for the glyph
    // edges the engine's box leaves out.
    for (const PixelRect& l : inRegion) {
        if (isTallerThanALine(l, typical)) continue;
        const int lx0 = std::max(l.x - 2 - x0, 0), lx1 = std::min(l.x + l.width + 2 - x0, r.width);
        const int ly0 = std::max(l.y - 2 - y0, 0), ly1 = std::min(l.y + l.height + 2 - y0, r.height);
        for (int y = ly0; y < ly1; ++y)
            std::fill(ink.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * W + static_cast<std::size_t>(lx0)),
                      ink.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * W + static_cast<std::size_t>(std::max(lx1, lx0))), 0);
    }

    std::vector<int> rows(static_cast<std::size_t>(r.height), 0);
    for (int y = 0; y < r.height; ++y) {
        const std::uint8_t* row = ink.data() + static_cast<std::size_t>(y) * W;
        rows[static_cast<std::size_t>(y)] = static_cast<int>(std::count(row, row + r.width, std::uint8_t{1}));
    }
    // Rows of ink; lines that touch (a "$" or a "g" reaching into the next line) are cut where the ink
    // thins out between them.
    std::vector<Run> lineRuns;
    for (const Run& run : runsAbove(rows, 0, r.height, 2, 1)) {
        if (run.length() <= maximumHeight) {
            lineRuns.push_back(run);
            continue;
        }
        std::vector<int> counts(rows.begin() + run.start, rows.begin() + run.end);
        std::nth_element(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(counts.size() / 2), counts.end());
        const int thin = std::max(3, counts[counts.size() / 2] / 6);
        for (const Run& piece : runsAbove(rows, run.start, run.end, thin, 0)) lineRuns.push_back(piece);
    }

    std::vector<PixelRect> out;
    for (const Run& band : lineRuns) {
        const int h = band.length();
        if (h < minimumHeight || h > maximumHeight) continue;
        std::vector<int> columns(static_cast<std::size_t>(r.width), 0);
        for (int y = band.start; y < band.end; ++y) {
            const std::uint8_t* row = ink.data() + static_cast<std::size_t>(y) * W;
            for (int x = 0; x < r.width; ++x) columns[static_cast<std::size_t>(x)] += row[x];
        }
        // Words of a line stand a space or two apart; text further away is another column.
        for (const Run& span : runsAbove(columns, 0, r.width, 1, 2 * h)) {
            if (span.length() < 2 * h) continue;  // a prompt sign, an icon, a bullet
            int inked = 0;
            for (int x = span.start; x < span.end; ++x) inked += columns[static_cast<std::size_t>(x)];
            const double density = double(inked) / (double(span.length()) * h);
            if (density < 0.03 || density > 0.6) continue;  // specks, or a solid area rather than glyphs
            const int padX = h / 2, padY = h / 3;
            const int bx0 = std::max(span.start - padX, 0) + x0, bx1 = std::min(span.end + padX, r.width) + x0;
            const int by0 = std::max(band.start - padY, 0) + y0, by1 = std::min(band.end + padY, r.height) + y0;
            out.push_back({bx0, by0, bx1 - bx0, by1 - by0});
            if (static_cast<int>(out.size()) >= kMaximumBands) return out;
        }
    }
    return out;
}

}  // namespace tavorin::platform
