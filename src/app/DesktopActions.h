#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::app {

// What the desktop entry's actions ask of the running application (`tavorin --action <name>`): the ways to
// reach it that a launcher shows, for desktops without a tray. Only these names exist; anything else is
// refused before it reaches the running instance, and none of them is reachable through a tavorin:// link
// (a web page may open links, it must not pause or end recording).
// toggleTimeline is the global hot key's action as a command (`tavorin --toggle-timeline`): where the
// desktop gives applications no global keys (Wayland), the person binds that command to a key in the
// desktop's own keyboard settings. relaunch is the General tab's Relaunch as a command (`tavorin --action
// relaunch`): the running Tavorin ends in order and a new one starts in its place.
enum class DesktopAction { openTimeline, togglePause, openSettings, quit, toggleTimeline, relaunch };

// "open-timeline", "toggle-pause", "settings", "quit", "toggle-timeline", "relaunch"; nothing for any other
// text.
std::optional<DesktopAction> desktopActionFromName(std::string_view name);
std::string_view desktopActionName(DesktopAction action);

// Whether the action makes sense for a Tavorin that is not running yet: opening something starts it,
// pausing or quitting a recorder that does not run does nothing.
bool desktopActionStartsTheApplication(DesktopAction action);

// The value after the first "--action" among the arguments (the program name excluded), or
// "toggle-timeline" for "--toggle-timeline": nothing when neither is there, an empty text when "--action"
// is the last argument.
std::optional<std::string> desktopActionArgument(const std::vector<std::string>& arguments);

}  // namespace tavorin::app
