#include "vault/VaultDatabase.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "privacy/LineSecrets.h"
#include "privacy/PrivacyFilter.h"
#include "util/Executor.h"
#include "util/Files.h"
#include "util/Text.h"
#include "vault/search/SealedPageVfs.h"
#include "vault/Sqlite.h"
#include "vault/StoredText.h"
#include "vault/VaultLayout.h"
#include "vault/chunks/ChunkEviction.h"
#include "vault/VaultSchema.h"

namespace tavorin::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDocumentCacheLimit = 4096;
constexpr double kEpisodeContinuationSeconds = 600;
// How many of the newest documents the open tries with the master key before it trusts the key.
constexpr int kKeyCheckSampleSize = 16;

// Line boxes are redacted one by one, and together for what no single line shows: the body lines of a
// private-key block whose marker sits on another line (or is not on the screen at all), a token wrapped
// onto the next line, a value below its name.
std::vector<OCRLineBox> storedLineBoxes(const std::vector<OCRLineBox>& boxes) {
    using privacy::PrivacyFilter;
    std::vector<PrivacyFilter::PlacedLine> lines;
    lines.reserve(boxes.size());
    for (const OCRLineBox& box : boxes)
        lines.push_back({text::toUTF16(box.text), box.x, box.y, box.width, box.height});
    const auto blockRanges = privacy::secretRangesInLines(lines);

    std::vector<OCRLineBox> stored;
    stored.reserve(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const OCRLineBox& box = boxes[i];
        std::string textToStore =
            blockRanges[i].empty()
                ? storedText(box.text)
                : text::normalizeNFC(text::toUTF8(PrivacyFilter::redactSecrets(lines[i].text, blockRanges[i])));
        stored.push_back(OCRLineBox{std::move(textToStore), box.x, box.y, box.width, box.height});
    }
    return stored;
}

// Whether a vault already lives at the path. An empty file counts as none: it holds no rows sealed under
// any key (a first open that failed right after creating the file leaves one behind).
bool vaultExistsAt(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return false;
    if (fs::is_regular_file(status)) return fs::file_size(path, ec) > 0 || ec;
    return true;
}

// The whole-index snapshot ("vault.sqlite-index") that earlier versions rewrote beside the database, and
// the temporary files its writers left when they were killed (each as large as the index). A temporary
// file whose writer is still at work (an earlier version running beside this one) holds an advisory lock
// and stays.
void removeEarlierIndexSnapshot(const fs::path& databasePath) {
    std::error_code ec;
    fs::remove(VaultLayout::earlierIndexSnapshotPath(databasePath), ec);
    const fs::path dir = VaultLayout::directoryOf(databasePath);
    const std::string prefix = VaultLayout::earlierIndexSnapshotTemporaryPrefix(databasePath);
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path candidate = it->path();
        if (!candidate.filename().string().starts_with(prefix)) continue;
        const int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {}, named {};
        const bool abandoned = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                               ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        // Still the file we locked (its writer did not finish and rename it meanwhile).
        if (abandoned && ::lstat(candidate.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
            ::unlink(candidate.c_str());
        ::close(fd);
    }
}

// The "-wal" and "-shm" files are created by SQLite with the database file's mode; a read-only open must
// not leave them wider than owner-only even when the database file itself is.
void tightenCompanionFiles(const fs::path& databasePath) {
    for (const fs::path& p :
         {VaultLayout::writeAheadLogPath(databasePath), VaultLayout::sharedMemoryPath(databasePath)}) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) files::restrictToOwner(p);
    }
}

}  // namespace

// ---- Paths ----

fs::path VaultDatabase::defaultVaultDirectory() {
    return VaultLayout::defaultLocation().directory();
}
fs::path VaultDatabase::defaultDatabasePath() {
    return VaultLayout::defaultLocation().databasePath();
}
fs::path VaultDatabase::defaultChunksDirectory() {
    return VaultLayout::defaultLocation().chunksDirectory();
}
fs::path VaultDatabase::defaultMCPSocketPath() {
    return VaultLayout::defaultLocation().mcpSocketPath();
}

void VaultDatabase::enforceFilePermissions(const fs::path& databasePath) {
    for (const fs::path& p : VaultLayout::sqliteFiles(databasePath)) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) ::chmod(p.c_str(), 0600);
    }
}

// ---- Opening and closing ----

VaultDatabase::VaultDatabase(PrivateTag, const fs::path& databasePath,
                             const std::optional<fs::path>& chunksDirectory, OpenMode mode,
                             IndexBuild indexBuild)
    : databasePath_(databasePath),
      chunksDirectory_(chunksDirectory ? *chunksDirectory : VaultLayout::chunksDirectoryBeside(databasePath)),
      mode_(mode),
      indexBuild_(indexBuild),
      searchIndex_(lock_, diskDB_, databasePath, mode == OpenMode::readOnly) {}

std::shared_ptr<VaultDatabase> VaultDatabase::open(const fs::path& databasePath,
                                                   const std::optional<fs::path>& chunksDirectory,
                                                   OpenMode mode, VaultKeyProvider& keyProvider,
                                                   bool /*enableSemanticEmbeddings*/, IndexBuild indexBuild) {
    auto db = std::make_shared<VaultDatabase>(PrivateTag{}, databasePath, chunksDirectory, mode, indexBuild);
    // A failure below destroys `db`, whose destructor closes whatever was opened.
    db->openConnections(keyProvider);
    return db;
}

VaultDatabase::~VaultDatabase() {
    close();
}

StoredMasterKeys VaultDatabase::loadMasterKeys(VaultKeyProvider& keyProvider, bool vaultExists) {
    if (!vaultExists) {
        try {
            return StoredMasterKeys{{{keyProvider.loadOrCreateMasterKey(), {}}}, {}, {}};
        } catch (const std::exception& e) {
            throw VaultDatabaseError::encryptionError(e.what());
        }
    }
    // Rows already sealed under a stored key: a key that cannot be found must never be replaced by a new
    // one, or everything stored so far would stay sealed under a key nobody has. Every stored key is a
    // candidate; the vault's sealed data decides which one is its own.
    StoredMasterKeys found = keyProvider.loadStoredMasterKeys();
    if (found.keys.empty()) {
        if (!found.problems.empty()) throw VaultDatabaseError::encryptionError(found.problems.front());
        std::string message = "The master key of this existing vault was not found";
        if (!found.searched.empty()) message += " (looked in " + found.searched + ")";
        throw VaultDatabaseError::encryptionError(message + ".");
    }
    return found;
}

void VaultDatabase::useMasterKey(const SymmetricKey& masterKey) {
    masterKey_ = masterKey;
    columnKey_ = VaultCrypto::deriveColumnKey(masterKey);
    documentKeyHashKey_ = VaultCrypto::deriveDocumentKeyHashKey(masterKey);
}

void VaultDatabase::openConnections(VaultKeyProvider& keyProvider) {
    const bool readOnly = mode_ == OpenMode::readOnly;
    const bool exists = vaultExistsAt(databasePath_);
    std::error_code ec;
    // A read-only open creates nothing: no key, no directory, no file.
    if (readOnly && !fs::exists(databasePath_, ec))
        throw VaultDatabaseError::databaseNotFound(databasePath_.string());

    const StoredMasterKeys candidates = loadMasterKeys(keyProvider, exists || readOnly);

    Lock guard(lock_);
    if (readOnly) {
        openDiskReadOnly();
    } else {
        // An index beside a database that is only being created now belongs to a vault that was removed:
        // its rows must not come back (an index of texts the user deleted), whatever key it opens with.
        if (!exists) SealedSearchIndex::removeFiles(searchIndexPath());
        openDiskReadWrite();
        // The whole-index snapshot an earlier version kept beside the database, and what its writers left
        // when they were killed: the index file replaces them.
        removeEarlierIndexSnapshot(databasePath_);
    }
    chooseMasterKeyLocked(candidates);
    chunkStore_ = std::make_unique<HEVCChunkStore>(chunksDirectory_, *masterKey_);
    searchIndexSharesLock();
    searchIndex_.useKeysLocked(*masterKey_, *columnKey_);
    if (indexBuild_ == IndexBuild::atOpen) searchIndex_.openSearchIndexLocked(guard);
    if (readOnly) tightenCompanionFiles(databasePath_);
    if (!readOnly) scheduleLegacyImport();  // LegacyImport.cpp; runs after the open returns
}

namespace {

// The file name as an SQLite URI that opens the write-ahead log's shared-memory file read-only: SQLite
// then keeps the log's index in its own memory and reads the log itself, never growing the file.
std::string readOnlySharedMemoryURI(const fs::path& path) {
    std::string uri = "file:";
    static const char* hex = "0123456789ABCDEF";
    for (const unsigned char c : path.string()) {
        const bool plain = std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 0xF]);
        }
    }
    return uri + "?readonly_shm=1";
}

bool isSharedMemoryFailure(int extendedCode) {
    return extendedCode == SQLITE_IOERR_SHMOPEN || extendedCode == SQLITE_IOERR_SHMSIZE ||
           extendedCode == SQLITE_IOERR_SHMMAP;
}

// The first read of a write-ahead-log database maps the log's shared-memory file, creating it when the
// last connection removed it at close.
int firstRead(sqlite3* db) {
    return sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema;", nullptr, nullptr, nullptr);
}

}  // namespace

sql::Connection VaultDatabase::openReadConnection() const {
    const int flags = SQLITE_OPEN_READONLY | (readOnlySharedMemory_ ? SQLITE_OPEN_URI : 0);
    return sql::openWaitingForLocks(
        readOnlySharedMemory_ ? readOnlySharedMemoryURI(databasePath_) : databasePath_.string(), {.flags = flags},
        "Unable to open read-only vault.sqlite");
}

void VaultDatabase::openDiskReadOnly() {
    try {
        openDiskReadOnlyAsItIs();
    } catch (const VaultDatabaseError& error) {
        // SQLite's words for a folder it may not write ("unable to open database file (No such file or
        // directory)") name the shared-memory file it could not make, not why: say what is wrong.
        const fs::path folder = databasePath_.parent_path().empty() ? fs::path(".") : databasePath_.parent_path();
        if (::access(folder.c_str(), W_OK) == 0) throw;
        const int cause = errno;
        throw VaultDatabaseError::executionFailed(
            error.code(), "The vault folder " + folder.string() + " cannot be written (" +
                              std::generic_category().message(cause) +
                              "), and reading the vault needs to keep its shared-memory file there.");
    }
}

void VaultDatabase::openDiskReadOnlyAsItIs() {
    diskDB_ = openReadConnection();
    sql::executeScript(diskDB_.get(), schema::kReadOnlyPragmas);
    int rc = firstRead(diskDB_.get());
    if (rc == SQLITE_OK) return;
    const VaultDatabaseError failure = sql::lastError(diskDB_.get(), rc);
    if (!isSharedMemoryFailure(sqlite3_extended_errcode(diskDB_.get()))) throw failure;

    // The shared-memory file cannot be made or grown: on a full disk (or a directory we may not write)
    // a vault closed cleanly is read without one. SQLite needs the file to exist to read it so; an empty
    // one takes no space. A writer that is still running keeps its own, which is then shared read-only.
    diskDB_.reset();
    const fs::path sharedMemory = VaultLayout::sharedMemoryPath(databasePath_);
    const int fd = ::open(sharedMemory.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw failure;
    ::close(fd);
    readOnlySharedMemory_ = true;
    diskDB_ = openReadConnection();
    sql::executeScript(diskDB_.get(), schema::kReadOnlyPragmas);
    rc = firstRead(diskDB_.get());
    if (rc != SQLITE_OK) throw sql::lastError(diskDB_.get(), rc);
}

void VaultDatabase::openDiskReadWrite() {
    // The file system's error, unchanged, when the directory cannot be made. A bare relative file name
    // lives in the working directory, whose modes are not ours to change.
    if (const fs::path dir = databasePath_.parent_path(); !dir.empty()) files::ensureOwnerOnlyDirectory(dir);

    // Create the file ourselves so that it is owner-only from its first byte; SQLite would use the umask.
    const int fd = ::open(databasePath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }

    diskDB_ = sql::openWaitingForLocks(databasePath_.string(),
                                       {.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE},
                                       "Unable to open vault.sqlite");
    enforceFilePermissions(databasePath_);
    sql::executeScript(diskDB_.get(), schema::kReadWritePragmas);
    sql::executeScript(diskDB_.get(), schema::kDiskTables);
    enforceFilePermissions(databasePath_);
}

bool VaultDatabase::masterKeyOpensSealedDataLocked() {
    // A vault sealed under another key would otherwise open "successfully" with nothing readable, and a
    // read-write open would go on sealing new rows under the wrong key beside the old ones.
    auto st = sql::Statement(diskDB_.get(), "SELECT encrypted_payload FROM documents ORDER BY id DESC LIMIT ?;");
    st.bindInt(1, kKeyCheckSampleSize);
    int opened = 0;
    int failed = 0;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        auto sealed = st.blobAt(0);
        if (sealed && openDocumentPayload(*sealed)) {
            ++opened;
        } else {
            ++failed;
        }
    }
    if (rc != SQLITE_DONE) throw sql::lastError(diskDB_.get(), rc);
    return opened > 0 || failed == 0;
}

void VaultDatabase::chooseMasterKeyLocked(const StoredMasterKeys& candidates) {
    // The keys in their stores' order; the first whose sealing the vault's newest documents carry is the
    // vault's own. (Where the Secret Service holds one key and the key file another, made while no Secret
    // Service answered, each of the two vaults opens with its own.)
    for (const StoredMasterKey& candidate : candidates.keys) {
        useMasterKey(candidate.key);
        if (masterKeyOpensSealedDataLocked()) return;
    }
    std::string message;
    if (candidates.keys.size() == 1) {
        const std::string& source = candidates.keys.front().source;
        message = "The master key" + (source.empty() ? std::string() : " from " + source) +
                  " does not open this vault's sealed data.";
    } else {
        message = "None of the stored master keys (";
        for (std::size_t i = 0; i < candidates.keys.size(); ++i)
            message += (i ? ", from " : "from ") + candidates.keys[i].source;
        message += ") opens this vault's sealed data.";
    }
    // A store that could not be read may hold the key that would.
    for (const std::string& problem : candidates.problems) message += " " + problem;
    throw VaultDatabaseError::encryptionError(message);
}

void VaultDatabase::close() {
    searchIndex_.stopIndexCommitTimer();
    Lock guard(lock_);
    searchIndexSharesLock();
    searchIndex_.closeLocked(guard);
    closeLocked();
}

bool VaultDatabase::isClosed() {
    Lock guard(lock_);
    return !diskDB_.get();
}

void VaultDatabase::closeLocked() {
    const bool wasOpen = static_cast<bool>(diskDB_);
    diskDB_.reset();
    decryptedDocCache_.clear();
    if (wasOpen && mode_ == OpenMode::readOnly) tightenCompanionFiles(databasePath_);
}

void VaultDatabase::searchIndexSharesLock() {
    if (&searchIndex_.vaultLock() != &lock_) std::abort();
}

void VaultDatabase::requireOpenLocked() const {
    if (!diskDB_) throw VaultDatabaseError::closedDatabase();
}

std::string VaultDatabase::journalMode() {
    Lock guard(lock_);
    if (!diskDB_) throw VaultDatabaseError::closedDatabase();
    sql::Statement st(diskDB_.get(), "PRAGMA journal_mode;");
    if (st.step() != SQLITE_ROW) return {};
    std::string mode = st.textAt(0);
    std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char c) { return std::tolower(c); });
    return mode;
}

// ---- Storage eviction (chunks/ChunkEviction.cpp) ----

int VaultDatabase::evictOldestChunksIfExceeding(std::int64_t thresholdBytes, std::int64_t targetBytes) {
    if (mode_ == OpenMode::readOnly) return 0;
    return ChunkEviction(lock_, connectionForRooms(), *chunkStore_, chunksDirectory_)
        .evictOldestChunksIfExceeding(thresholdBytes, targetBytes);
}

// ---- Search index (search/SearchIndexKeeper.cpp) ----

fs::path VaultDatabase::searchIndexPath() const {
    return searchIndex_.searchIndexPath();
}

void VaultDatabase::buildSearchIndex() {
    searchIndex_.buildSearchIndex();
}

VaultDatabase::SearchIndexCounts VaultDatabase::searchIndexCounts() {
    return searchIndex_.searchIndexCounts();
}

std::vector<std::int64_t> VaultDatabase::matchIndexedDocuments(IndexTable table, std::string_view expression,
                                                               int limit) {
    return searchIndex_.matchIndexedDocuments(table, expression, limit);
}

std::optional<VaultDatabase::SearchIndexFill> VaultDatabase::searchIndexFill() {
    return searchIndex_.searchIndexFill();
}

std::string VaultDatabase::searchIndexDigest() {
    return searchIndex_.searchIndexDigest();
}

// ---- Sealed values ----

std::optional<EncryptedDocumentPayload> VaultDatabase::openDocumentPayload(ByteView sealed) const {
    return openSealedDocumentPayload(sealed, *columnKey_);
}

std::optional<std::vector<OCRLineBox>> VaultDatabase::openLineBoxes(ByteView sealed) const {
    try {
        Bytes plain = VaultCrypto::open(sealed, *columnKey_);
        auto boxes =
            decodeLineBoxes(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
        secureZero(plain.data(), plain.size());
        return boxes;
    } catch (const VaultCryptoError&) {
        return std::nullopt;
    }
}

// ---- Frame insertion ----

namespace {

// Whether a lookup found its row; a step that ends in an error throws it.
bool lookupFindsRow(sql::Statement& lookup) {
    const int rc = lookup.step();
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw sql::lastError(lookup.db(), rc);
}

}  // namespace

void VaultDatabase::cacheDocumentLocked(std::int64_t documentID, const EncryptedDocumentPayload& payload) {
    if (decryptedDocCache_.size() > kDocumentCacheLimit) decryptedDocCache_.clear();
    decryptedDocCache_[documentID] = payload;
}

std::int64_t VaultDatabase::upsertEpisodeLocked(double t, const std::string& appID,
                                                const std::string& appName, const Bytes& encryptedMeta) {
    // The most recently active episode of this application that ended at most 600 s before the frame,
    // even when other applications were used in between. A frame older than an episode's start does not
    // continue it (it would rename a newer episode after an older frame); it starts its own.
    // A lookup that cannot be prepared or stepped is an error: taken for "none found", it would start a
    // second episode (or store a second document, or chunk row) beside the one that exists.
    sql::Statement lookup(diskDB_.get(),
                          "SELECT id FROM episodes WHERE app_bundle_id = ? AND ended_at >= ? AND started_at <= ? "
                          "ORDER BY ended_at DESC LIMIT 1;");
    lookup.bindText(1, appID);
    lookup.bindDouble(2, t - kEpisodeContinuationSeconds);
    lookup.bindDouble(3, t);
    if (lookupFindsRow(lookup)) {
        const std::int64_t id = lookup.int64At(0);
        sql::Statement update(diskDB_.get(),
                              "UPDATE episodes SET ended_at = MAX(ended_at, ?), app_name = ?, "
                              "encrypted_meta = ? WHERE id = ?;");
        update.bindDouble(1, t);
        update.bindText(2, appName);
        update.bindBlob(3, encryptedMeta);
        update.bindInt64(4, id);
        update.stepDone();
        return id;
    }
    sql::Statement insert(
        diskDB_.get(),
        "INSERT INTO episodes(started_at, ended_at, app_bundle_id, app_name, encrypted_meta) "
        "VALUES (?, ?, ?, ?, ?);");
    insert.bindDouble(1, t);
    insert.bindDouble(2, t);
    insert.bindText(3, appID);
    insert.bindText(4, appName);
    insert.bindBlob(5, encryptedMeta);
    insert.stepDone();
    return sqlite3_last_insert_rowid(diskDB_.get());
}

std::pair<std::int64_t, bool> VaultDatabase::upsertDocumentLocked(
    const std::string& documentKey, double createdAt, const Bytes& encryptedPayload,
    const std::optional<Bytes>& encryptedEmbedding) {
    sql::Statement lookup(diskDB_.get(), "SELECT id FROM documents WHERE text_sha256 = ? LIMIT 1;");
    lookup.bindText(1, documentKey);
    if (lookupFindsRow(lookup)) return {lookup.int64At(0), false};
    sql::Statement insert(
        diskDB_.get(),
        "INSERT INTO documents(text_sha256, created_at, encrypted_payload, encrypted_embedding) "
        "VALUES (?, ?, ?, ?);");
    insert.bindText(1, documentKey);
    insert.bindDouble(2, createdAt);
    insert.bindBlob(3, encryptedPayload);
    insert.bindBlobOrNull(4, encryptedEmbedding);
    insert.stepDone();
    return {sqlite3_last_insert_rowid(diskDB_.get()), true};
}

std::int64_t VaultDatabase::upsertChunkLocked(const ChunkWriteReceipt& receipt, double createdAt) {
    {
        sql::Statement lookup(diskDB_.get(), "SELECT id, hkdf_salt FROM chunks WHERE file_name = ? LIMIT 1;");
        lookup.bindText(1, receipt.chunkFileName);
        if (lookupFindsRow(lookup)) {
            const std::int64_t id = lookup.int64At(0);
            const Bytes salt = lookup.blobAt(1).value_or(Bytes{});
            if (salt != receipt.chunkSalt) {
                // The file was started afresh under a name that already has a row (it vanished or its
                // header was damaged): the records the row's frames point at are gone with the old file,
                // and only the new salt opens what is written from now on. The receipt's salt is the one
                // in the file's header, so this holds also when the append that started the file did
                // not get as far as this row (a full disk, the process ended) and later appends go to
                // the fresh file as an existing one.
                sql::Statement detach(
                    diskDB_.get(),
                    "UPDATE frames SET chunk_id = NULL, byte_offset = NULL, byte_length = NULL "
                    "WHERE chunk_id = ?;");
                detach.bindInt64(1, id);
                detach.stepDone();
                sql::Statement update(diskDB_.get(),
                                      "UPDATE chunks SET byte_size = ?, hkdf_salt = ? WHERE id = ?;");
                update.bindInt64(1, receipt.chunkTotalBytes);
                update.bindBlob(2, receipt.chunkSalt);
                update.bindInt64(3, id);
                update.stepDone();
            } else {
                sql::Statement update(diskDB_.get(), "UPDATE chunks SET byte_size = ? WHERE id = ?;");
                update.bindInt64(1, receipt.chunkTotalBytes);
                update.bindInt64(2, id);
                update.stepDone();
            }
            return id;
        }
    }
    sql::Statement insert(
        diskDB_.get(), "INSERT INTO chunks(file_name, created_at, byte_size, hkdf_salt) VALUES (?, ?, ?, ?);");
    insert.bindText(1, receipt.chunkFileName);
    insert.bindDouble(2, createdAt);
    insert.bindInt64(3, receipt.chunkTotalBytes);
    insert.bindBlob(4, receipt.chunkSalt);
    insert.stepDone();
    return sqlite3_last_insert_rowid(diskDB_.get());
}

namespace {

// Where a frame's picture now lies, as the chunk store wrote it.
void setPictureLocation(FrameRecord& record, const ChunkWriteReceipt& receipt) {
    record.chunkFileName = receipt.chunkFileName;
    record.chunkSalt = receipt.chunkSalt;
    record.byteOffset = receipt.byteOffset;
    record.byteLength = receipt.byteLength;
    record.width = receipt.width;
    record.height = receipt.height;
}

}  // namespace

// A frame made ready to store, before the database lock is taken: its texts redacted, normalised and
// sealed, its document key computed, its picture (when it has one) in the chunk files.
struct VaultDatabase::PreparedFrame {
    FrameRecord record;
    EncryptedDocumentPayload payload;
    std::string documentKey;
    Bytes sealedPayload;
    Bytes sealedBoxes;
    Bytes sealedMeta;
    std::optional<ChunkWriteReceipt> receipt;
};

VaultDatabase::PreparedFrame VaultDatabase::prepareFrameTexts(const FrameInsert& frame) const {
    PreparedFrame prepared;
    FrameRecord& record = prepared.record;
    record.capturedAt = frame.capturedAt;
    record.appID = text::normalizeNFC(frame.appID);
    record.appName = text::normalizeNFC(frame.appName);
    record.lumaDHash = frame.lumaDHash;
    record.maskedSecretCount = frame.maskedSecretCount;
    prepared.payload = EncryptedDocumentPayload{storedText(frame.windowTitle), storedOptionalText(frame.browserURL),
                                                storedText(frame.ocrText), storedOptionalText(frame.tablesMarkdown)};
    record.ocrBoxes = storedLineBoxes(frame.ocrBoxes);
    const EncryptedDocumentPayload& payload = prepared.payload;
    // No embedding model exists here, so no document gets a vector.
    prepared.documentKey = VaultCrypto::hmacSha256Hex(*documentKeyHashKey_, documentKeyText(payload));
    prepared.sealedPayload = VaultCrypto::seal(bytesOf(encodeDocumentPayload(payload)), *columnKey_);
    prepared.sealedBoxes = VaultCrypto::seal(bytesOf(encodeLineBoxes(record.ocrBoxes)), *columnKey_);
    prepared.sealedMeta =
        VaultCrypto::seal(bytesOf(encodeEpisodeMeta({payload.windowTitle, payload.browserURL})), *columnKey_);
    return prepared;
}

void VaultDatabase::appendFramePicture(const FrameInsert& frame, PreparedFrame& prepared) {
    if (!frame.image) return;
    // A closed vault would leave the picture in a chunk file that no row points at.
    {
        Lock guard(lock_);
        requireOpenLocked();
    }
    prepared.receipt = chunkStore_->appendFrame(*frame.image, frame.capturedAt);
}

void VaultDatabase::writeFrameRowsLocked(PreparedFrame& prepared) {
    FrameRecord& record = prepared.record;
    const std::optional<ChunkWriteReceipt>& receipt = prepared.receipt;
    const double t = record.capturedAt;
    record.episodeID = upsertEpisodeLocked(t, record.appID, record.appName, prepared.sealedMeta);
    record.documentID = upsertDocumentLocked(prepared.documentKey, t, prepared.sealedPayload, std::nullopt).first;

    std::optional<std::int64_t> chunkID;
    if (receipt) chunkID = upsertChunkLocked(*receipt, t);

    sql::Statement insert(diskDB_.get(),
                          "INSERT INTO frames(captured_at, episode_id, document_id, chunk_id, byte_offset, "
                          "byte_length, width, height, luma_dhash, masked_secret_count, encrypted_ocr_boxes) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    insert.bindDouble(1, t);
    insert.bindInt64(2, record.episodeID);
    insert.bindInt64(3, record.documentID);
    if (receipt) {
        insert.bindInt64(4, *chunkID);
        insert.bindInt64(5, receipt->byteOffset);
        insert.bindInt(6, receipt->byteLength);
        insert.bindInt(7, receipt->width);
        insert.bindInt(8, receipt->height);
    } else {
        insert.bindNull(4);
        insert.bindNull(5);
        insert.bindNull(6);
        insert.bindInt(7, 0);
        insert.bindInt(8, 0);
    }
    insert.bindInt64(9, static_cast<std::int64_t>(record.lumaDHash));
    insert.bindInt(10, record.maskedSecretCount);
    insert.bindBlob(11, prepared.sealedBoxes);
    insert.stepDone();
    record.id = sqlite3_last_insert_rowid(diskDB_.get());
}

FrameRecord VaultDatabase::storedRecord(PreparedFrame& prepared) {
    FrameRecord record = std::move(prepared.record);
    record.windowTitle = std::move(prepared.payload.windowTitle);
    record.browserURL = std::move(prepared.payload.browserURL);
    record.ocrText = std::move(prepared.payload.ocrText);
    record.tablesMarkdown = std::move(prepared.payload.tablesMarkdown);
    if (const auto& receipt = prepared.receipt) setPictureLocation(record, *receipt);
    return record;
}

FrameRecord VaultDatabase::insertFrame(const FrameInsert& frame) {
    if (mode_ == OpenMode::readOnly)
        throw VaultDatabaseError::executionFailed(SQLITE_READONLY, "Database opened in read-only mode.");

    // Redaction, normalisation, image encoding and sealing run with no lock held.
    PreparedFrame prepared = prepareFrameTexts(frame);
    appendFramePicture(frame, prepared);

    Lock guard(lock_);
    requireOpenLocked();
    // The frame's rows go in together or not at all: a write that fails (a full disk, a busy lock) or a
    // process that ends between two of them would otherwise leave an episode continued to a frame that
    // was never stored, a document no frame shows, or a chunk row without its frame. IMMEDIATE takes the
    // write lock before the lookups read, so another process's writer cannot slip in between them and
    // the writes (a deferred transaction would then fail at its first write without waiting).
    // No transaction can be open on this connection here: it is private to the vault, used only under
    // lock_, and every other user of it ends its transaction before it lets the lock go (the search
    // index's batches live on the index's own connection).
    sql::Transaction transaction(diskDB_.get(), sql::Transaction::Kind::immediate);
    writeFrameRowsLocked(prepared);
    transaction.commit();

    enforceFilePermissions(databasePath_);
    cacheDocumentLocked(prepared.record.documentID, prepared.payload);
    // The index follows once the frame is stored: it only ever reflects rows the vault holds, so that a
    // crash at any point leaves it behind the vault (where it can catch up), never ahead. Its failures do
    // not fail the frame: what it misses now, catching up adds later.
    searchIndexSharesLock();
    searchIndex_.keepSearchIndexUpLocked(guard, prepared.record.documentID, prepared.payload);
    storedFrames_.fetch_add(1, std::memory_order_release);
    return storedRecord(prepared);
}

std::vector<FrameRecord> VaultDatabase::insertFrames(std::span<const FrameInsert> frames) {
    if (mode_ == OpenMode::readOnly)
        throw VaultDatabaseError::executionFailed(SQLITE_READONLY, "Database opened in read-only mode.");
    if (frames.empty()) return {};

    // Redaction and sealing are most of a frame's cost and need nothing but the keys: several frames at
    // once, on worker threads. Pictures go to the chunk files one after the other, in the frames' order.
    std::vector<PreparedFrame> prepared(frames.size());
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < frames.size(); i += step) {
            try {
                prepared[i] = prepareFrameTexts(frames[i]);
            } catch (...) {
                std::lock_guard hold(failureLock);
                if (!failure) failure = std::current_exception();
                return;
            }
        }
    };
    // A vault that keeps its index file up indexes each batch on the catch-up's thread while the next one
    // is prepared: one processor is left to it, the longer of the two jobs.
    bool indexBeside = false;
    {
        Lock guard(lock_);
        requireOpenLocked();
        searchIndexSharesLock();
        indexBeside = searchIndex_.keepsIndexFileUpLocked();
    }
    const unsigned processors = usableProcessors();
    const unsigned workers = indexBeside && processors > 1 ? processors - 1 : processors;
    const std::size_t threads =
        std::clamp<std::size_t>(std::min<std::size_t>(workers, frames.size() / 16), 1, 8);
    // The first frame is prepared here, before any worker starts: what its libraries set up on first use
    // (ICU's normaliser, the secret patterns) is then in place before the workers read it. ICU guards its
    // own once-only set-up with atomics ThreadSanitizer cannot see, and reported it as a race.
    work(0, frames.size());
    if (!failure && frames.size() > 1) {
        std::vector<std::jthread> pool;
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work, 1 + t, threads);
        work(1, threads);
    }
    if (failure) std::rethrow_exception(failure);
    for (std::size_t i = 0; i < frames.size(); ++i) appendFramePicture(frames[i], prepared[i]);

    Lock guard(lock_);
    requireOpenLocked();
    // Every row of every frame in one transaction (see insertFrame): none is stored when one fails.
    sql::Transaction transaction(diskDB_.get(), sql::Transaction::Kind::immediate);
    for (PreparedFrame& frame : prepared) writeFrameRowsLocked(frame);
    transaction.commit();

    enforceFilePermissions(databasePath_);
    for (const PreparedFrame& frame : prepared) cacheDocumentLocked(frame.record.documentID, frame.payload);
    // One upkeep for the lot: it indexes what it can inline and leaves a longer batch to the catch-up.
    searchIndexSharesLock();
    searchIndex_.keepSearchIndexUpLocked(guard, prepared.back().record.documentID, prepared.back().payload);
    storedFrames_.fetch_add(prepared.size(), std::memory_order_release);

    std::vector<FrameRecord> records;
    records.reserve(prepared.size());
    for (PreparedFrame& frame : prepared) records.push_back(storedRecord(frame));
    return records;
}

// ---- Reading frames ----

std::vector<FrameRecord> VaultDatabase::collectFramesLocked(sqlite3_stmt* statement, bool includeOCRBoxes) {
    std::vector<FrameRecord> records;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        auto column = [&](int i) { return sqlite3_column_type(statement, i) == SQLITE_NULL; };
        auto text = [&](int i) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(statement, i)))
                     : std::string();
        };
        auto blob = [&](int i) -> ByteView {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, i));
            const int n = sqlite3_column_bytes(statement, i);
            return p && n > 0 ? ByteView(p, static_cast<std::size_t>(n)) : ByteView();
        };

        FrameRecord r;
        r.id = sqlite3_column_int64(statement, 0);
        r.capturedAt = sqlite3_column_double(statement, 1);
        r.episodeID = sqlite3_column_int64(statement, 2);
        r.documentID = sqlite3_column_int64(statement, 3);
        r.appID = text(4);
        r.appName = text(5);

        // A sealed payload that no longer opens never fails the read: the frame comes back without texts.
        const EncryptedDocumentPayload* payload = nullptr;
        if (auto it = decryptedDocCache_.find(r.documentID); it != decryptedDocCache_.end()) {
            payload = &it->second;
        } else if (ByteView sealed = blob(6); !sealed.empty()) {
            if (auto opened = openDocumentPayload(sealed)) {
                cacheDocumentLocked(r.documentID, *opened);
                payload = &decryptedDocCache_[r.documentID];
            }
        }
        if (payload) {
            r.windowTitle = payload->windowTitle;
            r.browserURL = payload->browserURL;
            r.ocrText = payload->ocrText;
            r.tablesMarkdown = payload->tablesMarkdown;
        }

        if (!column(7)) r.chunkFileName = text(7);
        if (ByteView salt = blob(8); !salt.empty()) r.chunkSalt = Bytes(salt.begin(), salt.end());
        if (!column(9)) r.byteOffset = sqlite3_column_int64(statement, 9);
        if (!column(10)) r.byteLength = sqlite3_column_int(statement, 10);
        r.width = sqlite3_column_int(statement, 11);
        r.height = sqlite3_column_int(statement, 12);
        r.lumaDHash = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 13));
        r.maskedSecretCount = sqlite3_column_int(statement, 14);
        if (includeOCRBoxes) {
            if (ByteView sealed = blob(15); !sealed.empty())
                r.ocrBoxes = openLineBoxes(sealed).value_or(std::vector<OCRLineBox>{});
        }
        records.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) throw sql::lastError(sqlite3_db_handle(statement), rc);
    return records;
}

std::vector<FrameRecord> VaultDatabase::recentFrames(std::optional<double> since,
                                                     const std::optional<std::string>& appNameFilter,
                                                     int limit, bool includeOCRBoxes) {
    limit = std::clamp(limit, 1, 500);
    const std::string filter = appNameFilter ? text::trimWhitespace(*appNameFilter) : std::string();

    Lock guard(lock_);
    if (!diskDB_) throw VaultDatabaseError::closedDatabase();
    std::vector<std::string> conditions;
    if (since) conditions.emplace_back("f.captured_at >= ?");
    if (!filter.empty())
        conditions.emplace_back("(e.app_name = ? COLLATE NOCASE OR e.app_bundle_id = ? COLLATE NOCASE)");
    std::string sqlText = includeOCRBoxes ? schema::kFrameQueryWithBoxes : schema::kFrameQueryWithoutBoxes;
    for (std::size_t i = 0; i < conditions.size(); ++i)
        sqlText += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    sqlText += " ORDER BY f.captured_at DESC, f.id DESC LIMIT ?;";

    sql::Statement st(diskDB_.get(), sqlText);
    int index = 1;
    if (since) st.bindDouble(index++, *since);
    if (!filter.empty()) {
        st.bindText(index++, filter);
        st.bindText(index++, filter);
    }
    st.bindInt(index, limit);
    return collectFramesLocked(st.handle(), includeOCRBoxes);
}

int VaultDatabase::sharePictureLocked(std::int64_t frameID, std::span<const std::int64_t> sharedWith) {
    sql::Statement share(diskDB_.get(),
                         "UPDATE frames SET (chunk_id, byte_offset, byte_length, width, height) = "
                         "(SELECT chunk_id, byte_offset, byte_length, width, height FROM frames WHERE id = ?1) "
                         "WHERE id = ?2 AND chunk_id IS NULL "
                         "AND (SELECT chunk_id FROM frames WHERE id = ?1) IS NOT NULL;");
    int shared = 0;
    for (const std::int64_t other : sharedWith) {
        if (other == frameID) continue;
        share.reset();
        share.bindInt64(1, frameID);
        share.bindInt64(2, other);
        share.stepDone();
        shared += sqlite3_changes(diskDB_.get());
    }
    return shared;
}

int VaultDatabase::shareFramePicture(std::int64_t frameID, std::span<const std::int64_t> sharedWith) {
    if (mode_ == OpenMode::readOnly)
        throw VaultDatabaseError::executionFailed(SQLITE_READONLY, "Database opened in read-only mode.");
    Lock guard(lock_);
    requireOpenLocked();
    sql::Transaction transaction(diskDB_.get(), sql::Transaction::Kind::immediate);
    const int shared = sharePictureLocked(frameID, sharedWith);
    transaction.commit();
    return shared;
}

std::optional<FrameRecord> VaultDatabase::attachFramePicture(std::int64_t frameID, const Image& image,
                                                             std::span<const std::int64_t> sharedWith) {
    if (mode_ == OpenMode::readOnly)
        throw VaultDatabaseError::executionFailed(SQLITE_READONLY, "Database opened in read-only mode.");
    const std::optional<FrameRecord> stored = frame(frameID);
    if (!stored || stored->hasImage()) return std::nullopt;
    // Filed under the frame's own time, as insertFrame would have (eviction goes by a chunk's age).
    FrameInsert picture;
    picture.capturedAt = stored->capturedAt;
    picture.image = &image;
    PreparedFrame prepared;
    appendFramePicture(picture, prepared);
    const ChunkWriteReceipt& receipt = *prepared.receipt;

    Lock guard(lock_);
    requireOpenLocked();
    sql::Transaction transaction(diskDB_.get(), sql::Transaction::Kind::immediate);
    const std::int64_t chunkID = upsertChunkLocked(receipt, stored->capturedAt);
    // Only a frame still without a picture: one given a picture meanwhile (or deleted) keeps what it has,
    // and the picture appended above stays in the chunk file with no row pointing at it.
    sql::Statement update(diskDB_.get(),
                          "UPDATE frames SET chunk_id = ?, byte_offset = ?, byte_length = ?, width = ?, height = ? "
                          "WHERE id = ? AND chunk_id IS NULL;");
    update.bindInt64(1, chunkID);
    update.bindInt64(2, receipt.byteOffset);
    update.bindInt(3, receipt.byteLength);
    update.bindInt(4, receipt.width);
    update.bindInt(5, receipt.height);
    update.bindInt64(6, frameID);
    update.stepDone();
    if (sqlite3_changes(diskDB_.get()) != 1) return std::nullopt;  // rolled back with the chunk row
    sharePictureLocked(frameID, sharedWith);
    transaction.commit();

    FrameRecord record = *stored;
    setPictureLocation(record, receipt);
    return record;
}

std::optional<FrameRecord> VaultDatabase::frame(std::int64_t id) {
    Lock guard(lock_);
    if (!diskDB_) throw VaultDatabaseError::closedDatabase();
    sql::Statement st(diskDB_.get(), std::string(schema::kFrameQueryWithBoxes) + " WHERE f.id = ? LIMIT 1;");
    st.bindInt64(1, id);
    auto records = collectFramesLocked(st.handle(), true);
    if (records.empty()) return std::nullopt;
    return std::move(records.front());
}

std::vector<OCRLineBox> VaultDatabase::ocrBoxes(std::int64_t frameID) {
    Lock guard(lock_);
    if (!diskDB_) return {};
    try {
        auto st = sql::Statement::tryPrepare(diskDB_.get(),
                                             "SELECT encrypted_ocr_boxes FROM frames WHERE id = ? LIMIT 1;");
        if (!st) return {};
        st->bindInt64(1, frameID);
        if (st->step() != SQLITE_ROW) return {};
        auto sealed = st->blobAt(0);
        if (!sealed) return {};
        return openLineBoxes(*sealed).value_or(std::vector<OCRLineBox>{});
    } catch (const VaultDatabaseError&) {
        return {};
    }
}

std::optional<Image> VaultDatabase::decodeImage(const FrameRecord& frame) const {
    if (!frame.hasImage()) return std::nullopt;
    return chunkStore_->decodeFrame(*frame.chunkFileName, *frame.chunkSalt, *frame.byteOffset,
                                    *frame.byteLength);
}

std::shared_ptr<const Image> VaultDatabase::decodeSharedImage(const FrameRecord& frame) const {
    if (!frame.hasImage()) return nullptr;
    return chunkStore_->decodeSharedFrame(*frame.chunkFileName, *frame.chunkSalt, *frame.byteOffset,
                                          *frame.byteLength);
}

std::string VaultDatabase::imageUnavailableReason(const FrameRecord& frame) const {
    if (!frame.hasImage()) return "The frame was stored without a picture.";
    const std::string& name = *frame.chunkFileName;
    if (!HEVCChunkStore::isPlainFileName(name)) return "The frame's picture record names no valid chunk file.";
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(chunkStore_->chunksDirectoryURL() / name, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return "The chunk file " + name +
               " that held the picture is gone (removed by storage eviction or deleted); the frame's text "
               "remains.";
    if (ec || status.type() != std::filesystem::file_type::regular)
        return "The chunk file " + name + " that holds the picture cannot be read.";
    return "The picture in chunk file " + name + " cannot be read, decrypted or decoded (the file is damaged).";
}

}  // namespace tavorin::vault
