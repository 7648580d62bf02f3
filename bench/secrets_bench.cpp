// Detection and false-positive rates of secret redaction on the shared table of secret shapes and
// look-alikes: on the texts as typed and as recognition garbles them, and on terminal screens rendered
// at two sizes, read with Tesseract, masked, and read again. Prints one line per measure; with
// --verbose, every miss.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RenderedFrames.h"
#include "SecretShapes.h"
#include "capture/FrameSecretMasker.h"
#include "capture/OCREngine.h"
#include "privacy/PrivacyFilter.h"

using namespace tavorin;
using secretshapes::leaks;

namespace {

bool verbose = false;
bool dump = false;

// A piece of the secret that the rest of its screen shows too is not counted.
bool foldedLeaks(const std::string& text, const std::string& secret, const std::string& shownBesides) {
    return secretshapes::leaksWhenReadBack(text, secret, shownBesides);
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::vector<std::string> splitLines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = s.find('\n', start);
        out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

void tableRates() {
    int typed = 0, garbled = 0, kept = 0;
    const auto& shapes = secretshapes::secretShapes();
    for (const auto& shape : shapes) {
        const bool t = !leaks(privacy::PrivacyFilter::redactSecrets(std::string_view(shape.line)), shape.secret);
        const bool g = !leaks(privacy::PrivacyFilter::redactSecrets(std::string_view(shape.garbledLine)),
                              shape.secretOfGarbled());
        typed += t;
        garbled += g;
        if (verbose && (!t || !g)) std::printf("  miss: %s%s\n", shape.kind, t ? " (garbled)" : "");
    }
    for (const auto& look : secretshapes::lookAlikes()) {
        const bool k = privacy::PrivacyFilter::redactSecrets(std::string_view(look.line)) == look.line;
        kept += k;
        if (verbose && !k) std::printf("  removed: %s\n", look.kind);
    }
    std::printf("table: typed %d/%zu hidden, garbled %d/%zu hidden, look-alikes %d/%zu kept\n", typed, shapes.size(),
                garbled, shapes.size(), kept, secretshapes::lookAlikes().size());
}

void screenRates(int pixelSize) {
    using testframes::TextRun;
    const auto& shapes = secretshapes::secretShapes();
    std::vector<std::vector<TextRun>> lines;
    for (const auto& shape : shapes) {
        for (const std::string& l : splitLines(shape.line)) lines.push_back({{l, false}});
        lines.push_back({{"$ true", false}});
    }
    const auto& looks = secretshapes::lookAlikes();
    // Rendered in screens of 30 lines: Tesseract reads long, narrow pages worse than real screens.
    int storedHidden = 0, pictureHidden = 0, keptLooks = 0;
    auto run = [&](const std::vector<std::vector<TextRun>>& page) {
        const auto frame = testframes::renderTerminalLines(page, pixelSize, 1600, 1000);
        const capture::OCRResult read = capture::OCREngine::recognize(frame.image);
        const auto image = std::make_shared<const Image>(frame.image);
        const auto masked = capture::FrameSecretMasker::maskSecrets(image, read, true);
        const std::string reread = capture::OCREngine::recognize(*masked.maskedImage).fullText;
        if (dump)
            std::printf("---- read\n%s\n---- stored\n%s\n---- read again\n%s\n", read.fullText.c_str(),
                        masked.sanitizedText.c_str(), reread.c_str());
        return std::make_pair(masked, reread);
    };
    std::size_t at = 0;
    std::size_t shapeIndex = 0;
    while (at < lines.size()) {
        std::vector<std::vector<TextRun>> page;
        std::vector<std::size_t> shapesOnPage;
        while (at < lines.size() && page.size() < 30) {
            page.push_back(lines[at]);
            if (lines[at][0].text == "$ true") shapesOnPage.push_back(shapeIndex++);
            ++at;
        }
        const auto [masked, reread] = run(page);
        std::string besides;
        for (std::size_t k : shapesOnPage) besides += replaceAll(shapes[k].line, shapes[k].secret, "\n") + "\n$ true\n";
        for (std::size_t k : shapesOnPage) {
            const auto& shape = shapes[k];
            const bool s = !foldedLeaks(masked.sanitizedText, shape.secret, besides);
            const bool p = !foldedLeaks(reread, shape.secret, besides);
            storedHidden += s;
            pictureHidden += p;
            if (verbose && (!s || !p))
                std::printf("  %dpx miss: %s%s%s\n", pixelSize, shape.kind, s ? "" : " [text]", p ? "" : " [picture]");
        }
    }
    for (std::size_t start = 0; start < looks.size(); start += 30) {
        std::vector<std::vector<TextRun>> page;
        for (std::size_t k = start; k < looks.size() && k < start + 30; ++k) page.push_back({{looks[k].line, false}});
        const auto [masked, reread] = run(page);
        (void)reread;
        int redactedLines = 0;
        for (const auto& box : masked.sanitizedBoxes)
            if (box.text.find("[REDACTED]") != std::string::npos) {
                ++redactedLines;
                if (verbose) std::printf("  %dpx removed: %s\n", pixelSize, box.text.c_str());
            }
        keptLooks += static_cast<int>(page.size()) - redactedLines;
    }
    std::printf("screen %dpx: stored text %d/%zu hidden, picture read again %d/%zu hidden, look-alikes %d/%zu kept\n",
                pixelSize, storedHidden, shapes.size(), pictureHidden, shapes.size(), keptLooks, looks.size());
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--verbose") == 0) verbose = true;
        else if (std::strcmp(argv[i], "--dump") == 0) dump = verbose = true;
    tableRates();
    // 11 pt and 14 pt at 96 dpi, a maximised terminal's usual sizes.
    screenRates(15);
    screenRates(19);
    return 0;
}
