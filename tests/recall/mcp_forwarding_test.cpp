// The stand-alone server's forwarding of tools/call to the running application over the socket.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RecallTestSupport.h"
#include "SocketTestSupport.h"
#include "recall/MCPServer.h"
#include "recall/MCPUnixSocketBridge.h"

namespace tavorin::recall {
namespace {

using testing::TempDir;

class MCPForwardingTest : public ::testing::Test {
  protected:
    // The "application": a bridge whose answer the test chooses, counting what reaches it.
    void startApplication(std::function<std::optional<std::string>(const std::string&)> answer) {
        application =
            std::make_unique<MCPUnixSocketBridge>(socketPath, [this, answer](const std::string& line) {
                ++forwarded;
                lastRequest = line;
                return answer(line);
            });
        application->start();
    }

    TempDir dir;
    std::filesystem::path socketPath = dir / "app" / "mcp.sock";
    std::unique_ptr<MCPUnixSocketBridge> application;
    std::atomic<int> forwarded{0};
    std::string lastRequest;
    MCPServer standalone{dir / "missing" / "vault.sqlite", socketPath, nullptr};
};

const std::string searchCall =
    R"(  {"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"search_screen_memory","arguments":{"query":"q"}}}  )";

Json localSearchPayload(const std::string& reply) {
    const Json response = Json::parse(reply);
    return Json::parse(response["result"]["content"][0]["text"].get<std::string>());
}

TEST_F(MCPForwardingTest, ApplicationReplyIsReturnedUnchanged) {
    // Unsorted keys prove that the reply is passed on as text, not parsed and rewritten.
    const std::string canned = R"({"result":{"forwarded":true},"jsonrpc":"2.0","id":11})";
    startApplication([&](const std::string&) { return canned; });
    EXPECT_EQ(standalone.handleLine(searchCall), canned);
    EXPECT_EQ(forwarded, 1);
    EXPECT_EQ(
        lastRequest,
        R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"search_screen_memory","arguments":{"query":"q"}}})"
        "\n")
        << "the trimmed request plus the bridge's line feed";

    // Even a call without a tool name goes to the application first, and its JSON-RPC error is used.
    const std::string appError =
        R"({"error":{"code":-32602,"message":"from the app"},"id":2,"jsonrpc":"2.0"})";
    application->stop();
    startApplication([&](const std::string&) { return appError; });
    EXPECT_EQ(standalone.handleLine(R"({"id":2,"method":"tools/call","params":{}})"), appError);
}

// What the application's own server answers for a tool it does not know (the tool router's error
// payload, written as the server writes every response).
std::string unknownToolReply(const std::string& tool) {
    const Json result = MCPServer::makeToolPayload(Json{{"error", "Unknown tool '" + tool + "'."}}, true);
    return MCPServer::serializeResponse(11, &result, nullptr);
}

TEST_F(MCPForwardingTest, UnusableRepliesAreAnsweredLocally) {
    const std::vector<std::pair<const char*, std::function<std::optional<std::string>(const std::string&)>>>
        cases = {
            {"no reply", [](const std::string&) { return std::nullopt; }},
            {"blank reply", [](const std::string&) { return std::optional<std::string>("   "); }},
            {"the application does not know the tool",
             [](const std::string&) {
                 return std::optional<std::string>(unknownToolReply("search_screen_memory"));
             }},
        };
    for (const auto& [name, answer] : cases) {
        startApplication(answer);
        const auto reply = standalone.handleLine(searchCall);
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(localSearchPayload(*reply)["note"], "Tavorin vault has not recorded any frames yet.")
            << name;
        EXPECT_EQ(Json::parse(*reply)["id"], 11) << name;
        application->stop();
    }
    EXPECT_EQ(forwarded, 3);
}

// Only the shape of the application's answer says it does not know the tool; the words themselves may
// be anywhere in a real answer (a frame that showed this very test, an error about something else).
TEST_F(MCPForwardingTest, RepliesThatMerelyContainTheWordsAreUsedUnchanged) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"in recognised text",
         R"({"id":11,"jsonrpc":"2.0","result":{"content":[{"text":"{\"results\":[{\"ocrText\":\"Unknown tool 'grep'\"}]}","type":"text"}],"isError":false}})"},
        {"in a bare result", R"({"id":11,"result":{"ocr":"Unknown tool 'grep'"}})"},
        {"another tool's name in the error", unknownToolReply("get_status")},
        {"an error payload with more to say",
         R"({"id":11,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":\"Unknown tool 'search_screen_memory'.\",\"frame\":1}","type":"text"}],"isError":true}})"},
        {"not JSON at all", "Unknown tool 'search_screen_memory'."},
    };
    for (const auto& [name, canned] : cases) {
        startApplication([canned](const std::string&) { return std::optional<std::string>(canned); });
        EXPECT_EQ(standalone.handleLine(searchCall), canned) << name;
        application->stop();
    }
}

TEST_F(MCPForwardingTest, AToolTheApplicationDoesNotKnowIsAnsweredHere) {
    // The application's real server behind the bridge, asked for a tool only this process would know
    // (an older application, say): its answer has the shape of an unknown tool, so the call is answered
    // here.
    auto appServer = std::make_shared<MCPServer>(dir / "app" / "vault.sqlite", std::nullopt, nullptr);
    std::string appAnswer;
    startApplication([&](const std::string& line) {
        auto reply = appServer->handleLine(line);
        appAnswer = reply.value_or("");
        return reply;
    });
    const auto reply = standalone.handleLine(
        R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"no_such_tool"}})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(forwarded, 1);
    EXPECT_NE(appAnswer.find("Unknown tool 'no_such_tool'."), std::string::npos);
    EXPECT_EQ(localSearchPayload(*reply)["error"], "Unknown tool 'no_such_tool'.");
}

TEST_F(MCPForwardingTest, NoApplicationMeansALocalAnswer) {
    const auto reply = standalone.handleLine(searchCall);
    ASSERT_TRUE(reply);
    EXPECT_EQ(localSearchPayload(*reply)["count"], 0);
}

TEST_F(MCPForwardingTest, OnlyToolCallsAreForwardedAndNeverWithoutASocketPath) {
    startApplication([](const std::string&) {
        return std::optional<std::string>(R"({"id":1,"jsonrpc":"2.0","result":{}})");
    });
    for (const char* line :
         {R"({"id":1,"method":"ping"})", R"({"id":1,"method":"tools/list"})",
          R"({"id":1,"method":"initialize"})", R"({"method":"tools/call","params":{"name":"get_status"}})",
          R"({"id":1,"method":"notifications/tools/call"})"}) {
        standalone.handleLine(line);
    }
    EXPECT_EQ(forwarded, 0);

    MCPServer noSocket(dir / "missing" / "vault.sqlite", std::nullopt, nullptr);
    noSocket.handleLine(searchCall);
    EXPECT_EQ(forwarded, 0);
}

TEST_F(MCPForwardingTest, EndToEndThroughTheApplicationsOwnServer) {
    // The application's server (different database path) answers behind the bridge.
    auto appServer = std::make_shared<MCPServer>(dir / "app" / "vault.sqlite", std::nullopt, nullptr);
    application = std::make_unique<MCPUnixSocketBridge>(
        socketPath, [appServer](const std::string& line) { return appServer->handleLine(line); });
    application->start();
    const auto reply = standalone.handleLine(
        R"({"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"get_status"}})");
    ASSERT_TRUE(reply);
    const Json status = localSearchPayload(*reply);
    EXPECT_EQ(status["databasePath"], (dir / "app" / "vault.sqlite").string())
        << "answered by the application";
    EXPECT_EQ(Json::parse(*reply)["id"], "s");
}

TEST_F(MCPForwardingTest, AMessageOfTheFullSizeIsServedHoweverTheBridgeReadsIt) {
    // The stand-alone process forwards every line its own limit admits, up to 65,536 bytes; the
    // application's side must serve the same line, whether its reads happen to stop at the limit or run
    // on to the line feed.
    auto appServer = std::make_shared<MCPServer>(dir / "app" / "vault.sqlite", std::nullopt, nullptr);
    application = std::make_unique<MCPUnixSocketBridge>(
        socketPath, [appServer](const std::string& line) { return appServer->handleLine(line); });
    application->start();
    std::string line = R"({"id":7,"method":"ping"})";
    line.insert(1, MCPServer::maxMessageBytes - line.size(), ' ');
    ASSERT_EQ(line.size(), MCPServer::maxMessageBytes);

    const int fd = testing::connectRaw(socketPath);
    ASSERT_GE(fd, 0);
    // All but the last two bytes first, so that the server's last read brings the rest and the line feed.
    testing::sendRaw(fd, line.substr(0, line.size() - 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    testing::sendRaw(fd, line.substr(line.size() - 2) + "\n");
    EXPECT_EQ(testing::readUntilClosed(fd), "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    ::close(fd);
}

}  // namespace
}  // namespace tavorin::recall
