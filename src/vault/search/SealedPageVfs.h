#pragma once

// An SQLite VFS that seals every page of a database file and of its write-ahead log with AES-256-GCM, so
// that an index over the vault's texts can live on disk without any of them readable
// (docs/ENCRYPTED-INDEX.md has the design and what it does and does not protect against).
//
// A sealed file starts with one header page of ours (magic, format, page size, reserved bytes, a random
// salt, a MAC under the master key); SQLite's pages follow it. Each page written is encrypted under a key
// derived from the master key and the file's salt, with a fresh random nonce; nonce and tag go in the 28
// bytes SQLite reserves at the end of every page, and the page number (in the log also the frame's place
// and the log's salts) is bound as associated data. A page that does not authenticate is never handed to
// SQLite: the read fails with SQLITE_IOERR_DATA.
//
// Databases opened through it must have a page size of `pageSize` and `reservedBytes` reserved bytes per
// page (SealedPageVfs::prepareNewDatabase sets both on a new file), use journal_mode=WAL and keep temporary
// storage in memory: the VFS refuses rollback journals and temporary files rather than write them in the
// clear. It sits on the process's default VFS at the time it is made.
//
// Threads: the VFS object may be used by any number of connections on any threads; each open file has
// its own cipher state. The object must outlive every connection opened through it.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "util/Bytes.h"
#include "vault/VaultCrypto.h"

namespace tavorin::vault {

class SealedPageVfs {
  public:
    static constexpr std::uint32_t pageSize = 4096;
    static constexpr int reservedBytes = 28;  // nonce (12) + tag (16)
    static constexpr std::size_t headerBytes = pageSize;
    static constexpr std::uint32_t formatVersion = 1;
    static constexpr std::string_view magic = "TAVORIN-SEALED-1";
    static constexpr std::string_view infoLabel = "tavorin.search-index.r1";

    // Registers a VFS under a name of its own for files sealed under `masterKey`. Throws
    // std::runtime_error when SQLite does not take it.
    explicit SealedPageVfs(const SymmetricKey& masterKey);
    ~SealedPageVfs();
    SealedPageVfs(const SealedPageVfs&) = delete;
    SealedPageVfs& operator=(const SealedPageVfs&) = delete;

    // The name to pass to sqlite3_open_v2.
    const char* name() const;

    enum class FileState {
        missing,      // no file at the path
        sealed,       // a sealed file whose header opens with this key
        otherKey,     // a sealed file of this format whose header does not open with this key
        notSealed,    // something else: another format, a damaged or short header, not a regular file
    };
    static FileState inspect(const std::filesystem::path& path, const SymmetricKey& masterKey);

    // Creates a sealed file holding only its header page (0600, synced, put in place whole, so that two
    // processes creating it at once cannot give it two salts). False when a file already exists there.
    // Throws std::system_error when it cannot be written.
    static bool create(const std::filesystem::path& path, const SymmetricKey& masterKey);

    // Every connection to a sealed database: temporary storage in memory, no memory mapping, synchronous
    // NORMAL (the log). Throws std::runtime_error.
    static void prepareConnection(sqlite3* db);
    // Once, on a new (empty) sealed database before its first table: page size, reserved bytes, the
    // write-ahead log; then prepareConnection. Throws std::runtime_error.
    static void prepareNewDatabase(sqlite3* db);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavorin::vault
