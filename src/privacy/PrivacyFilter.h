#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/Text.h"

namespace tavorin::privacy {

// The user's exclusion settings and the one secret pattern set that every stored, indexed or handed-on
// text passes through.
class PrivacyFilter {
  public:
    // ---- Secret detection and redaction (no instance needed) ----

    // What every secret is replaced with.
    static constexpr std::string_view kRedactionPlaceholder = "[REDACTED]";

    // The sources of the secret patterns, ICU syntax, in the order redaction applies them.
    static const std::vector<std::string>& secretPatternSources();
    // The compiled patterns, built once on first use and shared read-only by every thread. A source that
    // does not compile is left out; the tests make sure none does.
    static const std::vector<text::Regex>& secretRedactionPatterns();

    // Every secret in `text` as UTF-16 ranges over the unchanged text: the matches of all patterns,
    // sorted by location and merged where they overlap or touch.
    static std::vector<text::Utf16Range> findSecretNSRanges(std::u16string_view text);
    static std::vector<text::Utf16Range> findSecretNSRanges(std::string_view utf8);

    // `text` with every secret replaced by "[REDACTED]", the patterns applied one after another, each
    // on the previous one's result. A text without secrets comes back byte for byte.
    static std::u16string redactSecrets(std::u16string_view text);
    static std::string redactSecrets(std::string_view utf8);
};

}  // namespace tavorin::privacy
