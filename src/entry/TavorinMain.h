#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::entry {

// What one process does; chosen once from its arguments and the name it was started under.
enum class RunMode { mcp, renderWebScreenshots, renderDemoVideo, application };

// The argument after the first one equal to `flag`, unchanged (even when it starts with "--"); nothing
// when no argument equals the flag or the first equal one is the last. Later occurrences are ignored.
std::optional<std::string> parseFlagValue(std::string_view flag, const std::vector<std::string>& arguments);

// In this order: "--mcp" anywhere or the executable named "tavorin-mcp"; "--render-web-screenshots DIR";
// "--render-demo-video FILE"; otherwise the application. `arguments` starts with the executable path.
RunMode chooseMode(const std::vector<std::string>& arguments);

// Where the MCP mode reads and whom it forwards to.
struct MCPModeOptions {
    std::filesystem::path databaseURL;               // "--db PATH" (made absolute), else the default vault
    std::optional<std::filesystem::path> socketURL;  // none with "--db" or "--no-socket"
    bool operator==(const MCPModeOptions&) const = default;
};

// `socketEnvironment` is TAVORIN_MCP_SOCK (null when unset); `vaultDirectory` holds "vault.sqlite" and
// "mcp.sock" by default.
MCPModeOptions mcpModeOptions(const std::vector<std::string>& arguments, const char* socketEnvironment,
                              const std::filesystem::path& vaultDirectory);

// The default vault directory: $XDG_DATA_HOME/Tavorin (else ~/.local/share/Tavorin).
std::filesystem::path defaultVaultDirectory();

// Serves MCP on standard input and output until the input ends; returns the exit status (0).
int runMCPMode(const std::vector<std::string>& arguments);

}  // namespace tavorin::entry
