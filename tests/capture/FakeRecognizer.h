#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/ocr/TextRecognizer.h"

namespace tavorin::testframes {

// Answers with fixed lines and records what it was asked to read.
class FakeRecognizer final : public platform::TextRecognizer {
  public:
    std::vector<platform::RecognizedLine> lines;
    std::vector<std::optional<platform::PixelRect>> regions;
    bool fail = false;

    std::vector<platform::RecognizedLine> recognizeLines(const Image&,
                                                         const std::optional<platform::PixelRect>& region,
                                                         const std::vector<std::string>&) override {
        regions.push_back(region);
        if (fail) {
            throw platform::TextRecognitionError(platform::TextRecognitionError::Kind::recognitionFailed,
                                                 "fake");
        }
        return lines;
    }
};

// Passes every call on to a real recogniser and records the regions it was asked to read.
class RecordingRecognizer final : public platform::TextRecognizer {
  public:
    explicit RecordingRecognizer(std::shared_ptr<platform::TextRecognizer> inner)
        : inner_(std::move(inner)) {}
    std::vector<std::optional<platform::PixelRect>> regions;

    std::vector<platform::RecognizedLine> recognizeLines(const Image& image,
                                                         const std::optional<platform::PixelRect>& region,
                                                         const std::vector<std::string>& languages) override {
        regions.push_back(region);
        return inner_->recognizeLines(image, region, languages);
    }

  private:
    std::shared_ptr<platform::TextRecognizer> inner_;
};

}  // namespace tavorin::testframes
