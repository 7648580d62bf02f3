#include <time.h>

#include <cctype>
#include <system_error>

#include "recall/MCPServer.h"
#include "recall/MCPToolRequests.h"
#include "util/Text.h"
#include "util/Time.h"

namespace tavorin::recall {

namespace {

enum class Tool { search, frameImage, recentActivity, appList, status };

struct ToolName {
    std::string_view name;
    Tool tool;
    bool alias;  // the unadvertised names have wider defaults
};

constexpr ToolName toolNames[] = {
    {"search_screen_memory", Tool::search, false},
    {"search_screen", Tool::search, true},
    {"search_memory", Tool::search, true},
    {"get_screen_frame", Tool::frameImage, false},
    {"recent_activity", Tool::recentActivity, false},
    {"get_context_window", Tool::recentActivity, true},
    {"get_recent_context", Tool::recentActivity, true},
    {"list_captured_apps", Tool::appList, false},
    {"get_daily_summary", Tool::appList, true},
    {"get_status", Tool::status, false},
};

const Json* argument(const Json& arguments, std::string_view key) {
    const auto it = arguments.find(key);
    return it == arguments.end() ? nullptr : &*it;
}

std::optional<std::string> stringArgument(const Json& arguments, std::string_view key) {
    const Json* value = argument(arguments, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

int clampedInt(const Json& arguments, std::string_view key, std::int64_t defaultValue, std::int64_t lower,
               std::int64_t upper) {
    return static_cast<int>(MCPServer::intArgument(argument(arguments, key), defaultValue, lower, upper));
}

int maxCharsArgument(const Json& arguments, int defaultValue) {
    return clampedInt(arguments, "max_chars", defaultValue, MCPServer::minOCRChars, MCPServer::maxOCRChars);
}

// "since_minutes" counts whenever it is present, even as null or a word (then 60 minutes).
std::optional<double> sinceArgument(const Json& arguments, double now) {
    const Json* value = argument(arguments, "since_minutes");
    if (!value) return std::nullopt;
    const auto minutes = MCPServer::intArgument(value, 60, 1, 43'200);
    return now - static_cast<double>(minutes) * 60.0;
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "yyyy-MM-dd" as a day of the local calendar: noon of that day, safely inside it whatever the clock
// changes. Nothing for anything else, including impossible dates such as 2026-02-30.
std::optional<double> parseLocalDay(const std::string& text) {
    const auto first = text.find('-');
    const auto second = first == std::string::npos ? std::string::npos : text.find('-', first + 1);
    if (second == std::string::npos) return std::nullopt;
    const std::string_view year(text.data(), first);
    const std::string_view month(text.data() + first + 1, second - first - 1);
    const std::string_view day(text.data() + second + 1, text.size() - second - 1);
    if (!allDigits(year) || year.size() > 4 || !allDigits(month) || month.size() > 2 || !allDigits(day) ||
        day.size() > 2) {
        return std::nullopt;
    }
    struct tm parts {};
    parts.tm_year = std::stoi(std::string(year)) - 1900;
    parts.tm_mon = std::stoi(std::string(month)) - 1;
    parts.tm_mday = std::stoi(std::string(day));
    parts.tm_hour = 12;
    parts.tm_isdst = -1;
    const int wantedYear = parts.tm_year, wantedMonth = parts.tm_mon, wantedDay = parts.tm_mday;
    const time_t t = ::mktime(&parts);
    if (t == static_cast<time_t>(-1) || parts.tm_year != wantedYear || parts.tm_mon != wantedMonth ||
        parts.tm_mday != wantedDay) {
        return std::nullopt;  // mktime normalised an impossible date into another one
    }
    return static_cast<double>(t);
}

Json noVaultStatus(const MCPServer& server) {
    return Json{{"databasePath", server.databaseURL().string()},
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
                {"audioCaptureMode", "off_section_201_stgb"}};
}

}  // namespace

namespace tools {

Json errorResult(std::string_view message) {
    return MCPServer::makeToolPayload(Json{{"error", message}}, true);
}

}  // namespace tools

bool MCPServer::mayCarryPicture(std::string_view toolName, const Json& arguments) {
    for (const auto& candidate : toolNames) {
        if (candidate.name != toolName) continue;
        if (candidate.tool == Tool::frameImage) return true;
        if (candidate.tool != Tool::recentActivity) return false;
        const Json* include = argument(arguments, "include_frame_image");
        return include && include->is_boolean() && include->get<bool>();
    }
    return false;
}

Json MCPServer::dispatchTool(std::string_view name, const Json& arguments) const {
    const double now = nowSeconds();

    const ToolName* match = nullptr;
    for (const auto& candidate : toolNames) {
        if (candidate.name == name) {
            match = &candidate;
            break;
        }
    }
    if (!match) return tools::errorResult("Unknown tool '" + std::string(name) + "'.");

    // Without a shared vault a missing database file means nothing was recorded yet: answer that without
    // loading a key or creating anything.
    const auto vaultMissing = [&] {
        if (sharedDatabase_) return false;
        std::error_code ec;
        return !std::filesystem::exists(databaseURL_, ec);
    };

    switch (match->tool) {
        case Tool::search: {
            const std::optional<std::string> query = stringArgument(arguments, "query");
            if (!query || text::trimWhitespace(*query).empty()) {
                return tools::errorResult("Missing non-empty 'query' string.");
            }
            tools::SearchRequest request{
                .query = *query,
                .appName = stringArgument(arguments, "app_name"),
                .limit = clampedInt(arguments, "limit", match->alias ? 15 : 5, 1, 100),
                .maxChars = maxCharsArgument(arguments, defaultSearchMaxChars),
                .since = sinceArgument(arguments, now),
            };
            if (vaultMissing()) {
                return makeToolPayload(Json{{"query", request.query},
                                            {"count", 0},
                                            {"matches", Json::array()},
                                            {"note", noFramesNote}},
                                       false);
            }
            return tools::runOnVault(*this, request, now);
        }
        case Tool::frameImage: {
            const auto frameID = optionalInt64Argument(argument(arguments, "frame_id"));
            if (!frameID) return tools::errorResult("Missing required integer 'frame_id'.");
            std::string format = "jpeg";
            if (const auto asked = stringArgument(arguments, "format")) {
                const std::string lower = text::toLower(*asked);
                if (lower == "png" || lower == "jpeg" || lower == "webp") format = lower;
            }
            tools::FrameImageRequest request{
                .frameID = *frameID,
                .crop = parseNormalizedCrop(argument(arguments, "crop")),
                .format = format,
                .maxLongEdge = clampedInt(arguments, "max_long_edge", 1280, 64, 4096),
                .maxChars = maxCharsArgument(arguments, defaultFrameMaxChars),
            };
            if (vaultMissing()) return tools::errorResult("Tavorin vault database does not exist yet.");
            return tools::runOnVault(*this, request, now);
        }
        case Tool::recentActivity: {
            std::optional<std::string> appName;
            if (const auto raw = stringArgument(arguments, "app_name")) {
                appName = text::trimWhitespace(*raw);
            }
            const Json* include = argument(arguments, "include_frame_image");
            tools::RecentActivityRequest request{
                .anchorFrameID = optionalInt64Argument(argument(arguments, "frame_id")),
                .appName = appName,
                .minutes = clampedInt(arguments, "minutes", 30, 1, 10'080),
                .limit = clampedInt(arguments, "limit", match->alias ? 15 : 8, 1, 100),
                .includeFrameImage = include && include->is_boolean() && include->get<bool>(),
                .maxChars = maxCharsArgument(
                    arguments, match->alias ? defaultFrameMaxChars : defaultRecentActivityMaxChars),
            };
            if (vaultMissing()) {
                return makeToolPayload(Json{{"minutes", request.minutes},
                                            {"count", 0},
                                            {"frames", Json::array()},
                                            {"captures", Json::array()},
                                            {"note", noFramesNote}},
                                       false);
            }
            return tools::runOnVault(*this, request, now);
        }
        case Tool::appList: {
            if (vaultMissing()) {
                return makeToolPayload(
                    Json{{"apps", Json::array()}, {"episodes", Json::array()}, {"count", 0}}, false);
            }
            tools::AppListRequest request{.since = sinceArgument(arguments, now), .day = now};
            if (!request.since) {
                if (const auto date = stringArgument(arguments, "date")) {
                    if (const auto day = parseLocalDay(*date)) request.day = *day;
                }
            }
            return tools::runOnVault(*this, request, now);
        }
        case Tool::status: {
            if (vaultMissing()) return makeToolPayload(noVaultStatus(*this), false);
            return tools::runOnVault(*this, tools::StatusRequest{}, now);
        }
    }
    return tools::errorResult("Unknown tool '" + std::string(name) + "'.");
}

}  // namespace tavorin::recall
