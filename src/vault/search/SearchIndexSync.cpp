#include "vault/search/SearchIndexSync.h"

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "util/Executor.h"
#include "vault/Sqlite.h"

namespace tavorin::vault {

namespace {

// One read transaction on the vault around a round, so that it sees one state throughout: a deferred
// sql::Transaction, never committed (the round only reads), rolled back when it goes.
using ReadTransaction = sql::Transaction;

// The index's transaction: rolled back unless committed. Inside a transaction the caller holds open (a
// batch of rounds), it neither begins nor ends one: the caller commits or rolls back the whole batch.
class IndexTransaction {
  public:
    explicit IndexTransaction(SealedSearchIndex& index) : index_(index), owned_(!index.inTransaction()) {
        if (owned_) index_.begin();
    }
    ~IndexTransaction() {
        if (!owned_ || committed_) return;
        try {
            index_.rollback();
        } catch (const VaultDatabaseError&) {
            // The connection stays inside the transaction: the index's next begin() fails, and its owner
            // closes it (which ends the transaction).
        }
    }
    void commit() {
        if (owned_) index_.commit();
        committed_ = true;
    }
    IndexTransaction(const IndexTransaction&) = delete;
    IndexTransaction& operator=(const IndexTransaction&) = delete;

  private:
    SealedSearchIndex& index_;
    bool owned_;
    bool committed_ = false;
};

std::int64_t scalar(sqlite3* db, const char* sqlText) {
    sql::Statement st(db, sqlText);
    const int rc = st.step();
    if (rc != SQLITE_ROW) throw sql::lastError(db, rc);
    return st.int64At(0);
}

// The episode of a document's newest frame with an id up to `frameMark` that has an episode row (the
// frame a full build would take), and that episode's name.
struct NewestEpisode {
    std::optional<std::int64_t> episodeID;
    std::string appName;
};

class VaultLookups {
  public:
    explicit VaultLookups(sqlite3* vault)
        : newest_(vault,
                  "SELECT f.episode_id, e.app_name FROM frames f JOIN episodes e ON e.id = f.episode_id "
                  "WHERE f.document_id = ? AND f.id <= ? ORDER BY f.id DESC LIMIT 1;"),
          episode_(vault, "SELECT app_name FROM episodes WHERE id = ?;"),
          payload_(vault, "SELECT encrypted_payload FROM documents WHERE id = ?;") {}

    NewestEpisode newestEpisode(std::int64_t documentID, std::int64_t frameMark) {
        newest_.reset();
        newest_.bindInt64(1, documentID);
        newest_.bindInt64(2, frameMark);
        const int rc = newest_.step();
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) throw sql::lastError(newest_.db(), rc);
        return {newest_.int64At(0), newest_.textAt(1)};
    }

    // The episode's current name; nothing when it has no row.
    std::optional<std::string> episodeName(std::int64_t episodeID) {
        if (auto it = names_.find(episodeID); it != names_.end()) return it->second;
        episode_.reset();
        episode_.bindInt64(1, episodeID);
        const int rc = episode_.step();
        std::optional<std::string> name;
        if (rc == SQLITE_ROW) {
            name = episode_.textAt(0);
        } else if (rc != SQLITE_DONE) {
            throw sql::lastError(episode_.db(), rc);
        }
        names_.emplace(episodeID, name);
        return name;
    }

    std::optional<EncryptedDocumentPayload> payload(std::int64_t documentID, const SymmetricKey& key) {
        payload_.reset();
        payload_.bindInt64(1, documentID);
        const int rc = payload_.step();
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) throw sql::lastError(payload_.db(), rc);
        const auto sealed = payload_.blobAt(0);
        return sealed ? openSealedDocumentPayload(*sealed, key) : std::nullopt;
    }

  private:
    sql::Statement newest_;
    sql::Statement episode_;
    sql::Statement payload_;
    std::unordered_map<std::int64_t, std::optional<std::string>> names_;
};

// Moves an indexed document to the name of its newest episode, when that differs from what it was indexed
// under. Its texts come from the caller when it holds them, else from the vault; a document whose texts
// no longer open keeps its row as it is (it cannot be taken out without them).
bool moveDocument(SealedSearchIndex& index, VaultLookups& lookups, const SymmetricKey& key,
                  const SealedSearchIndex::IndexedDocument& indexed, const NewestEpisode& newest,
                  const std::optional<SearchIndexSync::KnownDocument>& known) {
    if (newest.appName == indexed.appName) {
        if (newest.episodeID != indexed.newestEpisodeID) index.setNewestEpisode(indexed.documentID, newest.episodeID);
        return false;
    }
    std::optional<EncryptedDocumentPayload> opened;
    const EncryptedDocumentPayload* payload = nullptr;
    if (known && known->documentID == indexed.documentID && known->payload) {
        payload = known->payload;
    } else if ((opened = lookups.payload(indexed.documentID, key))) {
        payload = &*opened;
    }
    if (!payload) return false;
    index.rename(indexed, *payload, newest.appName, newest.episodeID);
    return true;
}

struct DocumentRow {
    std::int64_t id = 0;
    Bytes sealed;
    std::optional<Bytes> embedding;
    NewestEpisode newest;
};

}  // namespace

SearchIndexSync::VaultEnd SearchIndexSync::vaultEnd(sqlite3* vault) {
    return VaultEnd{scalar(vault, "SELECT COALESCE(MAX(id), 0) FROM documents;"),
                    scalar(vault, "SELECT COALESCE(MAX(id), 0) FROM frames;")};
}

bool SearchIndexSync::agrees(sqlite3* vault, SealedSearchIndex& index) {
    const SealedSearchIndex::Marks marks = index.marks();
    ReadTransaction transaction(vault);
    if (marks.documentID > 0) {
        sql::Statement st(vault, "SELECT encrypted_payload FROM documents WHERE id = ?;");
        st.bindInt64(1, marks.documentID);
        const int rc = st.step();
        if (rc == SQLITE_DONE) return false;
        if (rc != SQLITE_ROW) throw sql::lastError(vault, rc);
        if (sealedPayloadTag(st.blobAt(0).value_or(Bytes{})) != marks.documentTag) return false;
    }
    if (marks.frameID > 0) {
        sql::Statement st(vault, "SELECT document_id, episode_id FROM frames WHERE id = ?;");
        st.bindInt64(1, marks.frameID);
        const int rc = st.step();
        if (rc == SQLITE_DONE) return false;
        if (rc != SQLITE_ROW) throw sql::lastError(vault, rc);
        if (st.int64At(0) != marks.frameDocumentID || st.int64At(1) != marks.frameEpisodeID) return false;
    }
    return true;
}

SearchIndexSync::Progress SearchIndexSync::advance(sqlite3* vault, SealedSearchIndex& index, const Budget& budget,
                                                   const std::optional<KnownDocument>& known) const {
    Progress progress;
    IndexTransaction indexTransaction(index);
    SealedSearchIndex::Marks marks = index.marks();
    ReadTransaction vaultTransaction(vault);
    VaultLookups lookups(vault);

    // 1. The frames after the frame mark: an indexed document's newest frame may now lie in another
    // application's episode, and an episode may have been renamed by a later frame.
    std::unordered_set<std::int64_t> documentsWithNewFrames;
    std::vector<std::int64_t> episodesMet;
    std::int64_t framesRead = 0;
    {
        sql::Statement st(vault,
                          "SELECT id, document_id, episode_id FROM frames WHERE id > ? ORDER BY id LIMIT ?;");
        st.bindInt64(1, marks.frameID);
        st.bindInt(2, budget.frames);
        std::unordered_set<std::int64_t> episodesSeen;
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            ++framesRead;
            marks.frameID = st.int64At(0);
            marks.frameDocumentID = st.int64At(1);
            marks.frameEpisodeID = st.int64At(2);
            if (marks.frameDocumentID <= marks.documentID) documentsWithNewFrames.insert(marks.frameDocumentID);
            if (episodesSeen.insert(marks.frameEpisodeID).second) episodesMet.push_back(marks.frameEpisodeID);
        }
        if (rc != SQLITE_DONE) throw sql::lastError(vault, rc);
    }
    for (std::int64_t documentID : documentsWithNewFrames) {
        const auto indexed = index.indexedDocument(documentID);
        if (!indexed) continue;  // its texts never opened: a full build leaves it out too
        if (moveDocument(index, lookups, columnKey_, *indexed, lookups.newestEpisode(documentID, marks.frameID),
                         known))
            ++progress.documentsRenamed;
    }
    for (std::int64_t episodeID : episodesMet) {
        const std::optional<std::string> name = lookups.episodeName(episodeID);
        if (!name) continue;
        const std::optional<std::string> used = index.episodeName(episodeID);
        if (used == name) continue;
        if (used) {
            for (const auto& indexed : index.documentsOfEpisode(episodeID)) {
                if (moveDocument(index, lookups, columnKey_, indexed, NewestEpisode{episodeID, *name}, known))
                    ++progress.documentsRenamed;
            }
        }
        index.setEpisodeName(episodeID, *name);
    }

    // 2. The documents after the document mark, each under the episode of its newest frame up to the
    // (new) frame mark.
    std::vector<DocumentRow> rows;
    {
        sql::Statement st(vault,
                          "SELECT id, encrypted_payload, encrypted_embedding FROM documents WHERE id > ? "
                          "ORDER BY id LIMIT ?;");
        st.bindInt64(1, marks.documentID);
        st.bindInt(2, budget.documents);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            rows.push_back(DocumentRow{st.int64At(0), st.blobAt(1).value_or(Bytes{}), st.blobAt(2), {}});
        if (rc != SQLITE_DONE) throw sql::lastError(vault, rc);
    }
    for (DocumentRow& row : rows) row.newest = lookups.newestEpisode(row.id, marks.frameID);

    // Opening and decoding needs no connection: many documents are opened on several threads.
    std::vector<std::optional<SealedSearchIndex::Entry>> entries(rows.size());
    auto work = [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < rows.size(); i += step) {
            DocumentRow& row = rows[i];
            std::optional<EncryptedDocumentPayload> payload;
            if (known && known->documentID == row.id && known->payload) {
                payload = *known->payload;
            } else {
                payload = openSealedDocumentPayload(row.sealed, columnKey_);
            }
            if (!payload) continue;  // damaged or sealed under another key: left out, as a full build does
            std::optional<std::vector<float>> vector;
            if (row.embedding) {
                try {
                    vector = dequantizeVector(VaultCrypto::open(*row.embedding, columnKey_));
                } catch (const VaultCryptoError&) {
                }
            }
            entries[i] = SealedSearchIndex::Entry{row.id,           row.newest.appName, std::move(*payload),
                                                  sealedPayloadTag(row.sealed), row.newest.episodeID,
                                                  std::move(vector)};
        }
    };
    const std::size_t threads = std::clamp<std::size_t>(
        std::min<std::size_t>(usableProcessors(), rows.size() / 256), 1, 8);
    {
        std::vector<std::thread> pool;
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work, t, threads);
        work(0, threads);
        for (auto& thread : pool) thread.join();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (entries[i]) {
            std::optional<std::string> episodeName;
            if (rows[i].newest.episodeID) episodeName = rows[i].newest.appName;
            index.add(*entries[i], episodeName);
            ++progress.documentsIndexed;
        }
    }
    if (!rows.empty()) {
        marks.documentID = rows.back().id;
        marks.documentTag = sealedPayloadTag(rows.back().sealed);
    }
    index.setMarks(marks);
    indexTransaction.commit();
    progress.caughtUp = framesRead < budget.frames && static_cast<std::int64_t>(rows.size()) < budget.documents;
    return progress;
}

std::int64_t SearchIndexSync::repairEpisodeNames(sqlite3* vault, SealedSearchIndex& index) const {
    std::unordered_map<std::int64_t, std::string> current;
    {
        ReadTransaction transaction(vault);
        sql::Statement st(vault, "SELECT id, app_name FROM episodes;");
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) current.emplace(st.int64At(0), st.textAt(1));
        if (rc != SQLITE_DONE) throw sql::lastError(vault, rc);
    }
    std::vector<std::pair<std::int64_t, std::string>> renamed;
    for (const auto& [episodeID, used] : index.episodeNames()) {
        const auto it = current.find(episodeID);
        if (it != current.end() && it->second != used) renamed.emplace_back(episodeID, it->second);
    }
    if (renamed.empty()) return 0;

    std::int64_t moved = 0;
    IndexTransaction indexTransaction(index);
    ReadTransaction vaultTransaction(vault);
    VaultLookups lookups(vault);
    for (const auto& [episodeID, name] : renamed) {
        for (const auto& indexed : index.documentsOfEpisode(episodeID)) {
            if (moveDocument(index, lookups, columnKey_, indexed, NewestEpisode{episodeID, name}, std::nullopt))
                ++moved;
        }
        index.setEpisodeName(episodeID, name);
    }
    indexTransaction.commit();
    return moved;
}

}  // namespace tavorin::vault
