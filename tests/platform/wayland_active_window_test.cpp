// The window in front on a Wayland desktop, as the accessibility tree tells it: real accessible GTK
// windows (python3-gi) on the headless mutter, the accessibility bus started from the private session bus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>

#include "platform/atspi/AtspiBrowserAddress.h"
#include "support/QtWait.h"
#include "support/WaylandSession.h"

namespace tavorin::platform::atspi {
namespace {

using tavorin::testing::processEventsUntil;

TEST(WaylandActiveWindow, FollowsTheWindowInFrontAcrossApplications) {
    tavorin::testing::WaylandSession desktop;
    ::setenv("GDK_BACKEND", "wayland", 1);
    int argc = 1;
    char name[] = "test_wayland_active_window";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    AtspiBrowserAddress reader;

    auto window = [&](const std::string& title, const std::string& log) {
        return desktop.startProgram({"/usr/bin/python3", std::string(TAVORIN_ATSPI_HELPERS) + "/accessible_window.py",
                                     title, "example.org/" + log},
                                    log);
    };
    auto inFront = [&](pid_t pid, const std::string& title) {
        return processEventsUntil([&] {
            auto active = reader.activeWindow();
            return active && active->processID == pid && active->title == title;
        });
    };

    const pid_t ledger = window("Ledger - Accounts", "ledger");
    ASSERT_TRUE(inFront(ledger, "Ledger - Accounts")) << "the first window never showed as active";
    const pid_t notes = window("Notes - Kestrel", "notes");
    EXPECT_TRUE(inFront(notes, "Notes - Kestrel")) << "a newly opened window in front is not reported";
    EXPECT_FALSE(reader.activeWindow()->applicationName.empty());

    // Closing the front window brings the other one forward.
    desktop.endProgram(notes);
    EXPECT_TRUE(inFront(ledger, "Ledger - Accounts"));
    desktop.endProgram(ledger);
    EXPECT_TRUE(processEventsUntil([&] { return !reader.activeWindow().has_value(); }))
        << "no window is open, yet one is reported in front";
}

}  // namespace
}  // namespace tavorin::platform::atspi
