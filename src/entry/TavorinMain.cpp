#include "entry/TavorinMain.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "recall/MCPServer.h"
#include "util/Files.h"
#include "util/Text.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"
#include "vault/VaultLayout.h"

namespace tavorin::entry {

namespace fs = std::filesystem;

std::optional<std::string> parseFlagValue(std::string_view flag, const std::vector<std::string>& arguments) {
    const auto it = std::find(arguments.begin(), arguments.end(), flag);
    if (it == arguments.end() || std::next(it) == arguments.end()) return std::nullopt;
    return *std::next(it);
}

RunMode chooseMode(const std::vector<std::string>& arguments) {
    const bool mcpFlag = std::find(arguments.begin(), arguments.end(), "--mcp") != arguments.end();
    const std::string name =
        arguments.empty() ? std::string() : fs::path(arguments.front()).filename().string();
    if (mcpFlag || name == "tavorin-mcp") return RunMode::mcp;
    if (parseFlagValue("--render-web-screenshots", arguments)) return RunMode::renderWebScreenshots;
    if (parseFlagValue("--render-demo-video", arguments)) return RunMode::renderDemoVideo;
    return RunMode::application;
}

fs::path defaultVaultDirectory() {
    return vault::VaultLayout::defaultLocation().directory();
}

namespace {

// Relative paths are taken against the working directory. An empty path, or a working directory that has
// been removed, has no absolute form: keep the path as given rather than end the process before it
// serves (the tools then report that no vault is there).
fs::path absoluteOrAsGiven(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

}  // namespace

MCPModeOptions mcpModeOptions(const std::vector<std::string>& arguments, const char* socketEnvironment,
                              const fs::path& vaultDirectory) {
    MCPModeOptions options;
    const auto database = parseFlagValue("--db", arguments);
    options.databaseURL =
        database ? absoluteOrAsGiven(*database) : vault::VaultLayout(vaultDirectory).databasePath();

    const bool noForwarding = database.has_value() ||
                              std::find(arguments.begin(), arguments.end(), "--no-socket") != arguments.end();
    if (noForwarding) return options;

    const std::string configured =
        socketEnvironment ? text::trimWhitespace(socketEnvironment) : std::string();
    options.socketURL = configured.empty() ? vault::VaultLayout(vaultDirectory).mcpSocketPath()
                                           : absoluteOrAsGiven(fs::path(configured));
    return options;
}

int runMCPMode(const std::vector<std::string>& arguments) {
    // An agent that closes our output must not kill us mid-reply; the failed write is enough.
    ::signal(SIGPIPE, SIG_IGN);
    const MCPModeOptions options =
        mcpModeOptions(arguments, std::getenv("TAVORIN_MCP_SOCK"), defaultVaultDirectory());
    auto keyProvider = std::make_shared<platform::KeychainVaultKeyProvider>(
        platform::KeychainVaultKeyProvider::defaultService, platform::KeychainVaultKeyProvider::defaultAccount);
    const recall::MCPServer server(options.databaseURL, options.socketURL, std::move(keyProvider));
    server.runStdioLoop(STDIN_FILENO, STDOUT_FILENO);
    return 0;
}

}  // namespace tavorin::entry
