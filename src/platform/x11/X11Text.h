#pragma once

#include <string>
#include <string_view>

namespace tavorin::platform::x11 {

// How the bytes of an X text property are encoded, from the property's type atom.
enum class TextEncoding {
    latin1,        // STRING: ISO 8859-1
    utf8,          // UTF8_STRING
    compoundText,  // COMPOUND_TEXT: ISO 2022 segments, as Xlib writes a title outside the UTF-8 properties
};

// The text of a property as UTF-8. Never fails: what cannot be decoded becomes U+FFFD, so a title that
// holds a private-window marker between undecodable bytes is still recognised by its marker.
std::string decodeTextProperty(TextEncoding encoding, std::string_view bytes);

// COMPOUND_TEXT: ASCII and the Latin-1 right half to begin with; ISO 8859 designations (ESC - F), the
// Japanese, Chinese and Korean 94-sets (ESC ( F, ESC ) F, ESC $ ( F, ESC $ ) F), UTF-8 segments
// (ESC % G … ESC % @, what xterm writes for a character no legacy set has) and extended segments naming
// their encoding (ESC % / n M L name STX bytes). Direction marks and other controls but tab and newline
// are dropped.
std::string decodeCompoundText(std::string_view bytes);

}  // namespace tavorin::platform::x11
