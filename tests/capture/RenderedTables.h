#pragma once

#include <string>
#include <vector>

#include "util/Image.h"

// Tables as screens show them, drawn with real fonts (Qt on the offscreen platform), for table extraction
// with real recognition.
namespace tavorin::testframes {

// A spreadsheet: a grid of thin lines, column letters and row numbers in grey headers, a header row
// ("Region", "Q1", "Q2", "Q3", "Total") and five rows of figures; a title bar above it.
Image renderSpreadsheet(int width = 1280, int height = 720);

// A web page: a heading, a paragraph, a table with a shaded header row, borders and padded cells (some
// cells of several words), and a paragraph under it. `tokenCell` goes into the last row's "Reference"
// column (an API token, for masking).
Image renderHtmlTable(const std::string& tokenCell = "INV-2026-118", int width = 1280, int height = 720);

// `ls -l` in a dark terminal: a prompt, "total 48", six entries aligned as ls aligns them, a prompt.
std::vector<std::string> lsLongListing();

}  // namespace tavorin::testframes
