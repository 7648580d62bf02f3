// The tool result envelope, the frame object and the per-application summary.

#include <gtest/gtest.h>

#include <limits>

#include "recall/MCPServer.h"

namespace tavorin::recall {
namespace {

vault::FrameRecord frameWith(std::string ocr) {
    vault::FrameRecord f;
    f.id = 42;
    f.episodeID = 7;
    f.capturedAt = 1769850902.75;  // 2026-01-31T09:15:02.75Z
    f.appID = "com.apple.Safari";
    f.appName = "Safari";
    f.windowTitle = "Docs";
    f.ocrText = std::move(ocr);
    f.maskedSecretCount = 2;
    return f;
}

TEST(MCPPayloads, FrameObjectHasExactlyTheDocumentedKeys) {
    vault::FrameRecord f = frameWith("hello");
    f.browserURL = "";
    f.tablesMarkdown = "";
    const Json plain = MCPServer::serializeFrameRecord(f, 600);
    EXPECT_EQ(plain, (Json{{"id", 42},
                           {"episodeId", 7},
                           {"capturedAt", "2026-01-31T09:15:02Z"},
                           {"appBundleID", "com.apple.Safari"},
                           {"appName", "Safari"},
                           {"windowTitle", "Docs"},
                           {"ocrText", "hello"},
                           {"maskedSecretCount", 2},
                           {"hasVisualFrame", false}}));

    f.browserURL = "https://example.test/a";
    f.tablesMarkdown = "| a |";
    f.relevanceRank = 0.0325;
    f.chunkFileName = "chunk_1.tavchunk";
    f.chunkSalt = Bytes(16, 1);
    f.byteOffset = 32;
    f.byteLength = 100;
    const Json full = MCPServer::serializeFrameRecord(f, 600);
    EXPECT_EQ(full["browserURL"], "https://example.test/a");
    EXPECT_EQ(full["tablesMarkdown"], "| a |");
    EXPECT_EQ(full["rrfScore"], 0.0325);
    EXPECT_EQ(full["hasVisualFrame"], true);
    for (const char* hidden :
         {"documentId", "ocrBoxes", "chunkFileName", "byteOffset", "width", "lumaDHash"}) {
        EXPECT_FALSE(full.contains(hidden)) << hidden;
    }
}

TEST(MCPPayloads, RecognisedTextIsCutByCharactersWithinTheClampedLimit) {
    struct Case {
        const char* name;
        std::string text;
        int maxChars;
        std::string expected;
        bool truncated;
    };
    const std::string a150(150, 'a');
    // "é" as e + combining accent, and a family emoji joined by ZWJ: one character each.
    std::string combining;
    for (int i = 0; i < 120; ++i) combining += "e\u0301";
    std::string family;
    for (int i = 0; i < 101; ++i) family += "👩‍👩‍👧";
    std::string familyCut;
    for (int i = 0; i < 97; ++i) familyCut += "👩‍👩‍👧";
    std::string combiningCut;
    for (int i = 0; i < 97; ++i) combiningCut += "e\u0301";
    const std::vector<Case> cases = {
        {"50 behaves as 100", a150, 50, std::string(97, 'a') + "...", true},
        {"exactly the limit stays whole", std::string(100, 'b'), 100, std::string(100, 'b'), false},
        {"20,000 behaves as 10,000", std::string(10'001, 'c'), 20'000, std::string(9'997, 'c') + "...", true},
        {"combining accents are one character", combining, 100, combiningCut + "...", true},
        {"emoji sequences are one character", family, 100, familyCut + "...", true},
        {"empty text", "", 100, "", false},
    };
    for (const auto& c : cases) {
        const Json object = MCPServer::serializeFrameRecord(frameWith(c.text), c.maxChars);
        EXPECT_EQ(object["ocrText"], c.expected) << c.name;
        EXPECT_EQ(object.contains("ocrTruncated"), c.truncated) << c.name;
        if (c.truncated) {
            EXPECT_EQ(object["ocrTruncated"], true) << c.name;
        }
    }
}

TEST(MCPPayloads, ToolResultCarriesTheSortedEscapedPayloadAndAnOptionalImage) {
    const Json error = MCPServer::makeToolPayload(Json{{"error", "Frame 42 not found."}}, true);
    EXPECT_EQ(
        error,
        (Json{{"content", Json::array({{{"type", "text"}, {"text", R"({"error":"Frame 42 not found."})"}}})},
              {"isError", true}}));

    const Json payload{{"z", "a/b"}, {"a", {{"y", 1}, {"b", "Grüße"}}}};
    const Json withImage = MCPServer::makeToolPayload(payload, false, EncodedImage{"iVBORw0=", "image/png"});
    ASSERT_EQ(withImage["content"].size(), 2u);
    EXPECT_EQ(withImage["content"][0]["text"], R"({"a":{"b":"Grüße","y":1},"z":"a\/b"})");
    EXPECT_EQ(withImage["content"][1],
              (Json{{"type", "image"}, {"data", "iVBORw0="}, {"mimeType", "image/png"}}));
    EXPECT_EQ(withImage["isError"], false);

    const Json unwritable{{"x", std::numeric_limits<double>::quiet_NaN()}};
    EXPECT_EQ(MCPServer::makeToolPayload(unwritable, false)["content"][0]["text"], "{}");
}

TEST(MCPPayloads, SummaryGroupsByAppIdOrNameKeepsFiveTitlesAndSortsByLatest) {
    const auto frame = [](std::string bundle, std::string name, std::string title, double at) {
        vault::FrameRecord f;
        f.appID = std::move(bundle);
        f.appName = std::move(name);
        f.windowTitle = std::move(title);
        f.capturedAt = at;
        return f;
    };
    // Newest first, as the vault lists them.
    const std::vector<vault::FrameRecord> frames = {
        frame("com.term", "Terminal", "t1", 1000),
        frame("", "Notes", "n1", 990),
        frame("com.term", "Terminal (old name)", "t1", 980),
        frame("com.term", "Terminal", "t2", 970),
        frame("com.term", "Terminal", "", 960),
        frame("com.term", "Terminal", "t3", 950),
        frame("com.term", "Terminal", "t4", 940),
        frame("com.term", "Terminal", "t5", 930),
        frame("com.term", "Terminal", "t6", 920),
        frame("", "Notes", "n1", 910),
        frame("", "notes", "other case is another app", 905),
    };
    const Json summary = MCPServer::summarizeFramesByApp(frames);
    ASSERT_EQ(summary.size(), 3u);
    EXPECT_EQ(summary[0], (Json{{"appName", "Terminal"},
                                {"appBundleID", "com.term"},
                                {"frameCount", 8},
                                {"firstSeenAt", MCPServer::iso8601(920)},
                                {"lastSeenAt", MCPServer::iso8601(1000)},
                                {"sampleTitles", {"t1", "t2", "t3", "t4", "t5"}}}));
    EXPECT_EQ(summary[1]["appName"], "Notes");
    EXPECT_EQ(summary[1]["appBundleID"], "");
    EXPECT_EQ(summary[1]["frameCount"], 2);
    EXPECT_EQ(summary[1]["sampleTitles"], Json::array({"n1"}));
    EXPECT_EQ(summary[2]["appName"], "notes");

    EXPECT_EQ(MCPServer::summarizeFramesByApp({}), Json::array());
}

TEST(MCPPayloads, IsoTimesAreUTCWholeSeconds) {
    EXPECT_EQ(MCPServer::iso8601(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(MCPServer::iso8601(1769850902.999), "2026-01-31T09:15:02Z");
    EXPECT_EQ(MCPServer::iso8601(-0.5), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace tavorin::recall
