#include <gtest/gtest.h>

#include "vault/Records.h"

namespace tavorin::vault {
namespace {

FrameRecord storedFrame() {
    return FrameRecord{.id = 42,
                       .capturedAt = 1'700'000'000.25,
                       .episodeID = 7,
                       .documentID = 9,
                       .appID = "org.gnome.TextEditor",
                       .appName = "Text Editor",
                       .windowTitle = "notes.txt",
                       .browserURL = std::nullopt,
                       .ocrText = "hello\nworld\n",
                       .tablesMarkdown = std::nullopt,
                       .ocrBoxes = {{"hello", 0.1, 0.2, 0.3, 0.04}, {"world", 0.1, 0.25, 0.3, 0.04}},
                       .chunkFileName = "chunk-1700000000.hvc",
                       .chunkSalt = Bytes(16, 0xab),
                       .byteOffset = 32,
                       .byteLength = 4096,
                       .width = 1920,
                       .height = 1080,
                       .lumaDHash = 0xfedcba9876543210ull,  // high bit set: needs the full unsigned range
                       .maskedSecretCount = 1,
                       .relevanceRank = std::nullopt};
}

TEST(FrameRecord, EqualityCoversBoxesSaltAndRank) {
    const FrameRecord plain = storedFrame();
    EXPECT_EQ(plain, storedFrame());  // two reads of the same frame

    FrameRecord searched = plain;
    searched.relevanceRank = 0.5;  // the same frame from a search result
    EXPECT_NE(searched, plain);

    FrameRecord withoutBoxes = plain;
    withoutBoxes.ocrBoxes.clear();  // read without asking for line boxes
    EXPECT_NE(withoutBoxes, plain);

    FrameRecord otherSalt = plain;
    otherSalt.chunkSalt->back() ^= 1;
    EXPECT_NE(otherSalt, plain);

    FrameRecord otherBoxText = plain;
    otherBoxText.ocrBoxes[1].text = "w0rld";
    EXPECT_NE(otherBoxText, plain);
}

TEST(FrameRecord, ChunkFieldsAreAllPresentOrAllAbsent) {
    FrameRecord evicted = storedFrame();
    evicted.chunkFileName.reset();
    evicted.chunkSalt.reset();
    evicted.byteOffset.reset();
    evicted.byteLength.reset();
    EXPECT_TRUE(storedFrame().hasImage());
    EXPECT_FALSE(evicted.hasImage());
    EXPECT_EQ(evicted.width, 1920);  // eviction keeps the size it had
}

TEST(LineBoxJson, EncodesTheStoredFormExactly) {
    EXPECT_EQ(encodeLineBoxes({}), "[]");
    EXPECT_EQ(encodeLineBoxes({{"", 0, 0.5, 1, 0.125}}),
              R"([{"height":0.125,"text":"","width":1.0,"x":0.0,"y":0.5}])");
    // Non-ASCII stays UTF-8 in the stored text, and a round trip keeps every double exactly.
    const std::vector<OCRLineBox> boxes = {{"Grüße 👋", 0.1, 0.2 / 3, 1.0 / 3, 0.3}, {"", 0, 0, 0, 0}};
    const std::string json = encodeLineBoxes(boxes);
    EXPECT_NE(json.find("Grüße 👋"), std::string::npos);
    EXPECT_EQ(decodeLineBoxes(json), boxes);
}

TEST(LineBoxJson, DecodingRequiresEveryField) {
    EXPECT_EQ(decodeLineBoxes("[]"), std::vector<OCRLineBox>{});
    EXPECT_EQ(decodeLineBoxes(R"([{"text":"a","x":0,"y":1,"width":1,"height":0}])"),
              (std::vector<OCRLineBox>{{"a", 0, 1, 1, 0}}));                     // integers are numbers too
    for (const char* bad : {R"([{"x":0,"y":0,"width":1,"height":1}])",           // no text
                            R"([{"text":"a","x":0,"y":0,"width":1}])",           // no height
                            R"([{"text":1,"x":0,"y":0,"width":1,"height":1}])",  // wrong type
                            R"({"text":"a","x":0,"y":0,"width":1,"height":1})",  // not a list
                            "[", ""})
        EXPECT_FALSE(decodeLineBoxes(bad)) << bad;
}

TEST(RecordJson, AbsentOptionalsAreLeftOutAndComeBackAbsent) {
    FrameRecord frame = storedFrame();
    const Json j = frame;
    EXPECT_FALSE(j.contains("browserURL"));
    EXPECT_FALSE(j.contains("tablesMarkdown"));
    EXPECT_FALSE(j.contains("relevanceRank"));
    EXPECT_EQ(j.at("chunkSalt"), "abababababababababababababababab");  // bytes as lower-case hex
    EXPECT_EQ(j.at("lumaDHash").get<std::uint64_t>(), 0xfedcba9876543210ull);
    EXPECT_EQ(j.get<FrameRecord>(), frame);

    frame.browserURL = "https://example.org/";
    frame.tablesMarkdown = "";  // present but empty is not the same as absent
    frame.relevanceRank = -1.5;
    frame.chunkFileName.reset();
    frame.chunkSalt.reset();
    frame.byteOffset.reset();
    frame.byteLength.reset();
    const Json k = frame;
    EXPECT_EQ(k.at("tablesMarkdown"), "");
    EXPECT_FALSE(k.contains("chunkSalt"));
    EXPECT_EQ(k.get<FrameRecord>(), frame);
}

TEST(RecordJson, DecodingRequiresTheNonOptionalFields) {
    const Json full = storedFrame();
    for (const char* key : {"id", "capturedAt", "appName", "windowTitle", "ocrText", "ocrBoxes", "width",
                            "lumaDHash", "maskedSecretCount"}) {
        Json missing = full;
        missing.erase(key);
        EXPECT_THROW(missing.get<FrameRecord>(), Json::exception) << key;
    }
    Json badSalt = full;
    badSalt["chunkSalt"] = "not hex";
    EXPECT_THROW(badSalt.get<FrameRecord>(), Json::exception);

    Json snapshot = VaultStatusSnapshot{};
    snapshot.erase("privacyMode");
    EXPECT_THROW(snapshot.get<VaultStatusSnapshot>(), Json::exception);
    Json summary = DailyEpisodeSummary{};
    summary.erase("sampleTitles");
    EXPECT_THROW(summary.get<DailyEpisodeSummary>(), Json::exception);
}

TEST(RecordJson, SnapshotAndSummaryRoundTrip) {
    const VaultStatusSnapshot empty{.databasePath = "/home/u/.local/share/Tavorin/vault.sqlite",
                                    .databaseExists = false,
                                    .frameCount = 0,
                                    .episodeCount = 0,
                                    .documentCount = 0,
                                    .chunkCount = 0,
                                    .databaseSizeBytes = 0,
                                    .chunksSizeBytes = 0,
                                    .totalStorageBytes = 0,
                                    .storageCapBytes = 5'000'000'000,
                                    .latestCaptureAt = std::nullopt,
                                    .distinctApps = {},
                                    .networkBytesSent = 0,
                                    .privacyMode = "aes-256-gcm-local-wal",
                                    .audioCaptureMode = "off_section_201_stgb"};
    const Json j = empty;
    EXPECT_FALSE(j.contains("latestCaptureAt"));
    EXPECT_EQ(j.get<VaultStatusSnapshot>(), empty);
    VaultStatusSnapshot busy = empty;
    busy.latestCaptureAt = 1.5;
    busy.distinctApps = {"Firefox", "Terminal"};
    EXPECT_NE(busy, empty);
    EXPECT_EQ(Json(busy).get<VaultStatusSnapshot>(), busy);

    const DailyEpisodeSummary day{.appName = "Firefox",
                                  .appID = "firefox",
                                  .frameCount = 3,
                                  .firstSeenAt = 10,
                                  .lastSeenAt = 20.5,
                                  .sampleTitles = {"a", "b"}};
    EXPECT_EQ(Json(day).get<DailyEpisodeSummary>(), day);
    DailyEpisodeSummary reordered = day;
    reordered.sampleTitles = {"b", "a"};
    EXPECT_NE(reordered, day);
}

}  // namespace
}  // namespace tavorin::vault
