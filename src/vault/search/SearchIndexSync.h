#pragma once

// Keeping the sealed search index in agreement with the vault database (docs/ENCRYPTED-INDEX.md).
//
// The index reflects a prefix of the vault: every document with an id up to its document mark whose
// sealed texts open, each full-text row under the application name of the episode of the document's
// newest frame with an id up to its frame mark (the empty name when there is none). That is exactly what
// building the index from scratch at that state of the vault gives. Documents and frames are only ever
// appended with ever larger ids, so the marks move forward in rounds, each one index transaction: the
// frames after the frame mark (documents already indexed may get a newer frame in another application),
// then the documents after the document mark, then the episodes met whose name changed.
//
// Stateless apart from the column key; every call takes the two connections it works on. A round reads
// the vault in one read transaction. Safe to use from any thread on connections nobody else uses at the
// time.

#include <cstdint>
#include <optional>

#include "vault/VaultCrypto.h"
#include "vault/search/SealedSearchIndex.h"

struct sqlite3;

namespace tavorin::vault {

class SearchIndexSync {
  public:
    explicit SearchIndexSync(const SymmetricKey& columnKey) : columnKey_(columnKey) {}

    // The newest document and frame of the vault.
    struct VaultEnd {
        std::int64_t documentID = 0;
        std::int64_t frameID = 0;
    };
    static VaultEnd vaultEnd(sqlite3* vault);
    static bool reaches(const SealedSearchIndex::Marks& marks, const VaultEnd& end) {
        return marks.documentID >= end.documentID && marks.frameID >= end.frameID;
    }

    // Whether the index's marks name rows this vault holds as the index saw them: the document at the
    // document mark sealed as it was, the frame at the frame mark with the same document and episode. A
    // few lookups, whatever the size. False means the index followed another vault, or a state this
    // vault lost (a power cut took its last commits): the index cannot be brought back to agreement.
    // Throws VaultDatabaseError when either database cannot be read.
    static bool agrees(sqlite3* vault, SealedSearchIndex& index);

    struct Budget {
        int documents = 1024;
        int frames = 16384;
    };
    struct Progress {
        std::int64_t documentsIndexed = 0;
        std::int64_t documentsRenamed = 0;
        bool caughtUp = false;  // the round reached the end of the vault as it read it
    };
    // A document whose texts the caller holds already (frame insertion has just sealed them), so that the
    // round need not open them again.
    struct KnownDocument {
        std::int64_t documentID = 0;
        const EncryptedDocumentPayload* payload = nullptr;
    };

    // One round: at most `budget.frames` frames and `budget.documents` documents past the marks, in one
    // index transaction (BEGIN IMMEDIATE: it waits for another writer of the index up to the index's busy
    // timeout). Throws VaultDatabaseError; the index is then as it was. Inside a transaction the caller
    // already holds, the round is part of it: the caller commits it, or rolls the whole of it back when
    // a round throws (a round that throws may have done part of its work).
    Progress advance(sqlite3* vault, SealedSearchIndex& index, const Budget& budget,
                     const std::optional<KnownDocument>& known = std::nullopt) const;

    // Moves the documents of every episode whose name in the vault differs from the name the index used
    // for it (an episode renamed by a frame whose own row was never written). Reads every episode of both.
    // Returns the documents moved. Throws VaultDatabaseError.
    std::int64_t repairEpisodeNames(sqlite3* vault, SealedSearchIndex& index) const;

  private:
    SymmetricKey columnKey_;
};

}  // namespace tavorin::vault
