#include "privacy/CharacterPairs.h"

namespace tavorin::privacy {

namespace {

// Letters outside ASCII that ICU's case-insensitive matching takes for ASCII letters, or for two of them
// ("ß" for "ss", the Kelvin sign for "k", the ligature "ﬁ" for "fi").
bool foldsToAscii(char16_t c) {
    return c == u'\u00DF' || c == u'\u0130' || c == u'\u0131' || c == u'\u017F' || c == u'\u1E9E' ||
           c == u'\u212A' || (c >= u'\uFB00' && c <= u'\uFB06');
}

}  // namespace

CharacterPairs::CharacterPairs(std::u16string_view text) {
    char16_t previous = 0xFFFF;
    for (const char16_t c : text) {
        if (c >= 128 && foldsToAscii(c)) foldsToAscii_ = true;
        if (c < 128) {
            singles_[c >> 6] |= std::uint64_t{1} << (c & 63);
            if (previous < 128) (c < 64 ? low_ : high_)[previous] |= std::uint64_t{1} << (c & 63);
        }
        previous = c;
    }
}

bool CharacterPairs::mayHold(std::string_view literal) const {
    if (literal.empty()) return true;
    if (literal.size() == 1) return holds(static_cast<unsigned char>(literal[0]));
    for (std::size_t i = 1; i < literal.size(); ++i)
        if (!holds(static_cast<unsigned char>(literal[i - 1]), static_cast<unsigned char>(literal[i])))
            return false;
    return true;
}

bool CharacterPairs::mayHoldOneOf(std::span<const std::string_view> literals) const {
    for (std::string_view literal : literals)
        if (mayHold(literal)) return true;
    return false;
}

namespace {

unsigned char lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
unsigned char upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

bool CharacterPairs::mayHoldIgnoringCase(std::string_view literal) const {
    if (literal.empty() || foldsToAscii_) return true;
    auto holdsEither = [&](unsigned char a, unsigned char b) {
        return holds(lower(a), lower(b)) || holds(lower(a), upper(b)) || holds(upper(a), lower(b)) ||
               holds(upper(a), upper(b));
    };
    if (literal.size() == 1) {
        const auto c = static_cast<unsigned char>(literal[0]);
        return holds(lower(c)) || holds(upper(c));
    }
    for (std::size_t i = 1; i < literal.size(); ++i)
        if (!holdsEither(static_cast<unsigned char>(literal[i - 1]), static_cast<unsigned char>(literal[i])))
            return false;
    return true;
}

}  // namespace tavorin::privacy
