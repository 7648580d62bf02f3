#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavorin::app {

// What a desktop-search identifier or a tavorin:// link asks of the application.
struct DeepLink {
    enum class Action { openInTimeline, pinToDesktop };
    std::int64_t frameID = 0;
    Action action = Action::openInTimeline;
    bool operator==(const DeepLink&) const = default;
};

// "frame-<id>" (a desktop-search result) or "tavorin://frame/<id>" / "tavorin://pin/<id>" (scheme and host
// in any letter case, the id, above 0, as the first path component); surrounding white space is ignored.
// Nothing for anything else.
std::optional<DeepLink> parseDeepLink(std::string_view identifier);

}  // namespace tavorin::app
