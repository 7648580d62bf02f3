// The sealed search index against the vault it follows: after a writer killed at any point, after other
// processes wrote, with an index that does not fit, and with readers searching while a writer stores, the
// index a read-write open leaves is exactly the index a build from scratch gives; nothing of the texts is
// readable in any file of the vault.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "util/Files.h"
#include "vault/IndexWriterScript.h"
#include "vault/search/SealedPageVfs.h"
#include "vault/search/SealedSearchIndex.h"
#include "vault/VaultCrypto.h"
#include "vault/VaultDbTestSupport.h"

extern char** environ;

namespace tavorin::vault {
namespace {

using namespace tavorin::testing;
using OpenMode = VaultDatabase::OpenMode;
using IndexBuild = VaultDatabase::IndexBuild;
using Fill = VaultDatabase::SearchIndexFill;

constexpr std::uint8_t kKeyFill = 4;

struct ProcessRun {
    int exitStatus = -1;  // -1: ended by a signal
    int signal = 0;
    std::string output;
};

// Runs vault_index_writer (IndexWriterProcess.cpp) with `arguments`; kills it with SIGKILL after
// `killAfter` when given, and after a minute in any case.
ProcessRun runWriter(const std::vector<std::string>& arguments,
              std::optional<std::chrono::milliseconds> killAfter = std::nullopt) {
    std::vector<std::string> args{TAVORIN_INDEX_WRITER};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ProcessRun run;
    if (spawned != 0) {
        ::close(out[0]);
        return run;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::minutes(1);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now > deadline || (killAfter && now - start >= *killAfter)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

std::vector<std::string> writerArgs(const fs::path& database, std::vector<std::string> rest) {
    std::vector<std::string> args{rest.front(), database.string(), std::to_string(kKeyFill)};
    args.insert(args.end(), rest.begin() + 1, rest.end());
    return args;
}

// What searches can see of an index: its digest, its rows and one search.
struct IndexView {
    std::string digest;
    VaultDatabase::SearchIndexCounts counts;
    std::vector<std::int64_t> searchResults;
    bool operator==(const IndexView&) const = default;
};

IndexView viewOf(VaultDatabase& db) {
    IndexView view{db.searchIndexDigest(), db.searchIndexCounts(), {}};
    for (const FrameRecord& frame : db.search(scriptWord(3) + " " + scriptWord(24), std::nullopt, std::nullopt, 50))
        view.searchResults.push_back(frame.id);
    for (const FrameRecord& frame : db.search("editor pro", std::nullopt, std::nullopt, 50))
        view.searchResults.push_back(frame.id);
    return view;
}

std::vector<fs::path> indexFiles(const fs::path& database) {
    const fs::path index = SealedSearchIndex::pathFor(database);
    return {index, index.string() + "-wal", index.string() + "-shm"};
}

// The index a build from scratch gives now: a read-only open that finds no index file builds a private
// one from every document. The index files are put aside for it and back afterwards.
IndexView rebuiltView(const fs::path& database, VaultKeyProvider& keys) {
    VaultDatabase::waitForBackgroundTasks();
    for (const fs::path& p : indexFiles(database))
        if (fs::exists(p)) fs::rename(p, p.string() + ".aside");
    IndexView view;
    {
        auto db = openVault(database, keys, OpenMode::readOnly);
        EXPECT_EQ(db->searchIndexFill()->restored, false);
        view = viewOf(*db);
    }
    for (const fs::path& p : indexFiles(database))
        if (fs::exists(p.string() + ".aside")) fs::rename(p.string() + ".aside", p);
    return view;
}

// The index as a read-write open leaves it once it has caught up.
IndexView caughtUpView(const fs::path& database, VaultKeyProvider& keys, std::optional<Fill>* fill = nullptr) {
    auto db = openVault(database, keys);
    db->buildSearchIndex();
    if (fill) *fill = db->searchIndexFill();
    IndexView view = viewOf(*db);
    db->close();
    VaultDatabase::waitForBackgroundTasks();
    return view;
}

void copyVault(const fs::path& fromDirectory, const fs::path& toDirectory) {
    fs::remove_all(toDirectory);
    fs::create_directories(toDirectory);
    for (const auto& entry : fs::directory_iterator(fromDirectory))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), toDirectory / entry.path().filename());
}

class SearchIndexRecovery : public ::testing::Test {
  protected:
    SearchIndexRecovery() { VaultDatabase::waitForBackgroundTasks(); }
    ~SearchIndexRecovery() override { VaultDatabase::waitForBackgroundTasks(); }

    fs::path database() const { return sandbox.databasePath(); }
    void store(int first, int count, IndexBuild build = IndexBuild::atOpen) {
        auto db = openVault(database(), keys, OpenMode::readWriteCreate, build);
        for (int i = first; i < first + count; ++i) db->insertFrame(scriptFrame(i));
        db->close();
        VaultDatabase::waitForBackgroundTasks();
    }

    VaultSandbox sandbox;
    InMemoryVaultKeyProvider keys{fixedKeyBytes(kKeyFill)};
};

// The writer dies at its n-th write, sync or truncation of any file, for n spread over everything it
// writes: frames stored, the index kept up, both logs checkpointed at the close.
TEST_F(SearchIndexRecovery, AWriterKilledAtAnyWriteLeavesAnIndexThatCatchesUpToTheRebuiltOne) {
    store(0, 30);
    const fs::path base = sandbox.root() / "base";
    copyVault(sandbox.vaultDirectory(), base);
    const ProcessRun counted = runWriter(writerArgs(database(), {"store", "30", "25"}));
    ASSERT_EQ(counted.exitStatus, 0);
    const long writes = std::stol(counted.output);
    ASSERT_GT(writes, 50);

    constexpr int kPoints = 24;
    int killed = 0;
    for (int point = 0; point < kPoints; ++point) {
        // How many writes a run makes depends a little on how its background indexing interleaves (a
        // loaded machine batches more): a run that ended before its point is aimed again within what
        // that run wrote, so the points stay spread over the whole run, the close included.
        long total = writes;
        ProcessRun run;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const long killAt = 1 + (total - 1) * point / (kPoints - 1);
            copyVault(base, sandbox.vaultDirectory());
            run = runWriter(writerArgs(database(), {"store", "30", "25", std::to_string(killAt)}));
            if (run.signal == SIGKILL || run.exitStatus != 0) break;
            total = std::stol(run.output);  // fewer than the point: it ended before reaching it
        }
        SCOPED_TRACE("point " + std::to_string(point) + " of " + std::to_string(kPoints) + ", " +
                     std::to_string(total) + " writes");
        ASSERT_TRUE(run.signal == SIGKILL || run.exitStatus == 0) << run.output;
        if (run.signal == SIGKILL) ++killed;
        std::optional<Fill> fill;
        const IndexView caughtUp = caughtUpView(database(), keys, &fill);
        EXPECT_TRUE(fill && fill->restored);  // the index survived the writer: caught up, not replaced
        EXPECT_EQ(caughtUp, rebuiltView(database(), keys));
    }
    EXPECT_GE(killed, kPoints - 2);  // the last points may fall after the writer's final write
}

// The same while an open catches up a large lag in the background, round by round.
TEST_F(SearchIndexRecovery, AnIndexBuildKilledAtAnyWriteGoesOnWhereItStopped) {
    store(0, 300, IndexBuild::onFirstUse);  // no index file yet
    const fs::path base = sandbox.root() / "base";
    copyVault(sandbox.vaultDirectory(), base);
    const ProcessRun counted = runWriter(writerArgs(database(), {"build"}));
    ASSERT_EQ(counted.exitStatus, 0);
    const long writes = std::stol(counted.output);
    for (int point = 0; point < 8; ++point) {
        const long killAt = 1 + (writes - 1) * point / 8;
        SCOPED_TRACE("killed at write " + std::to_string(killAt) + " of " + std::to_string(writes));
        copyVault(base, sandbox.vaultDirectory());
        runWriter(writerArgs(database(), {"build", std::to_string(killAt)}));
        EXPECT_EQ(caughtUpView(database(), keys), rebuiltView(database(), keys));
    }
}

// And killed from outside, as a user's kill -9 or a crash would, while it stores frames in a loop.
TEST_F(SearchIndexRecovery, AWriterKilledFromOutsideLeavesAnIndexThatCatchesUp) {
    store(0, 10);
    for (int milliseconds : {40, 120, 300}) {
        SCOPED_TRACE(milliseconds);
        runWriter(writerArgs(database(), {"store", "10", "5000"}), std::chrono::milliseconds(milliseconds));
        EXPECT_EQ(caughtUpView(database(), keys), rebuiltView(database(), keys));
    }
}

// Reused texts and renamed episodes move documents at once: the live index is the rebuilt one without
// waiting for another open.
TEST_F(SearchIndexRecovery, TheLiveIndexIsTheRebuiltOneAfterEveryFrame) {
    auto db = openVault(database(), keys);
    for (int i = 0; i < 40; ++i) {
        db->insertFrame(scriptFrame(i));
        if (i % 13 == 12) {
            db->close();
            EXPECT_EQ(caughtUpView(database(), keys), rebuiltView(database(), keys)) << i;
            db = openVault(database(), keys);
        }
    }
    // Frame 4 showed frame 1's texts (Mail) again in the browser; the editor became "Editor Pro".
    EXPECT_THAT(db->matchIndexedDocuments(VaultDatabase::IndexTable::fullText, "app_name:browser", -1),
                ::testing::Contains(2));
    EXPECT_FALSE(db->matchIndexedDocuments(VaultDatabase::IndexTable::fullText, "app_name:pro", -1).empty());
    const IndexView live = viewOf(*db);
    db->close();
    EXPECT_EQ(live, rebuiltView(database(), keys));
}

// What a crash between an episode's rename and its frame's row leaves (the frame never written): the
// next read-write open finds the renamed episode and moves its documents.
TEST_F(SearchIndexRecovery, AnEpisodeRenamedWithoutItsFrameIsRepairedByTheNextOpen) {
    store(0, 12);
    RawDatabase(database(), true).execute("UPDATE episodes SET app_name = 'Renamed Editor' WHERE app_bundle_id = 'org.editor';");
    std::optional<Fill> fill;
    const IndexView caughtUp = caughtUpView(database(), keys, &fill);
    EXPECT_GT(fill->appNamesChanged, 0);
    EXPECT_EQ(caughtUp, rebuiltView(database(), keys));
    auto db = openVault(database(), keys, OpenMode::readOnly);
    EXPECT_FALSE(db->matchIndexedDocuments(VaultDatabase::IndexTable::fullText, "app_name:renamed", -1).empty());
}

// Another process stores frames while this one has the vault open: this vault's next frame catches the
// index up with them too.
TEST_F(SearchIndexRecovery, FramesAnotherProcessStoredAreCaughtUpByTheNextFrameStoredHere) {
    auto db = openVault(database(), keys);
    db->insertFrame(scriptFrame(0));
    VaultDatabase::waitForBackgroundTasks();  // nothing of ours inside SQLite while the other one runs
    ASSERT_EQ(runWriter(writerArgs(database(), {"store", "1", "20"})).exitStatus, 0);
    db->insertFrame(scriptFrame(21));
    EXPECT_EQ(db->searchIndexCounts().fullTextRows, RawDatabase(database()).scalarInt("SELECT COUNT(*) FROM documents;"));
    const IndexView live = viewOf(*db);
    db->close();
    EXPECT_EQ(live, rebuiltView(database(), keys));
}

// Index files that cannot be trusted with this vault: a read-only open leaves them alone and searches a
// private index; a read-write open replaces them with an index built from the vault.
TEST_F(SearchIndexRecovery, AnIndexThatDoesNotFitTheVaultIsReplaced) {
    store(0, 40);
    const fs::path base = sandbox.root() / "base";
    copyVault(sandbox.vaultDirectory(), base);
    const IndexView rebuilt = rebuiltView(database(), keys);
    const fs::path index = SealedSearchIndex::pathFor(database());

    // Other vaults' index files: one sealed under another key, one under this very key.
    auto otherIndex = [&](std::uint8_t keyFill) {
        VaultSandbox other;
        InMemoryVaultKeyProvider otherKeys(fixedKeyBytes(keyFill));
        {
            auto db = openVault(other.databasePath(), otherKeys);
            for (int i = 100; i < 110; ++i) db->insertFrame(scriptFrame(i));
        }
        VaultDatabase::waitForBackgroundTasks();
        return fileBytes(SealedSearchIndex::pathFor(other.databasePath()));
    };
    const Bytes otherKeyIndex = otherIndex(kKeyFill + 1);
    const Bytes sameKeyIndex = otherIndex(kKeyFill);

    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"sealed under another key", [&] { files::writeFileAtomically(index, otherKeyIndex); }},
        {"another vault's under this key", [&] { files::writeFileAtomically(index, sameKeyIndex); }},
        {"ahead of a vault that lost its last commits",
         [&] {
             // As a power cut would leave it: the vault's last frame and document gone, their ids free.
             RawDatabase raw(database(), true);
             raw.execute("DELETE FROM frames WHERE id = (SELECT MAX(id) FROM frames);");
             raw.execute("DELETE FROM documents WHERE id = (SELECT MAX(id) FROM documents);");
             raw.execute("UPDATE sqlite_sequence SET seq = (SELECT MAX(id) FROM frames) WHERE name = 'frames';");
             raw.execute("UPDATE sqlite_sequence SET seq = (SELECT MAX(id) FROM documents) WHERE name = 'documents';");
         }},
        {"its header changed",
         [&] {
             Bytes b = fileBytes(index);
             b[40] ^= 1;
             files::writeFileAtomically(index, b);
         }},
        {"cut short", [&] { fs::resize_file(index, SealedPageVfs::headerBytes + 3 * SealedPageVfs::pageSize + 7); }},
        {"not a sealed file", [&] { files::writeFileAtomically(index, bytesOf(std::string(20000, 'x'))); }},
    };
    for (const auto& [name, spoil] : cases) {
        SCOPED_TRACE(name);
        copyVault(base, sandbox.vaultDirectory());
        spoil();
        const IndexView expected = rebuiltView(database(), keys);
        const Bytes spoiled = fileBytes(index);
        {
            auto db = openVault(database(), keys, OpenMode::readOnly);
            EXPECT_EQ(db->searchIndexFill()->restored, false);
            EXPECT_EQ(viewOf(*db), expected);
        }
        EXPECT_EQ(fileBytes(index), spoiled);  // a read-only open wrote nothing
        std::optional<Fill> fill;
        EXPECT_EQ(caughtUpView(database(), keys, &fill), expected);
        EXPECT_EQ(fill->restored, false);
        // And the new index is kept: the next open finds it as it left it.
        EXPECT_EQ(caughtUpView(database(), keys, &fill), expected);
        EXPECT_EQ(fill->restored, true);
    }
    (void)rebuilt;
}

// A page of the index changed behind the vault's back is never read as index data: the search that meets
// it gives what it read before it, and the index is replaced for the searches to come.
TEST_F(SearchIndexRecovery, ATamperedIndexPageIsRefusedAndTheIndexRebuilt) {
    store(0, 200);
    const fs::path index = SealedSearchIndex::pathFor(database());
    const IndexView rebuilt = rebuiltView(database(), keys);
    const std::int64_t pages =
        (static_cast<std::int64_t>(fs::file_size(index)) - SealedPageVfs::headerBytes) / SealedPageVfs::pageSize;
    // Every page after the first few (the schema) changed in one byte of its text.
    Bytes b = fileBytes(index);
    for (std::int64_t p = 4; p < pages; ++p) b[SealedPageVfs::headerBytes + p * SealedPageVfs::pageSize + 200] ^= 1;
    files::writeFileAtomically(index, b);
    for (OpenMode mode : {OpenMode::readOnly, OpenMode::readWriteCreate}) {
        SCOPED_TRACE(mode == OpenMode::readOnly ? "read-only" : "read-write");
        auto db = openVault(database(), keys, mode);
        EXPECT_NO_THROW(db->search(scriptWord(3)));
        db->buildSearchIndex();
        EXPECT_EQ(viewOf(*db), rebuilt);
    }
    VaultDatabase::waitForBackgroundTasks();
    EXPECT_NE(fileBytes(index), b);
}

// Readers in other processes search while a writer stores: every result they see is a frame holding the
// word searched for, and none of them fails.
TEST_F(SearchIndexRecovery, ReadersSearchWhileAWriterStores) {
    store(0, 50);
    std::vector<std::thread> readers;
    std::vector<ProcessRun> results(3);
    for (std::size_t r = 0; r < results.size(); ++r)
        readers.emplace_back([&, r] { results[r] = runWriter(writerArgs(database(), {"search", "3"})); });
    const ProcessRun writer = runWriter(writerArgs(database(), {"store", "50", "400"}));
    for (auto& t : readers) t.join();
    EXPECT_EQ(writer.exitStatus, 0);
    for (const ProcessRun& r : results) {
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_GT(std::stoi(r.output.empty() ? "0" : r.output), 0);
    }
    EXPECT_EQ(caughtUpView(database(), keys), rebuiltView(database(), keys));
}

// A distinctive word stored in every text is found in no file of the vault directory: not in the vault,
// not in the index, not in either log or shared-memory file, not in a chunk file; also while the vault is
// open and after a writer was killed with its logs full.
TEST_F(SearchIndexRecovery, NoFileOfTheVaultHoldsAStoredWordReadably) {
    const std::string word = "Zyxquorbantic";
    auto frameWith = [&](int i) {
        FrameInsert frame = textFrame(1000 + i, "Editor", word + " title " + std::to_string(i),
                                      "the " + word + " appears in line " + std::to_string(i));
        frame.browserURL = "https://example.org/" + word + "/" + std::to_string(i);
        frame.tablesMarkdown = "| " + word + " |";
        return frame;
    };
    auto expectNowhere = [&](const std::string& when) {
        SCOPED_TRACE(when);
        int files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(sandbox.vaultDirectory())) {
            if (!entry.is_regular_file()) continue;
            ++files;
            for (const std::string& needle : {word, word.substr(0, 7), std::string("quorbantic")})
                EXPECT_FALSE(fileContains(entry.path(), needle)) << entry.path() << " holds " << needle;
        }
        EXPECT_GE(files, 3);
    };
    auto db = openVault(database(), keys);
    const Image picture = testPicture(64, 48);
    for (int i = 0; i < 60; ++i) {
        FrameInsert frame = frameWith(i);
        if (i % 10 == 0) frame.image = &picture;
        db->insertFrame(frame);
    }
    ASSERT_TRUE(fs::exists(SealedSearchIndex::pathFor(database()).string() + "-wal"));
    expectNowhere("while open");
    EXPECT_EQ(db->search(word).size(), 20u);
    db->close();
    VaultDatabase::waitForBackgroundTasks();
    expectNowhere("after the close");
    runWriter(writerArgs(database(), {"store", "0", "5000"}), std::chrono::milliseconds(150));
    expectNowhere("after a writer was killed");
}

}  // namespace
}  // namespace tavorin::vault
