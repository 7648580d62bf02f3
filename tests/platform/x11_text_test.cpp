// Window titles as X clients write them: the legacy title property in its three encodings, decoded to
// UTF-8 before the privacy rules and the vault see them.
#include <gtest/gtest.h>

#include "platform/x11/X11Text.h"

namespace tavorin::platform::x11 {
namespace {

struct Case {
    const char* what;
    std::string bytes;
    std::string text;
};

// Lengths of extended segments: two 7-bit digits with the high bit set.
std::string extendedSegment(const std::string& encoding, const std::string& text) {
    const std::size_t length = encoding.size() + 1 + text.size();
    return std::string("\x1b%/1") + static_cast<char>(0x80 | (length / 128)) + static_cast<char>(0x80 | (length % 128)) +
           encoding + '\x02' + text;
}

TEST(X11Text, CompoundTextReadsAsItsWriterMeantIt) {
    const Case cases[] = {
        {"plain ASCII", "Planning notes", "Planning notes"},
        {"Latin-1 right half without a designation", "Caf\xe9 cr\xe8me", "Café crème"},
        // xterm with UTF-8 titles off, for a character no legacy set has (seen on a real xterm with xprop).
        {"UTF-8 segment", "Alpha \x1b%G\xe2\x80\x94\x1b%@ Private", "Alpha — Private"},
        {"UTF-8 segment cut off at the end", "Alpha \x1b%G\xe2\x80\x94", "Alpha —"},
        {"Greek designated, then Latin-1 again", "\x1b-F\xe1\xe2\xe3 \x1b-A\xe9", "αβγ é"},
        {"Cyrillic", "\x1b-L\xbf\xe0\xd8\xd2\xd5\xe2", "Привет"},
        {"Latin-2", "\x1b-B\xb9koda", "škoda"},
        {"Japanese in the right half", "\x1b$)B\xc6\xfc\xcb\xdc", "日本"},
        {"Japanese in the left half, back to ASCII", "\x1b$(B\x46\x7c\x4b\x5c\x1b(B ok", "日本 ok"},
        {"half-width katakana", "\x1b)I\xb1\xb2", "ｱｲ"},
        {"JIS-Roman yen sign", "\x1b(J\\100", "¥100"},
        {"extended segment naming its encoding", extendedSegment("koi8-r", "\xf0\xd2\xc9") + " ok", "При ok"},
        {"direction marks and controls are not text", "a\x9b" "1]b\x9b]\x07" "c", "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeCompoundText(c.bytes), c.text) << c.what;
}

TEST(X11Text, BrokenCompoundTextStillKeepsItsReadableParts) {
    const Case cases[] = {
        {"ill-formed UTF-8 in a segment", "x \x1b%G\xe2\x28\x1b%@ Private", "x \xef\xbf\xbd( Private"},
        {"an encoding nobody knows", extendedSegment("no-such-encoding", "\x01\x02") + " Private", "\xef\xbf\xbd Private"},
        {"an extended segment without its name's end", "\x1b%/1\x80\x83" "abc Private", "\xef\xbf\xbd Private"},
        {"an escape cut off", "Private \x1b$", "Private "},
        {"an unknown 96-set", "\x1b-~\xe1 Private", "\xef\xbf\xbd Private"},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeCompoundText(c.bytes), c.text) << c.what;
}

TEST(X11Text, EachPropertyTypeIsDecodedByItsOwnEncoding) {
    EXPECT_EQ(decodeTextProperty(TextEncoding::latin1, "Caf\xe9"), "Café");
    // STRING is Latin-1 even where its bytes happen to look like UTF-8.
    EXPECT_EQ(decodeTextProperty(TextEncoding::latin1, "\xc3\xa9"), "Ã©");
    EXPECT_EQ(decodeTextProperty(TextEncoding::utf8, "Alpha \xe2\x80\x94 Private"), "Alpha — Private");
    EXPECT_EQ(decodeTextProperty(TextEncoding::utf8, "bad \xff end"), "bad \xef\xbf\xbd end");
    EXPECT_EQ(decodeTextProperty(TextEncoding::compoundText, "Alpha \x1b%G\xe2\x80\x94\x1b%@ Private"), "Alpha — Private");
}

}  // namespace
}  // namespace tavorin::platform::x11
