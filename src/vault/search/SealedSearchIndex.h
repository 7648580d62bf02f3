#pragma once

// The vault's full-text indexes over the decrypted document texts, kept on disk in a database of their own
// beside the vault ("vault.sqlite-search"), every page of it sealed by SealedPageVfs. How the index stays
// in agreement with the vault is SearchIndexSync's business; docs/ENCRYPTED-INDEX.md has the design.
//
// Tables: `documents_fts` (unicode61 words, diacritics removed, "_-@./#:" kept inside tokens) and
// `documents_trigram` (substrings), both contentless and keyed by document id; `index_documents` records
// what each document's rows were indexed with (a tag of its sealed texts, the application name of its
// full-text row, the episode of its newest frame, its embedding); `index_episodes` the name the index used
// for each episode; `index_state` the high-water marks (Marks).
//
// A file index has two connections, so that a search's two legs read at once on two threads; writes go
// through the first. A split leg (LegSplit) reads on further read-only connections of its own. A private
// index (read-only vaults that find no usable file) lives in memory on one connection.
//
// Not thread-safe as an object: the vault calls it under its lock, or owns a second object on the same
// file in its catch-up thread. Several objects and processes may use one file at once (SQLite's WAL).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vault/Sqlite.h"
#include "vault/VaultPayloads.h"
#include "vault/search/SealedPageVfs.h"

struct sqlite3;

namespace tavorin::vault {

class SealedSearchIndex {
  public:
    struct Entry {
        std::int64_t documentID = 0;
        std::string appName;
        EncryptedDocumentPayload payload;
        std::uint64_t payloadTag = 0;                 // sealedPayloadTag() of its sealed texts
        std::optional<std::int64_t> newestEpisodeID;  // episode of its newest frame; none without frames
        std::optional<std::vector<float>> vector;     // its embedding, when it has one
    };

    // What the index recorded of one indexed document.
    struct IndexedDocument {
        std::int64_t documentID = 0;
        std::uint64_t payloadTag = 0;
        std::string appName;
        std::optional<std::int64_t> newestEpisodeID;
        bool operator==(const IndexedDocument&) const = default;
    };

    // How far the index has followed the vault: every document with an id up to `documentID`, each under
    // the application of its newest frame with an id up to `frameID`. The tag, document and episode of
    // those two rows let an open check that the vault is the one the index followed.
    struct Marks {
        std::int64_t documentID = 0;
        std::uint64_t documentTag = 0;
        std::int64_t frameID = 0;
        std::int64_t frameDocumentID = 0;
        std::int64_t frameEpisodeID = 0;
        bool operator==(const Marks&) const = default;
    };

    enum class Access { readWrite, readOnly };

    // The index file of a vault database: its path + "-search".
    static std::filesystem::path pathFor(const std::filesystem::path& databasePath);
    // Removes the file and its "-wal" and "-shm" companions (and temporary files of a creation that never
    // finished); missing ones are fine.
    static void removeFiles(const std::filesystem::path& path);

    // Creates an empty index file, sealed under `masterKey`, with its tables and all marks 0 (made under a
    // temporary name and linked into place whole). False when a file exists there already. Throws
    // VaultDatabaseError or std::system_error when it cannot be made.
    static bool create(const std::filesystem::path& path, const std::shared_ptr<SealedPageVfs>& vfs,
                       const SymmetricKey& masterKey);
    // Opens an existing index file; nothing when it is not a usable index of this format (it does not
    // open through `vfs`, or holds other tables). Throws VaultDatabaseError for other SQLite failures.
    static std::unique_ptr<SealedSearchIndex> open(const std::filesystem::path& path,
                                                   std::shared_ptr<SealedPageVfs> vfs, Access access);
    // An empty private index in memory. Throws VaultDatabaseError.
    static std::unique_ptr<SealedSearchIndex> inMemory();

    ~SealedSearchIndex();
    SealedSearchIndex(const SealedSearchIndex&) = delete;
    SealedSearchIndex& operator=(const SealedSearchIndex&) = delete;

    bool isPrivate() const { return vfs_ == nullptr; }

    // ---- Reading ----

    // Document ids matching an FTS5 expression, best BM25 score first, at most `limit` (all for a negative
    // limit); equal scores in ascending id order, as the single statement gives them. A statement that
    // cannot be prepared (a malformed expression) gives nothing; a failure while stepping gives the rows
    // read before it and is remembered (lastReadFailure).
    std::vector<std::int64_t> fullTextMatches(std::string_view expression, int limit = 120);
    std::vector<std::int64_t> trigramMatches(std::string_view expression, int limit = 120);
    // Every document matching the expression with its BM25 score (lower is better), in ascending id order.
    std::vector<std::pair<std::int64_t, double>> fullTextScores(std::string_view expression);
    std::vector<std::pair<std::int64_t, double>> trigramScores(std::string_view expression);

    // How a leg's reading may be split. A common word matches tens of thousands of documents and BM25
    // scores every one of them, which is nearly all of a leg's time. Split in `ranges` disjoint ranges of
    // document ids, each read on a connection of its own on a thread of its own and put together in id
    // order, a leg reads exactly what the single statement reads: BM25 takes its row count, lengths and
    // term frequencies from the whole table whatever rows a statement visits. Every range also reads the
    // table's structure and totals in its own read transaction; when they are not all the same (a writer
    // committed between two ranges' starts), the leg is read again with the single statement. Only a file
    // index splits, and only when its documents span at least `minimumSpan` ids. Process-wide; by default
    // (defaultLegSplit) legs are not split: on this project's measurements the threads cost more than
    // they saved on a busy machine.
    struct LegSplit {
        int ranges = 1;
        std::int64_t minimumSpan = 0;
        bool operator==(const LegSplit&) const = default;
    };
    static LegSplit defaultLegSplit();
    static LegSplit legSplit();
    static void setLegSplit(LegSplit split);
    // How many leg reads of this index were answered split (for tests and measurements).
    std::uint64_t splitLegReads() const { return splitLegReads_.load(); }
    // The result code of the last read that failed while stepping (0 for none); reset by taking it.
    // SQLITE_IOERR_DATA or SQLITE_CORRUPT mean the file is damaged.
    int takeReadFailure();

    std::int64_t fullTextRowCount();
    std::int64_t trigramRowCount();
    // The stored embeddings of indexed documents.
    std::vector<std::pair<std::int64_t, std::vector<float>>> vectors();

    Marks marks();
    std::optional<IndexedDocument> indexedDocument(std::int64_t documentID);
    // Indexed documents whose newest frame is in the episode.
    std::vector<IndexedDocument> documentsOfEpisode(std::int64_t episodeID);
    // The names the index used for episodes, by episode id; one episode's.
    std::vector<std::pair<std::int64_t, std::string>> episodeNames();
    std::optional<std::string> episodeName(std::int64_t episodeID);

    // SHA-256 (hex) over everything a query can see in both tables: every token instance with its
    // document, column and offset, the per-document sizes and the totals BM25 ranks with, and each
    // document's recorded tag, name and embedding. Two indexes with the same digest answer every query
    // alike, however their segments and pages are laid out. For tests; it reads the whole index.
    std::string contentDigest();

    // ---- Writing (one transaction at a time, through the first connection) ----

    // BEGIN IMMEDIATE: waits up to the connection's busy timeout for another writer of the file. Throws
    // VaultDatabaseError (SQLITE_BUSY when the wait ran out).
    void begin();
    // Throws VaultDatabaseError; a transaction whose COMMIT failed stays open until rollback().
    void commit();
    // Rolls back an open transaction; nothing when none is open. Throws executionFailed when SQLite could
    // not roll back (the connection then stays inside the transaction until the index is closed).
    void rollback();
    bool inTransaction() const;

    // Adds a document to both tables and records it (and its episode's name when it has one). Throws
    // executionFailed.
    void add(const Entry& entry, const std::optional<std::string>& episodeName = std::nullopt);
    // Moves a document's full-text row to another application name: the row is removed with exactly the
    // values it was indexed with (`indexed` and its texts) and added again. Throws executionFailed.
    void rename(const IndexedDocument& indexed, const EncryptedDocumentPayload& payload,
                const std::string& appName, const std::optional<std::int64_t>& newestEpisodeID);
    void setNewestEpisode(std::int64_t documentID, const std::optional<std::int64_t>& episodeID);
    void setEpisodeName(std::int64_t episodeID, const std::string& name);
    void setMarks(const Marks& marks);

    // How long a writer waits for another writer of the file (3 s unless set).
    void setBusyTimeout(int milliseconds);

  private:
    SealedSearchIndex(std::shared_ptr<SealedPageVfs> vfs, std::filesystem::path path, sql::Connection primary,
                      sql::Connection secondary);
    // The substring leg's connection.
    sqlite3* secondary() const;
    struct LegReading;
    static const LegReading& fullTextLeg();
    static const LegReading& trigramLeg();
    // One leg's every match with its score, in id order, read over ranges of ids (see LegSplit). Nothing
    // when it was not split or must be read again with the single statement on `own`.
    std::optional<std::vector<std::pair<std::int64_t, double>>> splitRead(const LegReading& leg, sqlite3* own,
                                                                         std::string_view expression);
    std::vector<std::int64_t> matchesOf(const LegReading& leg, sqlite3* own, std::string_view expression,
                                        int limit);
    std::vector<std::pair<std::int64_t, double>> scoresOf(const LegReading& leg, sqlite3* own,
                                                          std::string_view expression);

    std::shared_ptr<SealedPageVfs> vfs_;  // null for a private index
    sql::Connection primary_;             // writes, the word leg
    sql::Connection secondary_;           // the substring leg (none for a private index: the primary)
    std::filesystem::path path_;          // of a file index
    // Read-only connections for the ranges of a split leg, opened on first use: the word leg's and the
    // substring leg's (the two legs run at once, each on its own).
    std::vector<sql::Connection> fullTextReaders_;
    std::vector<sql::Connection> trigramReaders_;
    // Declared after the connections, so that it rolls back before they close.
    std::optional<sql::Transaction> transaction_;
    std::atomic<int> readFailure_{0};
    std::atomic<std::uint64_t> splitLegReads_{0};
};

// What the index records of a document's sealed texts (documents.encrypted_payload): their first 8 bytes,
// which are random (the seal's nonce), so that a row can be told from any other sealed value that ever
// takes its place.
std::uint64_t sealedPayloadTag(ByteView sealed);

}  // namespace tavorin::vault
