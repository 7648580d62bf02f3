#include "recall/MCPServer.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <semaphore>

#include "recall/MCPJson.h"
#include "recall/MCPSessionVault.h"
#include "recall/MCPUnixSocketBridge.h"
#include "util/Text.h"

namespace tavorin::recall {

namespace {

constexpr std::string_view oversizeMessage = "Invalid Request: message exceeds 64 KB limit";

std::string errorLine(int code, std::string_view message, const Json& id = nullptr) {
    const Json error = MCPServer::makeError(code, message);
    return MCPServer::serializeResponse(id, nullptr, &error);
}

bool isSupportedVersion(std::string_view version) {
    const auto& versions = MCPServer::supportedProtocolVersions;
    return std::find(versions.begin(), versions.end(), version) != versions.end();
}

Json initializeResult(const Json& params) {
    std::string version(MCPServer::defaultProtocolVersion);
    if (const auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
        const auto& asked = it->get_ref<const std::string&>();
        if (isSupportedVersion(asked)) version = asked;
    }
    return Json{{"protocolVersion", version},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", {{"name", MCPServer::serverName}, {"version", MCPServer::serverVersion}}}};
}

// The stand-alone process must survive an agent that closes our output: a failed write is enough.
void ignoreBrokenPipeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

// Whether the application's reply to a tools/call is its answer for a tool it does not know: a tool
// result marked as an error whose one text is the error payload naming the tool asked for. Decided by
// the reply's structure alone: the same words inside a frame's recognised text (a successful result) do
// not count.
bool saysUnknownTool(std::string_view reply, const Json& params) {
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string()) return false;
    // Most replies (frames with images among them) are spared a second parse.
    if (reply.find("Unknown tool '") == std::string_view::npos) return false;
    const std::optional<Json> response = parseRequestJson(reply);
    if (!response || !response->is_object()) return false;
    const auto result = response->find("result");
    if (result == response->end() || !result->is_object()) return false;
    const auto isError = result->find("isError");
    if (isError == result->end() || !isError->is_boolean() || !isError->get<bool>()) return false;
    const auto content = result->find("content");
    if (content == result->end() || !content->is_array() || content->size() != 1) return false;
    const Json& item = content->front();
    if (!item.is_object()) return false;
    const auto text = item.find("text");
    if (text == item.end() || !text->is_string()) return false;
    const std::optional<Json> payload = parseRequestJson(text->get_ref<const std::string&>());
    if (!payload || !payload->is_object() || payload->size() != 1) return false;
    const auto error = payload->find("error");
    return error != payload->end() && error->is_string() &&
           error->get_ref<const std::string&>() == "Unknown tool '" + name->get<std::string>() + "'.";
}

}  // namespace

MCPServer::MCPServer(std::filesystem::path databaseURL, std::optional<std::filesystem::path> socketURL,
                     std::shared_ptr<vault::VaultKeyProvider> keyProvider,
                     std::shared_ptr<vault::VaultDatabase> sharedDatabase)
    : databaseURL_(std::move(databaseURL)),
      socketURL_(std::move(socketURL)),
      keyProvider_(std::move(keyProvider)),
      sharedDatabase_(std::move(sharedDatabase)) {
    if (!sharedDatabase_ && keyProvider_)
        sessionVault_ = std::make_shared<MCPSessionVault>(databaseURL_, keyProvider_);
}

Json MCPServer::makeError(int code, std::string_view message) {
    return Json{{"code", code}, {"message", message}};
}

const std::string& MCPServer::serializationFallback() {
    static const std::string text =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Internal serialization error"}})";
    return text;
}

std::string MCPServer::serializeResponse(const Json& id, const Json* result, const Json* error) {
    try {
        // Written member by member in the writer's sorted key order ("error" or "id", "jsonrpc", "result"),
        // so a result that carries a picture is never copied into an envelope first.
        std::string out = "{";
        if (!result && error) {
            out += "\"error\":";
            appendMCPJson(out, *error);
            out += ',';
        }
        out += "\"id\":";
        appendMCPJson(out, id);
        out += ",\"jsonrpc\":\"2.0\"";
        if (result) {
            out += ",\"result\":";
            appendMCPJson(out, *result);
        }
        out += '}';
        return out;
    } catch (...) {
        return serializationFallback();
    }
}

namespace {

// One of the process's turns for a call that may carry a picture, held for the object's life.
class PictureCallTurn {
  public:
    PictureCallTurn() { turns().acquire(); }
    ~PictureCallTurn() { turns().release(); }
    PictureCallTurn(const PictureCallTurn&) = delete;
    PictureCallTurn& operator=(const PictureCallTurn&) = delete;

  private:
    static std::counting_semaphore<MCPServer::maxConcurrentPictureCalls>& turns() {
        static std::counting_semaphore<MCPServer::maxConcurrentPictureCalls> shared(
            MCPServer::maxConcurrentPictureCalls);
        return shared;
    }
};

}  // namespace

std::optional<std::string> MCPServer::handleLine(std::string_view line) const {
    try {
        // The socket bridge hands over the line with the line feed that ended it; that byte is not part of
        // the message, so a message of the full size is served there as it is on standard input.
        const std::size_t messageBytes = line.ends_with('\n') ? line.size() - 1 : line.size();
        if (messageBytes > maxMessageBytes) return errorLine(-32600, oversizeMessage);

        const std::string trimmed = text::trimWhitespace(line);
        if (trimmed.empty()) return std::nullopt;

        const std::optional<Json> parsed = parseRequestJson(trimmed);
        if (!parsed || !parsed->is_object()) return errorLine(-32700, "Parse error: invalid JSON");
        const Json& request = *parsed;

        const auto idIt = request.find("id");
        const bool hasID = idIt != request.end();
        const Json id = hasID ? *idIt : Json(nullptr);

        const auto methodIt = request.find("method");
        if (methodIt == request.end() || !methodIt->is_string()) {
            if (hasID) return errorLine(-32600, "Invalid Request: missing method", id);
            return std::nullopt;
        }
        const std::string& method = methodIt->get_ref<const std::string&>();
        if (!hasID || method.starts_with("notifications/")) return std::nullopt;

        const auto paramsIt = request.find("params");
        const Json params = (paramsIt != request.end() && paramsIt->is_object()) ? *paramsIt : Json::object();

        Json result;
        if (method == "initialize") {
            result = initializeResult(params);
        } else if (method == "ping") {
            result = Json::object();
        } else if (method == "tools/list") {
            result = Json{{"tools", toolDefinitions()}};
        } else if (method == "tools/call") {
            // The running application answers from its live vault; only when it gives no usable reply
            // (or does not know the tool) do we open the vault ourselves.
            if (!sharedDatabase_ && socketURL_) {
                std::optional<std::string> reply = MCPUnixSocketBridge::sendLine(trimmed, *socketURL_);
                if (reply && !reply->empty() && !saysUnknownTool(*reply, params)) return reply;
            }
            const auto nameIt = params.find("name");
            if (nameIt == params.end() || !nameIt->is_string()) {
                return errorLine(-32602, "Invalid params: missing tool name", id);
            }
            const auto argumentsIt = params.find("arguments");
            const Json arguments =
                (argumentsIt != params.end() && argumentsIt->is_object()) ? *argumentsIt : Json::object();
            const std::string& name = nameIt->get_ref<const std::string&>();
            if (mayCarryPicture(name, arguments)) {
                // The turn lasts until the reply is text: the picture's copies are gone by then.
                PictureCallTurn turn;
                result = dispatchTool(name, arguments);
                return serializeResponse(id, &result, nullptr);
            }
            result = dispatchTool(name, arguments);
        } else {
            return errorLine(-32601, "Method not found: " + method, id);
        }
        return serializeResponse(id, &result, nullptr);
    } catch (...) {
        // Nothing above is expected to throw (allocation aside); a reply is still owed.
        return serializationFallback();
    }
}

void MCPServer::runStdioLoop(int inputFD, int outputFD) const {
    ignoreBrokenPipeSignal();

    // Once the agent has closed our output no answer can reach anyone: the lines still queued are read
    // and dropped unhandled (no tool call runs for nobody), and the loop ends with the input. A write that
    // fails for another reason drops that reply only.
    bool outputClosed = false;
    const auto outputGone = [&] {
        if (outputClosed) return true;
        // A pipe whose reader is gone reports an error, a socket whose peer left a hang-up; neither needs
        // a write to find out. Asked for no event, poll reports just those.
        pollfd watch{outputFD, 0, 0};
        if (::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            outputClosed = true;
        return outputClosed;
    };

    const auto emit = [&](const std::optional<std::string>& reply) {
        if (!reply || outputClosed) return;
        std::string bytes = *reply;
        bytes.push_back('\n');
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(outputFD, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == EBADF)) outputClosed = true;
            if (n <= 0) return;  // drop the rest of this reply
            written += static_cast<std::size_t>(n);
        }
    };
    const auto emitOversizedError = [&] { emit(errorLine(-32600, oversizeMessage)); };

    std::string pending;
    pending.reserve(4096);
    bool discarding = false;

    const auto finishLine = [&] {
        if (outputGone()) {
            // Nobody would read the answer.
        } else if (!text::isValidUTF8(pending)) {
            emit(errorLine(-32700, "Parse error: invalid UTF-8"));
        } else {
            emit(handleLine(pending));
        }
        pending.clear();
    };

    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(inputFD, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const auto count = static_cast<std::size_t>(got);
        std::size_t position = 0;
        while (position < count) {
            const void* found = std::memchr(buffer + position, '\n', count - position);
            if (found) {
                const std::size_t n =
                    static_cast<std::size_t>(static_cast<const char*>(found) - (buffer + position));
                if (discarding) {
                    pending.clear();
                    emitOversizedError();
                    discarding = false;
                } else if (pending.size() + n <= maxMessageBytes) {
                    pending.append(buffer + position, n);
                    finishLine();
                } else {
                    pending.clear();
                    emitOversizedError();
                }
                position += n + 1;
            } else {
                const std::size_t rest = count - position;
                if (!discarding) {
                    if (pending.size() + rest <= maxMessageBytes) {
                        pending.append(buffer + position, rest);
                    } else {
                        // Drop the line block by block from here on; the error goes out at its end.
                        pending.clear();
                        discarding = true;
                    }
                }
                position = count;
            }
        }
    }
    if (discarding) {
        emitOversizedError();
    } else if (!pending.empty()) {
        finishLine();
    }
}

}  // namespace tavorin::recall
