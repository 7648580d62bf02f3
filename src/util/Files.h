#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "util/Bytes.h"

namespace tavorin::files {

namespace fs = std::filesystem;

// Creates the directory and any missing parents. The last component ends up owner-only (0700) even
// when it existed with wider modes; parents that are created get 0700 too. Throws std::system_error.
void ensureOwnerOnlyDirectory(const fs::path& dir);

// Tightens an existing file or directory to owner-only (0600 / 0700); missing paths are ignored.
void restrictToOwner(const fs::path& path);

// Writes the whole file through a temporary file in the same directory, synced and renamed over the
// target, so readers see the old or the new content and never a torn one. `mode` applies to the new file.
// When `path` is a symbolic link, its target is replaced and the link stays. Throws std::system_error.
void writeFileAtomically(const fs::path& path, ByteView data, unsigned mode = 0600);

// Creates a new file exclusively (O_EXCL) with `mode` and writes `data`. Returns false when the file
// already exists; throws std::system_error for other failures. The file appears complete or not at all.
bool createFileExclusively(const fs::path& path, ByteView data, unsigned mode = 0600);

// The whole file; nothing when it cannot be opened. `maxBytes` bounds what is read (a larger file gives
// nothing rather than a huge allocation).
std::optional<Bytes> readFile(const fs::path& path, std::uint64_t maxBytes = std::uint64_t(1) << 30);

// Size in bytes of a regular file (following links); nothing when it does not exist or is not a file.
std::optional<std::int64_t> fileSize(const fs::path& path);

// Sum of the sizes of the regular files directly inside `dir` (0 when it does not exist).
std::int64_t directorySize(const fs::path& dir);

// `$XDG_DATA_HOME` or ~/.local/share, `$XDG_CONFIG_HOME` or ~/.config (only absolute values count).
fs::path dataHome();
fs::path configHome();
fs::path homeDirectory();

// True when `candidate`, with every symbolic link resolved, lies inside `root` (also resolved).
bool isInside(const fs::path& root, const fs::path& candidate);

}  // namespace tavorin::files
