// The tool router before any vault exists: names, argument errors, and the empty answers that create
// nothing on disk.

#include <gtest/gtest.h>

#include "RecallTestSupport.h"
#include "recall/MCPServer.h"

namespace tavorin::recall {
namespace {

using testing::TempDir;

Json payloadOf(const Json& result) {
    return Json::parse(result["content"][0]["text"].get<std::string>());
}

class MCPRouterNoVaultTest : public ::testing::Test {
  protected:
    Json call(const std::string& name, const Json& arguments = Json::object()) {
        const Json result = server.dispatchTool(name, arguments);
        EXPECT_EQ(result["content"].size(), 1u) << name << ": no image without a vault";
        return result;
    }

    TempDir dir;
    std::filesystem::path database = dir / "Tavorin" / "vault.sqlite";
    MCPServer server{database, std::nullopt, nullptr};
};

TEST_F(MCPRouterNoVaultTest, ErrorsBeforeTheVaultIsLookedAt) {
    struct Case {
        const char* tool;
        Json arguments;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no_such_tool", Json::object(), "Unknown tool 'no_such_tool'."},
        {"Search_Screen_Memory", Json::object(), "Unknown tool 'Search_Screen_Memory'."},
        {"search_screen_memory", Json::object(), "Missing non-empty 'query' string."},
        {"search_screen_memory", Json{{"query", " \t\n"}}, "Missing non-empty 'query' string."},
        {"search_memory", Json{{"query", 42}}, "Missing non-empty 'query' string."},
        {"get_screen_frame", Json::object(), "Missing required integer 'frame_id'."},
        {"get_screen_frame", Json{{"frame_id", "abc"}}, "Missing required integer 'frame_id'."},
        {"get_screen_frame", Json{{"frame_id", nullptr}}, "Missing required integer 'frame_id'."},
        {"get_screen_frame", Json{{"frame_id", "42"}}, "Tavorin vault database does not exist yet."},
        {"get_screen_frame", Json{{"frame_id", 42}, {"crop", "nonsense"}, {"format", "gif"}},
         "Tavorin vault database does not exist yet."},
    };
    for (const auto& c : cases) {
        const Json result = call(c.tool, c.arguments);
        EXPECT_EQ(result["isError"], true) << c.tool;
        EXPECT_EQ(payloadOf(result), (Json{{"error", c.error}})) << c.tool << " " << c.arguments.dump();
    }
}

TEST_F(MCPRouterNoVaultTest, EmptyAnswersWithoutAVault) {
    const std::string note = "Tavorin vault has not recorded any frames yet.";
    struct Case {
        const char* tool;
        Json arguments;
        Json payload;
    };
    const std::vector<Case> cases = {
        {"search_screen_memory", Json{{"query", "  spaced  "}},
         Json{{"query", "  spaced  "}, {"count", 0}, {"matches", Json::array()}, {"note", note}}},
        {"search_screen", Json{{"query", "x"}, {"since_minutes", nullptr}, {"limit", "7"}},
         Json{{"query", "x"}, {"count", 0}, {"matches", Json::array()}, {"note", note}}},
        {"recent_activity", Json::object(),
         Json{{"minutes", 30},
              {"count", 0},
              {"frames", Json::array()},
              {"captures", Json::array()},
              {"note", note}}},
        {"get_recent_context", Json{{"minutes", 0}},
         Json{{"minutes", 1},
              {"count", 0},
              {"frames", Json::array()},
              {"captures", Json::array()},
              {"note", note}}},
        {"get_context_window", Json{{"minutes", 20'000}},
         Json{{"minutes", 10'080},
              {"count", 0},
              {"frames", Json::array()},
              {"captures", Json::array()},
              {"note", note}}},
        {"list_captured_apps", Json{{"date", "2026-01-31"}},
         Json{{"apps", Json::array()}, {"episodes", Json::array()}, {"count", 0}}},
        {"get_daily_summary", Json::object(),
         Json{{"apps", Json::array()}, {"episodes", Json::array()}, {"count", 0}}},
    };
    for (const auto& c : cases) {
        const Json result = call(c.tool, c.arguments);
        EXPECT_EQ(result["isError"], false) << c.tool;
        EXPECT_EQ(payloadOf(result), c.payload) << c.tool;
    }
}

TEST_F(MCPRouterNoVaultTest, StatusWithoutAVaultHasFifteenMembersAndCreatesNothing) {
    const Json status = payloadOf(call("get_status"));
    EXPECT_EQ(status, (Json{{"databasePath", database.string()},
                            {"databaseExists", false},
                            {"frameCount", 0},
                            {"captureCount", 0},
                            {"episodeCount", 0},
                            {"documentCount", 0},
                            {"chunkCount", 0},
                            {"databaseSizeBytes", 0},
                            {"chunksSizeBytes", 0},
                            {"totalStorageBytes", 0},
                            {"latestCaptureAt", nullptr},
                            {"distinctApps", Json::array()},
                            {"networkBytesSent", 0},
                            {"privacyMode", "aes-256-gcm-local-wal"},
                            {"audioCaptureMode", "off_section_201_stgb"}}));
    EXPECT_EQ(status.size(), 15u);
    EXPECT_FALSE(std::filesystem::exists(database.parent_path()))
        << "no vault directory, file or key is created";
}

TEST_F(MCPRouterNoVaultTest, UnadvertisedNamesAreServedThroughHandleLine) {
    const auto reply = server.handleLine(
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"search_screen","arguments":{"query":"a/b"}}})");
    ASSERT_TRUE(reply);
    const Json response = Json::parse(*reply);
    EXPECT_EQ(response["id"], 3);
    EXPECT_EQ(response["result"]["isError"], false);
    EXPECT_EQ(payloadOf(response["result"])["query"], "a/b");
    EXPECT_NE(reply->find(R"(\\\/)"), std::string::npos)
        << "the slash is escaped inside the text, and again outside";
}

}  // namespace
}  // namespace tavorin::recall
