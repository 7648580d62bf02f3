#pragma once

#include <functional>
#include <string>

namespace tavorin::app {

// A desktop notification (org.freedesktop.Notifications on the session bus) from "Tavorin", sent without
// waiting for an answer: a notification daemon that hangs or is missing never holds the application up,
// and the message simply does not show. Main thread (QtDBus); nothing is sent without a session bus.
void sendDesktopNotification(const std::string& summary, const std::string& body);

// The same, waiting (at most `timeout`) for the daemon to take it: for a process about to end, whose
// queued message would otherwise go with it. True when a notification daemon accepted it.
bool sendDesktopNotificationAndWait(const std::string& summary, const std::string& body, int timeoutMilliseconds);

// How the delegate tells the user of a state they would otherwise not see (a full disk, settings set
// aside); tests hand in a recorder.
using Notifier = std::function<void(const std::string& summary, const std::string& body)>;

}  // namespace tavorin::app
