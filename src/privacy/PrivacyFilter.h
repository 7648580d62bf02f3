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
    static constexpr const char* kUserExcludedBundlePatternsKey =
        "com.tavorin.mac.userExcludedBundlePatterns";
    static constexpr const char* kUserExcludedDomainPatternsKey =
        "com.tavorin.mac.userExcludedDomainPatterns";
    static constexpr const char* kBankingURLFirewallEnabledKey = "com.tavorin.mac.bankingURLFirewallEnabled";
    static constexpr const char* kOnFrameSecretMaskingEnabledKey =
        "com.tavorin.mac.onFrameSecretMaskingEnabled";

    std::vector<std::string> userExcludedBundlePatterns;
    std::vector<std::string> userExcludedDomainPatterns;
    bool isBankingURLFirewallEnabled = true;
    // Read by the frame pipeline: paint found secrets over on the image too. The filter itself ignores it.
    bool isOnFrameSecretMaskingEnabled = true;

    // No user patterns, both switches on.
    PrivacyFilter() = default;
    // Both lists are trimmed and deduplicated (ignoring case, first entry wins).
    PrivacyFilter(std::vector<std::string> userExcludedBundlePatterns,
                  std::vector<std::string> userExcludedDomainPatterns, bool isBankingURLFirewallEnabled,
                  bool isOnFrameSecretMaskingEnabled);
    // Reads the four keys; absent lists are empty, absent switches are on.
    explicit PrivacyFilter(const SettingsStore& defaults);

    // Writes the four keys.
    void persist(SettingsStore& defaults) const;

    Decision evaluate(std::string_view bundleID, std::string_view windowTitle,
                      const std::optional<std::string>& browserURL) const;
    bool isBundleExcluded(std::string_view bundleID) const;
    bool isURLExcluded(const std::optional<std::string>& url) const;

    static bool isPrivateBrowserWindow(std::string_view title);
    // The lower-cased host of an address, also of one written without a scheme ("bank.de/login").
    static std::optional<std::string> extractHost(std::string_view url);

    void addExcludedBundlePattern(std::string_view pattern);
    void removeExcludedBundlePattern(std::string_view pattern);
    void addExcludedDomainPattern(std::string_view pattern);
    void removeExcludedDomainPattern(std::string_view pattern);

    bool operator==(const PrivacyFilter&) const = default;

    // Built-in tables, in the order they are tried.
    static const std::vector<std::string>& builtInExcludedBundlePatterns();
    static const std::vector<std::string>& builtInProtectedDomainPatterns();
    static const std::vector<std::string>& privateBrowsingTitleMarkers();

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

    // Exposed for tests; callers use the operations above.
    static bool matchesBundlePattern(std::string_view candidateLowercased, std::string_view pattern);
    static bool matchesDomainPattern(std::string_view hostLowercased, std::string_view pattern);
    static std::vector<std::string> deduplicatePatterns(const std::vector<std::string>& patterns);
};

}  // namespace tavorin::privacy
