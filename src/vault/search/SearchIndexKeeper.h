#pragma once

// The vault's side of the sealed search index (docs/ENCRYPTED-INDEX.md): opening it and checking that it
// agrees with the database, keeping it up to date with every stored frame, catching up in the background
// when an open finds it behind, and replacing a file found damaged. VaultDatabase owns one and answers
// its search-index operations through it; nothing else uses it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/ThreadSafety.h"
#include "vault/Sqlite.h"
#include "vault/VaultCrypto.h"
#include "vault/VaultPayloads.h"
#include "vault/search/SealedPageVfs.h"
#include "vault/search/SealedSearchIndex.h"

namespace tavorin::vault {

// Rows of the two index tables (one per indexed document).
struct SearchIndexCounts {
    std::int64_t fullTextRows = 0;
    std::int64_t trigramRows = 0;
    bool operator==(const SearchIndexCounts&) const = default;
};

// How the search index was found: an index file that agreed with the vault (`restored`) or a new or
// private one, and what catching up has added since the open (documents indexed; documents moved to the
// application of their newest frame).
struct SearchIndexFill {
    bool restored = false;
    std::int64_t documentsIndexed = 0;
    std::int64_t appNamesChanged = 0;
    bool operator==(const SearchIndexFill&) const = default;
};

enum class IndexTable { fullText, trigram };

// Threads: the keeper shares the vault's lock and reads the vault's connection under it. Members named
// ...Locked are called with that lock held through `guard` (some release and retake it while they wait);
// the others take it themselves. The background catch-up runs on one process-wide executor with
// connections of its own; the batch's commit timer runs on a thread of its own.
class SearchIndexKeeper {
  public:
    using Lock = UniqueLock;
    using DocumentVectors = std::unordered_map<std::int64_t, std::vector<float>>;

    // `vaultLock` guards `vaultConnection` (the vault's own, empty once the vault is closed); both outlive
    // the keeper.
    SearchIndexKeeper(Mutex& vaultLock, const sql::Connection& vaultConnection,
                      std::filesystem::path databasePath, bool readOnly);
    SearchIndexKeeper(const SearchIndexKeeper&) = delete;
    SearchIndexKeeper& operator=(const SearchIndexKeeper&) = delete;

    // Once, at the vault's open, under the lock and before any other thread sees the vault.
    void useKeysLocked(const SymmetricKey& masterKey, const SymmetricKey& columnKey) REQUIRES(lock_);

    // The index file of a vault.
    std::filesystem::path searchIndexPath() const;

    // ---- The vault's operations (each takes the lock) ----
    void buildSearchIndex();
    SearchIndexCounts searchIndexCounts();
    std::vector<std::int64_t> matchIndexedDocuments(IndexTable table, std::string_view expression, int limit);
    std::optional<SearchIndexFill> searchIndexFill();
    std::string searchIndexDigest();

    // The search index, opened at the open or the first time it is needed; frames a failed batch rolled
    // back out of it are caught up first. Throws closedDatabase when closed, the failure (sql::isBusy)
    // while another connection holds the index file past the wait, and what catching up met (a full
    // disk); the next call tries again.
    SealedSearchIndex& searchIndexLocked(Lock& guard) REQUIRES(lock_);
    // Opens the index file (or a private index). While another connection holds the file past the wait
    // nothing is opened, replaced or built: the index stays closed and the next use tries again.
    void openSearchIndexLocked(Lock& guard) REQUIRES(lock_);
    // After a stored frame: one small round of catching up (the frame and its document) when the index is
    // current; otherwise the background catch-up takes it.
    void keepSearchIndexUpLocked(Lock& guard, std::int64_t documentID,
                                 const EncryptedDocumentPayload& payload) REQUIRES(lock_);
    // Whether stored frames reach the index file (it is open for writing): its catch-up then indexes a
    // batch of them on a thread of its own while the next batch is prepared.
    bool keepsIndexFileUpLocked() const REQUIRES(lock_) {
        return !readOnly_ && index_ && !index_->isPrivate();
    }
    // After a read of the index failed: a damaged file is replaced (read-write) or given up for a private
    // index (read-only), and true is returned. False for any other failure (a busy lock, an I/O error):
    // nothing is replaced, and what the read gave is incomplete.
    bool noteIndexReadFailureLocked(Lock& guard, int code) REQUIRES(lock_);
    // The stored embeddings, read from the index the first time a search has a query vector.
    const DocumentVectors& documentVectorsLocked() REQUIRES(lock_);

    // The vault's close: first the timer (without the lock: its thread may be waiting for it to commit),
    // then, under the lock, the batch is committed, the catch-up stopped and waited for, and the index
    // closed. Nothing is reopened afterwards.
    void stopIndexCommitTimer();
    void closeLocked(Lock& guard) REQUIRES(lock_);

    // The vault's lock, as the lock analysis names it (see VaultDatabase::searchIndexSharesLock).
    Mutex& vaultLock() const RETURN_CAPABILITY(lock_) { return lock_; }

    // Blocks until the catch-ups scheduled so far (by any vault of this process) have run.
    static void waitForIndexCatchUps();

    // The niceness the background catch-up runs at (10 unless set: it yields to capture and to the
    // user's own work). Read when a catch-up starts.
    void setCatchUpNiceness(int niceness) { catchUpNiceness_.store(niceness); }
    // How long the index's connections wait for another connection's lock on the file (sql::kBusyTimeout
    // unless set; frame insertion waits at most kInlineBusyMilliseconds of it). Read when the index, or
    // a catch-up's own connection to it, is opened.
    void setBusyTimeout(std::chrono::milliseconds wait) {
        busyMilliseconds_.store(static_cast<int>(wait.count()));
    }

  private:
    // Search index upkeep.
    std::unique_ptr<SealedSearchIndex> openOrCreateIndexFileLocked(SearchIndexFill& fill) REQUIRES(lock_);
    void fillPrivateIndexLocked(SealedSearchIndex& index, SearchIndexFill& fill) REQUIRES(lock_);
    // Frames kept up inline share one index transaction (FTS5 writes a segment, and SQLite a log frame
    // for every page it touched, at each commit): it is committed after a number of frames, a short time
    // after its first frame (a timer thread), and before anything else reads or writes the index.
    void commitIndexBatchLocked() REQUIRES(lock_);
    void rollbackIndexBatchLocked() REQUIRES(lock_);
    // After frames kept up inline were rolled back out of the index: catches the index up with the vault
    // here, as an open does a small lag (further behind, the background catch-up's job). Throws what the
    // round met; the index is then as it was and the next search tries again.
    void catchUpLostBatchLocked(Lock& guard) REQUIRES(lock_);
    void openIndexFileLocked(Lock& guard) REQUIRES(lock_);
    void armIndexCommitTimer();
    void startIndexCatchUpLocked(bool repairEpisodes) REQUIRES(lock_);
    struct IndexCatchUpJob;
    struct CatchUpTicket;
    void runIndexCatchUp(const std::shared_ptr<CatchUpTicket>& ticket);
    // One round of the background catch-up; false when it is over (caught up, stopped or failed).
    bool indexCatchUpRound(IndexCatchUpJob& job);
    // Waits (releasing the lock) until no background catch-up of this vault is queued or running rounds;
    // ...ForCatchUpJobEnd also until the last job has closed its connections. Neither waits on the
    // catch-up's own thread.
    void waitForIndexCatchUpLocked(Lock& guard) REQUIRES(lock_);
    void waitForCatchUpJobEndLocked(Lock& guard) REQUIRES(lock_);
    void replaceDamagedIndexLocked(Lock& guard) REQUIRES(lock_);
    void closeSearchIndexLocked(Lock& guard) REQUIRES(lock_);
    void requireOpenLocked() const REQUIRES(lock_);

    Mutex& lock_;                                      // the vault's
    const sql::Connection& diskDB_ GUARDED_BY(lock_);  // the vault's connection
    const std::filesystem::path databasePath_;
    const bool readOnly_;
    // Set by useKeysLocked, never changed after.
    std::optional<SymmetricKey> masterKey_ GUARDED_BY(lock_);
    std::optional<SymmetricKey> columnKey_ GUARDED_BY(lock_);
    std::shared_ptr<SealedPageVfs> indexVfs_ GUARDED_BY(lock_);

    bool closed_ GUARDED_BY(lock_) = false;
    std::unique_ptr<SealedSearchIndex> index_ GUARDED_BY(lock_);
    // The index holds everything stored so far, so each stored frame keeps it so with one small round.
    bool indexCurrent_ GUARDED_BY(lock_) = false;
    // A read or write of the index file failed on damage: replace it.
    bool indexDamaged_ GUARDED_BY(lock_) = false;
    // Frames kept up inline were rolled back out of the index (a commit that failed on a full disk, a
    // round that met the index busy): the vault holds frames the index lacks, which the next search
    // catches up before it reads (frames stored meanwhile start the background catch-up, as whenever the
    // index is behind; a search must not wait for that, nor for a next frame, to find them).
    bool batchLost_ GUARDED_BY(lock_) = false;
    // Why the last open gave no index: another connection held the file past the wait.
    std::optional<VaultDatabaseError> openBusy_ GUARDED_BY(lock_);
    // Ends when a catch-up job has closed its connections.
    struct CatchUpTicket {
        Mutex mutex;
        std::condition_variable ended;
        bool done GUARDED_BY(mutex) = false;
    };
    struct IndexCatchUp {
        bool scheduled = false;  // a background catch-up is queued or running rounds
        bool stop = false;
        bool repairEpisodes = false;            // the next round also checks every episode's name
        std::shared_ptr<CatchUpTicket> ticket;  // of the latest job
        std::optional<std::chrono::steady_clock::time_point> lastFailure;
    } catchUp_ GUARDED_BY(lock_);
    std::condition_variable catchUpChanged_;
    DocumentVectors documentVectors_ GUARDED_BY(lock_);
    bool documentVectorsLoaded_ GUARDED_BY(lock_) = false;
    std::optional<SearchIndexFill> indexFill_ GUARDED_BY(lock_);
    int indexBatchFrames_ GUARDED_BY(lock_) = 0;  // frames in the index's open transaction

    // The batch's commit timer: its own mutex (never held with `lock_` taken inside it, so the thread can
    // take `lock_` to commit); declared last so that it stops before anything it uses is destroyed.
    struct IndexCommitTimer {
        Mutex mutex;
        std::condition_variable_any wake;
        std::optional<std::chrono::steady_clock::time_point> due GUARDED_BY(mutex);
        std::jthread thread;
    } commitTimer_;
    std::atomic<int> catchUpNiceness_{10};
    std::atomic<int> busyMilliseconds_{static_cast<int>(sql::kBusyTimeout.count())};
    std::chrono::milliseconds busyTimeout() const {
        return std::chrono::milliseconds(busyMilliseconds_.load());
    }
};

}  // namespace tavorin::vault
