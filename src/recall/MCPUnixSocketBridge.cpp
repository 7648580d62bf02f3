#include "recall/MCPUnixSocketBridge.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>

#include "util/FailureLog.h"
#include "util/Files.h"
#include "util/Text.h"
#include "util/ThreadSafety.h"

namespace tavorin::recall {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct MCPUnixSocketBridge::Shared {
    Handler handler;
    Limits limits;
    Mutex mutex;
    std::condition_variable changed;
    int active GUARDED_BY(mutex) = 0;
    bool stopping GUARDED_BY(mutex) = false;
    bool largeReplySinceTrim GUARDED_BY(mutex) = false;
};

namespace {

[[noreturn]] void throwErrno(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

// The address of `path`, or nothing when its bytes do not fit the limit.
std::optional<sockaddr_un> socketAddress(const fs::path& path) {
    if (path.native().size() > MCPUnixSocketBridge::maxPathBytes) return std::nullopt;
    return files::unixSocketAddress(path);
}

// Milliseconds left until `deadline`, for poll(): 0 once it has passed.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, millisecondsUntil(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        return true;  // readable, writable, hung up or in error: the next call tells which
    }
}

// Writes everything before the deadline; false when the peer is gone, an error occurs or time runs out.
// MSG_NOSIGNAL: a vanished peer is an error return, never a signal that ends the process.
bool sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (!waitReady(fd, POLLOUT, deadline)) return false;
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> peerUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

void serveConnection(const std::shared_ptr<MCPUnixSocketBridge::Shared>& shared, int fd);

// A reply this large (a frame's picture) leaves as much again freed behind it.
constexpr std::size_t kLargeReplyBytes = 1 << 20;
// How long the bridge must have been idle after large replies before their memory is handed back.
constexpr int kQuietBeforeTrimMilliseconds = 2000;

// glibc keeps what a thread frees in that thread's arena, and connection threads come and go, so after a
// burst of picture calls the process would stay near its peak for good. Handing the free pages back walks
// every arena and makes the next allocations fault their pages in again, so it waits for a quiet moment.
void returnFreedHeapPages() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// True when a server accepts connections at `path` (a connection that is refused means a stale file). A
// server too busy to take us within the bound counts as alive.
bool someoneListensOn(const fs::path& path) {
    const auto address = socketAddress(path);
    if (!address) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    timeval tv{0, 500'000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un));
    } while (result != 0 && errno == EINTR);
    const bool alive = result == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS;
    ::close(fd);
    return alive;
}

}  // namespace

MCPUnixSocketBridge::MCPUnixSocketBridge(fs::path socketURL, Handler handler)
    : MCPUnixSocketBridge(std::move(socketURL), std::move(handler), Limits{}) {}

MCPUnixSocketBridge::MCPUnixSocketBridge(fs::path socketURL, Handler handler, Limits limits)
    : socketURL_(std::move(socketURL)), shared_(std::make_shared<Shared>()) {
    shared_->handler = std::move(handler);
    shared_->limits = limits;
    if (shared_->limits.maxConcurrentConnections < 1) shared_->limits.maxConcurrentConnections = 1;
}

MCPUnixSocketBridge::~MCPUnixSocketBridge() {
    stop();
}

int MCPUnixSocketBridge::activeConnections() const {
    UniqueLock lock(shared_->mutex);
    return shared_->active;
}

void MCPUnixSocketBridge::start() {
    UniqueLock lifecycle(lifecycle_);
    if (running_) return;

    const fs::path directory = socketURL_.parent_path();
    if (!directory.empty()) {
        std::error_code ec;
        if (!fs::exists(directory, ec)) files::ensureOwnerOnlyDirectory(directory);
        ::chmod(directory.c_str(), 0700);
    }

    // A socket file left by a run that crashed is removed; one that a live server still answers on is
    // not ours to take.
    struct stat existing {};
    if (::lstat(socketURL_.c_str(), &existing) == 0) {
        if (S_ISSOCK(existing.st_mode) && someoneListensOn(socketURL_)) {
            throwErrno(EADDRINUSE, "another MCP server answers on " + socketURL_.string());
        }
        ::unlink(socketURL_.c_str());
    }

    if (!socketAddress(socketURL_)) throwErrno(ENAMETOOLONG, "socket path too long: " + socketURL_.string());
    // The file appears only once the socket listens: an agent that finds it is never refused.
    files::ListeningSocket listening = files::listenOnUnixSocket(socketURL_, 8);
    boundDevice_ = listening.device;
    boundInode_ = listening.inode;
    bound_ = true;
    const int fd = listening.fd.release();
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(socketURL_.c_str());
        bound_ = false;
        throwErrno(saved, "eventfd");
    }

    serverFD_ = fd;
    wakeFD_ = wake;
    {
        UniqueLock lock(shared_->mutex);
        shared_->stopping = false;
    }
    running_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void MCPUnixSocketBridge::stop() {
    UniqueLock lifecycle(lifecycle_);
    running_ = false;
    {
        UniqueLock lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    if (wakeFD_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFD_, &one, sizeof one);
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        // Connections already being served finish normally; their deadlines bound the wait.
        UniqueLock lock(shared_->mutex);
        shared_->changed.wait(lock.native(), [&] {
            shared_->mutex.assertHeld();
            return shared_->active == 0;
        });
    }
    if (serverFD_ >= 0) {
        ::close(serverFD_);
        serverFD_ = -1;
    }
    if (wakeFD_ >= 0) {
        ::close(wakeFD_);
        wakeFD_ = -1;
    }
    // Remove the socket file only while it is the one we bound: a later instance may have replaced it.
    if (bound_) {
        struct stat current {};
        if (::lstat(socketURL_.c_str(), &current) == 0 && S_ISSOCK(current.st_mode) &&
            current.st_dev == boundDevice_ && current.st_ino == boundInode_) {
            ::unlink(socketURL_.c_str());
        }
        bound_ = false;
    }
}

void MCPUnixSocketBridge::acceptLoop() {
    const auto shared = shared_;
    while (running_) {
        {
            // Past the bound, further clients wait in the listen backlog (their own timeouts apply).
            UniqueLock lock(shared->mutex);
            shared->changed.wait(lock.native(), [&] {
                shared->mutex.assertHeld();
                return shared->stopping || shared->active < shared->limits.maxConcurrentConnections;
            });
            if (shared->stopping) return;
        }
        bool trimPending = false;
        {
            UniqueLock lock(shared->mutex);
            trimPending = shared->largeReplySinceTrim;
        }
        pollfd fds[2] = {{serverFD_, POLLIN, 0}, {wakeFD_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, trimPending ? kQuietBeforeTrimMilliseconds : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (ready == 0) {
            // Quiet since the last large reply was sent (or a connection still being served will set
            // the flag again when it finishes).
            {
                UniqueLock lock(shared->mutex);
                if (shared->active > 0) continue;
                shared->largeReplySinceTrim = false;
            }
            returnFreedHeapPages();
            continue;
        }
        if (fds[1].revents != 0 || !running_) return;
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;

        const int client = ::accept4(serverFD_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            switch (errno) {
                case EINTR:
                case EAGAIN:
                case ECONNABORTED:
                case EPROTO:
                    continue;  // that client went away before we took it; serve the next
                case EMFILE:
                case ENFILE:
                case ENOBUFS:
                case ENOMEM: {
                    // Out of descriptors or memory for now: back off briefly rather than stop serving.
                    pollfd wake{wakeFD_, POLLIN, 0};
                    ::poll(&wake, 1, 100);
                    continue;
                }
                default:
                    return;
            }
        }
        {
            UniqueLock lock(shared->mutex);
            ++shared->active;
        }
        try {
            std::thread([shared, client] { serveConnection(shared, client); }).detach();
        } catch (...) {
            logFailure("MCP socket: a connection was refused", describeException(std::current_exception()));
            ::close(client);
            UniqueLock lock(shared->mutex);
            --shared->active;
            shared->changed.notify_all();
        }
    }
}

namespace {

void serveConnection(const std::shared_ptr<MCPUnixSocketBridge::Shared>& shared, int fd) {
    struct Finish {
        const std::shared_ptr<MCPUnixSocketBridge::Shared>& shared;
        int fd;
        ~Finish() {
            ::close(fd);  // every path closes the connection exactly once
            UniqueLock lock(shared->mutex);
            --shared->active;
            shared->changed.notify_all();
        }
    } finish{shared, fd};

    // Only the user who runs the application may use its vault; anyone else is closed on unanswered.
    const auto peer = peerUser(fd);
    if (!peer || *peer != ::geteuid()) return;

    const auto readDeadline = Clock::now() + shared->limits.readDeadline;
    std::string request;
    char buffer[4096];
    for (;;) {
        if (request.size() >= MCPUnixSocketBridge::serverReadBound) break;
        if (!waitReady(fd, POLLIN, readDeadline)) return;  // too slow: no reply
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return;
        }
        if (n == 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
        if (std::memchr(buffer, '\n', static_cast<std::size_t>(n))) break;
    }
    if (!text::isValidUTF8(request)) return;

    std::optional<std::string> reply;
    try {
        reply = shared->handler(request);
    } catch (...) {
        // A handler that fails gives no reply rather than taking the application down. The request is
        // not written out: it may carry what the agent read from the vault.
        logFailure("MCP socket: a request got no reply", describeException(std::current_exception()));
        return;
    }
    if (!reply) return;
    reply->push_back('\n');
    sendAll(fd, *reply, Clock::now() + shared->limits.writeDeadline);
    if (reply->size() >= kLargeReplyBytes) {
        UniqueLock lock(shared->mutex);
        shared->largeReplySinceTrim = true;
    }
}

}  // namespace

std::optional<std::string> MCPUnixSocketBridge::sendLine(std::string_view line, const fs::path& socketURL,
                                                         std::chrono::milliseconds timeout) {
    // Only a socket of our own user is worth talking to; anything else at the path (a file, another
    // user's socket planted through TAVORIN_MCP_SOCK) is treated as "application not running".
    struct stat st {};
    if (::stat(socketURL.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    const auto address = socketAddress(socketURL);
    if (!address) return std::nullopt;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // connect() on a Unix socket blocks while the server's backlog is full; the send timeout bounds it.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0) break;
        if (errno == EINTR) continue;
        return std::nullopt;
    }
    // The file check above can race with a swap of the file; the credentials of the listening process
    // cannot.
    const auto peer = peerUser(fd);
    if (!peer || *peer != ::geteuid()) return std::nullopt;

    std::string request(line);
    request.push_back('\n');
    if (!sendAll(fd, request, Clock::now() + timeout)) return std::nullopt;

    std::string reply;
    char buffer[8192];
    bool complete = false;
    for (;;) {
        if (reply.size() >= clientReadBound) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;  // error or the time bound passed
        }
        if (n == 0) {
            // A server that closes without a byte has no reply for us (a notification).
            complete = reply.empty();
            break;
        }
        const char* newline =
            static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
        if (newline) {
            reply.append(buffer, static_cast<std::size_t>(newline - buffer));
            complete = true;
            break;
        }
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    // A reply cut short (by the size bound, or by a server that died mid-write) must never reach the agent
    // as if it were the whole response: treat it as no reply, and the call is answered locally.
    if (!complete) return std::nullopt;
    if (!text::isValidUTF8(reply)) return std::nullopt;
    return text::trimWhitespace(reply);
}

}  // namespace tavorin::recall
