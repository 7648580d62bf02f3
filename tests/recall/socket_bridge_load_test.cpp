// Eight clients at once for a bounded time, mixed with slow and vanishing clients: the bridge keeps
// answering every well-behaved request and gives back every descriptor.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "RecallTestSupport.h"
#include "SocketTestSupport.h"
#include "recall/MCPServer.h"
#include "recall/MCPUnixSocketBridge.h"

namespace tavorin::recall {
namespace {

using namespace std::chrono_literals;

TEST(SocketBridgeLoad, EightClientsKeepBeingServed) {
    const char* configured = std::getenv("TAVORIN_BRIDGE_LOAD_SECONDS");
    const auto duration = std::chrono::seconds(configured ? std::atoi(configured) : 60);
    testing::TempDir dir;
    const auto socketPath = dir / "mcp.sock";
    const int descriptorsBefore = testing::openDescriptorCount();
    std::atomic<long> answered{0}, wrong{0};
    {
        auto server = std::make_shared<MCPServer>(dir / "vault.sqlite", std::nullopt, nullptr);
        // Default deadlines: a busy two-core machine must not turn the slow clients into failures.
        MCPUnixSocketBridge bridge(socketPath,
                                   [server](const std::string& line) { return server->handleLine(line); });
        bridge.start();

        const auto stopAt = std::chrono::steady_clock::now() + duration;
        std::vector<std::thread> clients;
        for (int c = 0; c < 8; ++c) {
            clients.emplace_back([&, c] {
                for (long i = 0; std::chrono::steady_clock::now() < stopAt; ++i) {
                    switch ((i + c) % 10) {
                        case 7: {  // vanishes right after asking
                            const int fd = testing::connectRaw(socketPath);
                            testing::sendRaw(fd, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                                                 "\n");
                            ::close(fd);
                            break;
                        }
                        case 8: {  // slow: the request trickles in
                            const int fd = testing::connectRaw(socketPath);
                            testing::sendRaw(fd, R"({"jsonrpc":"2.0",)");
                            std::this_thread::sleep_for(20ms);
                            testing::sendRaw(fd, R"("id":2,"method":"ping"})"
                                                 "\n");
                            if (testing::readUntilClosed(fd) != R"({"id":2,"jsonrpc":"2.0","result":{}})"
                                                                "\n")
                                ++wrong;
                            ::close(fd);
                            break;
                        }
                        default: {
                            const std::string id = std::to_string(c * 1'000'000 + i);
                            const auto reply = MCPUnixSocketBridge::sendLine(
                                R"({"jsonrpc":"2.0","id":)" + id +
                                    R"(,"method":"tools/call","params":{"name":"get_status"}})",
                                socketPath);
                            if (reply && reply->find(R"("id":)" + id + ",") != std::string::npos) {
                                ++answered;
                            } else {
                                ++wrong;
                            }
                        }
                    }
                }
            });
        }
        for (auto& client : clients) client.join();
        bridge.stop();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(answered, 0);
    EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore);
    RecordProperty("answered", std::to_string(answered.load()));
}

}  // namespace
}  // namespace tavorin::recall
