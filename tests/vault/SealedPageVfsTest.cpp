// The page cipher under SQLite: a sealed database and its log give back exactly what was stored, survive a
// process that dies mid-transaction, and hold nothing readable; a page that was changed, moved, taken from
// another file or another generation of the log, or sealed under another key is never handed to SQLite.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "util/Files.h"

#include "vault/search/SealedPageVfs.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::vault {
namespace {

using namespace tavorin::testing;

constexpr std::int64_t kPage = SealedPageVfs::pageSize;
constexpr std::int64_t kFrame = 24 + kPage;
const std::string kWord = "Zyxquorbantic";

// One connection to a sealed database through a VFS of its own.
class SealedConnection {
  public:
    // `createWith`: make a new sealed file under that key first.
    SealedConnection(const SealedPageVfs& vfs, const fs::path& path, const SymmetricKey* createWith = nullptr) {
        const bool create = createWith != nullptr;
        if (create) {
            EXPECT_TRUE(SealedPageVfs::create(path, *createWith));
        }
        rc_ = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, vfs.name());
        if (rc_ == SQLITE_OK) {
            sqlite3_extended_result_codes(db_, 1);
            if (create) {
                SealedPageVfs::prepareNewDatabase(db_);
            } else {
                SealedPageVfs::prepareConnection(db_);
            }
        }
    }
    ~SealedConnection() { sqlite3_close_v2(db_); }

    int openResult() const { return rc_; }
    // A script of statements; SQLite's result code.
    int exec(const std::string& script) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message);
        if (message) lastMessage_ = message;
        sqlite3_free(message);
        return rc == SQLITE_OK ? rc : sqlite3_extended_errcode(db_);
    }
    // One statement's result code; its first column's values appended to `out`.
    int run(const std::string& sql, std::vector<std::string>* out = nullptr) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
        if (rc != SQLITE_OK) {
            lastMessage_ = sqlite3_errmsg(db_);
            return sqlite3_extended_errcode(db_);
        }
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (out) out->push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        rc = rc == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(db_);
        if (rc != SQLITE_OK) lastMessage_ = sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        return rc;
    }
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        EXPECT_EQ(run(sql, &out), SQLITE_OK) << sql << ": " << lastMessage_;
        return out;
    }
    const std::string& lastMessage() const { return lastMessage_; }

  private:
    sqlite3* db_ = nullptr;
    int rc_ = SQLITE_ERROR;
    std::string lastMessage_;
};

Bytes readRange(const fs::path& path, std::int64_t offset, std::int64_t length) {
    const Bytes all = fileBytes(path);
    return Bytes(all.begin() + offset, all.begin() + offset + length);
}

void writeRange(const fs::path& path, std::int64_t offset, const Bytes& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Where page n of a sealed database lies in its file (after the header page).
std::int64_t pageOffset(std::int64_t pgno) {
    return SealedPageVfs::headerBytes + (pgno - 1) * kPage;
}

class SealedPages : public ::testing::Test {
  protected:
    SealedPages() { fs::create_directories(sandbox.vaultDirectory()); }

    fs::path path(const std::string& name = "index.sqlite") const { return sandbox.vaultDirectory() / name; }
    fs::path wal(const std::string& name = "index.sqlite") const {
        return fs::path(path(name).string() + "-wal");
    }

    // A database of `rows` rows in a plain table and an FTS5 table, every row holding kWord; checkpointed
    // into the database file and closed.
    void fill(const fs::path& file, int rows, bool underOtherKey = false) {
        SealedConnection db(underOtherKey ? otherVfs : vfs, file, underOtherKey ? &otherKey : &key);
        ASSERT_EQ(db.openResult(), SQLITE_OK);
        ASSERT_EQ(db.exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
                          "CREATE VIRTUAL TABLE words USING fts5(body, tokenize='trigram');"),
                  SQLITE_OK)
            << db.lastMessage();
        for (int i = 0; i < rows; ++i) {
            const std::string body = "row " + std::to_string(i) + " " + kWord + " " + std::string(200, 'a' + i % 26);
            ASSERT_EQ(db.run("INSERT INTO notes(body) VALUES ('" + body + "');"), SQLITE_OK) << db.lastMessage();
            ASSERT_EQ(db.run("INSERT INTO words(body) VALUES ('" + body + "');"), SQLITE_OK) << db.lastMessage();
        }
    }

    VaultSandbox sandbox;
    SymmetricKey key{fixedKeyBytes(9)};
    SymmetricKey otherKey{fixedKeyBytes(10)};
    SealedPageVfs vfs{key};
    SealedPageVfs otherVfs{otherKey};
};

TEST_F(SealedPages, GiveBackWhatWasStoredThroughTheLogAndTheDatabaseFile) {
    fill(path(), 300);
    {
        SealedConnection db(vfs, path());
        ASSERT_EQ(db.openResult(), SQLITE_OK);
        EXPECT_EQ(db.column("SELECT COUNT(*) FROM notes;"), std::vector<std::string>{"300"});
        EXPECT_EQ(db.column("SELECT COUNT(*) FROM words WHERE words MATCH 'quorban';"),
                  std::vector<std::string>{"300"});
        EXPECT_EQ(db.column("PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
        // Changes that stay in the log while a second connection reads them.
        ASSERT_EQ(db.run("UPDATE notes SET body = 'changed' WHERE id % 3 = 0;"), SQLITE_OK);
        SealedConnection reader(vfs, path());
        ASSERT_TRUE(fs::exists(wal()));
        EXPECT_GT(fs::file_size(wal()), 0u);
        EXPECT_EQ(reader.column("SELECT COUNT(*) FROM notes WHERE body = 'changed';"),
                  std::vector<std::string>{"100"});
        EXPECT_EQ(reader.column("PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
        EXPECT_EQ(reader.column("PRAGMA page_size;"), std::vector<std::string>{"4096"});
    }
    EXPECT_EQ(SealedPageVfs::inspect(path(), key), SealedPageVfs::FileState::sealed);
}

// A transaction larger than the page cache: SQLite writes pages to the log before the commit and writes
// some of them again in place, then rewrites the checksums of the frames from there on. Another
// connection, and a connection opened afterwards, read it all back.
TEST_F(SealedPages, ATransactionLargerThanThePageCacheReadsBackEverywhere) {
    {
        SealedConnection writer(vfs, path(), &key);
        ASSERT_EQ(writer.openResult(), SQLITE_OK);
        ASSERT_EQ(writer.exec("PRAGMA cache_size = 16;"
                              "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
                              "BEGIN;"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                              "INSERT INTO notes(body) SELECT printf('%d %s', i, hex(randomblob(300))) FROM n;"
                              "UPDATE notes SET body = body || ' again' WHERE id % 7 = 0;"
                              "UPDATE notes SET body = 'short' WHERE id % 11 = 0;"
                              "COMMIT;"),
                  SQLITE_OK)
            << writer.lastMessage();
        SealedConnection reader(vfs, path());
        ASSERT_EQ(reader.openResult(), SQLITE_OK);
        EXPECT_EQ(reader.column("SELECT COUNT(*) FROM notes WHERE body = 'short';"), std::vector<std::string>{"272"});
        EXPECT_EQ(reader.column("SELECT COUNT(*) FROM notes WHERE body LIKE '% again';"),
                  std::vector<std::string>{"390"});
        EXPECT_EQ(reader.column("PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
        EXPECT_EQ(writer.column("PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
    }
    SealedConnection later(vfs, path());
    ASSERT_EQ(later.openResult(), SQLITE_OK);
    EXPECT_EQ(later.column("SELECT COUNT(*) FROM notes;"), std::vector<std::string>{"3000"});
    EXPECT_EQ(later.column("PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
}

TEST_F(SealedPages, AWriterThatDiesMidWayLeavesItsCommittedTransactionsAndNoneOfTheRest) {
    fill(path(), 20);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Two committed transactions, a third left open, then the process ends without closing: the log
        // holds all three and must be recovered (read whole, frame by frame) by the next connection.
        SealedConnection db(vfs, path());
        db.run("INSERT INTO notes(body) VALUES ('first');");
        db.exec("BEGIN; INSERT INTO notes(body) VALUES ('second'); UPDATE notes SET body = 'x' WHERE id < 5; COMMIT;");
        db.exec("BEGIN; INSERT INTO notes(body) VALUES ('never');");
        db.run("PRAGMA cache_size = 1;");  // push the open transaction's pages into the log
        db.run("INSERT INTO notes(body) SELECT body FROM notes;");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(fs::exists(wal()));
    SealedConnection db(vfs, path());
    EXPECT_EQ(db.column("SELECT COUNT(*) FROM notes;"), std::vector<std::string>{"22"});
    EXPECT_EQ(db.column("SELECT COUNT(*) FROM notes WHERE body = 'x';"), std::vector<std::string>{"4"});
    EXPECT_EQ(db.column("PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
}

TEST_F(SealedPages, HoldNothingReadableInTheDatabaseTheLogOrTheSharedMemory) {
    fill(path(), 200);
    SealedConnection db(vfs, path());
    ASSERT_EQ(db.run("INSERT INTO notes(body) VALUES ('late " + kWord + "');"), SQLITE_OK);
    ASSERT_TRUE(fs::exists(wal()));
    for (const fs::path& file : {path(), wal(), fs::path(path().string() + "-shm")}) {
        SCOPED_TRACE(file.filename().string());
        ASSERT_TRUE(fs::exists(file));
        for (const std::string& needle : {kWord, kWord.substr(0, 6), std::string("SQLite format 3"),
                                          std::string("CREATE TABLE"), std::string("aaaaaaaaaaaa")})
            EXPECT_FALSE(fileContains(file, needle)) << needle;
    }
    EXPECT_EQ(fileMode(path()), 0600u);
}

TEST_F(SealedPages, AFileSealedUnderAnotherKeyDoesNotOpen) {
    fill(path(), 10, true);
    EXPECT_EQ(SealedPageVfs::inspect(path(), key), SealedPageVfs::FileState::otherKey);
    SealedConnection db(vfs, path());
    EXPECT_NE(db.openResult() == SQLITE_OK ? db.run("SELECT COUNT(*) FROM notes;") : db.openResult(),
              SQLITE_OK);

    // Not sealed at all, or a header that was changed.
    const Bytes header = readRange(path(), 0, SealedPageVfs::headerBytes);
    for (std::size_t at : {std::size_t(0), std::size_t(17), std::size_t(30), std::size_t(50)}) {
        Bytes changed = header;
        changed[at] ^= 0x40;
        writeRange(path(), 0, changed);
        EXPECT_NE(SealedPageVfs::inspect(path(), otherKey), SealedPageVfs::FileState::sealed) << at;
        SealedConnection again(otherVfs, path());
        EXPECT_NE(again.openResult(), SQLITE_OK) << at;
    }
    EXPECT_EQ(SealedPageVfs::inspect(path("none"), key), SealedPageVfs::FileState::missing);
}

// Each way of changing the database file's pages, and what SQLite must get from the page then: an error.
TEST_F(SealedPages, AChangedMovedOrForeignPageIsRefused) {
    fill(path(), 300);
    fill(path("other.sqlite"), 300);  // same key, another file (its own salt)
    const std::int64_t pages = (static_cast<std::int64_t>(fs::file_size(path())) - SealedPageVfs::headerBytes) / kPage;
    ASSERT_GT(pages, 20);
    const Bytes original = fileBytes(path());
    const std::int64_t victim = pages / 2;

    auto flip = [&](std::int64_t offset) {
        Bytes b = readRange(path(), offset, 1);
        b[0] ^= 0x01;
        writeRange(path(), offset, b);
    };
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"a byte of text", [&] { flip(pageOffset(victim) + 100); }},
        {"a byte of the nonce", [&] { flip(pageOffset(victim) + kPage - 28 + 3); }},
        {"a byte of the tag", [&] { flip(pageOffset(victim) + kPage - 1); }},
        {"page 1", [&] { flip(pageOffset(1) + 20); }},
        {"two pages swapped",
         [&] {
             const Bytes a = readRange(path(), pageOffset(victim), kPage);
             const Bytes b = readRange(path(), pageOffset(victim + 1), kPage);
             writeRange(path(), pageOffset(victim), b);
             writeRange(path(), pageOffset(victim + 1), a);
         }},
        {"a page copied over another",
         [&] { writeRange(path(), pageOffset(victim), readRange(path(), pageOffset(victim + 3), kPage)); }},
        {"the same page of another file under the same key",
         [&] { writeRange(path(), pageOffset(victim), readRange(path("other.sqlite"), pageOffset(victim), kPage)); }},
        {"a page of zeros", [&] { writeRange(path(), pageOffset(victim), Bytes(kPage, 0)); }},
        {"cut in the middle of a page",
         [&] { fs::resize_file(path(), static_cast<std::uintmax_t>(pageOffset(pages) + 100)); }},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        files::writeFileAtomically(path(), original);
        damage();
        SealedConnection db(vfs, path());
        // Reading every page one way or another: the damage must surface as an error, never as rows.
        int rc = db.openResult();
        if (rc == SQLITE_OK) rc = db.run("SELECT COUNT(*) FROM notes WHERE body LIKE '%zz%';");
        if (rc == SQLITE_OK) rc = db.run("SELECT COUNT(*) FROM words WHERE words MATCH 'quorban';");
        if (rc == SQLITE_OK) rc = db.run("PRAGMA integrity_check;");
        const int primary = rc & 0xff;
        EXPECT_TRUE(primary == SQLITE_IOERR || primary == SQLITE_CORRUPT || primary == SQLITE_CANTOPEN) << rc;
    }
    files::writeFileAtomically(path(), original);
    SealedConnection db(vfs, path());
    EXPECT_EQ(db.column("PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
}

// The log: a page image moved to another frame, one from an earlier use of the log, or one changed is
// never read as a page. Where the writer died, the log simply ends before the bad frame.
TEST_F(SealedPages, AChangedMovedOrStaleLogFrameIsRefused) {
    fill(path(), 50);
    // A log left by a writer that died: three transactions of a few pages each.
    auto crashedWriter = [&](const std::string& tag) {
        const pid_t child = ::fork();
        if (child == 0) {
            SealedConnection db(vfs, path());
            for (int t = 0; t < 3; ++t)
                db.run("INSERT INTO notes(body) VALUES ('" + tag + std::to_string(t) + "');");
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
    };
    const Bytes database = fileBytes(path());
    crashedWriter("old");
    const Bytes staleLog = fileBytes(wal());
    {
        // The log restarts (new salts) after a checkpoint; then a new crashed writer.
        files::writeFileAtomically(path(), database);
        fs::remove(wal());
        fs::remove(path().string() + "-shm");
    }
    crashedWriter("new");
    const Bytes log = fileBytes(wal());
    const std::int64_t frames = (static_cast<std::int64_t>(log.size()) - 32) / kFrame;
    ASSERT_GE(frames, 3);
    auto frameData = [&](const Bytes& of, std::int64_t frame) {
        const std::int64_t at = 32 + (frame - 1) * kFrame + 24;
        return Bytes(of.begin() + at, of.begin() + at + kPage);
    };
    auto putFrameData = [&](std::int64_t frame, const Bytes& data) {
        writeRange(wal(), 32 + (frame - 1) * kFrame + 24, data);
    };

    auto countNew = [&]() -> int {
        SealedConnection db(vfs, path());
        std::vector<std::string> out;
        if (db.openResult() != SQLITE_OK || db.run("SELECT COUNT(*) FROM notes WHERE body LIKE 'new%';", &out) != SQLITE_OK)
            return -1;
        return std::stoi(out.at(0));
    };
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"first frame's page changed",
         [&] {
             Bytes d = frameData(log, 1);
             d[10] ^= 1;
             putFrameData(1, d);
         }},
        {"first frame's page from the earlier log", [&] { putFrameData(1, frameData(staleLog, 1)); }},
        {"first frame's page swapped with the second's",
         [&] {
             putFrameData(1, frameData(log, 2));
             putFrameData(2, frameData(log, 1));
         }},
        {"a database page as the first frame's page",
         [&] { putFrameData(1, Bytes(database.begin() + pageOffset(2), database.begin() + pageOffset(3))); }},
        {"first frame's checksum changed",
         [&] {
             Bytes b = readRange(wal(), 32 + 16, 1);
             b[0] ^= 1;
             writeRange(wal(), 32 + 16, b);
         }},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        files::writeFileAtomically(path(), database);
        files::writeFileAtomically(wal(), log);
        fs::remove(path().string() + "-shm");
        damage();
        // The log ends before the bad frame: none of its transactions happened, nothing else is lost.
        EXPECT_EQ(countNew(), 0);
        SealedConnection db(vfs, path());
        EXPECT_EQ(db.column("SELECT COUNT(*) FROM notes;"), std::vector<std::string>{"50"});
    }
    files::writeFileAtomically(path(), database);
    files::writeFileAtomically(wal(), log);
    fs::remove(path().string() + "-shm");
    EXPECT_EQ(countNew(), 3);
}

TEST_F(SealedPages, APageChangedInTheLogWhileConnectionsAreOpenIsAnError) {
    fill(path(), 50);
    SealedConnection writer(vfs, path());
    ASSERT_EQ(writer.run("PRAGMA wal_autocheckpoint = 0;"), SQLITE_OK);
    ASSERT_EQ(writer.run("UPDATE notes SET body = 'changed';"), SQLITE_OK);
    SealedConnection reader(vfs, path());
    ASSERT_EQ(reader.column("SELECT COUNT(*) FROM notes WHERE body = 'changed';"), std::vector<std::string>{"50"});
    // Every frame's page changed behind SQLite's back: the readers' next look at the pages fails.
    const std::int64_t frames = (static_cast<std::int64_t>(fs::file_size(wal())) - 32) / kFrame;
    for (std::int64_t f = 1; f <= frames; ++f) {
        Bytes b = readRange(wal(), 32 + (f - 1) * kFrame + 24 + 50, 1);
        b[0] ^= 1;
        writeRange(wal(), 32 + (f - 1) * kFrame + 24 + 50, b);
    }
    SealedConnection fresh(vfs, path());
    ASSERT_EQ(fresh.openResult(), SQLITE_OK);
    EXPECT_EQ(fresh.run("SELECT COUNT(*) FROM notes WHERE body = 'changed';"), SQLITE_IOERR_DATA);
}

TEST_F(SealedPages, NoRollbackJournalOrDatabaseWithoutTheReserveIsWritten) {
    // A database made without the reserve (SQLite's own use of the last bytes of each page) is refused
    // at its first page rather than sealed over SQLite's data.
    ASSERT_TRUE(SealedPageVfs::create(path(), key));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READWRITE, vfs.name()), SQLITE_OK);
        EXPECT_NE(sqlite3_exec(db, "PRAGMA journal_mode = MEMORY; CREATE TABLE t(x);", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close_v2(db);
    }
    // A rollback journal would hold pages in the clear: a database switched out of the log cannot write.
    fill(path("journal.sqlite"), 10);
    SealedConnection db(vfs, path("journal.sqlite"));
    const int rc = db.run("PRAGMA journal_mode = DELETE;");
    if (rc == SQLITE_OK) {
        EXPECT_NE(db.run("INSERT INTO notes(body) VALUES ('" + kWord + "');"), SQLITE_OK);
    }
    EXPECT_FALSE(fs::exists(path("journal.sqlite").string() + "-journal"));
    for (const auto& entry : fs::directory_iterator(sandbox.vaultDirectory()))
        EXPECT_FALSE(fileContains(entry.path(), kWord)) << entry.path();
}

}  // namespace
}  // namespace tavorin::vault
