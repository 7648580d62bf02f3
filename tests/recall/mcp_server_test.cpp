// JSON-RPC framing and dispatch of the MCP server: which lines get which reply, byte for byte.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CatalogueGolden.h"
#include "RecallTestSupport.h"
#include "recall/MCPJson.h"
#include "recall/MCPServer.h"

namespace tavorin::recall {
namespace {

using testing::TempDir;

class MCPServerTest : public ::testing::Test {
  protected:
    TempDir dir;
    // No vault file and no socket: nothing here may touch the disk.
    MCPServer server{dir / "vault" / "vault.sqlite", std::nullopt, nullptr};
};

struct LineCase {
    const char* name;
    std::string line;
    std::optional<std::string> reply;
};

std::string oversize() {
    return R"({"error":{"code":-32600,"message":"Invalid Request: message exceeds 64 KB limit"},"id":null,"jsonrpc":"2.0"})";
}
std::string parseError() {
    return R"({"error":{"code":-32700,"message":"Parse error: invalid JSON"},"id":null,"jsonrpc":"2.0"})";
}

// A ping request padded with spaces to exactly `size` bytes.
std::string pingOfSize(std::size_t size) {
    std::string line = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
    line.append(size - line.size(), ' ');
    return line;
}

TEST_F(MCPServerTest, AnswersEachKindOfLineExactly) {
    const std::string initialized =
        R"({"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"%V","serverInfo":{"name":"tavorin-mcp","version":"0.3.0"}})";
    const auto initializeReply = [&](std::string version) {
        std::string result = initialized;
        result.replace(result.find("%V"), 2, version);
        return R"({"id":1,"jsonrpc":"2.0","result":)" + result + "}";
    };

    const std::vector<LineCase> cases = {
        {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {"string id with slash echoed escaped", R"({"jsonrpc":"2.0","id":"a/b","method":"ping"})",
         R"({"id":"a\/b","jsonrpc":"2.0","result":{}})"},
        {"null id is an id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {"true id", R"({"id":true,"method":"ping"})", R"({"id":true,"jsonrpc":"2.0","result":{}})"},
        {"false id", R"({"id":false,"method":"ping"})", R"({"id":false,"jsonrpc":"2.0","result":{}})"},
        {"negative id", R"({"id":-3,"method":"ping"})", R"({"id":-3,"jsonrpc":"2.0","result":{}})"},
        {"fractional id", R"({"id":1.5,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
        {"largest unsigned id", R"({"id":18446744073709551615,"method":"ping"})",
         R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
        {"object id sorted", R"({"id":{"z":1,"a":[2,"x/y"]},"method":"ping"})",
         R"({"id":{"a":[2,"x\/y"],"z":1},"jsonrpc":"2.0","result":{}})"},
        {"array id", R"({"id":[1,"é"],"method":"ping"})", R"({"id":[1,"é"],"jsonrpc":"2.0","result":{}})"},
        {"non-ASCII stays UTF-8", R"({"id":"Grüße 👋","method":"ping"})",
         R"({"id":"Grüße 👋","jsonrpc":"2.0","result":{}})"},
        {"control characters escaped", "{\"id\":\"a\\u0001b\\n\",\"method\":\"ping\"}",
         R"({"id":"a\u0001b\n","jsonrpc":"2.0","result":{}})"},
        {"duplicate keys: the last wins", R"({"id":1,"id":2,"method":"ping"})",
         R"({"id":2,"jsonrpc":"2.0","result":{}})"},
        {"no id: no reply", R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
        {"no id, unknown method: no reply", R"({"method":"nope"})", std::nullopt},
        {"no id, no method: no reply", R"({"jsonrpc":"2.0"})", std::nullopt},
        {"notification with id: no reply", R"({"id":4,"method":"notifications/initialized"})", std::nullopt},
        {"missing method", R"({"id":5})",
         R"({"error":{"code":-32600,"message":"Invalid Request: missing method"},"id":5,"jsonrpc":"2.0"})"},
        {"method not a string", R"({"id":5,"method":42})",
         R"({"error":{"code":-32600,"message":"Invalid Request: missing method"},"id":5,"jsonrpc":"2.0"})"},
        {"unknown method", R"({"id":6,"method":"resources/list"})",
         R"({"error":{"code":-32601,"message":"Method not found: resources\/list"},"id":6,"jsonrpc":"2.0"})"},
        {"method names are case-sensitive", R"({"id":6,"method":"PING"})",
         R"({"error":{"code":-32601,"message":"Method not found: PING"},"id":6,"jsonrpc":"2.0"})"},
        {"batch is a parse error", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", parseError()},
        {"bare number", "42", parseError()},
        {"bare string", R"("ping")", parseError()},
        {"truncated object", R"({"id":1,"method":"ping")", parseError()},
        {"trailing garbage", R"({"id":1,"method":"ping"} x)", parseError()},
        {"number beyond double range", R"({"id":1e400,"method":"ping"})", parseError()},
        {"invalid UTF-8 inside a string", "{\"id\":1,\"method\":\"p\xff\"}", parseError()},
        {"empty line", "", std::nullopt},
        {"blank line", " \t\r\n\u00a0", std::nullopt},
        {"CR-LF line end", "{\"id\":1,\"method\":\"ping\"}\r", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {"initialize with a supported version",
         R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
         initializeReply("2025-06-18")},
        {"initialize with the oldest version",
         R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
         initializeReply("2024-11-05")},
        {"initialize with the newest version",
         R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
         initializeReply("2025-11-25")},
        {"initialize with a version that needs server/discover",
         R"({"id":1,"method":"initialize","params":{"protocolVersion":"2026-07-28"}})",
         initializeReply("2025-11-25")},
        {"initialize with an unknown version",
         R"({"id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
         initializeReply("2025-11-25")},
        {"initialize with a number",
         R"({"id":1,"method":"initialize","params":{"protocolVersion":20250618}})",
         initializeReply("2025-11-25")},
        {"initialize without params", R"({"id":1,"method":"initialize"})", initializeReply("2025-11-25")},
        {"tools/call without a name", R"({"id":9,"method":"tools/call","params":{"arguments":{}}})",
         R"({"error":{"code":-32602,"message":"Invalid params: missing tool name"},"id":9,"jsonrpc":"2.0"})"},
        {"tools/call with params that are not an object", R"({"id":9,"method":"tools/call","params":[1]})",
         R"({"error":{"code":-32602,"message":"Invalid params: missing tool name"},"id":9,"jsonrpc":"2.0"})"},
        {"tools/list", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", testing::toolsListReply},
        {"65,536 bytes are handled", pingOfSize(65'536), R"({"id":7,"jsonrpc":"2.0","result":{}})"},
        {"65,537 bytes are refused", pingOfSize(65'537), oversize()},
        {"100,000 opening brackets", std::string(100'000, '['), oversize()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server.handleLine(c.line), c.reply) << c.name;
    }
}

TEST_F(MCPServerTest, DeepNestingIsAParseErrorWhileReasonableNestingIsEchoed) {
    const auto nestedID = [](int depth) {
        return R"({"method":"ping","id":)" + std::string(depth, '[') + "1" + std::string(depth, ']') + "}";
    };
    // Deep enough to overflow a small thread stack when copied or written recursively.
    EXPECT_EQ(server.handleLine(nestedID(30'000)), parseError());
    EXPECT_EQ(server.handleLine(nestedID(maxRequestNestingDepth)),
              parseError());  // plus the enclosing object
    const auto reply = server.handleLine(nestedID(100));
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, R"({"id":)" + std::string(100, '[') + "1" + std::string(100, ']') +
                          R"(,"jsonrpc":"2.0","result":{}})");
    // Brackets inside strings do not count.
    EXPECT_EQ(server.handleLine(R"({"id":")" + std::string(1000, '[') + R"(","method":"ping"})"),
              R"({"id":")" + std::string(1000, '[') + R"(","jsonrpc":"2.0","result":{}})");
}

TEST_F(MCPServerTest, TrimsOnlyAroundTheMessageAndMeasuresBeforeTrimming) {
    EXPECT_EQ(server.handleLine("\u2028 \t{\"id\":1,\"method\":\"ping\"}\u3000\r"),
              R"({"id":1,"jsonrpc":"2.0","result":{}})");
    // Spaces count toward the limit: the line as received is measured.
    std::string padded = R"({"id":1,"method":"ping"})";
    padded.insert(0, 65'537 - padded.size(), ' ');
    EXPECT_EQ(server.handleLine(padded), oversize());
}

TEST_F(MCPServerTest, StatelessAndNeverCreatesTheVault) {
    // No handshake is required first, and nothing about an earlier request changes a later answer.
    const std::string call = R"({"id":2,"method":"tools/call","params":{"name":"get_status"}})";
    const auto first = server.handleLine(call);
    EXPECT_EQ(server.handleLine(R"({"id":1,"method":"initialize"})").has_value(), true);
    EXPECT_EQ(server.handleLine(call), first);
    EXPECT_FALSE(std::filesystem::exists(dir / "vault"));
}

TEST(MCPSerializeResponse, SortsMembersAndFallsBackForValuesWithoutJSONForm) {
    const Json error = MCPServer::makeError(-32601, "x");
    EXPECT_EQ(MCPServer::serializeResponse(Json("a"), nullptr, &error),
              R"({"error":{"code":-32601,"message":"x"},"id":"a","jsonrpc":"2.0"})");
    const Json result{{"b", 1}, {"a", {{"d", 2}, {"c", "https://x.test/p"}}}};
    EXPECT_EQ(MCPServer::serializeResponse(Json(3), &result, nullptr),
              R"({"id":3,"jsonrpc":"2.0","result":{"a":{"c":"https:\/\/x.test\/p","d":2},"b":1}})");

    const Json notANumber{{"score", std::numeric_limits<double>::quiet_NaN()}};
    const std::string fallback =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Internal serialization error"}})";
    EXPECT_EQ(MCPServer::serializeResponse(Json(1), &notANumber, nullptr), fallback);
    const Json infinite{{"x", {1, std::numeric_limits<double>::infinity()}}};
    EXPECT_EQ(MCPServer::serializeResponse(Json(1), &infinite, nullptr), fallback);
}

TEST(MCPToolCatalogue, ListsFourReadOnlyToolsAndOnlyTwoRequiredLists) {
    const Json tools = MCPServer::toolDefinitions();
    ASSERT_EQ(tools.size(), 4u);
    std::vector<std::string> names;
    for (const auto& tool : tools) {
        names.push_back(tool["name"]);
        EXPECT_EQ(tool.size(), 4u) << "name, description, annotations, inputSchema only";
        EXPECT_FALSE(tool.contains("title"));
        const Json& annotations = tool["annotations"];
        EXPECT_EQ(annotations["readOnlyHint"], true);
        EXPECT_EQ(annotations["destructiveHint"], false);
        EXPECT_EQ(annotations["idempotentHint"], true);
        EXPECT_EQ(annotations["openWorldHint"], false);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"search_screen_memory", "get_screen_frame", "recent_activity",
                                               "list_captured_apps"}));
    EXPECT_EQ(tools[0]["inputSchema"]["required"], Json::array({"query"}));
    EXPECT_EQ(tools[1]["inputSchema"]["required"], Json::array({"frame_id"}));
    EXPECT_FALSE(tools[2]["inputSchema"].contains("required"));
    EXPECT_FALSE(tools[3]["inputSchema"].contains("required"));
    EXPECT_EQ(MCPServer::toolDefinitions(), tools) << "independent of time and state";
}

}  // namespace
}  // namespace tavorin::recall
