#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/Image.h"
#include "util/ThreadSafety.h"
#include "vault/chunks/HEVCChunkStore.h"
#include "vault/Records.h"
#include "vault/search/SearchRanking.h"
#include "vault/VaultCrypto.h"
#include "vault/VaultDatabaseError.h"
#include "vault/VaultKeyProvider.h"
#include "vault/VaultPayloads.h"
#include "vault/search/SealedSearchIndex.h"
#include "vault/search/SearchIndexKeeper.h"
#include "vault/search/SearchIndexSync.h"
#include "vault/Sqlite.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tavorin::vault {

// One captured frame to store. `image` is not owned and only read during the call; null stores a frame
// without a picture.
struct FrameInsert {
    double capturedAt = 0;  // seconds since 1970-01-01 UTC
    std::string appID;
    std::string appName;
    std::string windowTitle;
    std::optional<std::string> browserURL;
    std::string ocrText;
    std::optional<std::string> tablesMarkdown;
    std::vector<OCRLineBox> ocrBoxes;
    const Image* image = nullptr;
    std::uint64_t lumaDHash = 0;
    int maskedSecretCount = 0;  // secrets found in the line boxes, painted over or not
};

// The one storage object of a vault: a disk database whose texts, titles, addresses and line boxes are
// sealed with the vault's column key, full-text indexes over the decrypted texts in a database of their
// own whose every page is sealed (SealedSearchIndex, docs/ENCRYPTED-INDEX.md), and the vault's encrypted
// chunk files of frame images.
//
// Synchronous and safe to call from any thread: one lock serialises all access to the connections and the
// caches. The chunk store has its own lock; the two are never held at the same time (frame insertion
// appends the image before it takes the database lock).
//
// Errors: VaultDatabaseError; errors of the crypto layer and of the chunk store pass through unchanged; an
// error of the key provider while opening becomes VaultDatabaseError::encryptionError.
class VaultDatabase : public std::enable_shared_from_this<VaultDatabase> {
  public:
    enum class OpenMode {
        readWriteCreate,  // create what is missing; read and write
        readOnly,         // the database file must exist; nothing is ever written or created
    };

    // When the search index is opened.
    enum class IndexBuild {
        atOpen,      // before the open returns
        onFirstUse,  // the first time an operation needs it (a process that only lists or reads frames
                     // never touches it; a read-write vault keeps it up to date only once it is open)
    };

    // Opens (and in read-write mode creates) the vault at `databasePath`; its chunk files go to
    // `chunksDirectory`, or "Chunks" beside the database file. The master key comes from `keyProvider`: a
    // vault that does not exist yet gets a new key on its first read-write open; an existing vault only
    // ever opens with the stored key, never with a new one.
    // No text embedding model exists on this platform: whatever `enableSemanticEmbeddings` says, documents
    // get no vector and the semantic search leg stays inactive (vectors already stored are still loaded).
    static std::shared_ptr<VaultDatabase> open(const std::filesystem::path& databasePath,
                                               const std::optional<std::filesystem::path>& chunksDirectory,
                                               OpenMode mode, VaultKeyProvider& keyProvider,
                                               bool enableSemanticEmbeddings = false,
                                               IndexBuild indexBuild = IndexBuild::atOpen);
    ~VaultDatabase();
    VaultDatabase(const VaultDatabase&) = delete;
    VaultDatabase& operator=(const VaultDatabase&) = delete;

    // $XDG_DATA_HOME/Tavorin (0700) with "vault.sqlite", "Chunks" and "mcp.sock" (the names are
    // VaultLayout's). Computed on each call; create nothing.
    static std::filesystem::path defaultVaultDirectory();
    static std::filesystem::path defaultDatabasePath();
    static std::filesystem::path defaultChunksDirectory();
    static std::filesystem::path defaultMCPSocketPath();

    const std::filesystem::path& databasePath() const { return databasePath_; }
    const std::filesystem::path& chunksDirectory() const { return chunksDirectory_; }
    OpenMode mode() const { return mode_; }
    HEVCChunkStore& chunkStore() const { return *chunkStore_; }

    // Closes both connections and empties the caches; any number of calls. There is no reopening.
    void close();
    bool isClosed();

    // The disk database's journal mode in lower case ("wal"); throws closedDatabase after close().
    std::string journalMode();

    // Stores one frame: every text is secret-redacted and NFC-normalised, the image goes to the chunk
    // files (before the database lock is taken), texts and line boxes are sealed, the episode continued
    // or started, the document reused or written and indexed. Returns the frame as stored.
    // The frame's rows are written in one transaction: when the insert throws, none of them is stored
    // (its picture may stay in the chunk file, where no row points at it).
    // A read-only vault refuses with executionFailed(8, "Database opened in read-only mode.").
    FrameRecord insertFrame(const FrameInsert& frame);
    // Stores frames as insertFrame stores each, in the order given, all in one transaction: for filling a
    // vault with many frames at once (an import, a bench's seeding) without a commit per frame. The texts
    // of several frames are redacted and sealed at once on worker threads; pictures go to the chunk files
    // in order. When it throws, no row of any of them is stored. Returns the frames as stored.
    std::vector<FrameRecord> insertFrames(std::span<const FrameInsert> frames);
    // Gives a frame stored without a picture the picture it showed, stored as insertFrame stores one (a
    // frame's picture can be put off: while the user types, only the newest is kept), and shows the same
    // picture for the frames of `sharedWith` that have none (the earlier frames of that typing, whose own
    // pictures were not kept). The picture goes to the chunk files before the database lock is taken; the
    // rows are updated in one transaction. Returns the frame as it is now, or nothing when no such frame
    // exists or it has a picture already (a frame's picture is never replaced; then nothing changes). A
    // read-only vault refuses as insertFrame does.
    std::optional<FrameRecord> attachFramePicture(std::int64_t frameID, const Image& image,
                                                  std::span<const std::int64_t> sharedWith = {});
    // Shows the picture of frame `frameID` for the frames of `sharedWith` that have none; frames that have
    // a picture, and every frame when `frameID` has none, stay as they are. Returns how many now show it.
    int shareFramePicture(std::int64_t frameID, std::span<const std::int64_t> sharedWith);
    // How many frames insertFrame and insertFrames have stored through this object since it was opened
    // (counted once they are committed and indexed). A reader that remembers it learns without a query
    // whether frames arrived since: the timeline panel follows new frames this way while it is open.
    std::uint64_t storedFrameCount() const { return storedFrames_.load(std::memory_order_acquire); }

    // The newest frames, newest first (equal times: higher id first): optionally only those captured at
    // or after `since` (seconds since 1970) and of one application, matched by its name or bundle
    // identifier ignoring ASCII case over the whole string (a filter of only white space is none).
    // `limit` is clamped to 1...500; line boxes only when asked for.
    std::vector<FrameRecord> recentFrames(std::optional<double> since = std::nullopt,
                                          const std::optional<std::string>& appNameFilter = std::nullopt,
                                          int limit = 100, bool includeOCRBoxes = false);
    // The frame with its line boxes, or nothing when no frame has that id.
    std::optional<FrameRecord> frame(std::int64_t id);
    // The frame's line boxes; every failure (closed, no such frame, nothing stored, damaged) gives none.
    std::vector<OCRLineBox> ocrBoxes(std::int64_t frameID);
    // The frame's picture from its chunk file, or nothing (no picture, evicted, unreadable). No lock.
    std::optional<Image> decodeImage(const FrameRecord& frame) const;
    // The same picture, shared with the chunk store's cache instead of copied (see decodeSharedFrame).
    std::shared_ptr<const Image> decodeSharedImage(const FrameRecord& frame) const;
    // Why `decodeImage` gave nothing, in words for an agent or a person: the frame has no picture, its
    // chunk file is gone (storage eviction, or removed by hand), or the file is there but its record cannot
    // be read, opened or decoded. Looks only at the file system. No lock.
    std::string imageUnavailableReason(const FrameRecord& frame) const;

    // ---- Search index ----
    //
    // The index lives in "vault.sqlite-search" beside the database, sealed page by page under a key from
    // the master key. Opening it costs a few lookups whatever its size: it must agree with the vault (an
    // index of another vault, or one ahead of a vault that lost its last commits to a power cut, is
    // replaced). A read-write vault keeps it up to date with every stored frame; when an open finds it
    // behind (a crash, another process writing without it, a new index), a background thread with
    // connections of its own catches up while searches read what is indexed so far. A read-only vault never
    // writes it: it searches it as it is, or, when there is no usable index file, builds a private index in
    // memory from every document before the first search.

    using SearchIndexCounts = vault::SearchIndexCounts;
    // Opens the search index if that was deferred and, in a read-write vault, brings it up to date with
    // everything stored so far: runs the catch-up in this thread, or waits for the background one.
    void buildSearchIndex();
    // The niceness of this vault's background catch-up (10 unless set: it yields to capture and to the
    // user's own work). For benches that build a large index and have nothing else to do meanwhile.
    void setIndexCatchUpNiceness(int niceness) { searchIndex_.setCatchUpNiceness(niceness); }
    // How long the search index waits for another process's lock on its file before an operation gives
    // up (3 s unless set; frame insertion waits at most 1 s of it). Applies to the index's next open (the
    // first use with IndexBuild::onFirstUse). For tests, which need not wait seconds for a lock they hold.
    void setSearchIndexBusyTimeout(std::chrono::milliseconds wait) { searchIndex_.setBusyTimeout(wait); }
    // Rows of the two index tables (one per indexed document). Opens the index if that was deferred.
    SearchIndexCounts searchIndexCounts();
    // Document ids matching an FTS5 expression in one of the two tables, best BM25 first (at most
    // `limit`); a malformed expression gives none. Opens the index if that was deferred.
    using IndexTable = vault::IndexTable;
    std::vector<std::int64_t> matchIndexedDocuments(IndexTable table, std::string_view expression,
                                                    int limit = 120);

    // The index file of this vault.
    std::filesystem::path searchIndexPath() const;
    // How the search index was found: an index file that agreed with the vault (`restored`) or a new or
    // private one, and what catching up has added since the open (documents indexed; documents moved to
    // the application of their newest frame). Nothing before the index is opened. For diagnostics and
    // tests.
    using SearchIndexFill = vault::SearchIndexFill;
    std::optional<SearchIndexFill> searchIndexFill();
    // A digest of everything searches can see in the index (see SealedSearchIndex::contentDigest), for
    // tests. Opens the index if that was deferred.
    std::string searchIndexDigest();

    // Sets the modes of the database file and its "-wal" and "-shm" files (those that exist) to 0600.
    static void enforceFilePermissions(const std::filesystem::path& databasePath);

    // ---- Search, status, daily summary, eviction, legacy import ----
    // (search/VaultSearch.cpp, VaultStatus.cpp, chunks/ChunkEviction.cpp, LegacyImport.cpp)

    // The frames that best match a free-text query, best first, with relevanceRank set and no line boxes:
    // a word leg and a substring leg over the search index, fused by reciprocal rank, each document
    // represented by its newest frame, weighted by recency. Unfiltered, each leg reads its 120 best rows.
    // With an application filter (name or application id, whole string, ASCII case ignored) or a
    // `since` bound, the legs are read to their end and each document is represented by its newest frame
    // that meets them, so the filter's matches are found however far down the unfiltered ranking puts
    // them. A leg whose expression matches more documents than searchLegBound() ranks only the newest
    // that many of them (highest document ids), each of its words weighed alike; with as many matches or
    // fewer it ranks them all, as bm25 ranks them.
    // `limit` is clamped to 1...200. A query of any shape gives results or the empty list; a closed
    // database (closedDatabase), a failing frame read (executionFailed) and a stop requested on `stop`
    // (executionFailed with SQLITE_INTERRUPT: the search ends early, its reads interrupted) throw; so do
    // an index file another process holds locked past the wait (executionFailed with SQLITE_BUSY: the
    // file is kept, and the next search tries again) and an index that cannot take back the frames a
    // failed commit of its own rolled out of it (a full disk), rather than answer without them.
    std::vector<FrameRecord> search(std::string_view query,
                                    const std::optional<std::string>& appNameFilter = std::nullopt,
                                    std::optional<double> since = std::nullopt, int limit = 20,
                                    std::stop_token stop = {});
    // How many matches of one leg a search ranks at most (ranking::newestMatchBound unless set; values
    // below 1 mean no bound). For tests and benches.
    int searchLegBound() const { return searchLegBound_.load(); }
    void setSearchLegBound(int bound) { searchLegBound_.store(bound); }
    // What a query of one or two characters shows: among the newest `scanBound` frames (newest first,
    // equal times higher id first), those with a word that starts with the query's first token (case and
    // accents ignored, words cut as the word index cuts them), each document once (its newest frame), at
    // most `limit` (clamped to 1...500). Nothing for a query without a token. Throws closedDatabase, and
    // executionFailed (SQLITE_INTERRUPT) when a stop is requested on `stop`.
    std::vector<FrameRecord> newestFramesWithWordStarting(std::string_view query, int limit,
                                                          int scanBound = ranking::shortQueryScanBound,
                                                          std::stop_token stop = {});
    // What a query being typed shows while its last word has at most `shortWord` characters after other
    // words ("pipeline s"): the frames `search` ranks for the words before it, keeping those with a word
    // that starts with the last one (matched as newestFramesWithWordStarting matches), best first, at most
    // `limit`. Such a start stands for thousands of words, which the index would merge over the whole
    // history at every letter; the words before it pick the candidates instead, so a frame that search
    // puts below its 200 best for them is not shown. Any other query: search, unfiltered. Throws as
    // search does.
    std::vector<FrameRecord> searchAsTyped(std::string_view query, int limit, int shortWord,
                                           std::stop_token stop = {});
    // Weighs the words of `query` before its last one (all of them when it ends in a space) in both legs of
    // the search index, as a search of them and a word after them weighs them, and keeps the weights while
    // the index is unchanged. The panel calls it between keystrokes: each letter of the next word searches
    // anew, and a search replaced by the next letter before its end keeps none of its own weighing. Holds
    // the vault's lock until it is done or `stop` is requested; fails silently (it only prepares). Nothing
    // for an unbounded search, which weighs through SQLite's own ranking.
    void weighWordsBeforeLast(std::string_view query, std::stop_token stop);
    // The FTS5 expression for a query: at most 24 tokens of letters, marks, digits and "_-@./#:", each
    // quoted, the last as a prefix; nothing when the query holds no usable token.
    static std::optional<std::string> sanitizeFTS5Query(std::string_view text);
    // The substring terms of a query: its runs of letters, marks and digits of 3 characters or more.
    static std::vector<std::string> extractTrigramTerms(std::string_view text);

    // Counts, sizes, latest capture and recent applications. `storageCapBytes` defaults to 25 GB.
    VaultStatusSnapshot statusSnapshot(std::optional<std::int64_t> storageCapBytes = std::nullopt);
    // One summary per application (keyed by application id, else name) of every frame captured on the
    // local calendar day that contains `date` (seconds since 1970), busiest first.
    std::vector<DailyEpisodeSummary> dailySummary(double date);
    // Application names, most recently active first; `limit` clamped to 1...100.
    std::vector<std::string> distinctAppNames(int limit);

    // When the chunk files take more than `thresholdBytes`, removes the oldest ones until they take at
    // most `targetBytes` (or nothing is left to remove). Frames of removed files keep their rows, texts
    // and place in search and lose only their picture. Returns the number of files actually removed; a
    // read-only vault removes nothing. Throws closedDatabase.
    int evictOldestChunksIfExceeding(std::int64_t thresholdBytes, std::int64_t targetBytes);

    // Carries a legacy unencrypted "memory.sqlite" (with its "Thumbnails") beside the database into the
    // vault, then removes it. Rows already carried over are never stored twice, so an import that stopped
    // part-way resumes at the next call. A read-write open runs it once in the background.
    void migrateLegacyMemorySQLiteIfPresent();
    // Blocks until the background work scheduled so far (legacy imports, search index catch-ups) has run:
    // afterwards no thread of the vault's is inside SQLite (as a fork() in a test needs).
    static void waitForBackgroundTasks();

  private:
    struct PrivateTag {};

  public:
    VaultDatabase(PrivateTag, const std::filesystem::path& databasePath,
                  const std::optional<std::filesystem::path>& chunksDirectory, OpenMode mode,
                  IndexBuild indexBuild);

  private:
    using Lock = UniqueLock;

    void openConnections(VaultKeyProvider& keyProvider);
    // The new vault's key, or every stored key for an existing vault (never a new one).
    static StoredMasterKeys loadMasterKeys(VaultKeyProvider& keyProvider, bool vaultExists);
    void useMasterKey(const SymmetricKey& masterKey);
    void openDiskReadOnly() REQUIRES(lock_);
    void openDiskReadOnlyAsItIs() REQUIRES(lock_);
    // A read-only connection to the database file, waiting for locks; with the shared-memory file opened
    // read-only once openDiskReadOnly found that it cannot be made or grown. Throws openFailed.
    sql::Connection openReadConnection() const REQUIRES(lock_);
    void openDiskReadWrite() REQUIRES(lock_);
    bool masterKeyOpensSealedDataLocked() REQUIRES(lock_);
    // Takes the first candidate that opens the vault's sealed data; throws encryptionError otherwise.
    void chooseMasterKeyLocked(const StoredMasterKeys& candidates) REQUIRES(lock_);
    void closeLocked() REQUIRES(lock_);
    // The search index keeper was given lock_ and guards its state with it, but the lock analysis cannot
    // see that its reference and this member are one mutex: called under lock_, this tells it so (and
    // checks that they are) before the keeper's ...Locked members are called.
    void searchIndexSharesLock() REQUIRES(lock_) ASSERT_CAPABILITY(searchIndex_.vaultLock());
    // The vault's connection for the rooms that keep a reference to it and use it only under lock_.
    const sql::Connection& connectionForRooms() const NO_THREAD_SAFETY_ANALYSIS { return diskDB_; }
    void requireOpenLocked() const REQUIRES(lock_);

    std::int64_t upsertEpisodeLocked(double capturedAt, const std::string& appID,
                                     const std::string& appName, const Bytes& encryptedMeta) REQUIRES(lock_);
    std::pair<std::int64_t, bool> upsertDocumentLocked(const std::string& documentKey, double createdAt,
                                                       const Bytes& encryptedPayload,
                                                       const std::optional<Bytes>& encryptedEmbedding)
        REQUIRES(lock_);
    std::int64_t upsertChunkLocked(const ChunkWriteReceipt& receipt, double createdAt) REQUIRES(lock_);
    void cacheDocumentLocked(std::int64_t documentID, const EncryptedDocumentPayload& payload) REQUIRES(lock_);

    // Frame insertion in its steps (VaultDatabase.cpp): the texts made ready with no lock held, the
    // picture appended to the chunk files, the rows written inside the caller's transaction, and the
    // record handed back.
    struct PreparedFrame;
    PreparedFrame prepareFrameTexts(const FrameInsert& frame) const;
    void appendFramePicture(const FrameInsert& frame, PreparedFrame& prepared);
    void writeFrameRowsLocked(PreparedFrame& prepared) REQUIRES(lock_);
    int sharePictureLocked(std::int64_t frameID, std::span<const std::int64_t> sharedWith) REQUIRES(lock_);
    static FrameRecord storedRecord(PreparedFrame& prepared);

    // Reads rows of the sixteen-column frame query into records, opening sealed texts (through the
    // document cache) and, when asked, line boxes.
    std::vector<FrameRecord> collectFramesLocked(sqlite3_stmt* statement, bool includeOCRBoxes) REQUIRES(lock_);
    std::optional<EncryptedDocumentPayload> openDocumentPayload(ByteView sealed) const;
    std::optional<std::vector<OCRLineBox>> openLineBoxes(ByteView sealed) const;

    // Search, summary and import helpers (search/VaultSearch.cpp, VaultStatus.cpp, LegacyImport.cpp).
    std::optional<std::vector<float>> computeEmbeddingVector(std::string_view text) const;
    const EncryptedDocumentPayload* documentPayloadLocked(std::int64_t documentID, ByteView sealed)
        REQUIRES(lock_);
    void scheduleLegacyImport();
    // Frame ids of the first `wanted` documents of `fused` (in its order) that have a frame meeting the
    // filters, each its newest such frame; read in the database, a slice of documents at a time.
    std::vector<std::int64_t> newestQualifyingFramesLocked(const std::vector<ranking::FusedDocument>& fused,
                                                           std::size_t wanted, std::optional<double> since,
                                                           const std::string& filter) REQUIRES(lock_);

    std::filesystem::path databasePath_;
    std::filesystem::path chunksDirectory_;
    OpenMode mode_;
    IndexBuild indexBuild_;
    std::unique_ptr<HEVCChunkStore> chunkStore_;
    std::optional<SymmetricKey> masterKey_;
    std::optional<SymmetricKey> columnKey_;
    std::optional<SymmetricKey> documentKeyHashKey_;

    Mutex lock_;
    sql::Connection diskDB_ GUARDED_BY(lock_);
    // Set while opening read-only (before any other thread can see the vault), never changed after.
    bool readOnlySharedMemory_ GUARDED_BY(lock_) = false;
    std::unordered_map<std::int64_t, EncryptedDocumentPayload> decryptedDocCache_ GUARDED_BY(lock_);

    // The search index's upkeep (search/SearchIndexKeeper.cpp). It shares `lock_` and reads `diskDB_`,
    // and stops its threads before either is destroyed: declared after both.
    SearchIndexKeeper searchIndex_;
    std::atomic<int> searchLegBound_{ranking::newestMatchBound};
    std::atomic<std::uint64_t> storedFrames_{0};
};

}  // namespace tavorin::vault
