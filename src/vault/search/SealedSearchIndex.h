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
// Recent slices: once the word table holds many documents, each document added is also written to a small
// table shaped like it, `documents_fts_recent_<n>`, each slice taking a span of document ids
// (`index_recent_slices` lists them and the first id of each); only the newest few slices are kept, so
// that together they hold every document from the first id of the oldest on. A leg bounded to its newest
// matches reads them first, newest first, and stops once they hold more matches than its bound: those are
// the newest matches of the whole table, scored as the whole table scores them (with its average row
// length), so the answer is the same. FTS5 gathers every term a word as typed stands for over the whole
// table before it gives a first match, however few matches are wanted; at a million documents that is most
// of what a common word costs. A query the slices hold too few matches of takes the rest of its newest
// matches from the whole table, below the slices read (a walk stops early where the matches an id so far
// cannot make up the bound in the slices left).
//
// Typing forward: the substring leg keeps its last bounded pass (its newest matches, their terms and where
// the last word lies in each). A query that only grows that word, or adds a word of three letters after
// it, matches only where the one before matched, with the new letters' trigrams at their places: the leg
// reads those trigrams alone over the ids the pass covered, and the whole query only below them when the
// pass held too few. The answer is the one a pass over every trigram would give, to the score; matching each
// trigram of each word again at every letter was most of what the leg cost.
//
// A file index has two connections, so that a search's two legs read at once on two threads; writes go
// through the first. A private index (read-only vaults that find no usable file) lives in memory on one
// connection.
//
// Not thread-safe as an object: the vault calls it under its lock, or owns a second object on the same
// file in its catch-up thread. Several objects and processes may use one file at once (SQLite's WAL).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vault/Sqlite.h"
#include "vault/VaultPayloads.h"
#include "vault/search/OrderingBm25.h"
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
    // open through `vfs`, or holds other tables). Both connections wait up to `busyTimeout` for another
    // connection's lock; throws VaultDatabaseError (sql::isBusy) when another connection held the file
    // past that wait, which says nothing about the file.
    static std::unique_ptr<SealedSearchIndex> open(const std::filesystem::path& path,
                                                   std::shared_ptr<SealedPageVfs> vfs, Access access,
                                                   std::chrono::milliseconds busyTimeout = sql::kBusyTimeout);
    // An empty private index in memory. Throws VaultDatabaseError.
    static std::unique_ptr<SealedSearchIndex> inMemory();

    ~SealedSearchIndex();
    SealedSearchIndex(const SealedSearchIndex&) = delete;
    SealedSearchIndex& operator=(const SealedSearchIndex&) = delete;

    bool isPrivate() const { return vfs_ == nullptr; }

    // ---- Reading ----

    // Document ids matching an FTS5 expression, best BM25 score first, at most `limit` (all for a negative
    // limit). With a positive `newestBound` and more matches than that, only the `newestBound` newest
    // matches (highest document ids) are ranked, with each phrase weighed alike (none is rarer than another
    // among them); with as many or fewer, the answer is the unbounded one.
    // A statement that cannot be prepared (a malformed expression) gives nothing; a failure while stepping
    // gives the rows read before it and is remembered (lastReadFailure).
    std::vector<std::int64_t> fullTextMatches(std::string_view expression, int limit = 120, int newestBound = 0);
    std::vector<std::int64_t> trigramMatches(std::string_view expression, int limit = 120, int newestBound = 0);
    // Every document matching the expression with its BM25 score (lower is better), in no order; bounded
    // to the newest matches as above.
    std::vector<std::pair<std::int64_t, double>> fullTextScores(std::string_view expression, int newestBound = 0);
    std::vector<std::pair<std::int64_t, double>> trigramScores(std::string_view expression, int newestBound = 0);
    // Weighs each phrase of the expressions (as the legs are given them) as a leg below its bound weighs
    // it, and keeps the weights in the legs' memory: a search to come that holds one of these phrases
    // finds it weighed. For the words a person typed before the one being typed, in the time between
    // keystrokes. Gives up at the first phrase that cannot be counted, a stop among them, keeping what was
    // weighed before; nothing is remembered as a read failure (the searches read the same file).
    void weighPhrases(std::string_view fullTextExpression, std::string_view trigramExpression);
    // While the returned watches live, reads on either connection end with SQLITE_INTERRUPT once a stop is
    // requested (sql::StopWatch); such a read counts as a failure like any other.
    std::vector<std::unique_ptr<sql::StopWatch>> watchStop(const std::stop_token& stop);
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

    // When documents added start going to recent slices as well, how many ids a slice spans and how many
    // slices are kept. Slices begin with the first document added once the word table holds `from`
    // documents (this object's writes only follow the setting; slices made before stay). A leg reads
    // slices as long as its bound is below what they hold: beyond about K / (span × (kept − 1)) of all
    // documents a query's matches are answered from them. Twenty-four slices (786,432 documents at most,
    // about 7% more index at a million) answer from 2.7% of the documents on (eight: 8.7%): two words, the
    // second as typed, held together by a few percent of a long history would otherwise be read from the
    // whole table, which gathers the second word over all of it.
    struct RecentSlices {
        std::int64_t from = std::int64_t{1} << 18;
        std::int64_t span = std::int64_t{1} << 15;
        int kept = 24;
    };
    void setRecentSlices(const RecentSlices& slices) { recentSlicesWanted_ = slices; }
    // The first document id of each slice kept, oldest first.
    std::vector<std::int64_t> recentSliceStarts();
    // How many of the word leg's passes over its matches the recent slices answered.
    std::uint64_t wordPassesFromRecentSlices() const { return fullTextMemory_.passesFromRecentSlices; }
    // How many of the substring leg's passes narrowed the pass before them.
    std::uint64_t substringPassesNarrowed() const { return trigramMemory_.passesNarrowed; }

    // What a leg keeps of its table while the index reads as it did then (nothing committed since, by this
    // object or any other connection): the weights its phrases had (bm25's inverse document frequency of
    // each, found by counting the rows that hold it), its last answers and the lengths of the rows it scored.
    // The panel asks the words typed before again at every letter of the next one: their weights, and their
    // whole answer when a space is typed and while it narrows that answer by the next word's first letters
    // itself; a letter taken back asks a query of a few letters before again, and every showing of the panel
    // its current query; an agent asks again what it asked a few calls before. Each letter's search scores
    // most of the rows the one before scored. Each leg keeps its own, so that the two legs running at once
    // never share one.
    struct LegMemory {
        std::int64_t dataVersion = -1;  // the leg's connection's PRAGMA data_version: others' commits
        std::uint64_t changes = 0;      // changes_ then: this object's own writes
        std::unordered_map<std::string, double> weightByPhrase;
        struct Answer {
            std::string expression;
            int limit = 0;
            int newestBound = 0;
            std::vector<std::int64_t> ids;
        };
        // The last answers, the newest first.
        std::vector<Answer> answers;
        static constexpr std::size_t kAnswersKept = 16;
        // Each matched row's length, looked up once: the next letter's search scores most of the same rows.
        RowLengths rowLengths;
        // How many of its passes the recent slices answered (kept across changes: a count for benches).
        std::uint64_t passesFromRecentSlices = 0;
        // The substring leg's last pass over its newest matches, for the next letter typed to narrow: a
        // word grown by a letter matches only where it matched before, and its matches there are found by
        // looking up the new letter's trigram alone instead of matching every trigram of every word again.
        struct Pass {
            std::vector<std::string> phrases;  // each phrase's text, as typed
            int bound = 0;
            bool complete = false;             // every match read: no more than the bound
            std::vector<std::int64_t> rows;    // newest first
            std::vector<double> terms;         // phrases.size() a row
            PhraseInstances last;              // where the last phrase lies in each row
        };
        std::optional<Pass> lastPass;
        // How many passes narrowed the one before (kept across changes: a count for tests and benches).
        std::uint64_t passesNarrowed = 0;

        // Forgets the weights kept when `more` would take them past the most kept.
        void makeRoomForWeights(std::size_t more) {
            constexpr std::size_t kMostPhrasesKept = 4096;
            if (weightByPhrase.size() + more > kMostPhrasesKept) weightByPhrase.clear();
        }
        // Forgets everything kept when the index has changed since.
        void keepFor(std::int64_t version, std::uint64_t changesNow) {
            if (version == dataVersion && changesNow == changes) return;
            weightByPhrase.clear();
            answers.clear();
            rowLengths.clear();
            lastPass.reset();
            dataVersion = version;
            changes = changesNow;
        }
        // The kept answer to that query, made the newest; null when none is kept.
        const std::vector<std::int64_t>* answerTo(std::string_view expression, int limit, int newestBound) {
            const auto found = std::find_if(answers.begin(), answers.end(), [&](const Answer& a) {
                return a.expression == expression && a.limit == limit && a.newestBound == newestBound;
            });
            if (found == answers.end()) return nullptr;
            std::rotate(answers.begin(), found, found + 1);
            return &answers.front().ids;
        }
        // Keeps an answer as the newest, forgetting the oldest beyond kAnswersKept.
        void keepAnswer(Answer answer) {
            if (answers.size() == kAnswersKept) answers.pop_back();
            answers.insert(answers.begin(), std::move(answer));
        }
    };

  private:
    SealedSearchIndex(std::shared_ptr<SealedPageVfs> vfs, sql::Connection primary, sql::Connection secondary);
    struct Slice {
        std::int64_t number = 0;
        std::int64_t firstDocumentID = 0;
    };
    // The slice a document with that id belongs in, made (and the oldest dropped) when an added document
    // starts a new one; none when the id is older than every slice kept. Throws executionFailed.
    std::optional<Slice> recentSliceFor(std::int64_t documentID, bool adding);
    // The substring leg's connection.
    sqlite3* secondary() const;

    std::shared_ptr<SealedPageVfs> vfs_;  // null for a private index
    sql::Connection primary_;             // writes, the word leg
    sql::Connection secondary_;           // the substring leg (none for a private index: the primary)
    // Declared after the connections, so that it rolls back before they close.
    std::optional<sql::Transaction> transaction_;
    std::atomic<int> readFailure_{0};
    // Counts every write through this object, committed or not, and every end of a transaction (a rollback
    // takes back what the connection's own reads saw): nothing a leg kept from before a change is used.
    std::atomic<std::uint64_t> changes_{0};
    LegMemory fullTextMemory_;
    LegMemory trigramMemory_;
    RecentSlices recentSlicesWanted_;
    // The slices as the open transaction sees them (oldest first); read again in each transaction.
    std::optional<std::vector<Slice>> slices_;
};

// What the index records of a document's sealed texts (documents.encrypted_payload): their first 8 bytes,
// which are random (the seal's nonce), so that a row can be told from any other sealed value that ever
// takes its place.
std::uint64_t sealedPayloadTag(ByteView sealed);

}  // namespace tavorin::vault
