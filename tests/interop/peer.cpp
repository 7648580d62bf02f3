// The real peers' counterpart for the SDK interop test, using the same key source as `tavorin --mcp`
// (the desktop keychain, or the owner-only key file where no Secret Service runs):
//   peer seed DB     creates a vault at DB with known frames and prints their ids as JSON
//   peer serve DB SOCKET   serves MCP over the socket from DB opened read-write, as the running
//                          application does; prints "READY" and runs until standard input closes

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "recall/MCPServer.h"
#include "recall/MCPUnixSocketBridge.h"
#include "util/Time.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

using namespace tavorin;

namespace {

std::shared_ptr<vault::VaultKeyProvider> keychainKeys() {
    return std::make_shared<platform::KeychainVaultKeyProvider>(platform::KeychainVaultKeyProvider::defaultService,
                                                             platform::KeychainVaultKeyProvider::defaultAccount);
}

Image picture(int width, int height, std::uint8_t shade) {
    Image image = Image::make(width, height);
    image.fillRect(0, 0, width, height, shade, 120, 200);
    image.fillRect(width / 4, height / 4, width / 2, height / 2, 30, 30, 30);
    return image;
}

int seed(const std::string& path) {
    auto keys = keychainKeys();
    auto db = vault::VaultDatabase::open(path, std::nullopt, vault::VaultDatabase::OpenMode::readWriteCreate,
                                         *keys);
    const double now = nowSeconds();
    const Image wide = picture(800, 450, 60);
    const Image other = picture(640, 480, 160);
    const auto add = [&](double ago, const char* bundle, const char* app, const char* title, const char* text,
                         const Image* image) {
        vault::FrameInsert frame;
        frame.capturedAt = now - ago;
        frame.appID = bundle;
        frame.appName = app;
        frame.windowTitle = title;
        frame.ocrText = text;
        frame.image = image;
        return db->insertFrame(frame).id;
    };
    const auto terminal = add(900, "org.gnome.Terminal", "Terminal", "build",
                              "error: undefined reference to parse_config", &wide);
    const auto browser =
        add(300, "firefox", "Firefox", "Docs — Käse/Straße", "Grüße aus der Dokumentation", &other);
    const auto notes = add(120, "", "Notes", "Shopping", "milk, eggs", nullptr);
    const auto editor = add(60, "code", "Code", "main.cpp", "int main() { return parse_config(); }", &wide);
    db->close();
    std::cout << R"({"terminal":)" << terminal << R"(,"browser":)" << browser << R"(,"notes":)" << notes
              << R"(,"editor":)" << editor << "}" << std::endl;
    return 0;
}

int serve(const std::string& path, const std::string& socket) {
    auto keys = keychainKeys();
    auto db = vault::VaultDatabase::open(path, std::nullopt, vault::VaultDatabase::OpenMode::readWriteCreate,
                                         *keys);
    auto server = std::make_shared<recall::MCPServer>(path, std::nullopt, keys, db);
    recall::MCPUnixSocketBridge bridge(
        socket, [server](const std::string& line) { return server->handleLine(line); });
    bridge.start();
    std::cout << "READY" << std::endl;
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    bridge.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::strcmp(argv[1], "seed") == 0) return seed(argv[2]);
        if (argc == 4 && std::strcmp(argv[1], "serve") == 0) return serve(argv[2], argv[3]);
    } catch (const std::exception& error) {
        std::cerr << "peer: " << error.what() << std::endl;
        return 1;
    }
    std::cerr << "usage: peer seed DB | peer serve DB SOCKET" << std::endl;
    return 2;
}
