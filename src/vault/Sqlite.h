#pragma once

// Small RAII layer over the SQLite C API for the vault database. Statements are prepared, stepped and
// finalised within one operation; nothing keeps a prepared statement. Values go in only through bound
// parameters.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/Bytes.h"
#include "vault/VaultDatabaseError.h"

namespace tavorin::vault::sql {

// executionFailed from a connection: its last error code (or `fallbackCode` when that is 0) and its
// last error message, followed for an I/O, full-disk or cannot-open error by the failing system call's
// own words ("disk I/O error (No space left on device)").
VaultDatabaseError lastError(sqlite3* db, int fallbackCode);
// `message` with the connection's system error in words appended, where the rule above applies.
std::string withSystemError(sqlite3* db, std::string message);

// Runs a script of one or more statements; throws executionFailed on failure.
void executeScript(sqlite3* db, const char* script);

class Statement {
  public:
    // Throws executionFailed (the lastError rule) when the statement cannot be prepared.
    Statement(sqlite3* db, std::string_view sql);
    // Nothing when the statement cannot be prepared.
    static std::optional<Statement> tryPrepare(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are 1-based. Texts are bound with their full length (a NUL inside stays part of the
    // value rather than ending it) and copied by SQLite. An empty byte string binds a zero-length blob,
    // never NULL.
    void bindText(int index, std::string_view text);
    void bindTextOrNull(int index, const std::optional<std::string>& text);
    void bindBlob(int index, ByteView bytes);
    void bindBlobOrNull(int index, const std::optional<Bytes>& bytes);
    void bindInt64(int index, std::int64_t value);
    void bindInt(int index, int value);
    void bindDouble(int index, double value);
    void bindNull(int index);

    // SQLITE_ROW, SQLITE_DONE or the error code.
    int step();
    // Steps once; throws executionFailed unless the statement finished with done.
    void stepDone();
    void reset();

    bool isNull(int column) const;
    std::int64_t int64At(int column) const;
    int intAt(int column) const;
    double doubleAt(int column) const;
    // NULL gives the empty text.
    std::string textAt(int column) const;
    std::optional<std::string> optionalTextAt(int column) const;
    // Nothing when the column is NULL or SQLite gives no bytes for it.
    std::optional<Bytes> blobAt(int column) const;

    sqlite3_stmt* handle() const { return stmt_; }
    sqlite3* db() const { return db_; }

  private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    void check(int rc);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace tavorin::vault::sql
