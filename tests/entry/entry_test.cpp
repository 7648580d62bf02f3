// The executable's choice of mode and the MCP mode's options.

#include <gtest/gtest.h>

#include "entry/TavorinMain.h"

namespace tavorin::entry {
namespace {

namespace fs = std::filesystem;

TEST(TavorinMain, ParseFlagValueTakesTheArgumentAfterTheFirstFlag) {
    const std::vector<std::string> args = {"tavorin", "--render-web-screenshots", "/a",
                                           "--render-web-screenshots", "/b"};
    EXPECT_EQ(parseFlagValue("--render-web-screenshots", args), "/a");
    EXPECT_EQ(parseFlagValue("--db", {"tavorin", "--db"}), std::nullopt);
    EXPECT_EQ(parseFlagValue("--db", {"tavorin", "--db", "--no-socket"}), "--no-socket");
    EXPECT_EQ(parseFlagValue("--db", {"tavorin", "--db=/x"}), std::nullopt);
    EXPECT_EQ(parseFlagValue("--db", {}), std::nullopt);
}

TEST(TavorinMain, ChoosesTheModeInOrder) {
    struct Case {
        std::vector<std::string> args;
        RunMode mode;
    };
    const std::vector<Case> cases = {
        {{"tavorin", "--render-web-screenshots", "/out", "--mcp"}, RunMode::mcp},
        {{"/usr/local/bin/tavorin-mcp"}, RunMode::mcp},
        {{"tavorin-mcp", "--render-demo-video", "/v.mp4"}, RunMode::mcp},
        {{"/usr/bin/tavorin-mcp2"}, RunMode::application},
        {{"tavorin", "--render-demo-video", "/v.mp4", "--render-web-screenshots"}, RunMode::renderDemoVideo},
        {{"tavorin", "--render-web-screenshots", "/s", "--render-demo-video", "/v"},
         RunMode::renderWebScreenshots},
        {{"tavorin", "--mcp=1"}, RunMode::application},
        {{"tavorin", "--MCP"}, RunMode::application},
        {{"tavorin", "--demo-vault"}, RunMode::application},
        {{}, RunMode::application},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseMode(c.args), c.mode) << ::testing::PrintToString(c.args);
    }
}

TEST(TavorinMain, MCPOptionsFromFlagsAndEnvironment) {
    const fs::path vault = "/home/u/.local/share/Tavorin";
    const fs::path cwd = fs::current_path();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* environment;
        MCPModeOptions expected;
    };
    const std::vector<Case> cases = {
        {"defaults", {"tavorin", "--mcp"}, nullptr, {vault / "vault.sqlite", vault / "mcp.sock"}},
        {"--db disables forwarding",
         {"tavorin", "--mcp", "--db", "/tmp/v.sqlite"},
         "/run/x.sock",
         {"/tmp/v.sqlite", std::nullopt}},
        {"relative --db",
         {"tavorin", "--mcp", "--db", "rel/v.sqlite"},
         nullptr,
         {cwd / "rel/v.sqlite", std::nullopt}},
        {"--db as the last argument is absent",
         {"tavorin", "--mcp", "--db"},
         nullptr,
         {vault / "vault.sqlite", vault / "mcp.sock"}},
        {"--db takes --no-socket as its value",
         {"tavorin", "--mcp", "--db", "--no-socket"},
         nullptr,
         {cwd / "--no-socket", std::nullopt}},
        {"--no-socket",
         {"tavorin", "--mcp", "--no-socket"},
         "/run/x.sock",
         {vault / "vault.sqlite", std::nullopt}},
        {"socket from the environment",
         {"tavorin", "--mcp"},
         " /run/x.sock\n",
         {vault / "vault.sqlite", "/run/x.sock"}},
        {"blank environment", {"tavorin", "--mcp"}, " \t\n", {vault / "vault.sqlite", vault / "mcp.sock"}},
        // An agent's configuration can pass an empty value (an unset variable in a wrapper script): the
        // process must still serve, from a path that holds no vault, and never forward.
        {"empty --db", {"tavorin", "--mcp", "--db", ""}, "/run/x.sock", {"", std::nullopt}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mcpModeOptions(c.args, c.environment, vault), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tavorin::entry
