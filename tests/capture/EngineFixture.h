#pragma once

// An engine on the fake desktop with a real vault in a private directory, the real deduplicator and
// masker, and a recogniser the test chooses (a fake that answers fixed lines by default).

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FakeCapturePlatform.h"
#include "FakeRecognizer.h"
#include "capture/AdaptiveScreenCaptureEngine.h"
#include "recall/SearchableIndex.h"
#include "recall/DesktopSearchIndexer.h"
#include "util/SettingsStore.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::testing {

// Screen-like pictures: white, with a dark block at one of 16 x 10 places (a change of a few tiles).
inline std::shared_ptr<const Image> screenWithBlock(int place = -1, int width = 640, int height = 400) {
    Image image = Image::make(width, height);
    image.fillRect(0, 0, width, height, 250, 250, 250);
    if (place >= 0) {
        const int tileW = width / 16, tileH = height / 10;
        image.fillRect((place % 16) * tileW, ((place / 16) % 10) * tileH, tileW, tileH, 20, 20, 20);
    }
    return std::make_shared<const Image>(std::move(image));
}

// A completely different picture: a checkerboard of 20-pixel squares, shifted by `variant`. (Every row
// has more than one colour: a row of one colour holds no text, and recognition does not look at it.)
inline std::shared_ptr<const Image> otherScreen(int variant, int width = 640, int height = 400) {
    Image image = Image::make(width, height);
    for (int y = 0; y < height; y += 20) {
        for (int x = 0; x < width; x += 20) {
            const std::uint8_t v = ((y / 20 + x / 20 + variant) % 2) ? 30 : 220;
            image.fillRect(x, y, 20, 20, v, static_cast<std::uint8_t>(255 - v), v);
        }
    }
    return std::make_shared<const Image>(std::move(image));
}

// Holds every recognition until the test lets it go.
class GatedRecognizer final : public platform::TextRecognizer {
  public:
    std::vector<platform::RecognizedLine> recognizeLines(const Image&, const std::optional<platform::PixelRect>&,
                                                         const std::vector<std::string>&) override {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        const std::size_t call = static_cast<std::size_t>(entered_ - 1);
        if (call >= answers.size()) return {};
        return {platform::RecognizedLine{answers[call], 0.9f, {10, 10, 300, 16}}};
    }
    // The text of each recognition in turn (set before the first); nothing once they run out.
    std::vector<std::string> answers;
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    bool waitEntered(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

class EngineFixture : public ::testing::Test {
  protected:
    VaultSandbox sandbox;
    vault::InMemoryVaultKeyProvider keys;
    std::shared_ptr<vault::VaultDatabase> vault = openVault(sandbox.databasePath(), keys);
    std::shared_ptr<VirtualScheduler> scheduler = std::make_shared<VirtualScheduler>();
    std::shared_ptr<FakeScreenSource> screen = std::make_shared<FakeScreenSource>(scheduler);
    std::shared_ptr<FakeWindowContext> windows = std::make_shared<FakeWindowContext>();
    std::shared_ptr<FakeSessionSignals> session = std::make_shared<FakeSessionSignals>(scheduler);
    FakeTriggers triggers;
    std::shared_ptr<testframes::FakeRecognizer> fakeRecognizer = std::make_shared<testframes::FakeRecognizer>();
    std::shared_ptr<platform::TextRecognizer> recognizer = fakeRecognizer;
    std::shared_ptr<InMemorySettingsStore> defaults = std::make_shared<InMemorySettingsStore>();
    std::shared_ptr<recall::SearchableIndex> searchIndex =
        recall::SearchableIndex::open(sandbox.vaultDirectory(), keys.keyData());
    std::shared_ptr<recall::DesktopSearchIndexer> indexer = std::make_shared<recall::DesktopSearchIndexer>(searchIndex);
    std::unique_ptr<AdaptiveScreenCaptureEngine> engine;

    std::vector<FrameOutcomeKind> outcomes;
    std::vector<std::int64_t> storedIDs;
    std::vector<std::int64_t> sunkIDs;
    std::vector<ScreenCaptureState> states;

    static constexpr std::int32_t kOwnPID = 777;

    AdaptiveScreenCaptureEngine& makeEngine() {
        CapturePlatform platform;
        platform.scheduler = scheduler;
        platform.desktop.screen = screen;
        platform.desktop.windows = windows;
        platform.desktop.session = session;
        platform.desktop.makeTriggerMonitor = triggers.factory();
        platform.recognizer = recognizer;
        platform.ownProcessID = kOwnPID;
        engine = std::make_unique<AdaptiveScreenCaptureEngine>(vault, indexer, defaults, std::move(platform));
        QObject::connect(engine.get(), &AdaptiveScreenCaptureEngine::frameProcessed,
                         [this](FrameOutcomeKind kind) { outcomes.push_back(kind); });
        QObject::connect(engine.get(), &AdaptiveScreenCaptureEngine::frameStored,
                         [this](qint64 id, double) { storedIDs.push_back(id); });
        QObject::connect(engine.get(), &AdaptiveScreenCaptureEngine::stateChanged,
                         [this](const ScreenCaptureState& s) { states.push_back(s); });
        engine->setFrameImageSink([this](std::shared_ptr<const Image>, std::int64_t id) { sunkIDs.push_back(id); });
        return *engine;
    }

    // A started engine with its stream running.
    AdaptiveScreenCaptureEngine& startedEngine() {
        makeEngine();
        engine->startCapture();
        scheduler->runPending();
        EXPECT_TRUE(runningStream()) << "no stream after start";
        return *engine;
    }

    std::shared_ptr<FakeStreamRecord> runningStream() const { return screen->onlyRunningStream(); }

    // Hands a sample to the engine through its running stream and runs what follows on its thread.
    void deliver(std::shared_ptr<const Image> image) {
        auto stream = runningStream();
        ASSERT_TRUE(stream) << "no single running stream";
        stream->deliver(std::move(image));
        scheduler->runPending();
    }

    // Delivers a sample and waits for the frame thread's verdict; nothing when the sample never reached
    // it (dropped at admission).
    std::optional<FrameOutcomeKind> deliverAndProcess(std::shared_ptr<const Image> image) {
        const std::size_t before = outcomes.size();
        deliver(std::move(image));
        if (!engine->isProcessingFrame()) {
            return outcomes.size() > before ? std::optional(outcomes.back()) : std::nullopt;
        }
        EXPECT_TRUE(scheduler->waitUntil([&] { return outcomes.size() > before; }));
        return outcomes.size() > before ? std::optional(outcomes.back()) : std::nullopt;
    }

    // The desktop-search items once the indexer has done what it was asked so far.
    std::size_t searchItems() {
        indexer->removeFrame(0).wait();  // queued behind every earlier change
        return searchIndex->count();
    }
    bool searchFinds(const std::string& word) {
        indexer->removeFrame(0).wait();
        return !searchIndex->search({word}, 10, recall::SearchableIndex::Clock::now() + std::chrono::seconds(10))
                    .identifiers.empty();
    }

    std::vector<vault::FrameRecord> storedFrames() { return vault->recentFrames(std::nullopt, std::nullopt, 500, true); }

    void TearDown() override { engine.reset(); }
};

}  // namespace tavorin::testing
