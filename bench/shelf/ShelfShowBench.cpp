// The shelf's showing as the tray's toggle asks for it, on the X server in DISPLAY, with the renderer Qt
// Quick picks there (bench/measure-shelf starts Xvfb and openbox and runs this several times):
//   - the first showing, which builds the shelf's Qt Quick window (and loads the GL driver), and later
//     showings of the same window;
//   - for each: how long the toggle holds the GUI thread, and the time from the toggle to the window's
//     first frame on screen (its frameSwapped) and to the frame that shows the cards in view with their pictures;
//   - the process's resident memory before the first showing and after it (anonymous / file-backed).
// The vault is a fresh one in a private folder with 24 frames with pictures. Prints one line per showing.
//
// Arguments: [showings] [eager]. "eager" builds the window when the shelf is switched on, as the
// application did before the window waited for its first showing, for a comparison in the same minutes.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

#include "shelf/DesktopShelfPlatform.h"
#include "shelf/TopShelfController.h"
#include "shelf/TopShelfPanel.h"
#include "util/Image.h"
#include "util/SettingsStore.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace {

using namespace tavorin;

struct Memory {
    long rss = 0, anonymous = 0, file = 0;  // kB
};
Memory memory() {
    Memory m;
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    std::string unit;
    while (status >> key) {
        if (key == "VmRSS:" || key == "RssAnon:" || key == "RssFile:") {
            status >> value >> unit;
            (key == "VmRSS:" ? m.rss : key == "RssAnon:" ? m.anonymous : m.file) = value;
        } else {
            status.ignore(1 << 16, '\n');
        }
    }
    return m;
}

void waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

void settle(int ms) { waitFor([] { return false; }, ms); }

QQuickWindow* shelfWindow() {
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (auto* q = qobject_cast<QQuickWindow*>(w)) return q;
    return nullptr;
}

// The cards the row has made (only those in view exist) and how many of them show their picture.
void countThumbnails(QQuickItem* item, int& made, int& withImage) {
    if (!item) return;
    if (item->objectName() == QLatin1String("thumbnail")) {
        ++made;
        if (item->property("hasImage").toBool()) ++withImage;
    }
    for (QQuickItem* child : item->childItems()) countThumbnails(child, made, withImage);
}

// The desktop platform with the window built at once.
class EagerPlatform final : public shelf::ShelfPlatform {
  public:
    std::shared_ptr<shelf::ShelfPlatform> desktop = shelf::makeDesktopShelfPlatform(nullptr);
    std::optional<QPointF> pointerLocation() override { return desktop->pointerLocation(); }
    std::vector<shelf::ShelfScreen> screens() override { return desktop->screens(); }
    std::optional<std::size_t> mainScreen() override { return desktop->mainScreen(); }
    std::unique_ptr<shelf::ShelfPanel> makePanel(const shelf::YUpRect& frame, shelf::TopShelfViewModel& viewModel,
                                                 std::shared_ptr<vault::VaultDatabase> database,
                                                 shelf::ShelfActions actions) override {
        return std::make_unique<shelf::TopShelfPanel>(frame, viewModel, std::move(database), std::move(actions));
    }
    std::unique_ptr<shelf::ShelfWatch> watchPointer(std::function<void(bool)> handler) override {
        return desktop->watchPointer(std::move(handler));
    }
    std::unique_ptr<shelf::ShelfWatch> watchScreens(std::function<void()> changed) override {
        return desktop->watchScreens(std::move(changed));
    }
    shelf::ShelfTaskHandle after(double seconds, std::function<void()> work) override {
        return desktop->after(seconds, std::move(work));
    }
    void post(std::function<void()> work) override { desktop->post(std::move(work)); }
    void fetchRecentFrames(std::shared_ptr<vault::VaultDatabase> database,
                           std::function<void(std::vector<vault::FrameRecord>)> done) override {
        desktop->fetchRecentFrames(std::move(database), std::move(done));
    }
    void writeClipboardText(const std::string& text) override { desktop->writeClipboardText(text); }
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "tavorin-shelf-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const std::filesystem::path dir(pattern);
    vault::InMemoryVaultKeyProvider keys;
    auto database = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt,
                                               vault::VaultDatabase::OpenMode::readWriteCreate, keys);
    Image image = Image::make(640, 400);
    for (int i = 0; i < 24; ++i) {
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                std::uint8_t* p = image.pixel(x, y);
                p[0] = static_cast<std::uint8_t>(x * 255 / image.width);
                p[1] = static_cast<std::uint8_t>(i * 10);
                p[2] = static_cast<std::uint8_t>(y * 255 / image.height);
                p[3] = 255;
            }
        vault::FrameInsert insert;
        insert.capturedAt = 1.7e9 + i * 60;
        insert.appID = "org.example.editor";
        insert.appName = "Editor";
        insert.windowTitle = "notes " + std::to_string(i);
        insert.ocrText = "words of frame " + std::to_string(i);
        insert.image = &image;
        database->insertFrame(insert);
    }

    const bool eager = argc > 2 && std::string(argv[2]) == "eager";
    std::shared_ptr<shelf::ShelfPlatform> platform;
    if (eager)
        platform = std::make_shared<EagerPlatform>();
    else
        platform = shelf::makeDesktopShelfPlatform(nullptr);
    auto settings = std::make_shared<InMemorySettingsStore>();
    QElapsedTimer started;
    started.start();
    shelf::TopShelfController controller(database, nullptr, settings, [](std::optional<std::int64_t>) {}, platform);
    std::printf("%s: switching the shelf on held the GUI thread %.1f ms\n", eager ? "eager" : "deferred",
                started.nsecsElapsed() / 1e6);
    settle(500);
    const Memory before = memory();
    std::printf("switched on, never shown: RSS %ld MB (anonymous %ld, file-backed %ld); Qt Quick window: %s\n",
                before.rss / 1024, before.anonymous / 1024, before.file / 1024, shelfWindow() ? "built" : "none");

    const int showings = argc > 1 ? std::max(2, std::atoi(argv[1])) : 6;
    for (int showing = 1; showing <= showings; ++showing) {
        std::atomic<qint64> firstFrame{-1};
        std::atomic<qint64> cardsFrame{-1};
        std::atomic<bool> cardsReady{false};
        QElapsedTimer clock;
        clock.start();
        controller.toggleExplicitly();
        const qint64 held = clock.nsecsElapsed();
        QQuickWindow* window = shelfWindow();
        if (!window) {
            std::printf("showing %d: no window\n", showing);
            return 1;
        }
        // frameSwapped comes from the render thread; the card check runs on the GUI thread before each frame.
        auto swapped = QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [&] {
                const qint64 t = clock.nsecsElapsed();
                qint64 none = -1;
                firstFrame.compare_exchange_strong(none, t);
                if (cardsReady) {
                    none = -1;
                    cardsFrame.compare_exchange_strong(none, t);
                }
            },
            Qt::DirectConnection);
        auto synced = QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [&] {
            int made = 0, withImage = 0;
            countThumbnails(window->contentItem(), made, withImage);
            if (made > 0 && withImage == made) cardsReady = true;
        }, Qt::DirectConnection);
        waitFor([&] { return cardsFrame >= 0; });
        QObject::disconnect(swapped);
        QObject::disconnect(synced);
        std::printf("showing %d: toggle held the GUI thread %.1f ms; first frame on screen %.1f ms; cards drawn %.1f ms\n",
                    showing, held / 1e6, firstFrame / 1e6, cardsFrame / 1e6);
        settle(600);
        if (showing == 1) {
            const Memory after = memory();
            std::printf("after the first showing: RSS %ld MB (anonymous %ld, file-backed %ld)\n", after.rss / 1024,
                        after.anonymous / 1024, after.file / 1024);
        }
        controller.toggleExplicitly();  // closes with the spring, hidden 0.29 s later
        settle(600);
    }
    controller.shutdown();
    database->close();
    std::filesystem::remove_all(dir);
    return 0;
}
