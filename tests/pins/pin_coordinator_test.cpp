// The pin coordinator over a real vault (real chunk files, real decoding through the image cache), with a
// recording stand-in for the desktop: its windows, screens, clipboard and save dialog.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <functional>
#include <map>

#include "pins/DesktopPinCoordinator.h"
#include "pins/PinnedProofEntry.h"
#include "shell/FrameImageCache.h"
#include "shell/QtTestSupport.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::pins {
namespace {

using testing::processEventsUntil;

class FakeWindow final : public PinWindow {
  public:
    QRectF frameRect;
    QSizeF minimumSize, aspectSize;
    double alphaValue = 0;
    int alphaSets = 0;
    bool ignoresInput = false;
    bool shown = false;
    bool hidden = false;
    int raises = 0;
    std::function<void()> fadeDone;  // set while fading out
    PinWindowRequests requests;

    QRectF frame() const override { return frameRect; }
    void setFrame(const QRectF& frame) override { frameRect = frame; }
    double alpha() const override { return alphaValue; }
    void setAlpha(double alpha) override {
        alphaValue = alpha;
        ++alphaSets;
    }
    void setIgnoresInput(bool ignores) override { ignoresInput = ignores; }
    void showFadingIn(double alpha) override {
        shown = true;
        alphaValue = alpha;
    }
    void raiseAndFocus() override { ++raises; }
    void fadeOutAndHide(std::function<void()> done) override { fadeDone = std::move(done); }
    void hideNow() override {
        hidden = true;
        fadeDone = nullptr;
    }
    std::optional<QRect> screenVisibleArea() const override { return QRect(0, 25, 1440, 875); }
    bool isFadingOut() const { return static_cast<bool>(fadeDone); }
    void finishFade() {
        hidden = true;
        auto done = std::move(fadeDone);
        if (done) done();
    }
};

class FakePlatform final : public PinPlatform {
  public:
    // A 1440 × 900 screen with a 25 pt bar at the top.
    std::vector<PinScreen> screenList{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)}};
    QPointF pointer{700, 450};
    std::vector<std::shared_ptr<FakeWindow>> windows;  // every window ever created, in order
    std::map<std::int64_t, std::shared_ptr<FakeWindow>> byFrame;
    QString clipboardText;
    QImage clipboardImage;
    std::optional<std::filesystem::path> saveAnswer;
    std::vector<QString> saveSuggestions;
    std::vector<PinWindow*> saveDialogOwners;  // the window each dialog was kept above
    std::function<void()> whileSaveDialogIsOpen;  // what happens elsewhere while the modal dialog runs
    std::vector<QString> failures;

    std::shared_ptr<PinWindow> createWindow(const std::shared_ptr<PinnedProofEntry>& entry, const QRectF& frame,
                                            const QSizeF& minimumSize, const QSizeF& aspectSize,
                                            PinWindowRequests requests) override {
        auto window = std::make_shared<FakeWindow>();
        window->frameRect = frame;
        window->minimumSize = minimumSize;
        window->aspectSize = aspectSize;
        window->requests = std::move(requests);
        windows.push_back(window);
        byFrame[entry->id()] = window;
        return window;
    }
    std::vector<PinScreen> screens() const override { return screenList; }
    QPointF pointerPosition() const override { return pointer; }
    void copyText(const QString& text) override { clipboardText = text; }
    void copyImage(const QImage& image) override { clipboardImage = image; }
    std::optional<std::filesystem::path> chooseSaveLocation(const QString& fileName, PinWindow* over) override {
        saveSuggestions.push_back(fileName);
        saveDialogOwners.push_back(over);
        if (whileSaveDialogIsOpen) whileSaveDialogIsOpen();
        return saveAnswer;
    }
    void reportSaveFailure(const QString& message) override { failures.push_back(message); }
};

class FakeRawInput final : public platform::x11::RawInputSource {
  public:
    bool isAvailable() const override { return true; }
    std::optional<platform::x11::RootPoint> pointer;
    std::optional<platform::x11::RootPoint> pointerPosition() override { return pointer; }
    platform::x11::Modifiers modifiers() const override { return {}; }
    void scroll(std::uint32_t button, platform::x11::Modifiers held) {
        platform::x11::RawInputEvent event;
        event.kind = platform::x11::RawInputKind::buttonPress;
        event.code = button;
        event.modifiers = held;
        deliver(event);
    }
    void press(platform::x11::ModifierKey key, platform::x11::Modifiers after) {
        platform::x11::RawInputEvent event;
        event.kind = platform::x11::RawInputKind::keyPress;
        event.modifierKey = key;
        event.modifiers = after;
        deliver(event);
    }
};

// Delays that run only when the test says so.
struct ManualDelays {
    struct Call : ui::DelayedCall {
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
        ~Call() override { *alive = false; }
    };
    std::vector<std::pair<std::shared_ptr<bool>, std::function<void()>>> queued;
    ui::DelayScheduler scheduler() {
        return [this](std::chrono::milliseconds, std::function<void()> call) -> std::unique_ptr<ui::DelayedCall> {
            auto handle = std::make_unique<Call>();
            queued.emplace_back(handle->alive, std::move(call));
            return handle;
        };
    }
    void runAll() {
        auto calls = std::move(queued);
        for (auto& [alive, call] : calls)
            if (*alive) call();
    }
};

class PinCoordinatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApplication();
        database = testing::openVault(sandbox.databasePath(), keys);
        coordinator = std::make_unique<DesktopPinCoordinator>(
            database, DesktopPinCoordinator::Collaborators{platform, &cache, &rawInput, delays.scheduler()});
    }

    // A stored frame with a 192 × 108 picture (the shape of a 1920 × 1080 screen) unless told otherwise.
    vault::FrameRecord storeFrame(int index, int width = 192, int height = 108, std::string ocrText = "hello") {
        Image picture = testing::testPicture(width, height, index);
        vault::FrameInsert insert = testing::textFrame(1'700'000'000 + index, "Mail", "Inbox", std::move(ocrText));
        insert.image = &picture;
        return database->insertFrame(insert);
    }

    // Pins and waits until the picture has arrived and the pin is mounted.
    std::shared_ptr<FakeWindow> pinAndWait(const vault::FrameRecord& record, std::optional<QPointF> near = {}) {
        coordinator->pin(record, near);
        EXPECT_TRUE(processEventsUntil([&] { return coordinator->pendingCount() == 0; }));
        return platform->byFrame.count(record.id) ? platform->byFrame[record.id] : nullptr;
    }

    PinnedProofEntry& entryFor(std::int64_t id) {
        for (const auto& entry : coordinator->entries())
            if (entry->id() == id) return *entry;
        throw std::runtime_error("no entry");
    }

    testing::VaultSandbox sandbox;
    vault::InMemoryVaultKeyProvider keys;
    std::shared_ptr<vault::VaultDatabase> database;
    shell::FrameImageCache cache;
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    FakeRawInput rawInput;
    ManualDelays delays;
    std::unique_ptr<DesktopPinCoordinator> coordinator;
};

TEST_F(PinCoordinatorTest, APinShowsTheStoredPictureWhereTheRulesPlaceIt) {
    const auto first = pinAndWait(storeFrame(1));
    ASSERT_TRUE(first);
    ASSERT_EQ(coordinator->pinnedCount(), 1);
    const PinnedProofEntry& entry = *coordinator->entries().front();
    EXPECT_EQ(entry.image().size(), QSize(192, 108)) << "the full-size stored picture";
    EXPECT_TRUE(first->shown);
    EXPECT_DOUBLE_EQ(first->alphaValue, 0.96);
    // 944, 568 from the bottom of the visible area is 73 from the top of the screen.
    EXPECT_EQ(first->frameRect, QRectF(944, 73, 460, 259));
    EXPECT_EQ(first->minimumSize, QSizeF(240, 135));
    EXPECT_EQ(first->aspectSize, QSizeF(192, 108));

    const auto second = pinAndWait(storeFrame(2));
    EXPECT_EQ(second->frameRect, QRectF(918, 99, 460, 259)) << "cascaded 26 left and down";
    // Dropped at 700, 400 measured upwards from the visible area's bottom (500 down from the top).
    const auto dropped = pinAndWait(storeFrame(3), QPointF(700, 500));
    EXPECT_EQ(dropped->frameRect, QRectF(470, 900 - 271 - 259, 460, 259));
    // An extreme picture keeps the limited shape it is shown at.
    const auto tall = pinAndWait(storeFrame(4, 20, 400));
    EXPECT_EQ(tall->aspectSize, QSizeF(350, 1000));
    EXPECT_LE(tall->frameRect.bottom(), 900 - 12) << "wholly on screen";
}

TEST_F(PinCoordinatorTest, AFrameIsPinnedOnceWhetherItIsLoadingShownOrInGhostMode) {
    const auto record = storeFrame(1);
    coordinator->pin(record, std::nullopt);
    coordinator->pin(record, std::nullopt);  // while its picture is still loading
    ASSERT_TRUE(processEventsUntil([&] { return coordinator->pendingCount() == 0; }));
    EXPECT_EQ(platform->windows.size(), 1u);
    EXPECT_EQ(coordinator->pinnedCount(), 1);

    const auto window = platform->windows.front();
    PinnedProofEntry& entry = entryFor(record.id);
    coordinator->setGhostMode(true, entry);
    entry.setOpacity(0.4);
    coordinator->pin(record, QPointF(10, 10));
    EXPECT_EQ(platform->windows.size(), 1u);
    EXPECT_EQ(window->raises, 1);
    EXPECT_FALSE(entry.isGhostMode());
    EXPECT_FALSE(window->ignoresInput);
    EXPECT_DOUBLE_EQ(window->alphaValue, 0.96);
    EXPECT_EQ(window->frameRect, QRectF(944, 73, 460, 259)) << "not moved";
}

TEST_F(PinCoordinatorTest, ANinthPinClosesTheOldestAndPinsStillLoadingCount) {
    std::vector<vault::FrameRecord> records;
    for (int i = 1; i <= 9; ++i) records.push_back(storeFrame(i));
    for (int i = 0; i < 8; ++i) pinAndWait(records[i]);
    ASSERT_EQ(coordinator->pinnedCount(), 8);

    coordinator->pin(records[3], std::nullopt);  // one of the eight again: nothing closes
    EXPECT_FALSE(platform->byFrame[records[0].id]->isFadingOut());

    pinAndWait(records[8]);
    EXPECT_TRUE(platform->byFrame[records[0].id]->isFadingOut()) << "the oldest fades out";
    EXPECT_EQ(coordinator->pinnedCount(), 8);
    EXPECT_FALSE(coordinator->windowFor(records[0].id));

    // Eight requests still loading hold every place: a ninth drops the oldest request.
    coordinator->closeAll();
    platform->windows.clear();
    platform->byFrame.clear();
    shell::FrameImageCache freshCache;  // nothing cached: every request has to load
    DesktopPinCoordinator loading(database, {platform, &freshCache, nullptr, delays.scheduler()});
    for (const auto& record : records) loading.pin(record, std::nullopt);
    EXPECT_EQ(loading.pendingCount(), 8);
    ASSERT_TRUE(processEventsUntil([&] { return loading.pendingCount() == 0; }));
    EXPECT_EQ(loading.pinnedCount(), 8);
    EXPECT_EQ(platform->windows.size(), 8u);
    EXPECT_FALSE(platform->byFrame.count(records[0].id)) << "the first request was dropped, not shown";
}

TEST_F(PinCoordinatorTest, GhostModeCapsOpacityAndCtrlAltRestoresEveryGhost) {
    struct Case {
        double before, inGhost;
    };
    const Case cases[] = {{0.8, 0.5}, {0.3, 0.3}, {0.96, 0.5}, {0.5, 0.5}};
    const auto record = storeFrame(1);
    const auto window = pinAndWait(record);
    PinnedProofEntry& entry = entryFor(record.id);
    for (const Case& c : cases) {
        entry.setOpacity(c.before);
        coordinator->setGhostMode(true, entry);
        EXPECT_DOUBLE_EQ(entry.opacity(), c.inGhost) << c.before;
        EXPECT_DOUBLE_EQ(window->alphaValue, c.inGhost) << c.before;
        EXPECT_TRUE(window->ignoresInput);
        EXPECT_TRUE(coordinator->hasGhostPrints());
        coordinator->setGhostMode(false, entry);
        EXPECT_DOUBLE_EQ(entry.opacity(), 0.96) << "leaving ghost mode always gives 0.96";
        EXPECT_FALSE(window->ignoresInput);
    }

    // The view's button and the chord, as the desktop delivers them.
    const auto other = pinAndWait(storeFrame(2));
    window->requests.enableGhost();
    other->requests.enableGhost();
    ASSERT_TRUE(coordinator->hasGhostPrints());
    using platform::x11::ModifierKey;
    rawInput.press(ModifierKey::alt, {.alt = true});  // Alt alone restores nothing
    rawInput.press(ModifierKey::shift, {.shift = true, .alt = true});
    QCoreApplication::processEvents();
    EXPECT_TRUE(coordinator->hasGhostPrints());
    rawInput.press(ModifierKey::control, {.control = true, .alt = true});
    ASSERT_TRUE(processEventsUntil([&] { return !coordinator->hasGhostPrints(); }));
    EXPECT_FALSE(window->ignoresInput);
    EXPECT_FALSE(other->ignoresInput);

    // The tray's command does the same.
    window->requests.enableGhost();
    coordinator->restoreAllGhostPrints();
    EXPECT_FALSE(coordinator->hasGhostPrints());
}

// Window managers take Alt+wheel for themselves (openbox switches workspaces), so the pin reads it from the
// raw input, over whichever pin is under the pointer.
TEST_F(PinCoordinatorTest, AltWheelOverAPinStepsItsOpacityOnEitherAxis) {
    const auto record = storeFrame(1);
    const auto window = pinAndWait(record);  // at 944, 73, 460 × 259
    PinnedProofEntry& entry = entryFor(record.id);
    EXPECT_TRUE(window->requests.altWheelReadElsewhere) << "the window itself must not step it again";
    rawInput.pointer = platform::x11::RootPoint{1100, 200};
    struct Step {
        std::uint32_t button;
        bool alt;
        double expected;
    };
    const Step steps[] = {{4, true, 0.99}, {4, true, 1.0}, {5, true, 0.97}, {7, true, 0.94}, {6, true, 0.97},
                          {5, false, 0.97}, {1, true, 0.97}};
    for (const Step& step : steps) {
        rawInput.scroll(step.button, {.alt = step.alt});
        EXPECT_NEAR(entry.opacity(), step.expected, 1e-9) << "button " << step.button;
        EXPECT_NEAR(window->alphaValue, step.expected, 1e-9);
    }
    rawInput.pointer = platform::x11::RootPoint{100, 600};  // beside the pin
    rawInput.scroll(5, {.alt = true});
    EXPECT_NEAR(entry.opacity(), 0.97, 1e-9);
    rawInput.pointer = platform::x11::RootPoint{1100, 200};
    coordinator->setGhostMode(true, entry);
    rawInput.scroll(4, {.alt = true});
    EXPECT_NEAR(entry.opacity(), 0.5, 1e-9) << "a ghost lets the wheel through";
}

TEST_F(PinCoordinatorTest, OpacityReachesTheWindowOnEveryAssignment) {
    const auto record = storeFrame(1);
    const auto window = pinAndWait(record);
    PinnedProofEntry& entry = entryFor(record.id);
    int notified = 0;
    QObject::connect(&entry, &PinnedProofEntry::opacityChanged, [&] { ++notified; });
    const int before = window->alphaSets;
    entry.setOpacity(entry.opacity());
    EXPECT_EQ(window->alphaSets, before + 1) << "the same value is applied again";
    EXPECT_EQ(notified, 0) << "but nobody hears of a change";
    window->requests.opacityChanged(0.42);  // Alt+wheel
    EXPECT_DOUBLE_EQ(entry.opacity(), 0.42);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(entry.percentText(), "42%");
}

TEST_F(PinCoordinatorTest, ClosingFadesOneOutAndCloseAllAndShutdownLeaveNothingBehind) {
    const auto a = storeFrame(1), b = storeFrame(2), c = storeFrame(3);
    const auto windowA = pinAndWait(a);
    const auto windowB = pinAndWait(b);
    coordinator->close(424242);  // no such pin
    EXPECT_EQ(coordinator->pinnedCount(), 2);

    windowA->requests.close();  // Escape or the close button
    EXPECT_EQ(coordinator->pinnedCount(), 1);
    EXPECT_TRUE(windowA->isFadingOut());
    EXPECT_FALSE(windowA->hidden);

    // A load under way, a pin fading out and a pin shown: closeAll takes all three at once.
    shell::FrameImageCache freshCache;
    coordinator->closeAll();
    EXPECT_TRUE(windowA->hidden) << "the fading pin is hidden at once";
    EXPECT_TRUE(windowB->hidden);
    EXPECT_EQ(coordinator->pinnedCount(), 0);

    coordinator->pin(c, std::nullopt);
    coordinator->shutdown();
    QCoreApplication::processEvents();
    ASSERT_TRUE(processEventsUntil([&] { return cache.count() >= 3; }));  // the late picture arrived
    QCoreApplication::processEvents();
    EXPECT_FALSE(platform->byFrame.count(c.id)) << "no pin appears after shutdown";
    coordinator->pin(c, std::nullopt);
    EXPECT_EQ(coordinator->pendingCount(), 0);
    // The chord is no longer watched.
    rawInput.press(platform::x11::ModifierKey::control, {.control = true, .alt = true});
    QCoreApplication::processEvents();

    // A fade that completes after everything was closed changes nothing.
    windowA->finishFade();
}

TEST_F(PinCoordinatorTest, AFrameWithoutAPictureShowsNothing) {
    vault::FrameInsert insert = testing::textFrame(1'700'000'000, "Mail", "Inbox", "no picture");
    const vault::FrameRecord record = database->insertFrame(insert);
    coordinator->pin(record, std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return coordinator->pendingCount() == 0; }));
    EXPECT_EQ(coordinator->pinnedCount(), 0);
    EXPECT_TRUE(platform->windows.empty());
}

TEST_F(PinCoordinatorTest, ZoomGrowsAroundTheCentreAndBack) {
    const auto record = storeFrame(1);
    const auto window = pinAndWait(record);
    window->requests.toggleZoom();  // double click or the zoom button
    EXPECT_TRUE(entryFor(record.id).isZoomed());
    EXPECT_EQ(window->frameRect.size(), QSizeF(681, 383));
    EXPECT_EQ(window->frameRect.right(), 1428) << "kept 12 from the right edge";
    window->requests.toggleZoom();
    EXPECT_FALSE(entryFor(record.id).isZoomed());
    EXPECT_EQ(window->frameRect.size(), QSizeF(460, 259));
}

TEST_F(PinCoordinatorTest, CopyPutsTextOrPictureOnTheClipboardAndShowsCopiedForAWhile) {
    const auto withText = storeFrame(1, 192, 108, "  Total due: 1250 EUR\n");
    const auto window = pinAndWait(withText);
    PinnedProofEntry& entry = entryFor(withText.id);
    window->requests.copyText();
    EXPECT_EQ(platform->clipboardText, "  Total due: 1250 EUR\n");
    EXPECT_TRUE(entry.copiedFeedback());
    window->requests.copyImage();
    EXPECT_EQ(platform->clipboardImage.size(), QSize(192, 108));
    delays.runAll();
    EXPECT_FALSE(entry.copiedFeedback()) << "back to Copy once the time is up";

    // A second copy before the first one's time is up keeps "Copied" for its own full time.
    window->requests.copyText();
    window->requests.copyText();
    ASSERT_EQ(delays.queued.size(), 2u);
    auto first = std::move(delays.queued.front());
    if (*first.first) first.second();
    EXPECT_TRUE(entry.copiedFeedback());

    const auto withoutText = storeFrame(2, 192, 108, "");
    const auto other = pinAndWait(withoutText);
    other->requests.copyText();
    EXPECT_EQ(platform->clipboardText, "Mail: Inbox");
}

TEST_F(PinCoordinatorTest, SavePNGWritesTheFullPictureAndReportsAFailure) {
    const auto record = storeFrame(1);
    const auto window = pinAndWait(record);
    bool finished = false, ok = false;
    QObject::connect(coordinator.get(), &DesktopPinCoordinator::savePNGFinished, [&](bool result) {
        finished = true;
        ok = result;
    });

    // Cancelled: nothing is written, and the keyboard goes back to the pin.
    const int raisesBefore = window->raises;
    window->requests.savePNG();
    ASSERT_EQ(platform->saveSuggestions.size(), 1u);
    EXPECT_EQ(platform->saveSuggestions.front(), QString("Mail_Frame_%1.png").arg(record.id));
    EXPECT_EQ(platform->saveDialogOwners.front(), window.get()) << "the dialog belongs to the pin asking";
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
    EXPECT_EQ(window->raises, raisesBefore + 1);

    const auto target = sandbox.root() / "saved.png";
    platform->saveAnswer = target;
    window->requests.savePNG();
    ASSERT_TRUE(processEventsUntil([&] { return finished; }));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(platform->failures.empty());
    EXPECT_EQ(QImage(QString::fromStdString(target.string())).size(), QSize(192, 108));
    EXPECT_EQ(window->raises, raisesBefore + 2);

    finished = false;
    platform->saveAnswer = sandbox.root() / "no-such-folder" / "saved.png";
    window->requests.savePNG();
    ASSERT_TRUE(processEventsUntil([&] { return finished; }));
    EXPECT_FALSE(ok);
    ASSERT_EQ(platform->failures.size(), 1u);
    EXPECT_FALSE(platform->failures.front().isEmpty());

    // The pin closed while its dialog was open (the tray's "Close Pinned Frames"): the chosen file is
    // still written, and no window that has gone is brought back.
    finished = false;
    const int raisesAtClose = window->raises;
    platform->saveAnswer = sandbox.root() / "after-close.png";
    platform->whileSaveDialogIsOpen = [&] { coordinator->closeAll(); };
    window->requests.savePNG();
    ASSERT_TRUE(processEventsUntil([&] { return finished; }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(window->raises, raisesAtClose);
    EXPECT_EQ(coordinator->pinnedCount(), 0);
}

}  // namespace
}  // namespace tavorin::pins
