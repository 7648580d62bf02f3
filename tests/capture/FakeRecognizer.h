#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ocr/TextRecognizer.h"

namespace tavorin::testframes {

// The engine's frame worker reads what a test sets between frames, and a frame of a trailing picture can
// still be in OCR when the test sets the next answer: a value with its own lock.
template <typename T>
class Locked {
  public:
    Locked& operator=(T value) {
        std::lock_guard guard(mutex_);
        value_ = std::move(value);
        return *this;
    }
    T get() const {
        std::lock_guard guard(mutex_);
        return value_;
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

// Answers with fixed lines and records what it was asked to read.
class FakeRecognizer final : public platform::TextRecognizer {
  public:
    Locked<std::vector<platform::RecognizedLine>> lines;
    std::vector<std::optional<platform::PixelRect>> regions;
    std::atomic<bool> fail = false;

    std::vector<platform::RecognizedLine> recognizeLines(const Image&,
                                                         const std::optional<platform::PixelRect>& region,
                                                         const std::vector<std::string>&) override {
        regions.push_back(region);
        if (fail) {
            throw platform::TextRecognitionError(platform::TextRecognitionError::Kind::recognitionFailed,
                                                 "fake");
        }
        return lines.get();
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
