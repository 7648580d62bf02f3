#pragma once

// The sealed snapshot of a vault's in-memory search index, kept beside the database so that opening the
// vault restores the index instead of decrypting and indexing every document again.
//
// File: the database file's name + "-index" ("vault.sqlite-index"), mode 0600, always replaced whole
// (written to a temporary file beside it, synced, renamed). Nothing in it is readable without the vault's
// master key: after a short plain header come records sealed with AES-256-GCM under a key derived from the
// master key by HKDF-SHA256 (the file's own random salt, info "tavorin.index-snapshot.r1"). The associated
// data of every record binds it to the file name, the header (format version, record count, salt) and its
// position, so a record cannot be dropped, reordered, repeated or moved into another snapshot.
//
//   header    "TVIDXSNP" | format version (u32 LE) | record count (u32 LE) | salt (16 bytes)
//   record    sealed length (u32 LE) | nonce (12) | ciphertext | tag (16)
//   record 0  the manifest: image sizes, record size, the index's frame coverage
//   then      the full-text database image and the trigram database image, cut into records of at most
//             4 MiB each (opened on several threads at once, each with one record's worth of memory
//             beside the images)

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "util/Bytes.h"
#include "vault/VaultCrypto.h"
#include "vault/VaultSearchIndex.h"

namespace tavorin::vault {

// AES-256-GCM values in the combined form nonce (12) + ciphertext + tag (16), opened straight into the
// caller's memory with one cipher context, whose key schedule serves every value. Not thread-safe: one per
// thread.
class SealOpener {
  public:
    explicit SealOpener(const SymmetricKey& key);
    ~SealOpener();
    SealOpener(const SealOpener&) = delete;
    SealOpener& operator=(const SealOpener&) = delete;

    // Opens `sealed` into `out`, which takes sealed.size() - 28 bytes. False when it does not
    // authenticate; `out` then holds nothing usable.
    bool openInto(ByteView sealed, ByteView associatedData, std::uint8_t* out);
    // Whether `sealed` authenticates; its plaintext goes to scratch memory and is wiped.
    bool opens(ByteView sealed, ByteView associatedData = {});

  private:
    struct Context;
    std::unique_ptr<Context> context_;
    Bytes scratch_;
};

class IndexSnapshot {
  public:
    static constexpr std::string_view infoLabel = "tavorin.index-snapshot.r1";
    static constexpr std::uint32_t formatVersion = 1;
    static constexpr std::string_view fileSuffix = "-index";

    // The snapshot file that belongs to a database file.
    static std::filesystem::path pathFor(const std::filesystem::path& databasePath);

    struct Contents {
        VaultSearchIndex::Coverage coverage;
        SqliteBuffer fullText;
        SqliteBuffer trigram;
    };

    // Seals the two database images with the coverage and replaces the file. Temporary files that an
    // earlier writer left behind (it crashed) are removed first (removeAbandonedTemporaries). Throws std::system_error when the file
    // cannot be written; no temporary file is left then.
    static void write(const std::filesystem::path& path, const SymmetricKey& masterKey,
                      const VaultSearchIndex::Coverage& coverage, ByteView fullText, ByteView trigram);

    // The snapshot's contents, decrypted straight into buffers SQLite can take over. Nothing when the file
    // is missing, not a regular file, of another format version, truncated, extended, damaged or
    // tampered with, or sealed under another key.
    static std::optional<Contents> read(const std::filesystem::path& path, const SymmetricKey& masterKey);

    // Removes the file (a missing file is fine).
    static void remove(const std::filesystem::path& path);

    // Removes the temporary files beside `path` that writers which ended mid-write (killed, crashed) left
    // behind, each as large as the index; a temporary file still being written is kept. A writer holds an
    // advisory lock on its temporary file until it has renamed it, so this takes no guess at ages.
    static void removeAbandonedTemporaries(const std::filesystem::path& path);
};

}  // namespace tavorin::vault
