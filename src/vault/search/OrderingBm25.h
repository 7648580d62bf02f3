#pragma once

// FTS5 auxiliary functions that rank a leg's matches as FTS5's bm25 does, in two parts, registered on
// a connection:
//
//   SELECT rowid, bm25_terms(documents_fts, 1.5, 4.0, ...) FROM documents_fts WHERE documents_fts MATCH ?1
//
// takes what bm25 takes (the table, then a weight for each column) and gives each row a blob of doubles, one
// for each phrase of the query: the phrase's part of the row's bm25 before it is weighed by the phrase's
// inverse document frequency (IDF). After the weights it may take RowLengths (bound with
// sqlite3_bind_pointer under kRowLengthsPointerType), where it finds each row's length in tokens read before
// and keeps those it reads: FTS5 looks a row's length up in the table's index of sizes each time, a large
// part of what scoring a match costs. Last it may take a table's average row length (a double, bound under
// kAverageLengthPointerType), used in place of its own table's: a table that holds part of another's rows
// then scores them as the whole one does;
//
//   SELECT bm25_inverse_frequencies(documents_fts) FROM documents_fts WHERE documents_fts MATCH ?1 AND rowid = ?2
//
// gives, on any row the query matches, the blob of the query's IDFs, found as bm25 finds them: by matching
// each phrase over the whole table, a second pass as dear as the leg itself for a common word. bm25Score
// of a row's terms and the IDFs is bm25's value, to the bit. Apart, a leg that ranks only its newest
// matches can do without that pass; and for a query of one phrase, whose IDF is a positive factor common
// to every row, bm25Score with IDFs of 1 orders the rows as bm25 does. Lower is better, as with bm25.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

struct sqlite3;

namespace tavorin::vault {

// Rows' lengths in tokens (all columns), by rowid. Only for one table, and only while that table reads as
// it did when they were read: the caller forgets them on any change. Kept in blocks of rowids, each made
// when a row in it is first kept: a leg's matches lie mostly among the newest rows, and one array as long
// as the largest rowid would have a process searching a long history fill megabytes it never reads (each
// page of fresh memory a fault that costs tens of microseconds on a virtual machine). Rowids from 2^24 on
// are not kept.
class RowLengths {
  public:
    std::optional<int> find(std::int64_t row) const;
    // Throws std::bad_alloc.
    void keep(std::int64_t row, int tokens);
    void clear() { blocks_.clear(); }

  private:
    static constexpr int kBlockBits = 12;
    static constexpr std::int64_t kMostRows = std::int64_t{1} << 24;
    // 0 for a row not known, else its length + 1.
    std::vector<std::unique_ptr<std::uint32_t[]>> blocks_;
};
inline constexpr const char* kRowLengthsPointerType = "tavorin_row_lengths";
inline constexpr const char* kAverageLengthPointerType = "tavorin_average_length";

// Where the instances of one phrase lie in each row a pass read, in the order read: each row's id and
// its instances' (column, offset) (an offset counts tokens: for the substring table, characters).
// bm25_terms keeps those of the query's last phrase here when given one (bound under
// kPhraseInstancesPointerType, among the pointers after the weights).
struct PhraseInstances {
    std::vector<std::int64_t> rows;
    std::vector<std::uint32_t> ends;                // one for each row: the end of its instances in `at`
    std::vector<std::pair<int, int>> at;            // (column, offset)

    void clear() {
        rows.clear();
        ends.clear();
        at.clear();
    }
    // Throws std::bad_alloc.
    void addRow(std::int64_t row) {
        rows.push_back(row);
        ends.push_back(static_cast<std::uint32_t>(at.size()));
    }
    // Adds an instance to the last row added. Throws std::bad_alloc.
    void addInstance(int column, int offset) {
        at.emplace_back(column, offset);
        ends.back() = static_cast<std::uint32_t>(at.size());
    }
    std::span<const std::pair<int, int>> of(std::size_t rowIndex) const {
        const std::uint32_t begin = rowIndex == 0 ? 0 : ends[rowIndex - 1];
        return {at.data() + begin, ends[rowIndex] - begin};
    }
};
inline constexpr const char* kPhraseInstancesPointerType = "tavorin_phrase_instances";

// What a substring query narrows of the pass before it, for bm25_narrowed_terms: the pass's rows, newest
// first, with their terms and the instances of the phrase that grows; the query now asks for that phrase
// grown (or for a phrase added after the others, `base` null: it may begin where the first check's phrase
// is), found where an instance has each check's phrase (one trigram) at the check's offset from its start.
struct PhraseNarrowing {
    std::span<const std::int64_t> rows;        // newest first
    std::span<const double> terms;             // `phrasesBefore` a row
    std::size_t phrasesBefore = 0;
    const PhraseInstances* base = nullptr;     // for the same rows, in the same order; null: a phrase added
    std::size_t phrase = 0;                    // the phrase that grows (or is added), counted in the new query
    std::vector<std::pair<int, int>> checks;   // (the query's phrase, offset from the instance's start)
    PhraseInstances found;                     // the instances that hold, for the rows that match
};
inline constexpr const char* kPhraseNarrowingPointerType = "tavorin_phrase_narrowing";

// A third, for a substring query that narrows the pass before it (the last phrase grown by its next
// letters, or a phrase added after the others):
//
//   SELECT rowid, bm25_narrowed_terms(documents_trigram, 3.0, 2.0, 1.0, ...) FROM documents_trigram
//   WHERE documents_trigram MATCH '"t1" AND "t2"' AND rowid BETWEEN ? AND ?  ORDER BY rowid DESC
//
// takes the weights, then a PhraseNarrowing (kPhraseNarrowingPointerType), and may take RowLengths and a
// table's average row length as bm25_terms does. It gives NULL for a row not among the narrowing's or
// where the phrase does not hold; otherwise the row's terms for the grown query, to the bit as bm25_terms
// gives them, keeping the phrase's instances in the narrowing's `found`.
//
// Throws VaultDatabaseError when the connection's SQLite has no FTS5 to register them with.
void registerOrderingBm25(sqlite3* db);

// The doubles of a blob the two functions give (native byte order: the blob never leaves the process).
std::vector<double> bm25Values(std::span<const unsigned char> blob);

// bm25 of a row from its terms and the query's IDFs (one each per phrase, as many of each).
double bm25Score(std::span<const double> terms, std::span<const double> inverseFrequencies);

// A phrase's IDF as bm25 works it out, from the table's row count and the rows the phrase matches (alone,
// over the whole table). bm25 keeps every IDF above 0, which makes every count from matchesEnough(rows) on
// give the same IDF: counting may stop there.
double inverseFrequency(std::int64_t rows, std::int64_t matches);
std::int64_t matchesEnough(std::int64_t rows);

}  // namespace tavorin::vault
