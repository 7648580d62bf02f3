#pragma once

// Small RAII layer over the SQLite C API for the vault database. Connections close when their owner lets
// go of them; transactions roll back unless committed; statements are prepared, stepped and finalised
// within one operation (nothing keeps a prepared statement). Values go in only through bound parameters.
//
// Threads: a Connection is opened in SQLite's serialized mode, so one connection may be used from several
// threads; a Transaction or a Statement belongs to the thread that made it.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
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

// The process-wide settings the vault runs SQLite with, applied once before anything starts the library (a
// connection, a VFS): its memory statistics off. Nothing here reads them, and keeping them takes one
// process-wide mutex around every allocation, which the search's two index connections, read on two
// threads at once, spent a third of their time fighting over. Once the library was started by other code
// first, it is left as it is.
void configureLibrary();

// Runs a script of one or more statements; throws executionFailed on failure.
void executeScript(sqlite3* db, const char* script);

// The bound on every wait for another connection's lock (a writer of another process, a checkpoint).
inline constexpr std::chrono::milliseconds kBusyTimeout{3000};

// Whether a result code says another connection held a lock past that wait (SQLITE_BUSY, SQLITE_LOCKED
// and their extended codes): a state that passes, never a fault of the database itself.
inline bool isBusy(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// An open database connection; closed (sqlite3_close_v2) when the object goes or `reset()` is called.
class Connection {
  public:
    Connection() = default;
    // Takes ownership of an open handle (or none).
    explicit Connection(sqlite3* db) noexcept : db_(db) {}
    ~Connection() { reset(); }
    Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* get() const noexcept { return db_; }
    explicit operator bool() const noexcept { return db_ != nullptr; }
    // Closes now.
    void reset() noexcept;
    // Closes now with sqlite3_close, which tells whether the connection really closed (and, for the last
    // connection of a database in write-ahead-log mode, folded its log into the file): SQLITE_OK, or the
    // error, after which the handle is still given up (closed once its statements are finalised).
    int close() noexcept;

  private:
    sqlite3* db_ = nullptr;
};

struct OpenOptions {
    int flags = SQLITE_OPEN_READONLY;  // SQLITE_OPEN_*; SQLITE_OPEN_FULLMUTEX is always added
    const char* vfs = nullptr;         // SQLite's default file system when null
    bool extendedResultCodes = false;
};

// Opens `name` and waits for other connections' locks (kBusyTimeout) from the very first statement on,
// not only once a pragma script has set a timeout: a script that switches to the write-ahead log runs
// before it sets one, and another process closing the database checkpoints under an exclusive lock.
// Throws openFailed with SQLite's words (and the system's, the withSystemError rule), or with
// `fallbackMessage` when SQLite gave no connection at all.
Connection openWaitingForLocks(const std::string& name, const OpenOptions& options,
                               const char* fallbackMessage);
// The same, with nothing when the database cannot be opened.
std::optional<Connection> tryOpenWaitingForLocks(const std::string& name, const OpenOptions& options);

// A transaction on one connection, rolled back when the object goes unless it was committed. A COMMIT
// that fails (a busy lock, a full disk) throws and leaves what is still open to the rollback.
class Transaction {
  public:
    enum class Kind {
        deferred,   // BEGIN: takes locks as the statements need them (reads)
        immediate,  // BEGIN IMMEDIATE: the write lock now, waiting up to the busy timeout
    };
    // Throws executionFailed when the transaction cannot begin.
    explicit Transaction(sqlite3* db, Kind kind = Kind::deferred);
    // A failing rollback here is not reported (nothing to report to); the connection then stays inside
    // the transaction and its next BEGIN fails, which is.
    ~Transaction();
    Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Throws executionFailed; afterwards nothing is owned any more when it succeeded.
    void commit();
    // Rolls back what is still open; throws executionFailed when SQLite could not (the connection then
    // stays inside the transaction). Nothing is owned afterwards either way.
    void rollback();
    // Whether the transaction is still open on the connection (SQLite ends one by itself after some
    // errors, such as a full disk during a write).
    bool isOpen() const;

  private:
    sqlite3* db_ = nullptr;
};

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

// While it lives, statements on the connection end with SQLITE_INTERRUPT soon after a stop is requested
// on `stop` (SQLite asks every few hundred virtual-machine steps), so that work nobody waits for any longer
// gives its connection and the vault's lock back. The watch must go before the connection is handed to
// anyone else (its owner's lock given back): a stop until then would end their statements too. Only one
// such watch per connection at a time; the connection's progress handler is removed when it goes. Without
// a stop possible it does nothing.
class StopWatch {
  public:
    StopWatch(sqlite3* db, const std::stop_token& stop);
    ~StopWatch();
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

  private:
    sqlite3* db_ = nullptr;
    std::stop_token stop_;  // its own copy: the handler reads it until the watch goes
};

}  // namespace tavorin::vault::sql
