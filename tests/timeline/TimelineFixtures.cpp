#include "timeline/TimelineFixtures.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <cstring>

#include "ui/Typography.h"
#include "util/Image.h"

namespace tavorin::testing {

TextPicture textPicture(const std::vector<std::string>& lines, int width, int height, QColor paper) {
    TextPicture picture;
    picture.image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    picture.image.fill(paper);
    QPainter painter(&picture.image);
    painter.setPen(QColor(30, 30, 30));
    const QFont font = ui::uiFont(26, QFont::Normal, &picture.image);
    painter.setFont(font);
    const QFontMetricsF metrics(font, &picture.image);
    double y = 60;
    for (const std::string& line : lines) {
        const QString text = QString::fromStdString(line);
        painter.drawText(QPointF(30, y), text);
        picture.boxes.push_back({line, 30.0 / width, (y - metrics.ascent()) / height,
                                 metrics.horizontalAdvance(text) / width,
                                 (metrics.ascent() + metrics.descent()) / height});
        y += 70;
    }
    return picture;
}

SeededVault::SeededVault() {
    database_ = vault::VaultDatabase::open(dir_ / "vault.sqlite", std::nullopt,
                                           vault::VaultDatabase::OpenMode::readWriteCreate, keys_);
}

vault::FrameRecord SeededVault::add(const FrameSpec& wanted) {
    vault::FrameInsert insert;
    insert.capturedAt = wanted.capturedAt;
    insert.appID = wanted.appID.empty() ? "org.example." + wanted.appName : wanted.appID;
    insert.appName = wanted.appName;
    insert.windowTitle = wanted.windowTitle;
    insert.ocrText = wanted.ocrText;
    insert.ocrBoxes = wanted.boxes;
    insert.maskedSecretCount = wanted.maskedSecretCount;
    Image image;
    if (wanted.picture) {
        const QImage source = wanted.picture->convertToFormat(QImage::Format_ARGB32_Premultiplied);
        image = Image::make(source.width(), source.height());
        for (int y = 0; y < source.height(); ++y) {
            std::memcpy(image.row(y), source.constScanLine(y), size_t(source.width()) * 4);
        }
        insert.image = &image;
    }
    return database_->insertFrame(insert);
}

std::vector<vault::FrameRecord> SeededVault::addFiller(int count, double firstCapturedAt) {
    std::vector<vault::FrameRecord> frames;
    for (int i = 0; i < count; ++i) {
        FrameSpec wanted;
        wanted.capturedAt = firstCapturedAt + i;
        wanted.windowTitle = "Filler " + std::to_string(i);
        wanted.ocrText = "filler " + std::to_string(i);
        frames.push_back(add(wanted));
    }
    return frames;
}

namespace {
struct ManualHandle final : ui::DelayedCall {
    std::shared_ptr<bool> cancelled;
    explicit ManualHandle(std::shared_ptr<bool> flag) : cancelled(std::move(flag)) {}
    ~ManualHandle() override { *cancelled = true; }
};
}  // namespace

ui::DelayScheduler ManualDelays::scheduler() {
    return [this](std::chrono::milliseconds delay, std::function<void()> call) -> std::unique_ptr<ui::DelayedCall> {
        auto cancelled = std::make_shared<bool>(false);
        entries_.push_back(std::make_shared<Entry>(Entry{delay, std::move(call), cancelled}));
        return std::make_unique<ManualHandle>(cancelled);
    };
}

int ManualDelays::run(std::chrono::milliseconds upTo) {
    int ran = 0;
    // Calls may schedule more calls: walk a snapshot.
    const auto snapshot = entries_;
    for (const auto& entry : snapshot) {
        if (entry->ran || *entry->cancelled || entry->delay > upTo) continue;
        entry->ran = true;
        entry->call();
        ++ran;
    }
    return ran;
}

int ManualDelays::pending() const {
    int count = 0;
    for (const auto& entry : entries_) count += (!entry->ran && !*entry->cancelled) ? 1 : 0;
    return count;
}

std::vector<std::chrono::milliseconds> ManualDelays::pendingDelays() const {
    std::vector<std::chrono::milliseconds> delays;
    for (const auto& entry : entries_) {
        if (!entry->ran && !*entry->cancelled) delays.push_back(entry->delay);
    }
    return delays;
}

void settle(std::chrono::milliseconds duration) {
    processEventsFor(duration);
}

}  // namespace tavorin::testing
