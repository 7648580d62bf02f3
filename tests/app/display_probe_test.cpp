// Which Qt platform the application asks for before Qt starts: in a Wayland session its windows go through
// Xwayland, where they can place themselves, stay on top and be left out of the recorded screen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <utility>
#include <vector>
#include <string>

#include "app/DisplayProbe.h"

namespace tavorin::app {
namespace {

// Sets the variables for one case and puts the process's own back afterwards.
class ScopedVariables {
  public:
    ScopedVariables() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~ScopedVariables() {
        for (const auto& [name, value] : saved_) set(name, value ? value->c_str() : nullptr);
    }
    static void set(const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    static constexpr const char* kNames[] = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DISPLAY"};

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(QtPlatformChoice, AWaylandSessionWithXwaylandShowsTheApplicationThroughXwayland) {
    struct Case {
        const char* what;
        const char* platform;  // QT_QPA_PLATFORM before
        const char* wayland;   // WAYLAND_DISPLAY
        const char* session;   // XDG_SESSION_TYPE
        const char* display;   // DISPLAY
        const char* expected;  // QT_QPA_PLATFORM after (nullptr: unset)
    };
    const Case cases[] = {
        {"Wayland display and Xwayland", nullptr, "wayland-0", "wayland", ":0", "xcb"},
        {"session type only (KDE's login sets it)", nullptr, nullptr, "wayland", ":1", "xcb"},
        {"an empty choice is no choice", "", "wayland-0", nullptr, ":0", "xcb"},
        {"the person's own choice stays", "wayland", "wayland-0", "wayland", ":0", "wayland"},
        {"the tests' offscreen platform stays", "offscreen", "wayland-0", "wayland", ":0", "offscreen"},
        {"no Xwayland: nothing to prefer", nullptr, "wayland-0", "wayland", nullptr, nullptr},
        {"an X11 session is left to Qt", nullptr, nullptr, "x11", ":0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedVariables scope;
        ScopedVariables::set("QT_QPA_PLATFORM", c.platform);
        ScopedVariables::set("WAYLAND_DISPLAY", c.wayland);
        ScopedVariables::set("XDG_SESSION_TYPE", c.session);
        ScopedVariables::set("DISPLAY", c.display);
        const bool changed = preferXwaylandForQt();
        const char* after = std::getenv("QT_QPA_PLATFORM");
        if (c.expected) {
            ASSERT_NE(after, nullptr);
            EXPECT_STREQ(after, c.expected);
        } else {
            EXPECT_EQ(after, nullptr) << after;
        }
        EXPECT_EQ(changed, c.expected && (!c.platform || !*c.platform));
    }
}

}  // namespace
}  // namespace tavorin::app
