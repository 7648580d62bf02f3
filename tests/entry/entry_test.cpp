// The executable's choice of mode and the MCP mode's options.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

// libtesseract, loaded with the desktop module, runs its parallel regions on the reading thread only when
// it finds the region entry points in the module before libgomp: the module must export them, though it
// hides every other symbol of the libraries it is built from.
TEST(DesktopModule, ExportsTheOpenMPRegionEntryPoints) {
    const char* module = std::getenv("TAVORIN_DESKTOP_MODULE");
    ASSERT_NE(module, nullptr);
    std::FILE* pipe = ::popen(("nm -D --defined-only '" + std::string(module) + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) symbols.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0);
    for (const char* name : {"GOMP_parallel", "GOMP_parallel_sections", "GOMP_sections_next", "GOMP_sections_end_nowait"})
        EXPECT_NE(symbols.find(std::string(" T ") + name + "\n"), std::string::npos) << name;
}

}  // namespace
}  // namespace tavorin::entry
