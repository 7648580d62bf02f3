#include "ui/LineTextLayout.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavorin::ui {

namespace {

std::vector<int> graphemeBoundaries(const QString& text) {
    std::vector<int> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary()) boundaries.push_back(static_cast<int>(at));
    if (boundaries.empty() || boundaries.back() != text.size()) boundaries.push_back(static_cast<int>(text.size()));
    return boundaries;
}

qreal countGraphemes(const QString& text) { return static_cast<qreal>(graphemeBoundaries(text).size() - 1); }

}  // namespace

LineTextLayout::LineTextLayout(const std::vector<vault::OCRLineBox>& boxes, const Measure& measureIn) {
    const Measure measure = measureIn ? measureIn : Measure(countGraphemes);
    for (const vault::OCRLineBox& box : boxes) {
        Line line;
        line.text = QString::fromStdString(box.text).trimmed();
        line.box = QRectF(box.x, box.y, box.width, box.height);
        if (line.text.isEmpty() || !(box.width > 0) || !(box.height > 0) || !std::isfinite(box.x) ||
            !std::isfinite(box.y))
            continue;
        line.boundaries = graphemeBoundaries(line.text);
        const qreal whole = std::max<qreal>(measure(line.text), 1e-9);
        for (int b : line.boundaries) line.fractions.push_back(std::clamp(measure(line.text.left(b)) / whole, 0.0, 1.0));
        line.fractions.back() = 1.0;
        lines_.push_back(std::move(line));
    }
}

QRectF LineTextLayout::lineRect(int line, const QSizeF& stage) const {
    const QRectF& b = at(line).box;
    return QRectF(b.x() * stage.width(), b.y() * stage.height(), b.width() * stage.width(), b.height() * stage.height());
}

size_t LineTextLayout::boundaryIndex(const Line& line, int offset) const {
    const auto it = std::lower_bound(line.boundaries.begin(), line.boundaries.end(), offset);
    return static_cast<size_t>(std::min<std::ptrdiff_t>(it - line.boundaries.begin(),
                                                        static_cast<std::ptrdiff_t>(line.boundaries.size()) - 1));
}

qreal LineTextLayout::caretX(const TextPosition& position, const QSizeF& stage) const {
    const Line& line = at(position.line);
    const QRectF rect = lineRect(position.line, stage);
    return rect.left() + line.fractions[boundaryIndex(line, position.offset)] * rect.width();
}

std::optional<TextPosition> LineTextLayout::positionOnText(const QPointF& point, const QSizeF& stage, qreal slop) const {
    for (int i = 0; i < lineCount(); ++i) {
        if (lineRect(i, stage).adjusted(-slop, -slop, slop, slop).contains(point)) {
            const TextPosition nearest = nearestPosition(point, stage);
            return TextPosition{i, nearest.line == i ? nearest.offset : 0};
        }
    }
    return std::nullopt;
}

TextPosition LineTextLayout::nearestPosition(const QPointF& point, const QSizeF& stage) const {
    if (isEmpty()) return {};
    int best = 0;
    qreal bestVertical = std::numeric_limits<qreal>::max(), bestHorizontal = bestVertical;
    for (int i = 0; i < lineCount(); ++i) {
        const QRectF r = lineRect(i, stage);
        const qreal vertical = point.y() < r.top() ? r.top() - point.y() : std::max<qreal>(point.y() - r.bottom(), 0);
        const qreal horizontal = point.x() < r.left() ? r.left() - point.x() : std::max<qreal>(point.x() - r.right(), 0);
        if (vertical < bestVertical || (vertical == bestVertical && horizontal < bestHorizontal)) {
            best = i;
            bestVertical = vertical;
            bestHorizontal = horizontal;
        }
    }
    const Line& line = at(best);
    const QRectF r = lineRect(best, stage);
    const qreal fraction = r.width() > 0 ? (point.x() - r.left()) / r.width() : 0;
    size_t nearest = 0;
    for (size_t k = 1; k < line.fractions.size(); ++k)
        if (std::abs(line.fractions[k] - fraction) < std::abs(line.fractions[nearest] - fraction)) nearest = k;
    return {best, line.boundaries[nearest]};
}

TextRange LineTextLayout::wordAt(const TextPosition& position) const {
    if (isEmpty()) return {};
    const Line& line = at(position.line);
    const int size = static_cast<int>(line.text.size());
    std::vector<int> bounds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, line.text);
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary()) bounds.push_back(static_cast<int>(at));
    if (bounds.empty() || bounds.back() != size) bounds.push_back(size);
    // The segment the caret's character is in; at the end of the line, the last one.
    const int offset = std::clamp(position.offset, 0, std::max(size - 1, 0));
    size_t i = 0;
    while (i + 2 < bounds.size() && bounds[i + 1] <= offset) ++i;
    return {{position.line, bounds[i]}, {position.line, bounds[i + 1 < bounds.size() ? i + 1 : i]}};
}

TextRange LineTextLayout::lineRange(int line) const {
    return {{line, 0}, {line, static_cast<int>(at(line).text.size())}};
}

TextRange LineTextLayout::everything() const {
    if (isEmpty()) return {};
    return {{0, 0}, {lineCount() - 1, static_cast<int>(lines_.back().text.size())}};
}

QString LineTextLayout::text(const TextRange& rangeIn) const {
    const TextRange range = rangeIn.ordered();
    if (range.isEmpty() || isEmpty()) return {};
    QStringList parts;
    for (int i = range.start.line; i <= range.end.line && i < lineCount(); ++i) {
        const QString& text = at(i).text;
        const int from = i == range.start.line ? range.start.offset : 0;
        const int to = i == range.end.line ? range.end.offset : static_cast<int>(text.size());
        parts << text.mid(from, std::max(to - from, 0));
    }
    return parts.join(QLatin1Char('\n'));
}

std::vector<QRectF> LineTextLayout::selectionRects(const TextRange& rangeIn, const QSizeF& stage) const {
    const TextRange range = rangeIn.ordered();
    std::vector<QRectF> rects;
    if (range.isEmpty() || isEmpty()) return rects;
    for (int i = range.start.line; i <= range.end.line && i < lineCount(); ++i) {
        const QRectF line = lineRect(i, stage);
        const qreal left = i == range.start.line ? caretX(range.start, stage) : line.left();
        const qreal right = i == range.end.line ? caretX(range.end, stage) : line.right();
        if (right > left) rects.emplace_back(left, line.top(), right - left, line.height());
    }
    return rects;
}

}  // namespace tavorin::ui
