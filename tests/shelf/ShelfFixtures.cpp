#include "ShelfFixtures.h"

#include <algorithm>

#include "shelf/DeferredShelfPanel.h"
#include "util/Image.h"

namespace tavorin::testing {

ShelfVault::ShelfVault() {
    database = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt,
                                          vault::VaultDatabase::OpenMode::readWriteCreate, keys);
}

vault::FrameRecord ShelfVault::add(double capturedAt, const std::string& appName, const std::string& windowTitle,
                                   const std::string& ocrText, std::optional<std::uint32_t> rgb) {
    vault::FrameInsert insert;
    insert.capturedAt = capturedAt;
    insert.appID = "org.example." + appName;
    insert.appName = appName;
    insert.windowTitle = windowTitle;
    insert.ocrText = ocrText;
    Image image;
    if (rgb) {
        image = Image::make(320, 200);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                std::uint8_t* p = image.pixel(x, y);
                p[0] = *rgb & 0xff;
                p[1] = (*rgb >> 8) & 0xff;
                p[2] = (*rgb >> 16) & 0xff;
                p[3] = 255;
            }
        insert.image = &image;
    }
    return database->insertFrame(insert);
}

namespace {
class FakeTask final : public shelf::ShelfTask {
  public:
    explicit FakeTask(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
    ~FakeTask() override { *cancelled_ = true; }
    void cancel() override { *cancelled_ = true; }

  private:
    std::shared_ptr<bool> cancelled_;
};

class CountingWatch final : public shelf::ShelfWatch {
  public:
    CountingWatch(int& count, std::function<void()> onStop) : count_(count), onStop_(std::move(onStop)) { ++count_; }
    ~CountingWatch() override {
        --count_;
        if (onStop_) onStop_();
    }

  private:
    int& count_;
    std::function<void()> onStop_;
};
}  // namespace

void FakeShelfPlatform::advance(double seconds) {
    const double end = now + seconds;
    for (;;) {
        auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == timers_.end() || next->due > end + 1e-9) break;
        Timer timer = std::move(*next);
        timers_.erase(next);
        now = timer.due;
        if (!*timer.cancelled) timer.work();
    }
    now = end;
}

void FakeShelfPlatform::runPosted() {
    auto work = std::move(posted);
    posted.clear();
    for (auto& w : work) w();
}

void FakeShelfPlatform::moveTo(double x, double y) {
    pointer = QPointF(x, y);
    auto handlers = pointerHandlers_;
    for (auto& h : handlers) h(false);
}

void FakeShelfPlatform::clickAt(double x, double y) {
    pointer = QPointF(x, y);
    auto handlers = pointerHandlers_;
    for (auto& h : handlers) h(true);
}

void FakeShelfPlatform::screensChanged() {
    if (screensChanged_) screensChanged_();
}

std::unique_ptr<shelf::ShelfPanel> FakeShelfPlatform::makePanel(const shelf::YUpRect& frame,
                                                                shelf::TopShelfViewModel&,
                                                                std::shared_ptr<vault::VaultDatabase>,
                                                                shelf::ShelfActions actions) {
    ++panelsMade;
    const auto build = [this, actions](const shelf::YUpRect& at) {
        auto made = std::make_unique<FakeShelfPanel>();
        made->frameValue = at;
        made->actions = actions;
        panel = made.get();
        ++windowsBuilt;
        return made;
    };
    if (buildWindowsOnFirstShow) {
        panel = nullptr;
        return std::make_unique<shelf::DeferredShelfPanel>(frame, build);
    }
    return build(frame);
}

std::unique_ptr<shelf::ShelfWatch> FakeShelfPlatform::watchPointer(std::function<void(bool)> handler) {
    if (!pointerEventsAvailable) return nullptr;
    pointerHandlers_.push_back(std::move(handler));
    const std::size_t index = pointerHandlers_.size() - 1;
    return std::make_unique<CountingWatch>(pointerWatches, [this, index] {
        if (index < pointerHandlers_.size()) pointerHandlers_[index] = [](bool) {};
    });
}

std::unique_ptr<shelf::ShelfWatch> FakeShelfPlatform::watchScreens(std::function<void()> changed) {
    screensChanged_ = std::move(changed);
    return std::make_unique<CountingWatch>(screenWatches, [this] { screensChanged_ = nullptr; });
}

shelf::ShelfTaskHandle FakeShelfPlatform::after(double seconds, std::function<void()> work) {
    auto cancelled = std::make_shared<bool>(false);
    timers_.push_back({now + seconds, nextOrder_++, cancelled, std::move(work)});
    return std::make_shared<FakeTask>(cancelled);
}

void FakeShelfPlatform::fetchRecentFrames(std::shared_ptr<vault::VaultDatabase> database,
                                          std::function<void(std::vector<vault::FrameRecord>)> done) {
    fetches_.push_back({std::move(database), std::move(done)});
}

void FakeShelfPlatform::completeFetch(std::size_t index) {
    Fetch fetch = std::move(fetches_.at(index));
    fetches_.erase(fetches_.begin() + static_cast<std::ptrdiff_t>(index));
    std::vector<vault::FrameRecord> records;
    // The same read the desktop platform makes, on a real vault.
    if (!fetchFails && fetch.database) records = fetch.database->recentFrames(std::nullopt, std::nullopt, 24, false);
    fetch.done(std::move(records));
}

void FakeShelfPlatform::completeAllFetches() {
    while (!fetches_.empty()) completeFetch(0);
}

}  // namespace tavorin::testing
