#pragma once

// The vault's full-text indexes over the decrypted document texts. They live only in memory: nothing of
// them reaches the disk, and every open of a vault fills them again from the sealed documents.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vault/VaultPayloads.h"

namespace tavorin::vault {

// Two FTS5 tables keyed by document id: `documents_fts` (unicode61 words, diacritics removed, with
// "_-@./#:" kept inside tokens) and `documents_trigram` (substrings). Each table has an in-memory
// connection of its own, so that a full rebuild fills both at once on two threads.
//
// Both connections always hold an open transaction, committed every few hundred documents: FTS5 writes
// its segments at each commit, so committing every single insert would cost more than the insert itself.
// Queries on the same connection see uncommitted rows, and nothing else ever reads these databases.
//
// Not thread-safe: the vault database calls it only under its one lock.
class VaultSearchIndex {
  public:
    struct Entry {
        std::int64_t documentID = 0;
        std::string appName;
        EncryptedDocumentPayload payload;
    };

    // Throws VaultDatabaseError::openFailed ("Unable to create in-memory search index") or
    // executionFailed when the tables cannot be made.
    VaultSearchIndex();
    ~VaultSearchIndex();
    VaultSearchIndex(const VaultSearchIndex&) = delete;
    VaultSearchIndex& operator=(const VaultSearchIndex&) = delete;

    // Adds one document to both tables. Throws executionFailed from the in-memory connection when a
    // statement cannot be prepared; the results of the inserts themselves are not examined.
    void add(const Entry& entry);
    // Adds many documents at once, each table in one transaction on a thread of its own. A table whose
    // statement cannot be prepared gets none of them; nothing is reported.
    void addAll(const std::vector<Entry>& entries);

    // Document ids matching an FTS5 expression, best BM25 score first, at most `limit`. A statement that
    // cannot be prepared (a malformed expression) gives nothing; a failure while stepping gives the rows
    // read before it.
    std::vector<std::int64_t> fullTextMatches(std::string_view expression, int limit = 120) const;
    std::vector<std::int64_t> trigramMatches(std::string_view expression, int limit = 120) const;
    // Every document matching the expression with its BM25 score (lower is better), in no particular
    // order: for reading a leg to its end, where sorting in SQL would cost more than the scoring.
    std::vector<std::pair<std::int64_t, double>> fullTextScores(std::string_view expression) const;
    std::vector<std::pair<std::int64_t, double>> trigramScores(std::string_view expression) const;

    std::int64_t fullTextRowCount() const;
    std::int64_t trigramRowCount() const;

  private:
    void commitAndBegin();

    sqlite3* fullTextDB_ = nullptr;
    sqlite3* trigramDB_ = nullptr;
    int uncommittedAdds_ = 0;
};

}  // namespace tavorin::vault
