#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "util/Files.h"
#include "util/TempDir.h"

namespace tavorin::files {
namespace {

using tavorin::testing::fileMode;
using tavorin::testing::ScopedEnv;
using tavorin::testing::TempDir;

// Owner-only modes must not depend on a generous or a strict umask of whoever starts us.
class UmaskGuard {
  public:
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }

  private:
    mode_t old_;
};

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Files, OwnerOnlyDirectoriesAreCreatedAndTightened) {
    TempDir tmp;
    UmaskGuard mask(0);
    ensureOwnerOnlyDirectory(tmp / "a/b/c");
    EXPECT_EQ(fileMode(tmp / "a"), 0700u);
    EXPECT_EQ(fileMode(tmp / "a/b/c"), 0700u);

    fs::create_directory(tmp / "wide");
    fs::permissions(tmp / "wide", fs::perms::all);
    ensureOwnerOnlyDirectory(tmp / "wide");
    EXPECT_EQ(fileMode(tmp / "wide"), 0700u);

    writeFileAtomically(tmp / "file", bytesOf("x"));
    EXPECT_THROW(ensureOwnerOnlyDirectory(tmp / "file"), std::system_error);
}

TEST(Files, AtomicWriteReplacesWholeFileWithTheModeAskedAndLeavesNoTemporary) {
    TempDir tmp;
    UmaskGuard mask(0);
    const auto path = tmp / "settings.json";
    writeFileAtomically(path, bytesOf("first version, longer"));
    EXPECT_EQ(fileMode(path), 0600u);
    writeFileAtomically(path, bytesOf("second"), 0640);
    EXPECT_EQ(readFile(path), bytesOf("second"));
    EXPECT_EQ(fileMode(path), 0640u);
    EXPECT_EQ(fileSize(path), 6);
    EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"settings.json"});
    EXPECT_THROW(writeFileAtomically(tmp / "missing-dir/x", bytesOf("y")), std::system_error);
}

TEST(Files, AtomicWriteThroughASymlinkReplacesItsTargetAndKeepsTheLink) {
    TempDir tmp;
    fs::create_directory(tmp / "dotfiles");
    writeFileAtomically(tmp / "dotfiles/config.json", bytesOf("old"));
    fs::create_symlink("dotfiles/config.json", tmp / "config.json");  // relative, as people make them
    writeFileAtomically(tmp / "config.json", bytesOf("new"));
    EXPECT_TRUE(fs::is_symlink(tmp / "config.json"));
    EXPECT_EQ(readFile(tmp / "dotfiles/config.json"), bytesOf("new"));
}

TEST(Files, ExclusiveCreationNeverReplacesAndNeverShowsAPartialFile) {
    TempDir tmp;
    UmaskGuard mask(0);
    const auto path = tmp / "key";
    EXPECT_TRUE(createFileExclusively(path, bytesOf("first")));
    EXPECT_EQ(fileMode(path), 0600u);
    EXPECT_FALSE(createFileExclusively(path, bytesOf("second")));
    EXPECT_EQ(readFile(path), bytesOf("first"));
    // A dangling symbolic link in the way is not followed to create a file elsewhere.
    fs::create_symlink(tmp / "elsewhere", tmp / "link");
    EXPECT_FALSE(createFileExclusively(tmp / "link", bytesOf("x")));
    EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
    EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"key", "link"}));
}

TEST(Files, ExclusiveCreationHasExactlyOneWinnerUnderContention) {
    TempDir tmp;
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            if (createFileExclusively(tmp / "race", bytesOf(std::string(32, char('a' + i))))) ++winners;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(fileSize(tmp / "race"), 32);
}

bool connects(const fs::path& path) {
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = unixSocketAddress(path).value();
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

TEST(Files, ASocketFileAppearsOnlyOnceItsSocketListens) {
    TempDir tmp;
    UmaskGuard mask(0);
    // A client waiting for the file connects the moment it shows; in between a bind and a listen it would
    // be refused. Many rounds, so that a file shown before its socket listens is caught.
    for (int round = 0; round < 1000; ++round) {
        const fs::path path = tmp / ("s" + std::to_string(round));
        std::atomic<bool> done{false};
        bool refused = false;
        std::thread client([&] {
            while (!done) {
                struct stat st {};
                if (::lstat(path.c_str(), &st) != 0) continue;
                refused = !connects(path);
                return;
            }
        });
        ListeningSocket listening = listenOnUnixSocket(path, 4);
        done = true;
        client.join();
        ASSERT_FALSE(refused) << "round " << round;
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, listening.inode);
        EXPECT_EQ(fileMode(path), 0600u);
    }
    // Only the sockets are left: no hidden name beside them.
    EXPECT_EQ(namesIn(tmp.path()).size(), 1000u);
}

TEST(Files, ASocketIsNeverPutOverAFileAlreadyThere) {
    TempDir tmp;
    const fs::path path = tmp / "app.sock";
    writeFileAtomically(path, bytesOf("someone else's"));
    // A hidden name left by a run that died between binding and linking goes.
    ListeningSocket left = listenOnUnixSocket(tmp / "other.sock", 1);
    fs::rename(tmp / "other.sock", tmp / ".app.sock");
    try {
        listenOnUnixSocket(path, 4);
        FAIL() << "a file at the path was replaced";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    EXPECT_EQ(readFile(path), bytesOf("someone else's"));
    EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"app.sock"}));
}

TEST(Files, ReadFileAndSizes) {
    TempDir tmp;
    writeFileAtomically(tmp / "f", Bytes(100, 1));
    EXPECT_EQ(readFile(tmp / "f")->size(), 100u);
    EXPECT_FALSE(readFile(tmp / "f", 99));  // over the bound: nothing, not a truncated read
    EXPECT_FALSE(readFile(tmp / "nope"));
    EXPECT_FALSE(readFile(tmp.path()));  // a directory is not a file
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(readFile(tmp / "fifo"));  // and a FIFO does not hang the reader
    EXPECT_FALSE(fileSize(tmp / "nope"));
    EXPECT_FALSE(fileSize(tmp.path()));
    writeFileAtomically(tmp / "g", Bytes(20, 1));
    EXPECT_EQ(directorySize(tmp.path()), 120);
    EXPECT_EQ(directorySize(tmp / "nope"), 0);
}

TEST(Files, IsInsideResolvesDotsAndSymlinks) {
    TempDir tmp;
    fs::create_directories(tmp / "root/sub");
    fs::create_directories(tmp / "rootbeer");
    fs::create_directory_symlink(tmp / "rootbeer", tmp / "root/escape");
    fs::create_directory_symlink(tmp / "root/sub", tmp / "alias");
    const auto root = tmp / "root";
    struct Case {
        fs::path candidate;
        bool inside;
    } cases[] = {
        {root, true},
        {root / "sub/file", true},
        {root / "new/not/yet/made", true},
        {tmp / "rootbeer/x", false},  // a sibling sharing the prefix
        {root / "sub/../../rootbeer", false},
        {root / "escape/x", false},  // a link inside that leads out
        {tmp / "alias/x", true},     // a link outside that leads in
        {fs::path("/etc/passwd"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isInside(root, c.candidate), c.inside) << c.candidate;
    EXPECT_TRUE(isInside(fs::path(root.string() + "/"), root / "sub"));
}

TEST(Files, XdgDirectoriesHonourOnlyAbsoluteValues) {
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(dataHome(), fs::path("/srv/data"));
        EXPECT_EQ(configHome(), fs::path("/home/someone/.config"));
    }
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(dataHome(), fs::path("/home/someone/.local/share"));
}

}  // namespace
}  // namespace tavorin::files
