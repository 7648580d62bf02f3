#include "vault/VaultSearchIndex.h"

#include <thread>

#include "vault/Sqlite.h"
#include "vault/VaultSchema.h"

namespace tavorin::vault {

namespace {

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

template <typename Bind>
void bulkInsert(sqlite3* db, const char* insertSQL, const std::vector<VaultSearchIndex::Entry>& entries,
                Bind bind) {
    auto st = sql::Statement::tryPrepare(db, insertSQL);
    if (!st) return;
    for (const auto& entry : entries) {
        try {
            bind(*st, entry);
        } catch (const VaultDatabaseError&) {
            st->reset();
            continue;  // a text too large to bind leaves this one document out
        }
        st->step();
        st->reset();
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

}  // namespace

VaultSearchIndex::VaultSearchIndex() {
    try {
        fullTextDB_ = openMemoryDatabase();
        trigramDB_ = openMemoryDatabase();
        sql::executeScript(fullTextDB_, schema::kFullTextTable);
        sql::executeScript(trigramDB_, schema::kTrigramTable);
        sql::executeScript(fullTextDB_, "BEGIN;");
        sql::executeScript(trigramDB_, "BEGIN;");
    } catch (...) {
        if (fullTextDB_) sqlite3_close_v2(fullTextDB_);
        if (trigramDB_) sqlite3_close_v2(trigramDB_);
        throw;
    }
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

void VaultSearchIndex::add(const Entry& entry) {
    if (++uncommittedAdds_ >= 256) commitAndBegin();
    {
        sql::Statement st(fullTextDB_, schema::kInsertFullText);
        bindFullText(st, entry);
        st.step();
    }
    sql::Statement st(trigramDB_, schema::kInsertTrigram);
    bindTrigram(st, entry);
    st.step();
}

void VaultSearchIndex::addAll(const std::vector<Entry>& entries) {
    if (entries.empty()) return;
    std::thread trigram([&] { bulkInsert(trigramDB_, schema::kInsertTrigram, entries, bindTrigram); });
    bulkInsert(fullTextDB_, schema::kInsertFullText, entries, bindFullText);
    trigram.join();
    commitAndBegin();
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

}  // namespace tavorin::vault
