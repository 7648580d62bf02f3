#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/Json.h"

namespace tavorin::recall {

// A value that has no JSON text (a NaN or an infinite number).
class JsonWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The one JSON form everything the MCP server writes uses: compact, object keys sorted at every depth,
// non-ASCII written as UTF-8 rather than \u escapes, and "/" written as "\/". Invalid UTF-8 inside a
// string is replaced by U+FFFD. Throws JsonWriteError for a non-finite number.
std::string writeMCPJson(const Json& value);
// The same, appended to `out` (a reply can then be written once, without copying a large value into an
// envelope first). On a throw, `out` holds a partial text.
void appendMCPJson(std::string& out, const Json& value);

// Deepest nesting of arrays and objects that requests may carry. The parser itself is iterative, but
// copying, comparing and writing a value recurse once per level, so a line of 60,000 "[" would otherwise
// be a stack overflow waiting for a thread with a small stack.
inline constexpr int maxRequestNestingDepth = 512;

// True when the JSON text nests arrays and objects deeper than `maxDepth` (strings are skipped over).
bool nestingExceeds(std::string_view jsonText, int maxDepth);

// Parses a request; nothing for text that is not JSON or nests deeper than maxRequestNestingDepth.
std::optional<Json> parseRequestJson(std::string_view text);

}  // namespace tavorin::recall
