#pragma once

// The state behind the timeline search panel: the query, the frames it found, the selection, the selected
// frame's picture and line boxes, the copy and pin notices and the counter that puts the caret into the
// search field. The panel's controller drives it; the QML view reads its properties and calls its
// invokables.
//
// Threads: GUI thread only. The vault reads (list, focused frame, line boxes) run on Qt's global thread
// pool; their answers come back to the GUI thread and are applied only when they still belong to the
// latest request (a generation counter per kind), so a slow old query never overwrites a newer one and a
// late picture never lands on another frame. A query replaced by a newer one is also stopped in the
// vault, so that the newer one does not wait behind it.
// Queries of one or two characters show the newest frames with a word that starts so (looked for among
// a bounded number of the newest frames); longer ones are ranked searches.
// Ownership: holds the vault strongly; the work it starts holds the model weakly (QPointer).
// While the panel is up (followsNewFrames), the current query runs again, at most once a second, when
// frames were stored since its last read began, so a match stored meanwhile shows up without retyping;
// the selection stays on the frame the person is looking at. A read on its way is never restarted for
// this (a slow search would otherwise never finish while capture goes on).
// Errors: a failing vault read gives an empty list with the empty state that says the vault could not be
// read (never "no matches"), is tried again with the next second's check while the panel is up, and one
// line on stderr for each spell of failures (the kind of failure, no query or screen text); nothing throws.

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "ui/FrameRowsModel.h"
#include "ui/FrameText.h"
#include "vault/Records.h"

namespace tavorin::vault {
class VaultDatabase;
}
namespace tavorin::shell {
class FrameImageCache;
}

namespace tavorin::timeline {

// The found frames as rows for the list of matches. The snippet is the line holding a word of the query,
// so it changes with the query even where the frames stay.
class TimelineResultsModel : public ui::FrameRowsModel {
    Q_OBJECT
    QML_ANONYMOUS

  public:
    enum Role {
        idRole = Qt::UserRole + 1,
        appNameRole,
        appIDRole,
        windowTitleRole,
        titleRole,    // frameTitle()
        captionRole,  // matchCaption()
        snippetRole,  // snippetLine() for the query's words
        timeRole,     // clockTime()
    };
    using FrameRowsModel::FrameRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setResults(std::vector<vault::FrameRecord> frames, QStringList queryTokens);

  private:
    QStringList queryTokens_;
};

class TimelineSearchViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the panel's controller")
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(bool isSearchActive READ isSearchActive NOTIFY searchQueryChanged)
    Q_PROPERTY(QStringList queryTokens READ queryTokens NOTIFY searchQueryChanged)
    // One row per result (TimelineResultsModel's roles).
    Q_PROPERTY(tavorin::timeline::TimelineResultsModel* results READ resultsModel CONSTANT)
    Q_PROPERTY(int resultCount READ resultCount NOTIFY resultsChanged)
    Q_PROPERTY(QString firstResultTime READ firstResultTime NOTIFY resultsChanged)
    Q_PROPERTY(QString lastResultTime READ lastResultTime NOTIFY resultsChanged)
    // Frame ids reach QML as numbers (exact up to 2^53): its type checker knows no 64-bit integer.
    // The selected frame (the result whose id is selected, else the first result), 0 without one.
    Q_PROPERTY(double selectedFrameID READ selectedFrameIDForView NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(double currentProgress READ currentProgress NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedAppName READ selectedAppName NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedAppID READ selectedAppID NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedTime READ selectedTime NOTIFY selectionChanged)
    Q_PROPERTY(QString maskedSecretText READ maskedSecretText NOTIFY selectionChanged)
    Q_PROPERTY(QString counterText READ counterText NOTIFY selectionChanged)
    // The picture of the selected frame, and the frame it belongs to (0 while there is none).
    Q_PROPERTY(QImage selectedImage READ selectedImage NOTIFY selectedImageChanged)
    Q_PROPERTY(double selectedImageFrameID READ selectedImageFrameID NOTIFY selectedImageChanged)
    Q_PROPERTY(bool hasSelectedImage READ hasSelectedImage NOTIFY selectedImageChanged)
    Q_PROPERTY(QSize selectedImageSize READ selectedImageSize NOTIFY selectedImageChanged)
    Q_PROPERTY(QVariantList selectedFrameBoxes READ selectedFrameBoxesVariant NOTIFY selectedFrameBoxesChanged)
    Q_PROPERTY(bool copiedFeedback READ copiedFeedback NOTIFY copiedFeedbackChanged)
    Q_PROPERTY(bool pinnedFeedback READ pinnedFeedback NOTIFY pinnedFeedbackChanged)
    Q_PROPERTY(int focusTrigger READ focusTrigger NOTIFY focusTriggerChanged)
    Q_PROPERTY(bool hasScreenRecordingPermission READ hasScreenRecordingPermission WRITE
                   setHasScreenRecordingPermission NOTIFY hasScreenRecordingPermissionChanged)
    // 0 permission prompt, 1 no match, 2 nothing recorded, 3 the vault could not be read (EmptyState).
    Q_PROPERTY(int emptyState READ emptyState NOTIFY emptyStateChanged)

  public:
    static constexpr std::chrono::milliseconds kDebounce{35};
    static constexpr std::chrono::milliseconds kCopiedFeedback{1200};
    static constexpr std::chrono::milliseconds kPinnedFeedback{1100};
    // How often an open panel looks for frames stored since its last read (and retries a failed one).
    static constexpr std::chrono::milliseconds kFollowInterval{1000};
    static constexpr int kSearchLimit = 50;
    static constexpr int kRecentLimit = 60;
    // Queries of at most this many characters list the newest frames with a word that starts so.
    static constexpr int kShortQueryCharacters = 2;

    using ClipboardWriter = std::function<void(const QString&)>;

    // `imageCache` defaults to the process's shared cache, `delays` to Qt timers, `clipboard` to the
    // desktop's clipboard; tests inject their own.
    explicit TimelineSearchViewModel(std::shared_ptr<vault::VaultDatabase> database,
                                     shell::FrameImageCache* imageCache = nullptr,
                                     ui::DelayScheduler delays = {}, ClipboardWriter clipboard = {},
                                     QObject* parent = nullptr);
    ~TimelineSearchViewModel() override;

    const std::shared_ptr<vault::VaultDatabase>& database() const { return database_; }
    shell::FrameImageCache& imageCache() const { return *imageCache_; }

    QString searchQuery() const { return searchQuery_; }
    // Every assignment, also of the same text, schedules the query (debounced unless empty).
    void setSearchQuery(const QString& query);
    bool isSearchActive() const;
    QStringList queryTokens() const;

    const std::vector<vault::FrameRecord>& results() const { return resultsModel_.rows(); }
    TimelineResultsModel* resultsModel() { return &resultsModel_; }
    int resultCount() const { return int(results().size()); }
    QString firstResultTime() const;
    QString lastResultTime() const;
    // The result with this id (for thumbnails), nothing when it is not among the results.
    const vault::FrameRecord* result(std::int64_t id) const;
    // Text length (grapheme clusters) of each result, in result order: the scrubber's bar heights.
    const std::vector<int>& resultTextLengths() const { return textLengths_; }

    std::optional<std::int64_t> selectedFrameIDValue() const { return selectedFrameID_; }
    // Every assignment, also of the same id, reloads the picture (and the boxes while searching).
    void setSelectedFrameID(std::optional<std::int64_t> id);
    const vault::FrameRecord* selectedFrame() const;
    qint64 selectedFrameIDForView() const;
    bool hasSelection() const { return selectedFrame() != nullptr; }
    int selectedIndex() const;
    double currentProgress() const;
    QString selectedTitle() const;
    QString selectedAppName() const;
    QString selectedAppID() const;
    QString selectedTime() const;
    QString maskedSecretText() const;
    QString counterText() const;

    QImage selectedImage() const { return selectedImage_; }
    qint64 selectedImageFrameID() const { return selectedImageFrameID_; }
    bool hasSelectedImage() const { return !selectedImage_.isNull(); }
    QSize selectedImageSize() const { return selectedImage_.size(); }
    const std::vector<vault::OCRLineBox>& selectedFrameBoxes() const { return selectedFrameBoxes_; }
    QVariantList selectedFrameBoxesVariant() const;

    bool copiedFeedback() const { return copiedFeedback_; }
    bool pinnedFeedback() const { return pinnedFeedback_; }
    int focusTrigger() const { return focusTrigger_; }
    bool hasScreenRecordingPermission() const { return hasPermission_; }
    void setHasScreenRecordingPermission(bool value);
    int emptyState() const;

    // Starts a query and returns at once; the answer is applied later on the GUI thread. A typed query
    // waits 35 ms first (each keystroke restarts the wait), an empty one and an `immediate` one do not.
    void scheduleQuery(std::optional<std::int64_t> preferredFrameID, bool immediate);
    // Each showing of the panel: with a frame id, clears the query; runs the query at once and selects
    // the frame (fetched from the vault when it is not among the results).
    void reloadAll(std::optional<std::int64_t> focusingFrameID);
    // On while the panel is shown: see the class comment. Off stops the checks at once.
    void setFollowsNewFrames(bool on);
    bool followsNewFrames() const { return followTick_ != nullptr; }
    // The last applied list is not the vault's answer but a failed read's empty one.
    bool lastReadFailed() const { return readFailed_; }
    Q_INVOKABLE void stepSelection(int delta);
    std::optional<vault::FrameRecord> frameAtProgress(double progress) const;
    Q_INVOKABLE void selectByProgress(double progress);
    Q_INVOKABLE void selectFrame(qint64 id);
    Q_INVOKABLE void copySelectedText();
    void triggerPinnedFeedback();
    void raiseFocusTrigger();

    // How many list fetches reached the vault (the debounce lets a burst of keystrokes through once).
    int fetchesStarted() const { return fetchesStarted_.load(); }

  signals:
    void searchQueryChanged();
    void resultsChanged();
    void selectionChanged();
    void selectedImageChanged();
    void selectedFrameBoxesChanged();
    void copiedFeedbackChanged();
    void pinnedFeedbackChanged();
    void focusTriggerChanged();
    void hasScreenRecordingPermissionChanged();
    void emptyStateChanged();
    // A query's answer has been applied (tests and the panel wait for it).
    void queryApplied();

  private:
    struct FetchResult {
        std::vector<vault::FrameRecord> frames;
        bool failed = false;  // the list (not the focused frame) could not be read
    };
    // `typed`: the query comes from a keystroke (not a reload), so the next may add to it.
    void runFetch(std::uint64_t generation, QString trimmed, std::optional<std::int64_t> preferredFrameID,
                  std::stop_token stop, bool typed);
    void applyResult(std::vector<vault::FrameRecord> frames, std::optional<std::int64_t> preferredFrameID);
    // The vault's weighing of the current query's words before its last, for the next word's letters
    // (until `stop`); nothing for a query too short to have them. Runs on a pool thread.
    std::function<void()> weighingForNextWord(std::stop_token stop) const;
    void loadSelectedImage();
    void followNewFrames();
    void updateEmptyState();
    void setSelectedImage(QImage image, qint64 frameID);
    void setSelectedFrameBoxes(std::vector<vault::OCRLineBox> boxes);
    void raiseFeedback(bool& flag, void (TimelineSearchViewModel::*changed)(), std::chrono::milliseconds duration);

    std::shared_ptr<vault::VaultDatabase> database_;
    shell::FrameImageCache* imageCache_;
    ui::DelayScheduler delays_;
    ClipboardWriter clipboard_;

    QString searchQuery_;
    TimelineResultsModel resultsModel_;
    std::vector<int> textLengths_;
    std::optional<std::int64_t> selectedFrameID_;
    QImage selectedImage_;
    qint64 selectedImageFrameID_ = 0;
    std::int64_t boxesFrameID_ = 0;
    std::vector<vault::OCRLineBox> selectedFrameBoxes_;
    bool copiedFeedback_ = false;
    bool pinnedFeedback_ = false;
    int focusTrigger_ = 0;
    bool hasPermission_ = true;
    int lastEmptyState_ = -1;

    // After a typed query's answer, the vault weighs its words before the last for the next letters
    // (VaultDatabase::weighWordsBeforeLast) until the next keystroke stops it; the selected frame's line
    // boxes, read under the same lock, are read first.
    std::function<void()> weighingAfterBoxes_;

    std::uint64_t queryGeneration_ = 0;
    // The trimmed text of the latest query scheduled (what its read asks or its answer answers).
    QString queryTrimmed_;
    // A query is scheduled or reading and its answer not yet applied.
    bool queryPending_ = false;
    bool readFailed_ = false;
    // The vault's stored-frame count when the last list read began.
    std::uint64_t storedAtLastRead_ = 0;
    std::unique_ptr<ui::DelayedCall> followTick_;
    // The check running now, kept until the next one: a timer is not destroyed inside its own call.
    std::unique_ptr<ui::DelayedCall> spentFollowTick_;
    // Stops the vault read of the latest query when a newer one replaces it.
    std::stop_source queryStop_;
    std::uint64_t imageGeneration_ = 0;
    std::unique_ptr<ui::DelayedCall> debounce_;
    // Feedback notices are never cut short by a later one: each keeps its own timer until it fires.
    struct FeedbackCall {
        std::shared_ptr<bool> fired;
        std::unique_ptr<ui::DelayedCall> call;
    };
    std::list<FeedbackCall> feedbackCalls_;
    std::atomic<int> fetchesStarted_{0};
    // Set while list reads fail (shared with the reads in flight): a failure is told once until a read
    // succeeds again.
    std::shared_ptr<std::atomic<bool>> readFailing_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tavorin::timeline
