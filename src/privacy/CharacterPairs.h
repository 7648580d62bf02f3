#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavorin::privacy {

// The pairs of adjacent ASCII characters a text holds, found in one pass: whether the text could hold a
// literal at all. A literal one of whose pairs (or, for a single character, which) is missing is not in
// the text; one whose pairs are all there may still not be. The secret rules run a pattern only over a
// text that may hold a literal every match of the pattern holds: few screens hold them, and searching a
// screen for a pattern costs far more than the pass.
class CharacterPairs {
  public:
    explicit CharacterPairs(std::u16string_view text);

    // Whether the text may hold `literal` (ASCII), as written.
    bool mayHold(std::string_view literal) const;
    // Whether it may hold at least one of `literals`, as written.
    bool mayHoldOneOf(std::span<const std::string_view> literals) const;
    // The same with ASCII letters of either case standing for each other, as in a case-insensitive
    // pattern: true for any literal when the text holds a letter beyond ASCII that such a pattern takes
    // for ASCII letters.
    bool mayHoldIgnoringCase(std::string_view literal) const;
  private:
    bool holds(unsigned char a, unsigned char b) const {
        return a < 128 && b < 128 && (((b < 64 ? low_[a] : high_[a]) >> (b & 63)) & 1u);
    }
    bool holds(unsigned char c) const { return c < 128 && ((singles_[c >> 6] >> (c & 63)) & 1u); }

    std::array<std::uint64_t, 128> low_{};   // bit b of word a: the text holds "ab", b < 64
    std::array<std::uint64_t, 128> high_{};  // bit b - 64 of word a: the text holds "ab", b >= 64
    std::array<std::uint64_t, 2> singles_{};
    bool foldsToAscii_ = false;
};

}  // namespace tavorin::privacy
