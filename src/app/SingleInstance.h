#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "app/DesktopActions.h"

class QSocketNotifier;

namespace tavorin::app {

// What a second launch hands to the running application: its tavorin:// links, one of the desktop entry's
// actions, or (with neither) a request to come forward.
struct HandOver {
    HandOver() = default;
    HandOver(std::vector<std::string> links, bool reopen, std::optional<DesktopAction> action = std::nullopt)
        : links(std::move(links)), reopen(reopen), action(action) {}

    std::vector<std::string> links;
    bool reopen = false;
    std::optional<DesktopAction> action;
    bool operator==(const HandOver&) const = default;
};

// One application per user and vault. The instance that holds an exclusive lock on "app.lock" in the vault
// directory is the only one that opens the vault; it listens on "app.sock" beside it, where later launches
// hand over their links and exit. The lock belongs to the process (the kernel drops it when the process
// ends, however it ends), so a crash never leaves a vault locked; the socket is only the way in.
//
// Both files are owner-only in an owner-only directory, and the listener also checks each peer's user.
// Threads: the listener runs on the thread of the Qt event loop; `forward` blocks its caller, bounded.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    static constexpr std::size_t maxRequestBytes = 64 * 1024;
    static constexpr std::size_t maxLinks = 64;
    static constexpr std::chrono::milliseconds readDeadline{3000};

    // Takes the vault's lock without waiting, creating the directory (0700) and the lock file (0600) as
    // needed. Nothing when another process holds it. Throws std::system_error when the files cannot be made.
    static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& directory,
                                                   const std::string& name = "app");
    ~SingleInstance() override;

    // Binds "<name>.sock" (a stale one of a crashed run is removed first: we hold the lock, so it cannot be
    // anyone's) and delivers each well-formed hand-over, from a peer of our own user, to `onHandOver` on
    // this thread. Needs a Qt application object. Throws std::system_error.
    void listen(std::function<void(const HandOver&)> onHandOver);
    // Stops listening and removes the socket file only while it is the one this instance bound. Any number
    // of calls; also run by the destructor.
    void stop();

    const std::filesystem::path& socketPath() const { return socketPath_; }

    enum class ForwardResult { delivered, noAnswer };
    // From a second launch: connects to the running instance (waiting up to `patience` for it to start
    // listening) and hands over `request`; delivered once the instance has confirmed it. Never throws.
    static ForwardResult forward(const std::filesystem::path& directory, const HandOver& request,
                                 std::chrono::milliseconds patience = std::chrono::seconds(5),
                                 const std::string& name = "app");

    // The wire form: "tavorin-handover 1\n", then "open <link>\n" per link, "action <name>\n" (one of the
    // desktop actions) or "reopen\n", then "end\n".
    static std::string encode(const HandOver& request);
    // Nothing for a malformed or oversized message (also a link holding a control character, an action
    // that is not one of ours, or more than one action).
    static std::optional<HandOver> decode(const std::string& message);

  private:
    SingleInstance(std::filesystem::path lockPath, std::filesystem::path socketPath, int lockFD);
    void acceptPending();
    void readFrom(int fd);
    void closeConnection(int fd);

    struct Connection;
    std::filesystem::path lockPath_;
    std::filesystem::path socketPath_;
    int lockFD_ = -1;
    int listenFD_ = -1;
    bool bound_ = false;
    dev_t boundDevice_ = 0;
    ino_t boundInode_ = 0;
    std::unique_ptr<QSocketNotifier> listenNotifier_;
    std::map<int, std::unique_ptr<Connection>> connections_;
    std::function<void(const HandOver&)> onHandOver_;
};

}  // namespace tavorin::app
