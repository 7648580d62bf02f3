#pragma once

// The words on a frame as a person selects them: the frame's recognised lines (text and a rectangle
// normalised to the frame) laid over the picture, with caret positions along each line, hit testing,
// word and line ranges and the text and highlight of a selection.
//
// Carets sit at character (grapheme) boundaries. Where each one falls is estimated from the advance of the
// text before it relative to the whole line, as the recognised line spans its box: close enough to select
// words by eye, without the picture's real glyph positions. Lines keep their recognised order, which is
// the reading order of the frame; a selection runs from one position to another in that order.
//
// A value type, cheap to copy; pure apart from the measuring function. Any thread.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <compare>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "vault/Records.h"

namespace tavorin::ui {

struct TextPosition {
    int line = 0;
    int offset = 0;  // UTF-16 offset into the line's text, at a grapheme boundary
    auto operator<=>(const TextPosition&) const = default;
};

struct TextRange {
    TextPosition start;
    TextPosition end;
    bool isEmpty() const { return start == end; }
    // The same range with start before end.
    TextRange ordered() const { return start <= end ? *this : TextRange{end, start}; }
    bool operator==(const TextRange&) const = default;
};

class LineTextLayout {
  public:
    // How wide a text sets, in any unit (only ratios are used). The default counts graphemes, as if the
    // font were monospaced; the Qt Quick view measures with the UI font.
    using Measure = std::function<qreal(const QString&)>;

    LineTextLayout() = default;
    // Lines with no text (after trimming the line break recognition leaves) or an empty box are left out.
    explicit LineTextLayout(const std::vector<vault::OCRLineBox>& boxes, const Measure& measure = {});

    bool isEmpty() const { return lines_.empty(); }
    int lineCount() const { return static_cast<int>(lines_.size()); }
    const QString& lineText(int line) const { return lines_.at(static_cast<size_t>(line)).text; }
    // The line's box on a stage of `stage` size (origin top left).
    QRectF lineRect(int line, const QSizeF& stage) const;
    // The x of a caret on a stage.
    qreal caretX(const TextPosition& position, const QSizeF& stage) const;

    // The position under `point` when it lies on a line (its box widened by `slop` on every side);
    // none over the picture between lines.
    std::optional<TextPosition> positionOnText(const QPointF& point, const QSizeF& stage, qreal slop = 2) const;
    // The position nearest to `point` anywhere on the stage, for extending a selection by dragging: the line
    // under the point, else the one nearest to it vertically (then horizontally); the caret nearest in x.
    TextPosition nearestPosition(const QPointF& point, const QSizeF& stage) const;

    // The word (or run of spaces or punctuation) around `position`; the whole line; everything.
    TextRange wordAt(const TextPosition& position) const;
    TextRange lineRange(int line) const;
    TextRange everything() const;

    // The selected text: from a partial first line through whole lines to a partial last one, lines joined
    // with "\n". Empty for an empty range.
    QString text(const TextRange& range) const;
    // The highlight of a selection on a stage, one rectangle per line it touches.
    std::vector<QRectF> selectionRects(const TextRange& range, const QSizeF& stage) const;

  private:
    struct Line {
        QString text;
        QRectF box;                    // normalised
        std::vector<int> boundaries;   // grapheme boundaries, 0 … text.size()
        std::vector<qreal> fractions;  // x of each boundary as a fraction of the box width
    };
    const Line& at(int line) const { return lines_.at(static_cast<size_t>(line)); }
    size_t boundaryIndex(const Line& line, int offset) const;
    std::vector<Line> lines_;
};

}  // namespace tavorin::ui
