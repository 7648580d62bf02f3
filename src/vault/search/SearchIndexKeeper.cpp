#include "vault/search/SearchIndexKeeper.h"

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

#include "util/Executor.h"
#include "vault/search/SealedPageVfs.h"
#include "vault/Sqlite.h"
#include "vault/search/SearchIndexSync.h"

namespace tavorin::vault {

namespace {

// After a stored frame: that frame and its document, with room for a few that another process stored.
constexpr SearchIndexSync::Budget kInlineBudget{8, 256};
// What an open catches up before it returns; a process that died leaves at most a few frames behind.
constexpr SearchIndexSync::Budget kOpenBudget{64, 4096};
// A background round: one index transaction. Between rounds searches see the new rows and a close stops
// the catch-up.
constexpr SearchIndexSync::Budget kBackgroundBudget{1024, 65536};
// Frames kept up inline per index transaction, and the longest a frame waits in an open one. A crash loses
// at most the open batch from the index, which the next open catches up before it returns.
constexpr int kBatchFrames = 64;
static_assert(kBatchFrames <= 64, "an open catches up at most kOpenBudget documents before it returns");
constexpr auto kBatchDelay = std::chrono::milliseconds(250);
// A catch-up that failed (another writer held the index too long, a full disk) is tried again after this.
constexpr auto kRetryAfterFailure = std::chrono::seconds(30);
// How long frame insertion waits for another process writing the index before it leaves the frame to
// the background catch-up.
constexpr int kInlineBusyMilliseconds = 1000;

// Catch-ups run one at a time, at low priority, off every caller's thread. A child process made by fork()
// has none of its parent's threads, so it gets an executor of its own (the parent's copy is left alone:
// its thread cannot be joined here).
SerialExecutor& catchUpExecutor() {
    static std::mutex mutex;
    static SerialExecutor* executor = nullptr;
    static pid_t owner = 0;
    std::lock_guard guard(mutex);
    if (!executor || owner != ::getpid()) {
        executor = new SerialExecutor();
        owner = ::getpid();
    }
    return *executor;
}

// Read errors that mean the index file itself is damaged (a page that does not authenticate, a tree
// SQLite finds inconsistent), as opposed to a busy or full disk.
bool indexDamaged(int code) {
    const int primary = code & 0xff;
    return code == SQLITE_IOERR_DATA || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::optional<sql::Connection> openVaultReader(const std::filesystem::path& path) {
    return sql::tryOpenWaitingForLocks(path.string(), {.flags = SQLITE_OPEN_READONLY});
}

}  // namespace

SearchIndexKeeper::SearchIndexKeeper(Mutex& vaultLock, const sql::Connection& vaultConnection,
                                     std::filesystem::path databasePath, bool readOnly)
    : lock_(vaultLock), diskDB_(vaultConnection), databasePath_(std::move(databasePath)), readOnly_(readOnly) {}

void SearchIndexKeeper::useKeysLocked(const SymmetricKey& masterKey, const SymmetricKey& columnKey) {
    masterKey_ = masterKey;
    columnKey_ = columnKey;
    indexVfs_ = std::make_shared<SealedPageVfs>(masterKey);
}

std::filesystem::path SearchIndexKeeper::searchIndexPath() const {
    return SealedSearchIndex::pathFor(databasePath_);
}

void SearchIndexKeeper::requireOpenLocked() const {
    if (!diskDB_) throw VaultDatabaseError::closedDatabase();
}

// ---- Opening ----

SealedSearchIndex& SearchIndexKeeper::searchIndexLocked(Lock& guard) {
    requireOpenLocked();
    bool tried = false;
    if (!index_) {
        tried = true;
        openSearchIndexLocked(guard);
    }
    if (indexDamaged_) replaceDamagedIndexLocked(guard);
    // What frames kept up since the last commit, for the second connection (and other processes) to see.
    commitIndexBatchLocked();
    if (index_ && batchLost_) catchUpLostBatchLocked(guard);
    // Closed by a batch that could not be rolled back: opened again, which catches up what it lacks.
    if (!index_ && !tried) openSearchIndexLocked(guard);
    if (!index_) {
        // The file is busy (one wait per call is enough): said so, rather than answered from nothing.
        if (openBusy_) throw *openBusy_;
        throw VaultDatabaseError::executionFailed(SQLITE_BUSY, "the search index is in use");
    }
    return *index_;
}

void SearchIndexKeeper::fillPrivateIndexLocked(SealedSearchIndex& index, SearchIndexFill& fill) {
    const SearchIndexSync sync(*columnKey_);
    for (;;) {
        const auto progress = sync.advance(diskDB_.get(), index, kBackgroundBudget);
        fill.documentsIndexed += progress.documentsIndexed;
        fill.appNamesChanged += progress.documentsRenamed;
        if (progress.caughtUp) return;
    }
}

std::unique_ptr<SealedSearchIndex> SearchIndexKeeper::openOrCreateIndexFileLocked(SearchIndexFill& fill) {
    const std::filesystem::path path = searchIndexPath();
    const auto state = SealedPageVfs::inspect(path, *masterKey_);
    std::unique_ptr<SealedSearchIndex> index;
    if (state == SealedPageVfs::FileState::sealed) {
        try {
            index =
                SealedSearchIndex::open(path, indexVfs_, SealedSearchIndex::Access::readWrite, busyTimeout());
            if (index && !SearchIndexSync::agrees(diskDB_.get(), *index)) index.reset();
        } catch (const VaultDatabaseError& e) {
            // Held by another connection past the wait: kept as it is, for the next use to open.
            if (sql::isBusy(e.code())) throw;
            index.reset();
        } catch (const std::exception&) {
            index.reset();
        }
        if (index) {
            fill.restored = true;
            return index;
        }
    }
    // Missing, damaged, of another format, of another vault or key, or ahead of a vault that lost its last
    // commits: a new, empty one, filled from the vault.
    try {
        if (state != SealedPageVfs::FileState::missing) SealedSearchIndex::removeFiles(path);
        SealedSearchIndex::create(path, indexVfs_, *masterKey_);  // false: another process made it just now
        index = SealedSearchIndex::open(path, indexVfs_, SealedSearchIndex::Access::readWrite, busyTimeout());
        if (index && SearchIndexSync::agrees(diskDB_.get(), *index)) return index;
    } catch (const VaultDatabaseError& e) {
        if (sql::isBusy(e.code())) throw;  // another process made it just now and holds it
    } catch (const std::exception&) {
    }
    // No index file can be had here (a full disk, a directory we may not write): a private one in memory.
    return SealedSearchIndex::inMemory();
}

void SearchIndexKeeper::openSearchIndexLocked(Lock& guard) {
    try {
        openIndexFileLocked(guard);
        openBusy_.reset();
    } catch (const VaultDatabaseError& e) {
        if (!sql::isBusy(e.code())) throw;
        // Another connection holds the file past the wait (another process's checkpoint or a connection
        // in exclusive locking mode): a file in use is no damaged one. It is neither replaced nor given up
        // for a private index (either is a build from every document, half an hour at a million, while
        // the other process may have the file open); the next use opens it, and catches up what was
        // stored meanwhile.
        index_.reset();
        indexCurrent_ = false;
        openBusy_ = e;
    }
}

void SearchIndexKeeper::openIndexFileLocked(Lock& guard) {
    (void)guard;
    SearchIndexFill fill;
    const std::filesystem::path path = searchIndexPath();
    std::unique_ptr<SealedSearchIndex> index;
    if (readOnly_) {
        // Never written from here: the index file as it is, or a private one built from every document.
        if (SealedPageVfs::inspect(path, *masterKey_) == SealedPageVfs::FileState::sealed) {
            try {
                index = SealedSearchIndex::open(path, indexVfs_, SealedSearchIndex::Access::readOnly,
                                                busyTimeout());
                if (index && !SearchIndexSync::agrees(diskDB_.get(), *index)) index.reset();
            } catch (const VaultDatabaseError& e) {
                if (sql::isBusy(e.code())) throw;
                index.reset();
            } catch (const std::exception&) {
                index.reset();
            }
        }
        if (index) {
            fill.restored = true;
        } else {
            index = SealedSearchIndex::inMemory();
            fillPrivateIndexLocked(*index, fill);
        }
        index_ = std::move(index);
        indexFill_ = fill;
        return;
    }

    index = openOrCreateIndexFileLocked(fill);
    if (index->isPrivate()) {
        fillPrivateIndexLocked(*index, fill);
        index_ = std::move(index);
        indexFill_ = fill;
        indexCurrent_ = true;
        return;
    }
    index->setBusyTimeout(std::min(kInlineBusyMilliseconds, busyMilliseconds_.load()));
    index_ = std::move(index);
    indexFill_ = fill;
    indexCurrent_ = false;
    try {
        // A small lag (a process that died a moment after storing a frame) is caught up before the open
        // returns; a large one (a new index of a large vault) in the background.
        const auto end = SearchIndexSync::vaultEnd(diskDB_.get());
        const auto marks = index_->marks();
        if (end.documentID - marks.documentID <= kOpenBudget.documents &&
            end.frameID - marks.frameID <= kOpenBudget.frames) {
            const auto progress = SearchIndexSync(*columnKey_).advance(diskDB_.get(), *index_, kOpenBudget);
            indexFill_->documentsIndexed += progress.documentsIndexed;
            indexFill_->appNamesChanged += progress.documentsRenamed;
            indexCurrent_ = progress.caughtUp;
        }
    } catch (const std::exception&) {
        indexCurrent_ = false;  // the background catch-up tries again
    }
    // The episodes' names are checked in the background either way.
    startIndexCatchUpLocked(true);
}

// ---- Keeping it up to date ----

void SearchIndexKeeper::keepSearchIndexUpLocked(Lock& guard, std::int64_t documentID,
                                            const EncryptedDocumentPayload& payload) {
    if (!index_ || readOnly_) return;
    if (indexDamaged_) {
        replaceDamagedIndexLocked(guard);
        return;
    }
    if (!indexCurrent_) {
        startIndexCatchUpLocked(false);
        return;
    }
    bool caughtUp = false;
    try {
        if (!index_->inTransaction()) index_->begin();
        caughtUp = SearchIndexSync(*columnKey_)
                       .advance(diskDB_.get(), *index_, kInlineBudget,
                                SearchIndexSync::KnownDocument{documentID, &payload})
                       .caughtUp;
        ++indexBatchFrames_;
    } catch (const VaultDatabaseError& e) {
        // The whole batch goes (a round that throws may have done part of its work): catching up adds
        // its frames again.
        rollbackIndexBatchLocked();
        if (indexDamaged(e.code())) {
            replaceDamagedIndexLocked(guard);
            return;
        }
    } catch (const std::exception&) {
        rollbackIndexBatchLocked();
    }
    if (caughtUp) {
        if (indexBatchFrames_ >= kBatchFrames) {
            commitIndexBatchLocked();
        } else if (indexBatchFrames_ == 1) {
            armIndexCommitTimer();
        }
        return;
    }
    indexCurrent_ = false;
    startIndexCatchUpLocked(false);
}

void SearchIndexKeeper::commitIndexBatchLocked() {
    indexBatchFrames_ = 0;
    if (!index_ || !index_->inTransaction()) return;
    try {
        index_->commit();
    } catch (const std::exception&) {
        rollbackIndexBatchLocked();  // the next frame stored starts the catch-up
    }
}

void SearchIndexKeeper::rollbackIndexBatchLocked() {
    indexBatchFrames_ = 0;
    indexCurrent_ = false;
    batchLost_ = true;
    if (!index_) return;
    try {
        index_->rollback();
    } catch (const VaultDatabaseError&) {
        // SQLite could not roll back, so the connection is still inside the batch: closing it ends the
        // batch, and the index is opened again at its next use.
        index_.reset();
    }
}

void SearchIndexKeeper::catchUpLostBatchLocked(Lock& guard) {
    if (readOnly_ || !index_ || index_->isPrivate()) {
        batchLost_ = false;
        return;
    }
    // The round below runs in a transaction of its own: a batch kept up since is committed first.
    commitIndexBatchLocked();
    if (!index_) return;  // that batch could not be rolled back either: the next use reopens the index
    try {
        const auto end = SearchIndexSync::vaultEnd(diskDB_.get());
        const auto marks = index_->marks();
        if (SearchIndexSync::reaches(marks, end)) {
            // The background catch-up (or another process) took them already.
            indexCurrent_ = true;
        } else if (end.documentID - marks.documentID > kOpenBudget.documents ||
                   end.frameID - marks.frameID > kOpenBudget.frames) {
            // More than a batch behind (another process stored many frames meanwhile): searches read what
            // is indexed while the background catches up, as after an open that finds such a lag.
            startIndexCatchUpLocked(false);
        } else {
            const auto progress = SearchIndexSync(*columnKey_).advance(diskDB_.get(), *index_, kOpenBudget);
            if (indexFill_) {
                indexFill_->documentsIndexed += progress.documentsIndexed;
                indexFill_->appNamesChanged += progress.documentsRenamed;
            }
            indexCurrent_ = progress.caughtUp;
            if (!progress.caughtUp) startIndexCatchUpLocked(false);
        }
        batchLost_ = false;
    } catch (const VaultDatabaseError& e) {
        if (!indexDamaged(e.code())) throw;
        replaceDamagedIndexLocked(guard);  // a new index, built from the vault
    }
}

void SearchIndexKeeper::armIndexCommitTimer() {
    IndexCommitTimer& timer = commitTimer_;
    UniqueLock guard(timer.mutex);
    if (!timer.due) timer.due = std::chrono::steady_clock::now() + kBatchDelay;
    if (!timer.thread.joinable()) {
        timer.thread = std::jthread([this](std::stop_token stop) {
            IndexCommitTimer& t = commitTimer_;
            UniqueLock wait(t.mutex);
            while (!stop.stop_requested()) {
                if (!t.due) {
                    t.wake.wait(wait.native(), stop, [&] {
                        t.mutex.assertHeld();
                        return t.due.has_value();
                    });
                    continue;
                }
                const auto due = *t.due;
                t.wake.wait_until(wait.native(), stop, due, [] { return false; });
                if (stop.stop_requested()) break;
                t.due.reset();
                wait.unlock();
                {
                    Lock guard(lock_);
                    commitIndexBatchLocked();
                }
                wait.lock();
            }
        });
    }
    timer.wake.notify_all();
}

void SearchIndexKeeper::stopIndexCommitTimer() {
    // Without the vault's lock: the thread may be waiting for it to commit.
    if (commitTimer_.thread.joinable()) {
        commitTimer_.thread.request_stop();
        commitTimer_.thread.join();
    }
}

void SearchIndexKeeper::startIndexCatchUpLocked(bool repairEpisodes) {
    // (`stop`: the vault is closing, or replacing its index.)
    if (readOnly_ || closed_ || catchUp_.stop || !index_ || index_->isPrivate()) return;
    if (catchUp_.scheduled) {
        catchUp_.repairEpisodes = catchUp_.repairEpisodes || repairEpisodes;
        return;
    }
    if (!repairEpisodes && catchUp_.lastFailure &&
        std::chrono::steady_clock::now() - *catchUp_.lastFailure < kRetryAfterFailure)
        return;
    commitIndexBatchLocked();  // the job writes through a connection of its own
    auto ticket = std::make_shared<CatchUpTicket>();
    // The job holds no reference to the vault: a vault is closed (and destroyed) when its last user lets
    // go of it, and its close waits for the job to end, so `this` outlives the job.
    if (!catchUpExecutor().post([this, ticket] { runIndexCatchUp(ticket); })) return;
    catchUp_.scheduled = true;
    catchUp_.stop = false;
    catchUp_.repairEpisodes = repairEpisodes;
    catchUp_.ticket = std::move(ticket);
}

struct SearchIndexKeeper::IndexCatchUpJob {
    std::optional<sql::Connection> vault;      // a read-only connection of its own
    std::unique_ptr<SealedSearchIndex> index;  // and an index object of its own on the same file
    std::optional<SearchIndexSync> sync;
    bool repairEpisodes = false;
    IndexCatchUpJob() = default;
    IndexCatchUpJob(const IndexCatchUpJob&) = delete;
    IndexCatchUpJob& operator=(const IndexCatchUpJob&) = delete;
    ~IndexCatchUpJob() {
        index.reset();  // before the vault connection, whatever the order of the members
        vault.reset();
    }
};

void SearchIndexKeeper::runIndexCatchUp(const std::shared_ptr<CatchUpTicket>& ticket) {
    // Background priority: catching up yields to capture and to the user's own work.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), catchUpNiceness_.load());
    {
        IndexCatchUpJob job;
        std::shared_ptr<SealedPageVfs> vfs;
        bool go = false;
        {
            Lock guard(lock_);
            if (closed_ || catchUp_.stop) {
                catchUp_.scheduled = false;
                catchUpChanged_.notify_all();
            } else {
                vfs = indexVfs_;
                job.sync.emplace(*columnKey_);
                go = true;
            }
        }
        if (go) {
            // Connections of its own, so that neither the vault's lock nor its connections are held while
            // it works.
            job.vault = openVaultReader(databasePath_);
            if (job.vault) {
                try {
                    job.index = SealedSearchIndex::open(searchIndexPath(), vfs,
                                                        SealedSearchIndex::Access::readWrite, busyTimeout());
                } catch (const std::exception&) {
                }
            }
            while (indexCatchUpRound(job)) {
            }
        }
    }
    // Only now, with its connections closed, may a close that waits for it go on.
    {
        UniqueLock signal(ticket->mutex);
        ticket->done = true;
    }
    ticket->ended.notify_all();
}

bool SearchIndexKeeper::indexCatchUpRound(IndexCatchUpJob& job) {
    bool advance = false;
    {
        Lock guard(lock_);
        if (closed_ || catchUp_.stop || !job.vault || !job.index) {
            if (!closed_ && !catchUp_.stop) catchUp_.lastFailure = std::chrono::steady_clock::now();
            catchUp_.scheduled = false;
            catchUpChanged_.notify_all();
            return false;
        }
        job.repairEpisodes = job.repairEpisodes || catchUp_.repairEpisodes;
        catchUp_.repairEpisodes = false;
        // While the index is current, frame insertion keeps it so and this round only repairs names.
        advance = !indexCurrent_;
    }
    SearchIndexSync::Progress progress;
    std::int64_t repaired = 0;
    bool failed = false;
    bool damaged = false;
    try {
        if (job.repairEpisodes) {
            repaired = job.sync->repairEpisodeNames(job.vault->get(), *job.index);
            job.repairEpisodes = false;
        }
        if (advance) progress = job.sync->advance(job.vault->get(), *job.index, kBackgroundBudget);
    } catch (const VaultDatabaseError& e) {
        failed = true;
        damaged = indexDamaged(e.code());
    } catch (const std::exception&) {
        failed = true;
    }

    Lock guard(lock_);
    // Replaced by the next frame stored or search (not here: replacing waits for this very job to end).
    if (damaged) indexDamaged_ = true;
    if (indexFill_) {
        indexFill_->documentsIndexed += progress.documentsIndexed;
        indexFill_->appNamesChanged += progress.documentsRenamed + repaired;
    }
    bool over = failed || closed_ || catchUp_.stop;
    if (failed) catchUp_.lastFailure = std::chrono::steady_clock::now();
    if (!over && !job.repairEpisodes && !catchUp_.repairEpisodes) {
        // Caught up with everything stored so far? The vault's own connection sees every commit, and
        // frames stored from now on are kept up by their insertion.
        try {
            if (index_ && SearchIndexSync::reaches(index_->marks(), SearchIndexSync::vaultEnd(diskDB_.get()))) {
                indexCurrent_ = true;
                over = true;
            }
        } catch (const VaultDatabaseError&) {
            over = true;
            catchUp_.lastFailure = std::chrono::steady_clock::now();
        }
    }
    if (over) catchUp_.scheduled = false;
    catchUpChanged_.notify_all();
    return !over;
}

void SearchIndexKeeper::waitForIndexCatchUpLocked(Lock& guard) {
    if (catchUpExecutor().isCurrent()) return;
    catchUpChanged_.wait(guard.native(), [&] {
        lock_.assertHeld();
        return closed_ || !catchUp_.scheduled;
    });
}

void SearchIndexKeeper::waitForCatchUpJobEndLocked(Lock& guard) {
    const std::shared_ptr<CatchUpTicket> ticket = catchUp_.ticket;
    if (!ticket || catchUpExecutor().isCurrent()) return;
    (void)guard;  // released and taken again through the mutex itself, which the lock analysis follows
    lock_.unlock();
    {
        UniqueLock wait(ticket->mutex);
        ticket->ended.wait(wait.native(), [&] {
            ticket->mutex.assertHeld();
            return ticket->done;
        });
    }
    lock_.lock();
}

bool SearchIndexKeeper::noteIndexReadFailureLocked(Lock& guard, int code) {
    if (!indexDamaged(code) || !index_ || index_->isPrivate()) return false;  // memory does not get damaged
    if (readOnly_) {
        // Not ours to repair: a private index from every document, as when there is no index file.
        SearchIndexFill fill;
        auto index = SealedSearchIndex::inMemory();
        fillPrivateIndexLocked(*index, fill);
        index_ = std::move(index);
        indexFill_ = fill;
        return true;
    }
    replaceDamagedIndexLocked(guard);
    return true;
}

void SearchIndexKeeper::replaceDamagedIndexLocked(Lock& guard) {
    // A page that does not authenticate, or a tree SQLite finds inconsistent: replaced by a new index
    // built from the vault (in the background when the vault is large).
    rollbackIndexBatchLocked();
    catchUp_.stop = true;
    waitForCatchUpJobEndLocked(guard);
    catchUp_.stop = false;
    requireOpenLocked();
    index_.reset();
    indexCurrent_ = false;
    indexDamaged_ = false;
    SealedSearchIndex::removeFiles(searchIndexPath());
    openSearchIndexLocked(guard);
}

void SearchIndexKeeper::closeLocked(Lock& guard) {
    closeSearchIndexLocked(guard);
    closed_ = true;
    index_.reset();
    indexCurrent_ = false;
    indexDamaged_ = false;
    documentVectors_.clear();
    documentVectorsLoaded_ = false;
}

void SearchIndexKeeper::closeSearchIndexLocked(Lock& guard) {
    commitIndexBatchLocked();
    catchUp_.stop = true;
    // A catch-up in progress finishes its round and closes its connections first (a database whose last
    // connection closes folds its log in); one merely queued ends as soon as it starts.
    waitForCatchUpJobEndLocked(guard);
    index_.reset();
    indexCurrent_ = false;
}

void SearchIndexKeeper::waitForIndexCatchUps() {
    catchUpExecutor().drain();
}

// ---- Operations on the index ----

void SearchIndexKeeper::buildSearchIndex() {
    Lock guard(lock_);
    for (;;) {
        // Opens it when it is not open (throws while another connection holds the file) and replaces a
        // file the catch-up found damaged.
        SealedSearchIndex& index = searchIndexLocked(guard);
        if (readOnly_ || index.isPrivate()) return;
        if (catchUp_.scheduled) {
            waitForIndexCatchUpLocked(guard);
            continue;
        }
        if (indexDamaged_) continue;
        if (indexCurrent_ && SearchIndexSync::reaches(index.marks(), SearchIndexSync::vaultEnd(diskDB_.get()))) return;
        // Here, under the lock: the caller asked for it to be done.
        const auto progress = SearchIndexSync(*columnKey_).advance(diskDB_.get(), index, kBackgroundBudget);
        if (indexFill_) {
            indexFill_->documentsIndexed += progress.documentsIndexed;
            indexFill_->appNamesChanged += progress.documentsRenamed;
        }
        indexCurrent_ = progress.caughtUp;
        if (progress.caughtUp) return;
    }
}

SearchIndexCounts SearchIndexKeeper::searchIndexCounts() {
    Lock guard(lock_);
    SealedSearchIndex& index = searchIndexLocked(guard);
    return SearchIndexCounts{index.fullTextRowCount(), index.trigramRowCount()};
}

std::vector<std::int64_t> SearchIndexKeeper::matchIndexedDocuments(IndexTable table, std::string_view expression,
                                                               int limit) {
    Lock guard(lock_);
    SealedSearchIndex& index = searchIndexLocked(guard);
    auto ids = table == IndexTable::fullText ? index.fullTextMatches(expression, limit)
                                             : index.trigramMatches(expression, limit);
    if (const int failure = index.takeReadFailure()) noteIndexReadFailureLocked(guard, failure);
    return ids;
}

std::optional<SearchIndexFill> SearchIndexKeeper::searchIndexFill() {
    Lock guard(lock_);
    return indexFill_;
}

std::string SearchIndexKeeper::searchIndexDigest() {
    Lock guard(lock_);
    return searchIndexLocked(guard).contentDigest();
}

const SearchIndexKeeper::DocumentVectors& SearchIndexKeeper::documentVectorsLocked() {
    if (!documentVectorsLoaded_ && index_) {
        for (auto& [id, vector] : index_->vectors()) documentVectors_.emplace(id, std::move(vector));
        documentVectorsLoaded_ = true;
    }
    return documentVectors_;
}

}  // namespace tavorin::vault
