#include <time.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "recall/MCPJson.h"
#include "recall/MCPServer.h"
#include "util/Text.h"

namespace tavorin::recall {

std::string MCPServer::iso8601(double secondsSince1970) {
    const double whole = std::floor(secondsSince1970);
    time_t seconds = 0;
    if (std::isfinite(whole)) {
        seconds = static_cast<time_t>(std::clamp(whole, -6.2e10, 2.5e11));
    }
    struct tm utc {};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

Json MCPServer::makeToolPayload(const Json& payload, bool isError, std::optional<EncodedImage> imageAttachment) {
    std::string text;
    try {
        text = writeMCPJson(payload);
    } catch (const JsonWriteError&) {
        text = "{}";
    }
    Json content = Json::array();
    content.push_back(Json{{"type", "text"}, {"text", std::move(text)}});
    if (imageAttachment) {
        content.push_back(Json{
            {"type", "image"}, {"data", std::move(imageAttachment->base64)}, {"mimeType", imageAttachment->mimeType}});
    }
    return Json{{"content", std::move(content)}, {"isError", isError}};
}

Json MCPServer::serializeFrameRecord(const vault::FrameRecord& frame, int maxOCRChars) {
    const auto limit = static_cast<std::size_t>(std::clamp(maxOCRChars, minOCRChars, MCPServer::maxOCRChars));

    Json object{{"id", frame.id},
                {"episodeId", frame.episodeID},
                {"capturedAt", iso8601(frame.capturedAt)},
                {"appBundleID", frame.appID},
                {"appName", frame.appName},
                {"windowTitle", frame.windowTitle},
                {"maskedSecretCount", frame.maskedSecretCount},
                {"hasVisualFrame", frame.chunkFileName.has_value()}};

    // Counted in user-perceived characters so that a cut never splits an accent or an emoji.
    const std::string& ocr = frame.ocrText;
    if (text::graphemePrefixLength(ocr, limit) < ocr.size()) {
        object["ocrText"] = ocr.substr(0, text::graphemePrefixLength(ocr, limit - 3)) + "...";
        object["ocrTruncated"] = true;
    } else {
        object["ocrText"] = ocr;
    }
    if (frame.browserURL && !frame.browserURL->empty()) object["browserURL"] = *frame.browserURL;
    if (frame.tablesMarkdown && !frame.tablesMarkdown->empty())
        object["tablesMarkdown"] = *frame.tablesMarkdown;
    if (frame.relevanceRank) object["rrfScore"] = *frame.relevanceRank;
    return object;
}

Json MCPServer::summarizeFramesByApp(const std::vector<vault::FrameRecord>& frames) {
    struct Bucket {
        std::string appName;
        std::string appID;
        int count = 0;
        double firstSeen = 0;
        double lastSeen = 0;
        std::vector<std::string> titles;
    };
    std::vector<Bucket> buckets;
    std::unordered_map<std::string, std::size_t> indexByKey;

    for (const auto& frame : frames) {
        const std::string& key = frame.appID.empty() ? frame.appName : frame.appID;
        const auto [it, inserted] = indexByKey.try_emplace(key, buckets.size());
        if (inserted) {
            Bucket bucket{frame.appName, frame.appID, 1, frame.capturedAt, frame.capturedAt, {}};
            if (!frame.windowTitle.empty()) bucket.titles.push_back(frame.windowTitle);
            buckets.push_back(std::move(bucket));
            continue;
        }
        Bucket& bucket = buckets[it->second];
        ++bucket.count;
        if (frame.capturedAt < bucket.firstSeen) bucket.firstSeen = frame.capturedAt;
        if (frame.capturedAt >= bucket.lastSeen) bucket.lastSeen = frame.capturedAt;
        if (!frame.windowTitle.empty() && bucket.titles.size() <= 4 &&
            std::find(bucket.titles.begin(), bucket.titles.end(), frame.windowTitle) == bucket.titles.end()) {
            bucket.titles.push_back(frame.windowTitle);
        }
    }

    // Latest activity first; equal times keep the order in which their applications first appeared.
    std::stable_sort(buckets.begin(), buckets.end(),
                     [](const Bucket& a, const Bucket& b) { return a.lastSeen > b.lastSeen; });

    Json entries = Json::array();
    for (const auto& bucket : buckets) {
        entries.push_back(Json{{"appName", bucket.appName},
                               {"appBundleID", bucket.appID},
                               {"frameCount", bucket.count},
                               {"firstSeenAt", iso8601(bucket.firstSeen)},
                               {"lastSeenAt", iso8601(bucket.lastSeen)},
                               {"sampleTitles", bucket.titles}});
    }
    return entries;
}

}  // namespace tavorin::recall
