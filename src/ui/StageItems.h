#pragma once

// The frame stage for Qt Quick panels (the timeline's preview, a desktop pin):
//
//   AspectFitProofStageView {
//       image: viewModel.selectedImage          // QImage
//       frameID: viewModel.selectedFrameID      // the stored frame, for its selectable text
//       highlightBoxes: viewModel.selectedBoxes // list of {text, x, y, width, height}
//       queryTokens: viewModel.queryTokens      // lower-cased by the caller
//       cornerRadius: 12
//       allowsWindowDragOnNonText: true         // a pin moves by its picture
//       onDoubleClicked: …
//   }
//
// GUI thread only, like every QQuickItem.

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QStringList>
#include <QVariantList>

class QMenu;

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ui/DataDetectors.h"
#include "ui/FrameText.h"
#include "ui/LineTextLayout.h"
#include "ui/ProofStage.h"

namespace tavorin::ui {

// QML `LiveTextProofImageView`: draws a frame's picture (aspect fit, clipped to `cornerRadius`) and lays
// the frame's recognised lines over it as selectable text. A person selects by dragging over the words,
// double-clicks a word, copies with Ctrl+C (the selection also becomes the X primary selection); the
// I-beam shows where there is text.
//
// The lines come from a FrameTextSource (the shared one unless set) for `frameID`, 0.18 s after the picture
// last changed, on a worker thread: flipping through frames only loads the text of the one that stays, and
// a late answer never lands on a newer picture. A view without a source shows the picture only.
//
// Links, e-mail addresses, phone numbers and dates in the text (DataDetectors.h) are underlined. A click on
// one (a press and release without a drag) opens a menu with what can be done with it: open the link,
// write to the address or call the number with the desktop's handler, or copy it. The menu waits for the
// double-click time, so a double click selects the word as elsewhere; nothing is ever opened without a
// click on the menu's entry, and only http(s), mailto: and tel: addresses are handed to the desktop.
//
// With `allowsWindowDragOnNonText` the picture is also a handle: pressing where there is no text (or
// anywhere with Ctrl or Alt held) and dragging moves the window, and a double click there emits
// `doubleClicked` instead. Without it, presses off the text pass through to the items below.
class LiveTextContainer : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(LiveTextProofImageView)
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    // A number as QML has them (exact up to 2^53, far beyond any frame id); its type checker knows no
    // 64-bit integer.
    Q_PROPERTY(double frameID READ frameID WRITE setFrameID NOTIFY frameIDChanged)
    Q_PROPERTY(bool allowsWindowDragOnNonText READ allowsWindowDragOnNonText WRITE setAllowsWindowDragOnNonText
                   NOTIFY allowsWindowDragOnNonTextChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(bool hasText READ hasText NOTIFY textLayoutChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged)
    Q_PROPERTY(int dataItemCount READ dataItemCount NOTIFY textLayoutChanged)

  public:
    // A detected item and the line of the layout it is on.
    struct DataItem {
        int line = 0;
        DetectedData data;
    };
    // Hands an address to the desktop; QDesktopServices::openUrl unless a test sets its own.
    using UrlOpener = std::function<bool(const QUrl&)>;

    // How long a picture must stay before its text is loaded.
    static constexpr std::chrono::milliseconds kSettleDelay{180};

    explicit LiveTextContainer(QQuickItem* parent = nullptr);
    ~LiveTextContainer() override;

    QImage image() const { return image_; }
    // A picture with the same data as the one shown (the same QImage or a copy of it) changes nothing.
    void setImage(const QImage& image);
    qint64 frameID() const { return frameID_; }
    void setFrameID(qint64 frameID);
    bool allowsWindowDragOnNonText() const { return allowsDrag_; }
    void setAllowsWindowDragOnNonText(bool allows);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);

    bool hasText() const { return !layout_.isEmpty(); }
    const LineTextLayout& textLayout() const { return layout_; }
    QString selectedText() const;
    TextRange selection() const { return selection_; }
    // Where the picture (and so the text) is drawn inside the item.
    QRectF pictureRect() const;

    const std::vector<DataItem>& dataItems() const { return dataItems_; }
    int dataItemCount() const { return static_cast<int>(dataItems_.size()); }
    // Where an item is drawn (its underlined words), in item coordinates; empty for an unknown index.
    QRectF dataItemRect(int index) const;
    // Copies an item, or hands its address to the desktop when that address is one that may leave the
    // application (isSafeToOpen). False when nothing was done.
    bool performDataAction(int index, DataAction action);
    void setUrlOpener(UrlOpener opener);
    // The menu of the item clicked last, while it is open.
    QMenu* dataMenu() const;

    Q_INVOKABLE void copySelection() const;
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();

    // For this view only: its own text source and delay scheduler (tests inject both).
    void setTextSource(std::shared_ptr<FrameTextSource> source);
    void setDelayScheduler(DelayScheduler scheduler);
    // How many text loads were started (each settled picture with a frame starts one).
    int loadsStarted() const { return loadsStarted_; }

    void paint(QPainter* painter) override;

  signals:
    void imageChanged();
    void frameIDChanged();
    void allowsWindowDragOnNonTextChanged();
    void cornerRadiusChanged();
    void textLayoutChanged();
    void selectionChanged();
    void doubleClicked();
    // A click on a detected item; its menu follows after the double-click time unless a second click comes.
    void dataItemClicked(int index);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseUngrabEvent() override;

  private:
    void restartTextLoad();
    void settled(std::uint64_t generation);
    void applyLayout(std::uint64_t generation, LineTextLayout layout, std::vector<DataItem> items);
    void setSelection(const TextRange& range);
    // The text under a point in item coordinates, unless Ctrl or Alt makes the press a window drag.
    std::optional<TextPosition> textUnder(const QPointF& point) const;
    // The detected item under a point in item coordinates.
    std::optional<int> dataItemAt(const QPointF& point) const;
    void showDataMenu(int index, QPoint globalPosition);
    QPointF toStage(const QPointF& point) const;
    std::shared_ptr<FrameTextSource> source() const;

    QImage image_;
    qint64 frameID_ = 0;
    bool allowsDrag_ = false;
    qreal cornerRadius_ = 0;

    LineTextLayout layout_;
    TextRange selection_;
    std::uint64_t generation_ = 0;
    std::unique_ptr<DelayedCall> pending_;
    std::shared_ptr<FrameTextSource> ownSource_;
    DelayScheduler scheduler_;
    int loadsStarted_ = 0;

    std::vector<DataItem> dataItems_;
    std::optional<int> pressedItem_;
    std::unique_ptr<DelayedCall> pendingMenu_;
    UrlOpener urlOpener_;
    QPointer<QMenu> dataMenu_;

    // windowManagerMove: the window manager was asked to move the window from the press on.
    enum class Gesture { none, selecting, pendingMove, manualMove, windowManagerMove };
    Gesture gesture_ = Gesture::none;
    QPointF pressScenePos_;
    QPoint pressGlobalPos_;
    QPoint windowStartPos_;
};

// The match marks over a stage; takes no input.
class MatchMarksItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS
  public:
    explicit MatchMarksItem(QQuickItem* parent = nullptr);
    void setMarks(std::vector<OCRLineBox> matched, qreal cornerRadius);
    void paint(QPainter* painter) override;

  private:
    std::vector<OCRLineBox> matched_;
    qreal cornerRadius_ = 0;
};

// QML `AspectFitProofStageView`: the stage. It fits the picture's aspect ratio into its own size (centred,
// letterboxed), holds the picture with its selectable text, and, only while some box matches a query
// token, a mark layer above it that lets every press through to the text below.
class AspectFitProofStageItem : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(AspectFitProofStageView)
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    // A number as QML has them (exact up to 2^53, far beyond any frame id); its type checker knows no
    // 64-bit integer.
    Q_PROPERTY(double frameID READ frameID WRITE setFrameID NOTIFY frameIDChanged)
    Q_PROPERTY(QVariantList highlightBoxes READ highlightBoxesVariant WRITE setHighlightBoxesVariant NOTIFY
                   highlightBoxesChanged)
    Q_PROPERTY(QStringList queryTokens READ queryTokens WRITE setQueryTokens NOTIFY queryTokensChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(bool allowsWindowDragOnNonText READ allowsWindowDragOnNonText WRITE setAllowsWindowDragOnNonText
                   NOTIFY allowsWindowDragOnNonTextChanged)
    Q_PROPERTY(int matchCount READ matchCount NOTIFY matchesChanged)
    Q_PROPERTY(tavorin::ui::LiveTextContainer* textView READ textView CONSTANT)

  public:
    explicit AspectFitProofStageItem(QQuickItem* parent = nullptr);

    QImage image() const { return text_->image(); }
    void setImage(const QImage& image);
    qint64 frameID() const { return text_->frameID(); }
    void setFrameID(qint64 frameID) { text_->setFrameID(frameID); }
    const std::vector<OCRLineBox>& highlightBoxes() const { return boxes_; }
    void setHighlightBoxes(std::vector<OCRLineBox> boxes);
    QVariantList highlightBoxesVariant() const { return lineBoxesToVariant(boxes_); }
    void setHighlightBoxesVariant(const QVariantList& boxes) { setHighlightBoxes(lineBoxesFromVariant(boxes)); }
    QStringList queryTokens() const { return tokens_; }
    void setQueryTokens(const QStringList& tokens);
    qreal cornerRadius() const { return text_->cornerRadius(); }
    void setCornerRadius(qreal radius);
    bool allowsWindowDragOnNonText() const { return text_->allowsWindowDragOnNonText(); }
    void setAllowsWindowDragOnNonText(bool allows) { text_->setAllowsWindowDragOnNonText(allows); }

    int matchCount() const { return static_cast<int>(matched_.size()); }
    const std::vector<OCRLineBox>& matched() const { return matched_; }
    LiveTextContainer* textView() const { return text_; }
    // The mark layer, none while nothing matches.
    MatchMarksItem* marksLayer() const { return marks_; }

  signals:
    void imageChanged();
    void frameIDChanged();
    void highlightBoxesChanged();
    void queryTokensChanged();
    void cornerRadiusChanged();
    void allowsWindowDragOnNonTextChanged();
    void matchesChanged();
    void doubleClicked();

  protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

  private:
    void relayout();
    void rematch();

    LiveTextContainer* text_ = nullptr;
    MatchMarksItem* marks_ = nullptr;
    std::vector<OCRLineBox> boxes_;
    QStringList tokens_;
    std::vector<OCRLineBox> matched_;
};

}  // namespace tavorin::ui
