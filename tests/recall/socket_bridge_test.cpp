// The Unix-socket bridge with real sockets: one exchange per connection, size bounds, deadlines, the
// connection bound, socket file ownership, peer credentials and descriptor hygiene.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "RecallTestSupport.h"
#include "SocketTestSupport.h"
#include "recall/MCPUnixSocketBridge.h"

namespace tavorin::recall {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

class SocketBridgeTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::filesystem::path socketPath = dir / "vault" / "mcp.sock";
};

// Replies "echo:" + the trimmed request; records what it was given.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> requests;
    MCPUnixSocketBridge::Handler handler(
        std::function<std::optional<std::string>(const std::string&)> answer = nullptr) {
        return [this, answer](const std::string& request) -> std::optional<std::string> {
            {
                std::lock_guard lock(mutex);
                requests.push_back(request);
            }
            if (answer) return answer(request);
            return "echo:" + request.substr(0, request.find('\n'));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
};

TEST_F(SocketBridgeTest, OneRequestLineGetsOneReplyLineAndTheServerCloses) {
    Recorder recorder;
    MCPUnixSocketBridge bridge(socketPath, recorder.handler());
    bridge.start();
    EXPECT_EQ(testing::fileMode(socketPath), 0600u);
    EXPECT_EQ(testing::fileMode(socketPath.parent_path()), 0700u);

    const int fd = testing::connectRaw(socketPath);
    ASSERT_GE(fd, 0);
    testing::sendRaw(fd, "0123456789\n");
    EXPECT_EQ(testing::readUntilClosed(fd), "echo:0123456789\n");
    ::close(fd);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.requests[0], "0123456789\n")
        << "the handler trims, the bridge passes bytes as they came";

    EXPECT_EQ(MCPUnixSocketBridge::sendLine("  hello ", socketPath), "echo:  hello");
}

TEST_F(SocketBridgeTest, NoReplyClosesWithoutAByteAndTheClientSeesAnEmptyText) {
    Recorder recorder;
    MCPUnixSocketBridge bridge(socketPath, recorder.handler([](const std::string&) { return std::nullopt; }));
    bridge.start();
    const int fd = testing::connectRaw(socketPath);
    testing::sendRaw(fd, "{}\n");
    EXPECT_EQ(testing::readUntilClosed(fd), "");
    ::close(fd);
    EXPECT_EQ(MCPUnixSocketBridge::sendLine("{}", socketPath), "");
}

TEST_F(SocketBridgeTest, RequestsAreReadUpToTheBoundAndHalfClosedRequestsAreServed) {
    Recorder recorder;
    MCPUnixSocketBridge bridge(socketPath, recorder.handler([](const std::string& r) {
        return std::optional<std::string>("size:" + std::to_string(r.size()));
    }));
    bridge.start();

    // 70,000 bytes and no newline: the server stops after the read that reaches 65,536 bytes.
    const int big = testing::connectRaw(socketPath);
    testing::sendRaw(big, std::string(70'000, 'x'));
    const std::string reply = testing::readUntilClosed(big);
    ::close(big);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_GE(recorder.requests[0].size(), 65'536u);
    EXPECT_LT(recorder.requests[0].size(), 65'536u + 4096u);
    EXPECT_EQ(reply, "size:" + std::to_string(recorder.requests[0].size()) + "\n");

    // Requests of 64 KiB - 1, 64 KiB and 64 KiB + 1 bytes all get their one reply.
    for (const std::size_t size : {65'535u, 65'536u, 65'537u}) {
        const auto answer = MCPUnixSocketBridge::sendLine(std::string(size, 'y'), socketPath);
        ASSERT_TRUE(answer) << size;
        EXPECT_EQ(answer->rfind("size:", 0), 0u) << size;
    }

    // A line without "\n" whose sender closes its writing side is handled as it is.
    const int half = testing::connectRaw(socketPath);
    testing::sendRaw(half, "abc");
    ::shutdown(half, SHUT_WR);
    EXPECT_EQ(testing::readUntilClosed(half), "size:3\n");
    ::close(half);
}

TEST_F(SocketBridgeTest, InvalidUTF8GetsNoReply) {
    Recorder recorder;
    MCPUnixSocketBridge bridge(socketPath, recorder.handler());
    bridge.start();
    const int fd = testing::connectRaw(socketPath);
    testing::sendRaw(fd, "\xff\xfe\n");
    EXPECT_EQ(testing::readUntilClosed(fd), "");
    ::close(fd);
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(SocketBridgeTest, ClientReturnsNothingWithoutASocketFileAndCreatesNothing) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(MCPUnixSocketBridge::sendLine("{}", socketPath), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(std::filesystem::exists(socketPath.parent_path()));
    // Something that is not a socket is not talked to either.
    testing::writeText(dir / "plain", "not a socket");
    EXPECT_EQ(MCPUnixSocketBridge::sendLine("{}", dir / "plain"), std::nullopt);
}

TEST_F(SocketBridgeTest, PathOf103BytesWorksAnd104IsTooLong) {
    const auto pathOfLength = [&](std::size_t length) {
        std::string base = (dir.path() / "d").string() + "/";
        return std::filesystem::path(base + std::string(length - base.size(), 's'));
    };
    const auto ok = pathOfLength(103);
    ASSERT_EQ(ok.native().size(), 103u);
    Recorder recorder;
    MCPUnixSocketBridge good(ok, recorder.handler());
    good.start();
    EXPECT_EQ(MCPUnixSocketBridge::sendLine("x", ok), "echo:x");

    const auto tooLong = pathOfLength(104);
    MCPUnixSocketBridge bad(tooLong, recorder.handler());
    try {
        bad.start();
        FAIL() << "a 104-byte path must not be used";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENAMETOOLONG);
    }
    EXPECT_FALSE(bad.isRunning());
    EXPECT_EQ(MCPUnixSocketBridge::sendLine("x", tooLong), std::nullopt);
}

TEST_F(SocketBridgeTest, StaleSocketIsReplacedButALiveOneIsNeverTaken) {
    std::filesystem::create_directories(socketPath.parent_path());
    testing::makeStaleSocket(socketPath);
    ASSERT_TRUE(std::filesystem::is_socket(socketPath));

    Recorder first;
    MCPUnixSocketBridge live(socketPath, first.handler());
    live.start();  // the crashed run's file is removed and a new socket bound
    EXPECT_EQ(MCPUnixSocketBridge::sendLine("a", socketPath), "echo:a");

    Recorder second;
    MCPUnixSocketBridge intruder(socketPath, second.handler());
    try {
        intruder.start();
        FAIL() << "a second server must not take a live socket";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EADDRINUSE);
    }
    intruder.stop();  // a failed instance's stop must not delete the live socket
    EXPECT_TRUE(std::filesystem::is_socket(socketPath));
    EXPECT_EQ(MCPUnixSocketBridge::sendLine("b", socketPath), "echo:b");
    EXPECT_EQ(second.count(), 0u);

    live.stop();
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    live.stop();  // safe to repeat
}

TEST_F(SocketBridgeTest, StopLeavesASocketFileThatIsNoLongerItsOwn) {
    Recorder recorder;
    MCPUnixSocketBridge bridge(socketPath, recorder.handler());
    bridge.start();
    std::filesystem::remove(socketPath);
    testing::makeStaleSocket(socketPath);  // someone else's file now
    bridge.stop();
    EXPECT_TRUE(std::filesystem::is_socket(socketPath));
}

TEST_F(SocketBridgeTest, SilentClientIsDroppedAtTheReadDeadlineAndVanishingClientsDoNotStopServing) {
    Recorder recorder;
    MCPUnixSocketBridge::Limits limits;
    limits.readDeadline = 300ms;
    MCPUnixSocketBridge bridge(socketPath, recorder.handler([](const std::string& r) {
        std::this_thread::sleep_for(100ms);
        return std::optional<std::string>(std::string(200'000, 'z') + r.substr(0, 1));
    }),
                               limits);
    bridge.start();

    const int silent = testing::connectRaw(socketPath);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(testing::readUntilClosed(silent), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ::close(silent);
    EXPECT_EQ(recorder.count(), 0u);

    // Clients that leave before their (large) reply is written.
    for (int i = 0; i < 5; ++i) {
        const int gone = testing::connectRaw(socketPath);
        testing::sendRaw(gone, "q\n");
        ::close(gone);
    }
    const auto reply = MCPUnixSocketBridge::sendLine("k", socketPath);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 200'001u);
    EXPECT_EQ(reply->back(), 'k');
}

TEST_F(SocketBridgeTest, ServesAtMostTheConfiguredNumberOfConnectionsAtOnce) {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0, mostInside = 0;
    bool release = false;
    MCPUnixSocketBridge::Limits limits;
    limits.maxConcurrentConnections = 2;
    MCPUnixSocketBridge bridge(
        socketPath,
        [&](const std::string&) -> std::optional<std::string> {
            std::unique_lock lock(mutex);
            mostInside = std::max(mostInside, ++inside);
            changed.notify_all();
            changed.wait_for(lock, 5s, [&] { return release; });
            --inside;
            return "done";
        },
        limits);
    bridge.start();

    std::vector<std::future<std::optional<std::string>>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(
            std::async(std::launch::async, [&] { return MCPUnixSocketBridge::sendLine("x", socketPath); }));
    }
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 5s, [&] { return inside == 2; });
        lock.unlock();
        std::this_thread::sleep_for(200ms);  // give a third client the chance to slip in, if it could
        lock.lock();
        EXPECT_EQ(inside, 2);
        release = true;
        changed.notify_all();
    }
    for (auto& client : clients) EXPECT_EQ(client.get(), "done");
    EXPECT_EQ(mostInside, 2);
    bridge.stop();
    EXPECT_EQ(bridge.activeConnections(), 0);
}

// A hand-made server, for replies our own bridge never sends.
class FakeServer {
  public:
    FakeServer(const std::filesystem::path& path, std::function<void(int)> serve) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        thread_ = std::thread([this, serve] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            char buffer[1024];
            ::recv(client, buffer, sizeof buffer, 0);
            serve(client);
            ::close(client);
        });
    }
    ~FakeServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

  private:
    int fd_;
    std::thread thread_;
};

TEST_F(SocketBridgeTest, ClientRefusesIncompleteRepliesAndTakesOnlyTheFirstLine) {
    const auto path = dir / "fake.sock";
    {
        FakeServer server(path, [](int fd) { testing::sendRaw(fd, R"({"jsonrpc":"2.0","id":1,"res)"); });
        EXPECT_EQ(MCPUnixSocketBridge::sendLine("{}", path), std::nullopt) << "cut reply";
    }
    std::filesystem::remove(path);
    {
        FakeServer server(path, [](int fd) { testing::sendRaw(fd, " first \nsecond\n"); });
        EXPECT_EQ(MCPUnixSocketBridge::sendLine("{}", path), "first");
    }
    std::filesystem::remove(path);
    {
        FakeServer server(path, [](int fd) { testing::sendRaw(fd, "\xff\n"); });
        EXPECT_EQ(MCPUnixSocketBridge::sendLine("{}", path), std::nullopt) << "invalid UTF-8";
    }
    std::filesystem::remove(path);
    {
        // 9 MiB without an end: the client stops at its 8 MiB bound and reports no reply.
        FakeServer server(path, [](int fd) { testing::sendRaw(fd, std::string(9 << 20, 'a') + "\n"); });
        EXPECT_EQ(MCPUnixSocketBridge::sendLine("{}", path), std::nullopt);
    }
    std::filesystem::remove(path);
    {
        FakeServer server(path, [](int) { std::this_thread::sleep_for(2s); });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(MCPUnixSocketBridge::sendLine("{}", path, 300ms), std::nullopt)
            << "a server that never answers";
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    }
}

TEST_F(SocketBridgeTest, LargeRepliesArriveWhole) {
    MCPUnixSocketBridge bridge(socketPath, [](const std::string&) -> std::optional<std::string> {
        return std::string(3 << 20, 'w');
    });
    bridge.start();
    const auto reply = MCPUnixSocketBridge::sendLine("x", socketPath);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), std::size_t(3) << 20);
}

TEST_F(SocketBridgeTest, DescriptorsReturnToTheirStartingCount) {
    const int before = testing::openDescriptorCount();
    {
        Recorder recorder;
        MCPUnixSocketBridge::Limits limits;
        limits.readDeadline = 200ms;
        MCPUnixSocketBridge bridge(socketPath, recorder.handler(), limits);
        bridge.start();
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(MCPUnixSocketBridge::sendLine("n" + std::to_string(i), socketPath),
                      "echo:n" + std::to_string(i));
            if (i % 10 == 0) {
                const int gone = testing::connectRaw(socketPath);
                ::close(gone);
                const int silent = testing::connectRaw(socketPath);
                testing::readUntilClosed(silent);
                ::close(silent);
            }
        }
        bridge.stop();
    }
    EXPECT_EQ(testing::openDescriptorCount(), before);
}

// Runs `body` in a child process as the unprivileged user "nobody"; its exit status is the result.
int runAsNobody(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(SocketBridgeTest, OtherUsersAreClosedOnUnanswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Recorder recorder;
    MCPUnixSocketBridge bridge(socketPath, recorder.handler());
    bridge.start();
    // Open the way on purpose, as a careless mode on the directory would.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(socketPath.parent_path().c_str(), 0755);
    ::chmod(socketPath.c_str(), 0777);
    const int result = runAsNobody([&] {
        const int fd = testing::connectRaw(socketPath);
        if (fd < 0) return 2;
        testing::sendRaw(fd, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                             "\n");
        return testing::readUntilClosed(fd).empty() ? 0 : 1;
    });
    EXPECT_EQ(result, 0) << "connected, and got nothing back";
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_EQ(MCPUnixSocketBridge::sendLine("mine", socketPath), "echo:mine");
}

TEST_F(SocketBridgeTest, ClientRefusesSocketsOfOtherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Recorder recorder;
    MCPUnixSocketBridge bridge(socketPath, recorder.handler());
    bridge.start();
    // A socket file owned by someone else (as TAVORIN_MCP_SOCK could name) is not talked to.
    ASSERT_EQ(::chown(socketPath.c_str(), 65534, 65534), 0);
    EXPECT_EQ(MCPUnixSocketBridge::sendLine("x", socketPath), std::nullopt);
    ASSERT_EQ(::chown(socketPath.c_str(), 0, 0), 0);
    EXPECT_EQ(MCPUnixSocketBridge::sendLine("x", socketPath), "echo:x");
    EXPECT_EQ(recorder.count(), 1u);

    // A file of ours with another user's server behind it: the listener's credentials decide.
    const auto shared = dir / "shared";
    std::filesystem::create_directories(shared);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(shared.c_str(), 0777);
    const auto path = shared / "planted.sock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(90);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::chmod(path.c_str(), 0777);
        ::listen(fd, 4);
        ::write(ready[1], "r", 1);
        const int client = ::accept(fd, nullptr, nullptr);
        char buffer[256];
        ::recv(client, buffer, sizeof buffer, 0);
        testing::sendRaw(client, R"({"planted":true})"
                                 "\n");
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);  // looks like ours
    EXPECT_EQ(MCPUnixSocketBridge::sendLine("secret question", path, 2s), std::nullopt);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace tavorin::recall
