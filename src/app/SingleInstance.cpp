#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>
#include <thread>

#include "util/Files.h"
#include "vault/VaultLayout.h"

namespace tavorin::app {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view header = "tavorin-handover 1";

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::optional<sockaddr_un> addressOf(const fs::path& path) {
    sockaddr_un address{};
    if (path.native().size() >= sizeof address.sun_path) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

bool peerIsOurUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

struct SingleInstance::Connection {
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> deadline;
    std::string buffer;
};

std::unique_ptr<SingleInstance> SingleInstance::acquire(const fs::path& directory, const std::string& name) {
    files::ensureOwnerOnlyDirectory(directory);
    const vault::VaultLayout layout(directory);
    const fs::path lockPath = layout.instanceLockPath(name);
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throwErrno("cannot open " + lockPath.string());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        ::close(fd);
        if (saved == EWOULDBLOCK) return nullptr;
        errno = saved;
        throwErrno("cannot lock " + lockPath.string());
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(lockPath, layout.instanceSocketPath(name), fd));
}

SingleInstance::SingleInstance(fs::path lockPath, fs::path socketPath, int lockFD)
    : lockPath_(std::move(lockPath)), socketPath_(std::move(socketPath)), lockFD_(lockFD) {}

SingleInstance::~SingleInstance() {
    stop();
    // Closing the descriptor releases the lock; the file stays (removing it would let a third launch lock
    // a fresh file while a second still holds the old one).
    if (lockFD_ >= 0) ::close(lockFD_);
}

void SingleInstance::listen(std::function<void(const HandOver&)> onHandOver) {
    onHandOver_ = std::move(onHandOver);
    const auto address = addressOf(socketPath_);
    if (!address) {
        errno = ENAMETOOLONG;
        throwErrno("socket path too long: " + socketPath_.string());
    }
    struct stat st {};
    if (::lstat(socketPath_.c_str(), &st) == 0) {
        // Left by a run that ended without cleaning up; we hold the lock, so it cannot be in use. Anything
        // that is not a socket is not ours to remove.
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            throwErrno("not a socket: " + socketPath_.string());
        }
        ::unlink(socketPath_.c_str());
    }
    listenFD_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFD_ < 0) throwErrno("socket");
    // The directory is owner-only already; the socket is made so as well.
    const int bound = ::bind(listenFD_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    if (bound != 0 || ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(listenFD_, 16) != 0) {
        const int saved = errno;
        ::close(listenFD_);
        listenFD_ = -1;
        errno = saved;
        throwErrno("cannot listen on " + socketPath_.string());
    }
    if (::lstat(socketPath_.c_str(), &st) == 0) {
        bound_ = true;
        boundDevice_ = st.st_dev;
        boundInode_ = st.st_ino;
    }
    listenNotifier_ = std::make_unique<QSocketNotifier>(listenFD_, QSocketNotifier::Read);
    connect(listenNotifier_.get(), &QSocketNotifier::activated, this, [this] { acceptPending(); });
}

void SingleInstance::acceptPending() {
    for (;;) {
        const int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;  // EAGAIN: nothing more waiting
        if (!peerIsOurUser(fd) || connections_.size() >= 16) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(connection->notifier.get(), &QSocketNotifier::activated, this, [this, fd] { readFrom(fd); });
        // A client that connects and sends nothing is dropped after the deadline.
        connection->deadline = std::make_unique<QTimer>();
        connection->deadline->setSingleShot(true);
        connect(connection->deadline.get(), &QTimer::timeout, this, [this, fd] { closeConnection(fd); });
        connection->deadline->start(readDeadline);
        connections_.emplace(fd, std::move(connection));
    }
}

void SingleInstance::readFrom(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    Connection& connection = *it->second;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            connection.buffer.append(chunk, static_cast<std::size_t>(n));
            if (connection.buffer.size() > maxRequestBytes) return closeConnection(fd);
            continue;
        }
        if (n < 0 && (errno == EINTR)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return closeConnection(fd);  // closed before a whole request, or failed
    }
    if (!connection.buffer.ends_with("end\n")) return;
    const std::optional<HandOver> request = decode(connection.buffer);
    if (request) {
        // A short reply to a peer that waits for it; a peer that stopped reading only loses its answer.
        static constexpr char ok[] = "ok\n";
        [[maybe_unused]] const ssize_t written = ::send(fd, ok, sizeof ok - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    closeConnection(fd);
    if (request && onHandOver_) onHandOver_(*request);
}

void SingleInstance::closeConnection(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    it->second->notifier->setEnabled(false);
    // The notifier and timer may be the ones calling us: let them go once control is back in the loop.
    it->second->notifier.release()->deleteLater();
    it->second->deadline->stop();
    it->second->deadline.release()->deleteLater();
    connections_.erase(it);
    ::close(fd);
}

void SingleInstance::stop() {
    while (!connections_.empty()) closeConnection(connections_.begin()->first);
    listenNotifier_.reset();
    if (listenFD_ >= 0) {
        ::close(listenFD_);
        listenFD_ = -1;
    }
    if (bound_) {
        struct stat st {};
        if (::lstat(socketPath_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == boundDevice_ &&
            st.st_ino == boundInode_)
            ::unlink(socketPath_.c_str());
        bound_ = false;
    }
}

std::string SingleInstance::encode(const HandOver& request) {
    std::string out(header);
    out += '\n';
    if (request.action) out += "action " + std::string(desktopActionName(*request.action)) + "\n";
    else if (request.links.empty()) out += "reopen\n";
    for (const std::string& link : request.links) out += "open " + link + "\n";
    out += "end\n";
    return out;
}

std::optional<HandOver> SingleInstance::decode(const std::string& message) {
    if (message.size() > maxRequestBytes) return std::nullopt;
    std::istringstream in(message);
    std::string line;
    if (!std::getline(in, line) || line != header) return std::nullopt;
    HandOver request;
    while (std::getline(in, line)) {
        if (line == "end") return request;
        if (line == "reopen") {
            request.reopen = true;
        } else if (line.starts_with("action ")) {
            const std::optional<DesktopAction> action = desktopActionFromName(std::string_view(line).substr(7));
            if (!action || request.action) return std::nullopt;
            request.action = action;
        } else if (line.starts_with("open ")) {
            std::string link = line.substr(5);
            for (const unsigned char c : link)
                if (c < 0x20 || c == 0x7f) return std::nullopt;
            // Links beyond the limit are dropped; the ones before them still count.
            if (request.links.size() < maxLinks) request.links.push_back(std::move(link));
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;  // no "end": cut short
}

SingleInstance::ForwardResult SingleInstance::forward(const fs::path& directory, const HandOver& request,
                                                      std::chrono::milliseconds patience, const std::string& name) {
    const fs::path socketPath = vault::VaultLayout(directory).instanceSocketPath(name);
    const auto address = addressOf(socketPath);
    if (!address) return ForwardResult::noAnswer;
    const std::string message = encode(request);
    const auto deadline = Clock::now() + patience;
    for (;;) {
        files::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return ForwardResult::noAnswer;
        struct stat st {};
        // Only a socket of our own user in our own directory is spoken to.
        const bool ours = ::lstat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
        if (ours && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
            peerIsOurUser(fd.get())) {
            std::size_t sent = 0;
            while (sent < message.size()) {
                pollfd p{fd.get(), POLLOUT, 0};
                if (::poll(&p, 1, millisecondsLeft(deadline) + 1000) <= 0) return ForwardResult::noAnswer;
                const ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return ForwardResult::noAnswer;
                sent += static_cast<std::size_t>(n);
            }
            std::string reply;
            const auto replyDeadline = Clock::now() + readDeadline;
            while (reply.size() < 3) {
                pollfd p{fd.get(), POLLIN, 0};
                if (::poll(&p, 1, millisecondsLeft(replyDeadline)) <= 0) return ForwardResult::noAnswer;
                char buffer[16];
                const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
                if (n <= 0) break;
                reply.append(buffer, static_cast<std::size_t>(n));
            }
            return reply.starts_with("ok\n") ? ForwardResult::delivered : ForwardResult::noAnswer;
        }
        // The running instance may still be starting: it binds right after taking the lock.
        if (Clock::now() >= deadline) return ForwardResult::noAnswer;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace tavorin::app
