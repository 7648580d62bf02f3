#pragma once

// What a free-text query becomes for the two full-text legs of a search. Pure functions; any thread.
// The query is analysed only up to its first 512 user-perceived characters, in NFC.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::vault::query {

// The FTS5 expression for the word leg: at most 24 tokens of letters, marks, digits and "_-@./#:", each
// quoted, the last as a prefix; nothing when the query holds no usable token.
std::optional<std::string> sanitizeFTS5Query(std::string_view text);
// The substring terms of a query: its runs of letters, marks and digits of 3 characters or more.
std::vector<std::string> extractTrigramTerms(std::string_view text);
// The substring leg's FTS5 expression: every term quoted, all of them required; empty for no terms.
std::string trigramExpression(const std::vector<std::string>& terms);

// The word a short query asks for the start of: its first token (as sanitizeFTS5Query splits it), folded
// as the word index folds text (text::foldedForSearch); empty when the query holds no token.
std::u32string wordPrefix(std::string_view text);
// Whether some word of `text` (a run of letters, marks, digits and "_-@./#:", as the word index cuts
// words) starts with `prefix` (from wordPrefix), compared folded. An empty prefix starts no word.
bool hasWordStartingWith(std::string_view text, std::u32string_view prefix);

// A query whose last word is still being typed, split before that word: the text before it (trimmed) and
// the word, when the word (a token as sanitizeFTS5Query splits them) has at most `maxCharacters`
// user-perceived characters and some token comes before it. Nothing otherwise, and nothing for a query
// of more tokens than the word leg takes (its last word is not searched then).
struct ShortLastWord {
    std::string leading;
    std::string word;
};
std::optional<ShortLastWord> shortLastWord(std::string_view text, int maxCharacters);

}  // namespace tavorin::vault::query
