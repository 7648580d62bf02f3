// The whole road of a frame on a real desktop: a private X server with a window manager, a real terminal
// showing words and made-up secrets of several kinds, the engine on the real X11 layers, real Tesseract
// and a real vault. What a user would check: the words can be searched, no secret is stored anywhere and
// the stored picture shows bars where the secrets were, an excluded application never reaches the vault,
// a still screen is stored once, typing stores new frames, every word typed into a terminal full of text
// can be found, and a pause stores nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "capture/AdaptiveScreenCaptureEngine.h"
#include "capture/FrameSecretMasker.h"
#include "capture/OCREngine.h"
#include "support/QtWait.h"
#include "support/GroupChild.h"
#include "support/X11Session.h"
#include "util/ImageCodec.h"
#include "util/SettingsStore.h"
#include "util/Text.h"
#include "vault/VaultDbTestSupport.h"

extern char** environ;

namespace tavorin::testing {
namespace {

using namespace tavorin::capture;

// Made-up secrets in the formats their vendors publish; none of them is real.
const std::vector<std::string> kSecrets = {
    "ghp_Rk4Tz9WmQ2xLb7NcVp5Hs8Dj3Fg6YaE1",
    "sk_live_51HcRtBq8ZmX2wLpN4vK7yT",
    "AKIAZ7QPLM3XRWT5KD2N",
    "xoxb-2847193650-Kf8Wq3Lz7Rt2",
};

// Runs the engine's event loop until `condition` holds; the deadline only bounds a failure.
bool spinUntil(const std::function<bool()>& condition) {
    return tavorin::testing::processEventsUntil(condition, std::chrono::seconds(60));
}

// A typed line is stored once typing pauses after Return. The next line is typed only once its words
// are found, so a word that would turn up only with the next line (or never) fails here; how soon it is
// found is measured by the capture bench, not bounded in a test (a loaded machine took over 15 s).
bool foundAfterReturn(const std::function<bool()>& condition) {
    return spinUntil(condition);
}

// Runs the event loop for a while: the engine keeps sampling at its cadence meanwhile.
void spinFor(int ms) {
    tavorin::testing::processEventsFor(std::chrono::milliseconds(ms));
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// A stored picture, decoded, beside the screenshots: what the vault really holds.
void writePNG(const Image& picture, const std::string& name) {
    const Bytes png = encodePNG(picture);
    std::ofstream(testOutputDirectory() / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

bool isBar(const std::uint8_t* p) {
    // The stored picture is a lossy key frame: near the bar colour.
    return std::abs(p[0] - FrameSecretMasker::kBarBlue) <= 24 && std::abs(p[1] - FrameSecretMasker::kBarGreen) <= 24 &&
           std::abs(p[2] - FrameSecretMasker::kBarRed) <= 24;
}

class CaptureEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_capture_x11";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    VaultSandbox sandbox;  // before the X session: it clears the session bus, which the session then sets
    X11Session session{X11SessionOptions{.width = 1280, .height = 800}};
    vault::InMemoryVaultKeyProvider keys;
    std::shared_ptr<vault::VaultDatabase> vault = openVault(sandbox.databasePath(), keys);
    std::shared_ptr<InMemorySettingsStore> defaults = std::make_shared<InMemorySettingsStore>();

    std::vector<vault::FrameRecord> frames() { return vault->recentFrames(std::nullopt, std::nullopt, 500, true); }
    // Recognition reads a small "l" as a capital now and then: words are compared ignoring case.
    bool anyFrameSays(const std::string& words) {
        for (const auto& f : frames()) {
            if (contains(text::toLower(f.ocrText), words)) return true;
        }
        return false;
    }
    void expectNoSecretAnywhere() {
        for (const auto& f : frames()) {
            for (const std::string& secret : kSecrets) {
                const std::string tail = secret.substr(secret.size() - 8);
                EXPECT_FALSE(contains(f.ocrText, tail)) << "frame " << f.id << " text:\n" << f.ocrText;
                EXPECT_FALSE(contains(f.windowTitle, tail));
                for (const auto& box : f.ocrBoxes) EXPECT_FALSE(contains(box.text, tail)) << box.text;
                EXPECT_TRUE(vault->search(tail).empty()) << "search finds " << tail;
                EXPECT_TRUE(vault->search(secret).empty()) << "search finds " << secret;
            }
        }
    }
};

TEST_F(CaptureEndToEnd, TheScreenBecomesSearchableMemoryWithoutItsSecrets) {
    const auto notes = sandbox.root() / "notes.txt";
    {
        std::ofstream out(notes);
        out << "Planning notes for the zeppelin hangar renovation\n"
            << "Budget review with the facilities team on Thursday\n\n"
            << "export GITHUB_TOKEN=" << kSecrets[0] << "\n"
            << "export STRIPE_SECRET_KEY=" << kSecrets[1] << "\n"
            << "export AWS_ACCESS_KEY_ID=" << kSecrets[2] << "\n"
            << "export SLACK_BOT_TOKEN=" << kSecrets[3] << "\n";
    }
    GroupChild terminal({"xterm", "-T", "Planning notes", "-fa", "DejaVu Sans Mono", "-fs", "14", "-bg", "white", "-fg",
                    "black", "+sb", "-geometry", "80x24+20+20", "-e", "sh", "-c",
                    "cat '" + notes.string() + "'; PS1='$ ' exec sh"});
    const std::string found = session.xdotool({"search", "--sync", "--name", "^Planning notes$"});
    const std::uint32_t terminalWindow = static_cast<std::uint32_t>(std::stoul(found));
    session.activate(terminalWindow);

    AdaptiveScreenCaptureEngine engine(vault, nullptr, defaults);
    std::vector<std::shared_ptr<const Image>> handedOn;
    engine.setFrameImageSink([&](std::shared_ptr<const Image> image, std::int64_t) { handedOn.push_back(image); });
    std::string outcomes;  // what became of each picture that reached the frame thread, for failure messages
    QObject::connect(&engine, &AdaptiveScreenCaptureEngine::frameProcessed,
                     [&](FrameOutcomeKind kind) { outcomes += std::to_string(static_cast<int>(kind)); });
    engine.startCapture();

    // The words on screen become searchable.
    ASSERT_TRUE(spinUntil([&] { return anyFrameSays("zeppelin"); }))
        << session.screenshot("first-words").string() << " " << toString(engine.state()) << ", " << frames().size()
        << " frames, outcomes " << outcomes << (frames().empty() ? std::string() : ", the last one says:\n" + frames().front().ocrText);
    EXPECT_EQ(engine.state(), ScreenCaptureState::active());
    const std::vector<vault::FrameRecord> hits = vault->search("zeppelin hangar");
    ASSERT_FALSE(hits.empty());
    EXPECT_GE(frames().front().maskedSecretCount, 4);
    expectNoSecretAnywhere();

    // The stored picture, decoded again: bars where the secrets were on screen, and none of them legible.
    const Image screen = session.grabScreen();
    const OCRResult onScreen = OCREngine::recognize(screen);
    const std::optional<Image> stored = vault->decodeImage(frames().front());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->width, screen.width);
    writePNG(*stored, "stored-frame");
    session.screenshot("terminal-with-secrets");
    int secretLines = 0;
    for (const vault::OCRLineBox& box : onScreen.boxes) {
        if (!contains(box.text, "export ")) continue;
        ++secretLines;
        // The secret takes the right part of its line; most of that part is a bar.
        const int top = static_cast<int>(box.y * stored->height), bottom = static_cast<int>((box.y + box.height) * stored->height);
        const int left = static_cast<int>((box.x + box.width * 0.55) * stored->width);
        const int right = static_cast<int>((box.x + box.width) * stored->width);
        int bar = 0, all = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x, ++all) bar += isBar(stored->pixel(x, y));
        }
        EXPECT_GE(bar, all * 7 / 10) << box.text;
    }
    EXPECT_EQ(secretLines, 4) << onScreen.fullText;
    const std::string storedText = OCREngine::recognize(*stored).fullText;
    for (const std::string& secret : kSecrets) EXPECT_FALSE(contains(storedText, secret.substr(secret.size() - 8))) << storedText;

    // A still screen is stored once.
    const std::size_t settled = frames().size();
    spinFor(5000);
    EXPECT_EQ(frames().size(), settled);

    // Typing stores new frames.
    session.xdotool({"type", "--delay", "30", "echo walrus lighthouse"});
    session.xdotool({"key", "Return"});
    ASSERT_TRUE(spinUntil([&] { return anyFrameSays("walrus lighthouse"); }))
        << session.screenshot("typed").string() << " " << toString(engine.state()) << " frames " << frames().size()
        << "\n" << frames().front().ocrText;
    expectNoSecretAnywhere();

    // An excluded application and a private browser window: nothing is stored while one of them is in
    // front, and its window is painted out of the frames of the terminal beside it.
    struct Hidden {
        const char* what;
        std::string title;
        std::string applicationID;
        std::uint32_t rgb;
        std::string reason;  // how the state begins while it is in front
        // Typed in the terminal afterwards.
        std::string typed;
    };
    const Hidden hiddenWindows[] = {
        {"an excluded application", "Passwords.kdbx - KeePassXC", "org.keepassxc.KeePassXC", 0xff00ff, "Excluded app",
         "otter badger meadow quince"},
        {"a private browser window", "Bank statement (Private Browsing)", "org.example.Browser", 0x00ff00,
         "Private browsing window", "heron marble tulip canyon"},
    };
    for (const Hidden& hidden : hiddenWindows) {
        TestWindowOptions options;
        options.title = hidden.title;
        options.gtkApplicationId = hidden.applicationID;
        options.rgb = hidden.rgb;
        options.x = 980;
        options.y = 420;
        options.width = 280;
        options.height = 250;
        auto window = session.openWindow(options);
        session.activate(window->id());
        ASSERT_TRUE(spinUntil([&] {
            return engine.state().kind() == ScreenCaptureState::Kind::idleSkipped &&
                   engine.state().text().starts_with(hidden.reason);
        })) << hidden.what << ": " << toString(engine.state());
        const std::size_t before = frames().size();
        spinFor(2500);
        EXPECT_EQ(frames().size(), before) << hidden.what << " was stored while in front";

        session.activate(terminalWindow);
        session.xdotool({"type", "--delay", "30", "echo " + hidden.typed});
        session.xdotool({"key", "Return"});
        ASSERT_TRUE(spinUntil([&] { return anyFrameSays(hidden.typed); }))
            << hidden.what << ": " << session.screenshot("typed-after-" + hidden.typed.substr(0, hidden.typed.find(' '))).string() << " "
            << toString(engine.state()) << ", input " << engine.secondsSinceUserInput() << " s ago, " << frames().size() << " frames, outcomes " << outcomes
            << ", the last one says:\n"
            << frames().front().ocrText;
        for (const auto& f : frames()) {
            EXPECT_NE(f.windowTitle, hidden.title) << hidden.what;
            EXPECT_NE(f.appID, hidden.applicationID) << hidden.what;
        }
        // Its pixels (a flat colour) are on the screen beside the terminal, but nowhere in the stored picture
        // (the typed frame's picture is stored once typing pauses).
        ASSERT_TRUE(spinUntil([&] { return frames().front().hasImage(); })) << hidden.what;
        const std::optional<Image> beside = vault->decodeImage(frames().front());
        ASSERT_TRUE(beside);
        const auto countColour = [&](const Image& picture) {
            const int red = hidden.rgb >> 16, green = (hidden.rgb >> 8) & 0xff, blue = hidden.rgb & 0xff;
            int count = 0;
            for (int y = 0; y < picture.height; ++y) {
                for (int x = 0; x < picture.width; ++x) {
                    const std::uint8_t* p = picture.pixel(x, y);
                    count += std::abs(p[2] - red) < 40 && std::abs(p[1] - green) < 40 && std::abs(p[0] - blue) < 40;
                }
            }
            return count;
        };
        EXPECT_GT(countColour(session.grabScreen()), 10000) << hidden.what << " is not visible beside the terminal";
        EXPECT_LT(countColour(*beside), 50) << hidden.what << ": its pixels reached the vault";
        const std::string name = hidden.rgb == 0xff00ff ? "excluded-app" : "private-window";
        session.screenshot("screen-with-" + name);
        writePNG(*beside, "stored-beside-" + name);
        window->close();
    }

    // A pause stores nothing.
    engine.pauseCapture();
    const std::size_t paused = frames().size();
    session.xdotool({"type", "--delay", "30", "echo penguin"});
    session.xdotool({"key", "Return"});
    spinFor(3000);
    EXPECT_EQ(frames().size(), paused);
    EXPECT_FALSE(anyFrameSays("penguin"));
    EXPECT_EQ(engine.state(), ScreenCaptureState::pausedByUser());
    expectNoSecretAnywhere();
    EXPECT_FALSE(handedOn.empty());
    // Every stored picture beside the screenshots, to be looked at.
    for (const auto& f : frames()) {
        if (const std::optional<Image> picture = vault->decodeImage(f)) writePNG(*picture, "stored-" + std::to_string(f.id));
        std::ofstream(testOutputDirectory() / ("stored-" + std::to_string(f.id) + ".txt")) << f.ocrText;
    }
}

// A terminal full of text where a person types one short line after another: each typed line changes one
// line among dozens, so the frames are close copies of each other in picture and words. Every typed word
// must still come back from a search, without waiting for the next line to be typed.
TEST_F(CaptureEndToEnd, EveryWordTypedIntoAFullTerminalCanBeFound) {
    const auto log = sandbox.root() / "log.txt";
    {
        std::ofstream out(log);
        // Lines of different lengths and words, as a log has them (identical lines would read as columns).
        const char* notes[] = {"the committee reviewed the tide tables", "berth plans for the northern quay were sent",
                               "crane maintenance moved to the morning shift", "a pilot boat waits at the outer mark",
                               "ferry timetable changes from the first of March", "customs asked for the cargo lists"};
        for (int i = 1; i <= 24; ++i) out << i << " " << notes[i % 6] << (i % 4 == 0 ? " and again later" : "") << "\n";
    }
    // Room below the log for the typed lines: the terminal does not scroll, only one line changes each time.
    GroupChild terminal({"xterm", "-T", "Work log", "-fa", "DejaVu Sans Mono", "-fs", "12", "-bg", "white", "-fg", "black",
                    "+sb", "-geometry", "100x38+0+0", "-e", "sh", "-c", "cat '" + log.string() + "'; PS1='$ ' exec sh"});
    const std::string found = session.xdotool({"search", "--sync", "--name", "^Work log$"});
    session.activate(static_cast<std::uint32_t>(std::stoul(found)));

    AdaptiveScreenCaptureEngine engine(vault, nullptr, defaults);
    std::string outcomes;
    QObject::connect(&engine, &AdaptiveScreenCaptureEngine::frameProcessed,
                     [&](FrameOutcomeKind kind) { outcomes += std::to_string(static_cast<int>(kind)); });
    engine.startCapture();
    ASSERT_TRUE(spinUntil([&] { return anyFrameSays("pilot boat waits"); }))
        << session.screenshot("work-log").string() << " " << toString(engine.state()) << ", outcomes " << outcomes
        << (frames().empty() ? std::string() : ", the last frame says:\n" + frames().front().ocrText);

    auto findable = [&](const std::string& word) {
        for (const vault::FrameRecord& hit : vault->search(word)) {
            if (contains(text::toLower(hit.ocrText), word)) return true;
        }
        return false;
    };
    // One line at a time, each looked for before the next is typed: a word that only the next line would
    // bring into the vault is a lost word here.
    const std::vector<std::string> words = {"walnut", "saffron", "pumpkin", "cobalt", "meadow", "quartz"};
    for (const std::string& word : words) {
        session.xdotool({"type", "--delay", "60", "# " + word});
        session.xdotool({"key", "Return"});
        ASSERT_TRUE(foundAfterReturn([&] { return findable(word); }))
            << word << " was typed but cannot be found; " << session.screenshot("typed-" + word).string() << ", "
            << frames().size() << " frames, outcomes " << outcomes << ", the last one says:\n"
            << frames().front().ocrText;
    }
}

// The same in a terminal that scrolls with every line: each Return moves every line up by one, and only
// what that reveals is read again, the other lines keep the text they were read as. Every word must still
// be found.
TEST_F(CaptureEndToEnd, EveryWordTypedIntoAScrollingTerminalCanBeFound) {
    const auto log = sandbox.root() / "log.txt";
    {
        std::ofstream out(log);
        const char* notes[] = {"the committee reviewed the tide tables", "berth plans for the northern quay were sent",
                               "crane maintenance moved to the morning shift", "a pilot boat waits at the outer mark",
                               "ferry timetable changes from the first of March", "customs asked for the cargo lists"};
        // More lines than the terminal has rows: it is full, and every new line scrolls it.
        for (int i = 1; i <= 60; ++i) out << i << " " << notes[i % 6] << (i % 4 == 0 ? " and again later" : "") << "\n";
    }
    GroupChild terminal({"xterm", "-T", "Scrolling log", "-fa", "DejaVu Sans Mono", "-fs", "12", "-bg", "white", "-fg",
                    "black", "+sb", "-geometry", "100x38+0+0", "-e", "sh", "-c", "cat '" + log.string() + "'; PS1='$ ' exec sh"});
    const std::string found = session.xdotool({"search", "--sync", "--name", "^Scrolling log$"});
    session.activate(static_cast<std::uint32_t>(std::stoul(found)));

    AdaptiveScreenCaptureEngine engine(vault, nullptr, defaults);
    std::string outcomes;
    QObject::connect(&engine, &AdaptiveScreenCaptureEngine::frameProcessed,
                     [&](FrameOutcomeKind kind) { outcomes += std::to_string(static_cast<int>(kind)); });
    engine.startCapture();
    ASSERT_TRUE(spinUntil([&] { return anyFrameSays("pilot boat waits"); }))
        << session.screenshot("scrolling-log").string() << " " << toString(engine.state()) << ", outcomes " << outcomes;

    auto findable = [&](const std::string& word) {
        for (const vault::FrameRecord& hit : vault->search(word)) {
            if (contains(text::toLower(hit.ocrText), word)) return true;
        }
        return false;
    };
    const std::vector<std::string> words = {"walnut", "saffron", "pumpkin", "cobalt", "meadow", "quartz"};
    for (const std::string& word : words) {
        session.xdotool({"type", "--delay", "60", "# " + word + " for the harbour"});
        session.xdotool({"key", "Return"});
        ASSERT_TRUE(foundAfterReturn([&] { return findable(word); }))
            << word << " was typed but cannot be found; " << session.screenshot("typed-" + word).string() << ", "
            << frames().size() << " frames, outcomes " << outcomes << ", the last one says:\n"
            << frames().front().ocrText;
    }
}

}  // namespace
}  // namespace tavorin::testing
