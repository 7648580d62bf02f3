#pragma once

#include <string_view>
#include <vector>

#include "privacy/CharacterPairs.h"
#include "util/Text.h"

// The second line of defence behind the exact vendor patterns. Text that comes from a screen is not
// exact: recognition reads "sk_live_" as "sk_ live " or "3k_live_", "AKIA" as "AKTA", wraps a token onto
// the next line or splits a variable's name from its value; and many secrets have no vendor prefix at all
// (a password after "password:", a key after "AccountKey=", a token after "Bearer"). These rules find such
// secrets by their surroundings and by prefixes read with the usual confusions, and they leave alone what
// merely resembles a secret (hashes, UUIDs, paths, words, numbers, a "password:" with no value).
//
// Pure functions over an immutable rule set compiled once; safe from any thread.
namespace tavorin::privacy::tolerant {

// Secret ranges (UTF-16, unsorted, may overlap) in a text that may hold several lines.
std::vector<text::Utf16Range> secretRanges(std::u16string_view text);
// The same, for a caller that has the text's pairs of characters already.
std::vector<text::Utf16Range> secretRanges(std::u16string_view text, const CharacterPairs& pairs);

// `merged` (sorted, merged secret ranges) grown over what continues a secret on the following lines: a
// range that reaches the end of its line takes in the token that opens the next line (a key that the
// terminal or recognition wrapped), again and again while the token fills that line.
std::vector<text::Utf16Range> extendOverWrappedLines(std::u16string_view text, std::vector<text::Utf16Range> merged);

// Whether a match of the exact pattern number `patternIndex` (0-based) is only a look-alike: a snake_case
// name after "re_", a hyphenated flag after "sk-", an all-letter word after "ASIA"/"AKIA".
bool isLookAlikeOfPattern(std::size_t patternIndex, std::u16string_view match);

// Whether the text holds a run of at least 10 characters of the kind tokens are made of (ASCII letters and
// digits, "_", "-", "@", "+", "/"). Every match of the exact vendor patterns (all but the private-key
// markers) and of the recognition-tolerant vendor rules holds one: a text without one needs none of them
// tried.
bool mayHoldVendorToken(std::u16string_view text);

// Shannon entropy of the characters, in bits per character.
double shannonEntropy(std::u16string_view s);

}  // namespace tavorin::privacy::tolerant
