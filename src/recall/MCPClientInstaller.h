#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavorin::recall {

// The coding agents whose MCP configuration we can write, in the order the settings list them.
enum class MCPClientApp { cursor, claudeCode, claudeDesktop, antigravity };

inline constexpr std::array<MCPClientApp, 4> allMCPClientApps{
    MCPClientApp::cursor, MCPClientApp::claudeCode, MCPClientApp::claudeDesktop, MCPClientApp::antigravity};

// The display name, which is also the client's identifier: "Cursor", "Claude Code", "Claude Desktop",
// "Antigravity".
std::string_view toString(MCPClientApp client);
std::optional<MCPClientApp> mcpClientAppFromString(std::string_view name);

// The client's configuration file for a home directory. Claude Desktop keeps its file in the XDG
// configuration directory ($XDG_CONFIG_HOME, else ~/.config) + "Claude/claude_desktop_config.json".
// Antigravity uses ".gemini/antigravity/mcp_config.json", or the older ".gemini/config/mcp_config.json"
// when only that one exists.
std::filesystem::path defaultConfigURL(MCPClientApp client, const std::filesystem::path& homeDirectory);
// The path as shown to the user, with "~" for the home directory.
std::string displayPath(MCPClientApp client);

// What one install wrote.
struct MCPInstallReceipt {
    MCPClientApp client{};
    std::filesystem::path configURL;                 // the configuration file (a link stays a link)
    std::optional<std::filesystem::path> backupURL;  // the previous file's bytes, when there was one
    std::string commandPath;                         // written as "command"

    bool operator==(const MCPInstallReceipt&) const = default;
};

class MCPClientInstallerError : public std::runtime_error {
  public:
    enum class Kind { invalidExistingJSON, writeFailed };

    static MCPClientInstallerError invalidExistingJSON(const std::string& path);
    static MCPClientInstallerError writeFailed(const std::string& detail);

    Kind kind() const { return kind_; }
    // invalidExistingJSON: the configuration file's path; writeFailed: the detail.
    const std::string& payload() const { return payload_; }

  private:
    MCPClientInstallerError(Kind kind, std::string payload, const std::string& description);
    Kind kind_;
    std::string payload_;
};

// Writes our server entry ("mcpServers" -> "tavorin" -> {"command": path, "args": ["--mcp"]}) into an
// agent's configuration, keeping everything else in the file, leaving a backup of the previous file and
// replacing it atomically. Stateless; every call reads the current files.
class MCPClientInstaller {
  public:
    MCPClientInstaller() = delete;

    // Throws MCPClientInstallerError, std::system_error for file system failures and nlohmann's errors
    // when the entry cannot be written as JSON. A configuration file that is a symbolic link is updated at
    // its target and stays a link. The file and its backup end up 0600.
    static MCPInstallReceipt install(MCPClientApp client, const std::string& executablePath,
                                     const std::optional<std::filesystem::path>& configURLOverride,
                                     const std::filesystem::path& homeDirectory);

    // The executable agents should start: the running tavorin when it is an installed one (.../bin/
    // tavorin), else the install prefix's bin/tavorin when that exists, else the running tavorin of a
    // build tree, so that what we write exists on this machine.
    static std::string defaultExecutablePath();
    static std::string defaultExecutablePath(const std::filesystem::path& runningExecutable,
                                             const std::filesystem::path& installPrefix);

    // The entry for manual setup, pretty-printed with sorted keys; "{}" if it cannot be written.
    static std::string snippet(const std::string& executablePath);

    // True when the client's own configuration file (never an override) holds a non-empty "command" for
    // our entry. Never throws.
    static bool isConnected(MCPClientApp client, const std::filesystem::path& homeDirectory);
};

}  // namespace tavorin::recall
