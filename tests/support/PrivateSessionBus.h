#pragma once

// For a test binary that talks to a session bus: never the user's own. Called first thing in main(), it
// runs the binary again under a private dbus-daemon (dbus-run-session) and returns only in that second
// run, with DBUS_SESSION_BUS_ADDRESS pointing at the private bus.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace tavorin::testing {

inline void runUnderPrivateSessionBus(int argc, char** argv) {
    static constexpr const char* marker = "TAVORIN_TEST_PRIVATE_BUS";
    if (::getenv(marker)) return;
    ::setenv(marker, "1", 1);
    std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("dbus-run-session", args.data());
    std::perror("dbus-run-session");
    ::_exit(1);
}

}  // namespace tavorin::testing
