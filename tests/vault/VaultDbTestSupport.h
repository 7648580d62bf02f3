#pragma once

// Shared pieces of the vault database tests: a private temporary directory with its own XDG locations,
// real vaults in it, small pictures and raw looks at the database file.

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/Bytes.h"
#include "util/Image.h"
#include "util/TempDir.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::testing {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it at the end.
// HOME and the XDG locations point into it for the test's lifetime, and no session bus is visible, so
// keys go to owner-only key files inside it and nothing touches the user's real vault or keyring.
class VaultSandbox {
  public:
    const fs::path& root() const { return dir_.path(); }
    fs::path vaultDirectory() const { return root() / "data" / "Tavorin"; }
    fs::path databasePath() const { return vaultDirectory() / "vault.sqlite"; }
    fs::path chunksDirectory() const { return vaultDirectory() / "Chunks"; }
    fs::path keyFileDirectory() const { return root() / "config" / "Tavorin"; }

  private:
    TempDir dir_;
    ScopedEnv home_{"HOME", (dir_ / "home").c_str()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").c_str()};
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").c_str()};
    ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
};

// A fixed key, so that two providers (or two processes) share it.
Bytes fixedKeyBytes(std::uint8_t fill);

std::shared_ptr<vault::VaultDatabase> openVault(
    const fs::path& databasePath, vault::VaultKeyProvider& keys,
    vault::VaultDatabase::OpenMode mode = vault::VaultDatabase::OpenMode::readWriteCreate,
    vault::VaultDatabase::IndexBuild build = vault::VaultDatabase::IndexBuild::atOpen);

// A small opaque picture: a flat colour with a bar whose place depends on `variant`.
Image testPicture(int width, int height, int variant = 0);

// A frame to insert with the given texts and nothing else.
vault::FrameInsert textFrame(double capturedAt, std::string appName, std::string windowTitle,
                             std::string ocrText);

// A raw read-only look at a database file, beside the vault's own connections.
class RawDatabase {
  public:
    explicit RawDatabase(const fs::path& path, bool writable = false);
    ~RawDatabase();
    // Runs a statement; throws std::runtime_error on failure.
    void execute(const std::string& sql);
    std::int64_t scalarInt(const std::string& sql);
    std::string scalarText(const std::string& sql);
    // Every row of a query, each column as text ("NULL" for NULL, hex for blobs).
    std::vector<std::vector<std::string>> rows(const std::string& sql);

  private:
    sqlite3* db_ = nullptr;
};

Bytes fileBytes(const fs::path& path);
// True when `needle` occurs anywhere in the file's bytes.
bool fileContains(const fs::path& path, std::string_view needle);

}  // namespace tavorin::testing
