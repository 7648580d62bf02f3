// The image, recent-activity and application-list tools over a real vault, answered the way the
// stand-alone process answers (the vault opened read-only, kept open between calls while it still stands
// for the files on disk) and over a shared open vault.

#include <gtest/gtest.h>

#include <fstream>
#include <webp/decode.h>

#include <atomic>

#include "RecallTestSupport.h"
#include "recall/MCPServer.h"
#include "recall/MCPSessionVault.h"
#include "recall/MCPUnixSocketBridge.h"
#include "support/WalRecoveryHold.h"
#include "util/ImageCodec.h"
#include "util/Time.h"
#include "vault/search/SealedSearchIndex.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::recall {
namespace {

namespace fs = std::filesystem;
using vault::VaultDatabase;
namespace vt = tavorin::testing;

using tavorin::recall::testing::base64Decode;

// Width and height of an attached picture, decoded with the decoder its MIME type names.
std::pair<int, int> attachedSize(const Json& result) {
    const Json& item = result["content"][1];
    const Bytes file = base64Decode(item["data"].get<std::string>());
    if (item["mimeType"] == "image/webp") {
        int w = 0, h = 0;
        return WebPGetInfo(file.data(), file.size(), &w, &h) ? std::pair{w, h} : std::pair{0, 0};
    }
    const auto type = sniffImageType(file);
    EXPECT_EQ(type, item["mimeType"] == "image/png" ? ImageFileType::png : ImageFileType::jpeg);
    const auto image = decodeImage(file);
    return image ? std::pair{image->width, image->height} : std::pair{0, 0};
}

Json payloadOf(const Json& result) {
    return Json::parse(result["content"][0]["text"].get<std::string>());
}

std::vector<std::int64_t> idsOf(const Json& frames) {
    std::vector<std::int64_t> ids;
    for (const auto& f : frames) ids.push_back(f["id"]);
    return ids;
}

// Counts key loads, and can be told to fail them.
class CountingKeys final : public vault::VaultKeyProvider {
  public:
    explicit CountingKeys(Bytes key) : inner_(std::move(key)) {}
    vault::SymmetricKey loadOrCreateMasterKey() override { return load(); }
    std::optional<vault::SymmetricKey> loadExistingMasterKey() override { return load(); }
    std::atomic<int> loads{0};
    std::atomic<bool> failing{false};

  private:
    vault::SymmetricKey load() {
        ++loads;
        if (failing) throw vault::VaultCryptoError::keychainFailure(-25308, "query");
        return inner_.loadOrCreateMasterKey();
    }
    vault::InMemoryVaultKeyProvider inner_;
};

class MCPVaultToolsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        keys = std::make_shared<CountingKeys>(vt::fixedKeyBytes(3));
        auto db = vt::openVault(sandbox.databasePath(), *keys);
        const double now = nowSeconds();
        const Image picture = vt::testPicture(640, 360, 1);
        // Oldest first: ids 1..6.
        const auto add = [&](double ago, std::string app, std::string title, std::string text,
                             bool withImage) {
            vault::FrameInsert frame =
                vt::textFrame(now - ago, std::move(app), std::move(title), std::move(text));
            if (withImage) frame.image = &picture;
            return db->insertFrame(frame).id;
        };
        oldSafari = add(3 * 3600, "Safari", "Old page", "ancient text", true);
        terminal = add(600, "Terminal", "zsh", std::string(500, 't'), true);
        safari = add(240, "Safari", "Docs", "reading docs", true);
        noImage = add(180, "Notes", "List", "milk, eggs", false);
        editor = add(120, "Editor", "main.cpp", "int main()", true);
        latest = add(60, "Safari", "News", "headline", true);
        db->close();
        keys->loads = 0;
    }

    Json call(const MCPServer& server, const std::string& tool, const Json& arguments = Json::object()) {
        return server.dispatchTool(tool, arguments);
    }

    vt::VaultSandbox sandbox;
    std::shared_ptr<CountingKeys> keys;
    std::int64_t oldSafari = 0, terminal = 0, safari = 0, noImage = 0, editor = 0, latest = 0;
};

TEST_F(MCPVaultToolsTest, FrameImageInEachFormatCroppedAndScaled) {
    const MCPServer server(sandbox.databasePath(), std::nullopt, keys);
    struct Case {
        Json arguments;
        const char* mime;
        std::pair<int, int> size;
    };
    const std::vector<Case> cases = {
        {Json{{"frame_id", editor}}, "image/jpeg", {640, 360}},
        {Json{{"frame_id", std::to_string(editor)}, {"format", "PNG"}}, "image/png", {640, 360}},
        {Json{{"frame_id", editor}, {"format", "webp"}, {"max_long_edge", 320}}, "image/webp", {320, 180}},
        {Json{{"frame_id", editor}, {"format", "gif"}, {"max_long_edge", 1}}, "image/jpeg", {64, 36}},
        {Json{{"frame_id", editor}, {"crop", {{"x", 0.5}, {"y", 0.5}, {"width", 1}, {"height", 1}}}},
         "image/jpeg",
         {320, 180}},
        {Json{{"frame_id", editor}, {"crop", {{"x", -1}, {"y", 2}, {"width", 0}, {"height", 0}}}},
         "image/jpeg",
         {1, 1}},
        {Json{{"frame_id", editor}, {"crop", {{"x", "nan"}, {"y", 1e308}, {"width", "inf"}, {"height", -5}}}},
         "image/jpeg",
         {640, 1}},
        {Json{{"frame_id", editor}, {"crop", {{"x", "left"}, {"y", 0}, {"width", 1}, {"height", 1}}}},
         "image/jpeg",
         {640, 360}},
        {Json{{"frame_id", editor}, {"crop", {{"x", 0}, {"y", 0}}}}, "image/jpeg", {640, 360}},
        {Json{{"frame_id", editor}, {"max_long_edge", "99999"}}, "image/jpeg", {640, 360}},
    };
    for (const auto& c : cases) {
        const Json result = call(server, "get_screen_frame", c.arguments);
        ASSERT_EQ(result["isError"], false) << c.arguments.dump();
        ASSERT_EQ(result["content"].size(), 2u) << c.arguments.dump();
        EXPECT_EQ(result["content"][1]["mimeType"], c.mime) << c.arguments.dump();
        EXPECT_EQ(attachedSize(result), c.size) << c.arguments.dump();
        const Json payload = payloadOf(result);
        EXPECT_EQ(payload["imageAttached"], true);
        EXPECT_EQ(payload["format"], c.mime);
        EXPECT_EQ(payload["id"], editor);
        EXPECT_EQ(payload["ocrText"], "int main()");
        EXPECT_EQ(payload["hasVisualFrame"], true);
        EXPECT_FALSE(payload.contains("imageUnavailableReason"));
    }
}

TEST_F(MCPVaultToolsTest, FramesWithoutAPictureOrThatDoNotExist) {
    const MCPServer server(sandbox.databasePath(), std::nullopt, keys);
    const Json missing = call(server, "get_screen_frame", Json{{"frame_id", 4242}});
    EXPECT_EQ(missing["isError"], true);
    EXPECT_EQ(payloadOf(missing), (Json{{"error", "Frame 4242 not found."}}));

    const Json plain = call(server, "get_screen_frame", Json{{"frame_id", noImage}, {"format", "webp"}});
    EXPECT_EQ(plain["isError"], false);
    EXPECT_EQ(plain["content"].size(), 1u);
    const Json payload = payloadOf(plain);
    EXPECT_EQ(payload["hasVisualFrame"], false);
    EXPECT_EQ(payload["imageAttached"], false);
    EXPECT_TRUE(payload["format"].is_null());

    EXPECT_FALSE(payload.contains("imageUnavailableReason")) << "no picture was ever promised";

    // A damaged, then a deleted chunk file: the texts still come back, without a picture and without an
    // error, and with the reason the picture is missing.
    std::vector<fs::path> chunks;
    for (const auto& entry : fs::directory_iterator(sandbox.chunksDirectory())) chunks.push_back(entry.path());
    ASSERT_FALSE(chunks.empty());
    for (const fs::path& chunk : chunks) {
        const auto size = fs::file_size(chunk);
        std::ofstream(chunk, std::ios::binary | std::ios::trunc) << std::string(size, '\0');
    }
    struct Case {
        const char* what;
        const char* said;
    };
    for (const Case c : {Case{"damaged", "cannot be read, decrypted or decoded"}, Case{"deleted", "is gone"}}) {
        if (std::string_view(c.what) == "deleted")
            for (const fs::path& chunk : chunks) fs::remove(chunk);
        for (const char* tool : {"get_screen_frame", "recent_activity"}) {
            const Json result = call(server, tool, Json{{"frame_id", editor}, {"format", "png"}, {"include_frame_image", true}});
            EXPECT_EQ(result["isError"], false) << c.what << " " << tool;
            EXPECT_EQ(result["content"].size(), 1u) << c.what << " " << tool;
            const Json missingPicture = payloadOf(result);
            EXPECT_EQ(missingPicture["imageAttached"], false) << c.what << " " << tool;
            const std::string reason = missingPicture.value("imageUnavailableReason", std::string());
            EXPECT_NE(reason.find(c.said), std::string::npos) << c.what << " " << tool << ": " << reason;
            EXPECT_NE(reason.find(".zaridozuro"), std::string::npos) << "names the chunk file: " << reason;
        }
    }
    const Json evicted = call(server, "get_screen_frame", Json{{"frame_id", editor}, {"format", "png"}});
    EXPECT_EQ(payloadOf(evicted)["ocrText"], "int main()");
}

TEST_F(MCPVaultToolsTest, RecentActivityWindowsLimitsAndFilters) {
    const MCPServer server(sandbox.databasePath(), std::nullopt, keys);
    struct Case {
        const char* name;
        const char* tool;
        Json arguments;
        std::vector<std::int64_t> ids;
        int minutes;
    };
    const std::vector<Case> cases = {
        {"defaults: the last 30 minutes",
         "recent_activity",
         Json::object(),
         {latest, editor, noImage, safari, terminal},
         30},
        {"limit", "recent_activity", Json{{"limit", 2}}, {latest, editor}, 30},
        {"limit 0 means 1", "recent_activity", Json{{"limit", 0}}, {latest}, 30},
        {"minutes 0 means 1", "get_recent_context", Json{{"minutes", 0}}, {}, 1},
        {"minutes beyond a week",
         "get_context_window",
         Json{{"minutes", 20'000}},
         {latest, editor, noImage, safari, terminal, oldSafari},
         10'080},
        {"filter ignores case and blanks",
         "recent_activity",
         Json{{"app_name", "  safari \n"}},
         {latest, safari},
         30},
        {"filter by bundle id",
         "recent_activity",
         Json{{"app_name", "org.example.Terminal"}},
         {terminal},
         30},
        {"anchor that does not exist",
         "recent_activity",
         Json{{"frame_id", 999}, {"limit", 3}},
         {latest, editor, noImage},
         30},
        // The anchor ten minutes ago with room for three: the anchor first, then the two newest.
        {"anchor outside the newest frames",
         "recent_activity",
         Json{{"frame_id", terminal}, {"limit", 3}},
         {terminal, latest, editor},
         30},
        // Everything since five minutes before the anchor fits: the anchor stays in its place by time.
        {"anchor among the fetched frames",
         "recent_activity",
         Json{{"frame_id", std::to_string(safari)}},
         {latest, editor, noImage, safari},
         30},
        {"anchor of another application comes first",
         "recent_activity",
         Json{{"frame_id", oldSafari}, {"app_name", "Editor"}},
         {oldSafari, editor},
         30},
    };
    for (const auto& c : cases) {
        const Json result = call(server, c.tool, c.arguments);
        ASSERT_EQ(result["isError"], false) << c.name << ": " << result.dump();
        const Json payload = payloadOf(result);
        EXPECT_EQ(idsOf(payload["frames"]), c.ids) << c.name;
        EXPECT_EQ(payload["frames"], payload["captures"]) << c.name;
        EXPECT_EQ(payload["count"], c.ids.size()) << c.name;
        EXPECT_EQ(payload["minutes"], c.minutes) << c.name;
        EXPECT_EQ(payload["imageAttached"], false) << c.name;
    }
    // Text limits: 400 characters for recent_activity, 1,200 for its aliases.
    const Json shortTexts = payloadOf(call(server, "recent_activity", Json{{"app_name", "Terminal"}}));
    EXPECT_EQ(shortTexts["frames"][0]["ocrText"], std::string(397, 't') + "...");
    const Json longTexts = payloadOf(call(server, "get_recent_context", Json{{"app_name", "Terminal"}}));
    EXPECT_EQ(longTexts["frames"][0]["ocrText"], std::string(500, 't'));
}

TEST_F(MCPVaultToolsTest, RecentActivityPictureIsTheAnchorsOrTheNewest) {
    const MCPServer server(sandbox.databasePath(), std::nullopt, keys);
    const Json newest = call(server, "recent_activity", Json{{"include_frame_image", true}, {"limit", 2}});
    ASSERT_EQ(newest["content"].size(), 2u);
    EXPECT_EQ(newest["content"][1]["mimeType"], "image/jpeg");
    EXPECT_EQ(attachedSize(newest), (std::pair{640, 360}));
    EXPECT_EQ(payloadOf(newest)["imageAttached"], true);

    // The anchor has no picture of its own: no picture at all, rather than another frame's.
    const Json anchorWithout =
        call(server, "recent_activity", Json{{"include_frame_image", true}, {"frame_id", noImage}});
    EXPECT_EQ(anchorWithout["content"].size(), 1u);
    EXPECT_EQ(payloadOf(anchorWithout)["imageAttached"], false);

    for (const Json& flag : {Json("true"), Json(1)}) {
        const Json result = call(server, "recent_activity", Json{{"include_frame_image", flag}});
        EXPECT_EQ(result["content"].size(), 1u) << flag.dump();
    }
    const Json empty =
        call(server, "recent_activity", Json{{"include_frame_image", true}, {"app_name", "Nobody"}});
    EXPECT_EQ(payloadOf(empty)["count"], 0);
    EXPECT_EQ(payloadOf(empty)["imageAttached"], false);
}

TEST_F(MCPVaultToolsTest, AppListOverALookbackWindow) {
    const MCPServer server(sandbox.databasePath(), std::nullopt, keys);
    const Json payload =
        payloadOf(call(server, "list_captured_apps", Json{{"since_minutes", 30}, {"date", "2001-01-01"}}));
    EXPECT_EQ(payload["count"], 4);
    EXPECT_EQ(payload["apps"], payload["episodes"]);
    std::vector<std::string> names;
    for (const auto& app : payload["apps"]) names.push_back(app["appName"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Safari", "Editor", "Notes", "Terminal"}));
    EXPECT_EQ(payload["apps"][0]["frameCount"], 2);
    EXPECT_EQ(payload["apps"][0]["sampleTitles"], Json::array({"News", "Docs"}));

    const Json nullWindow = payloadOf(call(server, "get_daily_summary", Json{{"since_minutes", nullptr}}));
    EXPECT_EQ(nullWindow["count"], 4) << "a null since_minutes is a window of 60 minutes";
}

TEST_F(MCPVaultToolsTest, KeyFailuresAreReportedAndTheNextCallStartsAfresh) {
    const MCPServer server(sandbox.databasePath(), std::nullopt, keys);
    keys->failing = true;
    const Json failed = call(server, "recent_activity");
    EXPECT_EQ(failed["isError"], true);
    const std::string error = payloadOf(failed)["error"];
    EXPECT_EQ(error.rfind("Vault encryption error: ", 0), 0u) << error;
    EXPECT_NE(error.find("the keyring is locked"), std::string::npos) << error;
    keys->failing = false;
    EXPECT_EQ(call(server, "recent_activity")["isError"], false);
    EXPECT_EQ(keys->loads, 2) << "a failed call keeps nothing: the next one loads the key again";

    // A vault sealed under another key is refused rather than read as empty.
    const MCPServer wrongKey(sandbox.databasePath(), std::nullopt,
                             std::make_shared<CountingKeys>(vt::fixedKeyBytes(9)));
    EXPECT_EQ(call(wrongKey, "get_screen_frame", Json{{"frame_id", editor}})["isError"], true);
}

// Ids of the frames a search tool call found, best first.
std::vector<std::int64_t> foundIDs(const Json& result) {
    EXPECT_EQ(result["isError"], false) << result.dump();
    return idsOf(payloadOf(result)["matches"]);
}

TEST_F(MCPVaultToolsTest, ASessionKeepsItsVaultOpenAndSeesWhatTheApplicationStoresMeanwhile) {
    const MCPServer server(sandbox.databasePath(), std::nullopt, keys);
    EXPECT_EQ(foundIDs(call(server, "search_screen_memory", Json{{"query", "docs"}})),
              std::vector<std::int64_t>{safari});
    EXPECT_TRUE(server.sessionVault()->holdsVault());

    // The application stores a frame while the session's vault is open.
    vault::InMemoryVaultKeyProvider applicationKeys(vt::fixedKeyBytes(3));
    auto application = vt::openVault(sandbox.databasePath(), applicationKeys);
    const std::int64_t added =
        application->insertFrame(vt::textFrame(nowSeconds(), "Notes", "Trip", "zeppelin manifest")).id;
    application->close();

    EXPECT_EQ(foundIDs(call(server, "search_screen_memory", Json{{"query", "zeppelin"}})),
              std::vector<std::int64_t>{added});
    EXPECT_EQ(payloadOf(call(server, "get_screen_frame", Json{{"frame_id", added}}))["id"], added);
    EXPECT_EQ(foundIDs(call(server, "search_screen_memory", Json{{"query", "docs"}})),
              std::vector<std::int64_t>{safari});
    EXPECT_EQ(keys->loads, 1) << "one open for the whole session";
}

TEST_F(MCPVaultToolsTest, ASessionOpensTheVaultAgainWhenItsFilesAreReplaced) {
    const MCPServer server(sandbox.databasePath(), std::nullopt, keys);
    EXPECT_EQ(foundIDs(call(server, "search_screen_memory", Json{{"query", "docs"}})),
              std::vector<std::int64_t>{safari});

    // Another vault (same key) takes the place of the first, index file and all.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(sandbox.databasePath().string() + suffix);
    vault::SealedSearchIndex::removeFiles(vault::SealedSearchIndex::pathFor(sandbox.databasePath()));
    vault::InMemoryVaultKeyProvider applicationKeys(vt::fixedKeyBytes(3));
    auto replacement = vt::openVault(sandbox.databasePath(), applicationKeys);
    const std::int64_t walrus =
        replacement->insertFrame(vt::textFrame(nowSeconds(), "Notes", "Zoo", "walrus feeding times")).id;
    replacement->close();

    EXPECT_EQ(foundIDs(call(server, "search_screen_memory", Json{{"query", "walrus"}})),
              std::vector<std::int64_t>{walrus});
    EXPECT_TRUE(foundIDs(call(server, "search_screen_memory", Json{{"query", "docs"}})).empty());
    EXPECT_EQ(keys->loads, 2);
}

TEST_F(MCPVaultToolsTest, AVaultSearchedThroughAPrivateIndexIsNotKept) {
    // Without a usable index file a read-only vault builds a private index of the documents it finds at
    // its open; kept, it would miss every frame stored after.
    vault::SealedSearchIndex::removeFiles(vault::SealedSearchIndex::pathFor(sandbox.databasePath()));
    const MCPServer server(sandbox.databasePath(), std::nullopt, keys);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(foundIDs(call(server, "search_screen_memory", Json{{"query", "docs"}})),
                  std::vector<std::int64_t>{safari});
        EXPECT_FALSE(server.sessionVault()->holdsVault());
    }
    EXPECT_EQ(keys->loads, 2);
    // A frame lookup does not open the index, so its vault is kept.
    EXPECT_EQ(payloadOf(call(server, "get_screen_frame", Json{{"frame_id", latest}}))["id"], latest);
    EXPECT_TRUE(server.sessionVault()->holdsVault());
}

TEST_F(MCPVaultToolsTest, StandAloneCallsNeverWriteTheVault) {
    const auto before = fs::last_write_time(sandbox.databasePath());
    const auto size = fs::file_size(sandbox.databasePath());
    const MCPServer server(sandbox.databasePath(), std::nullopt, keys);
    for (int i = 0; i < 3; ++i) {
        call(server, "recent_activity", Json{{"include_frame_image", true}});
        call(server, "get_screen_frame", Json{{"frame_id", latest}});
    }
    EXPECT_EQ(fs::last_write_time(sandbox.databasePath()), before);
    EXPECT_EQ(fs::file_size(sandbox.databasePath()), size);
}

TEST_F(MCPVaultToolsTest, SharedVaultIsUsedAsItIsAndNothingIsForwarded) {
    auto shared = vt::openVault(sandbox.databasePath(), *keys);
    std::atomic<int> forwarded{0};
    const fs::path socket = sandbox.root() / "app.sock";
    MCPUnixSocketBridge other(socket, [&](const std::string&) -> std::optional<std::string> {
        ++forwarded;
        return R"({"id":1,"jsonrpc":"2.0","result":{}})";
    });
    other.start();
    const MCPServer server(sandbox.root() / "elsewhere.sqlite", socket, keys, shared);
    const auto reply = server.handleLine(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_screen_frame","arguments":{"frame_id":)" +
        std::to_string(latest) + "}}}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(payloadOf(Json::parse(*reply)["result"])["id"], latest) << "read from the shared vault";
    EXPECT_EQ(forwarded, 0);
    EXPECT_FALSE(shared->isClosed()) << "the application's vault stays open";
}

// A search the vault cannot answer (its index held busy by another process recovering the log) is an
// error the agent sees, never an empty list of matches it would take for "not on screen".
TEST_F(MCPVaultToolsTest, ASearchOfABusyVaultIsAnErrorNotAnEmptyAnswer) {
    auto shared = vt::openVault(sandbox.databasePath(), *keys);
    const MCPServer server(sandbox.root() / "elsewhere.sqlite", std::nullopt, keys, shared);
    {
        vt::WalRecoveryHold hold(vault::SealedSearchIndex::pathFor(sandbox.databasePath()));
        const Json result = call(server, "search_screen_memory", Json{{"query", "docs"}});
        EXPECT_EQ(result["isError"], true) << result.dump();
        EXPECT_NE(payloadOf(result).value("error", "").find("search index could not be read"), std::string::npos)
            << result.dump();
    }
    const Json found = call(server, "search_screen_memory", Json{{"query", "docs"}});
    ASSERT_EQ(found["isError"], false) << found.dump();
    EXPECT_EQ(payloadOf(found)["matches"][0]["id"], safari);
}

TEST_F(MCPVaultToolsTest, SearchFindsRankedFramesWithinLimitsAndFilters) {
    const MCPServer server(sandbox.databasePath(), std::nullopt, keys);
    const Json found = call(server, "search_screen_memory", Json{{"query", "docs"}});
    ASSERT_EQ(found["isError"], false) << found.dump();
    const Json payload = payloadOf(found);
    EXPECT_EQ(payload["query"], "docs");
    ASSERT_GE(payload["count"].get<int>(), 1);
    EXPECT_EQ(payload["count"], payload["matches"].size());
    EXPECT_EQ(payload["matches"][0]["id"], safari);
    EXPECT_TRUE(payload["matches"][0].contains("rrfScore"));

    const auto countOf = [&](const char* tool, const Json& arguments) {
        const Json result = call(server, tool, arguments);
        EXPECT_EQ(result["isError"], false) << result.dump();
        return payloadOf(result)["count"].get<int>();
    };
    // Every frame mentions one letter or another; "a" as a prefix matches many.
    EXPECT_EQ(countOf("search_screen_memory", Json{{"query", "t"}, {"limit", 0}}), 1);
    EXPECT_LE(countOf("search_screen_memory", Json{{"query", "t"}}), 5);
    EXPECT_EQ(countOf("search_screen_memory", Json{{"query", "headline"}, {"app_name", "Terminal"}}), 0);
    EXPECT_EQ(countOf("search_screen_memory", Json{{"query", "ancient"}, {"since_minutes", 30}}), 0);
    EXPECT_EQ(countOf("search_memory", Json{{"query", "ancient"}}), 1);
    const Json cut = payloadOf(call(server, "search_screen", Json{{"query", "ttt"}, {"max_chars", 50}}));
    ASSERT_EQ(cut["count"], 1);
    EXPECT_EQ(cut["matches"][0]["ocrText"], std::string(97, 't') + "...");
    EXPECT_EQ(payloadOf(call(server, "search_screen_memory", Json{{"query", "  docs "}}))["query"],
              "  docs ");
}

TEST_F(MCPVaultToolsTest, StatusReportsTheVaultWithSixteenMembers) {
    const MCPServer server(sandbox.databasePath(), std::nullopt, keys);
    const Json status = payloadOf(call(server, "get_status"));
    EXPECT_EQ(status.size(), 16u) << status.dump();
    EXPECT_EQ(status["databaseExists"], true);
    EXPECT_EQ(status["frameCount"], 6);
    EXPECT_EQ(status["captureCount"], 6);
    EXPECT_EQ(status["storageCapBytes"], 25'000'000'000LL);
    EXPECT_TRUE(status["latestCaptureAt"].is_string());
    EXPECT_EQ(status["latestCaptureAt"].get<std::string>().back(), 'Z');
}

TEST_F(MCPVaultToolsTest, DailySummaryForADate) {
    const MCPServer server(sandbox.databasePath(), std::nullopt, keys);
    const Json today = payloadOf(call(server, "list_captured_apps"));
    EXPECT_GE(today["count"].get<int>(), 1);
    EXPECT_EQ(today["apps"], today["episodes"]);
    EXPECT_EQ(payloadOf(call(server, "get_daily_summary", Json{{"date", "2026-02-30"}})), today)
        << "a date that is not one means today";
    EXPECT_EQ(payloadOf(call(server, "list_captured_apps", Json{{"date", "2001-01-01"}}))["count"], 0);
}

}  // namespace
}  // namespace tavorin::recall
