#include "vault/VaultSchema.h"

namespace tavorin::vault::schema {

const char* const kReadWritePragmas =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA busy_timeout = 3000;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA temp_store = MEMORY;"
    "PRAGMA cache_size = -8192;";

const char* const kDiskTables = R"SQL(
CREATE TABLE IF NOT EXISTS episodes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    started_at REAL NOT NULL,
    ended_at REAL NOT NULL,
    app_bundle_id TEXT NOT NULL,
    app_name TEXT NOT NULL,
    encrypted_meta BLOB
);
CREATE INDEX IF NOT EXISTS idx_episodes_ended_at ON episodes(ended_at DESC);
CREATE INDEX IF NOT EXISTS idx_episodes_app_name ON episodes(app_name COLLATE NOCASE);

CREATE TABLE IF NOT EXISTS documents (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    text_sha256 TEXT NOT NULL UNIQUE,
    created_at REAL NOT NULL,
    encrypted_payload BLOB NOT NULL,
    encrypted_embedding BLOB
);

CREATE TABLE IF NOT EXISTS chunks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_name TEXT NOT NULL UNIQUE,
    created_at REAL NOT NULL,
    byte_size INTEGER NOT NULL,
    hkdf_salt BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chunks_created_at ON chunks(created_at ASC);

CREATE TABLE IF NOT EXISTS frames (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    captured_at REAL NOT NULL,
    episode_id INTEGER NOT NULL REFERENCES episodes(id),
    document_id INTEGER NOT NULL REFERENCES documents(id),
    chunk_id INTEGER REFERENCES chunks(id),
    byte_offset INTEGER,
    byte_length INTEGER,
    width INTEGER NOT NULL DEFAULT 0,
    height INTEGER NOT NULL DEFAULT 0,
    luma_dhash INTEGER NOT NULL DEFAULT 0,
    masked_secret_count INTEGER NOT NULL DEFAULT 0,
    encrypted_ocr_boxes BLOB
);
CREATE INDEX IF NOT EXISTS idx_frames_captured_at ON frames(captured_at DESC);
CREATE INDEX IF NOT EXISTS idx_frames_chunk_id ON frames(chunk_id);
-- A document's frames, newest first. A filtered search asks, for each of thousands of matching documents,
-- for its newest frame of an application or time: this answers from the index alone, where an index of
-- document_id alone (vaults made before this one still have idx_frames_document_id, unused beside it)
-- reads every frame's row.
CREATE INDEX IF NOT EXISTS idx_frames_document_covering ON frames(document_id, id, episode_id, captured_at);

CREATE TABLE IF NOT EXISTS meetings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    started_at REAL NOT NULL,
    ended_at REAL,
    app_bundle_id TEXT NOT NULL,
    consent_mode TEXT NOT NULL DEFAULT 'audio_off',
    encrypted_summary BLOB
);

CREATE TABLE IF NOT EXISTS transcript_segments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    meeting_id INTEGER NOT NULL REFERENCES meetings(id),
    started_at REAL NOT NULL,
    ended_at REAL NOT NULL,
    speaker TEXT NOT NULL,
    slide_frame_id INTEGER REFERENCES frames(id),
    encrypted_text BLOB NOT NULL
);
)SQL";

const char* const kReadOnlyPragmas =
    "PRAGMA busy_timeout = 3000;"
    "PRAGMA temp_store = MEMORY;"
    "PRAGMA query_only = ON;";

// E-mail addresses, paths, URLs, hashtags and identifiers with underscores or dashes stay single tokens.
#define TAVORIN_FULL_TEXT_COLUMNS                                  \
    "app_name, window_title, browser_url, ocr_text, tables_md, " \
    "tokenize = \"unicode61 remove_diacritics 2 tokenchars '_-@./#:'\", content = ''"

const char* const kFullTextColumns = TAVORIN_FULL_TEXT_COLUMNS;

const char* const kFullTextTable =
    "CREATE VIRTUAL TABLE IF NOT EXISTS documents_fts USING fts5(" TAVORIN_FULL_TEXT_COLUMNS ");";

#undef TAVORIN_FULL_TEXT_COLUMNS

const char* const kTrigramTable =
    "CREATE VIRTUAL TABLE IF NOT EXISTS documents_trigram USING fts5("
    "window_title, browser_url, ocr_text, tokenize = 'trigram', content = '');";

const char* const kInsertFullText =
    "INSERT INTO documents_fts(rowid, app_name, window_title, browser_url, ocr_text, tables_md) "
    "VALUES (?, ?, ?, ?, ?, ?);";

const char* const kInsertTrigram =
    "INSERT INTO documents_trigram(rowid, window_title, browser_url, ocr_text) VALUES (?, ?, ?, ?);";

#define TAVORIN_FRAME_QUERY(boxes)                                   \
    "SELECT f.id, f.captured_at, f.episode_id, f.document_id,\n"     \
    "e.app_bundle_id, e.app_name,\n"                                 \
    "d.encrypted_payload,\n"                                         \
    "c.file_name, c.hkdf_salt, f.byte_offset, f.byte_length,\n"      \
    "f.width, f.height, f.luma_dhash, f.masked_secret_count, " boxes \
    "\n"                                                             \
    "FROM frames f\n"                                                \
    "JOIN episodes e ON e.id = f.episode_id\n"                       \
    "JOIN documents d ON d.id = f.document_id\n"                     \
    "LEFT JOIN chunks c ON c.id = f.chunk_id"

const char* const kFrameQueryWithBoxes = TAVORIN_FRAME_QUERY("f.encrypted_ocr_boxes");
const char* const kFrameQueryWithoutBoxes = TAVORIN_FRAME_QUERY("NULL AS encrypted_ocr_boxes");

#undef TAVORIN_FRAME_QUERY

}  // namespace tavorin::vault::schema
