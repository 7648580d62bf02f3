#include "app/DesktopActions.h"

#include <array>
#include <utility>

namespace tavorin::app {

namespace {

constexpr std::array<std::pair<DesktopAction, std::string_view>, 6> names = {{
    {DesktopAction::openTimeline, "open-timeline"},
    {DesktopAction::togglePause, "toggle-pause"},
    {DesktopAction::openSettings, "settings"},
    {DesktopAction::quit, "quit"},
    {DesktopAction::toggleTimeline, "toggle-timeline"},
    {DesktopAction::relaunch, "relaunch"},
}};

}  // namespace

std::optional<DesktopAction> desktopActionFromName(std::string_view name) {
    for (const auto& [action, text] : names)
        if (text == name) return action;
    return std::nullopt;
}

std::string_view desktopActionName(DesktopAction action) {
    for (const auto& [candidate, text] : names)
        if (candidate == action) return text;
    return {};
}

bool desktopActionStartsTheApplication(DesktopAction action) {
    return action == DesktopAction::openTimeline || action == DesktopAction::openSettings ||
           action == DesktopAction::toggleTimeline;
}

std::optional<std::string> desktopActionArgument(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--action") return i + 1 < arguments.size() ? arguments[i + 1] : std::string();
        if (arguments[i] == "--toggle-timeline") return std::string(desktopActionName(DesktopAction::toggleTimeline));
    }
    return std::nullopt;
}

}  // namespace tavorin::app
