// libFuzzer harness for one MCP message line: the server must never crash or hang, and every reply
// must be one line of valid JSON-RPC 2.0.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "recall/MCPServer.h"
#include "util/Json.h"

namespace {

[[noreturn]] void fail(const char* why, const std::string& reply) {
    std::fprintf(stderr, "invalid reply (%s): %.500s\n", why, reply.c_str());
    std::abort();
}

void checkReply(const std::string& reply) {
    if (reply.find('\n') != std::string::npos) fail("line feed inside a reply", reply);
    const tavorin::Json response = tavorin::Json::parse(reply, nullptr, false);
    if (response.is_discarded() || !response.is_object()) fail("not a JSON object", reply);
    const auto version = response.find("jsonrpc");
    if (version == response.end() || *version != "2.0") fail("jsonrpc is not 2.0", reply);
    if (!response.contains("id")) fail("no id", reply);
    const bool hasResult = response.contains("result");
    const bool hasError = response.contains("error");
    if (hasResult == hasError) fail("not exactly one of result and error", reply);
    if (response.size() != 3) fail("extra members", reply);
    if (hasError) {
        const auto& error = response["error"];
        if (!error.is_object() || !error.contains("code") || !error["code"].is_number_integer() ||
            !error.contains("message") || !error["message"].is_string()) {
            fail("malformed error object", reply);
        }
    } else if (!response["result"].is_object()) {
        fail("result is not an object", reply);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // No vault exists at this path and nothing is forwarded: tool calls take their no-vault answers.
    static const tavorin::recall::MCPServer server("/nonexistent/tavorin-fuzz/vault.sqlite", std::nullopt,
                                                   nullptr);
    const std::string line(reinterpret_cast<const char*>(data), size);
    if (const auto reply = server.handleLine(line)) checkReply(*reply);
    return 0;
}
