#pragma once

// Realistic synthetic frames for seeding vaults: screen-like texts of editors, terminals, browsers, mail,
// chat, documents, spreadsheets and file managers, a spread of applications, windows and days, as the
// capture pipeline would store them.

#include <cstdint>
#include <filesystem>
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
    std::string appID;
    std::string appName;
    std::string windowTitle;
    std::optional<std::string> browserURL;
    std::string ocrText;
    std::optional<std::string> tablesMarkdown;
    std::vector<vault::OCRLineBox> ocrBoxes;
    std::optional<Image> image;
    // A picture still in its file (PNG or JPEG), read only when the frame is stored.
    std::optional<std::filesystem::path> imageFile;

    // The insertion request for this frame (the picture, when any, is borrowed from this object; a
    // picture still in its file is not part of it, see loadImageFile).
    vault::FrameInsert toInsert() const;
    // Reads `imageFile` into `image` (nothing to do without one); throws std::runtime_error naming the
    // file when it cannot be read or decoded.
    void loadImageFile();
};

class SyntheticFrameGenerator {
public:
    // Frames spread over `days` days that end at `endTime` (seconds since 1970), in working sessions of a
    // few minutes to half an hour per application, a few seconds apart. Deterministic for a seed.
    SyntheticFrameGenerator(std::uint64_t seed, double endTime, int days);

    // `count` frames in ascending capture time. With `withImages`, each gets a screen-like picture of
    // `imageWidth` x `imageHeight`.
    std::vector<SeedFrame> make(int count, bool withImages = false, int imageWidth = 1280, int imageHeight = 800);

    // The same frames one at a time (start, then next until it gives nothing), each built only when asked
    // for: seeding many frames with pictures holds one picture at a time, not all of them.
    void start(int count, bool withImages = false, int imageWidth = 1280, int imageHeight = 800);
    std::optional<SeedFrame> next();

    struct App;  // an application the frames come from

private:
    struct Run {
        int count = 0;
        bool withImages = false;
        int imageWidth = 0, imageHeight = 0;
        double firstDay = 0;
        int perDay = 1;
        int produced = 0;
        int day = 0;
        bool dayStarted = false;
        int frameOfDay = 0;
        const App* app = nullptr;
        int leftInSession = 0;
        double t = 0;
        std::optional<SeedFrame> previous;  // texts only
    };
    const App& chooseApp();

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
    Run run_;
};

}  // namespace tavorin::bench
