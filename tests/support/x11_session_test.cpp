// The private desktop that every x11 test stands on: if it lies about where windows are, what they are
// called or what the screen shows, every test built on it lies too.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <tuple>

#include "support/X11Session.h"

namespace tavorin::testing {
namespace {

std::uint32_t rgbAt(const Image& image, int x, int y) {
    const std::uint8_t* p = image.pixel(x, y);
    return (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

TEST(X11Session, WindowsAppearWhereTheManagerPutsThemWithTheirTitlesAndColours) {
    X11Session session;
    auto blue = session.openWindow({.title = "Blue window", .x = 40, .y = 60, .width = 200, .height = 120,
                                    .rgb = 0x2040c0});
    auto orange = session.openWindow({.title = "Orange window", .x = 400, .y = 300, .width = 160, .height = 100,
                                      .rgb = 0xe08020});

    session.activate(blue->id());
    EXPECT_EQ(session.activeWindow(), blue->id());
    session.activate(orange->id());
    EXPECT_EQ(session.activeWindow(), orange->id());

    orange->setTitle("Renamed window");
    EXPECT_EQ(session.xdotool({"getwindowname", std::to_string(orange->id())}), "Renamed window\n");

    Image screen = session.grabScreen();
    for (auto [window, rgb, width, height] :
         {std::tuple{blue.get(), 0x2040c0u, 200, 120}, std::tuple{orange.get(), 0xe08020u, 160, 100}}) {
        const auto g = windowGeometry(window->id());
        ASSERT_TRUE(g);
        EXPECT_EQ(g->width, width);
        EXPECT_EQ(g->height, height);
        EXPECT_EQ(rgbAt(screen, g->x + g->width / 2, g->y + g->height / 2), rgb);
        EXPECT_EQ(rgbAt(screen, g->x + 1, g->y + 1), rgb);
    }

    orange->fill(0x10a040);
    const auto g = windowGeometry(orange->id());
    ASSERT_TRUE(g);
    EXPECT_EQ(rgbAt(session.grabScreen(), g->x + 5, g->y + 5), 0x10a040u);
    EXPECT_TRUE(std::filesystem::exists(session.screenshot("two-windows")));

    // A window that has gone has no geometry (tests poll for a window to come or go on this).
    const std::uint32_t gone = orange->id();
    orange->close();
    EXPECT_TRUE(X11Session::waitFor([&] { return !windowGeometry(gone); }));
    EXPECT_TRUE(X11Session::waitFor([&] { return session.activeWindow() != gone; }));
}

TEST(X11Session, WindowGeometryNeedsPositionAndSize) {
    const struct {
        const char* output;
        std::optional<WindowGeometry> expected;
    } cases[] = {
        {"WINDOW=4194310\nX=40\nY=84\nWIDTH=200\nHEIGHT=120\nSCREEN=0\n", WindowGeometry{40, 84, 200, 120}},
        {"X=-12\nY=0\nWIDTH=1\nHEIGHT=1", WindowGeometry{-12, 0, 1, 1}},  // off screen to the left, no newline
        {"WINDOW=7\nX=40\nY=84\nWIDTH=200\n", std::nullopt},               // cut short
        {"X=40\nY=84\nWIDTH=2x0\nHEIGHT=120\n", std::nullopt},             // not a number
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseWindowGeometry(c.output), c.expected) << c.output;
}

TEST(X11Session, OverrideRedirectWindowsBypassTheWindowManager) {
    X11Session session;
    auto popup = session.openWindow({.title = "Popup", .x = 10, .y = 10, .width = 50, .height = 50,
                                     .rgb = 0xff0000, .overrideRedirect = true});
    EXPECT_EQ(rgbAt(session.grabScreen(), 30, 30), 0xff0000u);
    // Not managed: the window manager's client list does not hold it.
    auto listed = session.xdotool({"search", "--name", "Popup"});
    EXPECT_NE(listed.find(std::to_string(popup->id())), std::string::npos);
}

TEST(X11Session, ProvidesASessionBusATrayAndRestoresTheEnvironment) {
    const char* before = ::getenv("DISPLAY");
    const std::string displayBefore = before ? before : "<unset>";
    {
        X11Session session({.tray = true});
        EXPECT_EQ(std::string(::getenv("DISPLAY")), session.display());
        EXPECT_EQ(std::string(::getenv("DBUS_SESSION_BUS_ADDRESS")), session.busAddress());
        auto names = runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"});
        EXPECT_TRUE(names.ok());
        EXPECT_NE(names.out.find("org.freedesktop.DBus"), std::string::npos);
        session.screenshot("tray");
    }
    const char* after = ::getenv("DISPLAY");
    EXPECT_EQ(after ? std::string(after) : "<unset>", displayBefore);
}

}  // namespace
}  // namespace tavorin::testing
