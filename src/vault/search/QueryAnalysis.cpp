// The analysis of a free-text query into the two full-text legs' expressions.

#include "vault/search/QueryAnalysis.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>

#include "util/Text.h"
#include "vault/search/SearchRanking.h"

namespace tavorin::vault::query {

namespace {

constexpr char kExtraTokenCharacters[] = "_-@./#:";

bool isExtraTokenCharacter(char32_t c) {
    return c != 0 && c < 0x80 && std::strchr(kExtraTokenCharacters, static_cast<int>(c)) != nullptr;
}

// The part of a query the analysers look at: its first 512 user-perceived characters in NFC, as scalars.
std::u32string analysedScalars(std::string_view text) {
    const std::string_view prefix =
        text.substr(0, text::graphemePrefixLength(text, ranking::maxQueryCharacters));
    return text::toUTF32(text::normalizeNFC(prefix));
}

// A double-quoted FTS5 string: inside it every character is literal (operators, column filters, "*" and
// "^" included), and a double quote is written twice.
std::string quotedForFTS5(std::string_view token) {
    std::string out = "\"";
    for (char c : token) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// The text as the word index compares it: lower case (root locale), canonically decomposed, without
// non-spacing marks ("Café" and "CAFE" both give "cafe").
std::u32string foldedForSearch(std::string_view utf8) {
    // Screen text is mostly ASCII: that needs no case mapping tables nor decomposition.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::u32string out(utf8.size(), U'\0');
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            const char c = utf8[i];
            out[i] = static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        return out;
    }
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    s.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString decomposed = nfd->normalize(s, status);
        if (U_SUCCESS(status)) s = decomposed;
    }
    std::u32string out;
    out.reserve(static_cast<std::size_t>(s.length()));
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

// The word leg's tokens of analysed scalars, as [begin, end) offsets: runs of letters, marks, digits and
// "_-@./#:" that hold a letter, mark or digit, at most maxFullTextTokens of them.
std::vector<std::pair<std::size_t, std::size_t>> fullTextTokens(const std::u32string& scalars) {
    std::vector<std::pair<std::size_t, std::size_t>> tokens;
    std::size_t start = 0;
    auto flush = [&](std::size_t end) {
        if (end > start && tokens.size() < static_cast<std::size_t>(ranking::maxFullTextTokens) &&
            std::any_of(scalars.begin() + static_cast<std::ptrdiff_t>(start),
                        scalars.begin() + static_cast<std::ptrdiff_t>(end), text::isAlphanumeric))
            tokens.emplace_back(start, end);
        start = end + 1;
    };
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        if (tokens.size() >= static_cast<std::size_t>(ranking::maxFullTextTokens)) return tokens;
        const char32_t c = scalars[i];
        if (!text::isAlphanumeric(c) && !isExtraTokenCharacter(c)) flush(i);
    }
    flush(scalars.size());
    return tokens;
}

}  // namespace

std::optional<std::string> sanitizeFTS5Query(std::string_view text) {
    const std::u32string scalars = analysedScalars(text);
    const auto tokens = fullTextTokens(scalars);
    if (tokens.empty()) return std::nullopt;

    std::string expression;
    for (const auto& [begin, end] : tokens) {
        if (!expression.empty()) expression += ' ';
        expression += quotedForFTS5(text::toUTF8(scalars.substr(begin, end - begin)));
    }
    // The last token may be the start of a longer word: results appear while the user is still typing.
    expression += '*';
    return expression;
}

std::vector<std::string> extractTrigramTerms(std::string_view text) {
    std::vector<std::string> terms;
    std::u32string current;
    auto flush = [&] {
        // Shorter pieces can hold no trigram; the grapheme count decides only for pieces with marks.
        if (current.size() >= static_cast<std::size_t>(ranking::minTrigramTermLength)) {
            std::string piece = text::toUTF8(current);
            if (text::graphemeCount(piece) >= static_cast<std::size_t>(ranking::minTrigramTermLength))
                terms.push_back(std::move(piece));
        }
        current.clear();
    };
    for (char32_t c : analysedScalars(text)) {
        if (text::isAlphanumeric(c)) {
            current.push_back(c);
        } else {
            flush();
        }
    }
    flush();
    return terms;
}

std::string trigramExpression(const std::vector<std::string>& terms) {
    std::string out;
    for (const std::string& term : terms) {
        if (!out.empty()) out += ' ';
        out += quotedForFTS5(term);
    }
    return out;
}

std::u32string wordPrefix(std::string_view text) {
    std::u32string prefix;
    for (char32_t c : foldedForSearch(text)) {
        if (text::isAlphanumeric(c) || isExtraTokenCharacter(c)) {
            prefix.push_back(c);
        } else if (!prefix.empty()) {
            break;
        }
    }
    // A token of only "_-@./#:" is no word (sanitizeFTS5Query drops it too).
    if (!std::any_of(prefix.begin(), prefix.end(), text::isAlphanumeric)) prefix.clear();
    return prefix;
}

std::optional<ShortLastWord> shortLastWord(std::string_view text, int maxCharacters) {
    const std::u32string scalars = analysedScalars(text);
    const auto tokens = fullTextTokens(scalars);
    if (tokens.size() < 2) return std::nullopt;
    // A query cut at the token limit: its last word is not searched.
    if (tokens.size() == static_cast<std::size_t>(ranking::maxFullTextTokens) &&
        !fullTextTokens(scalars.substr(tokens.back().second)).empty())
        return std::nullopt;
    const auto [begin, end] = tokens.back();
    std::string word = text::toUTF8(scalars.substr(begin, end - begin));
    if (text::graphemeCount(word) > static_cast<std::size_t>(std::max(maxCharacters, 0))) return std::nullopt;
    return ShortLastWord{text::trimWhitespace(text::toUTF8(scalars.substr(0, begin))), std::move(word)};
}

bool hasWordStartingWith(std::string_view text, std::u32string_view prefix) {
    if (prefix.empty()) return false;
    const std::u32string folded = foldedForSearch(text);
    const auto isWordCharacter = [](char32_t c) { return text::isAlphanumeric(c) || isExtraTokenCharacter(c); };
    bool inWord = false;
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const bool word = isWordCharacter(folded[i]);
        if (word && !inWord && std::u32string_view(folded).substr(i, prefix.size()) == prefix) return true;
        inWord = word;
    }
    return false;
}

}  // namespace tavorin::vault::query
