#pragma once

// The vault's full-text indexes over the decrypted document texts. They live in memory; the only copy
// that ever reaches the disk is the sealed snapshot of IndexSnapshot.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/Bytes.h"
#include "vault/VaultPayloads.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tavorin::vault {

// A buffer from sqlite3_malloc64, released with sqlite3_free unless handed on to SQLite.
class SqliteBuffer {
  public:
    SqliteBuffer() = default;
    // Nothing (an empty buffer) when the allocation fails.
    static SqliteBuffer allocate(std::uint64_t size);
    static SqliteBuffer adopt(unsigned char* data, std::uint64_t size) { return SqliteBuffer(data, size); }
    ~SqliteBuffer() { reset(); }
    SqliteBuffer(SqliteBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    SqliteBuffer& operator=(SqliteBuffer&& other) noexcept;
    SqliteBuffer(const SqliteBuffer&) = delete;
    SqliteBuffer& operator=(const SqliteBuffer&) = delete;

    unsigned char* data() const { return data_; }
    std::uint64_t size() const { return size_; }
    ByteView view() const { return ByteView(data_, static_cast<std::size_t>(size_)); }
    // Gives up ownership (to sqlite3_deserialize).
    unsigned char* release() {
        size_ = 0;
        return std::exchange(data_, nullptr);
    }
    // Wipes the bytes (they are plaintext index pages) and frees them.
    void reset();

  private:
    SqliteBuffer(unsigned char* data, std::uint64_t size) : data_(data), size_(size) {}
    unsigned char* data_ = nullptr;
    std::uint64_t size_ = 0;
};

// Two FTS5 tables keyed by document id: `documents_fts` (unicode61 words, diacritics removed, with
// "_-@./#:" kept inside tokens) and `documents_trigram` (substrings). Each table has an in-memory
// connection of its own, so that a full rebuild fills both at once on two threads. Both databases are
// SQLite "memdb" images (one flat buffer each), which is what lets them be copied out whole for the
// snapshot and taken back in without rebuilding anything.
//
// Beside the full-text table, `index_documents` records what each document was indexed with: a tag of its
// sealed texts (so a restored index can tell that a row belongs to this very document), the application
// name of its full-text row, and the episode of its newest frame known to the index. With the frame
// watermark (`Coverage`) that is enough to bring a restored index up to date exactly (VaultIndexSync.cpp).
//
// Both connections always hold an open transaction, committed every few hundred documents: FTS5 writes
// its segments at each commit, so committing every single insert would cost more than the insert itself.
// Queries on the same connection see uncommitted rows, and nothing else ever reads these databases.
//
// Not thread-safe: the vault database calls it only under its one lock (or while it alone holds it).
class VaultSearchIndex {
  public:
    struct Entry {
        std::int64_t documentID = 0;
        std::string appName;
        EncryptedDocumentPayload payload;
        std::uint64_t payloadTag = 0;                 // sealedPayloadTag() of its sealed texts
        std::optional<std::int64_t> newestEpisodeID;  // episode of its newest frame; none without frames
        std::optional<std::vector<float>> vector;     // its embedding, when it has one
    };

    // What a row of `index_documents` says about one indexed document.
    struct IndexedDocument {
        std::int64_t documentID = 0;
        std::uint64_t payloadTag = 0;
        std::string appName;
        std::optional<std::int64_t> newestEpisodeID;
        bool operator==(const IndexedDocument&) const = default;
    };

    // Which frames the `newestEpisodeID`s account for: every frame with an id up to the watermark (there
    // were `framesUpToWatermark` of them), plus `framesNotedAfterWatermark` frames stored through this
    // index's own vault since.
    struct Coverage {
        std::int64_t frameWatermark = 0;
        std::int64_t framesUpToWatermark = 0;
        std::int64_t framesNotedAfterWatermark = 0;
        bool operator==(const Coverage&) const = default;
    };

    // Throws VaultDatabaseError::openFailed ("Unable to create in-memory search index") or
    // executionFailed when the tables cannot be made.
    VaultSearchIndex();
    // An index taken back from the images of a snapshot, with its coverage. Nothing when the images do
    // not hold this build's tables.
    static std::unique_ptr<VaultSearchIndex> fromImages(SqliteBuffer fullText, SqliteBuffer trigram,
                                                        const Coverage& coverage);
    ~VaultSearchIndex();
    VaultSearchIndex(const VaultSearchIndex&) = delete;
    VaultSearchIndex& operator=(const VaultSearchIndex&) = delete;

    // Adds one document to both tables. Throws executionFailed from the in-memory connection when a
    // statement cannot be prepared; the results of the inserts themselves are not examined.
    void add(const Entry& entry);
    // Adds many documents at once, each table on a thread of its own. A table whose statement cannot be
    // prepared gets none of them; nothing is reported.
    void addAll(const std::vector<Entry>& entries);

    // Indexes a document's full-text row under another application name. The table keeps no copy of the
    // texts, so removing the old row takes exactly the values it was indexed with: `indexed` as recorded
    // and the document's texts. Throws executionFailed.
    void replaceAppName(const IndexedDocument& indexed, const std::string& appName,
                        const EncryptedDocumentPayload& payload);
    // A frame of an indexed document was stored in `episodeID` and is now its newest.
    void noteNewestFrame(std::int64_t documentID, std::int64_t episodeID);
    void setNewestEpisodes(
        const std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>& documentEpisodes);

    // Every indexed document, by ascending id.
    std::vector<IndexedDocument> indexedDocuments() const;
    // The stored embeddings of indexed documents.
    std::vector<std::pair<std::int64_t, std::vector<float>>> vectors() const;

    const Coverage& coverage() const { return coverage_; }
    void setCoverage(const Coverage& coverage) { coverage_ = coverage; }

    // The two database images, committed first, pointing into the live databases: valid until the next
    // change.
    struct ImageViews {
        ByteView fullText;
        ByteView trigram;
    };
    ImageViews borrowImages();

    // Document ids matching an FTS5 expression, best BM25 score first, at most `limit` (all for a negative
    // limit). A statement that cannot be prepared (a malformed expression) gives nothing; a failure while
    // stepping gives the rows read before it.
    std::vector<std::int64_t> fullTextMatches(std::string_view expression, int limit = 120) const;
    std::vector<std::int64_t> trigramMatches(std::string_view expression, int limit = 120) const;
    // Every document matching the expression with its BM25 score (lower is better), in no particular
    // order: for reading a leg to its end, where sorting in SQL would cost more than the scoring.
    std::vector<std::pair<std::int64_t, double>> fullTextScores(std::string_view expression) const;
    std::vector<std::pair<std::int64_t, double>> trigramScores(std::string_view expression) const;

    std::int64_t fullTextRowCount() const;
    std::int64_t trigramRowCount() const;

    // SHA-256 (hex) over everything a query can see in both tables: every token instance with its
    // document, column and offset, the per-document sizes and the totals BM25 ranks with. Two indexes with
    // the same digest answer every query alike, however their segments are laid out. For tests; it reads
    // the whole index.
    std::string contentDigest() const;

  private:
    VaultSearchIndex(sqlite3* fullText, sqlite3* trigram, const Coverage& coverage);
    void commitAndBegin();
    void addBookkeeping(const Entry& entry);

    sqlite3* fullTextDB_ = nullptr;
    sqlite3* trigramDB_ = nullptr;
    int uncommittedAdds_ = 0;
    Coverage coverage_;
};

// What the index records of a document's sealed texts (documents.encrypted_payload): their first 8 bytes,
// which are random (the seal's nonce), so that a row can be told from any other sealed value that ever
// takes its place.
std::uint64_t sealedPayloadTag(ByteView sealed);

}  // namespace tavorin::vault
