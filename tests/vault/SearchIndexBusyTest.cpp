// The search index file while another connection holds a lock on it: a busy file is not a damaged one.
// It is kept as it is, a search says the index is busy instead of answering short, and once the lock goes
// the next search finds every stored frame, also those stored while it was held.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "vault/IndexWriterScript.h"
#include "vault/search/SealedPageVfs.h"
#include "vault/search/SealedSearchIndex.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::vault {
namespace {

using namespace tavorin::testing;
using namespace std::chrono_literals;
using OpenMode = VaultDatabase::OpenMode;
using IndexBuild = VaultDatabase::IndexBuild;

constexpr std::uint8_t kKeyFill = 7;

// Another connection to the index file, through the same sealed pages, holding one of SQLite's locks as
// another process's connection would: `exclusive` keeps every other connection out, even readers (the
// locking mode another SQLite process may run in); otherwise it holds the write lock (an open write
// transaction), so readers go on and writers wait.
class IndexLockHolder {
  public:
    IndexLockHolder(const fs::path& index, const SymmetricKey& masterKey, bool exclusive) : vfs_(masterKey) {
        if (sqlite3_open_v2(index.c_str(), &db_, SQLITE_OPEN_READWRITE, vfs_.name()) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << index;
            return;
        }
        // The vault's own work on the index (its batch commit, a catch-up) may hold a lock for a moment,
        // longer on a loaded machine: the holder waits its turn like any other connection.
        sqlite3_busy_timeout(db_, 10000);
        SealedPageVfs::prepareConnection(db_);
        run(exclusive ? "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT COUNT(*) FROM index_state;"
                      : "BEGIN IMMEDIATE;");
    }
    ~IndexLockHolder() { release(); }
    IndexLockHolder(const IndexLockHolder&) = delete;
    IndexLockHolder& operator=(const IndexLockHolder&) = delete;

    // Ends the transaction (writing nothing) and closes, which gives up every lock.
    void release() {
        if (!db_) return;
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        EXPECT_EQ(sqlite3_close(db_), SQLITE_OK);
        db_ = nullptr;
    }

  private:
    void run(const char* script) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, script, nullptr, nullptr, &message);
        EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
    }

    SealedPageVfs vfs_;
    sqlite3* db_ = nullptr;
};

struct FileIdentity {
    ino_t inode = 0;
    Bytes bytes;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, fileBytes(path)};
}

std::vector<std::int64_t> idsOf(const std::vector<FrameRecord>& frames) {
    std::vector<std::int64_t> ids;
    for (const FrameRecord& f : frames) ids.push_back(f.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The SQLite result code a search failed with; 0 when it answered.
int searchFailure(VaultDatabase& db, const std::string& query) {
    try {
        db.search(query);
        return 0;
    } catch (const VaultDatabaseError& e) {
        return e.code();
    }
}

class SearchIndexBusy : public ::testing::Test {
  protected:
    SearchIndexBusy() { VaultDatabase::waitForBackgroundTasks(); }
    ~SearchIndexBusy() override { VaultDatabase::waitForBackgroundTasks(); }

    fs::path database() const { return sandbox.databasePath(); }
    fs::path index() const { return SealedSearchIndex::pathFor(database()); }
    std::shared_ptr<VaultDatabase> openLazily(OpenMode mode = OpenMode::readWriteCreate) {
        auto db = openVault(database(), keys, mode, IndexBuild::onFirstUse);
        db->setSearchIndexBusyTimeout(50ms);  // the lock below is held for good: no need to wait seconds
        return db;
    }

    VaultSandbox sandbox;
    InMemoryVaultKeyProvider keys{fixedKeyBytes(kKeyFill)};
    const SymmetricKey masterKey{fixedKeyBytes(kKeyFill)};
};

// A file another connection keeps locked is neither replaced by a read-write vault nor given up for a
// private index by a read-only one: their searches say the index is busy, frames are still stored, and
// once the lock goes the same file answers, with the frames stored meanwhile.
TEST_F(SearchIndexBusy, ALockedIndexFileIsKeptAndSearchedOnceFree) {
    std::vector<std::int64_t> expected;
    {
        auto db = openVault(database(), keys);
        for (int i = 0; i < 30; ++i) db->insertFrame(scriptFrame(i));
        expected.push_back(db->insertFrame(textFrame(4000, "Notes", "zoo", "a quokka in the census")).id);
        db->close();
    }
    VaultDatabase::waitForBackgroundTasks();

    for (OpenMode mode : {OpenMode::readWriteCreate, OpenMode::readOnly}) {
        SCOPED_TRACE(mode == OpenMode::readOnly ? "read-only" : "read-write");
        const FileIdentity before = identityOf(index());
        IndexLockHolder holder(index(), masterKey, /*exclusive=*/true);
        auto db = openLazily(mode);
        if (mode == OpenMode::readWriteCreate) {
            ASSERT_NO_THROW(
                expected.push_back(db->insertFrame(textFrame(5000, "Notes", "zoo", "one more quokka")).id));
        }
        EXPECT_EQ(searchFailure(*db, "quokka") & 0xff, SQLITE_BUSY);
        EXPECT_EQ(searchFailure(*db, "quokka") & 0xff, SQLITE_BUSY) << "tried again";
        EXPECT_FALSE(db->searchIndexFill().has_value()) << "no index was made instead";
        EXPECT_EQ(identityOf(index()), before);

        holder.release();
        EXPECT_EQ(idsOf(db->search("quokka")), expected);
        ASSERT_TRUE(db->searchIndexFill().has_value());
        EXPECT_TRUE(db->searchIndexFill()->restored);
        db->close();
        VaultDatabase::waitForBackgroundTasks();
    }
}

// A frame whose own round of index upkeep met the index locked by another writer (and whose background
// catch-up met the same lock) is found by the first search after the lock goes, without waiting for
// another frame to be stored.
TEST_F(SearchIndexBusy, AFrameTheIndexCouldNotTakeIsFoundByTheNextSearch) {
    auto db = openLazily();
    for (int i = 0; i < 10; ++i) db->insertFrame(scriptFrame(i));
    ASSERT_EQ(db->search("zebrafinch").size(), 0u);  // the index is open and current
    FrameRecord stored;
    {
        IndexLockHolder holder(index(), masterKey, /*exclusive=*/false);
        stored = db->insertFrame(textFrame(5000, "Notes", "birds", "a zebrafinch at the feeder"));
        VaultDatabase::waitForBackgroundTasks();  // the catch-up that frame started met the lock too
    }
    const auto found = db->search("zebrafinch");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, stored.id);
}

}  // namespace
}  // namespace tavorin::vault
