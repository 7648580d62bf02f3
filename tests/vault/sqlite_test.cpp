// The owning SQLite types the vault is built on, and the file names every vault holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stop_token>

#include "vault/Sqlite.h"
#include "vault/VaultLayout.h"

namespace tavorin::vault {
namespace {

namespace fs = std::filesystem;

sql::Connection memoryDatabase(const char* script) {
    sql::Connection db = sql::openWaitingForLocks(":memory:", {.flags = SQLITE_OPEN_READWRITE}, "no memory");
    sql::executeScript(db.get(), script);
    return db;
}

std::int64_t count(sqlite3* db, const char* table) {
    sql::Statement st(db, std::string("SELECT count(*) FROM ") + table + ";");
    EXPECT_EQ(st.step(), SQLITE_ROW);
    return st.int64At(0);
}

TEST(SqliteTransaction, RollsBackUnlessCommitted) {
    sql::Connection db = memoryDatabase("CREATE TABLE t(x);");
    {
        sql::Transaction transaction(db.get(), sql::Transaction::Kind::immediate);
        sql::executeScript(db.get(), "INSERT INTO t VALUES (1);");
        EXPECT_TRUE(transaction.isOpen());
    }
    EXPECT_EQ(count(db.get(), "t"), 0);
    {
        sql::Transaction transaction(db.get());
        sql::executeScript(db.get(), "INSERT INTO t VALUES (2);");
        transaction.commit();
        EXPECT_FALSE(transaction.isOpen());
    }
    EXPECT_EQ(count(db.get(), "t"), 1);
    {
        sql::Transaction transaction(db.get());
        sql::executeScript(db.get(), "INSERT INTO t VALUES (3);");
        transaction.rollback();
        EXPECT_FALSE(transaction.isOpen());
    }
    EXPECT_EQ(count(db.get(), "t"), 1);
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
}

// A COMMIT can fail and leave the transaction open (here: a deferred foreign key that does not hold).
// The failure must reach the caller, and what is still open must roll back rather than stay pending on
// the connection, where the next BEGIN would fail.
TEST(SqliteTransaction, AFailedCommitThrowsAndWhatIsStillOpenRollsBack) {
    sql::Connection db = memoryDatabase(
        "PRAGMA foreign_keys = ON;"
        "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
        "CREATE TABLE child(parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
    {
        sql::Transaction transaction(db.get());
        sql::executeScript(db.get(), "INSERT INTO child VALUES (7);");
        try {
            transaction.commit();
            FAIL() << "the commit of a broken foreign key succeeded";
        } catch (const VaultDatabaseError& e) {
            EXPECT_EQ(e.kind(), VaultDatabaseError::Kind::executionFailed);
            EXPECT_EQ(e.code() & 0xff, SQLITE_CONSTRAINT);
        }
        EXPECT_TRUE(transaction.isOpen());
    }
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
    EXPECT_EQ(count(db.get(), "child"), 0);
    sql::Transaction next(db.get());  // the connection is free for the next one
    next.commit();
}

TEST(SqliteTransaction, ABeginThatFailsThrowsAndOwnsNothing) {
    sql::Connection db = memoryDatabase("CREATE TABLE t(x);");
    sql::Transaction outer(db.get());
    EXPECT_THROW(sql::Transaction inner(db.get()), VaultDatabaseError);
    EXPECT_TRUE(outer.isOpen());  // the failed inner one rolled nothing back
    sql::executeScript(db.get(), "INSERT INTO t VALUES (1);");
    outer.commit();
    EXPECT_EQ(count(db.get(), "t"), 1);
}

TEST(SqliteConnection, OpeningWhatCannotBeOpenedSaysWhy) {
    const fs::path missing = fs::temp_directory_path() / "tavorin-no-such-folder-9f3" / "vault.sqlite";
    EXPECT_FALSE(sql::tryOpenWaitingForLocks(missing.string(), {.flags = SQLITE_OPEN_READONLY}));
    try {
        sql::openWaitingForLocks(missing.string(), {.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE},
                                 "none");
        FAIL() << "a database in a missing folder opened";
    } catch (const VaultDatabaseError& e) {
        EXPECT_EQ(e.kind(), VaultDatabaseError::Kind::openFailed);
        EXPECT_EQ(e.code() & 0xff, SQLITE_CANTOPEN);
        EXPECT_NE(e.message().find("unable to open database file"), std::string::npos) << e.message();
    }
}

TEST(SqliteConnection, CloseReportsWhetherTheConnectionReallyClosed) {
    sql::Connection db = memoryDatabase("CREATE TABLE t(x);");
    {
        sql::Statement pending(db.get(), "SELECT x FROM t;");
        EXPECT_EQ(db.close(), SQLITE_BUSY);  // a statement still holds it: closed once it is finalised
        EXPECT_FALSE(db);
    }
    sql::Connection other = memoryDatabase("CREATE TABLE t(x);");
    EXPECT_EQ(other.close(), SQLITE_OK);
    EXPECT_EQ(other.close(), SQLITE_OK);  // nothing left to close
}

// These names are what existing vaults hold on disk.
// Rows a counting statement gives: 1 ... 100,000, with `onRow` heard after each.
int countedRows(sqlite3* db, const std::function<void(int)>& onRow, int& finalCode) {
    sql::Statement st(db,
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                      "SELECT i FROM n;");
    int rows = 0;
    while ((finalCode = st.step()) == SQLITE_ROW) onRow(++rows);
    return rows;
}

TEST(SqliteStopWatch, AStopRequestedMidStatementInterruptsItAndOnlyWhileWatched) {
    sql::Connection db = memoryDatabase("CREATE TABLE t(x);");
    int code = 0;
    {
        std::stop_source source;
        const sql::StopWatch watch(db.get(), source.get_token());
        // Not stopped: the statement runs to its end.
        EXPECT_EQ(countedRows(db.get(), [](int) {}, code), 100000);
        EXPECT_EQ(code, SQLITE_DONE);
        // Stopped after the tenth row: the statement ends within a few hundred steps.
        const int rows = countedRows(db.get(), [&](int row) { if (row == 10) source.request_stop(); }, code);
        EXPECT_EQ(code, SQLITE_INTERRUPT);
        EXPECT_GE(rows, 10);
        EXPECT_LT(rows, 1000);
    }
    // The watch is gone: a later statement is not interrupted by the stop of before.
    EXPECT_EQ(countedRows(db.get(), [](int) {}, code), 100000);
    EXPECT_EQ(code, SQLITE_DONE);
    // A token that can never be stopped installs nothing.
    {
        const sql::StopWatch watch(db.get(), std::stop_token());
        EXPECT_EQ(countedRows(db.get(), [](int) {}, code), 100000);
    }
}

TEST(VaultLayoutNames, AreTheNamesStoredVaultsUse) {
    const VaultLayout layout("/v");
    const std::pair<fs::path, const char*> cases[] = {
        {layout.databasePath(), "/v/vault.sqlite"},
        {layout.chunksDirectory(), "/v/Chunks"},
        {layout.mcpSocketPath(), "/v/mcp.sock"},
        {layout.desktopSearchIndexPath(), "/v/desktop-search.sqlite"},
        {layout.legacyDatabasePath(), "/v/memory.sqlite"},
        {layout.legacyThumbnailsDirectory(), "/v/Thumbnails"},
        {layout.instanceLockPath("app"), "/v/app.lock"},
        {layout.instanceSocketPath("demo"), "/v/demo.sock"},
        {VaultLayout::chunksDirectoryBeside("/w/x.sqlite"), "/w/Chunks"},
        {VaultLayout::searchIndexPath("/w/x.sqlite"), "/w/x.sqlite-search"},
        {VaultLayout::earlierIndexSnapshotPath("/w/x.sqlite"), "/w/x.sqlite-index"},
        {VaultLayout::writeAheadLogPath("/w/x.sqlite"), "/w/x.sqlite-wal"},
        {VaultLayout::sharedMemoryPath("/w/x.sqlite"), "/w/x.sqlite-shm"},
        {VaultLayout::directoryOf("x.sqlite"), "."},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(path, fs::path(expected));
    EXPECT_EQ(VaultLayout::chunkFileName(-3), "chunk_-3.zaridozuro");
}

TEST(VaultLayoutNames, OnlyNamesTheStoreMakesAreChunkFiles) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"chunk_5666666.zaridozuro", 5666666},
        {"chunk_-3.zaridozuro", -3},
        {"chunk_0.zaridozuro", 0},
        {"chunk_+1.zaridozuro", std::nullopt},
        {"chunk_007.zaridozuro", std::nullopt},
        {"chunk_.zaridozuro", std::nullopt},
        {"chunk_1.zaridozuro.tmp", std::nullopt},
        {"chunk_1x.zaridozuro", std::nullopt},
        {"vault.sqlite", std::nullopt},
    };
    for (const auto& [name, bucket] : cases) EXPECT_EQ(VaultLayout::chunkBucketOf(name), bucket) << name;
}

}  // namespace
}  // namespace tavorin::vault
