#pragma once

// The rules of the timeline panel that do not need a window: query words, the selection's place on the
// strip, the texts the panel shows, the scrubber's geometry, which key does what, the wheel, and where the
// panel opens. Pure functions of their arguments; any thread.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "vault/Records.h"

namespace tavorin::timeline {

// ---- query ----

// The query without leading and trailing white space and line breaks.
QString trimmedQuery(const QString& query);
// True when the trimmed query is not empty.
bool isSearchActive(const QString& query);
// The query lower-cased and cut at every character that is not a letter, mark or number; pieces shorter
// than 2 characters dropped; order and repeats kept. The words the views mark in a frame.
QStringList queryTokens(const QString& query);

// ---- the selection on the strip ----

// 1 with fewer than 2 results, else (count − 1 − selectedIndex) ÷ (count − 1): the first result sits at
// 1, the last at 0.
double currentProgress(int count, int selectedIndex);
// The result index at a strip position: clamped to 0…1 (not a number counts as 0), times count − 1,
// rounded half away from zero to k, answer count − 1 − k. Nothing for an empty list.
std::optional<int> indexAtProgress(int count, double progress);
// The index `delta` steps from `selectedIndex`, held to the list. Nothing for an empty list.
std::optional<int> steppedIndex(int count, int selectedIndex, int delta);

// ---- texts ----

// What "copy" puts on the clipboard: the recognised text as stored, else "<app>: <title>".
std::string frameCopyText(const vault::FrameRecord& record);
// The header's counter: "1 match" / "N matches" while searching, else "<position> of <count>".
QString matchCounterText(bool searching, int count, int selectedIndex);

enum class EmptyState { noPermission, noMatch, nothingRecorded, readFailed };
// The permission prompt wins over everything; then a list the vault could not give (its read failed: it
// says nothing about matches or recorded frames); then a search without results; then an empty vault.
EmptyState emptyStateFor(bool hasScreenRecordingPermission, bool searching, bool readFailed = false);

// The footer's and the placeholder card's title: the window title, or the application name when the
// title is empty (a title of spaces is kept).
QString frameTitle(const vault::FrameRecord& record);
// The masked-secret chip: empty for fewer than 1, "Key hidden" for 1, "N secrets hidden" otherwise.
QString maskedSecretChipText(int maskedSecretCount);
// A capture time as "HH:mm" in the local time zone.
QString clockTime(double capturedAt);

// A match row's text line: the first stored line box, then the first text line, containing a query word
// (as stored, not lower-cased); else the window title; else the application name.
QString snippetLine(const vault::FrameRecord& record, const QStringList& tokens);
// "<app>, <title>", or the application name alone when the title is empty.
QString matchCaption(const vault::FrameRecord& record);
// The number of user-perceived characters (grapheme clusters) of a text.
int graphemeCount(const std::string& text);

// ---- scrubber ----

// 24 bars up to 24 results, one per result up to 72, 72 beyond.
int scrubberBarCount(int resultCount);
// The bar's position on the strip, 0 (left) … 1 (right).
double scrubberBarPosition(int bar, int barCount);
// The result a bar stands for (the last result at the left end, the first at the right); nothing for an
// empty list.
std::optional<int> scrubberBarResultIndex(int bar, int barCount, int resultCount);
// The bar's height: 8 points plus 22 for each 1,400 characters, at most 30; a hovered bar 3 more, at most
// 32. A bar without a frame counts as 40 characters.
double scrubberBarHeight(std::optional<int> textLength, bool hovered);
// Whether a bar at `position` is under the pointer (strictly closer than 0.025).
bool scrubberBarHovered(std::optional<double> hoverFraction, double position);
// A pointer's x in the strip as a fraction 0…1 (the x itself, clamped, on a strip narrower than 1).
double scrubberFraction(double x, double width);
// The playhead's or the hover line's left edge for a fraction of a strip `width` wide.
double scrubberOffset(double fraction, double width);
// The hover bubble's centre: at least 78 points from either end (78 on a strip narrower than 156).
double scrubberBubbleCentre(double hoverOffset, double width);

// ---- keys ----

// One key press as the panel sees it: the modifiers held, Qt's key (the character the layout produced,
// as Qt::Key_A… for Latin letters and the upper-case code point for other letters, or a special key), and
// the X key code of the physical key.
struct PanelKey {
    Qt::KeyboardModifiers modifiers;
    int key = 0;
    quint32 nativeScanCode = 0;
};

// The search field when it has the keyboard (nothing otherwise): its length in UTF-16 units, the caret and
// the length of the selected text.
struct SearchFieldState {
    int length = 0;
    int caret = 0;
    int selectionLength = 0;
};

enum class PanelKeyAction {
    pass,                // the normal dispatch (the field moves its caret, types, …)
    redo,
    paste,
    selectAll,
    cut,
    undo,
    copyFieldSelection,  // the field's selected text
    copyFrameText,       // the selected frame's text
    pin,
    exportPNG,
    clearField,
    escape,
    step,                // `step` results: +1 toward the end of the list, −1 toward its front
};

struct PanelKeyRoute {
    PanelKeyAction action = PanelKeyAction::pass;
    int step = 0;
    bool operator==(const PanelKeyRoute&) const = default;
};

// What a key press does in the panel (Ctrl stands where the other desktop has Command). The letter of a
// shortcut is the one the layout produces; only when the layout produces a letter of another script
// (Cyrillic, Greek, …) does the physical key of a US keyboard decide, so Ctrl+C on AZERTY or Dvorak copies
// wherever the C is, and a Russian layout still has its shortcuts.
PanelKeyRoute routePanelKey(const PanelKey& key, const std::optional<SearchFieldState>& field);

// Whether Left (direction < 0) or Right should move the caret in the field instead of stepping frames: the
// field has the keyboard and holds text, and either text is selected or the caret can move that way.
bool shouldLetTextEditorHandleHorizontalArrow(int direction, const std::optional<SearchFieldState>& field);

// ---- wheel ----

// Whether a wheel event is a horizontal gesture the panel takes: |dx| > |dy| and |dx| > 0.5.
bool isHorizontalScroll(double dx, double dy);

// Turns horizontal wheel travel into selection steps of 24 points each; the remainder waits for the next
// event. Travel that is not a finite number is ignored.
class WheelStepAccumulator {
  public:
    static constexpr double kPointsPerStep = 24;
    int add(double delta);
    void reset() { remainder_ = 0; }
    double remainder() const { return remainder_; }

  private:
    double remainder_ = 0;
};

// ---- placement ----

struct ScreenArea {
    QRect geometry;      // the whole screen, in the desktop's coordinates
    QRect availableGeometry;  // without panels and docks
};

// Where the panel's top-left corner goes: centred on the available area of the screen under the pointer
// (else the primary screen, else the first), 24 points above its centre; nothing without screens.
std::optional<QPoint> panelOrigin(QPoint pointer, const std::vector<ScreenArea>& screens, int primaryIndex,
                                  QSize window);

}  // namespace tavorin::timeline
