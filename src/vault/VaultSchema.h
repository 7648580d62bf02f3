#pragma once

// The SQL that shapes a vault: the disk database's pragmas and tables, the read-only pragmas, and the
// in-memory search tables. There is no schema version: every statement is "IF NOT EXISTS", so an existing
// file keeps its tables as they are.

namespace tavorin::vault::schema {

// Run on the disk connection of a read-write open, in this order.
extern const char* const kReadWritePragmas;
extern const char* const kDiskTables;
// Run on the disk connection of a read-only open.
extern const char* const kReadOnlyPragmas;

// The two in-memory search tables. Their rowid is the document's id in the disk database.
extern const char* const kFullTextTable;
// What follows "USING fts5(" in the full-text table's definition, for tables shaped like it.
extern const char* const kFullTextColumns;
extern const char* const kTrigramTable;
extern const char* const kInsertFullText;
extern const char* const kInsertTrigram;

// The frame query: sixteen columns from frames, their episode, document and (optional) chunk, in the
// order the row reader expects. The second form leaves the line boxes out (NULL in their place).
extern const char* const kFrameQueryWithBoxes;
extern const char* const kFrameQueryWithoutBoxes;

}  // namespace tavorin::vault::schema
