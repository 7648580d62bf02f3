#include "vault/VaultSearchIndex.h"

#include <cstring>
#include <thread>

#include "vault/Sqlite.h"
#include "vault/VaultCrypto.h"
#include "vault/VaultSchema.h"

namespace tavorin::vault {

namespace {

// Bumped whenever the tables below change shape: a snapshot with other tables is rebuilt instead.
constexpr int kIndexSchemaVersion = 1;

// A memdb image may otherwise grow only to 1 GiB; the index of a large vault is bigger than that.
constexpr sqlite3_int64 kLargestImageBytes = sqlite3_int64(1) << 40;

// A bulk load commits every so many documents: a memdb keeps a transaction's changed pages in the page
// cache until the commit and then in its image as well, so one huge transaction would hold the index
// twice.
constexpr std::size_t kBulkCommitInterval = 2048;

const char* const kBookkeepingTable =
    "CREATE TABLE IF NOT EXISTS index_documents("
    "document_id INTEGER PRIMARY KEY, payload_tag INTEGER NOT NULL, app_name TEXT NOT NULL, "
    "newest_episode_id INTEGER, embedding BLOB);";

const char* const kInsertBookkeeping =
    "INSERT OR REPLACE INTO index_documents(document_id, payload_tag, app_name, newest_episode_id, "
    "embedding) "
    "VALUES (?, ?, ?, ?, ?);";

sqlite3* openMemoryDatabase() {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(
        ":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK || !db) {
        if (db) sqlite3_close_v2(db);
        throw VaultDatabaseError::openFailed(rc, "Unable to create in-memory search index");
    }
    return db;
}

void allowLargeImage(sqlite3* db) {
    sqlite3_int64 limit = kLargestImageBytes;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_SIZE_LIMIT, &limit);
}

// An empty in-memory database kept as one flat, growable image (a "memdb"), so that it can be copied out.
sqlite3* openImageDatabase() {
    sqlite3* db = openMemoryDatabase();
    const int rc = sqlite3_deserialize(db, "main", nullptr, 0, 0,
                                       SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        throw VaultDatabaseError::openFailed(rc, "Unable to create in-memory search index");
    }
    allowLargeImage(db);
    return db;
}

// A database holding a snapshot's image, or null when SQLite does not take it.
sqlite3* openImageDatabase(SqliteBuffer image) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    const auto size = static_cast<sqlite3_int64>(image.size());
    // From here on SQLite owns the buffer, also when it refuses it.
    if (sqlite3_deserialize(db, "main", image.release(), size, size,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    allowLargeImage(db);
    return db;
}

bool hasCurrentSchema(sqlite3* db, std::initializer_list<const char*> probes) {
    auto version = sql::Statement::tryPrepare(db, "PRAGMA user_version;");
    if (!version || version->step() != SQLITE_ROW || version->intAt(0) != kIndexSchemaVersion) return false;
    for (const char* probe : probes) {
        auto st = sql::Statement::tryPrepare(db, probe);
        if (!st) return false;
        const int rc = st->step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
    }
    return true;
}

void bindFullText(sql::Statement& st, const VaultSearchIndex::Entry& e) {
    st.bindInt64(1, e.documentID);
    st.bindText(2, e.appName);
    st.bindText(3, e.payload.windowTitle);
    st.bindText(4, e.payload.browserURL.value_or(std::string()));
    st.bindText(5, e.payload.ocrText);
    st.bindText(6, e.payload.tablesMarkdown.value_or(std::string()));
}

void bindTrigram(sql::Statement& st, const VaultSearchIndex::Entry& e) {
    st.bindInt64(1, e.documentID);
    st.bindText(2, e.payload.windowTitle);
    st.bindText(3, e.payload.browserURL.value_or(std::string()));
    st.bindText(4, e.payload.ocrText);
}

Bytes vectorBytes(const std::vector<float>& vector) {
    Bytes bytes(vector.size() * sizeof(float));
    if (!bytes.empty()) std::memcpy(bytes.data(), vector.data(), bytes.size());
    return bytes;
}

void bindBookkeeping(sql::Statement& st, const VaultSearchIndex::Entry& e) {
    st.bindInt64(1, e.documentID);
    st.bindInt64(2, static_cast<std::int64_t>(e.payloadTag));
    st.bindText(3, e.appName);
    if (e.newestEpisodeID) {
        st.bindInt64(4, *e.newestEpisodeID);
    } else {
        st.bindNull(4);
    }
    if (e.vector) {
        st.bindBlob(5, vectorBytes(*e.vector));
    } else {
        st.bindNull(5);
    }
}

template <typename Bind>
void bulkInsert(sqlite3* db, const char* insertSQL, const std::vector<VaultSearchIndex::Entry>& entries,
                Bind bind) {
    auto st = sql::Statement::tryPrepare(db, insertSQL);
    if (!st) return;
    std::size_t sinceCommit = 0;
    for (const auto& entry : entries) {
        try {
            bind(*st, entry);
        } catch (const VaultDatabaseError&) {
            st->reset();
            continue;  // a text too large to bind leaves this one document out
        }
        st->step();
        st->reset();
        if (++sinceCommit == kBulkCommitInterval) {
            sqlite3_exec(db, "COMMIT; BEGIN;", nullptr, nullptr, nullptr);
            sinceCommit = 0;
        }
    }
}

std::vector<std::int64_t> matches(sqlite3* db, const char* sqlText, std::string_view expression, int limit) {
    std::vector<std::int64_t> ids;
    auto st = sql::Statement::tryPrepare(db, sqlText);
    if (!st) return ids;
    try {
        st->bindText(1, expression);
        st->bindInt(2, limit);
    } catch (const VaultDatabaseError&) {
        return ids;
    }
    while (st->step() == SQLITE_ROW) ids.push_back(st->int64At(0));
    return ids;
}

std::int64_t rowCount(sqlite3* db, const char* sqlText) {
    auto st = sql::Statement::tryPrepare(db, sqlText);
    if (!st || st->step() != SQLITE_ROW) return 0;
    return st->int64At(0);
}

void commit(sqlite3* db) {
    sql::executeScript(db, "COMMIT;");
}

void begin(sqlite3* db) {
    sql::executeScript(db, "BEGIN;");
}

ByteView borrowImage(sqlite3* db) {
    sqlite3_int64 size = 0;
    unsigned char* data = sqlite3_serialize(db, "main", &size, SQLITE_SERIALIZE_NOCOPY);
    if (!data)
        throw VaultDatabaseError::executionFailed(SQLITE_NOMEM, "Unable to read the search index image");
    return ByteView(data, static_cast<std::size_t>(size));
}

// Appends every row of a query to `out`, columns separated by 0x1f and rows by 0x1e; blobs as hex.
void appendRows(sqlite3* db, const std::string& sqlText, std::string& out) {
    sql::Statement st(db, sqlText);
    const int columns = sqlite3_column_count(st.handle());
    while (st.step() == SQLITE_ROW) {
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

}  // namespace

// ---- SqliteBuffer ----

SqliteBuffer SqliteBuffer::allocate(std::uint64_t size) {
    auto* data = static_cast<unsigned char*>(sqlite3_malloc64(size == 0 ? 1 : size));
    if (!data) return SqliteBuffer();
    return SqliteBuffer(data, size);
}

SqliteBuffer& SqliteBuffer::operator=(SqliteBuffer&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SqliteBuffer::reset() {
    if (data_) {
        secureZero(data_, static_cast<std::size_t>(size_));
        sqlite3_free(data_);
    }
    data_ = nullptr;
    size_ = 0;
}

std::uint64_t sealedPayloadTag(ByteView sealed) {
    std::uint64_t tag = 0;
    for (std::size_t i = 0; i < 8 && i < sealed.size(); ++i) tag = (tag << 8) | sealed[i];
    return tag;
}

// ---- VaultSearchIndex ----

VaultSearchIndex::VaultSearchIndex() {
    try {
        fullTextDB_ = openImageDatabase();
        trigramDB_ = openImageDatabase();
        const std::string version = "PRAGMA user_version = " + std::to_string(kIndexSchemaVersion) + ";";
        sql::executeScript(fullTextDB_, version.c_str());
        sql::executeScript(trigramDB_, version.c_str());
        sql::executeScript(fullTextDB_, schema::kFullTextTable);
        sql::executeScript(fullTextDB_, kBookkeepingTable);
        sql::executeScript(trigramDB_, schema::kTrigramTable);
        begin(fullTextDB_);
        begin(trigramDB_);
    } catch (...) {
        if (fullTextDB_) sqlite3_close_v2(fullTextDB_);
        if (trigramDB_) sqlite3_close_v2(trigramDB_);
        throw;
    }
}

VaultSearchIndex::VaultSearchIndex(sqlite3* fullText, sqlite3* trigram, const Coverage& coverage)
    : fullTextDB_(fullText), trigramDB_(trigram), coverage_(coverage) {}

std::unique_ptr<VaultSearchIndex> VaultSearchIndex::fromImages(SqliteBuffer fullText, SqliteBuffer trigram,
                                                               const Coverage& coverage) {
    sqlite3* fullTextDB = openImageDatabase(std::move(fullText));
    sqlite3* trigramDB = openImageDatabase(std::move(trigram));
    const bool usable =
        fullTextDB && trigramDB &&
        hasCurrentSchema(fullTextDB,
                         {"SELECT rowid FROM documents_fts LIMIT 1;",
                          "SELECT document_id, payload_tag, app_name, newest_episode_id, embedding "
                          "FROM index_documents LIMIT 1;"}) &&
        hasCurrentSchema(trigramDB, {"SELECT rowid FROM documents_trigram LIMIT 1;"}) &&
        sqlite3_exec(fullTextDB, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_exec(trigramDB, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!usable) {
        sqlite3_close_v2(fullTextDB);
        sqlite3_close_v2(trigramDB);
        return nullptr;
    }
    return std::unique_ptr<VaultSearchIndex>(new VaultSearchIndex(fullTextDB, trigramDB, coverage));
}

VaultSearchIndex::~VaultSearchIndex() {
    sqlite3_close_v2(fullTextDB_);
    sqlite3_close_v2(trigramDB_);
}

void VaultSearchIndex::commitAndBegin() {
    for (sqlite3* db : {fullTextDB_, trigramDB_}) {
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    }
    uncommittedAdds_ = 0;
}

void VaultSearchIndex::addBookkeeping(const Entry& entry) {
    sql::Statement st(fullTextDB_, kInsertBookkeeping);
    bindBookkeeping(st, entry);
    st.step();
}

void VaultSearchIndex::add(const Entry& entry) {
    if (++uncommittedAdds_ >= 256) commitAndBegin();
    {
        sql::Statement st(fullTextDB_, schema::kInsertFullText);
        bindFullText(st, entry);
        st.step();
    }
    addBookkeeping(entry);
    sql::Statement st(trigramDB_, schema::kInsertTrigram);
    bindTrigram(st, entry);
    st.step();
}

void VaultSearchIndex::addAll(const std::vector<Entry>& entries) {
    if (entries.empty()) return;
    std::thread trigram([&] { bulkInsert(trigramDB_, schema::kInsertTrigram, entries, bindTrigram); });
    bulkInsert(fullTextDB_, schema::kInsertFullText, entries, bindFullText);
    bulkInsert(fullTextDB_, kInsertBookkeeping, entries, bindBookkeeping);
    trigram.join();
    commitAndBegin();
}

void VaultSearchIndex::replaceAppName(const IndexedDocument& indexed, const std::string& appName,
                                      const EncryptedDocumentPayload& payload) {
    Entry entry{indexed.documentID, indexed.appName,         payload,
                indexed.payloadTag, indexed.newestEpisodeID, {}};
    {
        sql::Statement remove(fullTextDB_,
                              "INSERT INTO documents_fts(documents_fts, rowid, app_name, window_title, "
                              "browser_url, ocr_text, tables_md) VALUES ('delete', ?, ?, ?, ?, ?, ?);");
        bindFullText(remove, entry);
        remove.stepDone();
    }
    entry.appName = appName;
    {
        sql::Statement insert(fullTextDB_, schema::kInsertFullText);
        bindFullText(insert, entry);
        insert.stepDone();
    }
    sql::Statement update(fullTextDB_, "UPDATE index_documents SET app_name = ? WHERE document_id = ?;");
    update.bindText(1, appName);
    update.bindInt64(2, indexed.documentID);
    update.stepDone();
    if (++uncommittedAdds_ >= 256) commitAndBegin();
}

void VaultSearchIndex::noteNewestFrame(std::int64_t documentID, std::int64_t episodeID) {
    sql::Statement st(fullTextDB_, "UPDATE index_documents SET newest_episode_id = ? WHERE document_id = ?;");
    st.bindInt64(1, episodeID);
    st.bindInt64(2, documentID);
    st.stepDone();
    ++coverage_.framesNotedAfterWatermark;
}

void VaultSearchIndex::setNewestEpisodes(
    const std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>& updates) {
    if (updates.empty()) return;
    sql::Statement st(fullTextDB_, "UPDATE index_documents SET newest_episode_id = ? WHERE document_id = ?;");
    for (const auto& [documentID, episodeID] : updates) {
        if (episodeID) {
            st.bindInt64(1, *episodeID);
        } else {
            st.bindNull(1);
        }
        st.bindInt64(2, documentID);
        st.step();
        st.reset();
    }
}

std::vector<VaultSearchIndex::IndexedDocument> VaultSearchIndex::indexedDocuments() const {
    std::vector<IndexedDocument> documents;
    sql::Statement st(fullTextDB_,
                      "SELECT document_id, payload_tag, app_name, newest_episode_id FROM index_documents "
                      "ORDER BY document_id;");
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        IndexedDocument d{st.int64At(0), static_cast<std::uint64_t>(st.int64At(1)), st.textAt(2),
                          std::nullopt};
        if (!st.isNull(3)) d.newestEpisodeID = st.int64At(3);
        documents.push_back(std::move(d));
    }
    if (rc != SQLITE_DONE) throw sql::lastError(fullTextDB_, rc);
    return documents;
}

std::vector<std::pair<std::int64_t, std::vector<float>>> VaultSearchIndex::vectors() const {
    std::vector<std::pair<std::int64_t, std::vector<float>>> out;
    sql::Statement st(fullTextDB_,
                      "SELECT document_id, embedding FROM index_documents WHERE embedding IS NOT NULL;");
    while (st.step() == SQLITE_ROW) {
        const Bytes bytes = st.blobAt(1).value_or(Bytes{});
        std::vector<float> vector(bytes.size() / sizeof(float));
        if (!vector.empty()) std::memcpy(vector.data(), bytes.data(), vector.size() * sizeof(float));
        out.emplace_back(st.int64At(0), std::move(vector));
    }
    return out;
}

VaultSearchIndex::ImageViews VaultSearchIndex::borrowImages() {
    commit(fullTextDB_);
    commit(trigramDB_);
    uncommittedAdds_ = 0;
    ImageViews views{borrowImage(fullTextDB_), borrowImage(trigramDB_)};
    begin(fullTextDB_);
    begin(trigramDB_);
    return views;
}

std::vector<std::int64_t> VaultSearchIndex::fullTextMatches(std::string_view expression, int limit) const {
    return matches(fullTextDB_,
                   "SELECT rowid\nFROM documents_fts\nWHERE documents_fts MATCH ?\n"
                   "ORDER BY bm25(documents_fts, 1.5, 4.0, 2.5, 1.0, 1.5) ASC\nLIMIT ?;",
                   expression, limit);
}

std::vector<std::int64_t> VaultSearchIndex::trigramMatches(std::string_view expression, int limit) const {
    return matches(trigramDB_,
                   "SELECT rowid\nFROM documents_trigram\nWHERE documents_trigram MATCH ?\n"
                   "ORDER BY bm25(documents_trigram, 3.0, 2.0, 1.0) ASC\nLIMIT ?;",
                   expression, limit);
}

static std::vector<std::pair<std::int64_t, double>> scores(sqlite3* db, const char* sqlText,
                                                           std::string_view expression) {
    std::vector<std::pair<std::int64_t, double>> out;
    auto st = sql::Statement::tryPrepare(db, sqlText);
    if (!st) return out;
    try {
        st->bindText(1, expression);
    } catch (const VaultDatabaseError&) {
        return out;
    }
    while (st->step() == SQLITE_ROW) out.emplace_back(st->int64At(0), st->doubleAt(1));
    return out;
}

std::vector<std::pair<std::int64_t, double>> VaultSearchIndex::fullTextScores(
    std::string_view expression) const {
    return scores(fullTextDB_,
                  "SELECT rowid, bm25(documents_fts, 1.5, 4.0, 2.5, 1.0, 1.5)\nFROM documents_fts\n"
                  "WHERE documents_fts MATCH ?;",
                  expression);
}

std::vector<std::pair<std::int64_t, double>> VaultSearchIndex::trigramScores(
    std::string_view expression) const {
    return scores(trigramDB_,
                  "SELECT rowid, bm25(documents_trigram, 3.0, 2.0, 1.0)\nFROM documents_trigram\n"
                  "WHERE documents_trigram MATCH ?;",
                  expression);
}

std::int64_t VaultSearchIndex::fullTextRowCount() const {
    return rowCount(fullTextDB_, "SELECT COUNT(*) FROM documents_fts;");
}

std::int64_t VaultSearchIndex::trigramRowCount() const {
    return rowCount(trigramDB_, "SELECT COUNT(*) FROM documents_trigram;");
}

std::string VaultSearchIndex::contentDigest() const {
    std::string content;
    appendTableContent(fullTextDB_, "documents_fts", content);
    content += '\x1d';
    appendTableContent(trigramDB_, "documents_trigram", content);
    content += '\x1d';
    appendRows(
        fullTextDB_,
        "SELECT document_id, payload_tag, app_name, embedding FROM index_documents ORDER BY document_id;",
        content);
    return VaultCrypto::sha256Hex(content);
}

}  // namespace tavorin::vault
