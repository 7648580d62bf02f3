// A private window that names itself only in the legacy title property, as COMPOUND_TEXT (a real xterm
// with UTF-8 titles off, titled "Alpha — Private"): recognised as private from its title, so nothing is
// stored while it is in front and it is painted out of the frames of the window beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <fstream>
#include <string>
#include <vector>

#include "capture/AdaptiveScreenCaptureEngine.h"
#include "capture/OCREngine.h"
#include "support/QtWait.h"
#include "support/GroupChild.h"
#include "support/X11Session.h"
#include "util/ImageCodec.h"
#include "util/SettingsStore.h"
#include "util/Text.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::testing {
namespace {

using namespace tavorin::capture;

// An xterm of the test with a legacy (non-UTF-8) title, showing `shown`, ended with the test.
GroupChild terminal(const std::string& title, const std::string& geometry, const std::filesystem::path& shown) {
    const std::string command = "cat '" + shown.string() + "'; exec sleep 600";
    return GroupChild({"env", "LC_ALL=C.UTF-8", "xterm", "-xrm", "*utf8Title: false", "-T", title, "-fa",
                       "DejaVu Sans Mono", "-fs", "14", "-bg", "white", "-fg", "black", "+sb", "-geometry", geometry,
                       "-e", "sh", "-c", command});
}

bool contains(const std::string& haystack, const std::string& needle) {
    return text::toLower(haystack).find(needle) != std::string::npos;
}

void writePNG(const Image& picture, const std::string& name) {
    const Bytes png = encodePNG(picture);
    std::ofstream(testOutputDirectory() / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

TEST(PrivateLegacyTitle, ACompoundTextPrivateWindowIsPaintedOutAndNeverStored) {
    static int argc = 1;
    static char name[] = "test_private_title";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    VaultSandbox sandbox;
    X11Session session{X11SessionOptions{.width = 1280, .height = 800}};
    vault::InMemoryVaultKeyProvider keys;
    auto vault = openVault(sandbox.databasePath(), keys);
    auto defaults = std::make_shared<InMemorySettingsStore>();

    const auto notes = sandbox.root() / "notes.txt";
    std::ofstream(notes) << "Planning notes for the zeppelin hangar renovation\nBudget review on Thursday\n";
    const auto diary = sandbox.root() / "diary.txt";
    std::ofstream(diary) << "Quokka marmalade recipe\nQuokka marmalade recipe\nQuokka marmalade recipe\n";
    const GroupChild plain = terminal("Planning notes", "60x20+20+20", notes);
    const GroupChild hidden = terminal("Alpha — Private", "50x20+660+20", diary);
    const auto windowOf = [&](const GroupChild& t) {
        return static_cast<std::uint32_t>(std::stoul(session.xdotool({"search", "--sync", "--pid", std::to_string(t.pid())})));
    };
    const std::uint32_t plainWindow = windowOf(plain);
    const std::uint32_t hiddenWindow = windowOf(hidden);
    const auto props = runCommand({"xprop", "-id", std::to_string(hiddenWindow), "WM_NAME"});
    ASSERT_NE(props.out.find("WM_NAME(COMPOUND_TEXT)"), std::string::npos) << props.out;
    session.activate(plainWindow);
    // Both are on screen, the private one's words legible.
    ASSERT_TRUE(X11Session::waitFor([&] { return contains(OCREngine::recognize(session.grabScreen()).fullText, "marmalade"); },
                                    std::chrono::seconds(30)))
        << session.screenshot("screen").string();
    session.screenshot("screen-with-private-terminal");

    AdaptiveScreenCaptureEngine engine(vault, nullptr, defaults);
    const auto frames = [&] { return vault->recentFrames(std::nullopt, std::nullopt, 500, true); };
    engine.startCapture();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const auto stored = frames();
            return !stored.empty() && contains(stored.front().ocrText, "zeppelin");
        },
        std::chrono::seconds(60)))
        << toString(engine.state());
    const vault::FrameRecord beside = frames().front();
    const std::optional<Image> picture = vault->decodeImage(beside);
    ASSERT_TRUE(picture);
    writePNG(*picture, "stored-beside-private-terminal");
    EXPECT_FALSE(contains(beside.ocrText, "marmalade")) << beside.ocrText;
    EXPECT_FALSE(contains(OCREngine::recognize(*picture).fullText, "marmalade")) << "the private window reached the picture";
    EXPECT_EQ(beside.windowTitle, "Planning notes");

    // In front it stops capture: nothing of it is stored.
    session.activate(hiddenWindow);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return engine.state().kind() == ScreenCaptureState::Kind::idleSkipped &&
                   engine.state().text().starts_with("Private browsing window");
        },
        std::chrono::seconds(30)))
        << toString(engine.state());
    engine.pauseCapture();
    for (const auto& f : frames()) {
        EXPECT_FALSE(contains(f.ocrText, "marmalade")) << f.id;
        EXPECT_EQ(f.windowTitle.find("Alpha"), std::string::npos) << f.windowTitle;
    }
    engine.shutdown();
}

}  // namespace
}  // namespace tavorin::testing
