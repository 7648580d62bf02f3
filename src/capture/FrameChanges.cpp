#include "capture/FrameChanges.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace tavorin::capture {

namespace {

using platform::PixelRect;
using vault::OCRLineBox;

// Room around a line's ink that must be unchanged too before the line is carried: the recogniser's box
// is the line's ink as it binarised it, and the faint edge pixels of the letters lie just outside.
// Above and below, the room ends with the first row without ink: past it lies the next line, which can
// stand a single row away (a prompt's cursor under the output just above it) and changes on its own.
constexpr int kPadX = 3;
constexpr int kPadY = 2;
// Fewest row segments that must agree on a scroll distance before lines are looked for there.
constexpr int kMinimumVotes = 8;
// A segment found at more places than this in the earlier frame says nothing about where it came from.
constexpr std::size_t kMostPlacesPerSegment = 8;
// Rows to read that are this close are read together (the dots over a letter, lines of one paragraph).
constexpr int kBandGap = 3;

struct Span {
    int x0 = 0, x1 = 0;  // [x0, x1)
};

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool intersects(const Rect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    Rect unite(const Rect& o) const {
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    long long area() const { return empty() ? 0 : static_cast<long long>(x1 - x0) * (y1 - y0); }
};

// The pixels a normalised line box covers, grown outwards to whole pixels and kept inside the frame. The
// boxes were made by dividing pixel edges by the frame's size; the tolerance undoes the rounding of that.
Rect inkRect(const OCRLineBox& box, int width, int height) {
    constexpr double slack = 1e-6;
    Rect r;
    r.x0 = std::clamp(static_cast<int>(std::floor(box.x * width + slack)), 0, width);
    r.y0 = std::clamp(static_cast<int>(std::floor(box.y * height + slack)), 0, height);
    r.x1 = std::clamp(static_cast<int>(std::ceil((box.x + box.width) * width - slack)), 0, width);
    r.y1 = std::clamp(static_cast<int>(std::ceil((box.y + box.height) * height - slack)), 0, height);
    return r;
}

bool isUniform(const std::uint8_t* p, int n) {
    return n <= 1 || std::memcmp(p, p + 1, static_cast<std::size_t>(n - 1)) == 0;
}

std::uint64_t hashSegment(const std::uint8_t* p, int n) {
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ static_cast<std::uint64_t>(n);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, p + i, 8);
        h = (h ^ chunk) * 0xff51afd7ed558ccdull;
        h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h ^ (h >> 32);
}

// Intervals per row, kept sorted and merged once filled.
class RowIntervals {
  public:
    explicit RowIntervals(int height) : rows_(static_cast<std::size_t>(height)) {}
    void add(const Rect& r) {
        for (int y = r.y0; y < r.y1; ++y) rows_[static_cast<std::size_t>(y)].push_back({r.x0, r.x1});
    }
    void finish() {
        for (auto& row : rows_) {
            if (row.size() < 2) continue;
            std::sort(row.begin(), row.end(), [](const Span& a, const Span& b) { return a.x0 < b.x0; });
            std::vector<Span> merged;
            for (const Span& s : row) {
                if (!merged.empty() && s.x0 <= merged.back().x1) {
                    merged.back().x1 = std::max(merged.back().x1, s.x1);
                } else {
                    merged.push_back(s);
                }
            }
            row.swap(merged);
        }
    }
    const std::vector<Span>& at(int y) const { return rows_[static_cast<std::size_t>(y)]; }
    bool meets(int y, int x0, int x1) const {
        for (const Span& s : at(y)) {
            if (s.x0 < x1 && x0 < s.x1) return true;
        }
        return false;
    }
    // Calls `f(a, b)` for each part of [x0, x1) that no interval of row y covers.
    template <typename F>
    void forEachGap(int y, int x0, int x1, F&& f) const {
        int at = x0;
        for (const Span& s : rows_[static_cast<std::size_t>(y)]) {
            if (s.x1 <= at) continue;
            if (s.x0 >= x1) break;
            if (s.x0 > at) f(at, s.x0);
            at = std::max(at, s.x1);
            if (at >= x1) return;
        }
        if (at < x1) f(at, x1);
    }

  private:
    std::vector<std::vector<Span>> rows_;
};

// The vertical distances, other than none, by which rows of `previous` reappear in the changed rows of
// `current`, most voted first. Rows are compared in blocks of columns, so that a scroll inside one
// window is found while another part of the same rows changes in its own way; blocks of one grey level
// say nothing and do not vote.
std::vector<int> scrollCandidates(const GreyPlane& previous, const GreyPlane& current,
                                  const std::vector<char>& changedRow, int spanX0, int spanX1) {
    const int H = current.height;
    const int block = FrameComparison::kVoteBlockWidth;
    const int blocks = (spanX1 - spanX0 + block - 1) / block;
    auto segment = [&](int b) {
        const int x0 = spanX0 + b * block;
        return Span{x0, std::min(x0 + block, spanX1)};
    };
    auto key = [](std::uint64_t hash, int b) { return hash * 1000003ull + static_cast<std::uint64_t>(b); };

    std::unordered_map<std::uint64_t, std::vector<int>> placesInPrevious;
    placesInPrevious.reserve(static_cast<std::size_t>(H) * static_cast<std::size_t>(blocks) / 2 + 1);
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* row = previous.row(y);
        for (int b = 0; b < blocks; ++b) {
            const Span s = segment(b);
            if (isUniform(row + s.x0, s.x1 - s.x0)) continue;
            std::vector<int>& places = placesInPrevious[key(hashSegment(row + s.x0, s.x1 - s.x0), b)];
            if (places.size() <= kMostPlacesPerSegment) places.push_back(y);
        }
    }
    std::vector<int> votes(static_cast<std::size_t>(2 * H + 1), 0);
    for (int y = 0; y < H; ++y) {
        if (!changedRow[static_cast<std::size_t>(y)]) continue;
        const std::uint8_t* row = current.row(y);
        for (int b = 0; b < blocks; ++b) {
            const Span s = segment(b);
            if (isUniform(row + s.x0, s.x1 - s.x0)) continue;
            const auto found = placesInPrevious.find(key(hashSegment(row + s.x0, s.x1 - s.x0), b));
            if (found == placesInPrevious.end() || found->second.size() > kMostPlacesPerSegment) continue;
            for (int from : found->second) {
                if (from != y) ++votes[static_cast<std::size_t>(y - from + H)];
            }
        }
    }
    std::vector<int> order;
    for (int d = -H + 1; d < H; ++d) {
        if (votes[static_cast<std::size_t>(d + H)] >= kMinimumVotes) order.push_back(d);
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return votes[static_cast<std::size_t>(a + H)] > votes[static_cast<std::size_t>(b + H)];
    });
    // The strongest and, when it is nearly as strong, a second (two panes scrolling at once); a distance
    // that only repeated content supports is left out.
    std::vector<int> chosen;
    for (int d : order) {
        if (chosen.size() == 2) break;
        if (!chosen.empty() && votes[static_cast<std::size_t>(d + H)] * 4 < votes[static_cast<std::size_t>(chosen[0] + H)]) break;
        chosen.push_back(d);
    }
    return chosen;
}

// A line with its place on the earlier frame and, once carried, the distance it moved.
struct Line {
    const OCRLineBox* box = nullptr;
    bool lowConfidence = false;
    Rect ink;     // on the earlier frame
    Rect padded;  // ink with its room, on the earlier frame
    int roomAbove = kPadY, roomBelow = kPadY;
    bool carried = false;
    int shift = 0;
    bool dropped = false;  // carried, but it meets a region that is read, so it is read again with it
    Rect inkNow() const { return {ink.x0, ink.y0 + shift, ink.x1, ink.y1 + shift}; }
    Rect paddedNow() const { return {padded.x0, padded.y0 + shift, padded.x1, padded.y1 + shift}; }
};

// Whether the earlier frame's pixels under `line` (with its room) are on `current` moved by `shift`.
bool shownAt(const GreyPlane& previous, const GreyPlane& current, const std::vector<char>& changedRow, Line& line,
             int shift) {
    const int H = current.height;
    // The room is cut where the frame ends; the ink itself must be on the frame at both places.
    const int top = std::max({line.ink.y0 - line.roomAbove, 0, -shift});
    const int bottom = std::min({line.ink.y1 + line.roomBelow, H, H - shift});
    if (line.ink.y0 < top || line.ink.y1 > bottom || line.ink.empty()) return false;
    const int x0 = line.padded.x0, x1 = line.padded.x1;
    for (int y = top; y < bottom; ++y) {
        if (shift == 0 && !changedRow[static_cast<std::size_t>(y)]) continue;
        if (std::memcmp(previous.row(y) + x0, current.row(y + shift) + x0, static_cast<std::size_t>(x1 - x0)) != 0) {
            return false;
        }
    }
    line.padded.y0 = top;
    line.padded.y1 = bottom;
    return true;
}

}  // namespace

GreyPlane GreyPlane::of(const Image& image) {
    GreyPlane plane;
    if (image.isEmpty()) return plane;
    plane.width = image.width;
    plane.height = image.height;
    plane.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.row(y);
        std::uint8_t* dst = plane.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
        for (int x = 0; x < image.width; ++x, src += 4) {
            dst[x] = static_cast<std::uint8_t>((19 * src[0] + 183 * src[1] + 54 * src[2] + 128) >> 8);
        }
    }
    return plane;
}

FrameChanges FrameComparison::compare(const GreyPlane* previousPlane, const std::vector<OCRLineBox>& boxes,
                                      const std::vector<OCRLineBox>& lowConfidenceBoxes, const GreyPlane& current) {
    FrameChanges changes;
    if (!previousPlane || previousPlane->isEmpty() || current.isEmpty() || previousPlane->width != current.width ||
        previousPlane->height != current.height) {
        changes.readWhole = true;
        return changes;
    }
    const GreyPlane& previous = *previousPlane;
    const int W = current.width, H = current.height;

    // Rows that changed, and the columns between their first and last change.
    std::vector<char> changedRow(static_cast<std::size_t>(H), 0);
    std::vector<Span> changedSpan(static_cast<std::size_t>(H));
    int spanX0 = W, spanX1 = 0;
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* p = previous.row(y);
        const std::uint8_t* c = current.row(y);
        if (std::memcmp(p, c, static_cast<std::size_t>(W)) == 0) continue;
        changedRow[static_cast<std::size_t>(y)] = 1;
        int first = 0;
        while (p[first] == c[first]) ++first;
        int last = W - 1;
        while (p[last] == c[last]) --last;
        changedSpan[static_cast<std::size_t>(y)] = {first, last + 1};
        spanX0 = std::min(spanX0, first);
        spanX1 = std::max(spanX1, last + 1);
    }

    std::vector<Line> lines;
    lines.reserve(boxes.size() + lowConfidenceBoxes.size());
    auto addLines = [&](const std::vector<OCRLineBox>& read, bool low) {
        for (const OCRLineBox& box : read) {
            Line line;
            line.box = &box;
            line.lowConfidence = low;
            line.ink = inkRect(box, W, H);
            line.padded = {std::max(line.ink.x0 - kPadX, 0), line.ink.y0, std::min(line.ink.x1 + kPadX, W), line.ink.y1};
            auto blank = [&](int y) { return isUniform(previous.row(y) + line.ink.x0, line.ink.x1 - line.ink.x0); };
            auto room = [&](int from, int step) {
                int rows = 0;
                for (int y = from; rows < kPadY && y >= 0 && y < H;) {
                    ++rows;
                    if (blank(y)) break;
                    y += step;
                }
                return rows;
            };
            if (!line.ink.empty()) {
                line.roomAbove = room(line.ink.y0 - 1, -1);
                line.roomBelow = room(line.ink.y1, 1);
            }
            lines.push_back(line);
        }
    };
    addLines(boxes, false);
    addLines(lowConfidenceBoxes, true);

    std::vector<int> shifts = {0};
    if (spanX1 > spanX0) {
        const std::vector<int> scrolls = scrollCandidates(previous, current, changedRow, spanX0, spanX1);
        if (!scrolls.empty()) changes.scrollShift = scrolls.front();
        shifts.insert(shifts.end(), scrolls.begin(), scrolls.end());
    }

    // Lines whose pixels are on this frame unchanged, in place first, then moved by the distances in
    // turn. Content that repeats (a log's lines) can show one line's pixels at several places; each place
    // takes one line, the one that moved by the likelier distance.
    // (Lines that moved together keep their arrangement, overlaps included.)
    std::vector<std::pair<Rect, int>> taken;
    for (int shift : shifts) {
        for (Line& line : lines) {
            if (line.carried) continue;
            Line candidate = line;
            candidate.shift = shift;
            if (!shownAt(previous, current, changedRow, candidate, shift)) continue;
            const Rect ink = candidate.inkNow();
            if (std::any_of(taken.begin(), taken.end(), [&](const auto& t) { return t.second != shift && t.first.intersects(ink); })) {
                continue;
            }
            candidate.carried = true;
            line = candidate;
            taken.emplace_back(ink, shift);
        }
    }
    RowIntervals covered(H), earlierLines(H);
    for (const Line& line : lines) {
        if (line.carried) covered.add(line.paddedNow());
        Rect before = line.padded;
        before.y0 = std::max(line.ink.y0 - line.roomAbove, 0);
        before.y1 = std::min(line.ink.y1 + line.roomBelow, H);
        earlierLines.add(before);
    }
    covered.finish();
    earlierLines.finish();

    // What must be read: parts of a row not under a carried line, not of one grey level, and not the
    // earlier frame's pixels from where it read no line (in place, or moved by a distance found above). A
    // part that shows what the earlier frame had under one of its lines is read too, unless that line was
    // carried here: its text is not on this frame any other way.
    const int cellsPerRow = (W + kCellWidth - 1) / kCellWidth;
    std::vector<char> flagged(static_cast<std::size_t>(H) * static_cast<std::size_t>(cellsPerRow), 0);
    std::vector<int> flaggedRows;
    std::vector<char> toCheck(static_cast<std::size_t>(cellsPerRow));
    for (int y = 0; y < H; ++y) {
        // Elsewhere the row shows the earlier frame's pixels in place, where it read no line.
        const bool changed = changedRow[static_cast<std::size_t>(y)];
        if (!changed && earlierLines.at(y).empty()) continue;
        std::fill(toCheck.begin(), toCheck.end(), 0);
        auto mark = [&](int x0, int x1) {
            for (int cell = x0 / kCellWidth; cell * kCellWidth < x1; ++cell) toCheck[static_cast<std::size_t>(cell)] = 1;
        };
        if (changed) mark(changedSpan[static_cast<std::size_t>(y)].x0, changedSpan[static_cast<std::size_t>(y)].x1);
        for (const Span& s : earlierLines.at(y)) mark(s.x0, s.x1);
        const std::uint8_t* c = current.row(y);
        bool any = false;
        for (int cell = 0; cell < cellsPerRow; ++cell) {
            if (!toCheck[static_cast<std::size_t>(cell)]) continue;
            const int cx0 = cell * kCellWidth, cx1 = std::min(cx0 + kCellWidth, W);
            bool needsReading = false;
            covered.forEachGap(y, cx0, cx1, [&](int a, int b) {
                if (needsReading || isUniform(c + a, b - a)) return;
                for (int shift : shifts) {
                    const int from = y - shift;
                    if (from < 0 || from >= H) continue;
                    if (std::memcmp(previous.row(from) + a, c + a, static_cast<std::size_t>(b - a)) != 0) continue;
                    if (earlierLines.meets(from, a, b)) continue;
                    return;  // the earlier frame showed this where it read nothing
                }
                needsReading = true;
            });
            if (needsReading) {
                flagged[static_cast<std::size_t>(y) * static_cast<std::size_t>(cellsPerRow) + static_cast<std::size_t>(cell)] = 1;
                any = true;
            }
        }
        if (any) flaggedRows.push_back(y);
    }

    // Rows to read in bands, each band's cells in clusters along the row; each cluster a region with room
    // around it, grown to carried lines it meets (they are read again whole, with it).
    std::vector<Rect> cores;
    for (std::size_t i = 0; i < flaggedRows.size();) {
        std::size_t j = i + 1;
        while (j < flaggedRows.size() && flaggedRows[j] - flaggedRows[j - 1] <= kBandGap + 1) ++j;
        const int y0 = flaggedRows[i], y1 = flaggedRows[j - 1] + 1;
        std::vector<char> cellsOfBand(static_cast<std::size_t>(cellsPerRow), 0);
        for (std::size_t k = i; k < j; ++k) {
            const char* rowCells = &flagged[static_cast<std::size_t>(flaggedRows[k]) * static_cast<std::size_t>(cellsPerRow)];
            for (int cell = 0; cell < cellsPerRow; ++cell) cellsOfBand[static_cast<std::size_t>(cell)] |= rowCells[cell];
        }
        const int splitCells = std::max(8 * std::min(y1 - y0, 32), 128) / kCellWidth;
        int start = -1, last = -1;
        for (int cell = 0; cell <= cellsPerRow; ++cell) {
            const bool on = cell < cellsPerRow && cellsOfBand[static_cast<std::size_t>(cell)];
            if (on) {
                if (start >= 0 && cell - last > splitCells) {
                    cores.push_back({start * kCellWidth, y0, std::min((last + 1) * kCellWidth, W), y1});
                    start = -1;
                }
                if (start < 0) start = cell;
                last = cell;
            } else if (cell == cellsPerRow && start >= 0) {
                cores.push_back({start * kCellWidth, y0, std::min((last + 1) * kCellWidth, W), y1});
            }
        }
        i = j;
    }

    // A region: its core with room on every side. Along the row the room reaches past a word's gap, so
    // that a carried line that a change continues is read again whole; above and below it stops short of
    // the nearest carried line, so that lines stacked close are not pulled in one after another.
    // The room is measured in lines of the earlier reading (their usual height), not in the band's.
    int lineHeight = 16;
    if (!lines.empty()) {
        std::vector<int> heights;
        for (const Line& line : lines) heights.push_back(line.ink.y1 - line.ink.y0);
        std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
        lineHeight = std::clamp(heights[heights.size() / 2], 8, 64);
    }
    auto withRoom = [&](const Rect& core) {
        const int roomX = 2 * lineHeight;
        const int wantY = std::max(3, lineHeight / 4);
        Rect r{std::max(core.x0 - roomX, 0), core.y0, std::min(core.x1 + roomX, W), core.y1};
        int above = wantY, below = wantY;
        for (const Line& line : lines) {
            if (!line.carried || line.dropped) continue;
            const Rect ink = line.inkNow();
            if (ink.x1 <= r.x0 || ink.x0 >= r.x1) continue;
            if (ink.y1 <= core.y0) above = std::min(above, core.y0 - ink.y1 - 1);
            if (ink.y0 >= core.y1) below = std::min(below, ink.y0 - core.y1 - 1);
        }
        r.y0 = std::max(core.y0 - std::max(above, 0), 0);
        r.y1 = std::min(core.y1 + std::max(below, 0), H);
        return r;
    };
    std::vector<Rect> regions;
    bool grown = true;
    while (grown) {
        grown = false;
        regions.clear();
        for (const Rect& core : cores) regions.push_back(withRoom(core));
        for (std::size_t k = 0; k < regions.size() && !grown; ++k) {
            for (Line& line : lines) {
                if (!line.carried || line.dropped || !line.inkNow().intersects(regions[k])) continue;
                line.dropped = true;
                cores[k] = cores[k].unite(line.inkNow());
                grown = true;
            }
            for (std::size_t m = k + 1; m < regions.size() && !grown; ++m) {
                if (!regions[k].intersects(regions[m])) continue;
                cores[k] = cores[k].unite(cores[m]);
                cores.erase(cores.begin() + static_cast<std::ptrdiff_t>(m));
                grown = true;
            }
        }
    }

    long long readArea = 0;
    for (const Rect& r : regions) readArea += r.area();
    if (static_cast<double>(readArea) > kWholeReadShare * static_cast<double>(W) * static_cast<double>(H)) {
        changes = FrameChanges{};
        changes.readWhole = true;
        return changes;
    }
    for (const Rect& r : regions) changes.readRegions.push_back({r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0});
    for (const Line& line : lines) {
        if (!line.carried || line.dropped) continue;
        OCRLineBox moved = *line.box;
        moved.y = std::clamp(moved.y + static_cast<double>(line.shift) / H, 0.0, 1.0);
        (line.lowConfidence ? changes.carriedLowConfidenceBoxes : changes.carriedBoxes).push_back(std::move(moved));
    }
    return changes;
}

}  // namespace tavorin::capture
