// The per-frame pipeline through the engine: admission, throttles, deduplication, recognition mode,
// redundancy, storing, and what happens to the state when a frame comes back late. A real vault, the
// real deduplicator and masker; a fake recogniser that answers fixed lines.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "EngineFixture.h"
#include "capture/FrameSecretMasker.h"
#include "capture/LumaTileDeduplicator.h"
#include "vault/VaultDatabaseError.h"

namespace tavorin::testing {
namespace {

using Outcome = FrameOutcomeKind;

platform::RecognizedLine line(std::string text, int y = 10) {
    return platform::RecognizedLine{std::move(text), 0.9f, {10, y, 300, 16}};
}

class EngineFrames : public EngineFixture {
  protected:
    // A text that shares no word with the text of another `n`.
    static std::string textNumber(int n) {
        static const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
                                      "india", "juliet", "kilo", "lima", "mike", "november", "oscar", "papa"};
        return std::string(words[n % 16]) + " " + words[(n + 7) % 16] + " " + std::to_string(n);
    }
};

TEST_F(EngineFrames, AStoredFrameCarriesItsContextAndIsHandedOn) {
    startedEngine();
    fakeRecognizer->lines = {line("hello from the editor")};
    EXPECT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::captured);
    const auto frames = storedFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].ocrText, "hello from the editor");
    EXPECT_EQ(frames[0].appID, "org.example.Editor");
    EXPECT_EQ(frames[0].appName, "Editor");
    EXPECT_EQ(frames[0].windowTitle, "notes.txt");
    EXPECT_EQ(frames[0].capturedAt, scheduler->wallSeconds());
    EXPECT_EQ(storedIDs, std::vector<std::int64_t>{frames[0].id});
    EXPECT_EQ(sunkIDs, storedIDs);
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
    EXPECT_FALSE(engine->isProcessingFrame());
}

TEST_F(EngineFrames, SecretsAreHiddenInTheStoredTextAndOnTheHandedOnPicture) {
    startedEngine();
    std::shared_ptr<const Image> sunk;
    engine->setFrameImageSink([&](std::shared_ptr<const Image> image, std::int64_t) { sunk = image; });
    fakeRecognizer->lines = {line("token ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8", 100)};
    ASSERT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::captured);
    const auto frames = storedFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].ocrText, "token [REDACTED]");
    ASSERT_EQ(frames[0].ocrBoxes.size(), 1u);
    EXPECT_EQ(frames[0].ocrBoxes[0].text, "token [REDACTED]");
    EXPECT_EQ(frames[0].maskedSecretCount, 1);
    ASSERT_TRUE(sunk);
    // The bar covers the token's share of the line (x 10 + 300 * 6/46 .. 310, y 100 .. 116).
    const std::uint8_t* p = sunk->pixel(200, 108);
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}),
              (std::array<int, 3>{FrameSecretMasker::kBarBlue, FrameSecretMasker::kBarGreen, FrameSecretMasker::kBarRed}));
}

TEST_F(EngineFrames, AStaticScreenStoresOneFrame) {
    startedEngine();
    fakeRecognizer->lines = {line("nothing moves here")};
    for (int i = 0; i < 8; ++i) {
        deliverAndProcess(screenWithBlock(3));
        scheduler->advance(1.5);
        session->input();
    }
    EXPECT_EQ(storedFrames().size(), 1u);
    EXPECT_EQ(outcomes.front(), Outcome::captured);
    for (std::size_t i = 1; i < outcomes.size(); ++i) EXPECT_EQ(outcomes[i], Outcome::deduplicated);
    EXPECT_GE(outcomes.size(), 7u);
}

TEST_F(EngineFrames, OurOwnApplicationIsNeverStored) {
    for (const FrontmostApplication& own : {FrontmostApplication{std::string(AdaptiveScreenCaptureEngine::kOwnAppID), "Tavorin", 31},
                                            FrontmostApplication{"tavorin", "Tavorin", kOwnPID}}) {
        windows->frontmost = own;
        startedEngine();
        deliver(screenWithBlock(3));
        EXPECT_FALSE(engine->isProcessingFrame());
    }
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(storedFrames().empty());
}

TEST_F(EngineFrames, APrivacySkipShowsItsReasonAndTheNextAllowedFrameResumes) {
    startedEngine();
    windows->frontmost = FrontmostApplication{"org.mozilla.firefox", "Firefox", 88};
    windows->focused.windowTitle = "Inbox — Private Browsing";
    deliver(screenWithBlock(3));
    EXPECT_EQ(engine->state(), ScreenCaptureState::idleSkipped("Private browsing window"));
    EXPECT_FALSE(engine->isProcessingFrame());

    windows->focused.windowTitle = std::nullopt;
    windows->focused.browserURL = "https://login.microsoftonline.com/common";
    deliver(screenWithBlock(4));
    EXPECT_EQ(engine->state(), ScreenCaptureState::idleSkipped("Protected domain (login.microsoftonline.com)"));
    EXPECT_TRUE(outcomes.empty());

    windows->focused.browserURL = "https://example.org/news";
    fakeRecognizer->lines = {line("todays news")};
    EXPECT_EQ(deliverAndProcess(screenWithBlock(5)), Outcome::captured);
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
    EXPECT_EQ(storedFrames().at(0).browserURL, "https://example.org/news");
}

TEST_F(EngineFrames, WindowTitleFallsBackAndSecretsInItAreRedacted) {
    windows->focused.windowTitle = std::nullopt;
    windows->fallbackTitle = "deploy key AKIAIOSFODNN7EXAMPLE - Terminal";
    startedEngine();
    fakeRecognizer->lines = {line("ls -la")};
    ASSERT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::captured);
    EXPECT_EQ(storedFrames().at(0).windowTitle, "deploy key [REDACTED] - Terminal");
}

TEST_F(EngineFrames, SameContextThrottle) {
    struct Case {
        const char* what;
        double inputAgo;  // when the second frame arrives
        bool heldAwake;
        double sinceSave;
        bool reachesTheFrameThread;
    };
    const Case cases[] = {
        {"active user, 0.5 s", 1, false, 0.5, false},
        {"active user, 0.7 s", 1, false, 0.7, true},
        {"user away, 44 s", 120, false, 44, false},
        {"user away, 46 s", 120, false, 46, true},
        {"user away, a video plays, 0.7 s", 120, true, 0.7, true},
    };
    for (const Case& c : cases) {
        session->setDisplayHeldAwake(c.heldAwake);
        session->input();
        startedEngine();
        scheduler->advance(c.inputAgo - c.sinceSave);
        fakeRecognizer->lines = {line("first")};
        ASSERT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::captured) << c.what;
        scheduler->advance(c.sinceSave);
        const std::size_t before = outcomes.size();
        fakeRecognizer->lines = {line("second")};
        deliverAndProcess(otherScreen(1));
        EXPECT_EQ(outcomes.size() > before, c.reachesTheFrameThread) << c.what;
        engine.reset();
    }
}

TEST_F(EngineFrames, StaticIdleAtAdmissionNeedsAStoredFrame) {
    for (bool previousFrame : {false, true}) {
        if (previousFrame) {
            Image picture = *screenWithBlock(1);
            vault::FrameInsert earlier;
            earlier.capturedAt = 1;
            earlier.appID = earlier.appName = "x";
            earlier.ocrText = "old";
            earlier.image = &picture;
            vault->insertFrame(earlier);
        }
        makeEngine();  // the static-idle clocks start now
        scheduler->advance(1);
        engine->startCapture();
        scheduler->advance(299.5);  // the maintenance passes fall one second after the thresholds
        ASSERT_TRUE(runningStream());
        fakeRecognizer->lines = {line("a new picture")};
        const auto outcome = deliverAndProcess(otherScreen(0));
        if (previousFrame) {
            EXPECT_FALSE(outcome);
            EXPECT_EQ(engine->state(), ScreenCaptureState::idleSkipped("Idle"));
            EXPECT_FALSE(engine->hasActiveStream());
        } else {
            EXPECT_EQ(outcome, Outcome::captured);
        }
        engine.reset();
        session->input();
    }
}

// One frame is worked on at a time and nothing queues behind it: of the pictures that arrive meanwhile only
// the newest waits, and it is looked at once the frame in flight is done (a screen that changed and then
// went still sends no further picture, so dropping it would lose the screen's last state).
TEST_F(EngineFrames, OneFrameInFlightAtATimeAndOnlyTheNewestPictureWaits) {
    auto gate = std::make_shared<GatedRecognizer>();
    gate->answers = {"first", "second"};
    recognizer = gate;
    startedEngine();
    deliver(screenWithBlock(3));
    ASSERT_TRUE(gate->waitEntered(1));
    scheduler->advance(1);
    deliver(screenWithBlock(150));
    scheduler->advance(0.2);
    deliver(otherScreen(1));  // then the screen stays still
    EXPECT_TRUE(engine->isProcessingFrame());
    EXPECT_EQ(gate->entered(), 1) << "a second frame was started while one was in flight";
    gate->open();
    ASSERT_TRUE(scheduler->waitUntil([&] { return outcomes.size() == 1; }));
    scheduler->advance(1);
    ASSERT_TRUE(scheduler->waitUntil([&] { return outcomes.size() == 2; }));
    scheduler->advance(5);
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::captured, Outcome::captured}));
    EXPECT_EQ(gate->entered(), 2);
    const std::uint64_t newest = LumaTileDeduplicator::extractSignature(*otherScreen(1)).dHash;
    ASSERT_NE(newest, LumaTileDeduplicator::extractSignature(*screenWithBlock(150)).dHash);
    EXPECT_EQ(storedFrames().front().lumaDHash, newest) << "the newest picture is the one stored";
}

TEST_F(EngineFrames, AFrameThatComesBackAfterAPauseOrASleepLeavesTheirState) {
    struct Case {
        const char* what;
        std::function<void()> interrupt;
        ScreenCaptureState expected;
    };
    const Case cases[] = {
        {"pause", [this] { engine->pauseCapture(); }, ScreenCaptureState::pausedByUser()},
        {"lock", [this] { session->fire(SessionEvent::screenLocked); }, ScreenCaptureState::idleSkipped("Screen locked")},
    };
    for (const Case& c : cases) {
        auto gate = std::make_shared<GatedRecognizer>();
        recognizer = gate;
        startedEngine();
        outcomes.clear();
        deliver(screenWithBlock(3));
        ASSERT_TRUE(gate->waitEntered(1));
        c.interrupt();
        scheduler->runPending();
        gate->open();
        ASSERT_TRUE(scheduler->waitUntil([&] { return !outcomes.empty(); }));
        EXPECT_EQ(outcomes.back(), Outcome::captured) << c.what << ": the frame is still kept";
        EXPECT_EQ(engine->state(), c.expected) << c.what << ": " << toString(engine->state());
        engine.reset();
    }
}

TEST_F(EngineFrames, AfterAFailedRecognitionTheNextFrameIsReadWhole) {
    startedEngine();
    // Frames of one window, five seconds apart, each changing one tile beside the last, in the row of
    // its one line of text.
    auto frame = [&](int n, bool fail) {
        scheduler->advance(5);
        session->inputSecondsAgo(kTypingPauseSeconds);  // active, but not typing now
        fakeRecognizer->fail = fail;
        fakeRecognizer->lines = {line(textNumber(n), 250)};
        return deliverAndProcess(screenWithBlock(100 + n));
    };
    ASSERT_EQ(frame(0, false), Outcome::captured);
    ASSERT_EQ(frame(1, false), Outcome::captured);
    ASSERT_EQ(fakeRecognizer->regions.size(), 2u);
    EXPECT_FALSE(fakeRecognizer->regions[0]) << "the first frame is read whole";
    EXPECT_TRUE(fakeRecognizer->regions[1]) << "a small change is read alone";

    ASSERT_EQ(frame(2, true), Outcome::captured);
    EXPECT_EQ(storedFrames().front().ocrText, "") << "kept without text";
    ASSERT_EQ(frame(3, false), Outcome::captured);
    ASSERT_EQ(fakeRecognizer->regions.size(), 4u);
    EXPECT_FALSE(fakeRecognizer->regions[3]) << "the cached lines are gone: read it whole";
    EXPECT_EQ(storedFrames().front().ocrText, textNumber(3));
}

// Once a frame has been read, later frames are read only where they differ from it, however many there
// are; a picture that is new all over is read whole.
TEST_F(EngineFrames, OnlyWhatChangedIsReadUntilThePictureIsNew) {
    startedEngine();
    for (int n = 0; n < 9; ++n) {
        scheduler->advance(5);
        session->inputSecondsAgo(kTypingPauseSeconds);  // active, but not typing now
        fakeRecognizer->lines = {line(textNumber(n), 250)};
        ASSERT_EQ(deliverAndProcess(screenWithBlock(100 + n)), Outcome::captured) << n;
    }
    scheduler->advance(5);
    session->inputSecondsAgo(kTypingPauseSeconds);  // active, but not typing now
    fakeRecognizer->lines = {line(textNumber(9), 250)};
    ASSERT_EQ(deliverAndProcess(otherScreen(1)), Outcome::captured);
    std::vector<bool> whole;
    for (const auto& region : fakeRecognizer->regions) whole.push_back(!region.has_value());
    EXPECT_EQ(whole, (std::vector<bool>{true, false, false, false, false, false, false, false, false, true}));
}

// While someone types, each picture differs from the last stored one by a few letters. They are neither
// read nor stored one by one: the newest is stored once typing pauses, and without a pause no later than
// the longest wait after the last stored frame.
TEST_F(EngineFrames, WhileTheUserTypesTheNewestPictureIsStoredAtAPauseOrAfterTheLongestWait) {
    struct Case {
        const char* what;
        double typingSeconds;  // input every 0.25 s, a new picture every 1.5 s
        double storedAfter;    // seconds after the last stored frame the newest picture is stored
    };
    const Case cases[] = {
        {"a pause after 4 s of typing", 4.5, 4.5 + kTypingPauseSeconds},
        {"typing on without a pause", 14, kLongestTypingWaitSeconds},
        // Not held until the quick near-duplicate wait (4 s after the last stored frame) is over: by then
        // the next line is being typed, and this line's words would wait for the next pause.
        {"a short line soon after the last stored frame, then a pause", 1.5, 1.5 + kTypingPauseSeconds},
    };
    for (const Case& c : cases) {
        startedEngine();
        session->input();
        fakeRecognizer->lines = {line("echo the ferry", 250)};
        ASSERT_EQ(deliverAndProcess(screenWithBlock(100)), Outcome::captured) << c.what;
        const std::size_t reads = fakeRecognizer->regions.size(), stored = storedFrames().size();
        std::string typed = "echo the ferry";
        double at = 0;
        std::optional<double> storedAt;
        for (int step = 1; at < c.typingSeconds - 1e-9; ++step) {
            scheduler->advance(0.25);
            at += 0.25;
            scheduler->waitUntil([&] { return !engine->isProcessingFrame(); });
            if (!storedAt && storedFrames().size() == stored + 1) storedAt = at;
            session->input();
            if (step % 6 == 0) {
                typed += " word" + std::to_string(step);
                fakeRecognizer->lines = {line(typed, 250)};
                deliverAndProcess(screenWithBlock(101 + (step / 6) % 2));
            }
        }
        while (!storedAt && at < 20) {
            scheduler->advance(0.05);
            at += 0.05;
            scheduler->waitUntil([&] { return !engine->isProcessingFrame(); });
            if (storedFrames().size() == stored + 1) storedAt = at;
        }
        ASSERT_TRUE(storedAt) << c.what;
        EXPECT_NEAR(*storedAt, c.storedAfter, 0.3) << c.what;
        EXPECT_EQ(fakeRecognizer->regions.size(), reads + 1) << c.what << ": only the stored picture is read";
        EXPECT_NE(storedFrames().front().ocrText.find("word"), std::string::npos) << c.what;
        engine.reset();
        fakeRecognizer->regions.clear();
    }
}

// While the user types, each typed line's frame is stored with its text at once and without its picture;
// only the newest frame's picture is kept, and attached to it when typing pauses, another window or a new
// scene comes, or capture stops; the frames typed before it show that picture. Typing on without a pause
// still stores a picture once the window's last picture is a minute old, right after that frame's text.
TEST_F(EngineFrames, TypedFramesKeepTheirTextAtOnceAndShowThePictureOfTheNewestWhenTypingStops) {
    enum class Then { pause, otherWindow, newScene, captureStopped, quit, typeOn };
    struct Case {
        const char* what;
        Then then;
        int lines;  // one typed line every 2.5 s: a second of keystrokes, then its picture
        std::size_t typedPictures;  // different pictures the typed frames show
    };
    const Case cases[] = {
        {"typing pauses", Then::pause, 4, 1},
        {"another window comes to the front", Then::otherWindow, 3, 1},
        {"a new scene in the same window", Then::newScene, 3, 1},
        {"capture is paused", Then::captureStopped, 3, 1},
        // The application closes the vault right after the engine's shut-down returns.
        {"the application quits", Then::quit, 3, 1},
        // The frame typed a minute after the first picture gets its picture at once; those before it show it.
        {"typing on for longer than a minute", Then::typeOn, 30, 2},
    };
    for (const Case& c : cases) {
        windows->frontmost = FrontmostApplication{.appID = "org.example.Editor", .name = "Editor", .processID = 4242};
        startedEngine();
        fakeRecognizer->lines = {line("echo the ferry", 250)};
        ASSERT_EQ(deliverAndProcess(screenWithBlock(100)), Outcome::captured) << c.what;
        const std::int64_t first = storedFrames().front().id;
        ASSERT_TRUE(storedFrames().front().hasImage()) << c.what;
        std::string typed = "echo the ferry";
        for (int n = 1; n <= c.lines; ++n) {
            for (int key = 0; key < 5; ++key) {
                session->input();
                scheduler->advance(0.25);
            }
            typed += " lantern" + std::to_string(n);  // a word of its own on every line
            fakeRecognizer->lines = {line(typed, 250)};
            deliverAndProcess(screenWithBlock(101 + n % 2));
            scheduler->advance(1.25);
            ASSERT_TRUE(scheduler->waitUntil([&] { return storedFrames().front().ocrText == typed; }))
                << c.what << ": line " << n << " was not stored after the pause; the newest frame says "
                << storedFrames().front().ocrText;
            // Its outcome back on the engine's thread before the next line's keystrokes.
            ASSERT_TRUE(scheduler->waitUntil([&] { return !engine->isProcessingFrame(); })) << c.what;
        }
        const std::int64_t newest = storedFrames().front().id;
        if (c.then != Then::typeOn) {
            EXPECT_FALSE(storedFrames().front().hasImage()) << c.what << ": the newest typed frame has its picture already";
        }
        std::optional<vault::FrameRecord> other;
        switch (c.then) {
            case Then::pause:
                // The last keystroke was 1.5 s ago.
                scheduler->advance(kTypingPauseForPictureSeconds - 1.5 - 0.3);
                scheduler->runPending();
                EXPECT_FALSE(vault->frame(newest)->hasImage()) << c.what << ": attached before the pause was long enough";
                scheduler->advance(0.5);
                break;
            case Then::otherWindow:
            case Then::newScene:
                if (c.then == Then::otherWindow) {
                    windows->frontmost = FrontmostApplication{.appID = "org.example.Mail", .name = "Mail", .processID = 5151};
                } else {
                    scheduler->advance(1);  // past the same window's shortest interval between frames
                    session->input();
                }
                fakeRecognizer->lines = {line("inbox of the harbour office", 250)};
                EXPECT_EQ(deliverAndProcess(otherScreen(2)), Outcome::captured) << c.what;
                other = storedFrames().front();
                EXPECT_TRUE(other->hasImage()) << c.what << ": the frame after the typing";
                break;
            case Then::captureStopped:
                engine->pauseCapture();
                break;
            case Then::quit:
                engine->shutdown();
                EXPECT_TRUE(vault->frame(newest)->hasImage()) << c.what << ": the picture was not stored before shut-down returned";
                break;
            case Then::typeOn:
                scheduler->advance(kTypingPauseForPictureSeconds);
                break;
        }
        ASSERT_TRUE(scheduler->waitUntil([&] { return vault->frame(newest)->hasImage(); }))
            << c.what << ": the newest typed frame never got its picture";
        const vault::FrameRecord newestNow = *vault->frame(newest);
        EXPECT_EQ(std::count(sunkIDs.begin(), sunkIDs.end(), newest), 1) << c.what << ": its picture was not handed on";
        const std::optional<Image> picture = vault->decodeImage(newestNow);
        ASSERT_TRUE(picture) << c.what;
        EXPECT_EQ(picture->width, 640) << c.what;
        if (other) {
            EXPECT_NE(other->byteOffset, newestNow.byteOffset) << c.what << ": typed frames show the next scene";
        }

        std::set<std::int64_t> typedPictures;
        for (const vault::FrameRecord& f : storedFrames()) {
            if (f.id <= first || f.id > newest) continue;  // the vault is shared by the cases
            EXPECT_NE(f.ocrText.find("echo the ferry"), std::string::npos) << c.what;
            ASSERT_TRUE(f.hasImage()) << c.what << ": frame " << f.id << " typed before the newest shows no picture";
            typedPictures.insert(*f.byteOffset);
        }
        EXPECT_EQ(typedPictures.size(), c.typedPictures) << c.what;
        EXPECT_TRUE(typedPictures.contains(*newestNow.byteOffset)) << c.what;
        EXPECT_FALSE(vault->search("lantern" + std::to_string(c.lines)).empty()) << c.what << ": the last typed line's words are searchable";
        engine.reset();
        sunkIDs.clear();
    }
}

// The last letters of a line are typed just after a picture was taken: at the pause that picture lacks
// them, and the stream's next picture (drawn since) is the one read and stored; when no newer picture
// comes (the input drew nothing), the one held is stored.
TEST_F(EngineFrames, APictureTakenBeforeTheLastKeystrokesWaitsForTheNextOne) {
    struct Case {
        const char* what;
        double newerPictureAt;  // the stream sends the screen drawn by the last keystrokes (0: never)
        double storedAfter;
        const char* storedText;
        double pictureAt = 1.5;    // when the picture that misses the last keystroke is handed out
        double pictureAge = 0;     // how long before that the source took it
    };
    const Case cases[] = {
        {"the next picture shows the last letters", 3.0, 3.0, "echo the ferry words"},
        // The burst's shorter interval was not in force yet: the next picture comes at the resting pace.
        {"the next picture comes 4 s after the held one", 5.5, 5.5, "echo the ferry words"},
        {"the last keystrokes drew nothing", 0, 1.75 + kNewerPictureWaitSeconds, "echo the ferry word"},
        // A stream that hands out its newest buffer at its own pace (PipeWire): the picture comes after
        // the last keystroke, but was taken before it.
        {"a picture taken before the last keystroke handed out after it", 3.0, 3.0, "echo the ferry words", 1.9, 0.5},
    };
    for (const Case& c : cases) {
        startedEngine();
        session->input();
        fakeRecognizer->lines = {line("echo the ferry", 250)};
        ASSERT_EQ(deliverAndProcess(screenWithBlock(100)), Outcome::captured) << c.what;
        const std::size_t reads = fakeRecognizer->regions.size(), stored = storedFrames().size();
        std::optional<double> storedAt;
        double at = 0;
        while (at < 8 && !storedAt) {
            scheduler->advance(0.05);
            at += 0.05;
            auto when = [&](double t) { return std::abs(at - t) < 0.025; };
            // A keystroke every 0.25 s up to 1.75 s; the picture taken at 1.5 s misses the last one.
            if (at < 1.775 && when(0.25 * std::round(at / 0.25))) session->input();
            if (when(c.pictureAt)) {
                fakeRecognizer->lines = {line("echo the ferry word", 250)};
                const auto takenAt = BootClock::now() - std::chrono::milliseconds(static_cast<int>(c.pictureAge * 1000));
                runningStream()->deliver(screenWithBlock(101), FrameStatus::complete, takenAt);
                scheduler->runPending();
                scheduler->waitUntil([&] { return !engine->isProcessingFrame(); });
            }
            if (c.newerPictureAt > 0 && when(c.newerPictureAt)) {
                fakeRecognizer->lines = {line("echo the ferry words", 250)};
                deliverAndProcess(screenWithBlock(102));
            }
            scheduler->waitUntil([&] { return !engine->isProcessingFrame(); });
            if (storedFrames().size() == stored + 1) storedAt = at;
        }
        ASSERT_TRUE(storedAt) << c.what;
        EXPECT_NEAR(*storedAt, c.storedAfter, 0.15) << c.what;
        EXPECT_EQ(storedFrames().front().ocrText, c.storedText) << c.what;
        EXPECT_EQ(fakeRecognizer->regions.size(), reads + 1) << c.what << ": only the stored picture is read";
        engine.reset();
        fakeRecognizer->regions.clear();
    }
}

// The fake's answers, given as the reading starts and handed back only when the test lets them go: a
// frame whose reading takes seconds, as on a loaded machine.
class SlowRecognizer final : public platform::TextRecognizer {
  public:
    explicit SlowRecognizer(std::shared_ptr<platform::TextRecognizer> inner) : inner_(std::move(inner)) {}
    std::vector<platform::RecognizedLine> recognizeLines(const Image& image, const std::optional<platform::PixelRect>& region,
                                                         const std::vector<std::string>& languages) override {
        std::vector<platform::RecognizedLine> lines = inner_->recognizeLines(image, region, languages);
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        return lines;
    }
    void hold(bool value) {
        std::lock_guard lock(mutex_);
        held_ = value;
        changed_.notify_all();
    }
    bool waitEntered(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_ >= count; });
    }

  private:
    std::shared_ptr<platform::TextRecognizer> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool held_ = false;
};

// On a loaded machine a frame taken while someone types can take seconds to read, and the rest of the
// line is typed meanwhile. Those keys are input since that frame's picture: the picture that shows them is
// read at the pause, not held as a near-copy until 4 s after the slow frame was stored (the line's last
// word then waited that long to become searchable). Without input since the stored picture the near-copy
// wait still holds.
TEST_F(EngineFrames, KeysTypedWhileTheLastFrameIsReadCountAsInputSinceIt) {
    struct Case {
        const char* what;
        double lastKey;     // seconds after the slow frame's picture
        double storedAfter;  // the newer picture stored, seconds after the slow frame's picture
    };
    const Case cases[] = {
        // Read 2 s; the newer picture waits 0.65 s after it as the same window's throttle.
        {"keys typed while it was read", 1.0, 2.65},
        {"no key since its picture", -1.0, 2.0 + 4.0},
    };
    for (const Case& c : cases) {
        auto slow = std::make_shared<SlowRecognizer>(fakeRecognizer);
        recognizer = slow;
        startedEngine();
        const std::size_t before = storedFrames().size();
        slow->hold(true);
        session->inputSecondsAgo(std::max(-c.lastKey, 0.0));
        fakeRecognizer->lines = {line("echo the ferry", 250)};
        deliver(screenWithBlock(100));
        ASSERT_TRUE(slow->waitEntered(1)) << c.what;
        double at = 0;
        auto until = [&](double t) {
            while (at < t - 1e-9) {
                scheduler->advance(0.05);
                at += 0.05;
                if (at <= c.lastKey + 1e-9 && std::abs(at / 0.25 - std::round(at / 0.25)) < 1e-6) session->input();
            }
        };
        until(1.5);
        fakeRecognizer->lines = {line("echo the ferry words", 250)};
        deliver(screenWithBlock(101));  // waits for the frame being read
        until(2.0);
        slow->hold(false);
        ASSERT_TRUE(scheduler->waitUntil([&] { return storedFrames().size() == before + 1; })) << c.what;
        std::optional<double> storedAt;
        while (at < 10 && !storedAt) {
            until(at + 0.05);
            scheduler->waitUntil([&] { return !engine->isProcessingFrame(); });
            if (storedFrames().size() == before + 2) storedAt = at;
        }
        ASSERT_TRUE(storedAt) << c.what;
        EXPECT_NEAR(*storedAt, c.storedAfter, 0.15) << c.what;
        EXPECT_EQ(storedFrames().front().ocrText, "echo the ferry words") << c.what;
        engine.reset();
    }
}

// A frame dropped as adding nothing has still been read: the same picture again (its turn after the
// wait, or the next sample of a still screen) reads nothing more.
TEST_F(EngineFrames, AFrameDroppedAsAddingNothingIsNotReadAgain) {
    startedEngine();
    fakeRecognizer->lines = {line("the same words on screen")};
    ASSERT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::captured);
    for (int i = 0; i < 3; ++i) {
        scheduler->advance(5);
        session->inputSecondsAgo(kTypingPauseSeconds);  // active, but not typing now
        EXPECT_EQ(deliverAndProcess(screenWithBlock(4)), Outcome::deduplicatedVisualNoise) << i;
    }
    EXPECT_EQ(fakeRecognizer->regions.size(), 2u) << "read once whole, then the changed part once";
}

TEST_F(EngineFrames, FramesThatAreNotStoredNeverBecomeTheReference) {
    startedEngine();
    fakeRecognizer->lines = {line("the same words on screen")};
    ASSERT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::captured);
    // The same words, one tile moved: noise. Shown again, it is still compared with the stored frame,
    // not with the dropped one, so it is judged again instead of passing as its duplicate.
    for (int i = 0; i < 2; ++i) {
        scheduler->advance(5);
        session->inputSecondsAgo(kTypingPauseSeconds);  // active, but not typing now
        EXPECT_EQ(deliverAndProcess(screenWithBlock(4)), Outcome::deduplicatedVisualNoise) << i;
    }
    // The stored frame itself is still a duplicate. (No input since its picture: after input, a picture
    // the signature passes is compared pixel for pixel with the last one read, the dropped one here.)
    scheduler->advance(5);
    session->inputSecondsAgo(20);
    EXPECT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::deduplicated);
    EXPECT_EQ(storedFrames().size(), 1u);
}

// A frame stored without its text is missing from every search, and the state still says capturing: the
// failure is said on standard error, once for each run of such frames, never with the screen's text.
TEST_F(EngineFrames, FramesStoredWithoutTheirTextAreSaidOncePerRunOfFailures) {
    startedEngine();
    const bool fails[] = {false, true, true, false, true};
    ::testing::internal::CaptureStderr();
    for (int n = 0; n < static_cast<int>(std::size(fails)); ++n) {
        scheduler->advance(15);
        session->inputSecondsAgo(kTypingPauseSeconds);
        fakeRecognizer->fail = fails[n];
        fakeRecognizer->lines = {line(textNumber(n), 250)};
        // The second failure in a row shows another picture: an empty text twice on a near-copy is dropped.
        EXPECT_EQ(deliverAndProcess(n == 2 ? otherScreen(1) : screenWithBlock(100 + 37 * n)), Outcome::captured) << n;
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = said.find("stored without its text", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 2u) << said;
    for (int n = 0; n < static_cast<int>(std::size(fails)); ++n) {
        EXPECT_EQ(said.find(textNumber(n)), std::string::npos) << said;
    }
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
}

TEST_F(EngineFrames, AFailedInsertShowsTheErrorAndDoesNotBecomeTheReference) {
    startedEngine();
    vault->close();
    fakeRecognizer->lines = {line("words")};
    EXPECT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::failed);
    EXPECT_EQ(engine->state(), ScreenCaptureState::error(vault::VaultDatabaseError::closedDatabase().what()));
    scheduler->advance(5);
    EXPECT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::failed) << "tried again, not taken for a duplicate";
}

// Throws something that is no std::exception from its first reading; reads fixed words after.
class RecognizerThatThrowsOnce final : public platform::TextRecognizer {
  public:
    std::vector<platform::RecognizedLine> recognizeLines(const Image&, const std::optional<platform::PixelRect>&,
                                                         const std::vector<std::string>&) override {
        if (!thrown.exchange(true)) throw 42;
        return {line("after the failure")};
    }
    std::atomic<bool> thrown = false;
};

TEST_F(EngineFrames, AFrameWhoseWorkThrowsComesBackFailedAndCaptureGoesOn) {
    recognizer = std::make_shared<RecognizerThatThrowsOnce>();
    startedEngine();
    EXPECT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::failed);
    EXPECT_FALSE(engine->isProcessingFrame());
    EXPECT_EQ(engine->state(), ScreenCaptureState::error("The frame could not be processed: unknown error"));
    scheduler->advance(5);
    session->input();
    EXPECT_EQ(deliverAndProcess(screenWithBlock(40)), Outcome::captured) << "the next picture is stored";
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
    EXPECT_EQ(storedFrames().size(), 1u);
}

// A still screen sends no more samples, so a picture that was put off must not be forgotten: the last
// state of the screen before it goes still is stored when the wait is over.
TEST_F(EngineFrames, ThePictureBeforeTheScreenGoesStillIsStoredAfterTheWait) {
    const std::string longText = "the quarterly budget review with the facilities team is on Thursday";
    struct Case {
        const char* why;
        double after;                      // seconds after the first stored frame
        std::shared_ptr<const Image> next;  // the screen from then on
        std::string nextText;
        std::optional<Outcome> first;  // what becomes of it at once (nothing: not even looked at)
        double wait;                   // until it is looked at again
    };
    const Case cases[] = {
        {"0.3 s after a stored frame of the same window", 0.3, otherScreen(1), "second", std::nullopt, 0.4},
        {"a small change 1 s after a stored frame", 1, screenWithBlock(101), "bravo india", Outcome::deduplicated, 3},
        // One word fewer: a near-copy (one word more would be stored at once).
        {"a similar long text 5 s after", 5, screenWithBlock(101),
         "the quarterly budget review with the facilities team on Thursday", Outcome::deduplicatedVisualNoise, 7},
    };
    for (const Case& c : cases) {
        startedEngine();
        outcomes.clear();
        fakeRecognizer->lines = {line(longText, 250)};
        ASSERT_EQ(deliverAndProcess(screenWithBlock(100)), Outcome::captured) << c.why;
        const std::size_t stored = storedFrames().size();
        scheduler->advance(c.after);
        session->inputSecondsAgo(kTypingPauseSeconds);  // active, but not typing now
        fakeRecognizer->lines = {line(c.nextText, 250)};
        EXPECT_EQ(deliverAndProcess(c.next), c.first) << c.why;
        scheduler->advance(c.wait - 0.05);
        EXPECT_EQ(storedFrames().size(), stored) << c.why << ": too early";
        scheduler->advance(0.1);
        ASSERT_TRUE(scheduler->waitUntil([&] { return storedFrames().size() == stored + 1; })) << c.why;
        EXPECT_EQ(storedFrames().front().ocrText, c.nextText) << c.why;
        engine.reset();
    }
}

TEST_F(EngineFrames, AWaitingPictureGivesWayToANewerOneAndToAPause) {
    startedEngine();
    fakeRecognizer->lines = {line("first")};
    ASSERT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::captured);
    scheduler->advance(0.2);
    fakeRecognizer->lines = {line("second")};
    deliver(otherScreen(1));  // put off
    scheduler->advance(0.2);
    fakeRecognizer->lines = {line("third")};
    deliver(otherScreen(2));  // put off in its place
    scheduler->advance(1);
    ASSERT_TRUE(scheduler->waitUntil([&] { return storedFrames().size() == 2; }));
    scheduler->advance(5);
    EXPECT_EQ(storedFrames().size(), 2u);
    EXPECT_EQ(storedFrames().front().ocrText, "third");

    scheduler->advance(0.2);
    deliver(screenWithBlock(7));  // put off …
    engine->pauseCapture();       // … and the user pauses
    scheduler->advance(5);
    EXPECT_EQ(storedFrames().size(), 2u);
}

// A picture that waited is judged by the window in front and the settings of the moment it is looked at,
// not of the moment it arrived.
TEST_F(EngineFrames, AWaitingPictureIsJudgedByTheWindowAndSettingsOfItsTurn) {
    struct Case {
        const char* why;
        std::function<void()> meanwhile;
        bool stored;
    };
    const Case cases[] = {
        {"nothing changes", [] {}, true},
        {"the user excludes the application",
         [&] { engine->modifyPrivacyFilter([](privacy::PrivacyFilter& f) { f.userExcludedAppPatterns = {"org.example.Editor"}; }); },
         false},
        {"another window of the application comes to the front", [&] { windows->focused.windowTitle = "budget.txt"; },
         false},
    };
    for (const Case& c : cases) {
        windows->focused.windowTitle = "notes.txt";
        startedEngine();
        engine->setPrivacyFilter(privacy::PrivacyFilter{});  // the settings store keeps an earlier case's exclusion
        outcomes.clear();
        fakeRecognizer->lines = {line("first")};
        ASSERT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::captured) << c.why;
        const std::size_t stored = storedFrames().size();
        scheduler->advance(0.2);
        fakeRecognizer->lines = {line("second")};
        EXPECT_EQ(deliverAndProcess(otherScreen(1)), std::nullopt) << c.why << ": put off";
        c.meanwhile();
        scheduler->advance(1);
        if (c.stored) {
            EXPECT_TRUE(scheduler->waitUntil([&] { return storedFrames().size() == stored + 1; })) << c.why;
        } else {
            EXPECT_FALSE(engine->isProcessingFrame()) << c.why;
            EXPECT_EQ(outcomes.size(), 1u) << c.why;
            EXPECT_EQ(storedFrames().size(), stored) << c.why;
        }
        engine.reset();
    }
}

// A partial re-reading can miss a secret that a whole reading found (a line split at the region's edge,
// a misread token). While the picture still shows the same pixels there, the bar stays; once the pixels
// under it change, it goes.
TEST_F(EngineFrames, ABarStaysWhileTheSecretsPixelsStayOnScreen) {
    startedEngine();
    std::shared_ptr<const Image> sunk;
    engine->setFrameImageSink([&](std::shared_ptr<const Image> image, std::int64_t) { sunk = image; });
    const auto barAt = [&](int x, int y) {
        const std::uint8_t* p = sunk->pixel(x, y);
        return p[0] == FrameSecretMasker::kBarBlue && p[1] == FrameSecretMasker::kBarGreen &&
               p[2] == FrameSecretMasker::kBarRed;
    };
    // The token takes x 49..310 of the line at y 100..116 (see SecretsAreHiddenInTheStoredTextAndOnTheHandedOnPicture).
    fakeRecognizer->lines = {line("token ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8", 100)};
    ASSERT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::captured);
    ASSERT_TRUE(sunk && barAt(200, 108));

    struct Step {
        const char* what;
        std::shared_ptr<const Image> picture;
        bool barred;
    };
    // A dark block elsewhere (place 150: bottom right) leaves the token's pixels alone; stripes do not.
    const Step steps[] = {
        {"the token's pixels are unchanged, the reading misses it", screenWithBlock(150), true},
        {"unchanged again, one frame later", screenWithBlock(151), true},
        {"the pixels under the bar changed", otherScreen(1), false},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        scheduler->advance(5);
        session->inputSecondsAgo(kTypingPauseSeconds);  // active, but not typing now
        fakeRecognizer->lines = {line("tokem gbp " + textNumber(static_cast<int>(i)), 100)};
        sunk.reset();
        ASSERT_EQ(deliverAndProcess(step.picture), Outcome::captured) << step.what;
        // A typed frame's picture comes once typing has paused.
        scheduler->advance(kTypingPauseForPictureSeconds);
        ASSERT_TRUE(scheduler->waitUntil([&] { return sunk != nullptr; })) << step.what;
        EXPECT_EQ(barAt(200, 108), step.barred) << step.what;
    }
}

TEST_F(EngineFrames, StoredFramesGoToDesktopSearchWhileItIsOn) {
    startedEngine();
    fakeRecognizer->lines = {line("quarterly zeppelin forecast")};
    ASSERT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::captured);
    EXPECT_EQ(searchItems(), 1u);
    EXPECT_TRUE(searchFinds("Editor"));
    EXPECT_FALSE(searchFinds("zeppelin")) << "the recognised text only with full text on";

    // The full-text switch is read when the frame is stored.
    engine->setDesktopSearchFullTextEnabled(true);
    scheduler->advance(5);
    fakeRecognizer->lines = {line("quarterly walrus forecast")};
    ASSERT_EQ(deliverAndProcess(otherScreen(1)), Outcome::captured);
    EXPECT_TRUE(searchFinds("walrus"));

    // Switched off again: the text it put in goes out, the frames stay findable by their names.
    engine->setDesktopSearchFullTextEnabled(false);
    EXPECT_FALSE(searchFinds("walrus"));
    EXPECT_EQ(searchItems(), 2u);
    const auto items = searchIndex->items(searchIndex->search({"editor"}, 10, recall::SearchableIndex::Clock::now() +
                                                                                  std::chrono::seconds(10))
                                              .identifiers,
                                          recall::SearchableIndex::Clock::now() + std::chrono::seconds(10));
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) EXPECT_EQ(item.textContent.find("walrus"), std::string::npos) << item.textContent;

    engine->setDesktopSearchIndexingEnabled(false);
    EXPECT_EQ(searchItems(), 0u);
    scheduler->advance(5);
    fakeRecognizer->lines = {line("quarterly narwhal forecast")};
    ASSERT_EQ(deliverAndProcess(otherScreen(2)), Outcome::captured);
    EXPECT_EQ(searchItems(), 0u);
    EXPECT_EQ(storedFrames().size(), 3u);
}

TEST_F(EngineFrames, PurgingDesktopSearchKeepsTheSwitch) {
    startedEngine();
    fakeRecognizer->lines = {line("words")};
    ASSERT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::captured);
    ASSERT_EQ(searchItems(), 1u);
    bool done = false;
    engine->purgeDesktopSearchIndex([&] { done = true; });
    ASSERT_TRUE(scheduler->waitUntil([&] { return done; }));
    EXPECT_EQ(searchItems(), 0u);
    EXPECT_TRUE(engine->isDesktopSearchIndexingEnabled());
    scheduler->advance(5);
    fakeRecognizer->lines = {line("other words")};
    ASSERT_EQ(deliverAndProcess(otherScreen(1)), Outcome::captured);
    EXPECT_EQ(searchItems(), 1u) << "the next stored frame is published again";
}

}  // namespace
}  // namespace tavorin::testing
