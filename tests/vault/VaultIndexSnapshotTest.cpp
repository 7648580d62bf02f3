// The sealed snapshot of the search index: a restored index is exactly the index a full rebuild gives,
// whatever was stored since the snapshot and by whom; a snapshot that does not fit is ignored; nothing of
// the index reaches the disk readable, and a read-only vault writes nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "util/Files.h"
#include "vault/IndexSnapshot.h"
#include "vault/VaultCrypto.h"
#include "vault/VaultDbTestSupport.h"
#include "vault/VaultPayloads.h"

extern char** environ;

namespace tavorin::vault {
namespace {

using namespace tavorin::testing;
using ::testing::IsEmpty;
using OpenMode = VaultDatabase::OpenMode;
using IndexBuild = VaultDatabase::IndexBuild;
using Fill = VaultDatabase::SearchIndexFill;

// What searches can see of an index, read through a read-only vault.
struct IndexView {
    std::string digest;
    VaultDatabase::SearchIndexCounts counts;
    std::vector<std::vector<std::int64_t>> matches;
    std::vector<std::int64_t> searchResults;
    std::optional<Fill> fill;
};

const std::vector<std::pair<VaultDatabase::IndexTable, std::string>> kProbes = {
    {VaultDatabase::IndexTable::fullText, "app_name:editor"},
    {VaultDatabase::IndexTable::fullText, "app_name:\"editor pro\""},
    {VaultDatabase::IndexTable::fullText, "app_name:mail"},
    {VaultDatabase::IndexTable::fullText, "app_name:browser"},
    {VaultDatabase::IndexTable::fullText, "app_name:notes"},
    {VaultDatabase::IndexTable::fullText, "alpha OR bravo OR charlie OR echo OR golf OR hotel"},
    {VaultDatabase::IndexTable::trigram, "\"rav\""},
    {VaultDatabase::IndexTable::trigram, "\"oxtro\""},
};

IndexView viewOf(const fs::path& databasePath, VaultKeyProvider& keys,
                 IndexBuild build = IndexBuild::atOpen) {
    auto db = openVault(databasePath, keys, OpenMode::readOnly, build);
    IndexView view;
    view.digest = db->searchIndexDigest();
    view.counts = db->searchIndexCounts();
    for (const auto& [table, expression] : kProbes)
        view.matches.push_back(db->matchIndexedDocuments(table, expression, -1));
    for (const FrameRecord& frame :
         db->search("report inbox draft page build", std::nullopt, std::nullopt, 50))
        view.searchResults.push_back(frame.id);
    view.fill = db->searchIndexFill();
    return view;
}

// The index a full rebuild gives now: the snapshot is put aside for the read and put back afterwards.
IndexView rebuiltViewOf(const fs::path& databasePath, VaultKeyProvider& keys) {
    const fs::path snapshot = IndexSnapshot::pathFor(databasePath);
    const fs::path aside = snapshot.string() + ".aside";
    const bool had = fs::exists(snapshot);
    if (had) fs::rename(snapshot, aside);
    IndexView view = viewOf(databasePath, keys);
    if (had) fs::rename(aside, snapshot);
    EXPECT_EQ(view.fill, (Fill{false, view.counts.fullTextRows, 0}));
    return view;
}

void expectSameIndex(const IndexView& restored, const IndexView& rebuilt) {
    EXPECT_EQ(restored.digest, rebuilt.digest);
    EXPECT_EQ(restored.counts, rebuilt.counts);
    EXPECT_EQ(restored.matches, rebuilt.matches);
    EXPECT_EQ(restored.searchResults, rebuilt.searchResults);
}

FrameInsert frameOf(double t, const std::string& bundle, const std::string& app, const std::string& title,
                    const std::string& text) {
    FrameInsert frame = textFrame(t, app, title, text);
    frame.appBundleID = bundle;
    return frame;
}

constexpr std::uint8_t kKeyFill = 3;

// Runs the other writer (IndexSnapshotWriter.cpp) as a process of its own on the vault and returns its
// exit status (-1: it did not exit by itself within a minute and was killed).
int runInAnotherProcess(const std::string& job, const fs::path& databasePath) {
    const std::string exe = TAVORIN_SNAPSHOT_WRITER;
    const std::string database = databasePath.string();
    const std::string keyFill = std::to_string(kKeyFill);
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>(job.c_str()),
                            const_cast<char*>(database.c_str()), const_cast<char*>(keyFill.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The tests close their read-write vaults explicitly: the close writes the snapshot, and a vault released
// while a background task of its own still holds it is closed by that task, a moment later.
class VaultIndexSnapshot : public ::testing::Test {
  protected:
    VaultSandbox sandbox;
    InMemoryVaultKeyProvider keys{fixedKeyBytes(kKeyFill)};
    fs::path snapshotPath() const { return IndexSnapshot::pathFor(sandbox.databasePath()); }

    // Four documents of three applications; the close writes the snapshot.
    void storeFirstFrames() {
        auto db = openVault(sandbox.databasePath(), keys);
        db->insertFrame(frameOf(1000, "org.editor", "Editor", "alpha report", "alpha quarterly numbers"));
        db->insertFrame(frameOf(1010, "org.mail", "Mail", "bravo inbox", "bravo message from the team"));
        db->insertFrame(frameOf(1020, "org.editor", "Editor", "charlie draft", "charlie chapter one"));
        db->insertFrame(
            frameOf(1030, "org.browser", "Browser", "delta page", "delta docs https://d.example"));
        db->close();
    }
};

TEST_F(VaultIndexSnapshot, ARestoredIndexIsTheRebuiltIndexAfterReusedDocumentsAndRenamedEpisodes) {
    storeFirstFrames();
    ASSERT_TRUE(fs::exists(snapshotPath()));
    expectSameIndex(viewOf(sandbox.databasePath(), keys), rebuiltViewOf(sandbox.databasePath(), keys));
    EXPECT_EQ(viewOf(sandbox.databasePath(), keys).fill, (Fill{true, 0, 0}));

    {
        auto db = openVault(sandbox.databasePath(), keys);  // restores, then stores more
        EXPECT_EQ(db->searchIndexFill(), (Fill{true, 0, 0}));
        db->insertFrame(frameOf(1040, "org.terminal", "Terminal", "echo build", "echo make all"));
        // The "bravo" texts shown by another application: the live index keeps the row under Mail, a
        // rebuild files it under Browser (the application of the document's newest frame).
        db->insertFrame(
            frameOf(1050, "org.browser", "Browser", "bravo inbox", "bravo message from the team"));
        // The editor episode goes on under a new name: its documents' newest frames now belong to "Editor
        // Pro", which is what a rebuild indexes them under.
        db->insertFrame(frameOf(1060, "org.editor", "Editor Pro", "charlie draft", "charlie chapter one"));
        EXPECT_EQ(db->matchIndexedDocuments(VaultDatabase::IndexTable::fullText, "app_name:mail").size(), 1u);
        db->close();
    }
    // A document that another writer stored without any frame: indexed under the empty name.
    {
        const SymmetricKey columnKey = VaultCrypto::deriveColumnKey(SymmetricKey(fixedKeyBytes(kKeyFill)));
        const Bytes sealed = VaultCrypto::seal(
            bytesOf(encodeDocumentPayload({"foxtrot title", std::nullopt, "foxtrot body", std::nullopt})),
            columnKey);
        RawDatabase(sandbox.databasePath(), true)
            .execute("INSERT INTO documents(text_sha256, created_at, encrypted_payload) VALUES ('" +
                     std::string(64, 'f') + "', 1070, x'" + toHex(sealed) + "');");
    }

    const IndexView restored = viewOf(sandbox.databasePath(), keys);
    // The snapshot written at the close knew "echo" but not "foxtrot"; it renamed "bravo", "alpha" and
    // "charlie" to the applications of their newest frames.
    EXPECT_EQ(restored.fill, (Fill{true, 1, 3}));
    const IndexView rebuilt = rebuiltViewOf(sandbox.databasePath(), keys);
    expectSameIndex(restored, rebuilt);
    EXPECT_THAT(restored.matches[2], IsEmpty());  // nothing under Mail any more
    EXPECT_EQ(restored.matches[3].size(), 2u);    // bravo and delta under Browser
    EXPECT_EQ(restored.matches[1].size(), 2u);    // alpha and charlie under Editor Pro
    EXPECT_EQ(restored.counts, (VaultDatabase::SearchIndexCounts{6, 6}));

    // A read-write open that catches up leaves a current snapshot at its close.
    openVault(sandbox.databasePath(), keys)->close();
    EXPECT_EQ(viewOf(sandbox.databasePath(), keys).fill, (Fill{true, 0, 0}));
    expectSameIndex(viewOf(sandbox.databasePath(), keys), rebuilt);
}

TEST_F(VaultIndexSnapshot, ADeferredBuildRestoresTheSnapshotToo) {
    storeFirstFrames();
    {
        auto db = openVault(sandbox.databasePath(), keys, OpenMode::readWriteCreate, IndexBuild::onFirstUse);
        db->insertFrame(frameOf(1040, "org.terminal", "Terminal", "echo build", "echo make all"));
        EXPECT_EQ(db->searchIndexFill(), std::nullopt);
        db->buildSearchIndex();
        EXPECT_EQ(db->searchIndexFill(), (Fill{true, 1, 0}));
        db->close();
    }
    const IndexView deferred = viewOf(sandbox.databasePath(), keys, IndexBuild::onFirstUse);
    EXPECT_EQ(deferred.fill, (Fill{true, 0, 0}));
    expectSameIndex(deferred, rebuiltViewOf(sandbox.databasePath(), keys));
}

TEST_F(VaultIndexSnapshot, CatchesUpWithWhatAnotherProcessStoredWhileTheVaultWasOpen) {
    auto db = openVault(sandbox.databasePath(), keys);
    db->insertFrame(frameOf(1000, "org.editor", "Editor", "golf notes", "golf course booking"));
    // Another process stores frames meanwhile ("hotel", and "golf" again under Notes) and writes its own
    // snapshot at its close.
    ASSERT_EQ(runInAnotherProcess("other-writer", sandbox.databasePath()), 0);
    db->insertFrame(frameOf(1030, "org.editor", "Editor", "india trip", "india itinerary"));
    db->close();  // this snapshot, without the other process's frames, replaces the other one

    const IndexView restored = viewOf(sandbox.databasePath(), keys);
    EXPECT_EQ(restored.fill, (Fill{true, 1, 1}));  // "hotel" indexed, "golf" moved to Notes
    expectSameIndex(restored, rebuiltViewOf(sandbox.databasePath(), keys));
    EXPECT_EQ(restored.matches[4].size(), 1u);  // golf, under Notes
}

TEST_F(VaultIndexSnapshot, AVaultThatWasNeverClosedOpensFromTheOlderSnapshot) {
    storeFirstFrames();
    const Bytes before = fileBytes(snapshotPath());
    // A writer that dies before its close ("echo" stored, "alpha" shown again in Notes) leaves the database
    // ahead of the snapshot.
    ASSERT_EQ(runInAnotherProcess("crash-before-close", sandbox.databasePath()), 0);
    EXPECT_EQ(fileBytes(snapshotPath()), before);
    const IndexView restored = viewOf(sandbox.databasePath(), keys);
    EXPECT_EQ(restored.fill, (Fill{true, 1, 1}));
    expectSameIndex(restored, rebuiltViewOf(sandbox.databasePath(), keys));
}

TEST_F(VaultIndexSnapshot, ASnapshotThatDoesNotFitIsIgnoredAndTheIndexRebuilt) {
    storeFirstFrames();
    const Bytes good = fileBytes(snapshotPath());
    ASSERT_GT(good.size(), 200u);

    // A snapshot of another vault: one sealed under another key, one under this very key.
    auto snapshotOfVault = [&](VaultKeyProvider& otherKeys) {
        VaultSandbox other;
        {
            auto db = openVault(other.databasePath(), otherKeys);
            db->insertFrame(frameOf(1000, "org.editor", "Editor", "alpha report", "alpha quarterly numbers"));
            db->insertFrame(frameOf(1010, "org.mail", "Mail", "zulu", "zulu only in the other vault"));
            db->close();
        }
        return fileBytes(IndexSnapshot::pathFor(other.databasePath()));
    };
    InMemoryVaultKeyProvider otherKeys(fixedKeyBytes(77));
    const Bytes foreignKey = snapshotOfVault(otherKeys);
    const Bytes sameKeyOtherVault = snapshotOfVault(keys);

    auto flipped = [&](std::size_t at) {
        Bytes b = good;
        b.at(at) ^= 0x01;
        return b;
    };
    // The header is 32 bytes, then each record: a 4-byte length, then the sealed bytes.
    Bytes otherVersion = good;
    otherVersion[8] = 2;
    Bytes extended = good;
    extended.push_back(0);
    const std::size_t firstData = 32 + 4 + 28 + 40;
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty", Bytes{}},
        {"header only", Bytes(good.begin(), good.begin() + 32)},
        {"cut in the last record", Bytes(good.begin(), good.end() - 100)},
        {"cut after the manifest", Bytes(good.begin(), good.begin() + firstData)},
        {"one byte more", extended},
        {"magic", flipped(0)},
        {"other format version", otherVersion},
        {"record count", flipped(12)},
        {"salt", flipped(20)},
        {"manifest", flipped(32 + 4 + 20)},
        {"first image record", flipped(firstData + 4 + 100)},
        {"a tag", flipped(good.size() / 2)},
        {"last byte", flipped(good.size() - 1)},
        {"sealed under another key", foreignKey},
        {"another vault under this key", sameKeyOtherVault},
    };
    const IndexView rebuilt = rebuiltViewOf(sandbox.databasePath(), keys);
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        files::writeFileAtomically(snapshotPath(), bytes);
        const IndexView view = viewOf(sandbox.databasePath(), keys);
        EXPECT_EQ(view.fill, (Fill{false, 4, 0}));
        expectSameIndex(view, rebuilt);
        EXPECT_EQ(fileBytes(snapshotPath()), bytes);  // a read-only open leaves it as it was
    }

    // A read-write open replaces a snapshot that did not fit with a good one at its close.
    files::writeFileAtomically(snapshotPath(), flipped(good.size() / 2));
    openVault(sandbox.databasePath(), keys)->close();
    EXPECT_EQ(viewOf(sandbox.databasePath(), keys).fill, (Fill{true, 0, 0}));

    // States the snapshot cannot be brought to: a document that no longer opens (its rows cannot be taken
    // out without its texts), whether its first bytes changed or only bytes further in, and a frame gone.
    const std::string original = RawDatabase(sandbox.databasePath())
                                     .rows("SELECT encrypted_payload FROM documents WHERE id = 2;")[0][0];
    Bytes damagedFurtherIn = fromHex(original);
    damagedFurtherIn.at(30) ^= 0x01;
    for (const std::string& payload : {std::string("zeroblob(40)"), "x'" + toHex(damagedFurtherIn) + "'"}) {
        SCOPED_TRACE(payload);
        RawDatabase(sandbox.databasePath(), true)
            .execute("UPDATE documents SET encrypted_payload = " + payload + " WHERE id = 2;");
        const IndexView damaged = viewOf(sandbox.databasePath(), keys);
        EXPECT_EQ(damaged.fill, (Fill{false, 3, 0}));
        expectSameIndex(damaged, rebuiltViewOf(sandbox.databasePath(), keys));
    }
    RawDatabase(sandbox.databasePath(), true)
        .execute("UPDATE documents SET encrypted_payload = x'" + original + "' WHERE id = 2;");
    ASSERT_EQ(viewOf(sandbox.databasePath(), keys).fill, (Fill{true, 0, 0}));
    RawDatabase(sandbox.databasePath(), true).execute("DELETE FROM frames WHERE id = 4;");
    const IndexView frameGone = viewOf(sandbox.databasePath(), keys);
    EXPECT_EQ(frameGone.fill, (Fill{false, 4, 0}));
    expectSameIndex(frameGone, rebuiltViewOf(sandbox.databasePath(), keys));
}

TEST_F(VaultIndexSnapshot, TheSnapshotIsOwnerOnlyAndHoldsNoRecognisableText) {
    const std::string word = "Quetzalcoatlquorum";
    {
        auto db = openVault(sandbox.databasePath(), keys);
        for (int i = 0; i < 50; ++i)
            db->insertFrame(frameOf(1000 + i, "org.editor", "Editor", word + " title " + std::to_string(i),
                                    "the " + word + " appears in line " + std::to_string(i)));
        db->close();
    }
    ASSERT_TRUE(fs::exists(snapshotPath()));
    EXPECT_EQ(fileMode(snapshotPath()), 0600u);
    EXPECT_GT(*files::fileSize(snapshotPath()), 10'000);
    for (const std::string& needle :
         {word, std::string("Quetzal"), std::string("quetzal"), std::string("appears"),
          std::string("SQLite format"), std::string("documents_fts")})
        EXPECT_FALSE(fileContains(snapshotPath(), needle)) << needle;
    // No temporary file stays beside it.
    for (const std::string& name : filesIn(sandbox.vaultDirectory()))
        EXPECT_EQ(name.find(".tmp-"), std::string::npos);
    EXPECT_EQ(viewOf(sandbox.databasePath(), keys).fill, (Fill{true, 0, 0}));
}

// A process killed while writing the snapshot leaves its temporary file, as large as the index. The next
// read-write open removes it at once; the file of a writer that is still at work stays.
TEST_F(VaultIndexSnapshot, TheTemporaryFileOfAWriterThatWasKilledGoesAtTheNextOpen) {
    {
        auto db = openVault(sandbox.databasePath(), keys);
        db->insertFrame(frameOf(1000, "org.editor", "Editor", "t", "words"));
        db->close();
    }
    VaultDatabase::waitForBackgroundTasks();  // no background thread inside SQLite while forking
    const fs::path dir = sandbox.vaultDirectory();
    const fs::path leftover = dir / ".vault.sqlite-index.tmp-0123456789ab";  // an older writer's, unlocked
    files::writeFileAtomically(leftover, Bytes(1 << 20, 7));
    const fs::path killed = dir / ".vault.sqlite-index.tmp-ba9876543210";

    // A writer in another process: it creates and locks its temporary file as a snapshot write does,
    // says so, and waits to be killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open(killed.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::write(fd, "sealed", 6) != 6) ::_exit(1);
        if (::write(ready[1], "r", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);

    const auto names = [&] {
        std::set<std::string> found;
        for (const std::string& name : filesIn(dir))
            if (name.find(".tmp-") != std::string::npos) found.insert(name);
        return found;
    };
    openVault(sandbox.databasePath(), keys, OpenMode::readOnly);  // a reader removes nothing
    EXPECT_EQ(names(), (std::set<std::string>{leftover.filename().string(), killed.filename().string()}));
    openVault(sandbox.databasePath(), keys)->close();
    EXPECT_EQ(names(), std::set<std::string>{killed.filename().string()}) << "the live writer's file stays";

    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    openVault(sandbox.databasePath(), keys)->close();
    EXPECT_THAT(names(), IsEmpty());
    EXPECT_TRUE(fs::exists(snapshotPath()));
    EXPECT_EQ(viewOf(sandbox.databasePath(), keys).fill, (Fill{true, 0, 0}));
}

TEST_F(VaultIndexSnapshot, AReadOnlyVaultWritesNothing) {
    {
        // A vault whose index was never built leaves no snapshot.
        auto db = openVault(sandbox.databasePath(), keys, OpenMode::readWriteCreate, IndexBuild::onFirstUse);
        db->insertFrame(frameOf(1000, "org.editor", "Editor", "alpha report", "alpha quarterly numbers"));
        db->close();
    }
    ASSERT_FALSE(fs::exists(snapshotPath()));
    const std::set<std::string> before = filesIn(sandbox.vaultDirectory());
    for (IndexBuild build : {IndexBuild::atOpen, IndexBuild::onFirstUse}) {
        auto db = openVault(sandbox.databasePath(), keys, OpenMode::readOnly, build);
        EXPECT_EQ(db->search("alpha").size(), 1u);
        db->close();
    }
    VaultDatabase::waitForIndexSnapshotWrites();
    std::set<std::string> after = filesIn(sandbox.vaultDirectory());
    // SQLite's own companions of a WAL database may come and go; nothing else may appear.
    after.erase("vault.sqlite-wal");
    after.erase("vault.sqlite-shm");
    std::set<std::string> expected = before;
    expected.erase("vault.sqlite-wal");
    expected.erase("vault.sqlite-shm");
    EXPECT_EQ(after, expected);
}

TEST_F(VaultIndexSnapshot, AStaleSnapshotBesideANewDatabaseIsRemoved) {
    storeFirstFrames();
    ASSERT_TRUE(fs::exists(snapshotPath()));
    // The user removed the vault; the key stays in the keychain and the next start creates a new one.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(sandbox.databasePath().string() + suffix);
    auto db = openVault(sandbox.databasePath(), keys);
    EXPECT_FALSE(fs::exists(snapshotPath()));
    EXPECT_TRUE(db->search("alpha").empty());
    db->insertFrame(frameOf(2000, "org.terminal", "Terminal", "kilo", "kilo shell"));
    db->close();
    const IndexView view = viewOf(sandbox.databasePath(), keys);
    EXPECT_EQ(view.fill, (Fill{true, 0, 0}));
    EXPECT_EQ(view.counts, (VaultDatabase::SearchIndexCounts{1, 1}));
}

TEST_F(VaultIndexSnapshot, AnOpenThatIndexedManyDocumentsWritesTheSnapshotInTheBackground) {
    {
        auto db = openVault(sandbox.databasePath(), keys, OpenMode::readWriteCreate, IndexBuild::onFirstUse);
        for (int i = 0; i < 2100; ++i)
            db->insertFrame(frameOf(1000 + i, "org.editor", "Editor", "page " + std::to_string(i),
                                    "line " + std::to_string(i * 7919) + " of the manuscript"));
        db->close();
    }
    ASSERT_FALSE(fs::exists(snapshotPath()));
    auto db = openVault(sandbox.databasePath(), keys);
    EXPECT_EQ(db->searchIndexFill(), (Fill{false, 2100, 0}));
    VaultDatabase::waitForIndexSnapshotWrites();
    ASSERT_TRUE(fs::exists(snapshotPath()));  // while the vault is still open
    db->insertFrame(frameOf(5000, "org.terminal", "Terminal", "lima", "lima shell"));
    EXPECT_EQ(db->search("lima").size(), 1u);
    EXPECT_EQ(viewOf(sandbox.databasePath(), keys).fill, (Fill{true, 1, 0}));
    db->close();
    EXPECT_EQ(viewOf(sandbox.databasePath(), keys).fill, (Fill{true, 0, 0}));
}

TEST_F(VaultIndexSnapshot, TheStatusCountsTheSnapshotWithTheDatabase) {
    storeFirstFrames();
    auto db = openVault(sandbox.databasePath(), keys, OpenMode::readOnly);
    std::int64_t files = 0;
    for (const char* suffix : {"", "-wal", "-shm"})
        files += files::fileSize(fs::path(sandbox.databasePath().string() + suffix)).value_or(0);
    EXPECT_EQ(db->statusSnapshot().databaseSizeBytes, files + *files::fileSize(snapshotPath()));
}

}  // namespace
}  // namespace tavorin::vault
