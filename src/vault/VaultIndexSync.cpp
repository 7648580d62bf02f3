// Filling the in-memory search index: restoring it from the sealed snapshot beside the database and
// bringing it up to date with the disk, or building it from every sealed document; writing the snapshot.
//
// What an up-to-date index holds (the same whichever way it was filled): one row in each table for every
// document whose sealed texts open, the full-text row under the application name of the episode of the
// document's newest frame (the empty text for a document without frames), and the embeddings of the
// documents that have one.
//
// A snapshot records, beside the two tables, what each document was indexed with (a tag of its sealed
// texts, the application name of its row, the episode of its newest frame) and up to which frame id those
// episodes are known. Documents are never rewritten and frames never removed or moved to another episode or
// document, so bringing it up to date takes: the documents it lacks, the frames stored after its watermark
// (they may be newer frames of documents it holds), and the episodes' current names. Anything that does not
// fit (a document gone, sealed anew or no longer opening, fewer frames than it saw) means the snapshot
// belongs to another state of the vault, or another vault; the index is then built from scratch.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "util/Executor.h"
#include "vault/IndexSnapshot.h"
#include "vault/Sqlite.h"
#include "vault/VaultDatabase.h"

namespace tavorin::vault {

namespace {

// Documents indexed (or re-indexed under another application name) since the snapshot on disk, from which
// a read-write vault writes a new one in the background instead of waiting for its close: every open
// until then repeats that work (about 0.35 s per 1,000 documents in a vault of 100,000).
constexpr std::int64_t kSnapshotRewriteDocuments = 1000;

// Snapshots are written one at a time, at low priority, off every caller's thread.
SerialExecutor& snapshotWriter() {
    static SerialExecutor executor;
    return executor;
}

// One read transaction around a catch-up, so that it sees one state of the database throughout.
class ReadTransaction {
  public:
    explicit ReadTransaction(sqlite3* db) : db_(db) { sql::executeScript(db_, "BEGIN;"); }
    ~ReadTransaction() { sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

  private:
    sqlite3* db_;
};

std::string jsonIdArray(const std::vector<std::int64_t>& ids) {
    std::string out = "[";
    for (std::int64_t id : ids) {
        if (out.size() > 1) out += ',';
        out += std::to_string(id);
    }
    out += ']';
    return out;
}

std::int64_t scalar(sqlite3* db, const char* sqlText) {
    sql::Statement st(db, sqlText);
    const int rc = st.step();
    if (rc != SQLITE_ROW) throw sql::lastError(db, rc);
    return st.int64At(0);
}

using EpisodeNames = std::unordered_map<std::int64_t, std::string>;

EpisodeNames readEpisodeNames(sqlite3* db) {
    EpisodeNames names;
    sql::Statement st(db, "SELECT id, app_name FROM episodes;");
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) names.emplace(st.int64At(0), st.textAt(1));
    if (rc != SQLITE_DONE) throw sql::lastError(db, rc);
    return names;
}

// Whether sealed values open with a key, checked in batches on worker threads while the caller goes on
// reading the next ones. At most `threads` batches of a few MiB are held at once.
class ParallelSealCheck {
  public:
    ParallelSealCheck(const SymmetricKey& key, std::size_t threads) : key_(key), threads_(threads) {}
    ~ParallelSealCheck() { finish(); }
    ParallelSealCheck(const ParallelSealCheck&) = delete;
    ParallelSealCheck& operator=(const ParallelSealCheck&) = delete;

    void add(ByteView sealed) {
        batch_.offsets.push_back(batch_.bytes.size());
        batch_.bytes.insert(batch_.bytes.end(), sealed.begin(), sealed.end());
        if (batch_.bytes.size() >= kBatchBytes) flush();
    }

    // Waits for every batch; true when every value opened.
    bool finish() {
        flush();
        for (auto& worker : workers_) worker.join();
        workers_.clear();
        return !failed_;
    }

  private:
    static constexpr std::size_t kBatchBytes = 4u << 20;
    struct Batch {
        Bytes bytes;
        std::vector<std::size_t> offsets;
    };

    void flush() {
        if (batch_.offsets.empty()) return;
        if (workers_.size() >= threads_) {
            workers_.front().join();
            workers_.erase(workers_.begin());
        }
        workers_.emplace_back([this, batch = std::move(batch_)] {
            SealOpener opener(key_);
            for (std::size_t i = 0; i < batch.offsets.size() && !failed_; ++i) {
                const std::size_t end =
                    i + 1 < batch.offsets.size() ? batch.offsets[i + 1] : batch.bytes.size();
                const ByteView sealed(batch.bytes.data() + batch.offsets[i], end - batch.offsets[i]);
                if (!opener.opens(sealed)) failed_ = true;
            }
        });
        batch_ = Batch{};
    }

    const SymmetricKey& key_;
    std::size_t threads_;
    Batch batch_;
    std::vector<std::thread> workers_;
    std::atomic<bool> failed_{false};
};

// The episode of the document's newest frame that has an episode row, as the index takes it.
const char* const kNewestEpisodeOfDocument =
    "(SELECT f.episode_id FROM frames f JOIN episodes e ON e.id = f.episode_id "
    "WHERE f.document_id = d.id ORDER BY f.id DESC LIMIT 1)";

}  // namespace

std::filesystem::path VaultDatabase::searchIndexSnapshotPath() const {
    return IndexSnapshot::pathFor(databasePath_);
}

void VaultDatabase::waitForIndexSnapshotWrites() {
    snapshotWriter().drain();
}

// ---- Indexing documents from disk ----

void VaultDatabase::indexDocuments(sqlite3* connection, const std::vector<std::int64_t>& ids,
                                   std::optional<std::int64_t> allAfterID, const EpisodeNames& episodes,
                                   VaultSearchIndex& index, DocumentVectors& vectorsOut,
                                   SearchIndexFill& report) const {
    struct Row {
        std::int64_t id = 0;
        std::optional<Bytes> payload;
        std::optional<Bytes> embedding;
        std::optional<std::int64_t> newestEpisodeID;
    };
    std::vector<Row> rows;
    auto read = [&](const std::string& condition, auto bind) {
        sql::Statement st(connection,
                          std::string("SELECT d.id, d.encrypted_payload, d.encrypted_embedding, ") +
                              kNewestEpisodeOfDocument + " FROM documents d WHERE " + condition + ";");
        bind(st);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            Row row{st.int64At(0), st.blobAt(1), st.blobAt(2), std::nullopt};
            if (!st.isNull(3)) row.newestEpisodeID = st.int64At(3);
            rows.push_back(std::move(row));
        }
        // A damaged database file: say so instead of opening with a silently partial index.
        if (rc != SQLITE_DONE) throw sql::lastError(connection, rc);
    };
    if (!ids.empty())
        read("d.id IN (SELECT value FROM json_each(?))",
             [&](sql::Statement& st) { st.bindText(1, jsonIdArray(ids)); });
    if (allAfterID) read("d.id > ?", [&](sql::Statement& st) { st.bindInt64(1, *allAfterID); });

    // Opening and decoding every document needs no connection, so it runs on every core. Documents that
    // do not open (damaged, another key) are left out silently.
    std::vector<std::optional<VaultSearchIndex::Entry>> entries(rows.size());
    std::vector<std::optional<std::vector<float>>> vectors(rows.size());
    auto work = [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < rows.size(); i += step) {
            Row& row = rows[i];
            if (row.embedding) {
                try {
                    vectors[i] = dequantizeVector(VaultCrypto::open(*row.embedding, *columnKey_));
                } catch (const VaultCryptoError&) {
                }
            }
            if (row.payload) {
                if (auto payload = openDocumentPayload(*row.payload)) {
                    std::string appName;
                    if (row.newestEpisodeID) {
                        const auto it = episodes.find(*row.newestEpisodeID);
                        if (it != episodes.end()) appName = it->second;
                    }
                    entries[i] = VaultSearchIndex::Entry{row.id,
                                                         std::move(appName),
                                                         std::move(*payload),
                                                         sealedPayloadTag(*row.payload),
                                                         row.newestEpisodeID,
                                                         vectors[i]};
                }
                row.payload.reset();
            }
        }
    };
    const std::size_t threads = std::clamp<std::size_t>(
        std::min<std::size_t>(std::thread::hardware_concurrency(), rows.size() / 512), 1, 8);
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work, t, threads);
    work(0, threads);
    for (auto& thread : pool) thread.join();

    std::vector<VaultSearchIndex::Entry> indexed;
    indexed.reserve(entries.size());
    for (auto& entry : entries)
        if (entry) indexed.push_back(std::move(*entry));
    entries.clear();
    index.addAll(indexed);
    report.documentsIndexed += static_cast<std::int64_t>(indexed.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (vectors[i]) vectorsOut[rows[i].id] = std::move(*vectors[i]);
#ifdef __GLIBC__
    if (rows.size() >= 1000) {
        // A large build leaves the texts it decrypted and the index's pages it outgrew as free memory
        // scattered over the heap and the worker threads' arenas: hand it back.
        indexed = {};
        rows = {};
        malloc_trim(0);
    }
#endif
}

// ---- Bringing an index up to date ----

bool VaultDatabase::syncSearchIndex(sqlite3* connection, VaultSearchIndex& index, DocumentVectors& vectors,
                                    SearchIndexFill& report, bool checkIndexedDocuments) const {
    ReadTransaction transaction(connection);
    const EpisodeNames episodes = readEpisodeNames(connection);

    // The documents on disk against those in the index: each indexed one must still be there, sealed
    // exactly as it was indexed and still opening with this vault's key (a rebuild would leave out one that
    // does not, and its rows cannot be taken out of the index without its texts). The others are indexed
    // now. Checking the seal is cheap beside indexing; it reads the documents once, without decoding them.
    const std::vector<VaultSearchIndex::IndexedDocument> indexed = index.indexedDocuments();
    const std::int64_t lastIndexedID = indexed.empty() ? 0 : indexed.back().documentID;
    std::vector<std::int64_t> holes;  // documents to index below the last indexed one
    bool documentsAfter = false;      // and whether there are any after it
    if (indexed.empty() || !checkIndexedDocuments) {
        // Documents get ever larger ids (AUTOINCREMENT never hands one out twice), so what was stored after
        // the index was last brought up to date lies after its last document.
        sql::Statement st(connection, "SELECT EXISTS (SELECT 1 FROM documents WHERE id > ?);");
        st.bindInt64(1, lastIndexedID);
        if (st.step() != SQLITE_ROW) throw sql::lastError(connection, SQLITE_ERROR);
        documentsAfter = st.int64At(0) != 0;
    } else {
        sql::Statement st(connection, "SELECT id, encrypted_payload FROM documents ORDER BY id;");
        ParallelSealCheck sealCheck(*columnKey_,
                                    std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8));
        std::size_t i = 0;
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            const std::int64_t id = st.int64At(0);
            if (id > lastIndexedID) {
                documentsAfter = true;
                break;
            }
            if (i < indexed.size() && indexed[i].documentID < id) return false;  // an indexed one is gone
            if (i == indexed.size() || indexed[i].documentID != id) {
                holes.push_back(id);
                continue;
            }
            const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(st.handle(), 1));
            const ByteView sealed(data,
                                  data ? static_cast<std::size_t>(sqlite3_column_bytes(st.handle(), 1)) : 0);
            if (sealedPayloadTag(sealed) != indexed[i].payloadTag) return false;
            sealCheck.add(sealed);
            ++i;
        }
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw sql::lastError(connection, rc);
        if (!sealCheck.finish() || i != indexed.size()) return false;
    }

    // The frames stored after the watermark decide the newest frame of the documents they belong to.
    VaultSearchIndex::Coverage coverage = index.coverage();
    const std::int64_t totalFrames = scalar(connection, "SELECT COUNT(*) FROM frames;");
    const std::int64_t lastFrameID = scalar(connection, "SELECT COALESCE(MAX(id), 0) FROM frames;");
    std::unordered_map<std::int64_t, std::int64_t> newestEpisodeAfter;  // document -> episode
    std::unordered_set<std::int64_t> recheck;  // a newer frame without its episode row: ask SQLite
    if (!indexed.empty()) {
        sql::Statement st(connection, "SELECT document_id, episode_id FROM frames WHERE id > ? ORDER BY id;");
        st.bindInt64(1, coverage.frameWatermark);
        std::int64_t after = 0;
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            ++after;
            const std::int64_t documentID = st.int64At(0);
            const std::int64_t episodeID = st.int64At(1);
            if (episodes.contains(episodeID)) {
                newestEpisodeAfter[documentID] = episodeID;
            } else {
                recheck.insert(documentID);
            }
        }
        if (rc != SQLITE_DONE) throw sql::lastError(connection, rc);
        // Fewer frames than the snapshot saw: frames were removed, or this is another vault's snapshot.
        if (coverage.framesUpToWatermark + after != totalFrames) return false;
    }

    // The application name each indexed document's row should carry now.
    struct Rename {
        const VaultSearchIndex::IndexedDocument* document;
        std::string appName;
    };
    std::vector<Rename> renames;
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> episodeUpdates;
    std::optional<sql::Statement> exactNewest;
    for (const auto& document : indexed) {
        std::optional<std::int64_t> episodeID = document.newestEpisodeID;
        if (const auto it = newestEpisodeAfter.find(document.documentID); it != newestEpisodeAfter.end())
            episodeID = it->second;
        if (recheck.contains(document.documentID) || (episodeID && !episodes.contains(*episodeID))) {
            if (!exactNewest)
                exactNewest.emplace(connection, std::string("SELECT ") + kNewestEpisodeOfDocument +
                                                    " FROM documents d WHERE d.id = ?;");
            exactNewest->reset();
            exactNewest->bindInt64(1, document.documentID);
            episodeID.reset();
            if (exactNewest->step() == SQLITE_ROW && !exactNewest->isNull(0))
                episodeID = exactNewest->int64At(0);
        }
        if (episodeID != document.newestEpisodeID)
            episodeUpdates.emplace_back(document.documentID, episodeID);
        std::string appName;
        if (episodeID) appName = episodes.at(*episodeID);
        if (appName != document.appName) renames.push_back({&document, std::move(appName)});
    }

    // Re-indexing a row takes the texts it was indexed with: the document's own, which never change.
    std::unordered_map<std::int64_t, EncryptedDocumentPayload> payloads;
    if (!renames.empty()) {
        std::vector<std::int64_t> ids;
        for (const Rename& r : renames) ids.push_back(r.document->documentID);
        sql::Statement st(
            connection,
            "SELECT id, encrypted_payload FROM documents WHERE id IN (SELECT value FROM json_each(?));");
        st.bindText(1, jsonIdArray(ids));
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            auto sealed = st.blobAt(1);
            auto payload = sealed ? openDocumentPayload(*sealed) : std::nullopt;
            if (!payload) return false;
            payloads.emplace(st.int64At(0), std::move(*payload));
        }
        if (rc != SQLITE_DONE) throw sql::lastError(connection, rc);
        if (payloads.size() != renames.size()) return false;
    }

    // Everything checked: bring the index up to date.
    for (const Rename& r : renames)
        index.replaceAppName(*r.document, r.appName, payloads.at(r.document->documentID));
    report.appNamesChanged += static_cast<std::int64_t>(renames.size());
    index.setNewestEpisodes(episodeUpdates);
    indexDocuments(connection, holes, documentsAfter ? std::optional(lastIndexedID) : std::nullopt, episodes,
                   index, vectors, report);
    index.setCoverage({lastFrameID, totalFrames, 0});
    return true;
}

std::unique_ptr<VaultSearchIndex> VaultDatabase::loadSearchIndex(sqlite3* connection,
                                                                 DocumentVectors& vectors,
                                                                 SearchIndexFill& report) const {
    if (auto contents = IndexSnapshot::read(searchIndexSnapshotPath(), *masterKey_)) {
        try {
            auto restored = VaultSearchIndex::fromImages(std::move(contents->fullText),
                                                         std::move(contents->trigram), contents->coverage);
            if (restored) {
                DocumentVectors restoredVectors;
                for (auto& [id, vector] : restored->vectors()) restoredVectors[id] = std::move(vector);
                SearchIndexFill caughtUp;
                if (syncSearchIndex(connection, *restored, restoredVectors, caughtUp)) {
                    for (auto& [id, vector] : restoredVectors) vectors[id] = std::move(vector);
                    report.documentsIndexed += caughtUp.documentsIndexed;
                    report.appNamesChanged += caughtUp.appNamesChanged;
                    report.restored = true;
                    return restored;
                }
            }
        } catch (const std::exception&) {
            // An index that answers with errors (one this build of SQLite cannot read, say) is as unfit
            // as a damaged file. A failing vault database fails the rebuild below as well.
        }
    }
    // No snapshot, or none that fits this vault: every document is read and indexed.
    auto fresh = std::make_unique<VaultSearchIndex>();
    if (!syncSearchIndex(connection, *fresh, vectors, report))
        throw VaultDatabaseError::executionFailed(SQLITE_INTERNAL, "Unable to build the search index");
    return fresh;
}

// ---- Writing the snapshot ----

void VaultDatabase::noteIndexChangesLocked(std::int64_t documents, std::int64_t otherChanges) {
    snapshot_.documentChanges += documents;
    snapshot_.otherChanges += otherChanges;
    if (mode_ == OpenMode::readOnly || snapshot_.writeQueued) return;
    if (snapshot_.documentChanges - snapshot_.writtenDocumentChanges < kSnapshotRewriteDocuments) return;
    snapshot_.writeQueued = true;
    std::weak_ptr<VaultDatabase> weak = weak_from_this();
    snapshotWriter().post([weak] {
        // Background priority: sealing and writing the index yields to capture and to the user's work.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        if (auto vault = weak.lock()) vault->writeSearchIndexSnapshotInBackground();
    });
}

void VaultDatabase::advanceIndexCoverageLocked() {
    // When every frame stored since the watermark went through this vault (and so into the index's
    // record of newest frames), the watermark moves up to the newest frame.
    VaultSearchIndex::Coverage coverage = memIndex_->coverage();
    auto st = sql::Statement::tryPrepare(diskDB_,
                                         "SELECT COUNT(*), COALESCE(MAX(id), ?1) FROM frames WHERE id > ?1;");
    if (!st) return;
    st->bindInt64(1, coverage.frameWatermark);
    if (st->step() != SQLITE_ROW) return;
    const std::int64_t after = st->int64At(0);
    if (after != coverage.framesNotedAfterWatermark) return;
    memIndex_->setCoverage({st->int64At(1), coverage.framesUpToWatermark + after, 0});
}

void VaultDatabase::writeSearchIndexSnapshotInBackground() {
    // Copying the two images out is the only part that holds the lock: sealing and writing happen
    // without it, so frames go on being stored and searched meanwhile. The copy lands in memory made
    // ready beforehand, so that the lock is held for the copy alone and not for mapping fresh pages.
    std::size_t expected[2] = {0, 0};
    {
        Lock guard(lock_);
        if (!diskDB_ || !memIndex_ || !memIndexFilled_ || snapshot_.writing) {
            snapshot_.writeQueued = false;
            return;
        }
        try {
            const auto views = memIndex_->borrowImages();
            expected[0] = views.fullText.size();
            expected[1] = views.trigram.size();
        } catch (const std::exception&) {
            snapshot_.writeQueued = false;
            return;  // the close writes it then
        }
    }
    // Room for what is stored until the copy, zero-filled so that every page is in place.
    Bytes images[2];
    for (int i = 0; i < 2; ++i) images[i].resize(expected[i] + expected[i] / 16 + (1u << 20));

    std::size_t used[2] = {0, 0};
    VaultSearchIndex::Coverage coverage;
    std::int64_t documentChanges = 0;
    std::int64_t otherChanges = 0;
    {
        Lock guard(lock_);
        snapshot_.writeQueued = false;
        if (!diskDB_ || !memIndex_ || !memIndexFilled_ || snapshot_.writing) return;
        try {
            advanceIndexCoverageLocked();
            const auto views = memIndex_->borrowImages();
            const ByteView sources[2] = {views.fullText, views.trigram};
            for (int i = 0; i < 2; ++i) {
                if (sources[i].size() > images[i].size()) images[i].resize(sources[i].size());
                std::memcpy(images[i].data(), sources[i].data(), sources[i].size());
                used[i] = sources[i].size();
            }
        } catch (const std::exception&) {
            return;
        }
        coverage = memIndex_->coverage();
        documentChanges = snapshot_.documentChanges;
        otherChanges = snapshot_.otherChanges;
        snapshot_.writing = true;
    }
    bool written = false;
    try {
        IndexSnapshot::write(searchIndexSnapshotPath(), *masterKey_, coverage,
                             ByteView(images[0]).first(used[0]), ByteView(images[1]).first(used[1]));
        written = true;
    } catch (const std::exception&) {
        // A full disk or a read-only directory: the vault works without a snapshot, opens just take longer.
    }
    for (Bytes& image : images) secureZero(image.data(), image.size());
    Lock guard(lock_);
    snapshot_.writing = false;
    if (written) {
        snapshot_.writtenDocumentChanges = documentChanges;
        snapshot_.writtenOtherChanges = otherChanges;
    }
    snapshotWriteFinished_.notify_all();
}

std::unique_ptr<VaultSearchIndex> VaultDatabase::takeIndexForSnapshotLocked(Lock& guard) {
    // A background write still sealing an older copy finishes first, so that the newer snapshot written
    // at the close is the one that stays.
    snapshotWriteFinished_.wait(guard, [&] { return !snapshot_.writing; });
    if (mode_ == OpenMode::readOnly || !diskDB_ || !memIndex_ || !memIndexFilled_) return nullptr;
    if (snapshot_.documentChanges == snapshot_.writtenDocumentChanges &&
        snapshot_.otherChanges == snapshot_.writtenOtherChanges)
        return nullptr;  // the snapshot on disk already holds this index
    advanceIndexCoverageLocked();
    return std::move(memIndex_);
}

void VaultDatabase::writeSearchIndexSnapshotAtClose(VaultSearchIndex& index) const {
    try {
        const auto images = index.borrowImages();
        IndexSnapshot::write(searchIndexSnapshotPath(), *masterKey_, index.coverage(), images.fullText,
                             images.trigram);
    } catch (const std::exception&) {
        // As in the background: the next open rebuilds or catches up from the older snapshot.
    }
}

std::optional<VaultDatabase::SearchIndexFill> VaultDatabase::searchIndexFill() {
    Lock guard(lock_);
    return indexFill_;
}

std::string VaultDatabase::searchIndexDigest() {
    Lock guard(lock_);
    return searchIndexLocked(guard).contentDigest();
}

}  // namespace tavorin::vault
