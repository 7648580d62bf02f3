#include "app/DesktopComposition.h"

#include <stdexcept>

#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::app {

AppBuilders makeDesktopBuilders(const DesktopConfig& config) {
    AppBuilders builders;
    const std::filesystem::path databasePath = config.vaultDirectory / "vault.sqlite";
    builders.openVault = [databasePath] {
        vault::KeychainVaultKeyProvider keys(vault::KeychainVaultKeyProvider::defaultService,
                                             vault::KeychainVaultKeyProvider::defaultAccount);
        return vault::VaultDatabase::open(databasePath, std::nullopt, vault::VaultDatabase::OpenMode::readWriteCreate,
                                          keys);
    };
    builders.makeKeyProvider = [] {
        return std::make_shared<vault::KeychainVaultKeyProvider>(vault::KeychainVaultKeyProvider::defaultService,
                                                                 vault::KeychainVaultKeyProvider::defaultAccount);
    };
    return builders;
}

bool demoVaultAvailable() { return false; }

ScreenshotRenderer showcaseScreenshotRenderer() {
    return [](const std::filesystem::path&) -> std::vector<std::filesystem::path> {
        throw std::runtime_error("this build has no showcase renderer yet");
    };
}

VideoRenderer showcaseVideoRenderer() {
    return [](const std::filesystem::path&) { throw std::runtime_error("this build has no showcase renderer yet"); };
}

}  // namespace tavorin::app
