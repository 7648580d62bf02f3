#include "app/DisplayProbe.h"

#include <stdlib.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/capture/SessionType.h"

namespace tavorin::app {

bool displayIsAvailable(std::chrono::milliseconds patience) {
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform) {
        const std::string_view name(platform);
        if (!name.starts_with("xcb")) return true;
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    // A display on a host that does not answer would hold the connect for minutes: wait on a thread and
    // give up after `patience` (the thread is left to finish on its own).
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answer->get_future();
    std::thread([answer] {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const bool ok = connection && xcb_connection_has_error(connection) == 0;
        if (connection) xcb_disconnect(connection);
        answer->set_value(ok);
    }).detach();
    return result.wait_for(patience) == std::future_status::ready && result.get();
}

bool preferXwaylandForQt() {
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform) return false;
    if (!platform::isWaylandSession()) return false;
    // Without Xwayland (no DISPLAY) there is nothing to prefer; the probe below then says so.
    if (const char* display = std::getenv("DISPLAY"); !display || !*display) return false;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

}  // namespace tavorin::app
