#pragma once

// Where the application's icon is in the tray host's strip at the top right of a test desktop
// (X11Session with a tray), found on a screenshot by its light strokes.

#include <chrono>

#include "support/X11Session.h"
#include "util/Image.h"

namespace tavorin::app::testing {

struct TraySpot {
    int x = -1, y = -1;
    bool found() const { return x >= 0; }
};

inline TraySpot findTrayIcon(const Image& screen) {
    int count = 0, sumX = 0, sumY = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = screen.width - 200; x < screen.width; ++x) {
            const std::uint8_t* p = screen.pixel(x, y);
            if (p[0] > 220 && p[1] > 220 && p[2] > 220) {
                ++count;
                sumX += x;
                sumY += y;
            }
        }
    }
    if (count < 6) return {};
    return {sumX / count, sumY / count};
}

// The icon once it shows, within `limit`; not found when it never does.
inline TraySpot waitForTrayIcon(tavorin::testing::X11Session& session, std::chrono::seconds limit) {
    TraySpot icon;
    tavorin::testing::X11Session::waitFor([&] { return (icon = findTrayIcon(session.grabScreen())).found(); }, limit);
    return icon;
}

}  // namespace tavorin::app::testing
