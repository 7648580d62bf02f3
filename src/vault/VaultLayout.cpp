#include "vault/VaultLayout.h"

#include <charconv>

#include "util/Files.h"

namespace tavorin::vault {

namespace fs = std::filesystem;

namespace {

fs::path withSuffix(const fs::path& path, std::string_view suffix) {
    return fs::path(path.string() + std::string(suffix));
}

}  // namespace

VaultLayout VaultLayout::defaultLocation() {
    return VaultLayout(files::dataHome() / directoryName);
}

fs::path VaultLayout::instanceLockPath(std::string_view name) const {
    return directory_ / (std::string(name) + ".lock");
}

fs::path VaultLayout::instanceSocketPath(std::string_view name) const {
    return directory_ / (std::string(name) + ".sock");
}

fs::path VaultLayout::directoryOf(const fs::path& databasePath) {
    return databasePath.has_parent_path() ? databasePath.parent_path() : fs::path(".");
}

fs::path VaultLayout::chunksDirectoryBeside(const fs::path& databasePath) {
    return databasePath.parent_path() / chunksDirectoryName;
}

fs::path VaultLayout::searchIndexPath(const fs::path& databasePath) {
    return withSuffix(databasePath, "-search");
}

fs::path VaultLayout::temporarySearchIndexPath(const fs::path& indexPath, std::string_view unique) {
    return withSuffix(indexPath, ".new-" + std::string(unique));
}

std::string VaultLayout::temporarySearchIndexPrefix(const fs::path& indexPath) {
    return indexPath.filename().string() + ".new-";
}

fs::path VaultLayout::earlierIndexSnapshotPath(const fs::path& databasePath) {
    return withSuffix(databasePath, "-index");
}

std::string VaultLayout::earlierIndexSnapshotTemporaryPrefix(const fs::path& databasePath) {
    return "." + earlierIndexSnapshotPath(databasePath).filename().string() + ".tmp-";
}

fs::path VaultLayout::writeAheadLogPath(const fs::path& sqliteFile) {
    return withSuffix(sqliteFile, "-wal");
}

fs::path VaultLayout::sharedMemoryPath(const fs::path& sqliteFile) {
    return withSuffix(sqliteFile, "-shm");
}

std::array<fs::path, 3> VaultLayout::sqliteFiles(const fs::path& sqliteFile) {
    return {sqliteFile, writeAheadLogPath(sqliteFile), sharedMemoryPath(sqliteFile)};
}

std::string VaultLayout::chunkFileName(std::int64_t bucket) {
    return std::string(chunkFilePrefix) + std::to_string(bucket) + std::string(chunkFileExtension);
}

std::optional<std::int64_t> VaultLayout::chunkBucketOf(std::string_view name) {
    const std::string_view prefix = chunkFilePrefix;
    const std::string_view suffix = chunkFileExtension;
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::int64_t bucket = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bucket);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (chunkFileName(bucket) != name) return std::nullopt;  // "+1", "007" and the like
    return bucket;
}

}  // namespace tavorin::vault
