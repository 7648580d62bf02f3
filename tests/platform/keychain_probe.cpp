// A process that asks the desktop's keychain for the vault key once and prints it as hex: the keyring
// tests start several at the same moment to see that they settle on one key.
#include <cstdio>
#include <exception>

#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "util/Bytes.h"
#include "vault/VaultKeyProvider.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SERVICE ACCOUNT\n", argv[0]);
        return 2;
    }
    try {
        tavorin::platform::KeychainVaultKeyProvider provider(argv[1], argv[2]);
        const auto key = provider.loadOrCreateMasterKey();
        std::printf("%s\n", tavorin::toHex(key.bytes()).c_str());  // a throw-away test key
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
