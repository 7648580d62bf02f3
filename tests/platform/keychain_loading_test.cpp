// The keyring library is mapped into a process only once the Secret Service is asked for a key: a process
// that works with the key file alone never loads it (nor the glib, gio and gcrypt it brings).

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/keychain/Keychain.h"
#include "util/TempDir.h"

namespace tavorin::platform {
namespace {

namespace ks = keychain_status;
using tavorin::testing::ScopedEnv;
using tavorin::testing::TempDir;

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos) return true;
    return false;
}

TEST(KeychainLoading, TheKeyringLibraryIsLoadedOnlyWhenTheSecretServiceIsAsked) {
    TempDir tmp;
    ASSERT_FALSE(mapped("libsecret-1.so")) << "linked into the process from its start";
    auto keychain = makeSystemKeychain(tmp / "keys", 2000);
    {
        // The key file, and the Secret Service where no session bus is configured.
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        EXPECT_EQ(keychain->addSecret("svc", "acct", Bytes(32, 7), KeychainStore::plainStore), ks::success);
        EXPECT_EQ(keychain->copySecret("svc", "acct", KeychainStore::plainStore).status, ks::success);
        EXPECT_EQ(keychain->copySecret("svc", "acct", KeychainStore::protectedStore).status,
                  ks::missingEntitlement);
    }
    EXPECT_FALSE(mapped("libsecret-1.so"));
    EXPECT_FALSE(mapped("libgio-2.0.so"));

    // A bus address is set (it leads nowhere): now the library is needed, and it answers as before.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (tmp / "missing").string()).c_str());
    EXPECT_EQ(keychain->copySecret("svc", "acct", KeychainStore::protectedStore).status, ks::missingEntitlement);
    EXPECT_TRUE(mapped("libsecret-1.so"));
}

}  // namespace
}  // namespace tavorin::platform
