#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/keychain/Keychain.h"
#include "util/Files.h"
#include "util/TempDir.h"

namespace tavorin::platform {
namespace {

namespace ks = keychain_status;
namespace fs = std::filesystem;
using tavorin::testing::fileMode;
using tavorin::testing::ScopedEnv;
using tavorin::testing::TempDir;

const Bytes kKey(32, 0x11);

TEST(KeyFileStore, AddCreatesAnOwnerOnlyFileInAnOwnerOnlyDirectory) {
    TempDir tmp;
    const mode_t oldMask = ::umask(0);  // a careless umask must not widen the key file
    const KeyFileStore store(tmp / "config/Tavorin");
    EXPECT_EQ(store.copySecret("svc", "acct").status, ks::itemNotFound);  // no directory yet: no key yet
    EXPECT_EQ(store.addSecret("svc", "acct", kKey), ks::success);
    ::umask(oldMask);
    EXPECT_EQ(fileMode(tmp / "config/Tavorin"), 0700u);
    EXPECT_EQ(fileMode(store.pathFor("svc", "acct")), 0600u);
    const KeychainLookup found = store.copySecret("svc", "acct");
    EXPECT_EQ(found.status, ks::success);
    EXPECT_EQ(found.secret, kKey);
    EXPECT_EQ(store.copySecret("svc", "other").status, ks::itemNotFound);
}

TEST(KeyFileStore, ADirectoryLeftOpenIsTightened) {
    TempDir tmp;
    fs::create_directories(tmp / "Tavorin");
    fs::permissions(tmp / "Tavorin", fs::perms::all);
    const KeyFileStore store(tmp / "Tavorin");
    EXPECT_EQ(store.addSecret("svc", "acct", kKey), ks::success);
    EXPECT_EQ(fileMode(tmp / "Tavorin"), 0700u);
}

TEST(KeyFileStore, DuplicateAddKeepsTheFirstKey) {
    TempDir tmp;
    const KeyFileStore store(tmp.path());
    EXPECT_EQ(store.addSecret("svc", "acct", kKey), ks::success);
    EXPECT_EQ(store.addSecret("svc", "acct", Bytes(32, 0x22)), ks::duplicateItem);
    EXPECT_EQ(store.copySecret("svc", "acct").secret, kKey);
}

TEST(KeyFileStore, AKeyFileThatIsThereButCannotBeReadIsAnErrorNeverNotFound) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string problem;  // what the lookup says after "the key file <path> "
    } cases[] = {
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, "is a directory, not a regular file"},
        {"symlink",
         [](const fs::path& p) {
             files::writeFileAtomically(p.parent_path() / "real", kKey);
             fs::create_symlink(p.parent_path() / "real", p);
         },
         "is a symbolic link, not a regular file"},
        {"dangling symlink", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone", p); },
         "is a symbolic link, not a regular file"},
        // Opening a FIFO for reading would wait for a writer forever.
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "is a named pipe, not a regular file"},
        {"socket",
         [](const fs::path& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ::close(fd);
         },
         "is a socket, not a regular file"},
        {"someone else's or unreadable",
         [](const fs::path& p) {
             files::writeFileAtomically(p, kKey);
             // As root no mode keeps us out, but a file of another user is refused all the same.
             if (::geteuid() == 0)
                 ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
             else
                 fs::permissions(p, fs::perms::none);
         },
         root ? "belongs to user 65534, not to this user (uid 0)" : "cannot be opened: Permission denied"},
        {"huge", [](const fs::path& p) { files::writeFileAtomically(p, Bytes(1 << 20, 1)); },
         "is 1048576 bytes long, not a 32-byte key"},
        {"directory not searchable",
         [](const fs::path& p) {
             files::writeFileAtomically(p, kKey);
             if (::geteuid() == 0) {
                 // Root passes every permission check; a file where the directory should be does it.
                 fs::remove(p);
                 fs::remove(p.parent_path());
                 files::writeFileAtomically(p.parent_path(), kKey);
             } else {
                 fs::permissions(p.parent_path(), fs::perms::none);
             }
         },
         root ? "cannot be opened: Not a directory" : "cannot be opened: Permission denied"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        fs::create_directory(tmp / "keys");
        const KeyFileStore store(tmp / "keys");
        c.make(store.pathFor("svc", "acct"));
        const KeychainLookup found = store.copySecret("svc", "acct");
        EXPECT_EQ(found.status, ks::ioError) << c.name;
        EXPECT_FALSE(found.secret) << c.name;
        // Said in words, with the place: never a bare status number.
        const std::string where = "the key file " + store.pathFor("svc", "acct").string();
        EXPECT_EQ(found.where, where) << c.name;
        EXPECT_EQ(found.problem, where + " " + c.problem) << c.name;
        EXPECT_NE(store.addSecret("svc", "acct", kKey), ks::success) << c.name;
    }
}

TEST(KeyFileStore, AKeyFileLeftReadableByOthersIsTightenedWhenRead) {
    TempDir tmp;
    const KeyFileStore store(tmp.path());
    files::writeFileAtomically(store.pathFor("svc", "acct"), kKey, 0644);
    EXPECT_EQ(store.copySecret("svc", "acct").secret, kKey);
    EXPECT_EQ(fileMode(store.pathFor("svc", "acct")), 0600u);
}

TEST(KeyFileStore, NamesCannotReachOutsideTheDirectory) {
    TempDir tmp;
    const KeyFileStore store(tmp / "keys");
    for (const auto& [service, account] : {std::pair<std::string, std::string>{"../../etc", "passwd"},
                                           {"a/b", ".."},
                                           {"", ""},
                                           {"svc", std::string(500, 'x')}}) {
        const fs::path p = store.pathFor(service, account);
        EXPECT_EQ(p.parent_path(), tmp / "keys") << p;
        EXPECT_LT(p.filename().string().size(), 256u) << p;  // a valid file name on every file system
        EXPECT_EQ(store.addSecret(service, account, kKey), ks::success) << p;
        EXPECT_EQ(store.copySecret(service, account).secret, kKey) << p;
    }
    EXPECT_NE(store.pathFor("a", "b@c"), store.pathFor("a@b", "c"));
}

TEST(SecretServiceStore, WithoutASessionBusItIsNotAvailableHere) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    const SecretServiceStore store(1000);
    EXPECT_EQ(store.copySecret("svc", "acct").status, ks::missingEntitlement);
    EXPECT_EQ(store.addSecret("svc", "acct", kKey), ks::missingEntitlement);
}

TEST(SecretServiceStore, ABusAddressThatLeadsNowhereIsNotAvailableHere) {
    TempDir tmp;
    // A socket file whose listener is gone (a session that ended), and a path with nothing at all.
    const fs::path stale = tmp / "bus";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    for (const fs::path& address : {stale, tmp / "missing"}) {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + address.string()).c_str());
        const SecretServiceStore store(2000);
        EXPECT_EQ(store.copySecret("svc", "acct").status, ks::missingEntitlement) << address;
        EXPECT_EQ(store.addSecret("svc", "acct", kKey), ks::missingEntitlement) << address;
    }
}

TEST(SystemKeychain, PlainStoreIsTheKeyFileDirectory) {
    TempDir tmp;
    auto keychain = makeSystemKeychain(tmp / "keys", 1000);
    EXPECT_EQ(keychain->addSecret("svc", "acct", kKey, KeychainStore::plainStore), ks::success);
    EXPECT_EQ(files::readFile(KeyFileStore(tmp / "keys").pathFor("svc", "acct")), kKey);
    EXPECT_EQ(keychain->copySecret("svc", "acct", KeychainStore::plainStore).secret, kKey);
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    EXPECT_EQ(keychain->copySecret("svc", "acct", KeychainStore::protectedStore).status,
              ks::missingEntitlement);
}

}  // namespace
}  // namespace tavorin::platform
