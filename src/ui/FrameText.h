#pragma once

// Where the selectable text of a frame comes from, and the delay a view waits before asking for it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vault/Records.h"

namespace tavorin::vault {
class VaultDatabase;
}

namespace tavorin::ui {

// The recognised lines of a stored frame. Implementations are called on worker threads and must be safe
// to call from several at once.
class FrameTextSource {
  public:
    virtual ~FrameTextSource() = default;
    // The frame's line boxes; empty when it has none or they cannot be read (never throws).
    virtual std::vector<vault::OCRLineBox> lineBoxes(std::int64_t frameID) = 0;
};

// The vault's stored line boxes (VaultDatabase::ocrBoxes, which is thread-safe and never throws).
class VaultFrameTextSource : public FrameTextSource {
  public:
    explicit VaultFrameTextSource(std::shared_ptr<vault::VaultDatabase> database);
    std::vector<vault::OCRLineBox> lineBoxes(std::int64_t frameID) override;

  private:
    std::shared_ptr<vault::VaultDatabase> database_;
};

// The source every frame view of the process uses unless it is given its own; none until the application
// sets one after opening the vault (views then show pictures without selectable text). GUI thread.
void setSharedFrameTextSource(std::shared_ptr<FrameTextSource> source);
std::shared_ptr<FrameTextSource> sharedFrameTextSource();

// A call that runs later on the GUI thread unless its handle goes away first (destroying it cancels). The
// call must not destroy its own handle while it runs.
class DelayedCall {
  public:
    virtual ~DelayedCall() = default;
};
using DelayScheduler =
    std::function<std::unique_ptr<DelayedCall>(std::chrono::milliseconds delay, std::function<void()> call)>;
// The real one: a single-shot QTimer on the calling thread's event loop.
DelayScheduler timerDelayScheduler();

}  // namespace tavorin::ui
