#include "recall/MCPSessionVault.h"

#include <sys/stat.h>

#include "vault/search/SealedSearchIndex.h"

namespace tavorin::recall {

using vault::VaultDatabase;

MCPSessionVault::MCPSessionVault(std::filesystem::path databasePath,
                                 std::shared_ptr<vault::VaultKeyProvider> keyProvider)
    : databasePath_(std::move(databasePath)),
      indexPath_(vault::SealedSearchIndex::pathFor(databasePath_)),
      keyProvider_(std::move(keyProvider)) {}

MCPSessionVault::FileIdentity MCPSessionVault::identityOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino};
}

MCPSessionVault::Lease MCPSessionVault::acquire() {
    // Taken before any open: a file replaced while the vault opens shows as changed at the next call.
    Lease lease{nullptr, identityOf(databasePath_), identityOf(indexPath_)};
    {
        UniqueLock guard(mutex_);
        if (kept_.database && !kept_.database->isClosed() && kept_.databaseFile == lease.databaseFile &&
            kept_.indexFile == lease.indexFile)
            return kept_;
        kept_ = Lease{};
    }
    lease.database = VaultDatabase::open(databasePath_, std::nullopt, VaultDatabase::OpenMode::readOnly,
                                         *keyProvider_, false, VaultDatabase::IndexBuild::onFirstUse);
    return lease;
}

void MCPSessionVault::release(Lease lease, bool succeeded) {
    // A private index (no usable index file) holds only what was stored before its open.
    const auto fill = succeeded ? lease.database->searchIndexFill() : std::nullopt;
    const bool keepable = succeeded && lease.databaseFile.exists && (!fill || fill->restored);
    UniqueLock guard(mutex_);
    if (kept_.database == lease.database) {
        if (!keepable) kept_ = Lease{};
    } else if (keepable && !kept_.database) {
        kept_ = std::move(lease);
    }
    // Anything not kept closes as the last call using it lets go.
}

bool MCPSessionVault::holdsVault() const {
    UniqueLock guard(mutex_);
    return kept_.database != nullptr;
}

}  // namespace tavorin::recall
