// Storing frames: redaction and normalisation, sealed columns, documents, episodes, chunks, the search
// index, and what stays behind when a step fails. Real SQLite files, real chunk files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include "util/Text.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::vault {
namespace {

using tavorin::testing::fileContains;
using tavorin::testing::fixedKeyBytes;
using tavorin::testing::openVault;
using tavorin::testing::RawDatabase;
using tavorin::testing::testPicture;
using tavorin::testing::textFrame;
using tavorin::testing::VaultSandbox;
namespace fs = std::filesystem;

// SQLite's hex() spelling of bytes.
std::string upperHex(ByteView bytes) {
    std::string hex = toHex(bytes);
    for (char& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return hex;
}

// Files of this process cannot grow beyond `bytes` while it lives: a write past it fails with EFBIG, as on
// a full disk, instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = std::min(bytes, saved_.rlim_max);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ADD_FAILURE() << "cannot limit file sizes";
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    sighandler_t previousHandler_ = SIG_DFL;
};

class VaultInsert : public ::testing::Test {
  protected:
    VaultSandbox sandbox;
    InMemoryVaultKeyProvider keys{fixedKeyBytes(1)};
    std::shared_ptr<VaultDatabase> db = openVault(sandbox.databasePath(), keys);

    RawDatabase raw() { return RawDatabase(sandbox.databasePath()); }
    std::int64_t count(const std::string& table) {
        return raw().scalarInt("SELECT COUNT(*) FROM " + table + ";");
    }
    std::vector<std::int64_t> fullText(const std::string& expression) {
        return db->matchIndexedDocuments(VaultDatabase::IndexTable::fullText, expression);
    }
};

TEST_F(VaultInsert, AReadOnlyVaultRefusesWithCodeEightAndTouchesNoChunkFile) {
    db->insertFrame(textFrame(1000, "Editor", "t", "x"));
    db->close();
    auto readOnly = openVault(sandbox.databasePath(), keys, VaultDatabase::OpenMode::readOnly);
    auto frame = textFrame(2000, "Editor", "t", "y");
    const Image picture = testPicture(64, 48);
    frame.image = &picture;
    try {
        readOnly->insertFrame(frame);
        FAIL();
    } catch (const VaultDatabaseError& e) {
        EXPECT_EQ(e, VaultDatabaseError::executionFailed(8, "Database opened in read-only mode."));
        EXPECT_STREQ(e.what(), "SQLite execution failed (8): Database opened in read-only mode.");
    }
    EXPECT_TRUE(fs::is_empty(sandbox.chunksDirectory()));
}

TEST_F(VaultInsert, AFrameWithoutAPictureHasNoChunkLocation) {
    const FrameRecord r = db->insertFrame(textFrame(1000, "Editor", "t", "x"));
    EXPECT_FALSE(r.chunkFileName || r.chunkSalt || r.byteOffset || r.byteLength);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, 0);
    EXPECT_FALSE(r.relevanceRank);
    EXPECT_EQ(raw().rows("SELECT chunk_id, byte_offset, byte_length, width, height FROM frames;"),
              (std::vector<std::vector<std::string>>{{"NULL", "NULL", "NULL", "0", "0"}}));
    EXPECT_EQ(db->frame(r.id), r);
    EXPECT_FALSE(db->decodeImage(r).has_value());
}

TEST_F(VaultInsert, APictureGoesToTheChunkOfItsWindowAndTheChunkRowFollowsTheFileSize) {
    auto frame = textFrame(3000, "Editor", "t", "first");
    const Image first = testPicture(200, 120, 1);
    frame.image = &first;
    frame.lumaDHash = 0xF00DFACECAFEBEEFull;  // high bit set: stored as a negative 64-bit integer
    frame.maskedSecretCount = 3;
    const FrameRecord a = db->insertFrame(frame);
    ASSERT_TRUE(a.hasImage());
    EXPECT_EQ(*a.chunkFileName, "chunk_10.zaridozuro");
    EXPECT_EQ(*a.byteOffset, 32);
    EXPECT_EQ(a.width, 200);
    EXPECT_EQ(a.height, 120);

    frame.capturedAt = 3100;
    frame.ocrText = "second";
    const Image second = testPicture(200, 120, 5);
    frame.image = &second;
    const FrameRecord b = db->insertFrame(frame);
    EXPECT_EQ(b.chunkFileName, a.chunkFileName);
    EXPECT_EQ(b.chunkSalt, a.chunkSalt);
    EXPECT_EQ(*b.byteOffset, *a.byteOffset + *a.byteLength);

    const auto rows = raw().rows("SELECT file_name, created_at, byte_size, hex(hkdf_salt) FROM chunks;");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "chunk_10.zaridozuro");
    EXPECT_EQ(std::stod(rows[0][1]), 3000.0);  // the first frame's time stays
    EXPECT_EQ(std::stoll(rows[0][2]),
              static_cast<long long>(fs::file_size(sandbox.chunksDirectory() / rows[0][0])));
    EXPECT_EQ(rows[0][3], upperHex(*a.chunkSalt));

    const auto readBack = db->frame(b.id);
    ASSERT_TRUE(readBack);
    EXPECT_EQ(*readBack, b);
    EXPECT_EQ(readBack->lumaDHash, 0xF00DFACECAFEBEEFull);
    EXPECT_EQ(readBack->maskedSecretCount, 3);
    const auto image = db->decodeImage(*readBack);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 200);
    EXPECT_EQ(image->height, 120);
}

// A frame stored with its text only gets its picture later, once: the row then reads as if the picture
// had been stored with it, and a second picture, or one for a frame that does not exist, changes nothing.
// Frames shown the same picture read it from the same place; one with a picture of its own keeps it.
TEST_F(VaultInsert, APictureAttachedLaterIsTheFramesOnlyPictureAndOthersMayShowIt) {
    const FrameRecord earlier = db->insertFrame(textFrame(2990, "Editor", "t", "typed"));
    auto withPicture = textFrame(2995, "Editor", "t", "a line with its picture");
    const Image own = testPicture(200, 120, 7);
    withPicture.image = &own;
    const FrameRecord whole = db->insertFrame(withPicture);
    const FrameRecord textOnly = db->insertFrame(textFrame(3000, "Editor", "t", "typed line"));
    ASSERT_FALSE(textOnly.hasImage());
    const Image picture = testPicture(200, 120, 3);
    const std::int64_t sharedWith[] = {earlier.id, whole.id};
    const std::optional<FrameRecord> attached = db->attachFramePicture(textOnly.id, picture, sharedWith);
    ASSERT_TRUE(attached);
    ASSERT_TRUE(attached->hasImage());
    EXPECT_EQ(db->frame(textOnly.id), attached);
    EXPECT_EQ(attached->ocrText, "typed line");
    const std::optional<Image> decoded = db->decodeImage(*attached);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 200);
    EXPECT_EQ(decoded->height, 120);
    const std::optional<FrameRecord> shown = db->frame(earlier.id);
    ASSERT_TRUE(shown && shown->hasImage());
    EXPECT_EQ(shown->byteOffset, attached->byteOffset);
    EXPECT_EQ(shown->ocrText, "typed");
    EXPECT_EQ(db->frame(whole.id), whole) << "a frame with a picture of its own keeps it";

    const FrameRecord later = db->insertFrame(textFrame(3010, "Editor", "t", "typed on"));
    const FrameRecord alsoTextOnly = db->insertFrame(textFrame(3020, "Editor", "t", "typed on and on"));
    const std::int64_t toLater[] = {later.id};
    EXPECT_EQ(db->shareFramePicture(alsoTextOnly.id, toLater), 0) << "a frame without a picture has none to show";
    EXPECT_FALSE(db->frame(later.id)->hasImage());
    EXPECT_EQ(db->shareFramePicture(whole.id, toLater), 1);
    EXPECT_EQ(db->frame(later.id)->byteOffset, whole.byteOffset);

    const Image other = testPicture(200, 120, 9);
    EXPECT_FALSE(db->attachFramePicture(textOnly.id, other)) << "a frame's picture is never replaced";
    EXPECT_EQ(db->frame(textOnly.id), attached);
    EXPECT_FALSE(db->attachFramePicture(textOnly.id + 100, other)) << "no such frame";
    EXPECT_EQ(count("frames"), 5);

    db->close();
    auto readOnly = openVault(sandbox.databasePath(), keys, VaultDatabase::OpenMode::readOnly);
    EXPECT_THROW(readOnly->attachFramePicture(textOnly.id, other), VaultDatabaseError);
}

TEST_F(VaultInsert, SecretsAreRedactedInEveryTextBeforeAnythingIsStoredOrIndexed) {
    const std::string key = "AKIAIOSFODNN7EXAMPLE";
    auto frame = textFrame(1000, "Terminal", "export AWS=" + key, "token sk-abcdefghijklmnop1234 here");
    frame.browserURL = "https://example.com/?key=" + key;
    frame.tablesMarkdown = "| key |\n| " + key + " |";
    frame.ocrBoxes = {{"token sk-abcdefghijklmnop1234 here", 0.1, 0.2, 0.3, 0.04},
                      {"plain line", 0, 0, 1, 1}};
    const FrameRecord r = db->insertFrame(frame);

    EXPECT_EQ(r.windowTitle, "export AWS=[REDACTED]");
    EXPECT_EQ(r.ocrText, "token [REDACTED] here");
    EXPECT_EQ(r.browserURL, "https://example.com/?key=[REDACTED]");
    EXPECT_EQ(r.tablesMarkdown, "| key |\n| [REDACTED] |");
    ASSERT_EQ(r.ocrBoxes.size(), 2u);
    EXPECT_EQ(r.ocrBoxes[0], (OCRLineBox{"token [REDACTED] here", 0.1, 0.2, 0.3, 0.04}));
    EXPECT_EQ(r.ocrBoxes[1].text, "plain line");
    EXPECT_EQ(db->frame(r.id), r);

    EXPECT_EQ(fullText("REDACTED").size(), 1u);
    EXPECT_TRUE(fullText("AKIAIOSFODNN7EXAMPLE").empty());
    EXPECT_TRUE(db->matchIndexedDocuments(VaultDatabase::IndexTable::trigram, "\"IOSFODNN\"").empty());
}

// A key printed in a terminal whose begin marker has scrolled off the top, and one whose end marker is
// below the window's edge: the body lines are the key, in the text, the line boxes and the index.
TEST_F(VaultInsert, KeyBlocksCutOffByTheScreenLoseTheirBodyLinesEverywhere) {
    const std::string body1 = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW";
    const std::string body2 = "QyNTUxOQAAACDh7Yq0n5XkLqW3Rz9TbVc2Mf8Hs1Pj6Ud4Ka0Ne7GxwAAAJgJd3pCCXd6";
    auto scrolled = textFrame(1000, "Terminal", "~/.ssh",
                              body1 + "\n" + body2 + "\n-----END OPENSSH PRIVATE KEY-----\n$ ls");
    scrolled.ocrBoxes = {{body1, 0.02, 0.01, 0.6, 0.02},
                         {"inbox (3)", 0.7, 0.01, 0.2, 0.02},  // another window beside the terminal
                         {body2, 0.02, 0.04, 0.6, 0.02},
                         {"-----END OPENSSH PRIVATE KEY-----", 0.02, 0.07, 0.28, 0.02},
                         {"$ ls", 0.02, 0.10, 0.05, 0.02}};
    auto cut = textFrame(2000, "Editor", "id_ecdsa",
                         "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIBkq3ZWAg0Hq7Ld2Ue1y4H\nAwEHoUQDQgAE9zRk");
    // Boxes stored without their geometry are walked in their order.
    cut.ocrBoxes = {{"-----BEGIN EC PRIVATE KEY-----", 0, 0, 0, 0},
                    {"MHcCAQEEIBkq3ZWAg0Hq7Ld2Ue1y4H", 0, 0, 0, 0},
                    {"AwEHoUQDQgAE9zRk", 0, 0, 0, 0}};

    const FrameRecord a = db->insertFrame(scrolled);
    EXPECT_EQ(a.ocrText, "[REDACTED]\n$ ls");
    std::vector<std::string> boxTexts;
    for (const OCRLineBox& box : a.ocrBoxes) boxTexts.push_back(box.text);
    EXPECT_THAT(boxTexts, ::testing::ElementsAre("[REDACTED]", "inbox (3)", "[REDACTED]", "[REDACTED]", "$ ls"));
    EXPECT_EQ(a.ocrBoxes[2].y, 0.04);  // rectangles stay as they are

    const FrameRecord b = db->insertFrame(cut);
    EXPECT_EQ(b.ocrText, "[REDACTED]");
    for (const OCRLineBox& box : b.ocrBoxes) EXPECT_EQ(box.text, "[REDACTED]");

    EXPECT_EQ(db->frame(a.id), a);
    EXPECT_EQ(db->frame(b.id), b);
    for (const char* fragment : {"\"b3BlbnNzaC1\"", "\"QyNTUxOQAAACDh7Yq0\"", "\"MHcCAQEEIBkq3Z\"", "\"AwEHoUQDQgAE\""})
        EXPECT_TRUE(db->matchIndexedDocuments(VaultDatabase::IndexTable::trigram, fragment).empty()) << fragment;
}

// A statement of the insertion that fails ends it with the connection's error: nothing is taken for
// "no row yet" (a second episode or chunk row), and no failed update is passed over.
TEST_F(VaultInsert, AFailingStatementEndsTheInsertWithItsError) {
    const Image picture = testPicture(64, 48);
    struct Case {
        const char* name;
        const char* trigger;
    };
    const std::vector<Case> cases = {
        {"episode update", "CREATE TRIGGER refuse BEFORE UPDATE ON episodes BEGIN SELECT RAISE(ABORT, 'refused'); END;"},
        {"chunk update", "CREATE TRIGGER refuse BEFORE UPDATE ON chunks BEGIN SELECT RAISE(ABORT, 'refused'); END;"},
    };
    double t = 10'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t += 1000;  // a new episode and a new chunk window for each case
        auto first = textFrame(t, "Editor", "w", std::string("first ") + c.name);
        first.image = &picture;
        db->insertFrame(first);
        const std::int64_t frames = count("frames"), episodes = count("episodes"), chunks = count("chunks");

        RawDatabase(sandbox.databasePath(), true).execute(c.trigger);
        auto second = textFrame(t + 1, "Editor", "w", std::string("second ") + c.name);
        second.image = &picture;
        try {
            db->insertFrame(second);
            ADD_FAILURE() << "stored although a statement failed";
        } catch (const VaultDatabaseError& e) {
            EXPECT_EQ(e.kind(), VaultDatabaseError::Kind::executionFailed);
            EXPECT_EQ(e.message(), "refused");
        }
        EXPECT_EQ(count("frames"), frames);
        EXPECT_EQ(count("episodes"), episodes);
        EXPECT_EQ(count("chunks"), chunks);
        RawDatabase(sandbox.databasePath(), true).execute("DROP TRIGGER refuse;");
    }
}

TEST_F(VaultInsert, FramesWithTheSameTextsShareOneDocumentAndOneIndexRow) {
    const FrameRecord a = db->insertFrame(textFrame(1000, "Editor", "Caf\u00e9 menu", "same text"));
    // Decomposed "e" + combining acute: the same title after NFC.
    const FrameRecord b = db->insertFrame(textFrame(1001, "Other", "Cafe\u0301 menu", "same text"));
    EXPECT_EQ(a.documentID, b.documentID);
    EXPECT_EQ(b.windowTitle, "Caf\u00e9 menu");
    EXPECT_EQ(count("documents"), 1);
    EXPECT_EQ(db->searchIndexCounts(), (VaultDatabase::SearchIndexCounts{1, 1}));

    auto withTables = textFrame(1002, "Editor", "Caf\u00e9 menu", "same text");
    withTables.tablesMarkdown = "| a |";
    const FrameRecord c = db->insertFrame(withTables);
    EXPECT_NE(c.documentID, a.documentID);
    auto withEmptyURL = textFrame(1003, "Editor", "Caf\u00e9 menu", "same text");
    withEmptyURL.browserURL = "";  // an empty address and none give the same document
    EXPECT_EQ(db->insertFrame(withEmptyURL).documentID, a.documentID);
    EXPECT_EQ(count("documents"), 2);
    EXPECT_EQ(count("frames"), 4);
    EXPECT_EQ(db->searchIndexCounts(), (VaultDatabase::SearchIndexCounts{2, 2}));
}

// The stored document key must not let anyone with the file confirm a guess of the screen's text.
TEST_F(VaultInsert, TheDocumentKeyIsAKeyedHashOfTheTexts) {
    auto frame = textFrame(1000, "Browser", "Title", "Body");
    frame.browserURL = "https://a.example/";
    db->insertFrame(frame);
    const std::string stored = raw().scalarText("SELECT text_sha256 FROM documents;");
    const std::string keyText = "Title\nhttps://a.example/\nBody\n";
    EXPECT_THAT(stored, ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_NE(stored, VaultCrypto::sha256Hex(keyText));
    const SymmetricKey master(fixedKeyBytes(1));
    EXPECT_EQ(stored, VaultCrypto::hmacSha256Hex(VaultCrypto::deriveDocumentKeyHashKey(master), keyText));

    // Another vault (another key) stores another key for the same texts.
    VaultSandbox other;
    InMemoryVaultKeyProvider otherKeys(fixedKeyBytes(2));
    openVault(other.databasePath(), otherKeys)->insertFrame(frame);
    EXPECT_NE(RawDatabase(other.databasePath()).scalarText("SELECT text_sha256 FROM documents;"), stored);
}

TEST_F(VaultInsert, EpisodesContinueWithinSixHundredSecondsAcrossOtherApplications) {
    auto at = [&](double t, const std::string& app) {
        return db->insertFrame(textFrame(t, app, "w", app + std::to_string(t))).episodeID;
    };
    const auto a1 = at(10'000, "A");
    const auto b1 = at(10'100, "B");
    EXPECT_EQ(at(10'600, "A"), a1);      // exactly 600 s after the episode's end
    EXPECT_NE(at(11'200.001, "A"), a1);  // 600.001 s after it
    EXPECT_EQ(at(10'650, "B"), b1);
    EXPECT_EQ(raw().rows("SELECT started_at, ended_at FROM episodes WHERE id = " + std::to_string(a1) + ";"),
              (std::vector<std::vector<std::string>>{{"10000.0", "10600.0"}}));
}

TEST_F(VaultInsert, AnOlderFrameNeverRenamesANewerEpisode) {
    auto frame = [&](double t, const std::string& name) {
        auto f = textFrame(t, "x", "w", name + std::to_string(t));
        f.appID = "org.example.app";
        f.appName = name;
        return db->insertFrame(f);
    };
    const auto newer = frame(20'000, "Name v2").episodeID;
    frame(20'300, "Name v2");
    // Inside the episode's span but before its end: the end stays, the name follows the latest stored frame.
    EXPECT_EQ(frame(20'100, "Name v2b").episodeID, newer);
    EXPECT_EQ(raw().rows("SELECT started_at, ended_at, app_name FROM episodes;"),
              (std::vector<std::vector<std::string>>{{"20000.0", "20300.0", "Name v2b"}}));
    // Older than the episode's start: its own episode; the newer one keeps its name.
    const FrameRecord old = frame(19'900, "Name v1");
    EXPECT_NE(old.episodeID, newer);
    EXPECT_EQ(old.appName, "Name v1");
    EXPECT_EQ(raw().rows("SELECT started_at, ended_at, app_name FROM episodes ORDER BY id;"),
              (std::vector<std::vector<std::string>>{{"20000.0", "20300.0", "Name v2b"},
                                                     {"19900.0", "19900.0", "Name v1"}}));
    EXPECT_EQ(db->frame(old.id)->appName, "Name v1");
}

// A frame is stored whole or not at all: a write that fails after others of the same frame went through
// (refused here by a trigger, as a full disk, a busy lock or an ended process would stop it) leaves no
// episode, document or chunk row of that frame behind, and moves no episode's end, name or chunk size to
// a frame that was never stored. The search index, which follows stored frames, does not see it either.
TEST_F(VaultInsert, AFrameThatFailsAtAnyOfItsWritesLeavesNothingOfItBehind) {
    const Image picture = testPicture(64, 48);
    struct Case {
        const char* name;
        bool continuesEpisode;  // the refused frame follows a stored one of the same application and window
        const char* refused;    // "<event> ON <table>"
    };
    const std::vector<Case> cases = {
        {"new episode: document row", false, "INSERT ON documents"},
        {"new episode: chunk row", false, "INSERT ON chunks"},
        {"new episode: frame row", false, "INSERT ON frames"},
        {"continued episode: document row", true, "INSERT ON documents"},
        {"continued episode: chunk size", true, "UPDATE ON chunks"},
        {"continued episode: frame row", true, "INSERT ON frames"},
    };
    auto everyRow = [&] {
        std::vector<std::vector<std::vector<std::string>>> tables;
        for (const char* table : {"episodes", "documents", "chunks", "frames"})
            tables.push_back(raw().rows(std::string("SELECT * FROM ") + table + " ORDER BY id;"));
        return tables;
    };
    double t = 30'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t += 3600;  // another episode and another chunk window for each case
        const std::string app = std::string("App ") + c.name;
        if (c.continuesEpisode) {
            auto before = textFrame(t, app, "w", std::string("stored ") + c.name);
            before.image = &picture;
            db->insertFrame(before);
        }
        const auto rowsBefore = everyRow();
        const auto indexBefore = db->searchIndexCounts();

        RawDatabase(sandbox.databasePath(), true)
            .execute(std::string("CREATE TRIGGER refuse BEFORE ") + c.refused +
                     " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        auto refused = textFrame(t + 5, app + " renamed", "w", std::string("wombat ") + c.name);
        refused.appID = "org.example." + app;  // the same application, renamed: it continues the episode
        refused.image = &picture;
        try {
            db->insertFrame(refused);
            ADD_FAILURE() << "stored although a write failed";
        } catch (const VaultDatabaseError& e) {
            EXPECT_EQ(e.kind(), VaultDatabaseError::Kind::executionFailed);
            EXPECT_EQ(e.message(), "refused");
        }
        EXPECT_EQ(everyRow(), rowsBefore);
        EXPECT_EQ(db->searchIndexCounts(), indexBefore);
        RawDatabase(sandbox.databasePath(), true).execute("DROP TRIGGER refuse;");

        // The vault takes the same frame once nothing refuses it, whole, and finds its texts.
        const FrameRecord stored = db->insertFrame(refused);
        const auto read = db->frame(stored.id);
        ASSERT_TRUE(read && read->hasImage());
        EXPECT_EQ(read->ocrText, refused.ocrText);
        EXPECT_TRUE(db->decodeImage(*read).has_value());
        EXPECT_THAT(fullText("wombat"), ::testing::Contains(stored.documentID));
    }
    EXPECT_EQ(count("documents"), db->searchIndexCounts().fullTextRows);
}

// A chunk file that vanished is started afresh with a new salt: the row must follow it, or every later
// picture in that window could never be opened again.
TEST_F(VaultInsert, AChunkFileStartedAfreshGetsItsNewSaltAndTheLostPicturesAreDetached) {
    auto frame = textFrame(6000, "Editor", "w", "one");
    const Image picture = testPicture(64, 48);
    frame.image = &picture;
    const FrameRecord lost = db->insertFrame(frame);
    fs::remove(sandbox.chunksDirectory() / *lost.chunkFileName);

    frame.capturedAt = 6010;
    frame.ocrText = "two";
    const FrameRecord fresh = db->insertFrame(frame);
    EXPECT_EQ(fresh.chunkFileName, lost.chunkFileName);
    EXPECT_NE(fresh.chunkSalt, lost.chunkSalt);
    EXPECT_EQ(count("chunks"), 1);
    EXPECT_EQ(raw().scalarText("SELECT hex(hkdf_salt) FROM chunks;"), upperHex(*fresh.chunkSalt));

    const auto readFresh = db->frame(fresh.id);
    ASSERT_TRUE(readFresh && readFresh->hasImage());
    EXPECT_TRUE(db->decodeImage(*readFresh).has_value());
    const auto readLost = db->frame(lost.id);
    ASSERT_TRUE(readLost);
    EXPECT_FALSE(readLost->hasImage());
    EXPECT_EQ(readLost->width, 64);  // the size it had stays
}

// The same, when the insert that started the file afresh never recorded the new salt: the disk filled up
// before its rows were written, or the process ended between the append and the rows. The next picture
// of that window goes to the fresh file as an existing one; its row must still get the file's salt.
TEST_F(VaultInsert, AFreshChunkWhoseSaltWasNeverRecordedGetsItAtTheNextPicture) {
    enum class Interruption { databaseFull, processEndedAfterTheAppend };
    for (const Interruption interruption :
         {Interruption::databaseFull, Interruption::processEndedAfterTheAppend}) {
        SCOPED_TRACE(interruption == Interruption::databaseFull ? "database full" : "process ended");
        VaultSandbox box;
        auto vault = openVault(box.databasePath(), keys);
        const Image picture = testPicture(64, 48);
        auto frame = textFrame(6000, "Editor", "w", "one");
        frame.image = &picture;
        const FrameRecord lost = vault->insertFrame(frame);
        fs::remove(box.chunksDirectory() / *lost.chunkFileName);

        frame.capturedAt = 6005;
        frame.ocrText = "interrupted";
        if (interruption == Interruption::databaseFull) {
            // The write-ahead log cannot grow (a full disk), while the small fresh chunk file can.
            const auto walBytes = fs::file_size(box.databasePath().string() + "-wal");
            ASSERT_GT(walBytes, 4096u);
            FileSizeLimit limit(walBytes);
            EXPECT_THROW(vault->insertFrame(frame), VaultDatabaseError);
        } else {
            // What the insert does first; the process ends before it reaches the database.
            vault->chunkStore().appendFrame(picture, frame.capturedAt);
            vault.reset();
            vault = openVault(box.databasePath(), keys);
        }
        ASSERT_TRUE(fs::exists(box.chunksDirectory() / *lost.chunkFileName));

        frame.capturedAt = 6010;
        frame.ocrText = "two";
        const FrameRecord next = vault->insertFrame(frame);
        EXPECT_EQ(next.chunkFileName, lost.chunkFileName);
        EXPECT_EQ(RawDatabase(box.databasePath()).scalarText("SELECT hex(hkdf_salt) FROM chunks;"),
                  upperHex(*next.chunkSalt));
        const auto readNext = vault->frame(next.id);
        ASSERT_TRUE(readNext && readNext->hasImage());
        EXPECT_TRUE(vault->decodeImage(*readNext).has_value());
        const auto readLost = vault->frame(lost.id);
        ASSERT_TRUE(readLost);
        EXPECT_FALSE(readLost->hasImage());
    }
}

// Awkward texts are stored and read back (redacted, NFC, repaired), never crash or corrupt a row.
TEST_F(VaultInsert, AwkwardTextsRoundTripInEveryField) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::string megabyte = [] {
        std::string s;
        while (s.size() < 1'000'000) s += "line of recognised text with words and numbers 12345\n";
        return s;
    }();
    const std::vector<Case> cases = {
        {"NUL bytes", std::string("before\0after", 12), std::string("before\0after", 12)},
        {"invalid UTF-8", "ok \xff\xfe bad \xc3", "ok \xef\xbf\xbd\xef\xbf\xbd bad \xef\xbf\xbd"},
        {"right-to-left and combining",
         "\u05e9\u05dc\u05d5\u05dd a\u0308 \u0627\u0644\u0639\u0631\u0628\u064a\u0629",
         "\u05e9\u05dc\u05d5\u05dd \u00e4 \u0627\u0644\u0639\u0631\u0628\u064a\u0629"},
        {"SQL metacharacters", "'); DROP TABLE frames; -- \" % _ \\ ?1 :name",
         "'); DROP TABLE frames; -- \" % _ \\ ?1 :name"},
        {"one megabyte", megabyte, megabyte},
    };
    double t = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameInsert frame;
        frame.capturedAt = t += 1;
        frame.appID = c.text.substr(0, 200);
        frame.appName = c.text.substr(0, 200);
        frame.windowTitle = c.text;
        frame.browserURL = c.text;
        frame.ocrText = c.text;
        frame.tablesMarkdown = c.text;
        frame.ocrBoxes = {{c.text, 0, 0, 1, 1}};
        const FrameRecord r = db->insertFrame(frame);
        EXPECT_EQ(r.windowTitle, c.expected);
        EXPECT_EQ(r.browserURL, c.expected);
        EXPECT_EQ(r.ocrText, c.expected);
        EXPECT_EQ(r.tablesMarkdown, c.expected);
        ASSERT_EQ(r.ocrBoxes.size(), 1u);
        EXPECT_EQ(r.ocrBoxes[0].text, c.expected);
        EXPECT_EQ(r.appName, text::normalizeNFC(c.text.substr(0, 200)));
        const auto back = db->frame(r.id);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, r);
        const auto filtered = db->recentFrames(std::nullopt, r.appName, 5);
        ASSERT_FALSE(filtered.empty());
        EXPECT_EQ(filtered[0].id, r.id);
    }
    EXPECT_EQ(count("frames"), static_cast<std::int64_t>(cases.size()));
    EXPECT_EQ(db->searchIndexCounts().fullTextRows, static_cast<std::int64_t>(cases.size()));
    // Everything read back once more from a fresh open, from the sealed rows alone.
    db->close();
    auto reopened = openVault(sandbox.databasePath(), keys);
    EXPECT_EQ(reopened->recentFrames(std::nullopt, std::nullopt, 10).size(), cases.size());
    EXPECT_EQ(reopened->searchIndexCounts().fullTextRows, static_cast<std::int64_t>(cases.size()));
}

// Nothing of what was on screen can be read from the database, its log or the chunk files.
TEST_F(VaultInsert, NoScreenTextIsRecognisableInTheDatabaseItsLogOrTheChunkFiles) {
    const std::string word = "Quixotrombulance";
    auto frame = textFrame(5000, "Editor", "Title " + word, "text with " + word + " inside");
    frame.browserURL = "https://" + word + ".example/";
    frame.tablesMarkdown = "| " + word + " |";
    frame.ocrBoxes = {{word, 0, 0, 1, 1}};
    const Image picture = testPicture(64, 48);
    frame.image = &picture;
    for (int i = 0; i < 20; ++i) {
        frame.capturedAt += 1;
        frame.ocrText += " " + word;
        db->insertFrame(frame);
    }
    const fs::path wal = sandbox.databasePath().string() + "-wal";
    ASSERT_TRUE(fs::exists(wal));
    ASSERT_GT(fs::file_size(wal), 0u);
    std::vector<fs::path> files = {sandbox.databasePath(), wal, sandbox.databasePath().string() + "-shm"};
    for (const auto& entry : fs::directory_iterator(sandbox.chunksDirectory())) files.push_back(entry.path());
    auto checkFiles = [&] {
        for (const fs::path& file : files) {
            if (!fs::exists(file)) continue;
            for (const std::string& needle :
                 {word, std::string("quixotrombulance"), std::string("Quixotromb")})
                EXPECT_FALSE(fileContains(file, needle)) << file << " holds " << needle;
        }
    };
    checkFiles();
    // The index is in memory only; the words are searchable all the same.
    EXPECT_EQ(db->matchIndexedDocuments(VaultDatabase::IndexTable::fullText, word).size(), 20u);
    db->close();
    checkFiles();
}

}  // namespace
}  // namespace tavorin::vault
