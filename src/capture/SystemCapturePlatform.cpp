// The desktop the engine runs on. The X11 layers are not part of this build yet: until they are, the
// screen source says so, and the engine shows it as its error state instead of pretending to capture.
#include <unistd.h>

#include "capture/CapturePlatform.h"
#include "capture/OCREngine.h"
#include "capture/QtCaptureScheduler.h"

namespace tavorin::capture {

namespace {

const char* const kUnavailable = "Screen capture is not available in this build.";

class UnavailableScreenSource final : public ScreenSource {
  public:
    explicit UnavailableScreenSource(std::shared_ptr<CaptureScheduler> scheduler) : scheduler_(std::move(scheduler)) {}
    bool preflightPermission() override { return true; }
    bool requestPermission() override { return true; }
    void openPermissionSettings() override {}
    void fetchShareableContent(std::function<void(std::variant<ShareableContent, ScreenSourceError>)> done) override {
        scheduler_->post([done = std::move(done)] { done(ScreenSourceError{ScreenSourceError::Kind::failed, kUnavailable}); });
    }
    std::variant<std::unique_ptr<ScreenStream>, ScreenSourceError> makeStream(const ContentFilter&,
                                                                              const StreamConfiguration&,
                                                                              StreamOutput) override {
        return ScreenSourceError{ScreenSourceError::Kind::failed, kUnavailable};
    }
    std::optional<ScreenRect> displayBounds(std::uint32_t) override { return std::nullopt; }

  private:
    std::shared_ptr<CaptureScheduler> scheduler_;
};

class NoWindows final : public WindowContextSource {
  public:
    std::optional<FrontmostApplication> frontmostApplication() override { return std::nullopt; }
    FocusedWindowContext focusedWindow(std::int32_t, std::string_view) override { return {}; }
    std::optional<std::string> fallbackWindowTitle(std::int32_t) override { return std::nullopt; }
};

class QuietSession final : public SessionSignals {
  public:
    double secondsSinceUserInput() const override { return 0; }
    bool hasActiveDisplaySleepAssertion() const override { return false; }
    bool isScreenLocked() const override { return false; }
    std::unique_ptr<SessionObservation> observe(SessionEvent, std::function<void()>) override { return nullptr; }
};

}  // namespace

CapturePlatform makeSystemCapturePlatform() {
    auto scheduler = std::make_shared<QtCaptureScheduler>();
    CapturePlatform platform;
    platform.scheduler = scheduler;
    platform.screen = std::make_shared<UnavailableScreenSource>(scheduler);
    platform.windows = std::make_shared<NoWindows>();
    platform.session = std::make_shared<QuietSession>();
    platform.makeTriggerMonitor = [](TriggerCallbacks) { return std::unique_ptr<TriggerMonitor>(); };
    platform.recognizer = OCREngine::sharedRecognizer();
    platform.ownProcessID = static_cast<std::int32_t>(::getpid());
    return platform;
}

}  // namespace tavorin::capture
