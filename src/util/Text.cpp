#include "util/Text.h"

#include <algorithm>
#include <array>
#include <atomic>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <unicode/utext.h>

namespace tavorin::text {

namespace {

icu::UnicodeString toUnicodeString(std::u16string_view s) {
    return icu::UnicodeString(s.data(), static_cast<int32_t>(s.size()));
}

std::u16string fromUnicodeString(const icu::UnicodeString& s) {
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

// ICU's conversion from UTF-8 already substitutes U+FFFD for ill-formed sequences.
icu::UnicodeString unicodeFromUTF8(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string utf8FromUnicode(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

std::u16string toUTF16(std::string_view utf8) { return fromUnicodeString(unicodeFromUTF8(utf8)); }

std::string toUTF8(std::u16string_view utf16) { return utf8FromUnicode(toUnicodeString(utf16)); }

bool isValidUTF8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string sanitizeUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    return utf8FromUnicode(unicodeFromUTF8(bytes));
}

std::u16string normalizeNFC(std::u16string_view utf16) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::u16string(utf16);
    icu::UnicodeString out = nfc->normalize(toUnicodeString(utf16), status);
    if (U_FAILURE(status)) return std::u16string(utf16);
    return fromUnicodeString(out);
}

std::string normalizeNFC(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString source = unicodeFromUTF8(utf8);
    if (U_FAILURE(status)) return utf8FromUnicode(source);
    if (nfc->isNormalized(source, status) && U_SUCCESS(status) && isValidUTF8(utf8)) return std::string(utf8);
    status = U_ZERO_ERROR;
    icu::UnicodeString out = nfc->normalize(source, status);
    if (U_FAILURE(status)) return utf8FromUnicode(source);
    return utf8FromUnicode(out);
}

std::string toLower(std::string_view utf8) {
    icu::UnicodeString s = unicodeFromUTF8(utf8);
    s.toLower(icu::Locale::getRoot());
    return utf8FromUnicode(s);
}

std::size_t graphemeCount(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString s = unicodeFromUTF8(utf8);
    if (U_FAILURE(status)) return static_cast<std::size_t>(s.countChar32());
    it->setText(s);
    std::size_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

std::size_t graphemePrefixLength(std::string_view utf8, std::size_t count) {
    if (count == 0) return 0;
    UErrorCode status = U_ZERO_ERROR;
    // UText over the UTF-8 bytes reports boundaries as byte offsets, with no copy of the text.
    UText* ut = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        if (ut) utext_close(ut);
        return utf8.size();
    }
    it->setText(ut, status);
    std::size_t end = utf8.size();
    if (U_SUCCESS(status)) {
        it->first();
        std::size_t seen = 0;
        int32_t boundary = 0;
        while ((boundary = it->next()) != icu::BreakIterator::DONE) {
            if (++seen == count) {
                end = static_cast<std::size_t>(boundary);
                break;
            }
        }
    }
    it.reset();
    utext_close(ut);
    return std::min(end, utf8.size());
}

std::u32string toUTF32(std::string_view utf8) {
    const icu::UnicodeString s = unicodeFromUTF8(utf8);
    std::u32string out;
    out.reserve(static_cast<std::size_t>(s.length()));
    for (std::int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

std::string toUTF8(std::u32string_view utf32) {
    icu::UnicodeString s;
    for (char32_t c : utf32) {
        const bool valid = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        s.append(static_cast<UChar32>(valid ? c : 0xFFFD));
    }
    return utf8FromUnicode(s);
}

bool isAlphanumeric(char32_t scalar) {
    if (scalar > 0x10FFFF) return false;
    return (U_MASK(u_charType(static_cast<UChar32>(scalar))) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) !=
           0;
}

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
    // Matchers of this pattern that no search is using. Making a matcher allocates its backtracking
    // stack and input state, which costs more than searching a line of text; secret redaction runs
    // dozens of patterns over every line of every frame. A search borrows one and gives it back.
    // Slots rather than a locked list: the frame workers run the same patterns in the same order, and a
    // lock around one list had them waiting on each other.
    mutable std::array<std::atomic<icu::RegexMatcher*>, 8> idle{};
    ~Impl() {
        for (auto& slot : idle) delete slot.load(std::memory_order_acquire);
    }
};

namespace {

std::uint32_t icuFlags(std::uint32_t flags) {
    std::uint32_t out = 0;
    if (flags & Regex::caseInsensitive) out |= UREGEX_CASE_INSENSITIVE;
    if (flags & Regex::multiline) out |= UREGEX_MULTILINE;
    if (flags & Regex::dotAll) out |= UREGEX_DOTALL;
    if (flags & Regex::unicodeWordBoundaries) out |= UREGEX_UWORD;
    return out;
}

}  // namespace

// A matcher of the pattern over `text` for one search, borrowed from the pattern's idle matchers (or made)
// and given back when the search ends. The text is read in place: it must outlive the search.
class Regex::Search {
  public:
    Search(const Impl& impl, std::u16string_view text)
        : impl_(impl), input_(false, text.data(), static_cast<int32_t>(text.size())) {
        for (auto& slot : impl_.idle) {
            if (slot.load(std::memory_order_relaxed) == nullptr) continue;
            if (icu::RegexMatcher* kept = slot.exchange(nullptr, std::memory_order_acquire)) {
                matcher_.reset(kept);
                break;
            }
        }
        if (matcher_) {
            matcher_->reset(input_);
        } else {
            UErrorCode status = U_ZERO_ERROR;
            matcher_.reset(impl_.pattern->matcher(input_, status));
            if (U_FAILURE(status)) matcher_.reset();
        }
    }
    ~Search() {
        // A matcher keeps the backtracking stack its longest search grew; one that searched a long text
        // goes rather than hold that memory for good. Lines and screens of text are where reuse pays.
        constexpr int32_t kKeptAfterTextsUpTo = 8192;
        if (!matcher_ || input_.length() > kKeptAfterTextsUpTo) return;
        // The matcher still points at the caller's text, which it never reads again: the next search
        // gives it its own text first. With every slot taken (more searches of this pattern at once than
        // slots) it goes.
        for (auto& slot : impl_.idle) {
            icu::RegexMatcher* empty = nullptr;
            if (slot.compare_exchange_strong(empty, matcher_.get(), std::memory_order_release,
                                             std::memory_order_relaxed)) {
                matcher_.release();
                return;
            }
        }
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    icu::RegexMatcher* operator->() const { return matcher_.get(); }
    explicit operator bool() const { return matcher_ != nullptr; }
    // A search that failed (out of memory, its stack or time limit) may leave state behind that would
    // make the next one fail too: its matcher is not kept.
    void endedWith(UErrorCode status) {
        if (U_FAILURE(status)) matcher_.reset();
    }

  private:
    const Impl& impl_;
    const icu::UnicodeString input_;  // a read-only alias of the caller's text
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

Regex::Regex(std::u16string_view pattern, std::uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    auto impl = std::make_shared<Impl>();
    impl->pattern.reset(icu::RegexPattern::compile(toUnicodeString(pattern), icuFlags(flags), parseError, status));
    if (U_FAILURE(status) || !impl->pattern) {
        throw RegexError(std::string("regular expression does not compile: ") + u_errorName(status) + " at offset " +
                         std::to_string(parseError.offset));
    }
    impl_ = std::move(impl);
}

Regex::Regex(std::string_view utf8Pattern, std::uint32_t flags) : Regex(toUTF16(utf8Pattern), flags) {}

Regex::~Regex() = default;
Regex::Regex(const Regex&) = default;
Regex& Regex::operator=(const Regex&) = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::vector<Utf16Range> Regex::findAll(std::u16string_view text) const {
    std::vector<Utf16Range> out;
    Search m(*impl_, text);
    if (!m) return out;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find(status) && U_SUCCESS(status)) {
        const int32_t start = m->start(status);
        const int32_t end = m->end(status);
        if (U_FAILURE(status)) break;
        out.push_back({start, end - start});
    }
    m.endedWith(status);
    return out;
}

bool Regex::search(std::u16string_view text) const {
    Search m(*impl_, text);
    if (!m) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool found = m->find(status);
    m.endedWith(status);
    return U_SUCCESS(status) && found;
}

bool Regex::matchesEntirely(std::u16string_view text) const {
    Search m(*impl_, text);
    if (!m) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool found = m->matches(status);
    m.endedWith(status);
    return U_SUCCESS(status) && found;
}

std::u16string Regex::replaceAll(std::u16string_view text, std::u16string_view replacement) const {
    std::u16string out;
    std::size_t last = 0;
    for (const Utf16Range& r : findAll(text)) {
        out.append(text.substr(last, static_cast<std::size_t>(r.location) - last));
        out.append(replacement);
        last = static_cast<std::size_t>(r.end());
    }
    out.append(text.substr(last));
    return out;
}

std::string trimWhitespace(std::string_view utf8) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const icu::UnicodeString ua = unicodeFromUTF8(a);
    const icu::UnicodeString ub = unicodeFromUTF8(b);
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace tavorin::text
