#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ocr/TextRecognizer.h"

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

// Settings for screen text, the same for every language loaded.
tesseract::TessBaseAPI& initialised(tesseract::TessBaseAPI& api, const std::string& languages) {
    // Dictionaries would pull keys and identifiers towards words; screens are full of both.
    std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg", "debug_file"};
    std::vector<std::string> values = {"0", "0", "/dev/null"};
    const char* dataPath = std::getenv("TESSDATA_PREFIX");
    if (api.Init(dataPath, languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
        throw TextRecognitionError(TextRecognitionError::Kind::engineUnavailable,
                                   "no trained data for \"" + languages + "\"");
    }
    return api;
}

// A grey picture (or a part of one) as the engine takes it: one byte a pixel, rows `stride` bytes apart.
struct GreyView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// One engine per thread and language set. The engine keeps no image between calls (Clear below).
//
// The first language alone reads the page. Only the lines it reads unsurely are read again, one line at
// a time, with all the languages together, and the surer reading is kept. Loaded together for the page,
// the engine reads every line in every language: without dictionaries it never takes the first
// language's reading as good enough to stop.
class Session {
  public:
    explicit Session(const std::string& languages) : languages_(languages) {
        // Tesseract's OpenMP loops gain little on screen text and, with the cores busy, their spinning
        // threads make recognition several times slower. Recognition runs in the background, one frame
        // at a time: keep its parallel regions on the calling thread. Set before the engine starts.
        omp_set_max_active_levels(0);
        const std::size_t plus = languages.find('+');
        initialised(primary_, languages.substr(0, plus));
        if (plus != std::string::npos) {
            allLanguages_ = std::make_unique<tesseract::TessBaseAPI>();
            initialised(*allLanguages_, languages);
        }
    }
    ~Session() {
        primary_.End();
        if (allLanguages_) allLanguages_->End();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& languages() const { return languages_; }

    std::vector<RecognizedLine> recognize(const GreyView& grey, int offsetX, int offsetY,
                                          tesseract::PageSegMode mode = tesseract::PSM_AUTO) {
        std::vector<Read> reads = read(primary_, grey, mode);
        std::vector<RecognizedLine> lines;
        lines.reserve(reads.size());
        for (Read& r : reads) {
            const bool unsure = r.line.confidence < kSureLine || r.weakestWord < kSureWord;
            if (allLanguages_ && unsure && hasText(r.line.text)) readAgain(r.line, grey);
            r.line.bounds.x += offsetX;
            r.line.bounds.y += offsetY;
            lines.push_back(std::move(r.line));
        }
        return lines;
    }

  private:
    // A line is taken as the first language's when it reads at least this surely and none of its words
    // reads below kSureWord. German read with the English model: lines 0.65-0.92, but always some word
    // (the one with an umlaut or a sharp s) at 0.75 or below; English lines' words mostly read at 0.9 and
    // above.
    static constexpr float kSureLine = 0.85f;
    static constexpr float kSureWord = 0.80f;

    struct Read {
        RecognizedLine line;  // bounds relative to the picture read
        float weakestWord = 1;
    };

    static bool hasText(const std::string& text) { return text.find_first_not_of(" \t\r\n") != std::string::npos; }

    static std::vector<Read> read(tesseract::TessBaseAPI& api, const GreyView& image, tesseract::PageSegMode mode) {
        api.SetPageSegMode(mode);
        api.SetImage(image.data, image.width, image.height, 1, image.stride);
        // Screens are about 96 dpi; saying so spares the engine a guess (and a warning).
        api.SetSourceResolution(96);
        std::vector<Read> lines;
        const int status = api.Recognize(nullptr);
        if (status != 0) {
            api.Clear();
            throw TextRecognitionError(TextRecognitionError::Kind::recognitionFailed,
                                       "status " + std::to_string(status));
        }
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) {
            const auto level = tesseract::RIL_TEXTLINE;
            do {
                if (it->Empty(level)) continue;
                std::unique_ptr<char[]> text(it->GetUTF8Text(level));
                int left = 0, top = 0, right = 0, bottom = 0;
                if (!text || !it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
                Read r;
                r.line.text = text.get();
                r.line.confidence = std::clamp(it->Confidence(level) / 100.0f, 0.0f, 1.0f);
                r.line.bounds = {left, top, right - left, bottom - top};
                tesseract::ResultIterator word(*it);
                do {
                    if (!word.Empty(tesseract::RIL_WORD)) {
                        r.weakestWord = std::min(r.weakestWord, word.Confidence(tesseract::RIL_WORD) / 100.0f);
                    }
                } while (!word.IsAtFinalElement(level, tesseract::RIL_WORD) && word.Next(tesseract::RIL_WORD));
                lines.push_back(std::move(r));
            } while (it->Next(level));
        }
        api.Clear();
        return lines;
    }

    // Reads one unsure line with all the languages and keeps that reading when it is surer.
    void readAgain(RecognizedLine& line, const GreyView& grey) {
        // A little room around the line, as the engine wants some background around the glyphs.
        const int pad = std::max(2, line.bounds.height / 4);
        const int x0 = std::max(line.bounds.x - pad, 0), y0 = std::max(line.bounds.y - pad, 0);
        const int x1 = std::min(line.bounds.x + line.bounds.width + pad, grey.width);
        const int y1 = std::min(line.bounds.y + line.bounds.height + pad, grey.height);
        if (x1 - x0 < 3 || y1 - y0 < 3) return;
        const GreyView cut{grey.data + static_cast<std::ptrdiff_t>(y0) * grey.stride + x0, x1 - x0,
                           y1 - y0, grey.stride};
        const std::vector<Read> again = read(*allLanguages_, cut, tesseract::PSM_SINGLE_LINE);
        std::string text;
        float confidence = 0;
        int read = 0;
        for (const auto& [l, weakestWord] : again) {
            if (!hasText(l.text)) continue;
            if (!text.empty()) text += ' ';
            text += l.text.substr(0, l.text.find_last_not_of(" \t\r\n") + 1);
            confidence += l.confidence;
            ++read;
        }
        if (read == 0) return;
        confidence /= static_cast<float>(read);
        if (confidence <= line.confidence) return;
        line.text = text + '\n';
        line.confidence = confidence;
    }

    tesseract::TessBaseAPI primary_;
    std::unique_ptr<tesseract::TessBaseAPI> allLanguages_;
    std::string languages_;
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

// A line with text read with at least the confidence that the capture pipeline keeps.
bool readsSurely(const RecognizedLine& line) {
    constexpr float kKeptConfidence = 0.28f;
    return line.confidence >= kKeptConfidence &&
           line.text.find_first_not_of(" \t\r\n") != std::string::npos;
}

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
        const std::vector<std::uint8_t> grey = greyRegion(image, r);
        const GreyView greyView{grey.data(), r.width, r.height, r.width};
        Session& session = sessionFor(tesseractLanguages(languages));
        std::vector<RecognizedLine> lines = session.recognize(greyView, r.x, r.y);
        const bool wholeImage = r.width == image.width && r.height == image.height;
        if (wholeImage || std::any_of(lines.begin(), lines.end(), readsSurely)) return lines;
        // The layout analysis is made for pages; on a small cut-out of a screen (a few short lines under
        // each other, such as a terminal's prompts) it can find no text at all, or take the column of
        // prompt signs for one vertical line. A region is a block of lines: read it as one.
        std::vector<RecognizedLine> block =
            session.recognize(greyView, r.x, r.y, tesseract::PSM_SINGLE_BLOCK);
        return std::any_of(block.begin(), block.end(), readsSurely) ? block : lines;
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
