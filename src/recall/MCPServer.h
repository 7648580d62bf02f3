#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/Image.h"
#include "util/Json.h"
#include "vault/Records.h"

namespace tavorin::vault {
class VaultDatabase;
class VaultKeyProvider;
}  // namespace tavorin::vault

namespace tavorin::recall {

class MCPSessionVault;

// A region of a frame as fractions 0..1 of its width and height, origin top-left, y growing downwards.
struct NormalizedCrop {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;
    bool operator==(const NormalizedCrop&) const = default;
};

// An image file ready to attach to a tool result: standard Base64 without line breaks, and its MIME type.
struct EncodedImage {
    std::string base64;
    std::string mimeType;
    bool operator==(const EncodedImage&) const = default;
};

// The local Model Context Protocol server: newline-delimited JSON-RPC 2.0 for coding agents.
//
// Two settings share this class. The stand-alone process (`tavorin --mcp`) has no shared vault: it offers
// every tools/call to the running application over its Unix socket first and otherwise answers from the
// vault opened read-only, kept open for the calls that follow while it still stands for the files on disk
// (MCPSessionVault). The application builds one over its own open vault and serves the socket bridge with
// it; then nothing is ever forwarded.
//
// The object is immutable after construction (the kept read-only vault has a lock of its own); handleLine
// may be called from several threads at once.
class MCPServer {
  public:
    // The protocol versions whose required methods are all served here (initialize, ping, tools/list,
    // tools/call; tool failures are tool results). A client asking for one of them gets it back; any other
    // request, or none, gets the newest. Versions that need more (server/discover and the per-request
    // envelope of the 2026 revisions) are not claimed: a client pinned to one must be told no at once, not
    // fail later on a method we lack. 2025-03-26 is the one revision that also allows JSON-RPC batches,
    // which we answer as a parse error; it stays claimed because clients that speak only it still connect,
    // and the official client libraries never send a batch.
    static constexpr std::array<std::string_view, 4> supportedProtocolVersions{"2024-11-05", "2025-03-26",
                                                                               "2025-06-18", "2025-11-25"};
    static constexpr std::string_view defaultProtocolVersion = supportedProtocolVersions.back();
    static constexpr std::string_view serverName = "tavorin-mcp";
    static constexpr std::string_view serverVersion = "0.3.0";
    // Inclusive: a message of exactly this many bytes of UTF-8 is handled.
    static constexpr std::size_t maxMessageBytes = 65'536;

    static constexpr int defaultSearchMaxChars = 600;
    static constexpr int defaultRecentActivityMaxChars = 400;
    static constexpr int defaultFrameMaxChars = 1200;
    static constexpr int minOCRChars = 100;
    static constexpr int maxOCRChars = 10'000;

    static constexpr std::string_view noFramesNote = "Tavorin vault has not recorded any frames yet.";

    // Stores the fields; no I/O. `socketURL` absent means never forward; `sharedDatabase` set means every
    // tool runs on it (and nothing is forwarded). Dates given to the tools are read in the process's
    // local time zone.
    MCPServer(std::filesystem::path databaseURL, std::optional<std::filesystem::path> socketURL,
              std::shared_ptr<vault::VaultKeyProvider> keyProvider,
              std::shared_ptr<vault::VaultDatabase> sharedDatabase = nullptr);

    const std::filesystem::path& databaseURL() const { return databaseURL_; }
    const std::optional<std::filesystem::path>& socketURL() const { return socketURL_; }
    const std::shared_ptr<vault::VaultKeyProvider>& keyProvider() const { return keyProvider_; }
    const std::shared_ptr<vault::VaultDatabase>& sharedDatabase() const { return sharedDatabase_; }
    // The read-only vault of a server without a shared vault and with a key provider; null otherwise.
    const std::shared_ptr<MCPSessionVault>& sessionVault() const { return sessionVault_; }

    // One message line (without its line break; a trailing line feed, as the socket bridge passes it, is
    // not counted toward the size limit) in; the response line (without a line break) out, or nothing
    // when the message gets no reply. Never throws; blocks for the whole tool call.
    std::optional<std::string> handleLine(std::string_view line) const;

    // Serves newline-delimited JSON-RPC on the two descriptors until the input ends or fails. A closed
    // output never ends the process: the broken-pipe signal is ignored, and once the output is found
    // closed the remaining lines are read and dropped unhandled until the input ends.
    void runStdioLoop(int inputFD, int outputFD) const;

    // Answers one tools/call handled here: the result object {"content": [...], "isError": bool}. Tool
    // failures come back inside the result, never as exceptions or JSON-RPC errors.
    Json dispatchTool(std::string_view name, const Json& arguments) const;

    // The response object as text (compact, keys sorted, "/" escaped), or the fixed internal-error text
    // when it cannot be written as JSON.
    static std::string serializeResponse(const Json& id, const Json* result, const Json* error);
    static Json makeError(int code, std::string_view message);
    static const std::string& serializationFallback();

    // The advertised tools, rebuilt on every call.
    static Json toolDefinitions();
    static Json readOnlyAnnotations(std::string_view title);

    // Tool results and frame objects.
    static Json makeToolPayload(const Json& payload, bool isError,
                                std::optional<EncodedImage> imageAttachment = std::nullopt);
    static Json serializeFrameRecord(const vault::FrameRecord& frame, int maxOCRChars);
    // One entry per application, latest activity first; `frames` newest first as the vault returns them.
    static Json summarizeFramesByApp(const std::vector<vault::FrameRecord>& frames);
    // "2026-01-31T09:15:02Z": UTC, whole seconds.
    static std::string iso8601(double secondsSince1970);

    // Argument readers. A null pointer is an absent argument.
    static std::int64_t intArgument(const Json* value, std::int64_t defaultValue, std::int64_t lower,
                                    std::int64_t upper);
    static std::optional<std::int64_t> optionalInt64Argument(const Json* value);
    static std::optional<double> doubleArgument(const Json* value);

    // The frame image tool's helpers.
    static std::optional<NormalizedCrop> parseNormalizedCrop(const Json* value);
    static Image applyNormalizedCrop(const std::optional<NormalizedCrop>& crop, const Image& image);
    // "png", "webp", anything else JPEG at quality 0.78; scaled down (never up) to `maxLongEdge`.
    static std::optional<EncodedImage> encodeImage(const Image& image, std::string_view format,
                                                   int maxLongEdge);

    // At most this many tool calls that may carry a frame's picture are answered at once in the process,
    // from decoding the frame to its reply written as text, whatever the number of agents: each holds the
    // full-size frame, a scaled copy, the file, its Base64 and the reply (tens of MB for a 1920x1080 frame
    // as WebP), and the socket bridge serves up to 16 calls at once. Further picture calls wait their turn;
    // calls without a picture never wait.
    static constexpr int maxConcurrentPictureCalls = 4;
    // True for a tools/call that may carry a picture: the frame tool, or recent activity asked for one.
    static bool mayCarryPicture(std::string_view toolName, const Json& arguments);

    // The picture of `frame` for a tool result: decoded, cropped, scaled and encoded; or nothing, with
    // `unavailableReason` saying why (the chunk gone or damaged, an encoding failure). Throws the vault's
    // errors.
    static std::optional<EncodedImage> framePicture(vault::VaultDatabase& database,
                                                    const vault::FrameRecord& frame,
                                                    const std::optional<NormalizedCrop>& crop,
                                                    std::string_view format, int maxLongEdge,
                                                    std::optional<std::string>& unavailableReason);

    // The frame image tool's body on an open vault: the frame object (plus "imageAttached" and "format")
    // and, when its picture decodes, the cropped, scaled and encoded image. Throws the vault's errors.
    static Json screenFramePayload(vault::VaultDatabase& database, std::int64_t frameID,
                                   const std::optional<NormalizedCrop>& crop, std::string_view format,
                                   int maxLongEdge, int maxOCRChars);
    // The recent activity tool's body on an open vault (`now` in seconds since 1970). Throws the vault's
    // errors.
    static Json recentActivityPayload(vault::VaultDatabase& database,
                                      std::optional<std::int64_t> anchorFrameID,
                                      const std::optional<std::string>& appNameFilter, int minutes, int limit,
                                      bool includeFrameImage, int maxOCRChars, double now);

  private:
    std::filesystem::path databaseURL_;
    std::optional<std::filesystem::path> socketURL_;
    std::shared_ptr<vault::VaultKeyProvider> keyProvider_;
    std::shared_ptr<vault::VaultDatabase> sharedDatabase_;
    std::shared_ptr<MCPSessionVault> sessionVault_;
};

}  // namespace tavorin::recall
