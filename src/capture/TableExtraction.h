#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/Geometry.h"

namespace tavorin::capture {

// One recognised word and where it sits on the frame (fractions, top-left origin).
struct OCRWordBox {
    std::string text;
    NormalizedRect rect;
    bool operator==(const OCRWordBox&) const = default;
};

// A table seen on a frame: its rows top to bottom; each row holds one cell per column, left to right (a
// cell without words is an empty cell); each cell its words left to right.
struct RecognizedTable {
    using Cell = std::vector<OCRWordBox>;
    std::vector<std::vector<Cell>> rows;
    bool operator==(const RecognizedTable&) const = default;
};

// Tables among the words that recognition read on a whole frame, from their boxes alone: words that share
// a line across the frame form a row; runs of rows whose words leave the same vertical gaps free form a
// table whose columns lie between those gaps. Recognition reads a screen's table as separate blocks (often
// one per column) or as lines that cross every column, so the layout's own blocks do not say where a table
// is; the alignment does.
//
// What counts as a table, and what not:
//  - at least three rows and two columns; every row has words in at least two columns, and every column has
//    words in at least half of the rows;
//  - cells are short (a few words on average): prose set in two columns is not a table;
//  - the columns are laid out for alignment: somewhere between two columns the gap is wide in every row, or
//    it changes from row to row while both columns stay aligned (padding). Lines of code or a shell
//    session that line up by chance, one space apart everywhere, are not tables;
//  - an editor's gutter of consecutive line numbers is not a column of data: rows are judged without it.
// Any thread; pure.
class TableExtraction {
  public:
    static constexpr int kMinimumRows = 3;
    static constexpr int kMinimumColumns = 2;

    // The tables among `words`, top to bottom, on a frame of `frameWidth` × `frameHeight` pixels (the
    // boxes' fractions are turned back into pixels: gaps are judged against the text's height).
    static std::vector<RecognizedTable> findTables(const std::vector<OCRWordBox>& words, int frameWidth,
                                                   int frameHeight);

    // The cells' texts: words joined with single spaces, and every word that shares area with one of
    // `secretRects` (the places where masking found a secret on the frame) replaced by "[REDACTED]", so a
    // table never shows a secret that the frame's text hides.
    static std::vector<std::vector<std::vector<std::string>>> cellTexts(
        const std::vector<RecognizedTable>& tables, const std::vector<NormalizedRect>& secretRects);

    // The tables as Markdown (OCREngine::markdownForTables) with the secrets of `secretRects` hidden and
    // the secret patterns applied to every cell; nothing when there is no table.
    static std::optional<std::string> sanitizedMarkdown(const std::vector<RecognizedTable>& tables,
                                                        const std::vector<NormalizedRect>& secretRects);
};

}  // namespace tavorin::capture
