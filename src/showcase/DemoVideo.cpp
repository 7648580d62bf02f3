#include "showcase/DemoVideo.h"

#include <fcntl.h>
#include <unistd.h>

#include <QPainter>
#include <QUuid>

#include <system_error>

#include "showcase/VideoWriter.h"
#include "showcase/WebScreenshotRenderer.h"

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

}  // namespace

void renderDemoFrame(double t, const DemoVideoAssets& assets, QImage& target) {
    if (target.size() != QSize(kWidth, kHeight) || target.format() != QImage::Format_ARGB32_Premultiplied)
        target = QImage(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(kScale, kScale);
    paintView(DemoVideoStageView(t, assets), painter, QRectF(0, 0, kWidth / kScale, kHeight / kScale), kScale);
}

void renderDemoVideo(const fs::path& fileIn, const DemoVideoOptions& options) {
    const fs::path file = fs::absolute(fileIn);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(file, ec)) || fs::is_directory(fs::status(file, ec)))
        throw fs::filesystem_error("the video's path is a directory", file, std::make_error_code(std::errc::is_a_directory));
    if (file.has_parent_path()) fs::create_directories(file.parent_path());

    const DemoVideoAssets assets = DemoVideoAssets::make();
    const fs::path temporary = createTemporaryBeside(file);
    RemoveUnlessKept cleanup(temporary);
    {
        VideoWriter::Settings settings;
        settings.preset = options.preset;
        VideoWriter writer(temporary, settings);
        QImage frame;
        for (int i = 0; i < options.frameCount; ++i) {
            if (options.beforeFrame) options.beforeFrame(i);
            renderDemoFrame(motion::timeOfFrame(options.firstFrame + i), assets, frame);
            writer.append(frame);
        }
        writer.finish();
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        throw fs::filesystem_error("cannot put the video in place", temporary, file, std::error_code(errno, std::generic_category()));
    cleanup.keep();
}

}  // namespace tavorin::showcase
