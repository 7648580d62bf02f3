#pragma once

// The desktop as the capture engine's tests see it: a virtual clock that drives the engine's thread, and
// fakes of the screen source, the window context, the session signals and the trigger monitor that
// record what the engine asked of them. Everything runs on the test's thread, except that the engine's
// real frame thread posts its outcomes back through the scheduler (waitUntil takes them in).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/CapturePlatform.h"

namespace tavorin::testing {

using namespace tavorin::capture;
using namespace tavorin::platform;

// ---- The engine's thread and its clocks ----

class VirtualScheduler final : public CaptureScheduler {
  public:
    double wallSeconds() const override {
        std::lock_guard lock(state_->mutex);
        return kWallOffset + state_->now;
    }
    double continuousSeconds() const override {
        std::lock_guard lock(state_->mutex);
        return state_->now;
    }
    void post(std::function<void()> job) override {
        std::lock_guard lock(state_->mutex);
        state_->posted.push_back(std::move(job));
        state_->wake.notify_all();
    }
    std::unique_ptr<ScheduledJob> after(double seconds, std::function<void()> job) override {
        std::lock_guard lock(state_->mutex);
        const std::uint64_t id = state_->nextID++;
        state_->timers[id] = Timer{state_->now + std::max(seconds, 0.0), std::move(job)};
        return std::make_unique<Handle>(state_, id);
    }

    // Runs the jobs posted so far and those they post, until none is left.
    void runPending() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->posted.empty()) return;
                job = std::move(state_->posted.front());
                state_->posted.pop_front();
            }
            job();
        }
    }

    // Moves the clocks forward, running each delay when its time comes (in time order, then in the order
    // they were made) and the jobs that follow from it.
    void advance(double seconds) {
        runPending();
        double target;
        {
            std::lock_guard lock(state_->mutex);
            target = state_->now + seconds;
        }
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(state_->mutex);
                auto due = state_->timers.end();
                for (auto it = state_->timers.begin(); it != state_->timers.end(); ++it) {
                    if (it->second.at > target) continue;
                    if (due == state_->timers.end() || it->second.at < due->second.at) due = it;
                }
                if (due == state_->timers.end()) {
                    state_->now = target;
                    break;
                }
                state_->now = std::max(state_->now, due->second.at);
                job = std::move(due->second.job);
                state_->timers.erase(due);
            }
            job();
            runPending();
        }
        runPending();
    }

    // Runs posted jobs, waiting for those that other threads post, until `condition` holds; false when
    // it still does not hold after `deadline` of real time (which only bounds a failure).
    bool waitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            runPending();
            if (condition()) return true;
            std::unique_lock lock(state_->mutex);
            if (!state_->wake.wait_until(lock, end, [&] { return !state_->posted.empty(); })) return condition();
        }
    }

    std::size_t pendingDelays() const {
        std::lock_guard lock(state_->mutex);
        return state_->timers.size();
    }

    static constexpr double kWallOffset = 1'700'000'000;

  private:
    struct Timer {
        double at;
        std::function<void()> job;
    };
    struct State {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> posted;
        std::map<std::uint64_t, Timer> timers;
        std::uint64_t nextID = 1;
        double now = 1000;
    };
    class Handle final : public ScheduledJob {
      public:
        Handle(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        ~Handle() override {
            std::lock_guard lock(state_->mutex);
            state_->timers.erase(id_);
        }

      private:
        std::shared_ptr<State> state_;
        std::uint64_t id_;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// ---- Screen source ----

inline ShareableWindow window(std::uint32_t id, std::optional<std::int32_t> pid, std::optional<std::string> appID,
                              std::optional<std::string> title, DesktopRect frame, int layer = 0) {
    ShareableWindow w;
    w.windowID = id;
    w.processID = pid;
    w.appID = appID.value_or("");
    w.title = std::move(title);
    w.frame = frame;
    w.layer = layer;
    return w;
}

// What one stream of the fake source went through; it outlives the stream object the engine holds.
struct FakeStreamRecord {
    ContentFilter filter;
    StreamConfiguration configuration;
    StreamOutput output;
    bool started = false;
    bool stopped = false;    // stop() was asked for
    bool destroyed = false;  // the engine let go of the stream object
    int filterUpdates = 0;
    int configurationUpdates = 0;

    bool running() const { return started && !stopped && !destroyed; }
    // Hands a frame to the engine, as the stream's thread would.
    // `capturedAt`: when the source took the picture, for a source that hands it out later; none says now.
    void deliver(std::shared_ptr<const Image> image, FrameStatus status = FrameStatus::complete,
                 BootClock::time_point capturedAt = {}) {
        output.onFrame(ScreenFrame{.status = status, .image = std::move(image), .display = filter.display,
                                   .capturedAt = capturedAt});
    }
};

class FakeScreenSource final : public ScreenSource {
  public:
    explicit FakeScreenSource(std::shared_ptr<VirtualScheduler> scheduler) : scheduler_(std::move(scheduler)) {
        content.displays.push_back(ShareableDisplay{.displayID = 1, .name = "Virtual-1", .frame = {0, 0, 1920, 1080}, .isPrimary = true});
    }

    // What the source answers.
    bool permitted = true;
    bool grantOnRequest = true;
    ShareableContent content;
    std::optional<ScreenCaptureError> fetchError;
    std::optional<ScreenCaptureError> startError;
    // While set, content fetches, stream starts and stops wait until the test releases them.
    bool holdFetches = false;
    bool holdStarts = false;
    bool holdStops = false;

    // What the engine asked.
    int fetches = 0;
    int permissionRequests = 0;
    int settingsOpened = 0;
    std::vector<std::shared_ptr<FakeStreamRecord>> streams;  // every stream made, oldest first

    bool preflightPermission() override { return permitted; }
    bool requestPermission() override {
        ++permissionRequests;
        permitted = grantOnRequest;
        return permitted;
    }
    void openPermissionSettings() override { ++settingsOpened; }
    void fetchShareableContent(std::function<void(std::variant<ShareableContent, ScreenCaptureError>)> done) override {
        ++fetches;
        auto answer = [this, done = std::move(done)] {
            if (fetchError) {
                done(*fetchError);
            } else {
                done(content);
            }
        };
        if (holdFetches) {
            heldFetches_.push_back(std::move(answer));
        } else {
            scheduler_->post(std::move(answer));
        }
    }
    std::variant<std::unique_ptr<ScreenStream>, ScreenCaptureError> makeStream(const ContentFilter& filter,
                                                                              const StreamConfiguration& configuration,
                                                                              StreamOutput output) override {
        auto record = std::make_shared<FakeStreamRecord>();
        record->filter = filter;
        record->configuration = configuration;
        record->output = std::move(output);
        streams.push_back(record);
        return std::unique_ptr<ScreenStream>(std::make_unique<Stream>(this, record));
    }
    std::optional<DesktopRect> displayFrame(DisplayID displayID) override {
        for (const ShareableDisplay& d : content.displays) {
            if (d.displayID == displayID) return d.frame;
        }
        return std::nullopt;
    }

    // Answers the held fetches (in order) and starts.
    void releaseFetches() {
        auto held = std::move(heldFetches_);
        heldFetches_.clear();
        for (auto& job : held) scheduler_->post(std::move(job));
    }
    void releaseStarts() {
        auto held = std::move(heldStarts_);
        heldStarts_.clear();
        for (auto& job : held) scheduler_->post(std::move(job));
    }
    void releaseStops() {
        auto held = std::move(heldStops_);
        heldStops_.clear();
        for (auto& job : held) scheduler_->post(std::move(job));
    }
    std::size_t heldFetchCount() const { return heldFetches_.size(); }

    std::vector<std::shared_ptr<FakeStreamRecord>> runningStreams() const {
        std::vector<std::shared_ptr<FakeStreamRecord>> out;
        for (const auto& s : streams) {
            if (s->running()) out.push_back(s);
        }
        return out;
    }
    std::shared_ptr<FakeStreamRecord> onlyRunningStream() const {
        auto running = runningStreams();
        return running.size() == 1 ? running.front() : nullptr;
    }

  private:
    class Stream final : public ScreenStream {
      public:
        Stream(FakeScreenSource* source, std::shared_ptr<FakeStreamRecord> record)
            : source_(source), record_(std::move(record)) {}
        ~Stream() override { record_->destroyed = true; }
        void start(Completion done) override {
            auto answer = [source = source_, record = record_, done = std::move(done)] {
                if (source->startError) {
                    done(source->startError);
                    return;
                }
                record->started = true;
                done(std::nullopt);
            };
            if (source_->holdStarts) {
                source_->heldStarts_.push_back(std::move(answer));
            } else {
                source_->scheduler_->post(std::move(answer));
            }
        }
        void stop(Completion done) override {
            record_->stopped = true;
            auto answer = [done = std::move(done)] { done(std::nullopt); };
            if (source_->holdStops) {
                source_->heldStops_.push_back(std::move(answer));
            } else {
                source_->scheduler_->post(std::move(answer));
            }
        }
        void updateContentFilter(const ContentFilter& filter, Completion done) override {
            record_->filter = filter;
            ++record_->filterUpdates;
            source_->scheduler_->post([done = std::move(done)] { done(std::nullopt); });
        }
        void updateConfiguration(const StreamConfiguration& configuration, Completion done) override {
            record_->configuration = configuration;
            ++record_->configurationUpdates;
            source_->scheduler_->post([done = std::move(done)] { done(std::nullopt); });
        }

      private:
        FakeScreenSource* source_;
        std::shared_ptr<FakeStreamRecord> record_;
    };

    std::shared_ptr<VirtualScheduler> scheduler_;
    std::vector<std::function<void()>> heldFetches_;
    std::vector<std::function<void()>> heldStarts_;
    std::vector<std::function<void()>> heldStops_;
};

// ---- Window context ----

class FakeWindowContext final : public WindowContextSource {
  public:
    std::optional<FrontmostApplication> frontmost =
        FrontmostApplication{.appID = "org.example.Editor", .name = "Editor", .processID = 4242};
    FocusedWindowContext focused{.windowTitle = std::string("notes.txt"), .browserURL = std::nullopt, .windowFrame = {}};
    std::optional<std::string> fallbackTitle;

    std::optional<FrontmostApplication> frontmostApplication() override { return frontmost; }
    FocusedWindowContext focusedWindow(std::int32_t, const std::string&) override { return focused; }
    std::optional<std::string> fallbackWindowTitle(std::int32_t) override { return fallbackTitle; }
};

// ---- Session signals ----

class FakeSessionSignals final : public SessionSignals {
  public:
    explicit FakeSessionSignals(std::shared_ptr<VirtualScheduler> scheduler) : scheduler_(std::move(scheduler)) {
        lastInputAt_ = scheduler_->continuousSeconds();
    }

    // The user touched something now.
    void input() {
        std::lock_guard lock(mutex_);
        lastInputAt_ = scheduler_->continuousSeconds();
    }
    void inputSecondsAgo(double seconds) {
        std::lock_guard lock(mutex_);
        lastInputAt_ = scheduler_->continuousSeconds() - seconds;
    }
    void setDisplayHeldAwake(bool value) {
        std::lock_guard lock(mutex_);
        heldAwake_ = value;
    }
    void setLocked(bool value) {
        std::lock_guard lock(mutex_);
        locked_ = value;
    }
    // Delivers the event to its observers through the engine's thread.
    void fire(SessionEvent event) {
        for (auto& [id, observer] : observers_) {
            if (observer.event == event) scheduler_->post(observer.callback);
        }
    }
    int observerCount(SessionEvent event) const {
        return static_cast<int>(std::count_if(observers_.begin(), observers_.end(),
                                              [&](const auto& entry) { return entry.second.event == event; }));
    }

    std::optional<double> secondsSinceUserInput() override {
        std::lock_guard lock(mutex_);
        return scheduler_->continuousSeconds() - lastInputAt_;
    }
    std::optional<bool> isDisplayKeptAwake() override {
        std::lock_guard lock(mutex_);
        return heldAwake_;
    }
    std::optional<bool> isScreenLocked() override {
        std::lock_guard lock(mutex_);
        return locked_;
    }
    std::unique_ptr<SessionObservation> observe(SessionEvent event, std::function<void()> callback) override {
        const int id = nextID_++;
        observers_[id] = Observer{event, std::move(callback)};
        return std::make_unique<Registration>(this, id);
    }

  private:
    struct Observer {
        SessionEvent event;
        std::function<void()> callback;
    };
    class Registration final : public SessionObservation {
      public:
        Registration(FakeSessionSignals* owner, int id) : owner_(owner), id_(id) {}
        ~Registration() override { owner_->observers_.erase(id_); }

      private:
        FakeSessionSignals* owner_;
        int id_;
    };

    std::shared_ptr<VirtualScheduler> scheduler_;
    mutable std::mutex mutex_;
    double lastInputAt_ = 0;
    bool heldAwake_ = false;
    bool locked_ = false;
    std::map<int, Observer> observers_;
    int nextID_ = 1;
};

// ---- Triggers ----

struct FakeTriggers {
    struct Monitor final : public TriggerMonitor {
        explicit Monitor(FakeTriggers* owner) : owner_(owner) {}
        void start() override { ++owner_->starts; }
        void stop() override { ++owner_->stops; }
        FakeTriggers* owner_;
    };

    int created = 0;
    int starts = 0;
    int stops = 0;
    TriggerCallbacks callbacks;  // of the newest monitor

    std::function<std::unique_ptr<TriggerMonitor>(TriggerCallbacks)> factory() {
        return [this](TriggerCallbacks c) {
            ++created;
            callbacks = std::move(c);
            return std::unique_ptr<TriggerMonitor>(std::make_unique<Monitor>(this));
        };
    }
};

}  // namespace tavorin::testing
