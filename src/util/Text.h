#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Text helpers over ICU. Strings are UTF-8 in std::string everywhere; UTF-16 (std::u16string) is used
// only where positions must be counted in UTF-16 code units, as line boxes and secret ranges are.
namespace tavorin::text {

// Invalid UTF-8 sequences become U+FFFD; the result is always well-formed.
std::u16string toUTF16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string toUTF8(std::u16string_view utf16);

bool isValidUTF8(std::string_view bytes);
// The same text with every invalid sequence replaced by U+FFFD.
std::string sanitizeUTF8(std::string_view bytes);

// Unicode normalisation form C (canonical composition); invalid UTF-8 is repaired first.
std::string normalizeNFC(std::string_view utf8);
std::u16string normalizeNFC(std::u16string_view utf16);

// Lower case by the root locale's full case mapping.
std::string toLower(std::string_view utf8);

// User-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view utf8);
// Length in bytes of the first `count` user-perceived characters (the whole text when it has fewer), so
// that a cut never falls inside a character.
std::size_t graphemePrefixLength(std::string_view utf8, std::size_t count);

// Unicode scalars; invalid UTF-8 becomes U+FFFD, and scalars that are not valid (surrogates, beyond
// U+10FFFF) become U+FFFD on the way back.
std::u32string toUTF32(std::string_view utf8);
std::string toUTF8(std::u32string_view utf32);
// Letters, marks and numbers: Unicode general categories L*, M* and N*.
bool isAlphanumeric(char32_t scalar);

// A range in UTF-16 code units, like the ranges ICU and the platform's string APIs report.
struct Utf16Range {
    std::int32_t location = 0;
    std::int32_t length = 0;
    std::int32_t end() const { return location + length; }
    auto operator<=>(const Utf16Range&) const = default;
};

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A compiled ICU regular expression. Compiled once, immutable, safe to share between threads: every
// search has a matcher of its own while it runs (up to eight idle matchers are kept for reuse).
class Regex {
public:
    enum Flags : std::uint32_t {
        none = 0,
        caseInsensitive = 1u << 0,
        multiline = 1u << 1,   // ^ and $ at line ends
        dotAll = 1u << 2,      // . matches line ends
        unicodeWordBoundaries = 1u << 3,
    };

    // Throws RegexError with ICU's reason when the pattern does not compile.
    explicit Regex(std::u16string_view pattern, std::uint32_t flags = none);
    explicit Regex(std::string_view utf8Pattern, std::uint32_t flags = none);
    ~Regex();
    Regex(const Regex&);
    Regex& operator=(const Regex&);
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // Every non-overlapping match, left to right.
    std::vector<Utf16Range> findAll(std::u16string_view text) const;
    bool search(std::u16string_view text) const;
    bool search(std::string_view utf8) const { return search(toUTF16(utf8)); }
    // The whole text matches the pattern.
    bool matchesEntirely(std::u16string_view text) const;
    // Every match replaced by `replacement`, taken literally (no $-group references).
    std::u16string replaceAll(std::u16string_view text, std::u16string_view replacement) const;

private:
    struct Impl;
    class Search;
    std::shared_ptr<const Impl> impl_;
};

// `utf8` without Unicode white space and line ends (the White_Space property) at either end.
std::string trimWhitespace(std::string_view utf8);

// Equal under Unicode default case folding ("Straße" equals "STRASSE").
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tavorin::text
