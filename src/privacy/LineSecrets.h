#pragma once

#include <vector>

#include "privacy/PrivacyFilter.h"
#include "util/Text.h"

namespace tavorin::privacy {

// For lines in reading order, every secret of each line: its own, the parts of a private-key block
// (PrivacyFilter::privateKeyBlockRangesInLines), and what only the lines read together show (a token
// wrapped onto the next line, a value recognition put on the line below its name, a key marker broken
// over two lines), cut at the line ends. Sorted and merged per line. What the vault stores of line texts
// and what is painted over on a frame both come from here, so the text and the picture hide the same
// things. Safe from any thread.
std::vector<std::vector<text::Utf16Range>> secretRangesInLines(const std::vector<PrivacyFilter::PlacedLine>& lines);

}  // namespace tavorin::privacy
