// Secrets typed into a real terminal on a private X server, as recognition actually returns them: a key
// whose prefix is misread, a token the terminal wraps onto a second line, and a password with no vendor
// shape. The engine captures the screen on the real X11 layers with real Tesseract into a real vault;
// then neither what an agent gets over MCP nor the stored picture, read again, gives any of them back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../privacy/SecretShapes.h"
#include "capture/AdaptiveScreenCaptureEngine.h"
#include "capture/OCREngine.h"
#include "recall/MCPServer.h"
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
using secretshapes::leaksWhenReadBack;

// What is typed, and the part of it that must never come back. Made up, in the vendors' shapes.
struct Typed {
    std::string command;
    std::string secret;
};
const std::vector<Typed>& typedSecrets() {
    static const std::vector<Typed> typed = {
        // A Stripe key as recognition returns it when the "s" reads as "3" (typed that way here, so the
        // misreading does not depend on the font), beside the real shape.
        {"echo 3k_live_51Hx9kQ2eZvKYlo2C8dF3gH7jK", "51Hx9kQ2eZvKYlo2C8dF3gH7jK"},
        {"export STRIPE_KEY=sk_live_74Rq2WmZx8Lp3Nv6Tb1Ky9Hd", "74Rq2WmZx8Lp3Nv6Tb1Ky9Hd"},
        // Longer than the terminal is wide: the terminal wraps it onto the next line.
        {"export GITHUB_TOKEN=ghp_R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0Wx", "R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0Wx"},
        {"echo 'password: hunter2-Wobblefrump'", "hunter2-Wobblefrump"},
    };
    return typed;
}

void writePNG(const Image& picture, const std::string& name) {
    const Bytes png = encodePNG(picture);
    std::ofstream(testOutputDirectory() / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

class GarbledSecretsEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_garbled_secrets_x11";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    VaultSandbox sandbox;
    X11Session session{X11SessionOptions{.width = 1280, .height = 800}};
    std::shared_ptr<vault::InMemoryVaultKeyProvider> keys = std::make_shared<vault::InMemoryVaultKeyProvider>();
    std::shared_ptr<vault::VaultDatabase> vault = openVault(sandbox.databasePath(), *keys);
    std::shared_ptr<InMemorySettingsStore> defaults = std::make_shared<InMemorySettingsStore>();

    std::vector<vault::FrameRecord> frames() { return vault->recentFrames(std::nullopt, std::nullopt, 500, true); }
    bool anyFrameSays(const std::string& words) {
        for (const auto& f : frames())
            if (text::toLower(f.ocrText).find(words) != std::string::npos) return true;
        return false;
    }
};

TEST_F(GarbledSecretsEndToEnd, NeitherMCPNorTheStoredPictureGivesBackAGarbledKeyASplitTokenOrAPassword) {
    // 11 pt, narrower than the token line, as in a terminal beside an editor.
    GroupChild terminal({"xterm", "-T", "Deploy shell", "-fa", "DejaVu Sans Mono", "-fs", "11", "-bg", "white", "-fg",
                    "black", "+sb", "-geometry", "48x20+20+20", "-e", "sh", "-c", "PS1='$ ' exec sh"});
    const std::string found = session.xdotool({"search", "--sync", "--name", "^Deploy shell$"});
    const auto terminalWindow = static_cast<std::uint32_t>(std::stoul(found));
    session.activate(terminalWindow);

    AdaptiveScreenCaptureEngine engine(vault, nullptr, defaults);
    engine.startCapture();
    for (const Typed& t : typedSecrets()) {
        session.xdotool({"type", "--delay", "15", t.command});
        session.xdotool({"key", "Return"});
    }
    session.xdotool({"type", "--delay", "15", "echo walrus lighthouse"});
    session.xdotool({"key", "Return"});
    ASSERT_TRUE(processEventsUntil([&] { return anyFrameSays("walrus lighthouse"); }, std::chrono::seconds(90)))
        << session.screenshot("typed").string() << " " << frames().size() << " frames"
        << (frames().empty() ? std::string() : ", the last one says:\n" + frames().front().ocrText);
    engine.pauseCapture();
    session.screenshot("terminal-with-secrets");

    // What an agent gets: each frame's text and picture over MCP, and searches for every secret.
    const recall::MCPServer server(sandbox.databasePath(), std::nullopt, keys, vault);
    for (const Typed& t : typedSecrets()) {
        const std::string tail = t.secret.substr(t.secret.size() - 10);
        const Json hits = server.dispatchTool("search_screen_memory", Json{{"query", tail}});
        ASSERT_EQ(hits["isError"], false) << hits.dump();
        // The answer repeats the query; what it found is in its matches.
        const Json matches = Json::parse(hits["content"][0]["text"].get<std::string>())["matches"];
        EXPECT_FALSE(leaksWhenReadBack(matches.dump(), t.secret)) << matches.dump();
    }
    ASSERT_FALSE(frames().empty());
    for (const vault::FrameRecord& f : frames()) {
        const Json frame =
            server.dispatchTool("get_screen_frame", Json{{"frame_id", f.id}, {"format", "png"}, {"max_long_edge", 4096}});
        ASSERT_EQ(frame["isError"], false) << frame.dump().substr(0, 400);
        const std::string text = frame["content"][0]["text"].get<std::string>();
        for (const Typed& t : typedSecrets()) EXPECT_FALSE(leaksWhenReadBack(text, t.secret)) << "frame " << f.id << ": " << text;

        // The stored picture read again: bars where the secrets were.
        const std::optional<Image> picture = vault->decodeImage(f);
        ASSERT_TRUE(picture);
        writePNG(*picture, "stored-" + std::to_string(f.id));
        const std::string readAgain = OCREngine::recognize(*picture).fullText;
        for (const Typed& t : typedSecrets())
            EXPECT_FALSE(leaksWhenReadBack(readAgain, t.secret)) << "frame " << f.id << " read again:\n" << readAgain;
        // The words around the secrets are still there.
        EXPECT_NE(text::toLower(f.ocrText).find("export"), std::string::npos) << f.ocrText;
    }
}

}  // namespace
}  // namespace tavorin::testing
