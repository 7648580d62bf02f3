#pragma once

// Every name the vault gives a file or folder, in one place, so that the code that writes a file and the
// code that finds, measures, tightens or removes it can never disagree. A changed name here is a changed
// file format: the names below are what existing vaults hold on disk.
//
// Pure functions of their arguments: nothing here touches the file system except
// `VaultLayout::defaultLocation()`, which reads the environment ($XDG_DATA_HOME, $HOME).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin::vault {

class VaultLayout {
  public:
    // The vault folder of the user's data home ("Tavorin").
    static constexpr std::string_view directoryName = "Tavorin";
    static constexpr std::string_view databaseFileName = "vault.sqlite";
    static constexpr std::string_view chunksDirectoryName = "Chunks";
    static constexpr std::string_view mcpSocketFileName = "mcp.sock";
    // The desktop-search index the recall layer keeps beside the vault.
    static constexpr std::string_view desktopSearchFileName = "desktop-search.sqlite";
    // What an earlier, unencrypted version kept: carried into the vault and then removed.
    static constexpr std::string_view legacyDatabaseFileName = "memory.sqlite";
    static constexpr std::string_view legacyThumbnailsDirectoryName = "Thumbnails";
    // Chunk files: "chunk_<bucket><extension>".
    static constexpr std::string_view chunkFilePrefix = "chunk_";
    static constexpr std::string_view chunkFileExtension = ".zaridozuro";

    explicit VaultLayout(std::filesystem::path directory) : directory_(std::move(directory)) {}
    // $XDG_DATA_HOME/Tavorin (else ~/.local/share/Tavorin), computed on each call; creates nothing.
    static VaultLayout defaultLocation();

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path databasePath() const { return directory_ / databaseFileName; }
    std::filesystem::path chunksDirectory() const { return directory_ / chunksDirectoryName; }
    std::filesystem::path mcpSocketPath() const { return directory_ / mcpSocketFileName; }
    std::filesystem::path desktopSearchIndexPath() const { return directory_ / desktopSearchFileName; }
    std::filesystem::path legacyDatabasePath() const { return directory_ / legacyDatabaseFileName; }
    std::filesystem::path legacyThumbnailsDirectory() const {
        return directory_ / legacyThumbnailsDirectoryName;
    }
    // The single-instance lock and hand-over socket of an application named `name` ("app", "demo").
    std::filesystem::path instanceLockPath(std::string_view name) const;
    std::filesystem::path instanceSocketPath(std::string_view name) const;

    // ---- Files named after a database file, wherever it lies (`--db` opens one in any folder) ----

    // The folder of a database file's vault (the folder holding it; "." for a bare file name).
    static std::filesystem::path directoryOf(const std::filesystem::path& databasePath);
    // "Chunks" beside the database file: where its chunk files go unless told otherwise.
    static std::filesystem::path chunksDirectoryBeside(const std::filesystem::path& databasePath);
    // The sealed search index: the database path + "-search".
    static std::filesystem::path searchIndexPath(const std::filesystem::path& databasePath);
    // A search index being created, under a name of its own until it is linked into place:
    // "<index>.new-<unique>"; `temporarySearchIndexPrefix` is what every such name starts with.
    static std::filesystem::path temporarySearchIndexPath(const std::filesystem::path& indexPath,
                                                          std::string_view unique);
    static std::string temporarySearchIndexPrefix(const std::filesystem::path& indexPath);
    // The whole-index snapshot an earlier version kept (the database path + "-index"), and the prefix of
    // the temporary files its writers made (".<snapshot name>.tmp-").
    static std::filesystem::path earlierIndexSnapshotPath(const std::filesystem::path& databasePath);
    static std::string earlierIndexSnapshotTemporaryPrefix(const std::filesystem::path& databasePath);

    // SQLite's companions of a database file in write-ahead-log mode: "-wal" and "-shm".
    static std::filesystem::path writeAheadLogPath(const std::filesystem::path& sqliteFile);
    static std::filesystem::path sharedMemoryPath(const std::filesystem::path& sqliteFile);
    // The file itself, its log and its shared memory.
    static std::array<std::filesystem::path, 3> sqliteFiles(const std::filesystem::path& sqliteFile);

    // "chunk_<bucket>.zaridozuro".
    static std::string chunkFileName(std::int64_t bucket);
    // The bucket of a chunk file name, or nothing for any other name (also for "+1", "007" and the like,
    // which chunkFileName never makes).
    static std::optional<std::int64_t> chunkBucketOf(std::string_view fileName);

  private:
    std::filesystem::path directory_;
};

}  // namespace tavorin::vault
