#pragma once

// Realistic synthetic frames for seeding vaults: screen-like texts of editors, terminals, browsers, mail,
// chat, documents, spreadsheets and file managers, a spread of applications, windows and days, as the
// capture pipeline would store them.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "util/Image.h"
#include "vault/VaultDatabase.h"

namespace tavorin::bench {

// One frame to seed: the texts and metadata of a FrameInsert, and optionally a picture.
struct SeedFrame {
    double capturedAt = 0;
    std::string appBundleID;
    std::string appName;
    std::string windowTitle;
    std::optional<std::string> browserURL;
    std::string ocrText;
    std::optional<std::string> tablesMarkdown;
    std::vector<vault::OCRLineBox> ocrBoxes;
    std::optional<Image> image;

    // The insertion request for this frame (the picture, when any, is borrowed from this object).
    vault::FrameInsert toInsert() const;
};

class SyntheticFrameGenerator {
public:
    // Frames spread over `days` days that end at `endTime` (seconds since 1970), in working sessions of a
    // few minutes to half an hour per application, a few seconds apart. Deterministic for a seed.
    SyntheticFrameGenerator(std::uint64_t seed, double endTime, int days);

    // `count` frames in ascending capture time. With `withImages`, each gets a screen-like picture of
    // `imageWidth` x `imageHeight`.
    std::vector<SeedFrame> make(int count, bool withImages = false, int imageWidth = 1280, int imageHeight = 800);

    struct App;  // an application the frames come from

private:
    SeedFrame makeFrame(const App& app, double capturedAt);
    std::string words(int count);
    std::string sentence();
    std::string identifier();
    std::string fileName();
    std::string person();
    const std::string& pick(const std::vector<std::string>& list);
    int between(int low, int high);
    Image picture(const App& app, int width, int height);

    std::mt19937_64 rng_;
    double endTime_;
    int days_;
};

}  // namespace tavorin::bench
