#include "showcase/DemoVideo.h"

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <QPainter>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "showcase/VideoWriter.h"
#include "showcase/WebScreenshotRenderer.h"
#include "ui/Symbols.h"
#include "util/ThreadSafety.h"

namespace tavorin::showcase {

namespace fs = std::filesystem;

namespace {

constexpr qreal kScale = 1.5;
constexpr int kWidth = 1920, kHeight = 1080;

// A new empty file beside `target` that nobody else can have opened: created exclusively, with the mode a
// plain new file gets (0666 less the umask), so the finished video ends with ordinary permissions.
fs::path createTemporaryBeside(const fs::path& target) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path candidate =
            target.parent_path() / ("." + target.filename().string() + "." +
                                    QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString() + ".part");
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            throw fs::filesystem_error("cannot create the video file", candidate, std::error_code(errno, std::generic_category()));
    }
    throw fs::filesystem_error("cannot create the video file", target, std::make_error_code(std::errc::file_exists));
}

class RemoveUnlessKept {
  public:
    explicit RemoveUnlessKept(fs::path path) : path_(std::move(path)) {}
    ~RemoveUnlessKept() {
        if (!kept_) ::unlink(path_.c_str());
    }
    void keep() { kept_ = true; }

  private:
    fs::path path_;
    bool kept_ = false;
};

void forgetKeptDesktop();

// Every frame is a pure function of its time, so a few workers draw frames ahead and convert them to the
// encoder's colour layout while the caller's thread encodes them in order. At most `window` frames wait
// converted, which bounds the memory (3 MB a frame); each worker draws into one picture of its own and the
// caller hands every encoded frame back, so all through the video the same few buffers are used instead
// of fresh memory the kernel must map and clear for each frame. A worker's exception is handed to the
// caller with its frame.
//
// The workers run on threads of Qt's global pool: QPainter's raster engine spreads a large fill over
// that pool's threads unless it is called from one of them, and with a frame per worker in flight that
// spreading costs far more in thread wake-ups than it gains.
class FramePipeline {
  public:
    FramePipeline(const DemoVideoAssets& assets, const VideoWriter::Settings& settings, int firstFrame, int frameCount,
                  int workers)
        : assets_(assets), settings_(settings), firstFrame_(firstFrame), frameCount_(frameCount), window_(2 * workers) {
        QThreadPool* pool = QThreadPool::globalInstance();
        for (int w = 0; w < workers; ++w) {
            {
                UniqueLock lock(mutex_);
                ++running_;
            }
            // A reserved thread starts at once, whatever else the pool has queued.
            pool->reserveThread();
            pool->startOnReservedThread([this] {
                work();
                UniqueLock lock(mutex_);
                --running_;
                // Notified under the lock: the destructor cannot go on (and free the state) before the
                // worker has let go of it.
                changed_.notify_all();
            });
        }
    }
    // Stops the workers (a frame being drawn is finished first) and waits until they have returned.
    ~FramePipeline() {
        UniqueLock lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        changed_.wait(lock.native(), [&] {
            mutex_.assertHeld();
            return running_ == 0;
        });
    }
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // Frame `index` of the clip, in order (0, 1, 2, …); waits until it is ready.
    VideoFrame take(int index) {
        UniqueLock lock(mutex_);
        changed_.wait(lock.native(), [&] {
            mutex_.assertHeld();
            return ready_.count(index) != 0;
        });
        Ready ready = std::move(ready_[index]);
        ready_.erase(index);
        taken_ = index + 1;
        lock.unlock();
        changed_.notify_all();
        if (auto* error = std::get_if<std::exception_ptr>(&ready)) std::rethrow_exception(*error);
        return std::get<VideoFrame>(std::move(ready));
    }
    // A frame the caller has encoded, to be converted into again.
    void recycle(VideoFrame&& frame) {
        UniqueLock lock(mutex_);
        spare_.push_back(std::move(frame));
    }

  private:
    using Ready = std::variant<VideoFrame, std::exception_ptr>;

    void work() {
        // The pool's thread outlives the video: what this worker's drawing cached on it goes with the
        // video, while the application is still there to take fonts and pictures apart.
        struct Forget {
            ~Forget() {
                forgetKeptDesktop();
                clearKitCaches();
            }
        } forget;
        QImage picture;
        std::optional<VideoFrameConverter> converter;
        for (;;) {
            int index = 0;
            VideoFrame frame;
            {
                UniqueLock lock(mutex_);
                changed_.wait(lock.native(), [&] {
                    mutex_.assertHeld();
                    return stopping_ || (next_ < frameCount_ && next_ < taken_ + window_);
                });
                if (stopping_) return;
                index = next_++;
                if (!spare_.empty()) {
                    frame = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            Ready ready;
            try {
                renderDemoFrame(motion::timeOfFrame(firstFrame_ + index), assets_, picture);
                if (!converter) converter.emplace(settings_);
                converter->convert(picture, frame, index);
                ready = std::move(frame);
            } catch (...) {
                ready = std::current_exception();
            }
            {
                UniqueLock lock(mutex_);
                ready_[index] = std::move(ready);
            }
            changed_.notify_all();
        }
    }

    const DemoVideoAssets& assets_;
    const VideoWriter::Settings settings_;
    const int firstFrame_, frameCount_, window_;
    Mutex mutex_;
    std::condition_variable changed_;
    int next_ GUARDED_BY(mutex_) = 0;   // the next frame a worker takes up
    int taken_ GUARDED_BY(mutex_) = 0;  // frames handed to the caller
    int running_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::map<int, Ready> ready_ GUARDED_BY(mutex_);
    std::vector<VideoFrame> spare_ GUARDED_BY(mutex_);
};

// Drawing and converting a frame costs more than encoding it; three workers keep the encoder busy
// without taking the whole machine.
int drawingThreads() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(cores - 1, 1u, 3u));
}

// The desktop under the acts as last drawn on this thread, kept while the camera and the closing fade
// stand still (most of the video), so those frames copy it instead of drawing the wallpaper, the two
// windows and their shadows again (and, while it rests, the search panel).
struct KeptDesktop {
    DesktopState state;
    std::array<qint64, 7> pictures{};  // the assets it was drawn from
    QImage image;
};

KeptDesktop& keptDesktop() {
    static thread_local KeptDesktop kept;
    return kept;
}

void forgetKeptDesktop() { keptDesktop() = KeptDesktop{}; }

void copyPixels(const QImage& from, QImage& to) {
    std::memcpy(to.bits(), from.constBits(), static_cast<std::size_t>(from.sizeInBytes()));
}

void paintStage(const View& stage, QImage& target) {
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(kScale, kScale);
    paintView(stage, painter, QRectF(0, 0, kWidth / kScale, kHeight / kScale), kScale);
}

}  // namespace

void renderDemoFrame(double t, const DemoVideoAssets& assets, QImage& target) {
    if (target.size() != QSize(kWidth, kHeight) || target.format() != QImage::Format_ARGB32_Premultiplied)
        target = QImage(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    const DesktopState state = desktopStateAt(t);
    const std::array<qint64, 7> pictures{assets.backdrop.cacheKey(),     assets.wikipediaBTree.cacheKey(),
                                         assets.cursorEditor.cacheKey(), assets.browserLogs.cacheKey(),
                                         assets.lectureSlide.cacheKey(), assets.figmaDesign.cacheKey(),
                                         assets.terminalMasked.cacheKey()};
    KeptDesktop& kept = keptDesktop();
    if (!kept.image.isNull() && kept.state == state && kept.pictures == pictures) {
        copyPixels(kept.image, target);
    } else {
        target.fill(Qt::black);
        paintStage(DemoVideoStageView(t, assets, StageLayers::desktop), target);
        // Kept only where a neighbouring frame can use it: while the camera moves, copying it would be
        // wasted work.
        const double frame = 1.0 / motion::kFramesPerSecond;
        if (desktopStateAt(t - frame) == state || desktopStateAt(t + frame) == state) {
            if (kept.image.size() != target.size() || kept.image.format() != target.format())
                kept.image = QImage(target.size(), target.format());
            copyPixels(target, kept.image);
            kept.state = state;
            kept.pictures = pictures;
        }
    }
    paintStage(DemoVideoStageView(t, assets, StageLayers::aboveDesktop), target);
}

void renderDemoVideo(const fs::path& fileIn, const DemoVideoOptions& options) {
    const fs::path file = fs::absolute(fileIn);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(file, ec)) || fs::is_directory(fs::status(file, ec)))
        throw fs::filesystem_error("the video's path is a directory", file, std::make_error_code(std::errc::is_a_directory));
    if (file.has_parent_path()) fs::create_directories(file.parent_path());

    // The bundled symbols only: the video looks the same on every machine, and the desktop's icon theme
    // cannot be read from the drawing threads anyway.
    ui::setSymbolSource(ui::SymbolSource::bundledOnly);
    // The encoder's progress notes would bury the one line this mode prints; its errors still show.
    av_log_set_level(AV_LOG_ERROR);
    const DemoVideoAssets assets = DemoVideoAssets::make();
    const fs::path temporary = createTemporaryBeside(file);
    RemoveUnlessKept cleanup(temporary);
    {
        VideoWriter::Settings settings;
        settings.preset = options.preset;
        VideoWriter writer(temporary, settings);
        // Declared after the writer and the assets: its workers stop before either goes.
        FramePipeline frames(assets, settings, options.firstFrame, options.frameCount, drawingThreads());
        for (int i = 0; i < options.frameCount; ++i) {
            if (options.beforeFrame) options.beforeFrame(i);
            VideoFrame frame = frames.take(i);
            writer.append(frame);
            frames.recycle(std::move(frame));
        }
        writer.finish();
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        throw fs::filesystem_error("cannot put the video in place", temporary, file, std::error_code(errno, std::generic_category()));
    cleanup.keep();
}

}  // namespace tavorin::showcase
