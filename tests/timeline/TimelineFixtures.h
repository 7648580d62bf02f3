#pragma once

// What the timeline tests share: a real vault in a private folder seeded with frames (with or without a
// picture), pictures of text with their line boxes, a delay scheduler the test runs by hand, and waiting
// for the event loop.

#include <QImage>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/QtWait.h"
#include "timeline/QtPrinting.h"
#include "ui/FrameText.h"
#include "util/TempDir.h"
#include "vault/Records.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::testing {

// A picture of `lines` in dark text on paper, with the line boxes a recogniser would find for it.
struct TextPicture {
    QImage image;
    std::vector<vault::OCRLineBox> boxes{};
};
TextPicture textPicture(const std::vector<std::string>& lines, int width = 640, int height = 400,
                        QColor paper = QColor(250, 250, 247));

struct FrameSpec {
    double capturedAt = 1'700'000'000;
    std::string appID{};  // "org.example.<appName>" when empty (the vault keeps one name per id)
    std::string appName = "Notes";
    std::string windowTitle = "Scratch";
    std::string ocrText{};
    std::vector<vault::OCRLineBox> boxes{};
    std::optional<QImage> picture{};  // stored as the frame's image when set
    int maskedSecretCount = 0;
};

class SeededVault {
  public:
    SeededVault();
    // Stores one frame the way capture does and returns it as stored.
    vault::FrameRecord add(const FrameSpec& wanted);
    // `count` frames without pictures, one second apart from `firstCapturedAt` on, text "filler N".
    std::vector<vault::FrameRecord> addFiller(int count, double firstCapturedAt);

    const std::shared_ptr<vault::VaultDatabase>& database() const { return database_; }

  private:
    TempDir dir_;
    vault::InMemoryVaultKeyProvider keys_;
    std::shared_ptr<vault::VaultDatabase> database_;
};

// Delays that run only when the test says so. Destroying a handle cancels its call.
class ManualDelays {
  public:
    ui::DelayScheduler scheduler();
    // Runs every pending call whose delay is at most `upTo` (all of them by default), in order; returns how
    // many ran.
    int run(std::chrono::milliseconds upTo = std::chrono::hours(1));
    int pending() const;
    std::vector<std::chrono::milliseconds> pendingDelays() const;

  private:
    struct Entry {
        std::chrono::milliseconds delay;
        std::function<void()> call;
        std::shared_ptr<bool> cancelled;
        bool ran = false;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
};

// Processes Qt events for a short while (lets queued work that should NOT change anything run).
void settle(std::chrono::milliseconds duration = std::chrono::milliseconds(150));

}  // namespace tavorin::testing
