// The engine's view of the desktop (CapturePlatform.h) over the X11 layers of src/platform/x11: the
// screen stream, the window context, the session signals and the trigger monitor. Completions are
// posted to the engine's thread, never run inside the call that started the work.
#include "capture/X11Desktop.h"

#include "platform/atspi/AtspiBrowserAddress.h"
#include "platform/capture/TriggerMonitor.h"
#include "platform/x11/X11ScreenCapture.h"
#include "platform/x11/X11SessionSignals.h"
#include "platform/x11/X11TriggerSource.h"
#include "platform/x11/X11WindowContext.h"

namespace tavorin::capture {

namespace {

namespace p = tavorin::platform;
namespace x = tavorin::platform::x11;

ScreenSourceError toSourceError(const p::ScreenCaptureError& e) {
    return {e.kind() == p::ScreenCaptureError::Kind::permissionDeclined ? ScreenSourceError::Kind::userDeclined
                                                                        : ScreenSourceError::Kind::failed,
            e.what()};
}

ScreenRect toRect(const p::DesktopRect& r) { return {double(r.x), double(r.y), double(r.width), double(r.height)}; }

p::StreamConfiguration toConfiguration(const StreamConfiguration& c) {
    return {.width = c.width,
            .height = c.height,
            .minimumFrameInterval = std::chrono::nanoseconds(
                static_cast<std::int64_t>(c.minimumFrameInterval.seconds() * 1e9)),
            .queueDepth = c.queueDepth,
            .showsCursor = false};
}

ShareableWindow toWindow(const p::ShareableWindow& w) {
    return {w.windowID, w.processID, w.applicationID.empty() ? std::nullopt : std::optional(w.applicationID), w.title,
            toRect(w.frame), w.layer};
}

p::ContentFilter toFilter(const ContentFilter& f) {
    p::ContentFilter out{.display = f.displayID, .excludedWindows = f.excludedWindowIDs, .excludeNewWindow = {}};
    if (f.excludeNewWindow)
        out.excludeNewWindow = [ask = f.excludeNewWindow](const p::ShareableWindow& w) { return ask(toWindow(w)); };
    return out;
}

// Runs `work` now and hands its outcome to `done` on the engine's thread.
void complete(CaptureScheduler& scheduler, Completion done, const std::function<void()>& work) {
    std::optional<ScreenSourceError> error;
    try {
        work();
    } catch (const p::ScreenCaptureError& e) {
        error = toSourceError(e);
    }
    if (done) scheduler.post([done = std::move(done), error] { done(error); });
}

class X11Stream final : public ScreenStream {
  public:
    X11Stream(std::shared_ptr<CaptureScheduler> scheduler, std::unique_ptr<p::ScreenStream> stream)
        : scheduler_(std::move(scheduler)), stream_(std::move(stream)) {}
    void start(Completion done) override { complete(*scheduler_, std::move(done), [&] { stream_->start(); }); }
    void stop(Completion done) override { complete(*scheduler_, std::move(done), [&] { stream_->stop(); }); }
    void updateContentFilter(const ContentFilter& filter, Completion done) override {
        complete(*scheduler_, std::move(done), [&] { stream_->updateContentFilter(toFilter(filter)); });
    }
    void updateConfiguration(const StreamConfiguration& configuration, Completion done) override {
        complete(*scheduler_, std::move(done), [&] { stream_->updateConfiguration(toConfiguration(configuration)); });
    }

  private:
    std::shared_ptr<CaptureScheduler> scheduler_;
    std::unique_ptr<p::ScreenStream> stream_;
};

class X11ScreenSource final : public ScreenSource {
  public:
    explicit X11ScreenSource(std::shared_ptr<CaptureScheduler> scheduler, std::shared_ptr<x::DesktopEntryIndex> entries)
        : scheduler_(std::move(scheduler)), entries_(std::move(entries)) {}

    // Any X11 client may read the screen: there is nothing to ask for.
    bool preflightPermission() override { return true; }
    bool requestPermission() override { return true; }
    void openPermissionSettings() override {}

    void fetchShareableContent(std::function<void(std::variant<ShareableContent, ScreenSourceError>)> done) override {
        std::variant<ShareableContent, ScreenSourceError> result;
        try {
            const p::ShareableContent content = service().shareableContent(true);
            ShareableContent out;
            for (const auto& d : content.displays) out.displays.push_back({d.displayID, toRect(d.frame), 1.0});
            for (const auto& w : content.windows) out.windows.push_back(toWindow(w));
            result = std::move(out);
        } catch (const p::ScreenCaptureError& e) {
            service_.reset();  // a server that comes back, or a new session, is found at the next try
            result = toSourceError(e);
        }
        scheduler_->post([done = std::move(done), result = std::move(result)] { done(result); });
    }

    std::variant<std::unique_ptr<ScreenStream>, ScreenSourceError> makeStream(const ContentFilter& filter,
                                                                              const StreamConfiguration& configuration,
                                                                              StreamOutput output) override {
        try {
            p::StreamCallbacks callbacks{
                .onFrame =
                    [onSample = output.onSample](const p::ScreenFrame& frame) {
                        if (!onSample) return;
                        onSample(ScreenSample{.isValid = true,
                                              .status = frame.status == p::FrameStatus::idle ? FrameStatus::idle
                                                                                             : FrameStatus::complete,
                                              .image = frame.image});
                    },
                .onStoppedWithError =
                    [onError = output.onStoppedWithError](const p::ScreenCaptureError& e) {
                        if (onError) onError(toSourceError(e));
                    }};
            auto stream = service().makeStream(toFilter(filter), toConfiguration(configuration), std::move(callbacks));
            return std::unique_ptr<ScreenStream>(std::make_unique<X11Stream>(scheduler_, std::move(stream)));
        } catch (const p::ScreenCaptureError& e) {
            service_.reset();
            return toSourceError(e);
        }
    }

    std::optional<ScreenRect> displayBounds(std::uint32_t displayID) override {
        try {
            if (auto frame = service().displayFrame(displayID)) return toRect(*frame);
        } catch (const p::ScreenCaptureError&) {
            service_.reset();
        }
        return std::nullopt;
    }

  private:
    // Made on first use, so a missing display or a Wayland session is reported where the engine looks.
    x::X11ScreenCaptureService& service() {
        if (!service_) service_ = std::make_unique<x::X11ScreenCaptureService>(entries_);
        return *service_;
    }
    std::shared_ptr<CaptureScheduler> scheduler_;
    std::shared_ptr<x::DesktopEntryIndex> entries_;
    std::unique_ptr<x::X11ScreenCaptureService> service_;
};

class X11Windows final : public WindowContextSource {
  public:
    explicit X11Windows(std::shared_ptr<x::DesktopEntryIndex> entries)
        : context_(std::move(entries), browserAddressLookup()) {}
    std::optional<FrontmostApplication> frontmostApplication() override {
        auto app = context_.frontmostApplication();
        if (!app) return std::nullopt;
        return FrontmostApplication{app->bundleID, app->name, app->processID};
    }
    FocusedWindowContext focusedWindow(std::int32_t processID, std::string_view bundleID) override {
        auto c = context_.extractFocusedWindow(processID, std::string(bundleID));
        FocusedWindowContext out{c.windowTitle, c.browserURL, std::nullopt};
        if (c.windowFrame) out.windowFrame = toRect(*c.windowFrame);
        return out;
    }
    std::optional<std::string> fallbackWindowTitle(std::int32_t processID) override {
        return context_.fallbackWindowTitle(processID);
    }

  private:
    // Browsers' page addresses from their accessibility trees; every read is bounded, and a desktop
    // without an accessibility bus simply gives none.
    static x::BrowserAddressLookup browserAddressLookup() {
        auto reader = std::make_shared<p::atspi::AtspiBrowserAddress>();
        return {.window = [reader](std::int32_t processID, const std::optional<std::string>& title,
                                   const std::optional<p::DesktopRect>& frame) {
                    return reader->window(processID, title, frame);
                },
                .available = [reader] { return reader->available(); }};
    }

    x::X11WindowContext context_;
};

class Observation final : public SessionObservation {
  public:
    Observation(std::weak_ptr<x::X11SessionSignals> source, int token) : signals_(std::move(source)), token_(token) {}
    ~Observation() override {
        if (auto s = signals_.lock()) s->removeObserver(token_);
    }

  private:
    std::weak_ptr<x::X11SessionSignals> signals_;
    int token_;
};

class X11Session final : public SessionSignals {
  public:
    X11Session() : signals_(std::make_shared<x::X11SessionSignals>()) {}
    // An answer the session cannot give reads as "active user, nothing held awake, not locked".
    double secondsSinceUserInput() const override { return signals_->secondsSinceUserInput().value_or(0); }
    bool hasActiveDisplaySleepAssertion() const override { return signals_->isDisplayKeptAwake().value_or(false); }
    bool isScreenLocked() const override { return signals_->isScreenLocked().value_or(false); }
    std::unique_ptr<SessionObservation> observe(SessionEvent event, std::function<void()> callback) override {
        p::SessionEvent mapped = p::SessionEvent::screensDidSleep;
        switch (event) {
            case SessionEvent::screensAsleep: mapped = p::SessionEvent::screensDidSleep; break;
            case SessionEvent::screensAwake: mapped = p::SessionEvent::screensDidWake; break;
            case SessionEvent::screenLocked: mapped = p::SessionEvent::screenLocked; break;
            case SessionEvent::screenUnlocked: mapped = p::SessionEvent::screenUnlocked; break;
        }
        return std::make_unique<Observation>(signals_, signals_->addObserver(mapped, std::move(callback)));
    }

  private:
    std::shared_ptr<x::X11SessionSignals> signals_;
};

class X11Triggers final : public TriggerMonitor {
  public:
    X11Triggers(TriggerCallbacks callbacks, x::RawInputSubscribe rawInput)
        : monitor_(std::make_unique<x::X11TriggerSource>(std::move(rawInput)), std::move(callbacks.onAppChanged),
                   std::move(callbacks.onUserInteraction), std::move(callbacks.onMouseMovedWake)) {}
    void start() override { monitor_.start(); }
    void stop() override { monitor_.stop(); }

  private:
    p::TriggerMonitor monitor_;
};

}  // namespace

void attachX11Desktop(CapturePlatform& platform, x::RawInputSubscribe rawInput) {
    auto entries = std::make_shared<x::DesktopEntryIndex>();
    platform.screen = std::make_shared<X11ScreenSource>(platform.scheduler, entries);
    platform.windows = std::make_shared<X11Windows>(entries);
    platform.session = std::make_shared<X11Session>();
    platform.makeTriggerMonitor = [rawInput](TriggerCallbacks callbacks) -> std::unique_ptr<TriggerMonitor> {
        return std::make_unique<X11Triggers>(std::move(callbacks), rawInput);
    };
}

}  // namespace tavorin::capture
