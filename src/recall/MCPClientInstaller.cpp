#include "recall/MCPClientInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/Bytes.h"
#include "util/Files.h"
#include "util/Json.h"
#include "vault/VaultCrypto.h"

#ifndef TAVORIN_INSTALL_PREFIX
#define TAVORIN_INSTALL_PREFIX "/usr/local"
#endif

namespace tavorin::recall {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

fs::path configHomeFor(const fs::path& homeDirectory) {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
    return homeDirectory / ".config";
}

bool fileExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// People keep configuration files as links into a dotfiles repository: follow the chain to the file that
// really holds the bytes, so that replacing it leaves the link in place.
fs::path resolveLinks(fs::path path) {
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(path, ec); ++hops) {
        const fs::path next = fs::read_symlink(path, ec);
        if (ec) break;
        path = (next.is_absolute() ? next : path.parent_path() / next).lexically_normal();
    }
    return path;
}

// Creates the missing directories of `dir` owner-only; existing ones (the agent's own) keep their modes.
void createMissingDirectories(const fs::path& dir) {
    if (dir.empty() || fileExists(dir)) return;
    createMissingDirectories(dir.parent_path());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throwErrno(errno, "cannot create directory " + dir.string());
}

Bytes readWholeFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno(errno, "cannot read " + path.string());
    Bytes out;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            throwErrno(saved, "cannot read " + path.string());
        }
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    return out;
}

std::string newUUID() {
    Bytes b = vault::VaultCrypto::randomBytes(16);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0xF]);
    }
    return out;
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

Json serverEntry(const std::string& executablePath) {
    return Json{{"command", executablePath}, {"args", Json::array({"--mcp"})}};
}

// Pretty-printed, keys sorted (nlohmann's objects are ordered maps), slashes and non-ASCII as they are.
std::string prettyJson(const Json& value) {
    return value.dump(2, ' ', false);
}

bool isExecutableFile(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string_view toString(MCPClientApp client) {
    switch (client) {
        case MCPClientApp::cursor:
            return "Cursor";
        case MCPClientApp::claudeCode:
            return "Claude Code";
        case MCPClientApp::claudeDesktop:
            return "Claude Desktop";
        case MCPClientApp::antigravity:
            return "Antigravity";
    }
    return "";
}

std::optional<MCPClientApp> mcpClientAppFromString(std::string_view name) {
    for (const auto client : allMCPClientApps) {
        if (toString(client) == name) return client;
    }
    return std::nullopt;
}

fs::path defaultConfigURL(MCPClientApp client, const fs::path& homeDirectory) {
    switch (client) {
        case MCPClientApp::cursor:
            return homeDirectory / ".cursor" / "mcp.json";
        case MCPClientApp::claudeCode:
            return homeDirectory / ".claude.json";
        case MCPClientApp::claudeDesktop:
            return configHomeFor(homeDirectory) / "Claude" / "claude_desktop_config.json";
        case MCPClientApp::antigravity: {
            const fs::path primary = homeDirectory / ".gemini" / "antigravity" / "mcp_config.json";
            const fs::path older = homeDirectory / ".gemini" / "config" / "mcp_config.json";
            if (fileExists(primary)) return primary;
            if (fileExists(older)) return older;
            return primary;
        }
    }
    return {};
}

std::string displayPath(MCPClientApp client) {
    switch (client) {
        case MCPClientApp::cursor:
            return "~/.cursor/mcp.json";
        case MCPClientApp::claudeCode:
            return "~/.claude.json";
        case MCPClientApp::antigravity:
            return "~/.gemini/antigravity/mcp_config.json";
        case MCPClientApp::claudeDesktop: {
            const fs::path home = files::homeDirectory();
            const fs::path file = configHomeFor(home) / "Claude" / "claude_desktop_config.json";
            const fs::path relative = file.lexically_relative(home);
            if (!home.empty() && !relative.empty() && *relative.begin() != "..")
                return "~/" + relative.string();
            return file.string();
        }
    }
    return {};
}

MCPClientInstallerError::MCPClientInstallerError(Kind kind, std::string payload,
                                                 const std::string& description)
    : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}

MCPClientInstallerError MCPClientInstallerError::invalidExistingJSON(const std::string& path) {
    return {Kind::invalidExistingJSON, path,
            "Existing MCP config at " + path + " is not a valid JSON object."};
}

MCPClientInstallerError MCPClientInstallerError::writeFailed(const std::string& detail) {
    return {Kind::writeFailed, detail, "Failed to write MCP config: " + detail};
}

MCPInstallReceipt MCPClientInstaller::install(MCPClientApp client, const std::string& executablePath,
                                              const std::optional<fs::path>& configURLOverride,
                                              const fs::path& homeDirectory) {
    const fs::path target = configURLOverride ? *configURLOverride : defaultConfigURL(client, homeDirectory);
    const fs::path file = resolveLinks(target);
    const fs::path directory = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    createMissingDirectories(directory);

    Json config = Json::object();
    std::optional<fs::path> backup;
    if (fileExists(file)) {
        const Bytes previous = readWholeFile(file);
        if (!previous.empty()) {
            Json parsed = Json::parse(previous.begin(), previous.end(), nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) {
                throw MCPClientInstallerError::invalidExistingJSON(target.string());
            }
            config = std::move(parsed);
        }
        fs::path backupPath = target;
        backupPath += ".bak";
        files::writeFileAtomically(backupPath, previous, 0600);
        ::chmod(backupPath.c_str(), 0600);
        backup = backupPath;
    }

    Json servers = config.contains("mcpServers") && config["mcpServers"].is_object() ? config["mcpServers"]
                                                                                     : Json::object();
    servers["tavorin"] = serverEntry(executablePath);
    config["mcpServers"] = std::move(servers);
    const std::string text = prettyJson(config);

    const fs::path temporary = directory / (".tmp_mcp_" + newUUID());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throwErrno(errno, "cannot create " + temporary.string());
    if (!writeAll(fd, text) || ::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        throwErrno(saved, "cannot write " + temporary.string());
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        throw MCPClientInstallerError::writeFailed("rename errno " + std::to_string(saved));
    }
    ::chmod(file.c_str(), 0600);
    return MCPInstallReceipt{client, target, backup, executablePath};
}

std::string MCPClientInstaller::defaultExecutablePath(const fs::path& runningExecutable,
                                                      const fs::path& installPrefix) {
    const bool runningIsTavorin =
        runningExecutable.filename() == "tavorin" && isExecutableFile(runningExecutable);
    if (runningIsTavorin && runningExecutable.parent_path().filename() == "bin")
        return runningExecutable.string();
    const fs::path installed = installPrefix / "bin" / "tavorin";
    if (isExecutableFile(installed)) return installed.string();
    if (runningIsTavorin) return runningExecutable.string();
    return installed.string();
}

std::string MCPClientInstaller::defaultExecutablePath() {
    std::error_code ec;
    const fs::path running = fs::read_symlink("/proc/self/exe", ec);
    return defaultExecutablePath(ec ? fs::path() : running, fs::path(TAVORIN_INSTALL_PREFIX));
}

std::string MCPClientInstaller::snippet(const std::string& executablePath) {
    try {
        return prettyJson(Json{{"mcpServers", {{"tavorin", serverEntry(executablePath)}}}});
    } catch (...) {
        return "{}";
    }
}

bool MCPClientInstaller::isConnected(MCPClientApp client, const fs::path& homeDirectory) {
    const auto bytes = files::readFile(defaultConfigURL(client, homeDirectory), 64u << 20);
    if (!bytes) return false;
    const Json config = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!config.is_object()) return false;
    const auto servers = config.find("mcpServers");
    if (servers == config.end() || !servers->is_object()) return false;
    const auto entry = servers->find("tavorin");
    if (entry == servers->end() || !entry->is_object()) return false;
    const auto command = entry->find("command");
    return command != entry->end() && command->is_string() && !command->get_ref<const std::string&>().empty();
}

}  // namespace tavorin::recall
