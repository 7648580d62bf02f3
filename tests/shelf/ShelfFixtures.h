#pragma once

// Small fixtures for the shelf's tests: a real vault in a private folder with a few frames (pictures in
// flat colours, so a decoded PNG can be checked pixel by pixel), and a fake desktop for the controller
// with a clock the test moves by hand.

#include <QPointF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shelf/ShelfPlatform.h"
#include "util/TempDir.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::testing {

struct ShelfVault {
    TempDir dir;
    vault::InMemoryVaultKeyProvider keys;
    std::shared_ptr<vault::VaultDatabase> database;
    ShelfVault();
    // Stores a frame captured at `capturedAt`; with `rgb` it has a 320 × 200 picture of that colour.
    vault::FrameRecord add(double capturedAt, const std::string& appName, const std::string& windowTitle,
                           const std::string& ocrText, std::optional<std::uint32_t> rgb = std::nullopt);
};

// The desktop as the controller sees it, every part of it visible to the test.
class FakeShelfPanel final : public shelf::ShelfPanel {
  public:
    shelf::YUpRect frameValue;
    bool ignoresMouse = true;
    bool shadow = false;
    bool visible = false;
    int framesSet = 0;
    shelf::ShelfActions actions;
    shelf::YUpRect frame() const override { return frameValue; }
    void setFrame(const shelf::YUpRect& f, bool) override {
        frameValue = f;
        ++framesSet;
    }
    void setIgnoresMouseEvents(bool ignores) override { ignoresMouse = ignores; }
    void setHasShadow(bool s) override { shadow = s; }
    void orderFrontRegardless() override { visible = true; }
    void orderOut() override { visible = false; }
};

class FakeShelfPlatform final : public shelf::ShelfPlatform {
  public:
    // ---- what the test sets ----
    std::optional<QPointF> pointer;  // y-up
    std::vector<shelf::ShelfScreen> screenList;
    std::optional<std::size_t> mainIndex = 0;
    bool pointerEventsAvailable = true;
    bool fetchFails = false;
    // Windows as the desktop makes them: built only when first shown (DeferredShelfPanel over a fake).
    bool buildWindowsOnFirstShow = false;

    // ---- what the test reads ----
    FakeShelfPanel* panel = nullptr;  // owned by the controller
    int panelsMade = 0;
    int windowsBuilt = 0;  // with buildWindowsOnFirstShow: real windows behind the deferred ones
    int pointerWatches = 0;  // currently installed
    int screenWatches = 0;
    int haptics = 0;
    std::vector<std::string> clipboard;
    std::vector<std::function<void()>> posted;

    // ---- the clock ----
    double now = 0;
    void advance(double seconds);
    // Runs what was posted to the event loop so far (one turn).
    void runPosted();
    // Moves the pointer (y-up) and delivers a move (or a left click) as the desktop would.
    void moveTo(double x, double y);
    void clickAt(double x, double y);
    void screensChanged();
    // Completes the pending fetches in the order given (indices into the pending list at the time).
    std::size_t pendingFetches() const { return fetches_.size(); }
    void completeFetch(std::size_t index);
    void completeAllFetches();

    std::optional<QPointF> pointerLocation() override { return pointer; }
    std::vector<shelf::ShelfScreen> screens() override { return screenList; }
    std::optional<std::size_t> mainScreen() override { return mainIndex; }
    std::unique_ptr<shelf::ShelfPanel> makePanel(const shelf::YUpRect& frame, shelf::TopShelfViewModel&,
                                                 std::shared_ptr<vault::VaultDatabase>,
                                                 shelf::ShelfActions actions) override;
    std::unique_ptr<shelf::ShelfWatch> watchPointer(std::function<void(bool)> handler) override;
    std::unique_ptr<shelf::ShelfWatch> watchScreens(std::function<void()> changed) override;
    shelf::ShelfTaskHandle after(double seconds, std::function<void()> work) override;
    void post(std::function<void()> work) override { posted.push_back(std::move(work)); }
    void fetchRecentFrames(std::shared_ptr<vault::VaultDatabase> database,
                           std::function<void(std::vector<vault::FrameRecord>)> done) override;
    void writeClipboardText(const std::string& text) override { clipboard.push_back(text); }
    void performHaptic() override { ++haptics; }

  private:
    struct Timer {
        double due;
        std::uint64_t order;
        std::shared_ptr<bool> cancelled;
        std::function<void()> work;
    };
    std::vector<Timer> timers_;
    std::uint64_t nextOrder_ = 0;
    std::vector<std::function<void(bool)>> pointerHandlers_;
    std::function<void()> screensChanged_;
    struct Fetch {
        std::shared_ptr<vault::VaultDatabase> database;
        std::function<void(std::vector<vault::FrameRecord>)> done;
    };
    std::vector<Fetch> fetches_;
    friend struct PointerWatch;
};

}  // namespace tavorin::testing
