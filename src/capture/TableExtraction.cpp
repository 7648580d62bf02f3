#include "capture/TableExtraction.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "capture/FrameSecretMasker.h"
#include "capture/OCREngine.h"
#include "privacy/LineSecrets.h"
#include "privacy/PrivacyFilter.h"
#include "util/Text.h"

namespace tavorin::capture {

namespace {

// All distances are multiples of the height of the table's text (a row's extent, ascenders to
// descenders), so the rules hold at any font size and screen scale.
//
// Two words further apart than this leave a gap a column can start in. A space in a monospaced font
// (a terminal) is about 0.6 of that height apart ink to ink, in a proportional font about 0.3: one
// space between columns of a terminal is enough, one space of prose is not.
constexpr double kColumnGap = 0.45;
// Rows of one table are at most this far apart (ink to ink): the cells of a web page's table are padded
// to three times the height of their capitals and more.
constexpr double kRowGap = 4.0;
// Rows of one table are set in one size: a row at most this much taller or lower than the first.
constexpr double kHeightRatio = 1.7;
// Evidence of a layout made for alignment, between two neighbouring columns: a gap this wide in every
// row, or gaps whose widths differ by this much from row to row.
constexpr double kWideGap = 1.0;
constexpr double kPaddingChange = 0.5;
// Cells hold a few words; a line of prose split at a gap holds many.
constexpr double kMeanWordsPerCell = 3.0;
constexpr std::size_t kMostWordsInACell = 12;

struct Word {
    std::size_t index = 0;  // into the input
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    double height() const { return y1 - y0; }
    double centerX() const { return (x0 + x1) / 2; }
    double centerY() const { return (y0 + y1) / 2; }
};

struct Row {
    std::vector<Word> words;  // left to right
    double top = 0, bottom = 0;
    double height() const { return bottom - top; }
};

struct Span {
    double x0 = 0, x1 = 0;
};

// Words that share a line across the frame. Words are taken in the order of their vertical centres and
// join the recent row whose band they overlap by at least half of the lower of the two heights.
std::vector<Row> groupRows(const std::vector<OCRWordBox>& input, int width, int height) {
    std::vector<Word> words;
    words.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const OCRWordBox& w = input[i];
        if (w.text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        Word word{i, w.rect.x * width, w.rect.maxX() * width, w.rect.y * height, w.rect.maxY() * height};
        if (word.x1 <= word.x0 || word.y1 <= word.y0) continue;
        words.push_back(word);
    }
    std::stable_sort(words.begin(), words.end(),
                     [](const Word& a, const Word& b) { return a.centerY() < b.centerY(); });

    struct Band {
        double sumTop = 0, sumBottom = 0;
        int count = 0;
        double top() const { return sumTop / count; }
        double bottom() const { return sumBottom / count; }
    };
    std::vector<Row> rows;
    std::vector<Band> bands;
    for (const Word& word : words) {
        std::size_t best = rows.size();
        double bestOverlap = 0;
        // Only the last few rows can still reach down to a word further down the frame.
        const std::size_t first = rows.size() > 4 ? rows.size() - 4 : 0;
        for (std::size_t r = first; r < rows.size(); ++r) {
            const double top = bands[r].top(), bottom = bands[r].bottom();
            const double overlap = std::min(word.y1, bottom) - std::max(word.y0, top);
            const double lower = std::min(word.height(), bottom - top);
            if (lower <= 0) continue;
            const double share = overlap / lower;
            if (share >= 0.5 && share > bestOverlap) {
                best = r;
                bestOverlap = share;
            }
        }
        if (best == rows.size()) {
            rows.emplace_back();
            bands.emplace_back();
        }
        rows[best].words.push_back(word);
        bands[best].sumTop += word.y0;
        bands[best].sumBottom += word.y1;
        ++bands[best].count;
    }
    for (Row& row : rows) {
        std::stable_sort(row.words.begin(), row.words.end(), [](const Word& a, const Word& b) { return a.x0 < b.x0; });
        // The band most of its words share: a stray box (a full stop read twice the line's height) neither
        // makes the row taller nor moves it.
        std::vector<double> tops, bottoms;
        for (const Word& w : row.words) {
            tops.push_back(w.y0);
            bottoms.push_back(w.y1);
        }
        const auto middle = [](std::vector<double>& v) {
            std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        row.top = middle(tops);
        row.bottom = std::max(middle(bottoms), row.top + 1);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.top < b.top; });
    return rows;
}

// The horizontal extents that words of the rows cover, joined where less than `gap` apart: the columns.
std::vector<Span> columnsOf(const std::vector<const Row*>& rows, double gap) {
    std::vector<Span> spans;
    for (const Row* row : rows)
        for (const Word& w : row->words) spans.push_back({w.x0, w.x1});
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.x0 < b.x0; });
    std::vector<Span> merged;
    for (const Span& s : spans) {
        if (!merged.empty() && s.x0 - merged.back().x1 < gap) {
            merged.back().x1 = std::max(merged.back().x1, s.x1);
        } else {
            merged.push_back(s);
        }
    }
    return merged;
}

std::size_t columnOf(const Word& word, const std::vector<Span>& columns);

// The columns of the rows: their words' extents (columnsOf), where a column that fewer than half of the
// rows have words in joins the neighbour it is nearer to. It is a cell's words spaced as far apart as
// columns are (one space in a terminal), not a column of its own.
std::vector<Span> tableColumns(const std::vector<const Row*>& rows, double gap) {
    std::vector<Span> columns = columnsOf(rows, gap);
    while (columns.size() > 1) {
        std::vector<std::size_t> filled(columns.size(), 0);
        for (const Row* row : rows) {
            std::vector<bool> has(columns.size(), false);
            for (const Word& w : row->words) has[columnOf(w, columns)] = true;
            for (std::size_t c = 0; c < columns.size(); ++c) filled[c] += has[c] ? 1 : 0;
        }
        const auto weakest = std::min_element(filled.begin(), filled.end());
        if (*weakest * 2 >= rows.size()) break;
        const auto w = static_cast<std::size_t>(weakest - filled.begin());
        // It joins the neighbour whose cells are empty in its rows (a heading set to the left of its cell
        // above figures set to the right), else the nearer one (the last words of a long cell).
        bool leftShares = false, rightShares = false;
        for (const Row* row : rows) {
            bool here = false, left = false, right = false;
            for (const Word& word : row->words) {
                const std::size_t c = columnOf(word, columns);
                here = here || c == w;
                left = left || (w > 0 && c == w - 1);
                right = right || c == w + 1;
            }
            leftShares = leftShares || (here && left);
            rightShares = rightShares || (here && right);
        }
        const double leftGap = w > 0 ? columns[w].x0 - columns[w - 1].x1 : -1;
        const double rightGap = w + 1 < columns.size() ? columns[w + 1].x0 - columns[w].x1 : -1;
        bool toLeft = rightGap < 0 || (leftGap >= 0 && leftGap <= rightGap);
        if (leftGap >= 0 && rightGap >= 0 && leftShares != rightShares) toLeft = !leftShares;
        const std::size_t into = toLeft ? w - 1 : w + 1;
        columns[into].x0 = std::min(columns[into].x0, columns[w].x0);
        columns[into].x1 = std::max(columns[into].x1, columns[w].x1);
        columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(w));
    }
    return columns;
}

// A word of the row that reaches over the gap between two columns: a line that is not laid out in them.
bool crossesColumns(const Row& row, const std::vector<Span>& columns) {
    for (const Word& w : row.words)
        for (std::size_t c = 0; c + 1 < columns.size(); ++c)
            if (w.x0 < columns[c].x1 && w.x1 > columns[c + 1].x0) return true;
    return false;
}

std::size_t columnOf(const Word& word, const std::vector<Span>& columns) {
    const double c = word.centerX();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (c <= columns[i].x1) return i;
    return columns.empty() ? 0 : columns.size() - 1;
}

std::size_t filledColumns(const Row& row, const std::vector<Span>& columns) {
    std::vector<bool> filled(columns.size(), false);
    for (const Word& w : row.words) filled[columnOf(w, columns)] = true;
    return static_cast<std::size_t>(std::count(filled.begin(), filled.end(), true));
}

struct Run {
    std::size_t start = 0, end = 0;  // rows [start, end)
    double textHeight = 0;
    std::size_t rowCount() const { return end - start; }
};

// The rows from `start` down that keep at least two columns between them, each row with words in two of
// them. Once a run has its minimum of rows, a row with a word over the gap between two of its columns ends
// it (a line of text under a table is not one of its rows).
Run extendRun(const std::vector<Row>& rows, std::size_t start) {
    Run run{start, start + 1, rows[start].height()};
    const double h = run.textHeight;
    std::vector<const Row*> members{&rows[start]};
    std::vector<Span> columns = tableColumns(members, kColumnGap * h);
    if (columns.size() < static_cast<std::size_t>(TableExtraction::kMinimumColumns)) return run;
    double widestGap = 0;
    for (std::size_t k = start + 1; k < rows.size(); ++k) {
        const Row& row = rows[k];
        const double gap = row.top - rows[k - 1].bottom;
        if (gap > kRowGap * h) break;
        // Rows of a table follow each other at one pace: a gap far wider than those before starts something
        // else (another table under this one).
        if (run.rowCount() >= 2 && gap > std::max(2 * widestGap, widestGap + h)) break;
        if (row.height() > kHeightRatio * h || row.height() * kHeightRatio < h) break;
        if (run.rowCount() >= static_cast<std::size_t>(TableExtraction::kMinimumRows) && crossesColumns(row, columns))
            break;
        members.push_back(&row);
        std::vector<Span> joined = tableColumns(members, kColumnGap * h);
        const bool keepsColumns =
            joined.size() >= static_cast<std::size_t>(TableExtraction::kMinimumColumns) &&
            std::all_of(members.begin(), members.end(), [&](const Row* r) { return filledColumns(*r, joined) >= 2; });
        if (!keepsColumns) break;
        columns = std::move(joined);
        run.end = k + 1;
        widestGap = std::max(widestGap, gap);
    }
    return run;
}

bool isNumber(const std::string& s, long& value) {
    if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = std::strtol(s.c_str(), nullptr, 10);
    return true;
}

// A run's rows cut into cells, or nothing when the rows are not a table (see the header).
std::optional<RecognizedTable> tableOf(const std::vector<Row>& allRows, const Run& run,
                                       const std::vector<OCRWordBox>& input) {
    if (run.rowCount() < static_cast<std::size_t>(TableExtraction::kMinimumRows)) return std::nullopt;
    const double h = run.textHeight;
    std::vector<Row> rows(allRows.begin() + static_cast<std::ptrdiff_t>(run.start),
                          allRows.begin() + static_cast<std::ptrdiff_t>(run.end));
    auto pointers = [&] {
        std::vector<const Row*> out;
        for (const Row& r : rows) out.push_back(&r);
        return out;
    };
    // An editor's gutter: every row starts with a number, counting up by one.
    bool gutter = true;
    long previous = 0;
    for (std::size_t r = 0; gutter && r < rows.size(); ++r) {
        long value = 0;
        gutter = rows[r].words.size() > 1 && isNumber(input[rows[r].words.front().index].text, value) &&
                 (r == 0 || value == previous + 1);
        previous = value;
    }
    if (gutter)
        for (Row& r : rows) r.words.erase(r.words.begin());
    const std::vector<Span> columns = tableColumns(pointers(), kColumnGap * h);
    if (columns.size() < static_cast<std::size_t>(TableExtraction::kMinimumColumns)) return std::nullopt;

    RecognizedTable table;
    std::vector<std::size_t> filledRows(columns.size(), 0);
    std::size_t filledCells = 0, wordsInCells = 0;
    // Per gap between neighbouring columns: the width of the gap in each row that has words on both sides.
    std::vector<std::vector<double>> gaps(columns.size() - 1);
    for (const Row& row : rows) {
        std::vector<RecognizedTable::Cell> cells(columns.size());
        std::vector<double> left(columns.size(), 0), right(columns.size(), 0);
        for (const Word& w : row.words) {
            const std::size_t c = columnOf(w, columns);
            if (cells[c].empty()) {
                left[c] = w.x0;
                right[c] = w.x1;
            } else {
                left[c] = std::min(left[c], w.x0);
                right[c] = std::max(right[c], w.x1);
            }
            cells[c].push_back(input[w.index]);
        }
        std::size_t filled = 0;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (cells[c].empty()) continue;
            ++filled;
            ++filledRows[c];
            if (cells[c].size() > kMostWordsInACell) return std::nullopt;
            wordsInCells += cells[c].size();
        }
        if (filled < 2) return std::nullopt;
        filledCells += filled;
        for (std::size_t c = 0; c + 1 < cells.size(); ++c) {
            if (!cells[c].empty() && !cells[c + 1].empty()) gaps[c].push_back(left[c + 1] - right[c]);
        }
        table.rows.push_back(std::move(cells));
    }
    for (std::size_t count : filledRows)
        if (count * 2 < rows.size()) return std::nullopt;
    if (double(wordsInCells) > kMeanWordsPerCell * double(filledCells)) return std::nullopt;
    const bool laidOut = std::any_of(gaps.begin(), gaps.end(), [&](const std::vector<double>& g) {
        if (g.size() < 2) return false;
        const auto [low, high] = std::minmax_element(g.begin(), g.end());
        return *low >= kWideGap * h || *high - *low >= kPaddingChange * h;
    });
    if (!laidOut) return std::nullopt;
    return table;
}

NormalizedRect united(const NormalizedRect& a, const NormalizedRect& b) {
    const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return {x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0};
}

bool touchesSecret(const NormalizedRect& word, const std::vector<NormalizedRect>& secrets) {
    // The bars reach a little beyond the secret on each side; the word beside it is not the secret. Half
    // of that margin is given back: a word that only the bar's rim reaches is shown.
    constexpr double inset = FrameSecretMasker::kMargin / 2;
    for (const NormalizedRect& s : secrets) {
        const NormalizedRect core{s.x + inset, s.y, std::max(s.width - 2 * inset, 1e-6), s.height};
        if (core.intersects(word)) return true;
    }
    return false;
}

}  // namespace

std::vector<RecognizedTable> TableExtraction::findTables(const std::vector<OCRWordBox>& words, int frameWidth,
                                                         int frameHeight) {
    if (frameWidth <= 0 || frameHeight <= 0 || words.empty()) return {};
    const std::vector<Row> rows = groupRows(words, frameWidth, frameHeight);
    std::vector<RecognizedTable> tables;
    std::size_t s = 0;
    while (s < rows.size()) {
        const Run run = extendRun(rows, s);
        std::optional<RecognizedTable> table = tableOf(rows, run, words);
        if (!table) {
            ++s;
            continue;
        }
        // A row above a table that happens to fit its first rows (a title, a toolbar) can end the run early,
        // or join columns of the table: the run that starts below it and reaches further, or as far with
        // more columns, is the table.
        if (s + 1 < rows.size()) {
            const Run later = extendRun(rows, s + 1);
            if (later.end >= run.end) {
                const std::optional<RecognizedTable> below = tableOf(rows, later, words);
                if (below && (later.end > run.end || below->rows.front().size() > table->rows.front().size())) {
                    ++s;
                    continue;
                }
            }
        }
        tables.push_back(std::move(*table));
        s = run.end;
    }
    return tables;
}

std::vector<std::vector<std::vector<std::string>>> TableExtraction::cellTexts(
    const std::vector<RecognizedTable>& tables, const std::vector<NormalizedRect>& secretRects) {
    const std::string placeholder(privacy::PrivacyFilter::kRedactionPlaceholder);
    std::vector<std::vector<std::vector<std::string>>> out;
    for (const RecognizedTable& table : tables) {
        // Every cell as a placed line, row by row: what a cell shows with its neighbours (a value under
        // its name, a token wrapped onto the next row) is found as it is on the frame's lines.
        std::vector<privacy::PrivacyFilter::PlacedLine> placed;
        for (const auto& row : table.rows) {
            for (const RecognizedTable::Cell& cell : row) {
                std::string text;
                bool previousHidden = false;
                NormalizedRect area;
                for (const OCRWordBox& word : cell) {
                    const bool hidden = touchesSecret(word.rect, secretRects);
                    // A secret that recognition read as two words is one secret.
                    if (!(hidden && previousHidden)) {
                        if (!text.empty()) text += ' ';
                        text += hidden ? placeholder : word.text;
                    }
                    previousHidden = hidden;
                    area = &word == &cell.front() ? word.rect : united(area, word.rect);
                }
                placed.push_back({text::toUTF16(text), area.x, area.y, area.width, area.height});
            }
        }
        const std::vector<std::vector<text::Utf16Range>> together = privacy::secretRangesInLines(placed);
        std::vector<std::vector<std::string>> rows;
        std::size_t k = 0;
        for (const auto& row : table.rows) {
            std::vector<std::string> cells;
            for (std::size_t c = 0; c < row.size(); ++c, ++k) {
                std::vector<text::Utf16Range> ranges = FrameSecretMasker::secretRangesInLine(placed[k].text);
                ranges.insert(ranges.end(), together[k].begin(), together[k].end());
                cells.push_back(text::toUTF8(privacy::PrivacyFilter::redactSecrets(placed[k].text, ranges)));
            }
            rows.push_back(std::move(cells));
        }
        out.push_back(std::move(rows));
    }
    return out;
}

std::optional<std::string> TableExtraction::sanitizedMarkdown(const std::vector<RecognizedTable>& tables,
                                                              const std::vector<NormalizedRect>& secretRects) {
    return OCREngine::markdownForTables(cellTexts(tables, secretRects));
}

}  // namespace tavorin::capture
