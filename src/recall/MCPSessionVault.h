#pragma once

// The vault a stand-alone MCP process (`tavorin --mcp` answering for itself) reads, kept open from one
// tool call to the next of the same session.
//
// Opening the vault read-only costs little, but every open starts with empty page caches: each call used to
// read, authenticate and decrypt again the index pages the previous call had just read, and allocate and
// free their cache. A kept vault answers the same questions from the same files (its reads start a new
// read transaction each time, so frames the application stores meanwhile are seen as before), and is
// opened again whenever that could differ:
//  - the database file or the index file is no longer the one it opened (removed, replaced, created);
//  - the call failed (key, open or read errors): the next call starts afresh;
//  - its search index is a private one built in memory (no usable index file): such an index holds only
//    the documents of its open, so it is never kept.
//
// Thread-safe: calls from several threads share the kept vault (VaultDatabase serialises its own use);
// a vault dropped while another call still uses it closes when that call lets go of it.

#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <utility>

#include "util/ThreadSafety.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::recall {

class MCPSessionVault {
  public:
    MCPSessionVault(std::filesystem::path databasePath, std::shared_ptr<vault::VaultKeyProvider> keyProvider);

    // Runs `body` on the session's vault: the kept one while it still stands for the files on disk,
    // otherwise one opened read-only now (the search index opened when first needed). Passes on what the
    // open and `body` throw.
    template <class Body>
    auto run(Body&& body) {
        Lease lease = acquire();
        try {
            auto result = std::forward<Body>(body)(*lease.database);
            release(std::move(lease), true);
            return result;
        } catch (...) {
            release(std::move(lease), false);
            throw;
        }
    }

    // Whether a vault is kept for the next call (for tests).
    bool holdsVault() const;

  private:
    struct FileIdentity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    struct Lease {
        std::shared_ptr<vault::VaultDatabase> database;
        FileIdentity databaseFile;  // as found before the open
        FileIdentity indexFile;
    };

    static FileIdentity identityOf(const std::filesystem::path& path);
    Lease acquire();
    void release(Lease lease, bool succeeded);

    const std::filesystem::path databasePath_;
    const std::filesystem::path indexPath_;
    const std::shared_ptr<vault::VaultKeyProvider> keyProvider_;
    mutable Mutex mutex_;
    Lease kept_ GUARDED_BY(mutex_);  // no database when nothing is kept
};

}  // namespace tavorin::recall
