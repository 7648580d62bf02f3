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

#include <algorithm>
#include <cerrno>
#include <charconv>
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

constexpr std::string_view header = "tavorin-handover 2";

bool holdsControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

enum class Parsed { complete, incomplete, malformed };

// Reads one message of the wire form (see `SingleInstance::encode`). A message cut short is `incomplete`
// (more may still arrive); anything else that is not exactly the form is `malformed`.
Parsed parseMessage(std::string_view message, HandOver& out) {
    const auto takeLine = [&message](std::string_view& line) {
        const std::size_t end = message.find('\n');
        if (end == std::string_view::npos) return false;
        line = message.substr(0, end);
        message.remove_prefix(end + 1);
        return true;
    };
    const auto cut = [&](std::string_view sofar, std::string_view expected) {
        return expected.starts_with(sofar) ? Parsed::incomplete : Parsed::malformed;
    };
    std::string_view line;
    if (!takeLine(line)) return cut(message, std::string(header) + "\n");
    if (line != header) return Parsed::malformed;
    for (;;) {
        if (!takeLine(line)) return message.size() <= 32 ? Parsed::incomplete : Parsed::malformed;
        if (line == "end") return message.empty() ? Parsed::complete : Parsed::malformed;
        if (line == "reopen") {
            out.reopen = true;
            continue;
        }
        if (line.starts_with("action ")) {
            const std::optional<DesktopAction> action = desktopActionFromName(line.substr(7));
            if (!action || out.action) return Parsed::malformed;
            out.action = action;
            continue;
        }
        if (!line.starts_with("open ")) return Parsed::malformed;
        const std::string_view digits = line.substr(5);
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
        if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
            length > SingleInstance::maxRequestBytes)
            return Parsed::malformed;
        if (message.size() < length + 1) return Parsed::incomplete;
        const std::string_view link = message.substr(0, length);
        if (message[length] != '\n' || holdsControlCharacter(link)) return Parsed::malformed;
        message.remove_prefix(length + 1);
        // Links beyond the limit are dropped; the ones before them still count.
        if (out.links.size() < SingleInstance::maxLinks) out.links.emplace_back(link);
    }
}

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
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
    const auto address = files::unixSocketAddress(socketPath_);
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
    // The directory is owner-only already; the socket is made so as well, and appears only once it
    // listens: a launch that finds it hands over at once.
    files::ListeningSocket listening = files::listenOnUnixSocket(socketPath_, 16, SOCK_NONBLOCK);
    bound_ = true;
    boundDevice_ = listening.device;
    boundInode_ = listening.inode;
    listenFD_ = listening.fd.release();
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
            if (connection.buffer.size() > maxRequestBytes) break;
            continue;
        }
        if (n < 0 && (errno == EINTR)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return closeConnection(fd);  // closed before a whole request, or failed
    }
    HandOver request;
    const Parsed parsed = connection.buffer.size() > maxRequestBytes ? Parsed::malformed
                                                                      : parseMessage(connection.buffer, request);
    if (parsed == Parsed::incomplete) return;
    // A short reply to a peer that waits for it; a peer that stopped reading only loses its answer. A
    // refusal is said too, so that the sender tells the person what happened instead of "no answer".
    const std::string_view reply = parsed == Parsed::complete ? "ok\n" : "refused\n";
    [[maybe_unused]] const ssize_t written = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    closeConnection(fd);
    if (parsed == Parsed::complete && onHandOver_) onHandOver_(request);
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
    for (const std::string& link : request.links) out += "open " + std::to_string(link.size()) + "\n" + link + "\n";
    out += "end\n";
    return out;
}

std::optional<HandOver> SingleInstance::decode(const std::string& message) {
    if (message.size() > maxRequestBytes) return std::nullopt;
    HandOver request;
    if (parseMessage(message, request) != Parsed::complete) return std::nullopt;
    return request;
}

std::optional<std::string> SingleInstance::problemWith(const HandOver& request) {
    for (const std::string& link : request.links)
        if (holdsControlCharacter(link))
            return "the link holds a line break or another control character, which no Tavorin link has; "
                   "nothing was opened";
    const std::size_t size = encode(request).size();
    if (size > maxRequestBytes)
        return "the link is too long (" + std::to_string(size / 1024) + " KB; at most " +
               std::to_string(maxRequestBytes / 1024) + " KB); nothing was opened";
    return std::nullopt;
}

SingleInstance::ForwardResult SingleInstance::forward(const fs::path& directory, const HandOver& request,
                                                      std::chrono::milliseconds patience, const std::string& name) {
    const fs::path socketPath = vault::VaultLayout(directory).instanceSocketPath(name);
    const auto address = files::unixSocketAddress(socketPath);
    if (!address) return ForwardResult::noAnswer;
    if (problemWith(request)) return ForwardResult::refused;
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
            while (!reply.ends_with('\n')) {
                pollfd p{fd.get(), POLLIN, 0};
                if (::poll(&p, 1, millisecondsLeft(replyDeadline)) <= 0) return ForwardResult::noAnswer;
                char buffer[16];
                const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
                if (n <= 0) break;
                reply.append(buffer, static_cast<std::size_t>(n));
            }
            if (reply == "ok\n") return ForwardResult::delivered;
            return reply == "refused\n" ? ForwardResult::refused : ForwardResult::noAnswer;
        }
        // The running instance may still be starting: it binds right after taking the lock.
        if (Clock::now() >= deadline) return ForwardResult::noAnswer;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace tavorin::app
