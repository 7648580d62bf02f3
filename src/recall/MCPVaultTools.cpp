#include <algorithm>
#include <exception>

#include "recall/MCPSessionVault.h"
#include "recall/MCPToolRequests.h"
#include "vault/VaultDatabase.h"

namespace tavorin::recall {

using vault::VaultDatabase;

std::optional<EncodedImage> MCPServer::framePicture(VaultDatabase& database, const vault::FrameRecord& frame,
                                                    const std::optional<NormalizedCrop>& crop,
                                                    std::string_view format, int maxLongEdge,
                                                    std::optional<std::string>& unavailableReason) {
    std::optional<EncodedImage> encoded;
    if (const std::shared_ptr<const Image> image = database.decodeSharedImage(frame)) {
        // Without a crop the shared picture is encoded as it is, not copied first.
        std::optional<Image> cut;
        if (crop) cut = applyNormalizedCrop(crop, *image);
        encoded = encodeImage(cut ? *cut : *image, format, maxLongEdge);
        if (!encoded) unavailableReason = "The picture could not be encoded as " + std::string(format) + ".";
    } else {
        unavailableReason = database.imageUnavailableReason(frame);
    }
    return encoded;
}

Json MCPServer::screenFramePayload(VaultDatabase& database, std::int64_t frameID,
                                   const std::optional<NormalizedCrop>& crop, std::string_view format,
                                   int maxLongEdge, int maxOCRChars) {
    const std::optional<vault::FrameRecord> record = database.frame(frameID);
    if (!record) return tools::errorResult("Frame " + std::to_string(frameID) + " not found.");

    // A picture problem (evicted chunk, damaged record, an image that will not encode) is no error: the
    // agent still gets the frame's texts, and "imageUnavailableReason" says why the picture is missing.
    std::optional<std::string> missing;
    std::optional<EncodedImage> encoded =
        record->hasImage() ? framePicture(database, *record, crop, format, maxLongEdge, missing) : std::nullopt;
    Json payload = serializeFrameRecord(*record, maxOCRChars);
    payload["imageAttached"] = encoded.has_value();
    payload["format"] = encoded ? Json(encoded->mimeType) : Json(nullptr);
    if (missing) payload["imageUnavailableReason"] = *missing;
    return makeToolPayload(payload, false, std::move(encoded));
}

Json MCPServer::recentActivityPayload(VaultDatabase& database, std::optional<std::int64_t> anchorFrameID,
                                      const std::optional<std::string>& appNameFilter, int minutes, int limit,
                                      bool includeFrameImage, int maxOCRChars, double now) {
    std::vector<vault::FrameRecord> frames;
    std::optional<vault::FrameRecord> anchor;
    if (anchorFrameID) anchor = database.frame(*anchorFrameID);
    if (anchor) {
        // The five minutes before the anchor up to now; the anchor itself always belongs to the answer.
        frames = database.recentFrames(anchor->capturedAt - 300.0, appNameFilter, limit, false);
        const bool fetched =
            std::any_of(frames.begin(), frames.end(), [&](const auto& f) { return f.id == anchor->id; });
        if (!fetched) frames.insert(frames.begin(), *anchor);
    } else {
        frames = database.recentFrames(now - minutes * 60.0, appNameFilter, limit, false);
    }
    if (frames.size() > static_cast<std::size_t>(limit)) frames.resize(static_cast<std::size_t>(limit));

    std::optional<EncodedImage> picture;
    std::optional<std::string> missing;
    if (includeFrameImage && !frames.empty()) {
        const vault::FrameRecord* shown = &frames.front();
        if (anchor) {
            const auto it =
                std::find_if(frames.begin(), frames.end(), [&](const auto& f) { return f.id == anchor->id; });
            if (it != frames.end()) shown = &*it;
        }
        if (shown->hasImage()) picture = framePicture(database, *shown, std::nullopt, "jpeg", 1280, missing);
    }

    Json serialized = Json::array();
    for (const auto& frame : frames) serialized.push_back(serializeFrameRecord(frame, maxOCRChars));
    Json payload{{"minutes", minutes},
                       {"count", frames.size()},
                       {"frames", serialized},
                       {"captures", serialized},
                       {"imageAttached", picture.has_value()}};
    if (missing) payload["imageUnavailableReason"] = *missing;
    return makeToolPayload(payload, false, std::move(picture));
}

namespace tools {

namespace {

// Runs `body` on the shared vault, or on the session's read-only vault: kept open from the previous call
// while it still stands for the files on disk, else opened now. Only a search opens the search index, so a
// frame lookup in a vault without a usable index file does not pay for a private index of every document.
template <class Body>
Json withReadDatabase(const MCPServer& server, Body&& body) {
    if (const auto& shared = server.sharedDatabase()) return body(*shared);
    if (!server.sessionVault())
        throw vault::VaultDatabaseError::encryptionError("no source for the vault key");
    return server.sessionVault()->run(std::forward<Body>(body));
}

Json searchPayload(VaultDatabase& database, const SearchRequest& request) {
    // The vault ranks at least 25 candidates even when fewer are wanted; we keep the first `limit`.
    std::vector<vault::FrameRecord> results =
        database.search(request.query, request.appName, request.since, std::max(request.limit, 25));
    if (results.size() > static_cast<std::size_t>(request.limit))
        results.resize(static_cast<std::size_t>(request.limit));
    Json matches = Json::array();
    for (const auto& frame : results)
        matches.push_back(MCPServer::serializeFrameRecord(frame, request.maxChars));
    return MCPServer::makeToolPayload(
        Json{{"query", request.query}, {"count", results.size()}, {"matches", std::move(matches)}}, false);
}

Json statusPayload(VaultDatabase& database) {
    const vault::VaultStatusSnapshot snapshot = database.statusSnapshot(std::nullopt);
    return MCPServer::makeToolPayload(
        Json{{"databasePath", snapshot.databasePath},
             {"databaseExists", snapshot.databaseExists},
             {"frameCount", snapshot.frameCount},
             {"captureCount", snapshot.frameCount},
             {"episodeCount", snapshot.episodeCount},
             {"documentCount", snapshot.documentCount},
             {"chunkCount", snapshot.chunkCount},
             {"databaseSizeBytes", snapshot.databaseSizeBytes},
             {"chunksSizeBytes", snapshot.chunksSizeBytes},
             {"totalStorageBytes", snapshot.totalStorageBytes},
             {"storageCapBytes", snapshot.storageCapBytes},
             {"latestCaptureAt",
              snapshot.latestCaptureAt ? Json(MCPServer::iso8601(*snapshot.latestCaptureAt)) : Json(nullptr)},
             {"distinctApps", snapshot.distinctApps},
             {"networkBytesSent", snapshot.networkBytesSent},
             {"privacyMode", snapshot.privacyMode},
             {"audioCaptureMode", snapshot.audioCaptureMode}},
        false);
}

Json dailySummaryPayload(VaultDatabase& database, double day) {
    Json apps = Json::array();
    for (const auto& summary : database.dailySummary(day)) {
        apps.push_back(Json{{"appName", summary.appName},
                            {"appBundleID", summary.appID},
                            {"frameCount", summary.frameCount},
                            {"firstSeenAt", MCPServer::iso8601(summary.firstSeenAt)},
                            {"lastSeenAt", MCPServer::iso8601(summary.lastSeenAt)},
                            {"sampleTitles", summary.sampleTitles}});
    }
    return MCPServer::makeToolPayload(Json{{"count", apps.size()}, {"apps", apps}, {"episodes", apps}},
                                      false);
}

}  // namespace

Json runOnVault(const MCPServer& server, const Request& request, double now) {
    try {
        return std::visit(
            [&](const auto& r) -> Json {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, SearchRequest>) {
                    return withReadDatabase(server, [&](VaultDatabase& db) { return searchPayload(db, r); });
                } else if constexpr (std::is_same_v<R, FrameImageRequest>) {
                    return withReadDatabase(server, [&](VaultDatabase& db) {
                        return MCPServer::screenFramePayload(db, r.frameID, r.crop, r.format, r.maxLongEdge,
                                                             r.maxChars);
                    });
                } else if constexpr (std::is_same_v<R, RecentActivityRequest>) {
                    return withReadDatabase(server, [&](VaultDatabase& db) {
                        return MCPServer::recentActivityPayload(db, r.anchorFrameID, r.appName, r.minutes,
                                                                r.limit, r.includeFrameImage, r.maxChars,
                                                                now);
                    });
                } else if constexpr (std::is_same_v<R, AppListRequest>) {
                    if (!r.since) {
                        return withReadDatabase(server, [&](VaultDatabase& db) {
                            return dailySummaryPayload(db, r.day);
                        });
                    }
                    return withReadDatabase(server, [&](VaultDatabase& db) {
                        const Json apps = MCPServer::summarizeFramesByApp(
                            db.recentFrames(*r.since, std::nullopt, 500, false));
                        return MCPServer::makeToolPayload(
                            Json{{"count", apps.size()}, {"apps", apps}, {"episodes", apps}}, false);
                    });
                } else {
                    return withReadDatabase(server, [&](VaultDatabase& db) { return statusPayload(db); });
                }
            },
            request);
    } catch (const std::exception& error) {
        // Key, open, decryption and query failures: the failure's own description, for the agent to show.
        return errorResult(error.what());
    } catch (...) {
        return errorResult("Unknown failure while reading the vault.");
    }
}

}  // namespace tools

}  // namespace tavorin::recall
