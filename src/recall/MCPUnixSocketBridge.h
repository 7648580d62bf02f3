#pragma once

#include <sys/types.h>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "util/ThreadSafety.h"

namespace tavorin::recall {

// Both ends of the Unix-domain socket through which a stand-alone `tavorin --mcp` reaches the running
// application. One connection carries one exchange: a request line in, one reply line out (or none for a
// notification), then the server closes.
//
// The server serves only its own user (the peer's credentials are checked on every connection), gives
// every connection a read and a write deadline, and serves a bounded number of connections at once; a
// client that connects and never sends cannot hold a worker for longer than the read deadline.
class MCPUnixSocketBridge {
  public:
    // Takes one request line and gives the reply line (without its newline), or nothing for no reply.
    // Called from several connection threads at once.
    using Handler = std::function<std::optional<std::string>(const std::string&)>;

    struct Limits {
        std::chrono::milliseconds readDeadline{5000};    // the whole request must arrive within this
        std::chrono::milliseconds writeDeadline{10000};  // the whole reply must be taken within this
        int maxConcurrentConnections = 16;               // further clients wait in the listen backlog
    };

    // A sockaddr_un path of more bytes than this cannot be used, on every platform we build for.
    static constexpr std::size_t maxPathBytes = 103;
    // The server stops reading a request once it holds this much (the MCP message limit).
    static constexpr std::size_t serverReadBound = 65'536;
    // The client stops reading a reply once it holds this much.
    static constexpr std::size_t clientReadBound = 8 * 1024 * 1024;
    // Each read and write of the client waits at most this long: room for the slowest tool call over the
    // application's live vault.
    static constexpr std::chrono::milliseconds defaultClientTimeout{30'000};

    MCPUnixSocketBridge(std::filesystem::path socketURL, Handler handler);
    MCPUnixSocketBridge(std::filesystem::path socketURL, Handler handler, Limits limits);
    // Stops the bridge (see stop()).
    ~MCPUnixSocketBridge();
    MCPUnixSocketBridge(const MCPUnixSocketBridge&) = delete;
    MCPUnixSocketBridge& operator=(const MCPUnixSocketBridge&) = delete;

    // Creates the socket's directory (0700), removes a stale socket left by an earlier run, binds (0600),
    // listens and starts accepting. Throws std::system_error: the file system's error for the directory,
    // ENAMETOOLONG for a path beyond maxPathBytes, EADDRINUSE when a live server already answers on the
    // path (its socket is left alone), and errno of socket, bind or listen.
    void start();

    // Stops accepting, waits for the connections being served to finish, closes the listening socket and
    // removes the socket file only when it is still the one this bridge bound. Safe to call any time.
    void stop();

    bool isRunning() const { return running_.load(); }
    const std::filesystem::path& socketURL() const { return socketURL_; }
    // Connections being served right now (for tests and measurements).
    int activeConnections() const;

    // Sends one request line and waits for one reply line: the reply trimmed, the empty text when the
    // server closed without replying, or nothing when there is no socket file, the socket is not a socket
    // of this user, the server runs as another user, or the exchange fails, times out or comes back
    // incomplete. Never throws; never raises SIGPIPE.
    static std::optional<std::string> sendLine(std::string_view line, const std::filesystem::path& socketURL,
                                               std::chrono::milliseconds timeout = defaultClientTimeout);

    struct Shared;  // what connection threads share with the bridge (defined with the implementation)

  private:
    void acceptLoop();

    std::filesystem::path socketURL_;
    std::shared_ptr<Shared> shared_;
    std::atomic<bool> running_{false};
    Mutex lifecycle_;  // start() and stop() one at a time
    // Written by start() and stop() only while no accept thread runs; that thread reads them.
    int serverFD_ = -1;
    int wakeFD_ = -1;
    dev_t boundDevice_ GUARDED_BY(lifecycle_) = 0;
    ino_t boundInode_ GUARDED_BY(lifecycle_) = 0;
    bool bound_ GUARDED_BY(lifecycle_) = false;
    std::thread acceptThread_ GUARDED_BY(lifecycle_);
};

}  // namespace tavorin::recall
