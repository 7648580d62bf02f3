#pragma once

// The tool calls the router has read and checked, handed to the code that runs them on a vault.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "recall/MCPServer.h"

namespace tavorin::recall::tools {

struct SearchRequest {
    std::string query;                   // as received, untrimmed
    std::optional<std::string> appName;  // as received
    int limit = 5;
    int maxChars = MCPServer::defaultSearchMaxChars;
    std::optional<double> since;  // seconds since 1970; absent: no lower bound
};

struct FrameImageRequest {
    std::int64_t frameID = 0;
    std::optional<NormalizedCrop> crop;
    std::string format = "jpeg";  // "png", "jpeg" or "webp"
    int maxLongEdge = 1280;
    int maxChars = MCPServer::defaultFrameMaxChars;
};

struct RecentActivityRequest {
    std::optional<std::int64_t> anchorFrameID;
    std::optional<std::string> appName;  // trimmed
    int minutes = 30;
    int limit = 8;
    bool includeFrameImage = false;
    int maxChars = MCPServer::defaultRecentActivityMaxChars;
};

struct AppListRequest {
    std::optional<double> since;  // a lookback window, when "since_minutes" was given
    double day = 0;               // otherwise a time within the wanted local day
};

struct StatusRequest {};

using Request =
    std::variant<SearchRequest, FrameImageRequest, RecentActivityRequest, AppListRequest, StatusRequest>;

// Runs a checked request on the server's vault (its shared one, or the database file opened read-only for
// this one call) and returns the finished tool result; every failure becomes an error payload.
Json runOnVault(const MCPServer& server, const Request& request, double now);

// {"error": message} wrapped as a failed tool result.
Json errorResult(std::string_view message);

}  // namespace tavorin::recall::tools
