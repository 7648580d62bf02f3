#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/SettingsStore.h"
#include "util/Text.h"

namespace tavorin::privacy {

// The user's exclusion settings as one value, the per-frame decision whether a frame may be captured at
// all, and the one secret pattern set that every stored, indexed or handed-on text passes through.
//
// Bundle identifiers are desktop-file ids on Linux ("org.keepassxc.KeePassXC", with or without the
// ".desktop" suffix), or the window's WM_CLASS when it has no desktop file.
class PrivacyFilter {
  public:
    // What the frame may become: captured with these sanitised texts, or skipped for a reason that the
    // engine shows as its idle state.
    struct Decision {
        enum class Kind { allow, skip };
        Kind kind = Kind::allow;
        std::string sanitizedTitle;               // allow only
        std::optional<std::string> sanitizedURL;  // allow only
        std::string reason;                       // skip only

        static Decision allow(std::string sanitizedTitle, std::optional<std::string> sanitizedURL);
        static Decision skip(std::string reason);
        bool isAllowed() const { return kind == Kind::allow; }
        bool operator==(const Decision&) const = default;
    };

    // Settings keys.
    static constexpr const char* kUserExcludedAppPatternsKey =
        "com.tavorin.mac.userExcludedBundlePatterns";
    static constexpr const char* kUserExcludedDomainPatternsKey =
        "com.tavorin.mac.userExcludedDomainPatterns";
    static constexpr const char* kBankingURLFirewallEnabledKey = "com.tavorin.mac.bankingURLFirewallEnabled";
    static constexpr const char* kOnFrameSecretMaskingEnabledKey =
        "com.tavorin.mac.onFrameSecretMaskingEnabled";

    std::vector<std::string> userExcludedAppPatterns;
    std::vector<std::string> userExcludedDomainPatterns;
    bool isBankingURLFirewallEnabled = true;
    // Read by the frame pipeline: paint found secrets over on the image too. The filter itself ignores it.
    bool isOnFrameSecretMaskingEnabled = true;

    // No user patterns, both switches on.
    PrivacyFilter() = default;
    // Both lists are trimmed and deduplicated (ignoring case, first entry wins).
    PrivacyFilter(std::vector<std::string> userExcludedAppPatterns,
                  std::vector<std::string> userExcludedDomainPatterns, bool isBankingURLFirewallEnabled,
                  bool isOnFrameSecretMaskingEnabled);
    // Reads the four keys; absent lists are empty, absent switches are on.
    explicit PrivacyFilter(const SettingsStore& defaults);

    // Writes the four keys.
    void persist(SettingsStore& defaults) const;

    Decision evaluate(std::string_view appID, std::string_view windowTitle,
                      const std::optional<std::string>& browserURL) const;
    bool isAppExcluded(std::string_view appID) const;
    bool isURLExcluded(const std::optional<std::string>& url) const;

    static bool isPrivateBrowserWindow(std::string_view title);
    // The lower-cased host of an address, also of one written without a scheme ("bank.de/login").
    static std::optional<std::string> extractHost(std::string_view url);

    void addExcludedAppPattern(std::string_view pattern);
    void removeExcludedAppPattern(std::string_view pattern);
    void addExcludedDomainPattern(std::string_view pattern);
    void removeExcludedDomainPattern(std::string_view pattern);

    bool operator==(const PrivacyFilter&) const = default;

    // Built-in tables, in the order they are tried.
    static const std::vector<std::string>& builtInExcludedAppPatterns();
    static const std::vector<std::string>& builtInProtectedDomainPatterns();
    static const std::vector<std::string>& privateBrowsingTitleMarkers();
    // Words a private window's title ends with (after a space) where no marker above appears in it.
    static const std::vector<std::string>& privateBrowsingTitleEndings();

    // ---- Secret detection and redaction (no instance needed) ----

    // What every secret is replaced with.
    static constexpr std::string_view kRedactionPlaceholder = "[REDACTED]";

    // The sources of the secret patterns, ICU syntax, in the order redaction applies them.
    static const std::vector<std::string>& secretPatternSources();
    // The compiled patterns, built once on first use and shared read-only by every thread. A source that
    // does not compile is left out; the tests make sure none does.
    static const std::vector<text::Regex>& secretRedactionPatterns();

    // Every secret in `text` as UTF-16 ranges over the unchanged text, sorted by location and merged
    // where they overlap or touch: the matches of all patterns; the body of a private-key block whose
    // other marker is not in the text (from a begin marker to the end of the text, from the start of the
    // text or the end of the block before to an end marker); and what the patterns match in the
    // percent-decoded form of the text, over the characters that encode it.
    static std::vector<text::Utf16Range> findSecretNSRanges(std::u16string_view text);
    static std::vector<text::Utf16Range> findSecretNSRanges(std::string_view utf8);

    // `text` with every secret replaced by "[REDACTED]": the ranges that only the whole text or its
    // decoded form show first (with what the patterns match), then the patterns one after another, each
    // on the previous one's result. A text without secrets comes back byte for byte.
    static std::u16string redactSecrets(std::u16string_view text);
    static std::string redactSecrets(std::string_view utf8);
    // The same with `alsoRedact` (UTF-16 ranges of `text`, clamped to it) replaced as well.
    static std::u16string redactSecrets(std::u16string_view text, const std::vector<text::Utf16Range>& alsoRedact);

    // One line of a frame's recognised text and where it sits (fractions of the frame, top-left origin).
    // A line without a size is placed by its order alone.
    struct PlacedLine {
        std::u16string text;
        double x = 0, y = 0, width = 0, height = 0;
    };
    // For lines in reading order, the parts of each line that belong to a private-key block reaching over
    // several lines, which no line shows by itself: below a begin marker, the lines of its column up to
    // the end marker (or to the last line); above an end marker whose begin is not among the lines, the
    // lines of its column up to an earlier block's marker (or to the first line). The marker lines' own
    // parts are included. Unsorted; callers merge them with the line's own secrets.
    static std::vector<std::vector<text::Utf16Range>> privateKeyBlockRangesInLines(
        const std::vector<PlacedLine>& lines);

    // Exposed for tests; callers use the operations above.
    static bool matchesAppPattern(std::string_view candidateLowercased, std::string_view pattern);
    static bool matchesDomainPattern(std::string_view hostLowercased, std::string_view pattern);
    static std::vector<std::string> deduplicatePatterns(const std::vector<std::string>& patterns);
};

}  // namespace tavorin::privacy
