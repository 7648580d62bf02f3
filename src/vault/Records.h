#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/Bytes.h"
#include "util/Json.h"

namespace tavorin::vault {

// One recognised line: its text and its rectangle as fractions 0..1 of the frame, origin top-left.
struct OCRLineBox {
    std::string text;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const OCRLineBox&) const = default;
};

// One stored frame as every reader sees it. The four chunk fields are all present or all absent; absent
// means the frame has no picture (stored without one, or its chunk file was evicted).
struct FrameRecord {
    std::int64_t id = 0;
    double capturedAt = 0;  // seconds since 1970-01-01 UTC
    std::int64_t episodeID = 0;
    std::int64_t documentID = 0;
    std::string appID;
    std::string appName;
    std::string windowTitle;
    std::optional<std::string> browserURL;
    std::string ocrText;
    std::optional<std::string> tablesMarkdown;
    std::vector<OCRLineBox> ocrBoxes;
    std::optional<std::string> chunkFileName;
    std::optional<Bytes> chunkSalt;
    std::optional<std::int64_t> byteOffset;
    std::optional<std::int32_t> byteLength;
    int width = 0;
    int height = 0;
    std::uint64_t lumaDHash = 0;
    int maskedSecretCount = 0;
    std::optional<double> relevanceRank;

    bool hasImage() const { return chunkFileName && chunkSalt && byteOffset && byteLength; }
    bool operator==(const FrameRecord&) const = default;
};

// Counts, sizes and fixed labels of one vault.
struct VaultStatusSnapshot {
    std::string databasePath;
    bool databaseExists = false;
    int frameCount = 0;
    int episodeCount = 0;
    int documentCount = 0;
    int chunkCount = 0;
    std::int64_t databaseSizeBytes = 0;
    std::int64_t chunksSizeBytes = 0;
    std::int64_t totalStorageBytes = 0;
    std::int64_t storageCapBytes = 0;
    std::optional<double> latestCaptureAt;
    std::vector<std::string> distinctApps;
    int networkBytesSent = 0;
    std::string privacyMode;
    std::string audioCaptureMode;

    bool operator==(const VaultStatusSnapshot&) const = default;
};

// One application's activity on one calendar day.
struct DailyEpisodeSummary {
    std::string appName;
    std::string appID;
    int frameCount = 0;
    double firstSeenAt = 0;
    double lastSeenAt = 0;
    std::vector<std::string> sampleTitles;

    bool operator==(const DailyEpisodeSummary&) const = default;
};

// JSON forms: keys are the field names; absent optionals are left out; decoding requires every
// non-optional field and throws nlohmann::json::exception when one is missing or of the wrong type.
// Points in time are seconds since 1970 and byte strings lower-case hex.
void to_json(Json& j, const OCRLineBox& box);
void from_json(const Json& j, OCRLineBox& box);
void to_json(Json& j, const FrameRecord& frame);
void from_json(const Json& j, FrameRecord& frame);
void to_json(Json& j, const VaultStatusSnapshot& snapshot);
void from_json(const Json& j, VaultStatusSnapshot& snapshot);
void to_json(Json& j, const DailyEpisodeSummary& summary);
void from_json(const Json& j, DailyEpisodeSummary& summary);

// The stored form of a frame's line boxes: a JSON array of line-box objects ("[]" when empty).
std::string encodeLineBoxes(const std::vector<OCRLineBox>& boxes);
// Nothing when the text is not such an array.
std::optional<std::vector<OCRLineBox>> decodeLineBoxes(std::string_view json);

}  // namespace tavorin::vault
