// `tavorin --mcp` as agents start it: a real process on pipes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "../recall/CatalogueGolden.h"
#include "../recall/RecallTestSupport.h"
#include "ProcessSupport.h"
#include "util/Json.h"

namespace tavorin::entry {
namespace {

namespace fs = std::filesystem;

class MCPProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* binary = std::getenv("TAVORIN_BINARY");
        ASSERT_NE(binary, nullptr) << "TAVORIN_BINARY names the built executable";
        executable = binary;
        // A home of its own: no real vault, keychain or socket is ever looked at.
        environment = {"HOME=" + (home / "home").string(), "XDG_DATA_HOME=" + (home / "data").string(),
                       "XDG_CONFIG_HOME=" + (home / "config").string(),
                       "DBUS_SESSION_BUS_ADDRESS=", "TAVORIN_MCP_SOCK="};
    }

    recall::testing::TempDir home;
    std::string executable;
    std::vector<std::string> environment;
};

const std::string toolsList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                              "\n";

TEST_F(MCPProcessTest, PrintsTheCatalogueAndExitsZeroAtEndOfInput) {
    const auto result = testing::runProcess({executable, "--mcp"}, toolsList, environment);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, std::string(recall::testing::toolsListReply) + "\n");
    EXPECT_FALSE(fs::exists(home / "data" / "Tavorin")) << "nothing is created by listing tools";
}

TEST_F(MCPProcessTest, TheLinkNamedTavorinMcpServesWithoutTheFlag) {
    const fs::path link = fs::path(executable).parent_path() / "tavorin-mcp";
    ASSERT_TRUE(fs::is_symlink(link)) << "the build puts tavorin-mcp beside tavorin";
    const auto result = testing::runProcess({link.string()}, toolsList, environment);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, std::string(recall::testing::toolsListReply) + "\n");
}

TEST_F(MCPProcessTest, AnswersFromTheGivenDatabaseAndRendersNothing) {
    const auto result =
        testing::runProcess({executable, "--render-web-screenshots", (home / "shots").string(), "--mcp",
                             "--db", (home / "v.sqlite").string()},
                            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_status"}})"
                            "\n",
                            environment);
    EXPECT_EQ(result.exitStatus, 0);
    const Json response = Json::parse(result.output);
    const Json status = Json::parse(response["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(status["databasePath"], (home / "v.sqlite").string());
    EXPECT_EQ(status["databaseExists"], false);
    EXPECT_FALSE(fs::exists(home / "shots"));
}

TEST_F(MCPProcessTest, SurvivesAClosedOutput) {
    std::string input;
    for (int i = 0; i < 200; ++i) input += toolsList;
    const auto result = testing::runProcess({executable, "--mcp"}, input, environment, /*closeOutput=*/true);
    EXPECT_EQ(result.signal, 0) << "not ended by SIGPIPE";
    EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
}  // namespace tavorin::entry
