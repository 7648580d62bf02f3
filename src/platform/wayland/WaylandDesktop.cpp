// The Wayland desktop behind the seam: the portal's screen, PipeWire's frames, the accessibility bus's
// window in front, and Xwayland's positions of the windows that must not be seen (ours first).
#include "platform/wayland/WaylandDesktop.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>

#include "platform/atspi/AtspiBrowserAddress.h"
#include "platform/wayland/PipeWireVideoStream.h"
#include "platform/wayland/PortalScreenCast.h"
#include "platform/wayland/WaylandSessionSignals.h"
#include "platform/x11/DesktopEntries.h"
#include "platform/x11/X11WindowContext.h"
#include "platform/x11/X11Windows.h"
#include "platform/x11/XConnection.h"
#include "util/ThreadSafety.h"

namespace tavorin::platform::wayland {

namespace {

using Kind = ScreenCaptureError::Kind;

// A frame that leaves before the portal says the session ended would turn a revoked grant into a plain
// stream failure: a stream that ends waits this long for the portal's word before it reports.
constexpr int kRevocationGraceMs = 500;

ScreenCaptureError declinedError(const std::string& detail) {
    return ScreenCaptureError(Kind::permissionDeclined,
                              detail + " Choose \"Allow Screen Recording…\" in Tavorin's menu to be asked again.");
}

// Fills `r` (in the picture's pixels) with opaque black, clipped to the picture.
void paintBlack(Image& image, const DesktopRect& r) {
    const DesktopRect clip = r.intersected({0, 0, image.width, image.height});
    if (clip.isEmpty()) return;
    for (int y = clip.y; y < clip.y + clip.height; ++y) {
        std::uint8_t* p = image.pixel(clip.x, y);
        for (int x = 0; x < clip.width; ++x, p += 4) {
            p[0] = p[1] = p[2] = 0;
            p[3] = 255;
        }
    }
}

// A rectangle of the desktop in the pixels of a picture of `display` scaled to `width` x `height`, grown
// outwards to whole pixels so that no edge of it survives the scaling.
DesktopRect toPicture(const DesktopRect& r, const DesktopRect& display, int width, int height) {
    if (display.isEmpty()) return {};
    const double sx = double(width) / display.width, sy = double(height) / display.height;
    const int left = static_cast<int>(std::floor((r.x - display.x) * sx)) - 1;
    const int top = static_cast<int>(std::floor((r.y - display.y) * sy)) - 1;
    const int right = static_cast<int>(std::ceil((r.x + r.width - display.x) * sx)) + 1;
    const int bottom = static_cast<int>(std::ceil((r.y + r.height - display.y) * sy)) + 1;
    return {left, top, right - left, bottom - top};
}

// Where the windows to leave out are, read from Xwayland on the stream's delivery thread (its own
// connection and inspector, so the main thread's X calls are not shared).
class XwaylandPaintOut {
  public:
    explicit XwaylandPaintOut(std::shared_ptr<x11::DesktopEntryIndex> entries) : entries_(std::move(entries)) {}

    void setFilter(const ContentFilter& filter) {
        UniqueLock lock(mutex_);
        filter_ = filter;
        judged_.clear();
    }

    // Paints the windows out of `picture` (of `display`, scaled): where they are now and where they were
    // at the previous picture, as a window that moved between the compositor's picture and this look
    // would otherwise show at its old place.
    void paint(Image& picture, const DesktopRect& display) {
        std::vector<DesktopRect> now = locate();
        for (const DesktopRect& r : now) paintBlack(picture, toPicture(r, display, picture.width, picture.height));
        for (const DesktopRect& r : previous_) paintBlack(picture, toPicture(r, display, picture.width, picture.height));
        previous_ = std::move(now);
    }

  private:
    x11::WindowInspector* inspector() {
        if (!inspector_ || !inspector_->connection().isAlive()) {
            inspector_.reset();
            // Without Xwayland there is no X11 window, ours included, to leave out.
            if (auto c = x11::XConnection::tryOpen()) inspector_ = std::make_unique<x11::WindowInspector>(c, entries_);
        }
        return inspector_.get();
    }

    bool leftOut(x11::WindowInspector& in, xcb_window_t window) {
        UniqueLock lock(mutex_);
        if (auto it = judged_.find(window); it != judged_.end()) return it->second;
        bool out = std::find(filter_.excludedWindows.begin(), filter_.excludedWindows.end(), window) !=
                   filter_.excludedWindows.end();
        if (!out) {
            const ShareableWindow described = in.describe(window);
            out = (described.processID && *described.processID == ownPID_) ||
                  (filter_.excludeNewWindow && filter_.excludeNewWindow(described));
        }
        judged_[window] = out;
        return out;
    }

    std::vector<DesktopRect> locate() {
        std::vector<DesktopRect> rects;
        x11::WindowInspector* in = inspector();
        if (!in) return rects;
        std::set<std::int32_t> processes{ownPID_};
        for (xcb_window_t w : in->clientStacking()) {
            if (!leftOut(*in, w) || !in->isOnScreen(w)) continue;
            if (auto frame = in->frame(w)) rects.push_back(*frame);
            if (auto pid = in->processID(w)) processes.insert(static_cast<std::int32_t>(*pid));
        }
        // Menus, tooltips and drop-downs bypass the window manager: they are not in its client list.
        // Those of a process whose windows are left out go with them.
        xcb_connection_t* c = in->connection().get();
        auto tree = in->connection().reply<xcb_query_tree_reply_t>(xcb_query_tree(c, in->connection().root()));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            const int n = xcb_query_tree_children_length(tree.get());
            for (int i = 0; i < n; ++i) {
                auto a = in->connection().reply<xcb_get_window_attributes_reply_t>(
                    xcb_get_window_attributes(c, children[i]));
                if (!a || !a->override_redirect || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
                auto pid = in->processID(children[i]);
                if (!pid || !processes.count(static_cast<std::int32_t>(*pid))) continue;
                if (auto frame = in->frame(children[i])) rects.push_back(*frame);
            }
        }
        return rects;
    }

    std::shared_ptr<x11::DesktopEntryIndex> entries_;
    std::unique_ptr<x11::WindowInspector> inspector_;
    const std::int32_t ownPID_ = static_cast<std::int32_t>(::getpid());
    std::vector<DesktopRect> previous_;
    Mutex mutex_;
    ContentFilter filter_ GUARDED_BY(mutex_);
    std::map<xcb_window_t, bool> judged_ GUARDED_BY(mutex_);
};

// Lists the X11 windows of Xwayland (ours among them) for the engine's filter, on the main thread.
std::vector<ShareableWindow> xwaylandWindows(std::unique_ptr<x11::WindowInspector>& inspector,
                                             const std::shared_ptr<x11::DesktopEntryIndex>& entries) {
    std::vector<ShareableWindow> windows;
    if (!inspector || !inspector->connection().isAlive()) {
        inspector.reset();
        if (auto c = x11::XConnection::tryOpen()) inspector = std::make_unique<x11::WindowInspector>(c, entries);
    }
    if (!inspector) return windows;
    auto clients = inspector->clientStacking();
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        ShareableWindow w = inspector->describe(*it);
        if (w.isOnScreen) windows.push_back(std::move(w));
    }
    return windows;
}

struct StreamState;

// What the source and its streams share, on the engine's thread.
struct SourceState {
    PostToEngine post;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<x11::DesktopEntryIndex> entries;
    std::unique_ptr<PortalScreenCast> portal;
    std::unique_ptr<x11::WindowInspector> inspector;
    // The person refused or ended the sharing: not asked again until the engine asks for the permission.
    bool declined = false;
    bool revoked = false;  // the sharing ended from the desktop's side since the last start
    bool asking = false;   // a portal request is being waited for (in a local event loop)
    std::vector<std::function<void(std::variant<ShareableContent, ScreenCaptureError>)>> waiting;
    std::vector<std::weak_ptr<StreamState>> streams;
    // The monitors of the current session: display n is displays[n - 1], shared as PipeWire node nodes[n - 1].
    std::vector<ShareableDisplay> displays;
    std::vector<std::uint32_t> nodes;
};

// One stream's part that the PipeWire threads reach.
struct StreamState {
    StreamOutput output;
    DisplayID display = 0;
    DesktopRect displayFrame{};
    std::atomic<bool> ended{false};  // stopped, or its end reported: nothing more goes out
    XwaylandPaintOut paintOut;
    explicit StreamState(std::shared_ptr<x11::DesktopEntryIndex> entries) : paintOut(std::move(entries)) {}

    void report(const ScreenCaptureError& error) {
        if (!ended.exchange(true) && output.onStoppedWithError) output.onStoppedWithError(error);
    }
};

class WaylandStream final : public ScreenStream {
  public:
    WaylandStream(std::shared_ptr<SourceState> source, std::shared_ptr<StreamState> state, int remoteFd,
                  std::uint32_t node, const StreamConfiguration& configuration)
        : source_(std::move(source)), state_(std::move(state)) {
        std::weak_ptr<StreamState> weakState = state_;
        std::weak_ptr<SourceState> weakSource = source_;
        PostToEngine post = source_->post;
        VideoStreamCallbacks callbacks;
        callbacks.beforeDelivery = [raw = state_.get()](Image& picture) { raw->paintOut.paint(picture, raw->displayFrame); };
        callbacks.onFrame = [raw = state_.get()](const VideoFrame& f) {
            if (raw->ended.load()) return;
            ScreenFrame frame;
            frame.status = f.image ? FrameStatus::complete : FrameStatus::idle;
            frame.image = f.image;
            frame.display = raw->display;
            frame.capturedAt = f.capturedAt;
            if (raw->output.onFrame) raw->output.onFrame(frame);
        };
        callbacks.onStopped = [post, weakState, weakSource](const std::string& reason) {
            post([weakState, weakSource, reason] {
                // The portal's "session closed" may come just after the node went away: wait for it a
                // moment, so that a revoked grant is told as one.
                QTimer::singleShot(kRevocationGraceMs, [weakState, weakSource, reason] {
                    auto state = weakState.lock();
                    if (!state) return;
                    auto source = weakSource.lock();
                    if (source && source->revoked) {
                        state->report(declinedError("Screen sharing was ended on the desktop."));
                        return;
                    }
                    // A lost PipeWire connection: the next start opens a new session (restored without asking).
                    if (source && source->portal) source->portal->close();
                    state->report(ScreenCaptureError(Kind::serverLost, "The screen stream ended: " + reason));
                });
            });
        };
        video_ = std::make_unique<PipeWireVideoStream>(remoteFd, node, configuration.width, configuration.height,
                                                       configuration.minimumFrameInterval, configuration.queueDepth,
                                                       std::move(callbacks));
    }

    ~WaylandStream() override {
        state_->ended = true;
        video_.reset();
    }

    void start(Completion done) override {
        std::optional<ScreenCaptureError> error;
        try {
            video_->start();
        } catch (const std::exception& e) {
            error = ScreenCaptureError(Kind::serverLost, std::string("The screen stream could not start: ") + e.what());
        }
        finish(std::move(done), error);
    }
    void stop(Completion done) override {
        video_->stop();
        state_->ended = true;
        finish(std::move(done), std::nullopt);
    }
    void updateContentFilter(const ContentFilter& filter, Completion done) override {
        if (filter.display != state_->display)
            return finish(std::move(done), ScreenCaptureError(Kind::displayGone, "A running stream cannot change its display."));
        state_->paintOut.setFilter(filter);
        finish(std::move(done), std::nullopt);
    }
    void updateConfiguration(const StreamConfiguration& configuration, Completion done) override {
        video_->setOutputSize(configuration.width, configuration.height);
        video_->setMinimumFrameInterval(configuration.minimumFrameInterval);
        finish(std::move(done), std::nullopt);
    }

  private:
    void finish(Completion done, std::optional<ScreenCaptureError> error) {
        if (done) source_->post([done = std::move(done), error] { done(error); });
    }

    std::shared_ptr<SourceState> source_;
    std::shared_ptr<StreamState> state_;
    std::unique_ptr<PipeWireVideoStream> video_;
};

// The monitors shared by the portal (asked for on first use) and Xwayland's windows. Engine's thread.
std::variant<ShareableContent, ScreenCaptureError> content(const std::shared_ptr<SourceState>& state) {
    SourceState& s = *state;
    if (s.declined) return declinedError("Screen sharing was declined.");
    if (!s.portal) {
        s.portal = std::make_unique<PortalScreenCast>(*s.settings);
        s.portal->onRevoked = [weak = std::weak_ptr<SourceState>(state)] {
            auto state = weak.lock();
            if (!state) return;
            state->revoked = true;
            state->declined = true;
            for (auto& w : state->streams)
                if (auto stream = w.lock()) stream->report(declinedError("Screen sharing was ended on the desktop."));
        };
    }
    std::vector<PortalStream> streams;
    s.asking = true;
    try {
        streams = s.portal->start();
    } catch (const PortalError& e) {
        s.asking = false;
        if (e.kind() == PortalError::Kind::declined) {
            s.declined = true;
            return declinedError(e.what());
        }
        return ScreenCaptureError(Kind::unsupported, e.what());
    }
    s.asking = false;
    s.revoked = false;
    ShareableContent content;
    s.displays.clear();
    s.nodes.clear();
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const PortalStream& p = streams[i];
        ShareableDisplay d;
        d.displayID = static_cast<DisplayID>(i + 1);
        d.name = "monitor " + std::to_string(i + 1);
        // A desktop that does not say the monitor's size: the PipeWire stream has it, but the engine
        // needs one now to size its frames; the common size serves until the picture comes.
        d.frame = {p.x, p.y, p.width > 0 ? p.width : 1920, p.height > 0 ? p.height : 1080};
        d.isPrimary = i == 0;
        s.displays.push_back(d);
        s.nodes.push_back(p.nodeID);
    }
    content.displays = s.displays;
    content.windows = xwaylandWindows(s.inspector, s.entries);
    return content;
}

class WaylandScreenSource final : public ScreenSource {
  public:
    explicit WaylandScreenSource(std::shared_ptr<SourceState> state) : state_(std::move(state)) {}

    bool preflightPermission() override { return !state_->declined; }

    bool requestPermission() override {
        // A request already waits for the person (in a local event loop): its answer will come.
        if (state_->asking) return false;
        state_->declined = false;
        auto result = content(state_);
        return std::holds_alternative<ShareableContent>(result);
    }

    // The desktop's screen-sharing permissions have no settings page of a known address.
    void openPermissionSettings() override {}

    void fetchShareableContent(std::function<void(std::variant<ShareableContent, ScreenCaptureError>)> done) override {
        // Answered from the queue, never inside this call; the portal's first request may wait for a dialog.
        state_->post([state = state_, done = std::move(done)] {
            if (state->asking) {
                state->waiting.push_back(std::move(done));
                return;
            }
            auto result = content(state);
            auto waiting = std::move(state->waiting);
            state->waiting.clear();
            done(result);
            for (auto& w : waiting) w(result);
        });
    }

    std::variant<std::unique_ptr<ScreenStream>, ScreenCaptureError> makeStream(const ContentFilter& filter,
                                                                            const StreamConfiguration& configuration,
                                                                            StreamOutput output) override {
        if (configuration.width <= 0 || configuration.height <= 0 || !imageSizeAllowed(configuration.width, configuration.height))
            return ScreenCaptureError(Kind::unsupported, "The stream configuration is not usable.");
        if (state_->declined) return declinedError("Screen sharing was declined.");
        PortalScreenCast* portal = state_->portal.get();
        if (!portal || !portal->isStarted() || filter.display < 1 || filter.display > state_->displays.size())
            return ScreenCaptureError(Kind::displayGone, "The shared screen is no longer there.");
        int fd = -1;
        try {
            fd = portal->openPipeWireRemote();
        } catch (const PortalError& e) {
            return ScreenCaptureError(Kind::serverLost, e.what());
        }
        auto stream = std::make_shared<StreamState>(state_->entries);
        stream->output = std::move(output);
        stream->display = filter.display;
        stream->displayFrame = state_->displays[filter.display - 1].frame;
        stream->paintOut.setFilter(filter);
        std::erase_if(state_->streams, [](const auto& w) { return w.expired(); });
        state_->streams.push_back(stream);
        return std::unique_ptr<ScreenStream>(std::make_unique<WaylandStream>(
            state_, stream, fd, state_->nodes[filter.display - 1], configuration));
    }

    std::optional<DesktopRect> displayFrame(DisplayID display) override {
        if (display < 1 || display > state_->displays.size()) return std::nullopt;
        return state_->displays[display - 1].frame;
    }

  private:
    std::shared_ptr<SourceState> state_;
};

// The window in front: the accessibility bus's active window, Xwayland's active window for X11 programs;
// unknown (an application without id or name) where they do not tell or do not agree.
class WaylandWindowContext final : public WindowContextSource {
  public:
    explicit WaylandWindowContext(std::shared_ptr<x11::DesktopEntryIndex> entries)
        : entries_(entries), x11_(entries, browserLookup()) {}

    std::optional<FrontmostApplication> frontmostApplication() override {
        const std::optional<FrontmostApplication> x = x11_.frontmostApplication();
        const std::optional<atspi::ActiveAccessibleWindow> a = atspi_->activeWindow();
        if (x && x->processID != 0 && (!a || a->processID == x->processID)) return x;
        if (a && !x && a->processID > 0) {
            x11::ApplicationHints hints;
            x11::DesktopEntryIndex::readProcessHints(a->processID, hints);
            const x11::ResolvedApplication resolved = entries_->resolve(hints);
            FrontmostApplication app;
            app.processID = a->processID;
            app.appID = resolved.id;
            app.name = !resolved.name.empty() ? resolved.name : a->applicationName;
            return app;
        }
        // Nobody tells (a Wayland application without accessibility), or the two disagree: one of them is
        // stale. The frame is kept, under no application.
        return FrontmostApplication{};
    }

    FocusedWindowContext focusedWindow(std::int32_t processID, const std::string& appID) override {
        if (processID == 0) return {};
        if (auto x = x11_.frontmostApplication(); x && x->processID == processID)
            return x11_.focusedWindow(processID, appID);
        FocusedWindowContext context;
        const auto a = atspi_->activeWindow();
        if (!a || a->processID != processID) return context;
        if (a->title) {
            std::string title = *a->title;
            const auto begin = title.find_first_not_of(" \t\r\n");
            const auto end = title.find_last_not_of(" \t\r\n");
            if (begin != std::string::npos) context.windowTitle = title.substr(begin, end - begin + 1);
        }
        if (browserApplicationIDs().count(appID)) {
            BrowserWindowFacts facts = atspi_->window(processID, context.windowTitle);
            context.browserURL = std::move(facts.address);
            if (facts.title) context.windowTitle = std::move(facts.title);
        }
        return context;
    }

    std::optional<std::string> fallbackWindowTitle(std::int32_t processID) override {
        if (processID == 0) return std::nullopt;
        if (auto x = x11_.frontmostApplication(); x && x->processID == processID)
            return x11_.fallbackWindowTitle(processID);
        return std::nullopt;
    }

  private:
    x11::BrowserAddressLookup browserLookup() {
        return {.window =
                    [reader = atspi_](std::int32_t processID, const std::optional<std::string>& title,
                                      const std::optional<DesktopRect>& frame) { return reader->window(processID, title, frame); },
                .available = [reader = atspi_] { return reader->available(); }};
    }

    std::shared_ptr<atspi::AtspiBrowserAddress> atspi_ = std::make_shared<atspi::AtspiBrowserAddress>();
    std::shared_ptr<x11::DesktopEntryIndex> entries_;
    x11::X11WindowContext x11_;
};

// What Wayland lets an application see of the user: the session's idle time falling (input happened, every
// 0.5 s) and the window in front changing (every 2 s). Polled on the main thread.
class WaylandTriggerSource final : public TriggerSource {
  public:
    static constexpr int kPollMs = 500;

    WaylandTriggerSource(std::shared_ptr<SessionSignals> session, std::shared_ptr<WindowContextSource> windows)
        : session_(std::move(session)), windows_(std::move(windows)) {}
    ~WaylandTriggerSource() override { stop(); }

    void start(TriggerSourceSink sink) override {
        stop();
        sink_ = std::move(sink);
        front_ = windows_->frontmostApplication();
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(kPollMs);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { poll(); });
        timer_->start();
    }
    void stop() override {
        // A callback may stop the source from inside the timer's own signal: the timer goes once that returned.
        if (timer_) {
            timer_->stop();
            timer_.release()->deleteLater();
        }
        sink_ = {};
    }

  private:
    void poll() {
        // Input within the last poll: the idle time is shorter than the poll's period.
        if (auto idle = session_->secondsSinceUserInput(); idle && *idle * 1000 < kPollMs + 50) {
            if (sink_.onPointerMoved) sink_.onPointerMoved();
            if (sink_.onInputReleased) sink_.onInputReleased(InputRelease::key);
        }
        if (!timer_) return;  // stopped by a callback
        // The window in front costs accessibility calls to every application: looked at every fourth poll.
        if (++polls_ % 4 != 0) return;
        auto front = windows_->frontmostApplication();
        if (front != front_) {
            front_ = std::move(front);
            if (sink_.onActivation) sink_.onActivation();
        }
    }

    std::shared_ptr<SessionSignals> session_;
    std::shared_ptr<WindowContextSource> windows_;
    TriggerSourceSink sink_;
    std::optional<FrontmostApplication> front_;
    std::unique_ptr<QTimer> timer_;
    unsigned polls_ = 0;
};

}  // namespace

Desktop makeWaylandDesktop(PostToEngine post, std::shared_ptr<SettingsStore> settings) {
    auto entries = std::make_shared<x11::DesktopEntryIndex>();
    auto state = std::make_shared<SourceState>();
    state->post = std::move(post);
    state->settings = settings ? std::move(settings) : std::make_shared<InMemorySettingsStore>();
    state->entries = entries;
    Desktop desktop;
    desktop.screen = std::make_shared<WaylandScreenSource>(state);
    auto windows = std::make_shared<WaylandWindowContext>(entries);
    desktop.windows = windows;
    auto session = std::make_shared<WaylandSessionSignals>();
    desktop.session = session;
    desktop.makeTriggerMonitor = [session, windows](TriggerCallbacks callbacks) -> std::unique_ptr<TriggerMonitor> {
        return std::make_unique<SettlingTriggerMonitor>(std::make_unique<WaylandTriggerSource>(session, windows),
                                                        std::move(callbacks));
    };
    return desktop;
}

}  // namespace tavorin::platform::wayland
