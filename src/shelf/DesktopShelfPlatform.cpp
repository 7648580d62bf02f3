#include "shelf/DesktopShelfPlatform.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>

#include "platform/capture/SessionType.h"
#include "platform/x11/RawInput.h"
#include "shelf/DeferredShelfPanel.h"
#include "shelf/TopShelfPanel.h"
#include "shelf/TopEdgeStrip.h"
#include "ui/QuickRenderer.h"
#include "vault/VaultDatabase.h"

namespace tavorin::shelf {

namespace {

using platform::x11::RawInputEvent;
using platform::x11::RawInputKind;
using platform::x11::RawInputSource;

QRect primaryGeometry() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect();
}

class TimerTask final : public ShelfTask {
  public:
    TimerTask(double seconds, std::function<void()> work) : timer_(new QTimer) {
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this, work = std::move(work)] {
            // The work may drop the last handle to this task; keep the timer until the work is done.
            const auto keep = std::shared_ptr<QTimer>(std::move(timer_));
            work();
        });
        timer_->start(static_cast<int>(seconds * 1000.0 + 0.5));
    }
    void cancel() override { timer_.reset(); }

  private:
    std::shared_ptr<QTimer> timer_;
};

class QtWatch final : public ShelfWatch {
  public:
    QtWatch() : context_(std::make_unique<QObject>()) {}
    QObject* context() const { return context_.get(); }

  private:
    std::unique_ptr<QObject> context_;
};

class RawPointerWatch final : public ShelfWatch {
  public:
    RawPointerWatch(RawInputSource::Subscription subscription, std::unique_ptr<QTimer> poll = nullptr)
        : subscription_(std::move(subscription)), poll_(std::move(poll)) {}
    ~RawPointerWatch() override {
        // The watch may be dropped from inside the poll's own signal: the timer goes once that returned.
        if (poll_) {
            poll_->stop();
            poll_.release()->deleteLater();
        }
    }

  private:
    RawInputSource::Subscription subscription_;
    std::unique_ptr<QTimer> poll_;
};

// Where Xwayland must be shown the pointer: the top row of each screen's trigger zone (Qt coordinates).
std::vector<QRect> topEdgeAreas() {
    std::vector<QRect> areas;
    const QRect primary = primaryGeometry();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const ShelfScreen shelfScreen{shell::fromQt(QRectF(screen->geometry()), primary), 0, std::nullopt, std::nullopt};
        const QRectF zone = shell::toQt(shelfZones(resolveShelfMetrics(shelfScreen)).dwell, primary);
        areas.push_back(TopEdgeStrips::stripArea(screen->geometry(), zone));
    }
    return areas;
}

class DesktopShelfPlatform final : public ShelfPlatform {
  public:
    explicit DesktopShelfPlatform(RawInputSource* input) : input_(input) {}

    std::optional<QPointF> pointerLocation() override {
        // Inside one pointer event the position is asked of the server once.
        if (eventPointer_) return eventPointer_;
        return queryPointer();
    }

    std::vector<ShelfScreen> screens() override {
        std::vector<ShelfScreen> result;
        const QRect primary = primaryGeometry();
        for (const QScreen* screen : QGuiApplication::screens())
            result.push_back({shell::fromQt(QRectF(screen->geometry()), primary), 0, std::nullopt, std::nullopt});
        return result;
    }

    std::optional<std::size_t> mainScreen() override {
        const auto screens = QGuiApplication::screens();
        const auto index = screens.indexOf(QGuiApplication::primaryScreen());
        if (index < 0) return std::nullopt;
        return static_cast<std::size_t>(index);
    }

    std::unique_ptr<ShelfPanel> makePanel(const YUpRect& frame, TopShelfViewModel& viewModel,
                                          std::shared_ptr<vault::VaultDatabase> database,
                                          ShelfActions actions) override {
        // The Qt Quick window (and the GL driver it loads) waits for the shelf's first showing.
        return std::make_unique<DeferredShelfPanel>(
            frame, [&viewModel, database = std::move(database), actions = std::move(actions)](const YUpRect& at) {
                ui::chooseQuickRenderer();
                return std::make_unique<TopShelfPanel>(at, viewModel, database, actions);
            });
    }

    std::unique_ptr<ShelfWatch> watchPointer(std::function<void(bool)> handler) override {
        if (!input_ || !input_->isAvailable()) return nullptr;
        using namespace platform::x11::raw_input_kinds;
        auto subscription = input_->subscribe(buttons | motion, [this, handler](const RawInputEvent& event) {
            const bool isClick = event.kind == RawInputKind::buttonPress && event.code == 1;
            if (event.kind != RawInputKind::motion && !isClick) return;
            eventPointer_ = queryPointer();
            handler(isClick);
            eventPointer_.reset();
        });
        if (!platform::isWaylandSession()) return std::make_unique<RawPointerWatch>(std::move(subscription));
        // On a Wayland desktop Xwayland hears the pointer only over its own windows, and follows it there
        // without raw events: strips at the top edge let the pointer's arrival be heard, and its place is
        // looked at ten times a second (a change counts as a move). The screens are those of now.
        strips_ = TopEdgeStrips::open(topEdgeAreas());
        auto poll = std::make_unique<QTimer>();
        poll->setInterval(100);
        QObject::connect(poll.get(), &QTimer::timeout, poll.get(),
                         [this, handler, last = std::optional<QPointF>()]() mutable {
                             const std::optional<QPointF> now = queryPointer();
                             if (!now || now == last) return;
                             last = now;
                             eventPointer_ = now;
                             handler(false);
                             eventPointer_.reset();
                         });
        poll->start();
        return std::make_unique<RawPointerWatch>(std::move(subscription), std::move(poll));
    }

    std::unique_ptr<ShelfWatch> watchScreens(std::function<void()> changed) override {
        auto watch = std::make_unique<QtWatch>();
        QObject* context = watch->context();
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!app) return watch;
        const auto follow = [context, changed](QScreen* screen) {
            QObject::connect(screen, &QScreen::geometryChanged, context, [changed] { changed(); });
        };
        for (QScreen* screen : QGuiApplication::screens()) follow(screen);
        QObject::connect(app, &QGuiApplication::screenAdded, context, [follow, changed](QScreen* screen) {
            follow(screen);
            changed();
        });
        QObject::connect(app, &QGuiApplication::screenRemoved, context, [changed] { changed(); });
        QObject::connect(app, &QGuiApplication::primaryScreenChanged, context, [changed] { changed(); });
        return watch;
    }

    ShelfTaskHandle after(double seconds, std::function<void()> work) override {
        return std::make_shared<TimerTask>(seconds, std::move(work));
    }

    void post(std::function<void()> work) override {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    }

    void fetchRecentFrames(std::shared_ptr<vault::VaultDatabase> database,
                           std::function<void(std::vector<vault::FrameRecord>)> done) override {
        QThreadPool::globalInstance()->start([database = std::move(database), done = std::move(done)]() mutable {
            std::vector<vault::FrameRecord> records;
            try {
                if (database) records = database->recentFrames(std::nullopt, std::nullopt, 24, false);
            } catch (const std::exception&) {
                records.clear();
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [done = std::move(done), records = std::move(records)]() mutable { done(std::move(records)); },
                Qt::QueuedConnection);
        });
    }

    void writeClipboardText(const std::string& text) override {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
    }

  private:
    std::optional<QPointF> queryPointer() {
        const QRect primary = primaryGeometry();
        // Off our windows on a Wayland desktop, Xwayland keeps the place where the pointer left them: it
        // is somewhere on the desktop, far from the shelf.
        if (strips_ && strips_->pointerLeftXwayland()) return QPointF(-1e6, -1e6);
        if (input_ && input_->isAvailable()) {
            const auto p = input_->pointerPosition();
            if (!p) return std::nullopt;
            return shell::fromQt(QPointF(p->x, p->y), primary);
        }
        return shell::fromQt(QPointF(QCursor::pos()), primary);
    }

    RawInputSource* input_;
    std::optional<QPointF> eventPointer_;
    std::unique_ptr<TopEdgeStrips> strips_;  // a Wayland desktop's way in at the top edge
};

}  // namespace

std::shared_ptr<ShelfPlatform> makeDesktopShelfPlatform(RawInputSource* input) {
    return std::make_shared<DesktopShelfPlatform>(input);
}

}  // namespace tavorin::shelf
