#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

// The two waits of finding the accessibility bus that can hang on a broken desktop, made on short-lived
// private libdbus connections that the waiting thread drives itself: asking the session bus for the
// accessibility bus's address (its launcher may have to start first), and checking that the bus at that
// address completes the connection handshake (authentication and Hello).
//
// QtDBus makes both on its one connection thread with libdbus's 25 s default and no way to give up; a bus
// that accepts the connection and then says nothing would stall every QtDBus connection of the process
// and the process's exit. Here every wait ends at `deadline` or within 50 ms of `stop` being set.
//
// Threads: any thread; the functions share nothing. Errors: none; a bus that is missing, refuses us, goes
// away or does not answer in time gives nullopt/false. Nothing read is logged.
namespace tavorin::platform::atspi {

using BusClock = std::chrono::steady_clock;

// The session bus's address for this process: DBUS_SESSION_BUS_ADDRESS, else the per-user bus socket in
// XDG_RUNTIME_DIR when there is one; empty when there is neither. Reads the environment: call it on the
// thread that owns the environment, not on a helper thread.
std::string sessionBusAddress();

// The accessibility bus's address as the session bus at `sessionAddress` names it (org.a11y.Bus
// GetAddress on /org/a11y/bus).
std::optional<std::string> accessibilityBusAddress(const std::string& sessionAddress, BusClock::time_point deadline,
                                                   const std::atomic<bool>& stop);

// Whether the bus at `address` authenticates us and answers Hello before `deadline`.
bool busAnswersHandshake(const std::string& address, BusClock::time_point deadline, const std::atomic<bool>& stop);

}  // namespace tavorin::platform::atspi
