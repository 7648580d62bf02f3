// Writing our entry into agents' configuration files in a temporary home: exact JSON, backups, modes,
// links, and the files we refuse to touch.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "RecallTestSupport.h"
#include "recall/MCPClientInstaller.h"
#include "util/Json.h"

namespace tavorin::recall {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

class ClientInstallerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home = dir / "home";
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }

    std::vector<std::string> leftovers(const fs::path& directory) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) {
            if (entry.path().filename().string().rfind(".tmp_mcp_", 0) == 0)
                names.push_back(entry.path().filename());
        }
        return names;
    }

    TempDir dir;
    fs::path home;
    const std::string command = "/opt/tavorin/bin/tavorin";
};

const std::string freshFile =
    "{\n"
    "  \"mcpServers\": {\n"
    "    \"tavorin\": {\n"
    "      \"args\": [\n"
    "        \"--mcp\"\n"
    "      ],\n"
    "      \"command\": \"/opt/tavorin/bin/tavorin\"\n"
    "    }\n"
    "  }\n"
    "}";

TEST_F(ClientInstallerTest, EachClientGetsItsOwnFileWithTheExactEntry) {
    struct Case {
        MCPClientApp client;
        fs::path file;
    };
    const std::vector<Case> cases = {
        {MCPClientApp::cursor, home / ".cursor/mcp.json"},
        {MCPClientApp::claudeCode, home / ".claude.json"},
        {MCPClientApp::claudeDesktop, home / ".config/Claude/claude_desktop_config.json"},
        {MCPClientApp::antigravity, home / ".gemini/antigravity/mcp_config.json"},
    };
    for (const auto& c : cases) {
        const MCPInstallReceipt receipt = MCPClientInstaller::install(c.client, command, std::nullopt, home);
        EXPECT_EQ(receipt, (MCPInstallReceipt{c.client, c.file, std::nullopt, command}))
            << toString(c.client);
        EXPECT_EQ(readText(c.file), freshFile) << toString(c.client);
        EXPECT_EQ(testing::fileMode(c.file), 0600u);
        if (c.file.parent_path() != home) {
            EXPECT_EQ(testing::fileMode(c.file.parent_path()), 0700u) << "created owner-only";
        }
        EXPECT_TRUE(MCPClientInstaller::isConnected(c.client, home));
        EXPECT_TRUE(leftovers(c.file.parent_path()).empty());
    }
}

TEST_F(ClientInstallerTest, KeepsEverythingElseAndBacksUpThePreviousBytes) {
    const fs::path file = home / ".cursor" / "mcp.json";
    fs::create_directories(file.parent_path());
    ::chmod(file.parent_path().c_str(), 0755);
    const std::string previous =
        R"({"theme":"dark","mcpServers":{"other":{"command":"x","args":[]},"tavorin":{"command":"old","env":{"A":"1"}}},"n":1.5})";
    writeText(file, previous);
    ::chmod(file.c_str(), 0644);

    const auto receipt = MCPClientInstaller::install(MCPClientApp::cursor, command, std::nullopt, home);
    ASSERT_EQ(receipt.backupURL, home / ".cursor" / "mcp.json.bak");
    EXPECT_EQ(readText(*receipt.backupURL), previous);
    EXPECT_EQ(testing::fileMode(*receipt.backupURL), 0600u);
    EXPECT_EQ(testing::fileMode(file), 0600u);
    EXPECT_EQ(testing::fileMode(file.parent_path()), 0755u) << "the agent's own directory keeps its mode";

    const Json written = Json::parse(readText(file));
    EXPECT_EQ(written, Json::parse(R"({"theme":"dark","n":1.5,"mcpServers":{"other":{"command":"x","args":[]},
                                     "tavorin":{"command":"/opt/tavorin/bin/tavorin","args":["--mcp"]}}})"))
        << "the old tavorin entry is replaced whole";

    // A second install backs up the file as it is now.
    const std::string now = readText(file);
    MCPClientInstaller::install(MCPClientApp::cursor, "/usr/bin/tavorin", std::nullopt, home);
    EXPECT_EQ(readText(*receipt.backupURL), now);
}

TEST_F(ClientInstallerTest, RefusesFilesThatAreNotAJSONObjectAndTouchesNothing) {
    for (const std::string& content : {std::string("[1,2]"), std::string("mcpServers = 1"),
                                       std::string("\"text\""), std::string("{\"a\":")}) {
        const fs::path file = dir / "config.json";
        writeText(file, content);
        try {
            MCPClientInstaller::install(MCPClientApp::cursor, command, file, home);
            FAIL() << content;
        } catch (const MCPClientInstallerError& error) {
            EXPECT_EQ(error.kind(), MCPClientInstallerError::Kind::invalidExistingJSON);
            EXPECT_EQ(std::string(error.what()),
                      "Existing MCP config at " + file.string() + " is not a valid JSON object.");
        }
        EXPECT_EQ(readText(file), content);
        EXPECT_FALSE(fs::exists(dir / "config.json.bak"));
    }
}

TEST_F(ClientInstallerTest, EmptyFileIsAnEmptyObjectAndOddServersAreReplaced) {
    const fs::path file = dir / "empty.json";
    writeText(file, "");
    const auto receipt = MCPClientInstaller::install(MCPClientApp::claudeCode, command, file, home);
    ASSERT_TRUE(receipt.backupURL);
    EXPECT_EQ(fs::file_size(*receipt.backupURL), 0u);
    EXPECT_EQ(readText(file), freshFile);

    writeText(file, R"({"mcpServers":"nope"})");
    MCPClientInstaller::install(MCPClientApp::claudeCode, command, file, home);
    EXPECT_EQ(readText(file), freshFile);
}

TEST_F(ClientInstallerTest, SlashesAndNonASCIIAreWrittenPlainly) {
    const fs::path file = dir / "c.json";
    MCPClientInstaller::install(MCPClientApp::cursor, "/home/jörg/bin/tavorin", file, home);
    const std::string text = readText(file);
    EXPECT_NE(text.find(R"("command": "/home/jörg/bin/tavorin")"), std::string::npos) << text;
    EXPECT_EQ(text.find("\\/"), std::string::npos);
}

TEST_F(ClientInstallerTest, LinkedConfigurationIsUpdatedAtItsTarget) {
    const fs::path dotfiles = dir / "dotfiles";
    fs::create_directories(dotfiles);
    const fs::path real = dotfiles / "claude.json";
    writeText(real, R"({"keep":true})");
    fs::create_symlink(real, home / ".claude.json");

    const auto receipt = MCPClientInstaller::install(MCPClientApp::claudeCode, command, std::nullopt, home);
    EXPECT_TRUE(fs::is_symlink(home / ".claude.json")) << "the link stays";
    EXPECT_EQ(Json::parse(readText(real))["keep"], true);
    EXPECT_EQ(Json::parse(readText(real))["mcpServers"]["tavorin"]["command"], command);
    EXPECT_EQ(receipt.configURL, home / ".claude.json");
    EXPECT_EQ(readText(*receipt.backupURL), R"({"keep":true})");
    EXPECT_TRUE(leftovers(dotfiles).empty());
    EXPECT_TRUE(MCPClientInstaller::isConnected(MCPClientApp::claudeCode, home));

    // A link whose target does not exist yet: the target is created, the link kept.
    const fs::path later = dotfiles / "cursor.json";
    fs::create_directories(home / ".cursor");
    fs::create_symlink("../../dotfiles/cursor.json", home / ".cursor" / "mcp.json");
    MCPClientInstaller::install(MCPClientApp::cursor, command, std::nullopt, home);
    EXPECT_TRUE(fs::is_symlink(home / ".cursor" / "mcp.json"));
    EXPECT_EQ(readText(later), freshFile);
}

TEST_F(ClientInstallerTest, AntigravityPrefersItsCurrentFileThenTheOlderOne) {
    const fs::path primary = home / ".gemini/antigravity/mcp_config.json";
    const fs::path older = home / ".gemini/config/mcp_config.json";
    EXPECT_EQ(defaultConfigURL(MCPClientApp::antigravity, home), primary);
    fs::create_directories(older.parent_path());
    writeText(older, "{}");
    EXPECT_EQ(MCPClientInstaller::install(MCPClientApp::antigravity, command, std::nullopt, home).configURL,
              older);
    EXPECT_FALSE(fs::exists(primary));
    fs::create_directories(primary.parent_path());
    writeText(primary, "{}");
    EXPECT_EQ(defaultConfigURL(MCPClientApp::antigravity, home), primary);
    EXPECT_EQ(displayPath(MCPClientApp::antigravity), "~/.gemini/antigravity/mcp_config.json");
}

TEST_F(ClientInstallerTest, ClaudeDesktopLivesInTheXDGConfigDirectory) {
    EXPECT_EQ(displayPath(MCPClientApp::claudeDesktop), "~/.config/Claude/claude_desktop_config.json");
    const fs::path xdg = dir / "xdg";
    ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    EXPECT_EQ(defaultConfigURL(MCPClientApp::claudeDesktop, home), xdg / "Claude/claude_desktop_config.json");
    EXPECT_EQ(displayPath(MCPClientApp::claudeDesktop), (xdg / "Claude/claude_desktop_config.json").string());
    ::setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
    EXPECT_EQ(displayPath(MCPClientApp::claudeDesktop), "~/cfg/Claude/claude_desktop_config.json");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(defaultConfigURL(MCPClientApp::claudeDesktop, home),
              home / ".config/Claude/claude_desktop_config.json");
    EXPECT_EQ(displayPath(MCPClientApp::cursor), "~/.cursor/mcp.json");
    EXPECT_EQ(displayPath(MCPClientApp::claudeCode), "~/.claude.json");
}

TEST_F(ClientInstallerTest, ConnectionTestLooksOnlyAtTheCommand) {
    const fs::path file = home / ".claude.json";
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"mcpServers":{"tavorin":{"command":"/does/not/exist"}}})", true},
        {R"({"mcpServers":{"tavorin":{"command":""}}})", false},
        {R"({"mcpServers":{"tavorin":{"command":7}}})", false},
        {R"({"mcpServers":{"tavorin":"x"}})", false},
        {R"({"mcpServers":[]})", false},
        {R"({"other":1})", false},
        {"not json", false},
    };
    for (const auto& [content, expected] : cases) {
        writeText(file, content);
        EXPECT_EQ(MCPClientInstaller::isConnected(MCPClientApp::claudeCode, home), expected) << content;
    }
    fs::remove(file);
    EXPECT_FALSE(MCPClientInstaller::isConnected(MCPClientApp::claudeCode, home));
}

TEST_F(ClientInstallerTest, SnippetIsTheSortedPrettyEntry) {
    EXPECT_EQ(MCPClientInstaller::snippet(command), freshFile);
    const std::string snippet = MCPClientInstaller::snippet("/x");
    EXPECT_LT(snippet.find("\"args\""), snippet.find("\"command\""));
}

TEST_F(ClientInstallerTest, NamesRoundTrip) {
    for (const auto client : allMCPClientApps) EXPECT_EQ(mcpClientAppFromString(toString(client)), client);
    EXPECT_EQ(toString(MCPClientApp::claudeDesktop), "Claude Desktop");
    EXPECT_EQ(mcpClientAppFromString("cursor"), std::nullopt);
}

TEST_F(ClientInstallerTest, DefaultExecutableIsOneThatExistsHere) {
    const auto executable = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        writeText(path, "#!/bin/sh\n");
        ::chmod(path.c_str(), 0755);
    };
    const fs::path installed = dir / "usr" / "bin" / "tavorin";
    const fs::path prefix = dir / "prefix";
    const fs::path build = dir / "src" / "build" / "tavorin";
    executable(installed);
    executable(build);

    EXPECT_EQ(MCPClientInstaller::defaultExecutablePath(installed, prefix), installed.string())
        << "an installed copy";
    EXPECT_EQ(MCPClientInstaller::defaultExecutablePath(build, prefix), build.string())
        << "a build tree, with nothing installed under the prefix";
    executable(prefix / "bin" / "tavorin");
    EXPECT_EQ(MCPClientInstaller::defaultExecutablePath(build, prefix), (prefix / "bin" / "tavorin").string())
        << "the installed one is preferred to a build tree";
    EXPECT_EQ(MCPClientInstaller::defaultExecutablePath(dir / "other" / "test_binary", prefix),
              (prefix / "bin" / "tavorin").string());
    const std::string running = MCPClientInstaller::defaultExecutablePath();
    EXPECT_FALSE(running.empty());
}

}  // namespace
}  // namespace tavorin::recall
