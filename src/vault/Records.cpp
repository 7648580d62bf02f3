#include "vault/Records.h"

namespace tavorin::vault {

namespace {

template <typename T>
void putOptional(Json& j, const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
}

template <typename T>
void getOptional(const Json& j, const char* key, std::optional<T>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        out.reset();
    } else {
        out = it->template get<T>();
    }
}

}  // namespace

void to_json(Json& j, const OCRLineBox& box) {
    j = Json{{"text", box.text}, {"x", box.x}, {"y", box.y}, {"width", box.width}, {"height", box.height}};
}

void from_json(const Json& j, OCRLineBox& box) {
    box.text = j.at("text").get<std::string>();
    box.x = j.at("x").get<double>();
    box.y = j.at("y").get<double>();
    box.width = j.at("width").get<double>();
    box.height = j.at("height").get<double>();
}

void to_json(Json& j, const FrameRecord& f) {
    j = Json{{"id", f.id},
             {"capturedAt", f.capturedAt},
             {"episodeID", f.episodeID},
             {"documentID", f.documentID},
             {"appBundleID", f.appID},
             {"appName", f.appName},
             {"windowTitle", f.windowTitle},
             {"ocrText", f.ocrText},
             {"ocrBoxes", f.ocrBoxes},
             {"width", f.width},
             {"height", f.height},
             {"lumaDHash", f.lumaDHash},
             {"maskedSecretCount", f.maskedSecretCount}};
    putOptional(j, "browserURL", f.browserURL);
    putOptional(j, "tablesMarkdown", f.tablesMarkdown);
    putOptional(j, "chunkFileName", f.chunkFileName);
    if (f.chunkSalt) j["chunkSalt"] = toHex(*f.chunkSalt);
    putOptional(j, "byteOffset", f.byteOffset);
    putOptional(j, "byteLength", f.byteLength);
    putOptional(j, "relevanceRank", f.relevanceRank);
}

void from_json(const Json& j, FrameRecord& f) {
    f.id = j.at("id").get<std::int64_t>();
    f.capturedAt = j.at("capturedAt").get<double>();
    f.episodeID = j.at("episodeID").get<std::int64_t>();
    f.documentID = j.at("documentID").get<std::int64_t>();
    f.appID = j.at("appBundleID").get<std::string>();
    f.appName = j.at("appName").get<std::string>();
    f.windowTitle = j.at("windowTitle").get<std::string>();
    f.ocrText = j.at("ocrText").get<std::string>();
    f.ocrBoxes = j.at("ocrBoxes").get<std::vector<OCRLineBox>>();
    f.width = j.at("width").get<int>();
    f.height = j.at("height").get<int>();
    f.lumaDHash = j.at("lumaDHash").get<std::uint64_t>();
    f.maskedSecretCount = j.at("maskedSecretCount").get<int>();
    getOptional(j, "browserURL", f.browserURL);
    getOptional(j, "tablesMarkdown", f.tablesMarkdown);
    getOptional(j, "chunkFileName", f.chunkFileName);
    std::optional<std::string> saltHex;
    getOptional(j, "chunkSalt", saltHex);
    f.chunkSalt.reset();
    if (saltHex) {
        Bytes salt = fromHex(*saltHex);
        if (salt.empty() && !saltHex->empty())
            throw Json::other_error::create(501, "chunkSalt is not hexadecimal", &j);
        f.chunkSalt = std::move(salt);
    }
    getOptional(j, "byteOffset", f.byteOffset);
    getOptional(j, "byteLength", f.byteLength);
    getOptional(j, "relevanceRank", f.relevanceRank);
}

void to_json(Json& j, const VaultStatusSnapshot& s) {
    j = Json{{"databasePath", s.databasePath},
             {"databaseExists", s.databaseExists},
             {"frameCount", s.frameCount},
             {"episodeCount", s.episodeCount},
             {"documentCount", s.documentCount},
             {"chunkCount", s.chunkCount},
             {"databaseSizeBytes", s.databaseSizeBytes},
             {"chunksSizeBytes", s.chunksSizeBytes},
             {"totalStorageBytes", s.totalStorageBytes},
             {"storageCapBytes", s.storageCapBytes},
             {"distinctApps", s.distinctApps},
             {"networkBytesSent", s.networkBytesSent},
             {"privacyMode", s.privacyMode},
             {"audioCaptureMode", s.audioCaptureMode}};
    putOptional(j, "latestCaptureAt", s.latestCaptureAt);
}

void from_json(const Json& j, VaultStatusSnapshot& s) {
    s.databasePath = j.at("databasePath").get<std::string>();
    s.databaseExists = j.at("databaseExists").get<bool>();
    s.frameCount = j.at("frameCount").get<int>();
    s.episodeCount = j.at("episodeCount").get<int>();
    s.documentCount = j.at("documentCount").get<int>();
    s.chunkCount = j.at("chunkCount").get<int>();
    s.databaseSizeBytes = j.at("databaseSizeBytes").get<std::int64_t>();
    s.chunksSizeBytes = j.at("chunksSizeBytes").get<std::int64_t>();
    s.totalStorageBytes = j.at("totalStorageBytes").get<std::int64_t>();
    s.storageCapBytes = j.at("storageCapBytes").get<std::int64_t>();
    getOptional(j, "latestCaptureAt", s.latestCaptureAt);
    s.distinctApps = j.at("distinctApps").get<std::vector<std::string>>();
    s.networkBytesSent = j.at("networkBytesSent").get<int>();
    s.privacyMode = j.at("privacyMode").get<std::string>();
    s.audioCaptureMode = j.at("audioCaptureMode").get<std::string>();
}

void to_json(Json& j, const DailyEpisodeSummary& s) {
    j = Json{{"appName", s.appName},       {"appBundleID", s.appID},
             {"frameCount", s.frameCount}, {"firstSeenAt", s.firstSeenAt},
             {"lastSeenAt", s.lastSeenAt}, {"sampleTitles", s.sampleTitles}};
}

void from_json(const Json& j, DailyEpisodeSummary& s) {
    s.appName = j.at("appName").get<std::string>();
    s.appID = j.at("appBundleID").get<std::string>();
    s.frameCount = j.at("frameCount").get<int>();
    s.firstSeenAt = j.at("firstSeenAt").get<double>();
    s.lastSeenAt = j.at("lastSeenAt").get<double>();
    s.sampleTitles = j.at("sampleTitles").get<std::vector<std::string>>();
}

std::string encodeLineBoxes(const std::vector<OCRLineBox>& boxes) {
    return dumpJson(Json(boxes));
}

std::optional<std::vector<OCRLineBox>> decodeLineBoxes(std::string_view text) {
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_array()) return std::nullopt;
    try {
        return j.get<std::vector<OCRLineBox>>();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

}  // namespace tavorin::vault
