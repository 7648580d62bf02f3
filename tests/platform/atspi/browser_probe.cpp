// What the capture engine would learn of the window in front, through the same window context and privacy
// rules it uses: a developer's probe for tests/platform/atspi/check-real-browsers. It prints one line:
//   app=<id> title=<title> address=<address or -> decision=<allow|skip: reason> lookup_ms=<first> again_ms=<next>
// It prints titles and addresses, so run it only on the throw-away pages of that script.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>

#include "capture/CapturePlatform.h"
#include "privacy/PrivacyFilter.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using Clock = std::chrono::steady_clock;
    auto platform = tavorin::capture::makeSystemCapturePlatform();
    const auto front = platform.desktop.windows->frontmostApplication();
    if (!front) {
        std::printf("app=- (no window in front)\n");
        return 1;
    }
    auto ms = [](Clock::time_point since) {
        return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    };
    auto start = Clock::now();
    auto context = platform.desktop.windows->focusedWindow(front->processID, front->appID);
    const double first = ms(start);
    // The next frame asks again on a connection that is already up.
    start = Clock::now();
    context = platform.desktop.windows->focusedWindow(front->processID, front->appID);
    const double again = ms(start);
    const tavorin::privacy::PrivacyFilter filter;
    const auto decision = filter.evaluate(front->appID, context.windowTitle.value_or(""), context.browserURL);
    std::printf("app=%s title=%s address=%s decision=%s lookup_ms=%.1f again_ms=%.1f\n", front->appID.c_str(),
                context.windowTitle.value_or("-").c_str(), context.browserURL.value_or("-").c_str(),
                decision.isAllowed() ? "allow" : ("skip: " + decision.reason).c_str(), first, again);
    return 0;
}
