#include "timeline/TimelineSearchViewModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QThreadPool>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>
#include <string>

#include "shell/FrameImageCache.h"
#include "timeline/TimelineLogic.h"
#include "ui/ProofStage.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultDatabaseError.h"

namespace tavorin::timeline {

namespace {

// Runs `work` on the global thread pool and hands its answer to `apply` on the GUI thread, unless the
// model is gone by then; then, on the pool's thread, `afterwards`, when given.
template <typename Work, typename Apply>
void runInBackground(QObject* owner, Work work, Apply apply, std::function<void()> afterwards = {}) {
    QPointer<QObject> guard(owner);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), apply = std::move(apply),
                                          afterwards = std::move(afterwards)]() mutable {
        auto answer = work();
        QObject* context = QCoreApplication::instance();
        if (!context) return;
        QMetaObject::invokeMethod(
            context,
            [guard, answer = std::move(answer), apply = std::move(apply)]() mutable {
                if (guard) apply(std::move(answer));
            },
            Qt::QueuedConnection);
        if (afterwards) afterwards();
    });
}

// One line on stderr for a read of the vault that failed: the panel then shows an empty list, which
// reads as "nothing matched", so whoever looks into it needs to know that the read failed. It names the
// kind of failure only, never the query or anything read from the screen.
void reportFailedRead(const std::exception& error) {
    std::string cause = "an unexpected error";
    if (const auto* vaultError = dynamic_cast<const vault::VaultDatabaseError*>(&error)) {
        switch (vaultError->kind()) {
            case vault::VaultDatabaseError::Kind::databaseNotFound: cause = "no vault database"; break;
            case vault::VaultDatabaseError::Kind::openFailed:
                cause = "SQLite open failed (" + std::to_string(vaultError->code()) + ")";
                break;
            case vault::VaultDatabaseError::Kind::executionFailed:
                cause = "SQLite error " + std::to_string(vaultError->code());
                break;
            case vault::VaultDatabaseError::Kind::encryptionError: cause = "a decryption failure"; break;
            case vault::VaultDatabaseError::Kind::closedDatabase: cause = "the vault is closed"; break;
        }
    }
    std::fprintf(stderr, "tavorin: the timeline could not read the vault (%s); it lists no frames until a read succeeds\n",
                 cause.c_str());
}

}  // namespace

QVariant TimelineResultsModel::data(const QModelIndex& index, int role) const {
    const vault::FrameRecord* frame = frameAt(index);
    if (!frame) return {};
    switch (role) {
        case idRole: return QVariant::fromValue<qint64>(frame->id);
        case appNameRole: return QString::fromStdString(frame->appName);
        case appIDRole: return QString::fromStdString(frame->appID);
        case windowTitleRole: return QString::fromStdString(frame->windowTitle);
        case titleRole: return frameTitle(*frame);
        case captionRole: return matchCaption(*frame);
        case snippetRole: return snippetLine(*frame, queryTokens_);
        case timeRole: return clockTime(frame->capturedAt);
        default: return {};
    }
}

QHash<int, QByteArray> TimelineResultsModel::roleNames() const {
    return {{idRole, "frameID"},        {appNameRole, "appName"}, {appIDRole, "appBundleID"},
            {windowTitleRole, "windowTitle"}, {titleRole, "title"},     {captionRole, "caption"},
            {snippetRole, "snippet"},     {timeRole, "time"}};
}

void TimelineResultsModel::setResults(std::vector<vault::FrameRecord> frames, QStringList queryTokens) {
    const bool tokensChanged = queryTokens != queryTokens_;
    queryTokens_ = std::move(queryTokens);
    replaceRows(std::move(frames));
    // Rows that stayed show another line of their text for other words.
    if (tokensChanged) announceAllRowsChanged({snippetRole});
}

TimelineSearchViewModel::TimelineSearchViewModel(std::shared_ptr<vault::VaultDatabase> database,
                                                 shell::FrameImageCache* imageCache, ui::DelayScheduler delays,
                                                 ClipboardWriter clipboard, QObject* parent)
    : QObject(parent),
      database_(std::move(database)),
      imageCache_(imageCache ? imageCache : &shell::FrameImageCache::shared()),
      delays_(delays ? std::move(delays) : ui::timerDelayScheduler()),
      clipboard_(clipboard ? std::move(clipboard) : ClipboardWriter([](const QString& text) {
          if (QClipboard* board = QGuiApplication::clipboard()) {
              board->clear(QClipboard::Clipboard);
              board->setText(text, QClipboard::Clipboard);
          }
      })),
      resultsModel_(this) {}

TimelineSearchViewModel::~TimelineSearchViewModel() = default;

// ---- query ----

void TimelineSearchViewModel::setSearchQuery(const QString& query) {
    const bool changed = query != searchQuery_;
    searchQuery_ = query;
    if (changed) emit searchQueryChanged();
    // A keystroke that changed only the spaces around the words (the space after a word, most often) asks
    // what the read under way, or the answer shown, already answers: reading again would stop that read,
    // and a slow first word would then be read twice and never finish between two keystrokes. The moment
    // goes to weighing the words for the next one instead.
    if (!queryTrimmed_.isEmpty() && trimmedQuery(searchQuery_) == queryTrimmed_ && !readFailed_) {
        if (auto weighing = queryPending_ ? nullptr : weighingForNextWord(queryStop_.get_token()))
            QThreadPool::globalInstance()->start(std::move(weighing));
    } else {
        scheduleQuery(std::nullopt, false);
    }
    // The empty state's wording follows the query even before the answer arrives.
    if (changed) updateEmptyState();
}

bool TimelineSearchViewModel::isSearchActive() const { return timeline::isSearchActive(searchQuery_); }

QStringList TimelineSearchViewModel::queryTokens() const { return timeline::queryTokens(searchQuery_); }

void TimelineSearchViewModel::scheduleQuery(std::optional<std::int64_t> preferredFrameID, bool immediate) {
    // A newer query supersedes every older one: its debounce is cancelled and its answer will be dropped.
    // Its vault read, if one runs, is stopped as well: the vault serves one search at a time, and the
    // newer query would wait for the old one to finish.
    const std::uint64_t generation = ++queryGeneration_;
    queryPending_ = true;
    debounce_.reset();
    queryStop_.request_stop();
    queryStop_ = std::stop_source();
    const std::stop_token stop = queryStop_.get_token();
    const QString trimmed = trimmedQuery(searchQuery_);
    queryTrimmed_ = trimmed;
    if (!immediate && !trimmed.isEmpty()) {
        debounce_ = delays_(kDebounce, [this, generation, trimmed, preferredFrameID, stop] {
            if (generation != queryGeneration_) return;
            runFetch(generation, trimmed, preferredFrameID, stop, true);
        });
        return;
    }
    runFetch(generation, trimmed, preferredFrameID, stop, false);
}

void TimelineSearchViewModel::runFetch(std::uint64_t generation, QString trimmed,
                                       std::optional<std::int64_t> preferredFrameID, std::stop_token stop,
                                       bool typed) {
    ++fetchesStarted_;
    storedAtLastRead_ = database_->storedFrameCount();
    std::shared_ptr<vault::VaultDatabase> database = database_;
    runInBackground(
        this,
        [database, trimmed, preferredFrameID, stop, failing = readFailing_] {
            FetchResult result;
            if (stop.stop_requested()) return result;  // replaced before it began: its answer is dropped
            try {
                if (trimmed.isEmpty()) {
                    result.frames = database->recentFrames(std::nullopt, std::nullopt, kRecentLimit, false);
                } else if (graphemeCount(trimmed.toStdString()) <= kShortQueryCharacters) {
                    // One or two letters match most of a long history; ranking all of it would take
                    // seconds and tell little. The newest frames with a word starting so are what a
                    // person typing sees first.
                    result.frames = database->newestFramesWithWordStarting(
                        trimmed.toStdString(), kSearchLimit, vault::ranking::shortQueryScanBound, stop);
                } else {
                    // A second word's first letters narrow what the words before them found.
                    result.frames =
                        database->searchAsTyped(trimmed.toStdString(), kSearchLimit, kShortQueryCharacters, stop);
                }
                failing->store(false);
            } catch (const std::exception& error) {
                // A failed read is an empty list that the view must not present as "nothing matched": it
                // says the vault could not be read. A read stopped because a newer query replaced it is no
                // failure (its answer is dropped); a real one is told once for each spell of failures.
                result.frames.clear();
                result.failed = true;
                if (!stop.stop_requested() && !failing->exchange(true)) reportFailedRead(error);
            }
            if (preferredFrameID) {
                const bool present = std::any_of(result.frames.begin(), result.frames.end(),
                                                 [&](const vault::FrameRecord& f) { return f.id == *preferredFrameID; });
                if (!present) {
                    try {
                        if (auto frame = database->frame(*preferredFrameID)) {
                            // The list never carries line boxes; the focused frame should not either (the
                            // panel loads the selected frame's boxes itself).
                            frame->ocrBoxes.clear();
                            result.frames.insert(result.frames.begin(), std::move(*frame));
                        }
                    } catch (const std::exception&) {
                        // The focused frame is simply not added.
                    }
                }
            }
            return result;
        },
        [this, generation, preferredFrameID, typed, stop](FetchResult result) {
            if (generation != queryGeneration_) return;
            queryPending_ = false;
            readFailed_ = result.failed;
            // Each letter of a word after others searches anew, weighing the words before it again unless
            // a search before kept their weights; a search the next letter stops before its end keeps none.
            // The time until the next keystroke weighs them once, for the letters to come (from the space
            // after a word on: the query as it is now, which may have gained that space meanwhile).
            if (typed) weighingAfterBoxes_ = weighingForNextWord(stop);
            applyResult(std::move(result.frames), preferredFrameID);
            // No boxes to read first.
            if (weighingAfterBoxes_) QThreadPool::globalInstance()->start(std::exchange(weighingAfterBoxes_, {}));
        });
}

std::function<void()> TimelineSearchViewModel::weighingForNextWord(std::stop_token stop) const {
    if (graphemeCount(queryTrimmed_.toStdString()) <= kShortQueryCharacters) return {};
    return [database = database_, typedQuery = searchQuery_.toStdString(), stop] {
        database->weighWordsBeforeLast(typedQuery, stop);
    };
}

void TimelineSearchViewModel::applyResult(std::vector<vault::FrameRecord> frames,
                                          std::optional<std::int64_t> preferredFrameID) {
    textLengths_.clear();
    textLengths_.reserve(frames.size());
    for (const vault::FrameRecord& frame : frames) textLengths_.push_back(graphemeCount(frame.ocrText));
    resultsModel_.setResults(std::move(frames), queryTokens());
    emit resultsChanged();

    const auto has = [&](std::int64_t id) {
        return std::any_of(results().begin(), results().end(), [&](const vault::FrameRecord& f) { return f.id == id; });
    };
    if (preferredFrameID && has(*preferredFrameID)) {
        setSelectedFrameID(preferredFrameID);
    } else if (selectedFrameID_ && has(*selectedFrameID_)) {
        emit selectionChanged();  // its index and the counter may have moved
        loadSelectedImage();
    } else if (!results().empty()) {
        setSelectedFrameID(results().front().id);
    } else {
        setSelectedFrameID(std::nullopt);
    }
    updateEmptyState();
    emit queryApplied();
}

void TimelineSearchViewModel::setFollowsNewFrames(bool on) {
    if (!on) {
        followTick_.reset();
        spentFollowTick_.reset();
        return;
    }
    if (!followTick_) followTick_ = delays_(kFollowInterval, [this] { followNewFrames(); });
}

void TimelineSearchViewModel::followNewFrames() {
    spentFollowTick_ = std::move(followTick_);
    followTick_ = delays_(kFollowInterval, [this] { followNewFrames(); });
    if (queryPending_) return;  // its answer comes first; the next check looks again
    if (!readFailed_ && database_->storedFrameCount() == storedAtLastRead_) return;
    // The frame being looked at is asked for too: it stays selected even where newer frames push it out
    // of the list's window.
    scheduleQuery(selectedFrameID_, true);
}

void TimelineSearchViewModel::reloadAll(std::optional<std::int64_t> focusingFrameID) {
    if (focusingFrameID) setSearchQuery(QString());
    scheduleQuery(focusingFrameID, true);
}

QString TimelineSearchViewModel::firstResultTime() const {
    return results().empty() ? QString() : clockTime(results().front().capturedAt);
}

QString TimelineSearchViewModel::lastResultTime() const {
    return results().empty() ? QString() : clockTime(results().back().capturedAt);
}

const vault::FrameRecord* TimelineSearchViewModel::result(std::int64_t id) const {
    for (const vault::FrameRecord& frame : results()) {
        if (frame.id == id) return &frame;
    }
    return nullptr;
}

// ---- selection ----

void TimelineSearchViewModel::setSelectedFrameID(std::optional<std::int64_t> id) {
    selectedFrameID_ = id;
    emit selectionChanged();
    loadSelectedImage();
}

const vault::FrameRecord* TimelineSearchViewModel::selectedFrame() const {
    if (results().empty()) return nullptr;
    if (selectedFrameID_) {
        if (const vault::FrameRecord* frame = result(*selectedFrameID_)) return frame;
    }
    return &results().front();
}

qint64 TimelineSearchViewModel::selectedFrameIDForView() const {
    const vault::FrameRecord* frame = selectedFrame();
    return frame ? frame->id : 0;
}

int TimelineSearchViewModel::selectedIndex() const {
    const vault::FrameRecord* frame = selectedFrame();
    if (!frame) return 0;
    return int(frame - results().data());
}

double TimelineSearchViewModel::currentProgress() const {
    return timeline::currentProgress(resultCount(), selectedIndex());
}

QString TimelineSearchViewModel::selectedTitle() const {
    const vault::FrameRecord* frame = selectedFrame();
    return frame ? frameTitle(*frame) : QString();
}

QString TimelineSearchViewModel::selectedAppName() const {
    const vault::FrameRecord* frame = selectedFrame();
    return frame ? QString::fromStdString(frame->appName) : QString();
}

QString TimelineSearchViewModel::selectedAppID() const {
    const vault::FrameRecord* frame = selectedFrame();
    return frame ? QString::fromStdString(frame->appID) : QString();
}

QString TimelineSearchViewModel::selectedTime() const {
    const vault::FrameRecord* frame = selectedFrame();
    return frame ? clockTime(frame->capturedAt) : QString();
}

QString TimelineSearchViewModel::maskedSecretText() const {
    const vault::FrameRecord* frame = selectedFrame();
    return frame ? maskedSecretChipText(frame->maskedSecretCount) : QString();
}

QString TimelineSearchViewModel::counterText() const {
    if (results().empty()) return QString();
    return matchCounterText(isSearchActive(), resultCount(), selectedIndex());
}

void TimelineSearchViewModel::stepSelection(int delta) {
    const auto target = steppedIndex(resultCount(), selectedIndex(), delta);
    if (!target) return;
    setSelectedFrameID(results()[size_t(*target)].id);
}

std::optional<vault::FrameRecord> TimelineSearchViewModel::frameAtProgress(double progress) const {
    const auto index = indexAtProgress(resultCount(), progress);
    if (!index) return std::nullopt;
    return results()[size_t(*index)];
}

void TimelineSearchViewModel::selectByProgress(double progress) {
    const auto index = indexAtProgress(resultCount(), progress);
    if (index) setSelectedFrameID(results()[size_t(*index)].id);
}

void TimelineSearchViewModel::selectFrame(qint64 id) { setSelectedFrameID(id); }

// ---- picture and boxes ----

void TimelineSearchViewModel::loadSelectedImage() {
    const std::uint64_t generation = ++imageGeneration_;
    const vault::FrameRecord* frame = selectedFrame();
    if (!frame) {
        setSelectedImage(QImage(), 0);
        setSelectedFrameBoxes({});
        return;
    }
    const std::int64_t id = frame->id;
    // Another frame's picture or marks must never stay under this frame's title and footer while its own
    // load runs: they go at once. The same frame keeps what it shows until the reload answers.
    if (selectedImageFrameID_ != id) setSelectedImage(QImage(), 0);
    QPointer<TimelineSearchViewModel> guard(this);
    imageCache_->image(*frame, database_, std::nullopt, this,
                       [guard, generation, id](std::optional<QImage> image) {
                           if (!guard || generation != guard->imageGeneration_) return;
                           if (image) {
                               guard->setSelectedImage(std::move(*image), id);
                           } else {
                               guard->setSelectedImage(QImage(), 0);
                           }
                       });

    if (!isSearchActive()) {
        setSelectedFrameBoxes({});
        return;
    }
    if (!selectedFrameBoxes_.empty() && boxesFrameID_ != id) setSelectedFrameBoxes({});
    std::shared_ptr<vault::VaultDatabase> database = database_;
    runInBackground(
        this, [database, id] { return database->ocrBoxes(id); },
        [this, generation, id](std::vector<vault::OCRLineBox> boxes) {
            if (generation != imageGeneration_) return;
            const vault::FrameRecord* current = selectedFrame();
            if (!current || current->id != id) return;
            boxesFrameID_ = id;
            setSelectedFrameBoxes(std::move(boxes));
        },
        std::exchange(weighingAfterBoxes_, {}));
}

void TimelineSearchViewModel::setSelectedImage(QImage image, qint64 frameID) {
    if (image.isNull() && selectedImage_.isNull() && selectedImageFrameID_ == frameID) return;
    selectedImage_ = std::move(image);
    selectedImageFrameID_ = selectedImage_.isNull() ? 0 : frameID;
    emit selectedImageChanged();
}

void TimelineSearchViewModel::setSelectedFrameBoxes(std::vector<vault::OCRLineBox> boxes) {
    if (boxes.empty() && selectedFrameBoxes_.empty()) return;
    selectedFrameBoxes_ = std::move(boxes);
    emit selectedFrameBoxesChanged();
}

QVariantList TimelineSearchViewModel::selectedFrameBoxesVariant() const {
    return ui::lineBoxesToVariant(selectedFrameBoxes_);
}

// ---- permission and empty state ----

void TimelineSearchViewModel::setHasScreenRecordingPermission(bool value) {
    if (value == hasPermission_) return;
    hasPermission_ = value;
    emit hasScreenRecordingPermissionChanged();
    updateEmptyState();
}

int TimelineSearchViewModel::emptyState() const {
    return static_cast<int>(emptyStateFor(hasPermission_, isSearchActive(), readFailed_));
}

void TimelineSearchViewModel::updateEmptyState() {
    const int state = emptyState();
    if (state == lastEmptyState_) return;
    lastEmptyState_ = state;
    emit emptyStateChanged();
}

// ---- copy and pin notices ----

void TimelineSearchViewModel::copySelectedText() {
    const vault::FrameRecord* frame = selectedFrame();
    if (!frame) return;
    clipboard_(QString::fromStdString(frameCopyText(*frame)));
    raiseFeedback(copiedFeedback_, &TimelineSearchViewModel::copiedFeedbackChanged, kCopiedFeedback);
}

void TimelineSearchViewModel::triggerPinnedFeedback() {
    raiseFeedback(pinnedFeedback_, &TimelineSearchViewModel::pinnedFeedbackChanged, kPinnedFeedback);
}

void TimelineSearchViewModel::raiseFeedback(bool& flag, void (TimelineSearchViewModel::*changed)(),
                                            std::chrono::milliseconds duration) {
    if (!flag) {
        flag = true;
        emit(this->*changed)();
    }
    // The first notice's timer ends the notice; a second one within the time neither extends nor cuts it.
    feedbackCalls_.remove_if([](const FeedbackCall& call) { return *call.fired; });
    auto fired = std::make_shared<bool>(false);
    auto call = delays_(duration, [this, &flag, changed, fired] {
        *fired = true;
        if (flag) {
            flag = false;
            emit(this->*changed)();
        }
    });
    feedbackCalls_.push_back({std::move(fired), std::move(call)});
}

void TimelineSearchViewModel::raiseFocusTrigger() {
    ++focusTrigger_;
    emit focusTriggerChanged();
}

}  // namespace tavorin::timeline
