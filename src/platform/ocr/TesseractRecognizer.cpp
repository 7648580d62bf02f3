#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ocr/SerialOpenMP.h"
#include "platform/ocr/TextRecognizer.h"
#include "platform/ocr/UnreadLines.h"

namespace tavorin::platform {

namespace {

const char* describe(TextRecognitionError::Kind kind) {
    switch (kind) {
        case TextRecognitionError::Kind::engineUnavailable:
            return "The text recognition engine could not be started.";
        case TextRecognitionError::Kind::recognitionFailed:
            return "Text recognition failed.";
    }
    return "Text recognition failed.";
}

// The words of the line the iterator stands on, left to right; the iterator itself does not move.
std::vector<RecognizedWord> wordsOfLine(const tesseract::ResultIterator& line, int offsetX, int offsetY) {
    std::vector<RecognizedWord> words;
    tesseract::LTRResultIterator it(line);
    const auto level = tesseract::RIL_WORD;
    do {
        if (it.Empty(level)) continue;
        std::unique_ptr<char[]> text(it.GetUTF8Text(level));
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!text || !it.BoundingBox(level, &left, &top, &right, &bottom)) continue;
        RecognizedWord word;
        word.text = text.get();
        word.confidence = std::clamp(it.Confidence(level) / 100.0f, 0.0f, 1.0f);
        word.bounds = {left + offsetX, top + offsetY, right - left, bottom - top};
        words.push_back(std::move(word));
    } while (!it.IsAtFinalElement(tesseract::RIL_TEXTLINE, level) && it.Next(level));
    std::stable_sort(words.begin(), words.end(),
                     [](const RecognizedWord& a, const RecognizedWord& b) { return a.bounds.x < b.bounds.x; });
    return words;
}

// The cut-outs a reading thread read last, as the engine was handed them, with what it read there. A
// screen shows the same lines again and again: a prompt, a listing or a status shown once more, a line
// scrolled back into view, a terminal's output repeated. Pixels equal to the byte read the same, so such
// a cut-out's lines are taken from here, moved to where it stands now.
class RecentCutOuts {
  public:
    // Cut-outs larger than this (a screenful) are not kept: they seldom come back whole.
    static constexpr std::size_t kLargestKept = 256 * 1024;
    static constexpr std::size_t kBytesKept = 4 * 1024 * 1024;

    // FNV-1a over the cut-out's bytes: what `find` and `keep` are told it by.
    static std::uint64_t keyOf(const std::vector<std::uint8_t>& pixels) {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint8_t v : pixels) h = (h ^ v) * 1099511628211ull;
        return h;
    }

    std::optional<std::vector<RecognizedLine>> find(std::uint64_t key, const std::vector<std::uint8_t>& pixels, int width,
                                                    int x, int y) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->hash != key || it->width != width || it->pixels != pixels) continue;
            entries_.splice(entries_.begin(), entries_, it);
            std::vector<RecognizedLine> lines = it->lines;
            for (RecognizedLine& line : lines) {
                line.bounds.x += x;
                line.bounds.y += y;
                for (RecognizedWord& word : line.words) {
                    word.bounds.x += x;
                    word.bounds.y += y;
                }
            }
            return lines;
        }
        return std::nullopt;
    }

    void keep(std::uint64_t key, std::vector<std::uint8_t> pixels, int width, int x, int y, std::vector<RecognizedLine> lines) {
        if (pixels.size() > kLargestKept) return;
        for (RecognizedLine& line : lines) {
            line.bounds.x -= x;
            line.bounds.y -= y;
            for (RecognizedWord& word : line.words) {
                word.bounds.x -= x;
                word.bounds.y -= y;
            }
        }
        bytes_ += pixels.size();
        entries_.push_front({key, width, std::move(pixels), std::move(lines)});
        while (bytes_ > kBytesKept && !entries_.empty()) {
            bytes_ -= entries_.back().pixels.size();
            entries_.pop_back();
        }
    }

  private:
    struct Entry {
        std::uint64_t hash;
        int width;
        std::vector<std::uint8_t> pixels;
        std::vector<RecognizedLine> lines;  // relative to the cut-out's corner
    };
    std::list<Entry> entries_;
    std::size_t bytes_ = 0;
};

// One engine per thread and language set. The engine keeps no image between calls (Clear below); the
// session keeps its recent cut-outs with their lines.
class Session {
  public:
    explicit Session(const std::string& languages) : languages_(languages) {
        // Tesseract's OpenMP loops gain little on screen text and, with the cores busy, their spinning
        // threads make recognition several times slower. Recognition runs in the background, one frame
        // at a time: its parallel regions stay on the calling thread, as plain calls where this process
        // runs them itself (SerialOpenMP.h), else as libgomp teams of one.
        if (!serialOpenMPInForce()) omp_set_max_active_levels(0);
        // Dictionaries would pull keys and identifiers towards words; screens are full of both.
        std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg", "debug_file"};
        std::vector<std::string> values = {"0", "0", "/dev/null"};
        const char* dataPath = std::getenv("TESSDATA_PREFIX");
        if (api_.Init(dataPath, languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                      false) != 0) {
            throw TextRecognitionError(TextRecognitionError::Kind::engineUnavailable,
                                       "no trained data for \"" + languages + "\"");
        }
    }
    ~Session() { api_.End(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& languages() const { return languages_; }

    // `readInvertedToo`: where a word reads unsurely, the engine reads it again with its grey levels
    // inverted, in case it is light text on a dark ground. Callers that hand it dark text on a light
    // ground already turn that second reading off.
    std::vector<RecognizedLine> recognize(const std::uint8_t* grey, int width, int height, int offsetX,
                                          int offsetY, tesseract::PageSegMode mode = tesseract::PSM_AUTO,
                                          int bytesPerRow = 0, bool readInvertedToo = true) {
        if (readInvertedToo != readsInvertedToo_) {
            api_.SetVariable("tessedit_do_invert", readInvertedToo ? "1" : "0");
            readsInvertedToo_ = readInvertedToo;
        }
        api_.SetPageSegMode(mode);
        api_.SetImage(grey, width, height, 1, bytesPerRow > 0 ? bytesPerRow : width);
        // Screens are about 96 dpi; saying so spares the engine a guess (and a warning).
        api_.SetSourceResolution(96);
        std::vector<RecognizedLine> lines;
        const int status = api_.Recognize(nullptr);
        if (status != 0) {
            api_.Clear();
            throw TextRecognitionError(TextRecognitionError::Kind::recognitionFailed,
                                       "status " + std::to_string(status));
        }
        std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
        if (it) {
            const auto level = tesseract::RIL_TEXTLINE;
            do {
                if (it->Empty(level)) continue;
                std::unique_ptr<char[]> text(it->GetUTF8Text(level));
                int left = 0, top = 0, right = 0, bottom = 0;
                if (!text || !it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
                RecognizedLine line;
                line.text = text.get();
                line.confidence = std::clamp(it->Confidence(level) / 100.0f, 0.0f, 1.0f);
                line.bounds = {left + offsetX, top + offsetY, right - left, bottom - top};
                line.words = wordsOfLine(*it, offsetX, offsetY);
                lines.push_back(std::move(line));
            } while (it->Next(level));
        }
        api_.Clear();
        return lines;
    }

    // Read with this session's languages, so kept with it.
    RecentCutOuts& recentCutOuts() { return recentCutOuts_; }

  private:
    tesseract::TessBaseAPI api_;
    std::string languages_;
    bool readsInvertedToo_ = true;
    RecentCutOuts recentCutOuts_;
};

Session& sessionFor(const std::string& languages) {
    thread_local std::unique_ptr<Session> session;
    if (!session || session->languages() != languages) {
        session.reset();
        session = std::make_unique<Session>(languages);
    }
    return *session;
}

// Recognition reads grey levels; BT.709 weights (full range) from the premultiplied BGRA of the frame.
std::vector<std::uint8_t> greyRegion(const Image& image, const PixelRect& r) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height));
    for (int y = 0; y < r.height; ++y) {
        const std::uint8_t* src = image.pixel(r.x, r.y + y);
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width);
        for (int x = 0; x < r.width; ++x, src += 4) {
            dst[x] = static_cast<std::uint8_t>((19 * src[0] + 183 * src[1] + 54 * src[2] + 128) >> 8);
        }
    }
    return out;
}

// A cut-out's room can reach past a window's edge into the desktop or the frame beside it: columns (rows)
// of one grey level other than the cut-out's background along its whole height (width). The engine reads
// such an edge as letters ("Mee" before each line of a listing) and stretches the lines' boxes over it.
// Painted in the background's grey they are margin, which the engine needs around text anyway. At most a
// quarter of the cut-out on each side is painted, so that a cut-out that is mostly such an area stays as
// it is.
void paintOutForeignEdges(std::vector<std::uint8_t>& grey, int width, int height, std::uint8_t background) {
    auto at = [&](int x, int y) -> std::uint8_t& {
        return grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    };
    auto foreignColumn = [&](int x) {
        const std::uint8_t v = at(x, 0);
        if (v == background) return false;
        for (int y = 1; y < height; ++y)
            if (at(x, y) != v) return false;
        return true;
    };
    auto foreignRow = [&](int y) {
        const std::uint8_t v = at(0, y);
        return v != background && std::all_of(&at(0, y), &at(0, y) + width, [&](std::uint8_t p) { return p == v; });
    };
    auto paintColumn = [&](int x) {
        for (int y = 0; y < height; ++y) at(x, y) = background;
    };
    for (int x = 0; x < width / 4 && foreignColumn(x); ++x) paintColumn(x);
    for (int x = width - 1; x >= width - width / 4 && foreignColumn(x); --x) paintColumn(x);
    for (int y = 0; y < height / 4 && foreignRow(y); ++y) std::fill_n(&at(0, y), width, background);
    for (int y = height - 1; y >= height - height / 4 && foreignRow(y); --y) std::fill_n(&at(0, y), width, background);
}

// The commonest grey of a cut-out: the ground its text stands on.
std::uint8_t backgroundOf(const std::vector<std::uint8_t>& grey) {
    std::array<int, 256> histogram{};
    for (std::uint8_t v : grey) ++histogram[v];
    return static_cast<std::uint8_t>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
}

// A cut-out on a dark ground (a dark terminal or editor) is turned into dark text on a light ground, the
// way the engine's models read best. With a cut-out handed over that way, the engine's own second
// reading of each unsure word inverted is only cost: on screen text most words have one unsure step (a
// cursor, a rule, an unusual token), and that second reading took a seventh of the time ten lines of a
// dark terminal were read in; turned dark on light, they read in a quarter less time than as they were.
void makeDarkOnLight(std::vector<std::uint8_t>& grey, std::uint8_t& background) {
    if (background >= 128) return;
    for (std::uint8_t& v : grey) v = static_cast<std::uint8_t>(255 - v);
    background = static_cast<std::uint8_t>(255 - background);
}

// A terminal's block cursor after the last typed letter: a solid rectangle of one grey, at least 10 pixels
// high (a line of screen text), at least a third as wide as high and at most twice.
// Where the cursor fills the cut-out's height the engine takes it for an edge and leaves it out; with
// room above and below (the margin below) it reads it as a letter of the word before it ("pumpkinfl").
// Painted in the background's grey it is what it stands for, the place of the next letter.
void paintOutBlockCursors(std::vector<std::uint8_t>& grey, int width, int height, std::uint8_t background) {
    auto at = [&](int x, int y) -> std::uint8_t& {
        return grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    };
    // Pixels [from, to) of `row` all of grey `v`.
    auto rowIs = [&](int row, int from, int to, std::uint8_t v) {
        return std::all_of(&at(from, row), &at(from, row) + (to - from), [&](std::uint8_t p) { return p == v; });
    };
    // Where the next letter would go: nothing above or below it, nothing after it on its rows. A glyph's
    // stem can be a solid rectangle in a large font, but there the rest of its word follows it, or a
    // bar or bowl of its glyph joins it above or below.
    auto endsItsRows = [&](int x, int y, int w, int h) {
        auto blank = [&](int row, int from, int to) { return row < 0 || row >= height || rowIs(row, from, to, background); };
        if (!blank(y - 1, x, x + w) || !blank(y + h, x, x + w)) return false;
        for (int row = y; row < y + h; ++row)
            if (!blank(row, x + w, width)) return false;
        return true;
    };
    constexpr int kLowest = 10;
    for (int y = 0; y + kLowest <= height; ++y) {
        for (int x = 0; x < width;) {
            const std::uint8_t v = at(x, y);
            int run = 1;
            while (x + run < width && at(x + run, y) == v) ++run;
            // A rectangle's top row: the row above it is not all of its grey.
            const bool top = y == 0 || !rowIs(y - 1, x, x + run, v);
            if (v != background && run >= 4 && top) {
                int h = 1;
                while (y + h < height && rowIs(y + h, x, x + run, v) &&
                       (x == 0 || at(x - 1, y + h) != v) && (x + run == width || at(x + run, y + h) != v))
                    ++h;
                if (h >= kLowest && 3 * run >= h && run <= 2 * h && endsItsRows(x, y, run, h)) {
                    for (int k = 0; k < h; ++k) std::fill_n(&at(x, y + k), run, background);
                }
            }
            x += run;
        }
    }
}

// A cut-out hands the engine its lines with a row or two of room, often with a glyph's top or foot at the
// very edge. How the engine then places a line's baseline and height depends on the row the cut-out
// starts at, and often enough it judged the line unsure and read it once more in the second language:
// the same line in the same place cost twice as much from one cut-out to the next. With rows of its
// background above and below, the engine sees each line whole and reads it once (over a terminal's lines
// cut out at every offset: 38 % less time, fewer letters wrong). Not at the sides: there a margin made a
// block cursor after the last typed word read as a letter of it.
constexpr int kCutOutMargin = 6;

std::vector<std::uint8_t> withMargin(const std::vector<std::uint8_t>& grey, int width, int height,
                                     std::uint8_t background) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height + 2 * kCutOutMargin),
                                  background);
    std::copy(grey.begin(), grey.end(), out.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(kCutOutMargin) * static_cast<std::size_t>(width)));
    return out;
}

// A line with text read with at least the confidence that the capture pipeline keeps.
bool readsSurely(const RecognizedLine& line) {
    constexpr float kKeptConfidence = 0.28f;
    return line.confidence >= kKeptConfidence &&
           line.text.find_first_not_of(" \t\r\n") != std::string::npos;
}

bool hasText(const RecognizedLine& line) { return line.text.find_first_not_of(" \t\r\n") != std::string::npos; }

// The layout of a dense page can return a run of lines as one line of noise, or leave lines out (a
// terminal full of keys): what it read nothing of is neither kept as text nor painted over when it holds
// a secret. The bands of ink that no line covers are read again one by one, and a line of noise that
// these readings replace goes.
void readUnreadBands(Session& session, const std::vector<std::uint8_t>& grey, const PixelRect& area,
                     std::vector<RecognizedLine>& lines, bool readInvertedToo) {
    std::vector<PixelRect> read;
    for (const RecognizedLine& line : lines)
        if (hasText(line)) read.push_back(line.bounds);
    const std::vector<PixelRect> bands = UnreadLines::bands(grey.data(), area, read);
    if (bands.empty()) return;
    const int typical = UnreadLines::typicalLineHeight(read);
    auto overlap = [](const PixelRect& a, const PixelRect& b) {
        const int w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
        const int h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
        return w > 0 && h > 0 ? static_cast<long>(w) * h : 0L;
    };
    // A line read already (bands of one line can overlap where its ink thins out) is not added twice.
    auto readBefore = [&](const RecognizedLine& line, const std::vector<RecognizedLine>& others) {
        const long area = static_cast<long>(line.bounds.width) * line.bounds.height;
        return std::any_of(others.begin(), others.end(), [&](const RecognizedLine& o) {
            return !UnreadLines::isTallerThanALine(o.bounds, typical) && hasText(o) &&
                   2 * overlap(line.bounds, o.bounds) > area;
        });
    };
    std::vector<RecognizedLine> fresh;
    std::vector<bool> superseded(lines.size(), false);
    for (PixelRect band : bands) {
        // Where part of a row was read already, the row is read again whole: pieces of one line read apart
        // ("\"access_token" / "\": \"E" / the value) no longer say which name a value belongs to.
        std::vector<std::size_t> row;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const PixelRect& b = lines[i].bounds;
            const int h = std::min(b.y + b.height, band.y + band.height) - std::max(b.y, band.y);
            if (hasText(lines[i]) && !UnreadLines::isTallerThanALine(b, typical) && 2 * h >= b.height) row.push_back(i);
        }
        int rowTextLength = 0;
        for (std::size_t i : row) {
            const int x0 = std::min(band.x, lines[i].bounds.x);
            const int x1 = std::max(band.x + band.width, lines[i].bounds.x + lines[i].bounds.width + typical / 2);
            band.x = std::max(x0 - typical / 2, area.x);
            band.width = std::min(x1, area.x + area.width) - band.x;
            rowTextLength += static_cast<int>(lines[i].text.size());
        }
        const std::uint8_t* origin = grey.data() + static_cast<std::size_t>(band.y - area.y) * static_cast<std::size_t>(area.width) +
                                     static_cast<std::size_t>(band.x - area.x);
        std::vector<RecognizedLine> got;
        for (RecognizedLine& line : session.recognize(origin, band.width, band.height, band.x, band.y,
                                                      tesseract::PSM_SINGLE_BLOCK, area.width, readInvertedToo))
            if (hasText(line)) got.push_back(std::move(line));
        int sureLength = 0;
        for (const RecognizedLine& line : got)
            if (readsSurely(line)) sureLength += static_cast<int>(line.text.size());
        // The whole row read surely, with at least as much text as its pieces: it takes their place.
        if (!row.empty() && sureLength >= rowTextLength) {
            for (std::size_t i : row) superseded[i] = true;
            for (RecognizedLine& line : got)
                if (!readBefore(line, fresh)) fresh.push_back(std::move(line));
            continue;
        }
        for (RecognizedLine& line : got)
            if (!readBefore(line, lines) && !readBefore(line, fresh)) fresh.push_back(std::move(line));
    }
    for (std::size_t i = superseded.size(); i-- > 0;)
        if (superseded[i]) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    std::erase_if(lines, [&](const RecognizedLine& line) {
        if (!UnreadLines::isTallerThanALine(line.bounds, typical)) return false;
        return std::any_of(fresh.begin(), fresh.end(), [&](const RecognizedLine& f) {
            const int cx = f.bounds.x + f.bounds.width / 2, cy = f.bounds.y + f.bounds.height / 2;
            return readsSurely(f) && cx >= line.bounds.x && cx < line.bounds.x + line.bounds.width &&
                   cy >= line.bounds.y && cy < line.bounds.y + line.bounds.height;
        });
    });
    for (RecognizedLine& line : fresh) lines.push_back(std::move(line));
}

// A cut-out's edge can slice the top of the next line or the foot of the one before (a prompt's cursor
// right under the output just read), and the engine counts that sliver of ink into the box of the line it
// read. Such a box no longer says where the line's own pixels are: when the sliver changes (the cursor
// moves on), the line looks changed and is read again with every keystroke. A band of ink at the
// cut-out's edge, apart from the rest of the box by a row without ink and at most a third of its height,
// is left out of the box, and so are the empty rows it leaves at the box's edge.
void trimSlivers(const std::vector<std::uint8_t>& grey, const PixelRect& area, RecognizedLine& line) {
    PixelRect& b = line.bounds;
    const int x0 = std::max(b.x, area.x), x1 = std::min(b.x + b.width, area.x + area.width);
    if (x1 - x0 < 2 || b.height < 3) return;
    auto blank = [&](int y) {
        const std::uint8_t* row = grey.data() + static_cast<std::size_t>(y - area.y) * static_cast<std::size_t>(area.width) +
                                  static_cast<std::size_t>(x0 - area.x);
        return std::all_of(row + 1, row + (x1 - x0), [&](std::uint8_t v) { return v == row[0]; });
    };
    int y0 = std::max(b.y, area.y), y1 = std::min(b.y + b.height, area.y + area.height);
    if (y1 - y0 < 3) return;
    const int height = y1 - y0;
    if (y1 == area.y + area.height) {
        int top = y1;
        while (top > y0 && !blank(top - 1)) --top;
        if (top > y0 && 3 * (y1 - top) <= height) y1 = top;
    }
    if (y0 == area.y) {
        int bottom = y0;
        while (bottom < y1 && !blank(bottom)) ++bottom;
        if (bottom < y1 && 3 * (bottom - y0) <= height) y0 = bottom;
    }
    if (y0 == std::max(b.y, area.y) && y1 == std::min(b.y + b.height, area.y + area.height)) return;
    while (y1 > y0 && blank(y1 - 1)) --y1;
    while (y0 < y1 && blank(y0)) ++y0;
    if (y1 <= y0) return;
    b.y = y0;
    b.height = y1 - y0;
    for (RecognizedWord& word : line.words) {
        const int wy0 = std::max(word.bounds.y, y0), wy1 = std::min(word.bounds.y + word.bounds.height, y1);
        if (wy1 > wy0) word.bounds = {word.bounds.x, wy0, word.bounds.width, wy1 - wy0};
    }
}

// Cut-outs this low (a line or two of screen text, each line's changes read as one) are read as one block
// of lines from the start. The page layout has no columns to find in them, and what it does find costs:
// on a line of a terminal's listing it split the permissions off as a block of their own (read again
// whole as a band, two readings a line), and a prompt's block cursor under a line made it misjudge the
// line's height ("69284 Dec 17" read as "692764 Dec 1/").
constexpr int kShortRegionHeight = 44;

class TesseractRecognizer final : public TextRecognizer {
  public:
    std::vector<RecognizedLine> recognizeLines(const Image& image, const std::optional<PixelRect>& region,
                                               const std::vector<std::string>& languages) override {
        if (image.isEmpty()) return {};
        PixelRect r{0, 0, image.width, image.height};
        if (region) {
            const int x0 = std::clamp(region->x, 0, image.width);
            const int y0 = std::clamp(region->y, 0, image.height);
            const int x1 = std::clamp(region->x + std::max(region->width, 0), 0, image.width);
            const int y1 = std::clamp(region->y + std::max(region->height, 0), 0, image.height);
            r = {x0, y0, x1 - x0, y1 - y0};
        }
        // The engine cannot read anything narrower or lower than a few pixels.
        if (r.width < 3 || r.height < 3) return {};
        std::vector<std::uint8_t> grey = greyRegion(image, r);
        Session& session = sessionFor(tesseractLanguages(languages));
        const bool wholeImage = r.width == image.width && r.height == image.height;
        // A whole screen can hold dark and light windows side by side; there the engine's own inverted
        // second reading stays.
        const bool readInvertedToo = wholeImage;
        // What the engine reads: the whole image as it is, or the cut-out with a margin around it.
        std::vector<std::uint8_t> read;
        PixelRect readArea = r;
        if (!wholeImage) {
            std::uint8_t background = backgroundOf(grey);
            paintOutForeignEdges(grey, r.width, r.height, background);
            paintOutBlockCursors(grey, r.width, r.height, background);
            makeDarkOnLight(grey, background);
            read = withMargin(grey, r.width, r.height, background);
            readArea = {r.x, r.y - kCutOutMargin, r.width, r.height + 2 * kCutOutMargin};
        }
        const std::uint64_t key = wholeImage ? 0 : RecentCutOuts::keyOf(read);
        if (!wholeImage) {
            if (std::optional<std::vector<RecognizedLine>> seen = session.recentCutOuts().find(key, read, r.width, r.x, r.y))
                return std::move(*seen);
        }
        const std::uint8_t* readPixels = wholeImage ? grey.data() : read.data();
        auto readAs = [&](tesseract::PageSegMode mode) {
            return session.recognize(readPixels, readArea.width, readArea.height, readArea.x, readArea.y, mode, 0,
                                     readInvertedToo);
        };
        const bool shortRegion = !wholeImage && r.height <= kShortRegionHeight;
        std::vector<RecognizedLine> lines = readAs(shortRegion ? tesseract::PSM_SINGLE_BLOCK : tesseract::PSM_AUTO);
        if (!wholeImage && !shortRegion && !std::any_of(lines.begin(), lines.end(), readsSurely)) {
            // The layout analysis is made for pages; on a small cut-out of a screen (a few short lines
            // under each other, such as a terminal's prompts) it can find no text at all, or take the
            // column of prompt signs for one vertical line. A region is a block of lines: read it as one.
            std::vector<RecognizedLine> block = readAs(tesseract::PSM_SINGLE_BLOCK);
            if (std::any_of(block.begin(), block.end(), readsSurely)) lines = std::move(block);
        }
        readUnreadBands(session, grey, r, lines, readInvertedToo);
        if (!wholeImage) {
            for (RecognizedLine& line : lines) trimSlivers(grey, r, line);
            session.recentCutOuts().keep(key, std::move(read), r.width, r.x, r.y, lines);
        }
        return lines;
    }

    std::vector<RecognizedWord> recognizeSparseWords(const Image& image,
                                                     const std::vector<std::string>& languages) override {
        if (image.width < 3 || image.height < 3) return {};
        const std::vector<std::uint8_t> grey = greyRegion(image, {0, 0, image.width, image.height});
        Session& session = sessionFor(tesseractLanguages(languages));
        std::vector<RecognizedWord> words;
        for (RecognizedLine& line :
             session.recognize(grey.data(), image.width, image.height, 0, 0, tesseract::PSM_SPARSE_TEXT)) {
            for (RecognizedWord& word : line.words) words.push_back(std::move(word));
        }
        return words;
    }
};

}  // namespace

TextRecognitionError::TextRecognitionError(Kind kind, const std::string& detail)
    : std::runtime_error(std::string(describe(kind)) + (detail.empty() ? "" : " (" + detail + ")")),
      kind_(kind) {}

std::string tesseractLanguages(const std::vector<std::string>& languageTags) {
    static const std::map<std::string, std::string> models = {
        {"en", "eng"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"},
        {"nl", "nld"}, {"pt", "por"}, {"pl", "pol"}, {"sv", "swe"}, {"da", "dan"},
    };
    std::string out;
    for (const std::string& tag : languageTags) {
        std::string primary = tag.substr(0, tag.find_first_of("-_"));
        std::transform(primary.begin(), primary.end(), primary.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto it = models.find(primary);
        if (it == models.end()) continue;
        if (out.find(it->second) != std::string::npos) continue;
        if (!out.empty()) out += '+';
        out += it->second;
    }
    return out.empty() ? "eng" : out;
}

std::shared_ptr<TextRecognizer> makeTesseractRecognizer() {
    return std::make_shared<TesseractRecognizer>();
}

}  // namespace tavorin::platform
