#include "platform/atspi/BusProbe.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace tavorin::platform::atspi {

namespace {

using std::chrono::milliseconds;

// How often a wait looks at `stop`.
constexpr milliseconds kSlice{50};

// A private connection to one bus, closed when it goes out of scope. Opening only connects the socket;
// authentication and Hello run inside call(), under its deadline.
class ProbeConnection {
  public:
    explicit ProbeConnection(const std::string& address) {
        dbus_threads_init_default();
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        dbus_error_free(&error);
        // A bus that goes away must not end the process (libdbus's default for the shared bus connections).
        if (connection_) dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    }
    ~ProbeConnection() {
        if (!connection_) return;
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
    ProbeConnection(const ProbeConnection&) = delete;
    ProbeConnection& operator=(const ProbeConnection&) = delete;

    explicit operator bool() const { return connection_ != nullptr; }

    // Sends `message` (taking it over) and waits for its reply, driving the connection from this thread in
    // short slices; nullptr on an error reply, a lost connection, the deadline or `stop`. The reply
    // belongs to the caller (dbus_message_unref).
    DBusMessage* call(DBusMessage* message, BusClock::time_point deadline, const std::atomic<bool>& stop) {
        if (!message) return nullptr;
        DBusPendingCall* pending = nullptr;
        // The pending call's own timeout would need a main loop to fire; the loop below keeps the deadline.
        const bool sent = dbus_connection_send_with_reply(connection_, message, &pending, DBUS_TIMEOUT_INFINITE);
        dbus_message_unref(message);
        if (!sent || !pending) return nullptr;
        DBusMessage* reply = nullptr;
        while (true) {
            if (dbus_pending_call_get_completed(pending)) {
                reply = dbus_pending_call_steal_reply(pending);
                break;
            }
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - BusClock::now());
            if (stop.load() || left.count() <= 0) break;
            // Reads, writes (the authentication too) and dispatches, which completes the pending call.
            if (!dbus_connection_read_write_dispatch(connection_, static_cast<int>(std::clamp(left, milliseconds(1), kSlice).count())))
                break;  // disconnected
        }
        if (!reply) dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
        if (reply && dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
            dbus_message_unref(reply);
            reply = nullptr;
        }
        return reply;
    }

    // The bus's Hello: a bus takes no other call before it.
    bool hello(BusClock::time_point deadline, const std::atomic<bool>& stop) {
        DBusMessage* reply = call(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"),
                                  deadline, stop);
        if (!reply) return false;
        dbus_message_unref(reply);
        return true;
    }

  private:
    DBusConnection* connection_ = nullptr;
};

}  // namespace

std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    // Where systemd's user instance puts the session bus; libdbus looks there too when the variable is unset.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string path = std::string(runtime) + "/bus";
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
    }
    return {};
}

std::optional<std::string> accessibilityBusAddress(const std::string& sessionAddress, BusClock::time_point deadline,
                                                   const std::atomic<bool>& stop) {
    if (sessionAddress.empty()) return std::nullopt;
    ProbeConnection session(sessionAddress);
    if (!session || !session.hello(deadline, stop)) return std::nullopt;
    DBusMessage* reply =
        session.call(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"),
                     deadline, stop);
    if (!reply) return std::nullopt;
    std::optional<std::string> address;
    DBusMessageIter it;
    if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
        const char* text = nullptr;
        dbus_message_iter_get_basic(&it, &text);
        if (text && *text) address = text;
    }
    dbus_message_unref(reply);
    return address;
}

bool busAnswersHandshake(const std::string& address, BusClock::time_point deadline, const std::atomic<bool>& stop) {
    if (address.empty()) return false;
    ProbeConnection bus(address);
    return bus && bus.hello(deadline, stop);
}

}  // namespace tavorin::platform::atspi
