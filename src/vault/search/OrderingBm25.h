#pragma once

// "ordering_bm25", an FTS5 auxiliary function for ranking a leg's matches, registered on a connection:
//
//   SELECT rowid, ordering_bm25(documents_fts, 1.5, 4.0, ...) FROM documents_fts WHERE documents_fts MATCH ?
//
// It takes what FTS5's own bm25 takes (the table, then a weight for each column) and orders rows as bm25
// does. For a query of two or more phrases it is bm25, to the bit. For a query of one phrase it leaves out
// that phrase's inverse document frequency, a positive factor common to every row: bm25 finds it by matching
// the phrase over the whole table before it scores the first row, which for a common word (or a word's
// trigrams) is a second pass as dear as the leg itself, and a bounded leg reads only the newest matches.
// Lower is better, as with bm25. Values are only for ordering the rows of one query.

struct sqlite3;

namespace tavorin::vault {

// Throws VaultDatabaseError when the connection's SQLite has no FTS5 to register it with.
void registerOrderingBm25(sqlite3* db);

}  // namespace tavorin::vault
