#include "vault/Sqlite.h"

#include <climits>
#include <mutex>
#include <system_error>

namespace tavorin::vault::sql {

std::string withSystemError(sqlite3* db, std::string message) {
    if (!db) return message;
    // SQLite says "disk I/O error" or "database or disk is full" for any failing system call; the call's
    // own words ("No space left on device") tell a person what to do about it.
    const int primary = sqlite3_errcode(db) & 0xff;
    if (primary != SQLITE_IOERR && primary != SQLITE_FULL && primary != SQLITE_CANTOPEN) return message;
    const int systemError = sqlite3_system_errno(db);
    if (systemError == 0) return message;
    const std::string words = std::generic_category().message(systemError);
    if (message.find(words) != std::string::npos) return message;
    return message + " (" + words + ")";
}

void configureLibrary() {
    static std::once_flag once;
    // SQLITE_MISUSE when the library was started already: nothing to do then.
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

VaultDatabaseError lastError(sqlite3* db, int fallbackCode) {
    int code = db ? sqlite3_errcode(db) : 0;
    if (code == 0) code = fallbackCode;
    return VaultDatabaseError::executionFailed(
        code, db ? withSystemError(db, sqlite3_errmsg(db)) : std::string("no database connection"));
}

void executeScript(sqlite3* db, const char* script) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, script, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return;
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw VaultDatabaseError::executionFailed(rc, withSystemError(db, std::move(text)));
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        reset();
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

void Connection::reset() noexcept {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

int Connection::close() noexcept {
    if (!db_) return SQLITE_OK;
    sqlite3* db = db_;
    db_ = nullptr;
    const int rc = sqlite3_close(db);
    if (rc != SQLITE_OK) sqlite3_close_v2(db);
    return rc;
}

namespace {

struct Opened {
    Connection connection;
    int rc = SQLITE_OK;
    std::string message;
};

Opened openConnection(const std::string& name, const OpenOptions& options, const char* fallbackMessage) {
    configureLibrary();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, options.flags | SQLITE_OPEN_FULLMUTEX, options.vfs);
    Connection connection(db);
    if (rc != SQLITE_OK || !db) {
        return Opened{Connection(), rc == SQLITE_OK ? SQLITE_CANTOPEN : rc,
                      db ? withSystemError(db, sqlite3_errmsg(db)) : std::string(fallbackMessage)};
    }
    if (options.extendedResultCodes) sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
    return Opened{std::move(connection), SQLITE_OK, {}};
}

}  // namespace

Connection openWaitingForLocks(const std::string& name, const OpenOptions& options,
                               const char* fallbackMessage) {
    Opened opened = openConnection(name, options, fallbackMessage);
    if (!opened.connection) throw VaultDatabaseError::openFailed(opened.rc, std::move(opened.message));
    return std::move(opened.connection);
}

std::optional<Connection> tryOpenWaitingForLocks(const std::string& name, const OpenOptions& options) {
    Opened opened = openConnection(name, options, "");
    if (!opened.connection) return std::nullopt;
    return std::move(opened.connection);
}

Transaction::Transaction(sqlite3* db, Kind kind) {
    executeScript(db, kind == Kind::immediate ? "BEGIN IMMEDIATE;" : "BEGIN;");
    db_ = db;
}

Transaction::~Transaction() {
    if (isOpen()) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
}

bool Transaction::isOpen() const {
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

void Transaction::commit() {
    if (!db_) throw VaultDatabaseError::executionFailed(SQLITE_MISUSE, "no transaction to commit");
    executeScript(db_, "COMMIT;");
    db_ = nullptr;
}

void Transaction::rollback() {
    sqlite3* db = db_;
    db_ = nullptr;
    if (!db || sqlite3_get_autocommit(db) != 0) return;
    executeScript(db, "ROLLBACK;");
}

static sqlite3_stmt* prepare(sqlite3* db, std::string_view sql, int* rcOut) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    *rcOut = rc;
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    int rc = SQLITE_MISUSE;
    stmt_ = db ? prepare(db, sql, &rc) : nullptr;
    if (!stmt_) throw lastError(db, rc == SQLITE_OK ? SQLITE_MISUSE : rc);
}

std::optional<Statement> Statement::tryPrepare(sqlite3* db, std::string_view sql) {
    if (!db) return std::nullopt;
    int rc = SQLITE_OK;
    sqlite3_stmt* stmt = prepare(db, sql, &rc);
    if (!stmt) return std::nullopt;
    return Statement(db, stmt);
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
}

void Statement::check(int rc) {
    if (rc != SQLITE_OK) throw lastError(db_, rc);
}

void Statement::bindText(int index, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) check(SQLITE_TOOBIG);
    // SQLite needs a non-null pointer to bind an empty text rather than NULL.
    check(sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
}

void Statement::bindTextOrNull(int index, const std::optional<std::string>& text) {
    if (text) {
        bindText(index, *text);
    } else {
        bindNull(index);
    }
}

void Statement::bindBlob(int index, ByteView bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) check(SQLITE_TOOBIG);
    if (bytes.empty()) {
        check(sqlite3_bind_zeroblob(stmt_, index, 0));
    } else {
        check(
            sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    }
}

void Statement::bindBlobOrNull(int index, const std::optional<Bytes>& bytes) {
    if (bytes) {
        bindBlob(index, *bytes);
    } else {
        bindNull(index);
    }
}

void Statement::bindInt64(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
}
void Statement::bindInt(int index, int value) {
    check(sqlite3_bind_int(stmt_, index, value));
}
void Statement::bindDouble(int index, double value) {
    check(sqlite3_bind_double(stmt_, index, value));
}
void Statement::bindNull(int index) {
    check(sqlite3_bind_null(stmt_, index));
}

int Statement::step() {
    return sqlite3_step(stmt_);
}

void Statement::stepDone() {
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_DONE) throw lastError(db_, rc);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}
std::int64_t Statement::int64At(int column) const {
    return sqlite3_column_int64(stmt_, column);
}
int Statement::intAt(int column) const {
    return sqlite3_column_int(stmt_, column);
}
double Statement::doubleAt(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::textAt(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!text) return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optionalTextAt(int column) const {
    if (isNull(column)) return std::nullopt;
    return textAt(column);
}

std::optional<Bytes> Statement::blobAt(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    if (!data || size <= 0) return std::nullopt;
    return Bytes(data, data + size);
}

namespace {

// The number of virtual-machine steps between two looks at the stop token: a look costs an atomic load,
// and a few hundred steps take microseconds.
constexpr int kStepsBetweenStopChecks = 256;

int stopRequested(void* stop) {
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

}  // namespace

StopWatch::StopWatch(sqlite3* db, const std::stop_token& stop) {
    if (!db || !stop.stop_possible()) return;
    db_ = db;
    stop_ = stop;
    sqlite3_progress_handler(db_, kStepsBetweenStopChecks, &stopRequested, &stop_);
}

StopWatch::~StopWatch() {
    if (db_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

}  // namespace tavorin::vault::sql
