#include "platform/x11/X11Text.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>

namespace tavorin::platform::x11 {

namespace {

constexpr char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD
constexpr unsigned char ESC = 0x1b;
constexpr unsigned char STX = 0x02;
constexpr unsigned char CSI = 0x9b;

void appendCodePoint(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

// Well-formed UTF-8 out of anything: ill-formed sequences become U+FFFD.
void appendUtf8(std::string& out, std::string_view bytes) {
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
        .toUTF8String(out);
}

// `bytes` in the encoding ICU knows as `name`; unmappable bytes become U+FFFD. An encoding ICU does not
// know leaves one U+FFFD for the whole run rather than guessing.
void appendConverted(std::string& out, const char* name, std::string_view bytes) {
    if (bytes.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(name, &status), &ucnv_close);
    if (U_FAILURE(status) || !converter) {
        out += kReplacement;
        return;
    }
    status = U_ZERO_ERROR;
    const icu::UnicodeString text(bytes.data(), static_cast<std::int32_t>(bytes.size()), converter.get(), status);
    if (U_FAILURE(status)) {
        out += kReplacement;
        return;
    }
    text.toUTF8String(out);
}

// The right half of a 96-character set, by the final byte of its designation (ISO-IR registry).
const char* iso8859ForFinal(unsigned char final) {
    switch (final) {
        case 'A': return "ISO-8859-1";
        case 'B': return "ISO-8859-2";
        case 'C': return "ISO-8859-3";
        case 'D': return "ISO-8859-4";
        case 'F': return "ISO-8859-7";
        case 'G': return "ISO-8859-6";
        case 'H': return "ISO-8859-8";
        case 'L': return "ISO-8859-5";
        case 'M': return "ISO-8859-9";
        case 'T': return "TIS-620";
        case 'V': return "ISO-8859-10";
        case 'Y': return "ISO-8859-13";
        case '_': return "ISO-8859-14";
        case 'b': return "ISO-8859-15";
        case 'f': return "ISO-8859-16";
        default: return nullptr;
    }
}

// The 94×94 sets, as their EUC encodings carry them (both bytes with the high bit set).
const char* doubleByteForFinal(unsigned char final) {
    switch (final) {
        case 'A': return "EUC-CN";  // GB 2312
        case 'B': return "EUC-JP";  // JIS X 0208
        case 'C': return "EUC-KR";  // KS C 5601
        default: return nullptr;
    }
}

struct CharacterSet {
    enum class Kind { ascii, jisRoman, katakana, latin1Right, singleByte, doubleByte, unknown };
    Kind kind = Kind::ascii;
    const char* converter = nullptr;  // singleByte and doubleByte
};

class CompoundTextDecoder {
  public:
    explicit CompoundTextDecoder(std::string_view in) : in_(in) {}

    std::string run() {
        while (pos_ < in_.size()) {
            const auto byte = static_cast<unsigned char>(in_[pos_]);
            if (byte == ESC) {
                escape();
            } else if (byte == CSI) {
                directionMark();
            } else if (byte == '\t' || byte == '\n' || byte == ' ') {
                flush();
                out_.push_back(static_cast<char>(byte));
                ++pos_;
            } else if (byte < 0x20 || byte == 0x7f || (byte >= 0x80 && byte < 0xa0)) {
                ++pos_;  // controls have no place in a title
            } else {
                graphic(byte);
            }
        }
        flush();
        return std::move(out_);
    }

  private:
    void graphic(unsigned char byte) {
        const bool right = byte >= 0x80;
        const CharacterSet& set = right ? gr_ : gl_;
        const unsigned char low = byte & 0x7f;
        ++pos_;
        switch (set.kind) {
            case CharacterSet::Kind::ascii:
                flush();
                if (low > 0x20 && low < 0x7f) out_.push_back(static_cast<char>(low));
                else out_ += kReplacement;
                return;
            case CharacterSet::Kind::jisRoman:
                flush();
                if (low == 0x5c) appendCodePoint(out_, U'\u00a5');
                else if (low == 0x7e) appendCodePoint(out_, U'\u203e');
                else if (low > 0x20 && low < 0x7f) out_.push_back(static_cast<char>(low));
                else out_ += kReplacement;
                return;
            case CharacterSet::Kind::katakana:
                flush();
                if (low >= 0x21 && low <= 0x5f) appendCodePoint(out_, 0xff61 + (low - 0x21));
                else out_ += kReplacement;
                return;
            case CharacterSet::Kind::latin1Right:
                flush();
                appendCodePoint(out_, byte);
                return;
            case CharacterSet::Kind::singleByte:
                pend(set.converter, static_cast<char>(byte | 0x80));
                return;
            case CharacterSet::Kind::doubleByte:
                pend(set.converter, static_cast<char>(byte | 0x80));
                return;
            case CharacterSet::Kind::unknown:
                flush();
                out_ += kReplacement;
                return;
        }
    }

    // Bytes of one legacy set are converted together (a double-byte set needs its pairs whole).
    void pend(const char* converter, char byte) {
        if (pendingConverter_ != converter) flush();
        pendingConverter_ = converter;
        pending_.push_back(byte);
    }

    void flush() {
        if (pending_.empty()) return;
        appendConverted(out_, pendingConverter_, pending_);
        pending_.clear();
        pendingConverter_ = nullptr;
    }

    // ESC, intermediate bytes (0x20–0x2F), a final byte (0x30–0x7E).
    void escape() {
        flush();
        std::size_t p = pos_ + 1;
        std::string intermediates;
        while (p < in_.size() && static_cast<unsigned char>(in_[p]) >= 0x20 && static_cast<unsigned char>(in_[p]) <= 0x2f)
            intermediates.push_back(in_[p++]);
        if (p >= in_.size()) {
            pos_ = in_.size();  // cut off: nothing more to show
            return;
        }
        const auto final = static_cast<unsigned char>(in_[p]);
        pos_ = p + 1;
        if (final < 0x30 || final > 0x7e) return;  // malformed: skip what was read

        if (intermediates == "(") {
            gl_ = ninetyFour(final);
        } else if (intermediates == ")") {
            gr_ = ninetyFour(final);
        } else if (intermediates == "-") {
            const char* name = iso8859ForFinal(final);
            if (final == 'A') gr_ = {CharacterSet::Kind::latin1Right, nullptr};
            else if (name) gr_ = {CharacterSet::Kind::singleByte, name};
            else gr_ = {CharacterSet::Kind::unknown, nullptr};
        } else if (intermediates == "$(" || intermediates == "$") {
            const char* name = doubleByteForFinal(final);
            gl_ = name ? CharacterSet{CharacterSet::Kind::doubleByte, name} : CharacterSet{CharacterSet::Kind::unknown, nullptr};
        } else if (intermediates == "$)") {
            const char* name = doubleByteForFinal(final);
            gr_ = name ? CharacterSet{CharacterSet::Kind::doubleByte, name} : CharacterSet{CharacterSet::Kind::unknown, nullptr};
        } else if (intermediates == "%" && final == 'G') {
            utf8Segment();
        } else if (intermediates == "%/" && final >= '0' && final <= '4') {
            extendedSegment();
        }
        // Anything else (ESC % @ outside a segment, unknown designations) changes nothing.
    }

    static CharacterSet ninetyFour(unsigned char final) {
        switch (final) {
            case 'B': return {CharacterSet::Kind::ascii, nullptr};
            case 'J': return {CharacterSet::Kind::jisRoman, nullptr};
            case 'I': return {CharacterSet::Kind::katakana, nullptr};
            default: return {CharacterSet::Kind::unknown, nullptr};
        }
    }

    // UTF-8 up to ESC % @ (or the end, for a property that was cut off).
    void utf8Segment() {
        const std::size_t end = in_.find("\x1b%@", pos_);
        const std::size_t stop = end == std::string_view::npos ? in_.size() : end;
        appendUtf8(out_, in_.substr(pos_, stop - pos_));
        pos_ = end == std::string_view::npos ? in_.size() : end + 3;
    }

    // M L (the length, 7 bits each, high bit set), the encoding's name, STX, then the text in it.
    void extendedSegment() {
        if (pos_ + 2 > in_.size()) {
            pos_ = in_.size();
            return;
        }
        const auto m = static_cast<unsigned char>(in_[pos_]), l = static_cast<unsigned char>(in_[pos_ + 1]);
        const std::size_t length = static_cast<std::size_t>(m & 0x7f) * 128 + (l & 0x7f);
        pos_ += 2;
        const std::string_view segment = in_.substr(pos_, std::min(length, in_.size() - pos_));
        pos_ += segment.size();
        const std::size_t stx = segment.find(static_cast<char>(STX));
        if (stx == std::string_view::npos) {
            out_ += kReplacement;
            return;
        }
        std::string name(segment.substr(0, stx));
        // X names its encodings by their font registry ("big5-0", "iso8859-14"); ICU knows them without
        // the "-0" of the registry's encoding field.
        if (name.size() > 2 && name.ends_with("-0")) name.resize(name.size() - 2);
        const std::string_view text = segment.substr(stx + 1);
        if (name == "utf-8" || name == "UTF-8") appendUtf8(out_, text);
        else appendConverted(out_, name.c_str(), text);
    }

    // CSI 1 ], CSI 2 ], CSI ]: the start and end of a writing direction, nothing to show.
    void directionMark() {
        flush();
        std::size_t p = pos_ + 1;
        while (p < in_.size() && in_[p] >= '0' && in_[p] <= '9') ++p;
        pos_ = (p < in_.size() && in_[p] == ']') ? p + 1 : pos_ + 1;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::string out_;
    std::string pending_;
    const char* pendingConverter_ = nullptr;
    CharacterSet gl_{CharacterSet::Kind::ascii, nullptr};
    CharacterSet gr_{CharacterSet::Kind::latin1Right, nullptr};
};

}  // namespace

std::string decodeCompoundText(std::string_view bytes) { return CompoundTextDecoder(bytes).run(); }

std::string decodeTextProperty(TextEncoding encoding, std::string_view bytes) {
    std::string out;
    switch (encoding) {
        case TextEncoding::latin1:
            for (unsigned char ch : bytes) appendCodePoint(out, ch);
            return out;
        case TextEncoding::utf8:
            appendUtf8(out, bytes);
            return out;
        case TextEncoding::compoundText:
            return decodeCompoundText(bytes);
    }
    return out;
}

}  // namespace tavorin::platform::x11
