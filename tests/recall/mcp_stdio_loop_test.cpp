// The standard input and output loop: line splitting, the size limit across reads, UTF-8 checks, and
// an output that goes away.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "RecallTestSupport.h"
#include "recall/MCPServer.h"
#include "recall/MCPUnixSocketBridge.h"

namespace tavorin::recall {
namespace {

using testing::TempDir;

const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
const std::string oversize =
    R"({"error":{"code":-32600,"message":"Invalid Request: message exceeds 64 KB limit"},"id":null,"jsonrpc":"2.0"})";
const std::string badUTF8 =
    R"({"error":{"code":-32700,"message":"Parse error: invalid UTF-8"},"id":null,"jsonrpc":"2.0"})";

class StdioLoopTest : public ::testing::Test {
  protected:
    // Runs the loop over `input` fed through a pipe in chunks of `chunk` bytes (so lines straddle reads)
    // and returns everything it wrote.
    std::string run(const std::string& input, std::size_t chunk = 4096) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        std::thread writer([&] {
            for (std::size_t i = 0; i < input.size(); i += chunk) {
                const std::size_t n = std::min(chunk, input.size() - i);
                EXPECT_EQ(::write(in[1], input.data() + i, n), static_cast<ssize_t>(n));
            }
            ::close(in[1]);
        });
        std::string output;
        std::thread reader([&] {
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
                output.append(buffer, static_cast<std::size_t>(n));
        });
        server.runStdioLoop(in[0], out[1]);
        ::close(out[1]);
        writer.join();
        reader.join();
        ::close(in[0]);
        ::close(out[0]);
        return output;
    }

    TempDir dir;
    MCPServer server{dir / "vault.sqlite", std::nullopt, nullptr};
};

std::string padded(std::size_t size) {
    std::string line = ping;
    line.append(size - line.size(), ' ');
    return line;
}

TEST_F(StdioLoopTest, AnswersInOrderAndSkipsBlankLinesAndNotifications) {
    const std::string input = ping + "\n\n  \t\r\n" + R"({"method":"notifications/initialized"})" + "\n" +
                              R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\r\n";
    EXPECT_EQ(run(input), pong + "\n" + R"({"id":2,"jsonrpc":"2.0","result":{}})" + "\n");
}

TEST_F(StdioLoopTest, LastLineWithoutLineFeedIsAnswered) {
    EXPECT_EQ(run(ping), pong + "\n");
}

TEST_F(StdioLoopTest, SizeLimitIsInclusiveAndAnOversizeLineYieldsOneErrorThenServingGoesOn) {
    for (const std::size_t chunk : {std::size_t(4096), std::size_t(1000), std::size_t(70'000)}) {
        EXPECT_EQ(
            run(padded(65'535) + "\n" + padded(65'536) + "\n" + padded(65'537) + "\n" + ping + "\n", chunk),
            pong + "\n" + pong + "\n" + oversize + "\n" + pong + "\n")
            << "chunk " << chunk;
    }
    // A line far beyond the limit, split over many reads, still gives exactly one error.
    EXPECT_EQ(run(std::string(1'000'000, 'x') + "\n" + ping + "\n", 333), oversize + "\n" + pong + "\n");
}

TEST_F(StdioLoopTest, OversizeLineThatNeverEndsIsReportedAtEndOfInput) {
    EXPECT_EQ(run(ping + "\n" + std::string(200'000, '[')), pong + "\n" + oversize + "\n");
}

TEST_F(StdioLoopTest, InvalidUTF8LineIsReportedAndTheNextIsHandled) {
    EXPECT_EQ(run("{\"id\":1,\"method\":\"\xc3\x28\"}\n" + ping + "\n"), badUTF8 + "\n" + pong + "\n");
    // A multi-byte character split across two reads is still valid.
    const std::string accented = R"({"id":"é","method":"ping"})";
    EXPECT_EQ(run(accented + "\n", 8), R"({"id":"é","jsonrpc":"2.0","result":{}})"
                                       "\n");
}

// Once the agent has closed our output, the requests still queued are not worked on (their answers could
// reach no one): here no tool call is handed to the application, and the loop ends with the input.
TEST_F(StdioLoopTest, AfterTheOutputClosesQueuedRequestsAreDroppedUnhandled) {
    std::atomic<int> handled{0};
    MCPUnixSocketBridge application(dir / "app.sock", [&](const std::string&) {
        ++handled;
        return std::optional<std::string>(R"({"id":1,"jsonrpc":"2.0","result":{}})");
    });
    application.start();
    MCPServer forwarding(dir / "vault.sqlite", dir / "app.sock", nullptr);
    const std::string call =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_status"}})"
        "\n";

    for (const bool closedBeforeTheFirstAnswer : {true, false}) {
        SCOPED_TRACE(closedBeforeTheFirstAnswer ? "closed at once" : "closed after one answer");
        handled = 0;
        int in[2], out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        if (closedBeforeTheFirstAnswer) ::close(out[0]);
        std::thread loop([&] { forwarding.runStdioLoop(in[0], out[1]); });
        if (!closedBeforeTheFirstAnswer) {
            // One request answered, then the agent goes away.
            ASSERT_EQ(::write(in[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
            char buffer[256];
            ASSERT_GT(::read(out[0], buffer, sizeof buffer), 0);
            ::close(out[0]);
        }
        std::string queued;
        for (int i = 0; i < 20; ++i) queued += call;
        ASSERT_EQ(::write(in[1], queued.data(), queued.size()), static_cast<ssize_t>(queued.size()));
        ::close(in[1]);
        loop.join();  // ends with the input
        EXPECT_EQ(handled, closedBeforeTheFirstAnswer ? 0 : 1);
        char rest;
        EXPECT_EQ(::read(in[0], &rest, 1), 0) << "every line was consumed";
        ::close(in[0]);
        ::close(out[1]);
    }
    application.stop();
}

TEST_F(StdioLoopTest, ClosedOutputNeitherKillsTheProcessNorStopsReading) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);  // the agent went away before we answer
    std::string input;
    for (int i = 0; i < 50; ++i)
        input += R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                 "\n";
    ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    server.runStdioLoop(in[0], out[1]);  // returns at end of input instead of dying of SIGPIPE
    char rest;
    EXPECT_EQ(::read(in[0], &rest, 1), 0) << "every line was consumed";
    ::close(in[0]);
    ::close(out[1]);
}

}  // namespace
}  // namespace tavorin::recall
