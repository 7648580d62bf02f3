#include "vault/search/SealedSearchIndex.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <tuple>

#include "util/Files.h"
#include "vault/Sqlite.h"
#include "vault/VaultCrypto.h"
#include "vault/VaultLayout.h"
#include "vault/VaultSchema.h"
#include "vault/search/OrderingBm25.h"
#include "vault/search/QueryAnalysis.h"

namespace tavorin::vault {

namespace fs = std::filesystem;

namespace {

// The log and the shared memory go before the file: a log left behind by a removal cut short must never
// meet a new file of the same name.
std::array<fs::path, 3> sqliteFilesLogFirst(const fs::path& path) {
    const auto files = VaultLayout::sqliteFiles(path);
    return {files[1], files[2], files[0]};
}

// Bumped whenever the tables below change shape: a file with other tables is rebuilt instead.
constexpr int kIndexSchemaVersion = 2;

// FTS5 writes its leaves as blobs of up to `pgsz` bytes (4,050 by default). A sealed page keeps 28 bytes
// for its nonce and tag, which leaves a row at most 4,033 bytes inside the page: with the default, every
// leaf would spill into an overflow page of its own. A storage setting only: tokens, counts and scores
// are the same whatever leaves they are written in.
constexpr int kLeafBytes = 3900;

// Each connection's page cache (negative: KiB). Pages come from the operating system's cache of the
// sealed file and are opened again on a miss, so a search touches only what it reads.
constexpr int kCacheKiB = 16 * 1024;

const char* const kIndexTables =
    "CREATE TABLE IF NOT EXISTS index_documents("
    "document_id INTEGER PRIMARY KEY, payload_tag INTEGER NOT NULL, app_name TEXT NOT NULL, "
    "newest_episode_id INTEGER, embedding BLOB);"
    "CREATE INDEX IF NOT EXISTS index_documents_by_episode ON index_documents(newest_episode_id);"
    "CREATE TABLE IF NOT EXISTS index_episodes(episode_id INTEGER PRIMARY KEY, app_name TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS index_state(id INTEGER PRIMARY KEY CHECK (id = 1), "
    "document_id INTEGER NOT NULL, document_tag INTEGER NOT NULL, frame_id INTEGER NOT NULL, "
    "frame_document_id INTEGER NOT NULL, frame_episode_id INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO index_state VALUES (1, 0, 0, 0, 0, 0);";

// The two full-text tables as the searches read them: the table and its BM25 column weights.
struct RankedTable {
    const char* name;
    const char* weights;
    bool recentSlices = false;  // whether its documents are also kept in recent slices
    bool trigrams = false;      // whether its tokens are trigrams, one at each character (a pass may narrow)
    // A call of `function` (FTS5's "bm25", SQLite's ranked query; or "bm25_terms", each phrase's part of it
    // before the phrase's IDF, for the legs that score their matches here) with this table's weights, and
    // for bm25_terms perhaps the leg's kept row lengths as ?3 and where the last phrase lies as ?5.
    std::string score(const char* function, bool rowLengths = false, bool instances = false) const {
        return std::string(function) + "(" + name + ", " + weights + (rowLengths ? ", ?3" : "") +
               (instances ? ", ?5)" : ")");
    }
};
constexpr RankedTable kFullText{"documents_fts", "1.5, 4.0, 2.5, 1.0, 1.5", true};
constexpr RankedTable kTrigram{"documents_trigram", "3.0, 2.0, 1.0", false, true};

// ?1 the expression, ?2 the limit.
std::string rankedSQL(const RankedTable& t) {
    return std::string("SELECT rowid\nFROM ") + t.name + "\nWHERE " + t.name + " MATCH ?1\nORDER BY " +
           t.score("bm25") + " ASC\nLIMIT ?2;";
}
// Every match with its terms, in document order.
std::string termsSQL(const RankedTable& t, bool rowLengths) {
    return "SELECT rowid, " + t.score("bm25_terms", rowLengths) + "\nFROM " + t.name + "\nWHERE " + t.name +
           " MATCH ?1;";
}
// The same, newest first, at most ?2 of them; with `belowAnID`, only rows below the id ?4. The index hands
// its matches out in document order, so the newest come without a sort (walking back costs a little more
// than forward, so only a bound does).
std::string newestTermsSQL(const RankedTable& t, bool rowLengths, bool belowAnID = false, bool instances = false) {
    return "SELECT rowid, " + t.score("bm25_terms", rowLengths, instances) + "\nFROM " + t.name + "\nWHERE " +
           t.name + " MATCH ?1" + (belowAnID ? " AND rowid < ?4" : "") + "\nORDER BY rowid DESC\nLIMIT ?2;";
}
// The rows with ids from ?4 to ?6 where the trigrams of the expression (each a phrase) let the pass
// before narrow to the query now (?5), newest first, with their terms for it (NULL for the rest).
std::string narrowedTermsSQL(const RankedTable& t, bool rowLengths) {
    return "SELECT rowid, " + t.score("bm25_narrowed_terms", rowLengths, true) + "\nFROM " + t.name +
           "\nWHERE " + t.name + " MATCH ?1 AND rowid BETWEEN ?4 AND ?6\nORDER BY rowid DESC;";
}
// The expression's IDFs, read on one of its matches (?2).
std::string inverseFrequenciesSQL(const RankedTable& t) {
    return std::string("SELECT bm25_inverse_frequencies(") + t.name + ")\nFROM " + t.name + "\nWHERE " + t.name +
           " MATCH ?1 AND rowid = ?2;";
}

// The recent slices of the word table (see the header): their list, and each one's name.
const char* const kSliceListTable =
    "CREATE TABLE IF NOT EXISTS index_recent_slices(slice INTEGER PRIMARY KEY, "
    "first_document_id INTEGER NOT NULL);";
std::string sliceName(std::int64_t number) {
    return "documents_fts_recent_" + std::to_string(number);
}
// A slice's newest matches with their terms, scored with the whole word table's average row length (?4).
std::string sliceTermsSQL(const std::string& slice, bool rowLengths) {
    return "SELECT rowid, bm25_terms(" + slice + ", " + kFullText.weights + (rowLengths ? ", ?3" : "") +
           ", ?4)\nFROM " + slice + "\nWHERE " + slice + " MATCH ?1\nORDER BY rowid DESC\nLIMIT ?2;";
}
std::string insertSliceSQL(const std::string& slice) {
    return "INSERT INTO " + slice +
           "(rowid, app_name, window_title, browser_url, ocr_text, tables_md) VALUES (?, ?, ?, ?, ?, ?);";
}
// A contentless table forgets a row only when given exactly the values it was indexed with.
std::string deleteFullTextSQL(const std::string& table) {
    return "INSERT INTO " + table + "(" + table +
           ", rowid, app_name, window_title, browser_url, ocr_text, tables_md) "
           "VALUES ('delete', ?, ?, ?, ?, ?, ?);";
}

// The slices listed on a connection, oldest first; none when the index has no list (made before slices).
std::vector<std::pair<std::int64_t, std::int64_t>> listedSlices(sqlite3* db) {
    std::vector<std::pair<std::int64_t, std::int64_t>> slices;
    auto st = sql::Statement::tryPrepare(db, "SELECT slice, first_document_id FROM index_recent_slices ORDER BY slice;");
    if (!st) return slices;
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) slices.emplace_back(st->int64At(0), st->int64At(1));
    if (rc != SQLITE_DONE) throw sql::lastError(db, rc);
    return slices;
}

// A full-text table's row count and its rows' tokens in all columns, read from the record FTS5 keeps them
// in (row 1 of its data table: SQLite varints, the row count, then each column's tokens), where bm25 finds
// the table's row count and works its average row length out of. FTS5 writes the record when a transaction
// commits: within one that wrote to the table it may lag. Nothing when the record is missing or cannot be
// read.
struct TableTotals {
    std::int64_t rows = 0;
    std::int64_t tokens = 0;
};
std::optional<TableTotals> tableTotals(sqlite3* db, std::string_view table) {
    auto st = sql::Statement::tryPrepare(db, "SELECT block FROM " + std::string(table) + "_data WHERE id = 1;");
    if (!st) return std::nullopt;
    const int rc = st->step();
    if (rc == SQLITE_DONE) return TableTotals{};
    if (rc != SQLITE_ROW) return std::nullopt;
    const auto* at = static_cast<const unsigned char*>(sqlite3_column_blob(st->handle(), 0));
    const unsigned char* const end = at + sqlite3_column_bytes(st->handle(), 0);
    const auto varint = [&](std::uint64_t& value) {
        value = 0;
        for (int i = 0; i < 9; ++i) {
            if (at == end) return false;
            const unsigned char byte = *at++;
            if (i == 8) {
                value = (value << 8) | byte;
                return true;
            }
            value = (value << 7) | (byte & 0x7f);
            if (!(byte & 0x80)) return true;
        }
        return true;
    };
    std::uint64_t rows = 0;
    if (!varint(rows)) return std::nullopt;
    TableTotals totals{static_cast<std::int64_t>(rows), 0};
    for (std::uint64_t tokens = 0; at != end;) {
        if (!varint(tokens)) return std::nullopt;
        totals.tokens += static_cast<std::int64_t>(tokens);
    }
    return totals;
}

void createTables(sqlite3* db) {
    sql::Transaction transaction(db);
    sql::executeScript(db, schema::kFullTextTable);
    sql::executeScript(db, schema::kTrigramTable);
    sql::executeScript(db, kIndexTables);
    const std::string leaves = std::to_string(kLeafBytes);
    sql::executeScript(db, ("INSERT INTO documents_fts(documents_fts, rank) VALUES ('pgsz', " + leaves +
                            ");"
                            "INSERT INTO documents_trigram(documents_trigram, rank) VALUES ('pgsz', " +
                            leaves + ");")
                               .c_str());
    sql::executeScript(db, ("PRAGMA user_version = " + std::to_string(kIndexSchemaVersion) + ";").c_str());
    transaction.commit();
}

// Whether a connection holds this build's tables. Throws VaultDatabaseError when another connection keeps
// the file locked past the wait: what it holds cannot be told then, and that is no sign of an unusable file.
bool hasCurrentTables(sqlite3* db) {
    const auto notBusy = [db](int rc) {
        if (sql::isBusy(rc)) throw sql::lastError(db, rc);
    };
    auto version = sql::Statement::tryPrepare(db, "PRAGMA user_version;");
    if (!version) notBusy(sqlite3_extended_errcode(db));
    const int versionRead = version ? version->step() : SQLITE_ERROR;
    notBusy(versionRead);
    if (versionRead != SQLITE_ROW || version->intAt(0) != kIndexSchemaVersion) return false;
    for (const char* probe :
         {"SELECT rowid FROM documents_fts LIMIT 0;", "SELECT rowid FROM documents_trigram LIMIT 0;",
          "SELECT document_id, payload_tag, app_name, newest_episode_id, embedding FROM index_documents LIMIT 0;",
          "SELECT episode_id, app_name FROM index_episodes LIMIT 0;",
          "SELECT document_id, document_tag, frame_id, frame_document_id, frame_episode_id FROM index_state;"}) {
        auto st = sql::Statement::tryPrepare(db, probe);
        if (!st) {
            notBusy(sqlite3_extended_errcode(db));
            return false;
        }
        const int rc = st->step();
        notBusy(rc);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
    }
    return true;
}

std::optional<sql::Connection> openConnection(const fs::path& path, const SealedPageVfs* vfs, bool readOnly) {
    return sql::tryOpenWaitingForLocks(path.string(),
                                       {.flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE,
                                        .vfs = vfs ? vfs->name() : nullptr,
                                        .extendedResultCodes = true});
}

void configure(sqlite3* db, bool readOnly) {
    try {
        SealedPageVfs::prepareConnection(db);
    } catch (const std::runtime_error&) {
        // Some of its settings read the schema, and wait for another connection's lock as any read does.
        const int rc = sqlite3_extended_errcode(db);
        if (sql::isBusy(rc)) throw sql::lastError(db, rc);
        throw;
    }
    sql::executeScript(db, ("PRAGMA cache_size = -" + std::to_string(kCacheKiB) + ";").c_str());
    if (readOnly) sql::executeScript(db, "PRAGMA query_only = ON;");
}

void bindFullText(sql::Statement& st, std::int64_t documentID, const std::string& appName,
                  const EncryptedDocumentPayload& p) {
    st.bindInt64(1, documentID);
    st.bindText(2, appName);
    st.bindText(3, p.windowTitle);
    st.bindText(4, p.browserURL.value_or(std::string()));
    st.bindText(5, p.ocrText);
    st.bindText(6, p.tablesMarkdown.value_or(std::string()));
}

void bindOptionalInt(sql::Statement& st, int index, const std::optional<std::int64_t>& value) {
    if (value) {
        st.bindInt64(index, *value);
    } else {
        st.bindNull(index);
    }
}

Bytes vectorBytes(const std::vector<float>& vector) {
    Bytes bytes(vector.size() * sizeof(float));
    if (!bytes.empty()) std::memcpy(bytes.data(), vector.data(), bytes.size());
    return bytes;
}

std::int64_t rowCount(sqlite3* db, const char* sqlText) {
    auto st = sql::Statement::tryPrepare(db, sqlText);
    if (!st || st->step() != SQLITE_ROW) return 0;
    return st->int64At(0);
}

// Appends every row of a query to `out`, columns separated by 0x1f and rows by 0x1e; blobs as hex.
void appendRows(sqlite3* db, const std::string& sqlText, std::string& out) {
    sql::Statement st(db, sqlText);
    const int columns = sqlite3_column_count(st.handle());
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            if (sqlite3_column_type(st.handle(), c) == SQLITE_BLOB) {
                out += toHex(st.blobAt(c).value_or(Bytes{}));
            } else {
                out += st.textAt(c);
            }
            out += '\x1f';
        }
        out += '\x1e';
    }
    if (rc != SQLITE_DONE) throw sql::lastError(db, rc);
}

void appendTableContent(sqlite3* db, const char* table, std::string& out) {
    const std::string vocab = std::string("temp.") + table + "_instances";
    sql::executeScript(db, ("CREATE VIRTUAL TABLE IF NOT EXISTS " + vocab + " USING fts5vocab(main, " +
                            table + ", instance);")
                               .c_str());
    appendRows(db, "SELECT term, doc, col, offset FROM " + vocab + ";", out);
    sql::executeScript(db, ("DROP TABLE " + vocab + ";").c_str());
    appendRows(db, std::string("SELECT id, sz FROM ") + table + "_docsize ORDER BY id;", out);
    // The averages record (row 1 of the data table): row count and token totals per column.
    appendRows(db, std::string("SELECT block FROM ") + table + "_data WHERE id = 1;", out);
}

fs::path temporaryPathFor(const fs::path& path) {
    std::random_device rd;
    return VaultLayout::temporarySearchIndexPath(path, std::to_string(::getpid()) + "-" + std::to_string(rd()));
}

}  // namespace

std::uint64_t sealedPayloadTag(ByteView sealed) {
    std::uint64_t tag = 0;
    for (std::size_t i = 0; i < 8 && i < sealed.size(); ++i) tag = (tag << 8) | sealed[i];
    return tag;
}

fs::path SealedSearchIndex::pathFor(const fs::path& databasePath) {
    return VaultLayout::searchIndexPath(databasePath);
}

void SealedSearchIndex::removeFiles(const fs::path& path) {
    std::error_code ec;
    for (const fs::path& p : sqliteFilesLogFirst(path)) fs::remove(p, ec);
    // A creation that never finished (the process ended) leaves its temporary files beside it.
    const fs::path dir = VaultLayout::directoryOf(path);
    const std::string prefix = VaultLayout::temporarySearchIndexPrefix(path);
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) fs::remove(entry.path(), ec);
    }
}

bool SealedSearchIndex::create(const fs::path& path, const std::shared_ptr<SealedPageVfs>& vfs,
                               const SymmetricKey& masterKey) {
    if (fs::exists(path)) return false;
    // Made complete under a name of its own, then linked into place: whoever opens the file finds its
    // tables, and of two processes creating it at once one wins and the other uses that one.
    const fs::path temporary = temporaryPathFor(path);
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            for (const fs::path& file : sqliteFilesLogFirst(p)) fs::remove(file, ec);
        }
    } cleanup{temporary};
    SealedPageVfs::create(temporary, masterKey);
    std::optional<sql::Connection> db = openConnection(temporary, vfs.get(), false);
    if (!db) throw VaultDatabaseError::openFailed(SQLITE_CANTOPEN, "Unable to create the search index");
    try {
        SealedPageVfs::prepareNewDatabase(db->get());
        createTables(db->get());
    } catch (const std::exception& e) {
        throw VaultDatabaseError::executionFailed(SQLITE_ERROR, e.what());
    }
    // The last connection's close moves the log into the file and removes it.
    if (db->close() != SQLITE_OK)
        throw VaultDatabaseError::openFailed(SQLITE_ERROR, "Unable to create the search index");
    if (::link(temporary.c_str(), path.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    }
    files::restrictToOwner(path);
    return true;
}

std::unique_ptr<SealedSearchIndex> SealedSearchIndex::open(const fs::path& path, std::shared_ptr<SealedPageVfs> vfs,
                                                           Access access, std::chrono::milliseconds busyTimeout) {
    const bool readOnly = access == Access::readOnly;
    std::optional<sql::Connection> primary = openConnection(path, vfs.get(), readOnly);
    if (!primary) return nullptr;
    std::optional<sql::Connection> secondary = openConnection(path, vfs.get(), true);
    if (!secondary) return nullptr;
    for (const sql::Connection* c : {&*primary, &*secondary}) {
        sqlite3_busy_timeout(c->get(), static_cast<int>(busyTimeout.count()));
        registerOrderingBm25(c->get());
    }
    std::unique_ptr<SealedSearchIndex> index(
        new SealedSearchIndex(std::move(vfs), std::move(*primary), std::move(*secondary)));
    try {
        configure(index->primary_.get(), readOnly);
        configure(index->secondary_.get(), true);
        if (!hasCurrentTables(index->primary_.get())) return nullptr;
    } catch (const VaultDatabaseError& e) {
        if (sql::isBusy(e.code())) throw;  // in use, not unusable
        return nullptr;  // a file that answers with errors is as unusable as one that does not open
    } catch (const std::exception&) {
        return nullptr;
    }
    return index;
}

std::unique_ptr<SealedSearchIndex> SealedSearchIndex::inMemory() {
    std::optional<sql::Connection> db = openConnection(":memory:", nullptr, false);
    if (!db) throw VaultDatabaseError::openFailed(SQLITE_CANTOPEN, "Unable to create in-memory search index");
    std::unique_ptr<SealedSearchIndex> index(new SealedSearchIndex(nullptr, std::move(*db), sql::Connection()));
    sql::executeScript(index->primary_.get(), "PRAGMA temp_store = MEMORY;");
    registerOrderingBm25(index->primary_.get());
    createTables(index->primary_.get());
    return index;
}

SealedSearchIndex::SealedSearchIndex(std::shared_ptr<SealedPageVfs> vfs, sql::Connection primary,
                                     sql::Connection secondary)
    : vfs_(std::move(vfs)), primary_(std::move(primary)), secondary_(std::move(secondary)) {}

// The open transaction rolls back (transaction_ goes first), then the connections close.
SealedSearchIndex::~SealedSearchIndex() = default;

sqlite3* SealedSearchIndex::secondary() const {
    return secondary_ ? secondary_.get() : primary_.get();
}

// ---- Reading ----

namespace {

// One read transaction across the statements of a leg on a connection that has none open, so that they read
// one state of an index another connection may be writing: a leg's IDFs must be those of the matches it
// scored. Nothing for a private index, whose one connection both legs share and nobody else writes.
class ReadSnapshot {
  public:
    ReadSnapshot(sqlite3* db, bool wanted) {
        if (wanted && sqlite3_get_autocommit(db) && sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK)
            db_ = db;
    }
    ~ReadSnapshot() {
        if (db_ && sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
            sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

  private:
    sqlite3* db_ = nullptr;
};

// The connection's PRAGMA data_version (it changes when another connection commits); -1 when it cannot be
// read, which keeps nothing.
std::int64_t dataVersion(sqlite3* db) {
    auto st = sql::Statement::tryPrepare(db, "PRAGMA data_version;");
    return st && st->step() == SQLITE_ROW ? st->int64At(0) : -1;
}

// The phrases of an expression made of quoted phrases (query::sanitizeFTS5Query's and
// query::trigramExpression's), each as written, with its prefix star; nothing for any other shape.
std::vector<std::string_view> quotedPhrases(std::string_view expression) {
    std::vector<std::string_view> phrases;
    std::size_t at = 0;
    while (at < expression.size()) {
        if (expression[at] == ' ') {
            ++at;
            continue;
        }
        if (expression[at] != '"') return {};
        std::size_t end = at + 1;
        for (;; ++end) {
            if (end >= expression.size()) return {};
            if (expression[end] != '"') continue;
            if (end + 1 < expression.size() && expression[end + 1] == '"') {
                ++end;  // a quote doubled inside the phrase
                continue;
            }
            break;
        }
        ++end;
        if (end < expression.size() && expression[end] == '*') ++end;
        if (end < expression.size() && expression[end] != ' ') return {};
        phrases.push_back(expression.substr(at, end - at));
        at = end;
    }
    return phrases;
}

// Whether the whole phrases of `expression` (those without a prefix star) may match together, read with one
// step: when they hold together in no row, neither does the expression. FTS5 gathers every term a prefix
// phrase stands for over the whole history before it gives a first match (at a million documents 40 to
// 110 ms for a common word as typed) even when a word beside it holds in no row at all, as a word found only
// inside longer tokens ("pull" of "pull-request") does in the word table. FTS5 leaves a phrase that its
// tokenizer reads as no token out of an AND, but matches no row with such phrases alone (a lone combining
// mark, a letter newer than its Unicode tables): the check speaks only when a whole phrase holds an ASCII
// letter or digit, always a token to the word table (whose expressions alone end in a prefix). True
// whenever there is nothing to gain (no prefix, no such whole phrase, another shape) or the check could
// not be read.
bool wholePhrasesMayMatch(sqlite3* db, const RankedTable& table, std::string_view expression) {
    std::string whole;
    bool prefixed = false;
    bool holdsAToken = false;
    for (const std::string_view phrase : quotedPhrases(expression)) {
        if (phrase.ends_with('*')) {
            prefixed = true;
            continue;
        }
        if (!whole.empty()) whole += ' ';
        whole += phrase;
        holdsAToken = holdsAToken || std::any_of(phrase.begin(), phrase.end(), [](char c) {
                          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                      });
    }
    if (!prefixed || !holdsAToken) return true;
    auto st = sql::Statement::tryPrepare(db, std::string("SELECT rowid FROM ") + table.name + " WHERE " + table.name +
                                                 " MATCH ?1 LIMIT 1;");
    if (!st) return true;
    try {
        st->bindText(1, whole);
    } catch (const VaultDatabaseError&) {
        return true;
    }
    return st->step() != SQLITE_DONE;
}

// The IDF of a phrase as bm25 finds it, counted with a query of its own, which needs no row that matches.
// For a phrase ending in a prefix it is also the cheaper count: FTS5 gathers every word the prefix stands
// for over the whole history once, where bm25's own count gathers them twice (to find the row it is read
// on, and again to count). Nothing when the table's row count cannot be read as bm25 reads it (FTS5 may
// not have written it yet within a transaction that wrote to the index); a failure to count is `failure`.
std::optional<double> phraseInverseFrequency(sqlite3* db, const RankedTable& table, const std::string& phrase,
                                             int& failure) {
    if (sqlite3_txn_state(db, "main") == SQLITE_TXN_WRITE) return std::nullopt;
    const std::optional<TableTotals> totals = tableTotals(db, table.name);
    if (!totals || totals->rows <= 0) return std::nullopt;
    auto st = sql::Statement::tryPrepare(db, std::string("SELECT count(*) FROM (SELECT 1 FROM ") + table.name +
                                                 " WHERE " + table.name + " MATCH ?1 LIMIT ?2);");
    int rc = st ? SQLITE_OK : sqlite3_extended_errcode(db);
    if (st) {
        st->bindText(1, phrase);
        st->bindInt64(2, matchesEnough(totals->rows));
        rc = st->step();
    }
    if (rc != SQLITE_ROW) {
        failure = rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
        return std::nullopt;
    }
    return inverseFrequency(totals->rows, st->int64At(0));
}

// The IDFs of `expression` as bm25 finds them, read on `matchingRow` (a row it matches). With `memory`
// (kept for the state of the index being read), phrase by phrase, each counted once while the index is
// unchanged: a phrase's IDF is the same alone as inside any expression, since bm25 counts each phrase's
// rows on its own.
std::vector<double> inverseFrequencies(sqlite3* db, const RankedTable& table, std::string_view expression,
                                       std::int64_t matchingRow, std::size_t phrases,
                                       SealedSearchIndex::LegMemory* memory, int& failure) {
    const auto read = [&](std::string_view query, std::size_t expected) {
        std::vector<double> values;
        auto idf = sql::Statement::tryPrepare(db, inverseFrequenciesSQL(table));
        int rc = idf ? SQLITE_OK : sqlite3_extended_errcode(db);
        if (idf) {
            idf->bindText(1, query);
            idf->bindInt64(2, matchingRow);
            rc = idf->step();
        }
        if (rc == SQLITE_ROW) {
            const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(idf->handle(), 0));
            values = bm25Values({blob, static_cast<std::size_t>(sqlite3_column_bytes(idf->handle(), 0))});
            if (values.size() != expected) failure = SQLITE_CORRUPT;
        } else {
            failure = rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
        }
        return values;
    };
    const std::vector<std::string_view> split =
        memory ? quotedPhrases(expression) : std::vector<std::string_view>();
    if (split.size() != phrases) {
        std::vector<double> values = read(expression, phrases);
        if (failure) values.assign(phrases, 1.0);
        return values;
    }
    auto& weights = memory->weightByPhrase;
    memory->makeRoomForWeights(phrases);
    std::vector<double> values(phrases, 1.0);
    for (std::size_t i = 0; i < phrases && !failure; ++i) {
        const std::string phrase(split[i]);
        if (const auto known = weights.find(phrase); known != weights.end()) {
            values[i] = known->second;
            continue;
        }
        if (phrase.ends_with('*')) {
            if (const std::optional<double> counted = phraseInverseFrequency(db, table, phrase, failure)) {
                values[i] = *counted;
                weights.emplace(phrase, values[i]);
                continue;
            }
            if (failure) break;
        }
        const std::vector<double> one = read(phrase, 1);
        if (failure) break;
        values[i] = one.front();
        weights.emplace(phrase, values[i]);
    }
    if (failure) values.assign(phrases, 1.0);
    return values;
}

// Weighs each phrase of `expression` as inverseFrequencies does, and keeps the weights in `memory`.
// Stops at the first phrase that cannot be counted (a stop, a failure: the searches that read the file
// find those themselves), keeping the weights found before it.
void weighLegPhrases(sqlite3* db, const RankedTable& table, std::string_view expression, bool snapshot,
                     SealedSearchIndex::LegMemory& memory, std::uint64_t changes) {
    const std::vector<std::string_view> phrases = quotedPhrases(expression);
    if (phrases.empty()) return;
    const ReadSnapshot reading(db, snapshot);
    const std::int64_t version = dataVersion(db);
    if (version < 0) return;
    memory.keepFor(version, changes);
    memory.makeRoomForWeights(phrases.size());
    for (const std::string_view written : phrases) {
        std::string phrase(written);
        if (memory.weightByPhrase.contains(phrase)) continue;
        int failure = 0;
        const std::optional<double> weight = phraseInverseFrequency(db, table, phrase, failure);
        if (!weight) return;
        memory.weightByPhrase.emplace(std::move(phrase), *weight);
    }
}

// Matches as a leg reads them: each row's id (its score left 0 until the IDFs are known) and its terms,
// `phrases` doubles a row.
struct TermRows {
    std::vector<std::pair<std::int64_t, double>>& out;
    std::vector<double> terms;
    std::size_t phrases = 0;

    // Appends the rows of a statement giving (rowid, bm25_terms or bm25_narrowed_terms, whose NULL is a row
    // that does not match); its last result code.
    int read(sql::Statement& st) {
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            if (sqlite3_column_type(st.handle(), 1) == SQLITE_NULL) continue;
            const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(st.handle(), 1));
            const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(st.handle(), 1));
            if (out.empty()) phrases = bytes / sizeof(double);
            if (bytes != phrases * sizeof(double)) return SQLITE_CORRUPT;
            out.emplace_back(st.int64At(0), 0.0);
            terms.resize(terms.size() + phrases);
            if (phrases) std::memcpy(terms.data() + terms.size() - phrases, blob, bytes);
        }
        return rc;
    }
    void clear() {
        out.clear();
        terms.clear();
        phrases = 0;
    }
};

// What the recent slices gave of a leg's newest matches.
struct SliceReading {
    bool answered = false;  // all of them (or a failure or a stop: `rc`, with what was read)
    // Not answered: every match the slices hold is read, newest first, and the rest lie below this id.
    // Neither: nothing is read, and the whole table must be.
    std::optional<std::int64_t> below;
};

// The newest `bound` + 1 matches of the word table, newest first, read from its recent slices as far as
// they hold them. Every slice lies above the one before it in ids, and together they hold every document
// from the first id of the oldest on, so the newest matches of the slices are those of the table; scored
// with the table's average row length, their terms are the table's to the bit.
SliceReading newestFromRecentSlices(sqlite3* db, std::string_view expression, int bound, RowLengths* lengths,
                                    TermRows& rows, int& rc) {
    std::vector<std::pair<std::int64_t, std::int64_t>> slices;
    try {
        slices = listedSlices(db);
    } catch (const VaultDatabaseError&) {
        return {};
    }
    if (slices.empty()) return {};
    const std::optional<TableTotals> totals = tableTotals(db, kFullText.name);
    if (!totals || totals->rows <= 0) return {};
    const double average = static_cast<double>(totals->tokens) / static_cast<double>(totals->rows);
    const auto wanted = static_cast<std::size_t>(bound) + 1;
    std::int64_t newest = 0;
    if (auto last = sql::Statement::tryPrepare(db, "SELECT MAX(document_id) FROM index_documents;");
        last && last->step() == SQLITE_ROW)
        newest = last->int64At(0);
    // Judged once the ids read cover a slice's span at least: the newest slice may have only begun.
    const double leastIdsToJudge =
        slices.size() > 1 ? static_cast<double>(slices[1].second - slices[0].second) : 0.0;
    for (auto slice = slices.rbegin(); slice != slices.rend(); ++slice) {
        auto st = sql::Statement::tryPrepare(db, sliceTermsSQL(sliceName(slice->first), lengths != nullptr));
        bool ready = st.has_value();
        if (ready) {
            try {
                st->bindText(1, expression);
                st->bindInt64(2, static_cast<std::int64_t>(wanted - rows.out.size()));
            } catch (const VaultDatabaseError&) {
                ready = false;
            }
        }
        ready = ready &&
                (!lengths ||
                 sqlite3_bind_pointer(st->handle(), 3, lengths, kRowLengthsPointerType, nullptr) == SQLITE_OK) &&
                sqlite3_bind_pointer(st->handle(), 4, const_cast<double*>(&average), kAverageLengthPointerType,
                                     nullptr) == SQLITE_OK;
        if (!ready) {
            rows.clear();
            return {};
        }
        rc = rows.read(*st);
        if (rc != SQLITE_DONE || rows.out.size() >= wanted) return {.answered = true};
        // The slices left hold about as many matches an id as those read. When that cannot make up the
        // bound, the table reads the rest below this slice: walking the others would gather a word as
        // typed in each of them for nothing (a word in a few percent of the documents, and two words,
        // the second as typed, that hold together in few of them).
        const double read = static_cast<double>(newest - slice->second + 1);
        const double left = static_cast<double>(slice->second - slices.front().second);
        const double matches = static_cast<double>(rows.out.size());
        if (left > 0 && read >= leastIdsToJudge && matches + matches / read * left < static_cast<double>(wanted))
            return {.below = slice->second};
    }
    return {.below = slices.front().second};
}

// A phrase as written in an expression (quotedPhrases'), as its text: the quotes taken off, a doubled quote
// made one. Nothing for a phrase ending in a prefix star.
std::optional<std::string> phraseText(std::string_view written) {
    if (written.size() < 2 || written.front() != '"' || written.back() != '"') return std::nullopt;
    std::string text;
    for (std::size_t i = 1; i + 1 < written.size(); ++i) {
        text += written[i];
        if (written[i] == '"') ++i;
    }
    return text;
}

// Where each character of UTF-8 text starts, and its end last: the substring table's tokens begin at every
// character (a code point).
std::vector<std::size_t> characterBounds(std::string_view text) {
    std::vector<std::size_t> bounds;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) bounds.push_back(i);
    bounds.push_back(text.size());
    return bounds;
}

// How a substring query narrows the leg's pass before it: the trigrams to look up (`expression`, each a
// phrase, all of them required) and where each instance of the growing phrase must have them.
struct NarrowingPlan {
    std::string expression;
    PhraseNarrowing narrowing;
    bool grows = false;  // the last phrase grew (else a phrase of one trigram was added after the others)
};

// The plan when `phrases` (the query's, as typed) ask for what the pass before asked and more in one of two
// ways that typing forward gives: its last phrase grown at its end, or one phrase added after its phrases.
// A phrase grown matches exactly where it matched before with each trigram of its new characters at its
// place after the start, and a phrase added where its first trigram is with each of the others at its
// place: the substring table has a token at every character, and a phrase's instance is where its trigrams
// follow one another. Nothing for any other query (a letter taken back, a word changed, another bound),
// which reads its matches whole.
std::optional<NarrowingPlan> narrowingOf(const SealedSearchIndex::LegMemory::Pass& before,
                                         const std::vector<std::string>& phrases, int bound) {
    const std::size_t count = before.phrases.size();
    if (before.bound != bound || count == 0 || phrases.size() < count || phrases.size() > count + 1) return std::nullopt;
    if (!std::equal(before.phrases.begin(), before.phrases.end() - 1, phrases.begin())) return std::nullopt;
    NarrowingPlan plan;
    std::vector<std::string> trigrams;
    const auto check = [&](std::string trigram, int offset) {
        auto found = std::find(trigrams.begin(), trigrams.end(), trigram);
        if (found == trigrams.end()) found = trigrams.insert(trigrams.end(), std::move(trigram));
        plan.narrowing.checks.emplace_back(static_cast<int>(found - trigrams.begin()), offset);
    };
    if (phrases.size() == count) {
        const std::string& was = before.phrases.back();
        const std::string& now = phrases.back();
        if (now.size() <= was.size() || !now.starts_with(was)) return std::nullopt;
        const std::vector<std::size_t> bounds = characterBounds(now);
        const std::size_t wasCharacters = characterBounds(was).size() - 1;
        const std::size_t nowCharacters = bounds.size() - 1;
        if (wasCharacters < 3) return std::nullopt;
        for (std::size_t k = wasCharacters - 2; k + 3 <= nowCharacters; ++k)
            check(now.substr(bounds[k], bounds[k + 3] - bounds[k]), static_cast<int>(k));
        plan.grows = true;
        plan.narrowing.phrase = count - 1;
    } else {
        if (before.phrases.back() != phrases[count - 1]) return std::nullopt;
        const std::string& added = phrases.back();
        const std::vector<std::size_t> bounds = characterBounds(added);
        // The first trigram's instances are where the phrase may begin.
        for (std::size_t k = 0; k + 3 < bounds.size(); ++k)
            check(added.substr(bounds[k], bounds[k + 3] - bounds[k]), static_cast<int>(k));
        if (plan.narrowing.checks.empty()) return std::nullopt;
        plan.narrowing.phrase = count;
    }
    // A row lacking any of them cannot match, and FTS5 steps an AND from one row holding its rarest
    // trigram to the next: the letters that make a word rare skip the rows of its common trigrams, which
    // an OR of them would read one by one (at a million documents 97 to 114 against 117 to 168 ms for a word
    // grown into one no row holds).
    for (const std::string& trigram : trigrams) {
        if (!plan.expression.empty()) plan.expression += " AND ";
        plan.expression += query::trigramExpression({trigram});
    }
    return plan;
}

// The newest matches of a query that narrows the leg's pass before it (`before`, read from the same state of
// the index), newest first, as the whole table's pass gives them: every match of the query is a match of the
// one before, so those from the lowest id the pass read on are among its rows, found by reading the new
// trigrams alone from there; the rest lie below that id, unless the pass read every match. Where the phrase
// lies in each row goes to `last`. Neither answered nor below when the narrowing cannot be read (the whole
// table is then read as for any query).
SliceReading narrowedFromPass(sqlite3* db, const RankedTable& table, const SealedSearchIndex::LegMemory::Pass& before,
                              NarrowingPlan& plan, int bound, RowLengths* lengths, TermRows& rows,
                              PhraseInstances& last, int& rc) {
    if (before.rows.empty()) return {.answered = true};  // nothing matched before, nothing can now
    PhraseNarrowing& narrowing = plan.narrowing;
    narrowing.rows = before.rows;
    narrowing.terms = before.terms;
    narrowing.phrasesBefore = before.phrases.size();
    narrowing.base = plan.grows ? &before.last : nullptr;
    auto st = sql::Statement::tryPrepare(db, narrowedTermsSQL(table, lengths != nullptr));
    if (!st) return {};
    try {
        st->bindText(1, plan.expression);
        st->bindInt64(4, before.rows.back());
        st->bindInt64(6, before.rows.front());
    } catch (const VaultDatabaseError&) {
        return {};
    }
    if ((lengths && sqlite3_bind_pointer(st->handle(), 3, lengths, kRowLengthsPointerType, nullptr) != SQLITE_OK) ||
        sqlite3_bind_pointer(st->handle(), 5, &narrowing, kPhraseNarrowingPointerType, nullptr) != SQLITE_OK)
        return {};
    const std::size_t phrases = std::max(narrowing.phrasesBefore, narrowing.phrase + 1);
    rows.phrases = phrases;
    rc = rows.read(*st);
    if (rc == SQLITE_DONE && rows.phrases != phrases) rc = SQLITE_CORRUPT;
    if (rc != SQLITE_DONE) return {.answered = true};
    if (narrowing.found.rows.size() != rows.out.size()) {
        rows.clear();
        return {};
    }
    last = std::move(narrowing.found);
    if (before.complete || rows.out.size() > static_cast<std::size_t>(bound)) return {.answered = true};
    return {.below = before.rows.back()};
}

// The matches a leg ranks, each with its bm25 score (lower is better), in the order the index gives them
// (oldest document first): with more than `bound` (> 0) matches, the newest `bound` of them; otherwise
// every match. One pass over the newest matches, each phrase's terms kept as they come: finding where the
// bound falls first and scoring afterwards would match every phrase twice, and matching a phrase (each
// trigram of a word is one) is the dearest part. Every match read (within the bound), the scores are
// bm25's own, with each phrase's IDF over the whole index. Beyond the bound, the newest matches are taken
// as all there is: each of them holds every phrase, so no phrase is rarer than another there and each
// weighs alike, which spares matching each phrase over the whole history again.
std::vector<std::pair<std::int64_t, double>> scores(sqlite3* db, const RankedTable& table, std::string_view expression,
                                                    int bound, bool snapshot, int& failure,
                                                    SealedSearchIndex::LegMemory* memory = nullptr,
                                                    std::uint64_t changes = 0) {
    std::vector<std::pair<std::int64_t, double>> out;
    const bool bounded = bound > 0;
    const ReadSnapshot reading(db, snapshot);
    // What the leg kept (its phrases' weights, the rows' lengths it read) serves while the index reads as
    // it did then; nothing is kept when the state cannot be told.
    const std::int64_t version = memory ? dataVersion(db) : -1;
    SealedSearchIndex::LegMemory* kept = version >= 0 ? memory : nullptr;
    if (kept) kept->keepFor(version, changes);
    RowLengths* lengths = kept ? &kept->rowLengths : nullptr;
    const bool withLengths = lengths != nullptr;
    // A substring leg keeps its pass for the letters to come to narrow. A pass cut short (a stop, a failure)
    // replaces nothing: the one before still holds for the state of the index it was read from, and a
    // letter typed after a search the next one stopped narrows it by both.
    const SealedSearchIndex::LegMemory::Pass* before = nullptr;
    std::vector<std::string> texts;
    if (kept && bounded && table.trigrams) {
        if (kept->lastPass) before = &*kept->lastPass;
        for (const std::string_view written : quotedPhrases(expression)) {
            std::optional<std::string> text = phraseText(written);
            if (!text) {
                texts.clear();
                break;
            }
            texts.push_back(std::move(*text));
        }
    }
    const bool keepsPass = !texts.empty();
    PhraseInstances last;
    if (!wholePhrasesMayMatch(db, table, expression)) return out;
    TermRows rows{out, {}, 0};
    int rc = SQLITE_DONE;
    std::optional<NarrowingPlan> plan = before && keepsPass ? narrowingOf(*before, texts, bound) : std::nullopt;
    SliceReading sliced;
    if (plan) {
        sliced = narrowedFromPass(db, table, *before, *plan, bound, lengths, rows, last, rc);
        if (sliced.answered || sliced.below) ++kept->passesNarrowed;
    } else if (bounded && table.recentSlices) {
        sliced = newestFromRecentSlices(db, expression, bound, lengths, rows, rc);
    }
    if (!sliced.answered) {
        // The rest of the newest matches, below those the slices (or the pass narrowed) held: the table
        // still gathers a word as typed over its whole history, but scores only what they did not.
        auto st = sql::Statement::tryPrepare(
            db, bounded ? newestTermsSQL(table, withLengths, sliced.below.has_value(), keepsPass)
                        : termsSQL(table, withLengths));
        if (!st) {
            rows.clear();
            return out;
        }
        try {
            st->bindText(1, expression);
            // One more than the bound tells whether there are more.
            if (bounded) st->bindInt64(2, std::int64_t{bound} + 1 - static_cast<std::int64_t>(out.size()));
            if (sliced.below) st->bindInt64(4, *sliced.below);
        } catch (const VaultDatabaseError&) {
            rows.clear();
            return out;
        }
        for (const auto& [index, pointer, type] :
             {std::tuple<int, void*, const char*>{3, withLengths ? lengths : nullptr, kRowLengthsPointerType},
              {5, keepsPass ? &last : nullptr, kPhraseInstancesPointerType}}) {
            if (!pointer) continue;
            if (const int bindRc = sqlite3_bind_pointer(st->handle(), index, pointer, type, nullptr);
                bindRc != SQLITE_OK) {
                failure = bindRc;  // an empty leg must not read as "nothing matched"
                rows.clear();
                return out;
            }
        }
        rc = rows.read(*st);
    } else if (memory && !plan) {
        ++memory->passesFromRecentSlices;
    }
    if (rc != SQLITE_DONE) failure = rc;
    if (keepsPass && !failure && last.rows.size() == out.size()) {
        SealedSearchIndex::LegMemory::Pass pass{.phrases = std::move(texts),
                                                .bound = bound,
                                                .complete = out.size() <= static_cast<std::size_t>(bound),
                                                .rows = {},
                                                .terms = rows.terms,
                                                .last = std::move(last)};
        pass.rows.reserve(out.size());
        for (const auto& [id, score] : out) pass.rows.push_back(id);
        kept->lastPass = std::move(pass);
    }
    std::vector<double>& terms = rows.terms;
    const std::size_t phrases = rows.phrases;
    const bool beyondBound = bounded && out.size() > static_cast<std::size_t>(bound);
    if (beyondBound) out.pop_back();
    std::vector<double> idf(phrases, 1.0);
    if (phrases > 1 && !beyondBound && !failure && !out.empty())
        idf = inverseFrequencies(db, table, expression, out.front().first, phrases, kept, failure);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i].second = bm25Score(std::span(terms).subspan(i * phrases, phrases), idf);
    if (bounded) std::reverse(out.begin(), out.end());
    return out;
}

// Without a bound, SQLite's own ranked query: its sort keeps only the best rows as it goes.
std::vector<std::int64_t> rankedMatches(sqlite3* db, const RankedTable& table, std::string_view expression,
                                        int limit, int& failure) {
    std::vector<std::int64_t> ids;
    if (!wholePhrasesMayMatch(db, table, expression)) return ids;
    auto st = sql::Statement::tryPrepare(db, rankedSQL(table));
    if (!st) return ids;
    try {
        st->bindText(1, expression);
        st->bindInt(2, limit);
    } catch (const VaultDatabaseError&) {
        return ids;
    }
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) ids.push_back(st->int64At(0));
    if (rc != SQLITE_DONE) failure = rc;
    return ids;
}

// A leg's `limit` best matches (all for a negative limit), best (lowest score) first. Bounded, they are
// picked from the one pass above, equal scores in the order the index gives them, as SQLite's own ranked
// query keeps them: below the bound the answer is the unbounded one. After a failure, the best of what
// was read.
std::vector<std::int64_t> bestMatches(sqlite3* db, const RankedTable& table, std::string_view expression, int limit,
                                      int bound, bool snapshot, int& failure, SealedSearchIndex::LegMemory& memory,
                                      std::uint64_t changes) {
    if (bound <= 0) return rankedMatches(db, table, expression, limit, failure);
    std::vector<std::pair<std::int64_t, double>> scored =
        scores(db, table, expression, bound, snapshot, failure, &memory, changes);
    std::vector<std::int64_t> ids;
    const std::size_t kept = limit < 0 ? scored.size() : std::min(scored.size(), static_cast<std::size_t>(limit));
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end(),
                      [](const auto& a, const auto& b) {
                          return a.second < b.second || (a.second == b.second && a.first < b.first);
                      });
    ids.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) ids.push_back(scored[i].first);
    return ids;
}

// The same, given again from the leg's memory while the index reads as it did when it was found. The check
// and the pass read one state of the index, so that a commit between them cannot leave an answer kept as
// that of a state it was not read from. A whole answer (a limit given) is kept; one cut short by a failure
// or a stop is not.
std::vector<std::int64_t> matches(sqlite3* db, const RankedTable& table, std::string_view expression, int limit,
                                  int bound, bool snapshot, int& failure, SealedSearchIndex::LegMemory& memory,
                                  std::uint64_t changes) {
    const ReadSnapshot reading(db, snapshot);
    const std::int64_t version = limit >= 0 ? dataVersion(db) : -1;
    if (version >= 0) {
        memory.keepFor(version, changes);
        if (const std::vector<std::int64_t>* kept = memory.answerTo(expression, limit, bound)) return *kept;
    }
    std::vector<std::int64_t> ids =
        bestMatches(db, table, expression, limit, bound, snapshot, failure, memory, changes);
    if (version >= 0 && !failure)
        memory.keepAnswer(SealedSearchIndex::LegMemory::Answer{std::string(expression), limit, bound, ids});
    return ids;
}

}  // namespace

std::vector<std::int64_t> SealedSearchIndex::fullTextMatches(std::string_view expression, int limit, int newestBound) {
    int failure = 0;
    auto ids = matches(primary_.get(), kFullText, expression, limit, newestBound, !isPrivate(), failure,
                       fullTextMemory_, changes_.load());
    if (failure) readFailure_ = failure;
    return ids;
}

std::vector<std::int64_t> SealedSearchIndex::trigramMatches(std::string_view expression, int limit, int newestBound) {
    int failure = 0;
    auto ids = matches(secondary(), kTrigram, expression, limit, newestBound, !isPrivate(), failure,
                       trigramMemory_, changes_.load());
    if (failure) readFailure_ = failure;
    return ids;
}

std::vector<std::pair<std::int64_t, double>> SealedSearchIndex::fullTextScores(std::string_view expression,
                                                                               int newestBound) {
    int failure = 0;
    auto out = scores(primary_.get(), kFullText, expression, newestBound, !isPrivate(), failure,
                      &fullTextMemory_, changes_.load());
    if (failure) readFailure_ = failure;
    return out;
}

std::vector<std::pair<std::int64_t, double>> SealedSearchIndex::trigramScores(std::string_view expression,
                                                                             int newestBound) {
    int failure = 0;
    auto out = scores(secondary(), kTrigram, expression, newestBound, !isPrivate(), failure, &trigramMemory_,
                      changes_.load());
    if (failure) readFailure_ = failure;
    return out;
}

void SealedSearchIndex::weighPhrases(std::string_view fullTextExpression, std::string_view trigramExpression) {
    weighLegPhrases(primary_.get(), kFullText, fullTextExpression, !isPrivate(), fullTextMemory_, changes_.load());
    weighLegPhrases(secondary(), kTrigram, trigramExpression, !isPrivate(), trigramMemory_, changes_.load());
}

std::vector<std::unique_ptr<sql::StopWatch>> SealedSearchIndex::watchStop(const std::stop_token& stop) {
    std::vector<std::unique_ptr<sql::StopWatch>> watches;
    watches.push_back(std::make_unique<sql::StopWatch>(primary_.get(), stop));
    if (secondary_) watches.push_back(std::make_unique<sql::StopWatch>(secondary_.get(), stop));
    return watches;
}

int SealedSearchIndex::takeReadFailure() {
    return readFailure_.exchange(0);
}

std::int64_t SealedSearchIndex::fullTextRowCount() {
    return rowCount(primary_.get(), "SELECT COUNT(*) FROM documents_fts;");
}

std::int64_t SealedSearchIndex::trigramRowCount() {
    return rowCount(primary_.get(), "SELECT COUNT(*) FROM documents_trigram;");
}

std::vector<std::pair<std::int64_t, std::vector<float>>> SealedSearchIndex::vectors() {
    std::vector<std::pair<std::int64_t, std::vector<float>>> out;
    sql::Statement st(primary_.get(), "SELECT document_id, embedding FROM index_documents WHERE embedding IS NOT NULL;");
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const Bytes bytes = st.blobAt(1).value_or(Bytes{});
        std::vector<float> vector(bytes.size() / sizeof(float));
        if (!vector.empty()) std::memcpy(vector.data(), bytes.data(), vector.size() * sizeof(float));
        out.emplace_back(st.int64At(0), std::move(vector));
    }
    if (rc != SQLITE_DONE) throw sql::lastError(primary_.get(), rc);
    return out;
}

SealedSearchIndex::Marks SealedSearchIndex::marks() {
    sql::Statement st(primary_.get(),
                      "SELECT document_id, document_tag, frame_id, frame_document_id, frame_episode_id "
                      "FROM index_state WHERE id = 1;");
    const int rc = st.step();
    if (rc != SQLITE_ROW) throw sql::lastError(primary_.get(), rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
    return Marks{st.int64At(0), static_cast<std::uint64_t>(st.int64At(1)), st.int64At(2), st.int64At(3),
                 st.int64At(4)};
}

namespace {

SealedSearchIndex::IndexedDocument indexedDocumentAt(sql::Statement& st) {
    SealedSearchIndex::IndexedDocument d{st.int64At(0), static_cast<std::uint64_t>(st.int64At(1)), st.textAt(2),
                                         std::nullopt};
    if (!st.isNull(3)) d.newestEpisodeID = st.int64At(3);
    return d;
}

}  // namespace

std::optional<SealedSearchIndex::IndexedDocument> SealedSearchIndex::indexedDocument(std::int64_t documentID) {
    sql::Statement st(primary_.get(),
                      "SELECT document_id, payload_tag, app_name, newest_episode_id FROM index_documents "
                      "WHERE document_id = ?;");
    st.bindInt64(1, documentID);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) throw sql::lastError(primary_.get(), rc);
    return indexedDocumentAt(st);
}

std::vector<SealedSearchIndex::IndexedDocument> SealedSearchIndex::documentsOfEpisode(std::int64_t episodeID) {
    std::vector<IndexedDocument> out;
    sql::Statement st(primary_.get(),
                      "SELECT document_id, payload_tag, app_name, newest_episode_id FROM index_documents "
                      "WHERE newest_episode_id = ? ORDER BY document_id;");
    st.bindInt64(1, episodeID);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) out.push_back(indexedDocumentAt(st));
    if (rc != SQLITE_DONE) throw sql::lastError(primary_.get(), rc);
    return out;
}

std::vector<std::pair<std::int64_t, std::string>> SealedSearchIndex::episodeNames() {
    std::vector<std::pair<std::int64_t, std::string>> out;
    sql::Statement st(primary_.get(), "SELECT episode_id, app_name FROM index_episodes ORDER BY episode_id;");
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) out.emplace_back(st.int64At(0), st.textAt(1));
    if (rc != SQLITE_DONE) throw sql::lastError(primary_.get(), rc);
    return out;
}

std::optional<std::string> SealedSearchIndex::episodeName(std::int64_t episodeID) {
    sql::Statement st(primary_.get(), "SELECT app_name FROM index_episodes WHERE episode_id = ?;");
    st.bindInt64(1, episodeID);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) throw sql::lastError(primary_.get(), rc);
    return st.textAt(0);
}

std::string SealedSearchIndex::contentDigest() {
    std::string content;
    // One read transaction, so that the three tables are seen in one state.
    sql::Transaction transaction(primary_.get());
    appendTableContent(primary_.get(), "documents_fts", content);
    content += '\x1d';
    appendTableContent(primary_.get(), "documents_trigram", content);
    content += '\x1d';
    appendRows(primary_.get(),
               "SELECT document_id, payload_tag, app_name, embedding FROM index_documents "
               "ORDER BY document_id;",
               content);
    transaction.rollback();  // it only read; a rollback that fails is an error like any other
    return VaultCrypto::sha256Hex(content);
}

// ---- Writing ----

void SealedSearchIndex::begin() {
    ++changes_;
    if (transaction_ && transaction_->isOpen())
        throw VaultDatabaseError::executionFailed(SQLITE_MISUSE, "the search index is already in a transaction");
    transaction_.reset();
    slices_.reset();
    transaction_.emplace(primary_.get(), isPrivate() ? sql::Transaction::Kind::deferred
                                                     : sql::Transaction::Kind::immediate);
}

void SealedSearchIndex::commit() {
    if (!transaction_) throw VaultDatabaseError::executionFailed(SQLITE_MISUSE, "no search index transaction");
    ++changes_;
    slices_.reset();
    transaction_->commit();
    transaction_.reset();
}

void SealedSearchIndex::rollback() {
    if (!transaction_) return;
    ++changes_;
    slices_.reset();
    sql::Transaction open = std::move(*transaction_);
    transaction_.reset();
    open.rollback();
}

bool SealedSearchIndex::inTransaction() const {
    return transaction_ && transaction_->isOpen();
}

void SealedSearchIndex::add(const Entry& e, const std::optional<std::string>& episodeName) {
    ++changes_;
    {
        sql::Statement st(primary_.get(), schema::kInsertFullText);
        bindFullText(st, e.documentID, e.appName, e.payload);
        st.stepDone();
    }
    if (const std::optional<Slice> slice = recentSliceFor(e.documentID, true)) {
        sql::Statement st(primary_.get(), insertSliceSQL(sliceName(slice->number)));
        bindFullText(st, e.documentID, e.appName, e.payload);
        st.stepDone();
    }
    {
        sql::Statement st(primary_.get(), schema::kInsertTrigram);
        st.bindInt64(1, e.documentID);
        st.bindText(2, e.payload.windowTitle);
        st.bindText(3, e.payload.browserURL.value_or(std::string()));
        st.bindText(4, e.payload.ocrText);
        st.stepDone();
    }
    {
        // An upsert, not INSERT OR REPLACE: a REPLACE on this table (it has a second index) opens a
        // statement savepoint, and each savepoint makes FTS5 write out the terms it holds for both tables
        // above. One segment per document, merged again and again, was most of the time spent building
        // an index.
        sql::Statement st(primary_.get(),
                          "INSERT INTO index_documents(document_id, payload_tag, app_name, newest_episode_id, "
                          "embedding) VALUES (?, ?, ?, ?, ?) ON CONFLICT(document_id) DO UPDATE SET "
                          "payload_tag = excluded.payload_tag, app_name = excluded.app_name, "
                          "newest_episode_id = excluded.newest_episode_id, embedding = excluded.embedding;");
        st.bindInt64(1, e.documentID);
        st.bindInt64(2, static_cast<std::int64_t>(e.payloadTag));
        st.bindText(3, e.appName);
        bindOptionalInt(st, 4, e.newestEpisodeID);
        if (e.vector) {
            st.bindBlob(5, vectorBytes(*e.vector));
        } else {
            st.bindNull(5);
        }
        st.stepDone();
    }
    if (e.newestEpisodeID && episodeName) setEpisodeName(*e.newestEpisodeID, *episodeName);
}

void SealedSearchIndex::rename(const IndexedDocument& indexed, const EncryptedDocumentPayload& payload,
                               const std::string& appName, const std::optional<std::int64_t>& newestEpisodeID) {
    ++changes_;
    if (appName != indexed.appName) {
        const auto move = [&](const std::string& table, const std::string& insertSQL) {
            sql::Statement remove(primary_.get(), deleteFullTextSQL(table));
            bindFullText(remove, indexed.documentID, indexed.appName, payload);
            remove.stepDone();
            sql::Statement insert(primary_.get(), insertSQL);
            bindFullText(insert, indexed.documentID, appName, payload);
            insert.stepDone();
        };
        move(kFullText.name, schema::kInsertFullText);
        if (const std::optional<Slice> slice = recentSliceFor(indexed.documentID, false)) {
            const std::string name = sliceName(slice->number);
            move(name, insertSliceSQL(name));
        }
    }
    sql::Statement update(primary_.get(),
                          "UPDATE index_documents SET app_name = ?, newest_episode_id = ? WHERE document_id = ?;");
    update.bindText(1, appName);
    bindOptionalInt(update, 2, newestEpisodeID);
    update.bindInt64(3, indexed.documentID);
    update.stepDone();
}

void SealedSearchIndex::setNewestEpisode(std::int64_t documentID, const std::optional<std::int64_t>& episodeID) {
    sql::Statement st(primary_.get(), "UPDATE index_documents SET newest_episode_id = ? WHERE document_id = ?;");
    bindOptionalInt(st, 1, episodeID);
    st.bindInt64(2, documentID);
    st.stepDone();
}

void SealedSearchIndex::setEpisodeName(std::int64_t episodeID, const std::string& name) {
    sql::Statement st(primary_.get(), "INSERT OR REPLACE INTO index_episodes(episode_id, app_name) VALUES (?, ?);");
    st.bindInt64(1, episodeID);
    st.bindText(2, name);
    st.stepDone();
}

void SealedSearchIndex::setMarks(const Marks& m) {
    sql::Statement st(primary_.get(),
                      "UPDATE index_state SET document_id = ?, document_tag = ?, frame_id = ?, "
                      "frame_document_id = ?, frame_episode_id = ? WHERE id = 1;");
    st.bindInt64(1, m.documentID);
    st.bindInt64(2, static_cast<std::int64_t>(m.documentTag));
    st.bindInt64(3, m.frameID);
    st.bindInt64(4, m.frameDocumentID);
    st.bindInt64(5, m.frameEpisodeID);
    st.stepDone();
}

std::optional<SealedSearchIndex::Slice> SealedSearchIndex::recentSliceFor(std::int64_t documentID, bool adding) {
    sqlite3* db = primary_.get();
    // Another connection may add slices between transactions; within one, only this object does.
    if (!slices_ || !inTransaction()) {
        slices_.emplace();
        for (const auto& [number, first] : listedSlices(db)) slices_->push_back(Slice{number, first});
    }
    std::vector<Slice>& slices = *slices_;
    const RecentSlices& wanted = recentSlicesWanted_;
    if (adding && wanted.span > 0 && wanted.kept > 0 && (slices.empty() || documentID > slices.back().firstDocumentID)) {
        bool starts = false;
        if (slices.empty()) {
            const std::optional<TableTotals> totals = tableTotals(db, kFullText.name);
            starts = totals && totals->rows >= wanted.from;
        } else {
            starts = documentID - slices.back().firstDocumentID >= wanted.span;
        }
        if (starts) {
            const Slice made{slices.empty() ? 1 : slices.back().number + 1, documentID};
            const std::string name = sliceName(made.number);
            // The slice it follows takes no more documents: merged into one segment, a word is looked up
            // once in it instead of once in each of the segments its writes left (a leg walking slices that
            // hold few of a rare word's matches spent 5 to 10 ms more than the whole table alone at a
            // million documents). Under a second for a slice's 32,768 documents.
            if (!slices.empty()) {
                const std::string full = sliceName(slices.back().number);
                sql::executeScript(db, ("INSERT INTO " + full + "(" + full + ") VALUES ('optimize');").c_str());
            }
            sql::executeScript(db, kSliceListTable);
            sql::executeScript(db, ("CREATE VIRTUAL TABLE " + name + " USING fts5(" + schema::kFullTextColumns +
                                    ");INSERT INTO " + name + "(" + name + ", rank) VALUES ('pgsz', " +
                                    std::to_string(kLeafBytes) + ");")
                                       .c_str());
            sql::Statement listed(db, "INSERT INTO index_recent_slices(slice, first_document_id) VALUES (?, ?);");
            listed.bindInt64(1, made.number);
            listed.bindInt64(2, made.firstDocumentID);
            listed.stepDone();
            slices.push_back(made);
            while (slices.size() > static_cast<std::size_t>(wanted.kept)) {
                sql::executeScript(db, ("DROP TABLE " + sliceName(slices.front().number) + ";").c_str());
                sql::Statement unlisted(db, "DELETE FROM index_recent_slices WHERE slice = ?;");
                unlisted.bindInt64(1, slices.front().number);
                unlisted.stepDone();
                slices.erase(slices.begin());
            }
        }
    }
    for (auto slice = slices.rbegin(); slice != slices.rend(); ++slice) {
        if (slice->firstDocumentID <= documentID) return *slice;
    }
    return std::nullopt;
}

std::vector<std::int64_t> SealedSearchIndex::recentSliceStarts() {
    std::vector<std::int64_t> starts;
    for (const auto& [number, first] : listedSlices(primary_.get())) starts.push_back(first);
    return starts;
}

void SealedSearchIndex::setBusyTimeout(int milliseconds) {
    sqlite3_busy_timeout(primary_.get(), milliseconds);
}

}  // namespace tavorin::vault
