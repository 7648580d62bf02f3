#include "timeline/TimelineItems.h"

#include <QCursor>
#include <QPainter>
#include <QtQml/qqml.h>

#include <mutex>

#include "shell/FrameImageCache.h"
#include "timeline/TimelineLogic.h"
#include "timeline/TimelineSearchViewModel.h"
#include "ui/Palette.h"
#include "ui/QmlModule.h"
#include "ui/Shapes.h"

static void initTimelineQmlResources() { Q_INIT_RESOURCE(timeline_qml); }

namespace tavorin::timeline {

void registerTimelineQmlTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::registerQmlModule();
        initTimelineQmlResources();
        const char* uri = "Tavorin.Timeline";
        qmlRegisterType<FrameThumbnailItem>(uri, 1, 0, "FrameThumbnail");
        qmlRegisterType<TimelineScrubberItem>(uri, 1, 0, "ScrubberStrip");
        qmlRegisterUncreatableType<TimelineSearchViewModel>(uri, 1, 0, "TimelineSearchViewModel",
                                                            QStringLiteral("made by the panel's controller"));
    });
}

// ---- thumbnail ----

FrameThumbnailItem::FrameThumbnailItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void FrameThumbnailItem::setViewModel(TimelineSearchViewModel* model) {
    if (viewModel_ == model) return;
    viewModel_ = model;
    emit viewModelChanged();
    reload();
}

void FrameThumbnailItem::setFrameID(qint64 id) {
    if (frameID_ == id) return;
    frameID_ = id;
    emit frameIDChanged();
    reload();
}

void FrameThumbnailItem::setMaxPixelSize(int pixels) {
    if (maxPixelSize_ == pixels) return;
    maxPixelSize_ = pixels;
    emit maxPixelSizeChanged();
    reload();
}

void FrameThumbnailItem::setCornerRadius(qreal radius) {
    if (qFuzzyCompare(cornerRadius_, radius)) return;
    cornerRadius_ = radius;
    emit cornerRadiusChanged();
    update();
}

void FrameThumbnailItem::reload() {
    const quint64 generation = ++generation_;
    const bool had = !image_.isNull();
    image_ = QImage();
    if (had) emit hasImageChanged();
    update();
    if (!viewModel_ || frameID_ == 0) return;
    const vault::FrameRecord* record = viewModel_->result(frameID_);
    if (!record) return;
    QPointer<FrameThumbnailItem> guard(this);
    viewModel_->imageCache().image(*record, viewModel_->database(), maxPixelSize_, this,
                                   [guard, generation](std::optional<QImage> image) {
                                       if (!guard || generation != guard->generation_ || !image) return;
                                       guard->image_ = std::move(*image);
                                       emit guard->hasImageChanged();
                                       guard->update();
                                   });
}

void FrameThumbnailItem::paint(QPainter* painter) {
    if (image_.isNull()) return;
    const QRectF bounds(0, 0, width(), height());
    const QRectF target = ui::aspectFitRect(ui::stageAspectRatio(image_.size()), bounds);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(ui::continuousRoundedRect(target, cornerRadius_));
    painter->drawImage(target, image_);
}

// ---- scrubber ----

namespace {
constexpr double kStripHeight = 38;
constexpr double kBarRowHeight = 34;
constexpr double kBarSpacing = 2;
constexpr double kPlayheadWidth = 2.5;
}  // namespace

TimelineScrubberItem::TimelineScrubberItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setImplicitHeight(kStripHeight);
}

void TimelineScrubberItem::setViewModel(TimelineSearchViewModel* model) {
    if (viewModel_ == model) return;
    if (viewModel_) disconnect(viewModel_, nullptr, this, nullptr);
    viewModel_ = model;
    if (model) {
        connect(model, &TimelineSearchViewModel::resultsChanged, this, [this] {
            emit barsChanged();
            emit hoverChanged();
            update();
        });
        connect(model, &TimelineSearchViewModel::selectionChanged, this, [this] { update(); });
        connect(model, &TimelineSearchViewModel::searchQueryChanged, this, [this] { update(); });
    }
    emit viewModelChanged();
    emit barsChanged();
    update();
}

int TimelineScrubberItem::barCount() const {
    return scrubberBarCount(viewModel_ ? viewModel_->resultCount() : 0);
}

int TimelineScrubberItem::hoveredIndex() const {
    if (!viewModel_ || !hoverFraction_) return -1;
    return indexAtProgress(viewModel_->resultCount(), *hoverFraction_).value_or(-1);
}

double TimelineScrubberItem::hoverOffset() const { return scrubberOffset(hoverFraction_.value_or(0), width()); }

double TimelineScrubberItem::bubbleCentre() const { return scrubberBubbleCentre(hoverOffset(), width()); }

double TimelineScrubberItem::playheadOffset() const {
    return scrubberOffset(viewModel_ ? viewModel_->currentProgress() : 1.0, width());
}

std::vector<TimelineScrubberItem::Bar> TimelineScrubberItem::bars() const {
    std::vector<Bar> bars;
    if (!viewModel_) return bars;
    const int count = viewModel_->resultCount();
    const int n = scrubberBarCount(count);
    const bool searching = viewModel_->isSearchActive();
    const double barWidth = std::max((width() - kBarSpacing * (n - 1)) / n, 0.0);
    const auto& lengths = viewModel_->resultTextLengths();
    bars.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const double p = scrubberBarPosition(i, n);
        const auto index = scrubberBarResultIndex(i, n, count);
        Bar bar;
        bar.resultIndex = index.value_or(-1);
        bar.hovered = scrubberBarHovered(hoverFraction_, p);
        const std::optional<int> length =
            index && size_t(*index) < lengths.size() ? std::optional<int>(lengths[size_t(*index)]) : std::nullopt;
        const double h = scrubberBarHeight(length, bar.hovered);
        // Every bar's frame comes from the results, so while searching every bar is a match.
        bar.match = searching && index.has_value();
        bar.rect = QRectF(i * (barWidth + kBarSpacing), kStripHeight - h, barWidth, h);
        bars.push_back(bar);
    }
    return bars;
}

void TimelineScrubberItem::paint(QPainter* painter) {
    if (!viewModel_) return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    for (const Bar& bar : bars()) {
        const QColor fill = bar.match ? ui::withOpacity(ui::Palette::accent(), bar.hovered ? 1.0 : 0.8)
                                      : ui::withOpacity(ui::Palette::primary(), bar.hovered ? 0.45 : 0.18);
        painter->fillPath(ui::continuousRoundedRect(bar.rect, 1.25), fill);
    }
    if (hoveredIndex() >= 0) {
        painter->fillRect(QRectF(hoverOffset(), 0, 1, kStripHeight), ui::withOpacity(ui::Palette::primary(), 0.35));
    }
    // The playhead with a soft accent glow around it.
    const double x = playheadOffset();
    for (int ring = 3; ring >= 1; --ring) {
        const QRectF glow(x - ring * 1.2, -ring * 0.6, kPlayheadWidth + ring * 2.4, kStripHeight + ring * 1.2);
        painter->fillPath(ui::continuousRoundedRect(glow, glow.width() / 2),
                          ui::withOpacity(ui::Palette::accent(), 0.45 / (ring * 2.5)));
    }
    const QRectF head(x, 0, kPlayheadWidth, kStripHeight);
    painter->fillPath(ui::continuousRoundedRect(head, kPlayheadWidth / 2), ui::Palette::accent());
}

void TimelineScrubberItem::setHoverFraction(std::optional<double> fraction) {
    if (fraction == hoverFraction_) return;
    hoverFraction_ = fraction;
    emit hoverChanged();
    update();
}

void TimelineScrubberItem::pointerAt(double x, bool select) {
    const double f = scrubberFraction(x, width());
    setHoverFraction(f);
    if (select && viewModel_) viewModel_->selectByProgress(f);
}

void TimelineScrubberItem::hoverEnterEvent(QHoverEvent* event) { pointerAt(event->position().x(), false); }
void TimelineScrubberItem::hoverMoveEvent(QHoverEvent* event) { pointerAt(event->position().x(), false); }
void TimelineScrubberItem::hoverLeaveEvent(QHoverEvent*) { setHoverFraction(std::nullopt); }

void TimelineScrubberItem::mousePressEvent(QMouseEvent* event) {
    pointerAt(event->position().x(), true);
    event->accept();
}

void TimelineScrubberItem::mouseMoveEvent(QMouseEvent* event) {
    pointerAt(event->position().x(), true);
    event->accept();
}

void TimelineScrubberItem::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void TimelineScrubberItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    emit hoverChanged();
    update();
}

}  // namespace tavorin::timeline
