#include "privacy/PrivacyFilter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tavorin::privacy {

namespace {

using text::equalsIgnoringCase;
using text::toLower;
using text::trimWhitespace;

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool containsIgnoringCase(const std::vector<std::string>& list, std::string_view value) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& entry) { return equalsIgnoringCase(entry, value); });
}

// RFC 3986 reg-name characters, and any non-ASCII byte so that internationalised host names written
// in Unicode (as address bars show them) still yield their host.
bool isHostCharacter(unsigned char c) {
    if (c >= 0x80) return true;
    if (std::isalnum(c)) return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case '%':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

enum class HostParse { failed, noHost, host };

// The host of an absolute or network-path URI reference. Only the authority is validated: a path or
// query with characters a strict parser refuses (a space typed in the address bar) must not hide the
// host of a protected site.
HostParse parseHost(std::string_view s, std::string& host) {
    std::string_view rest = s;
    if (!s.empty() && std::isalpha(static_cast<unsigned char>(s[0]))) {
        std::size_t i = 1;
        while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' ||
                                s[i] == '-' || s[i] == '.')) {
            ++i;
        }
        if (i < s.size() && s[i] == ':') rest = s.substr(i + 1);
    }
    if (!startsWith(rest, "//")) return HostParse::noHost;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view hostPart;
    std::string_view portPart;
    if (startsWith(authority, "[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return HostParse::failed;
        hostPart = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return HostParse::failed;
            portPart = after.substr(1);
        }
        const bool ipv6 = std::all_of(hostPart.begin(), hostPart.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
        if (!ipv6) return HostParse::failed;
    } else {
        const auto colon = authority.find(':');
        hostPart = authority.substr(0, colon);
        if (colon != std::string_view::npos) portPart = authority.substr(colon + 1);
        if (!std::all_of(hostPart.begin(), hostPart.end(),
                         [](char c) { return isHostCharacter(static_cast<unsigned char>(c)); })) {
            return HostParse::failed;
        }
    }
    if (!std::all_of(portPart.begin(), portPart.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return HostParse::failed;
    }
    host = std::string(hostPart);
    return HostParse::host;
}

// The host of `s` when it parses with a non-empty one. `hadAuthority` tells a caller whether `s` named
// an authority at all, host or not ("file:///x" does, with an empty host; "bank.de/x" does not).
std::optional<std::string> nonEmptyHost(std::string_view s, bool* hadAuthority = nullptr) {
    std::string host;
    const HostParse parsed = parseHost(s, host);
    if (hadAuthority) *hadAuthority = parsed != HostParse::noHost;
    if (parsed != HostParse::host) return std::nullopt;
    // "bank.de." is the same site as "bank.de"; without this the trailing dot would slip past the list.
    if (host.size() > 1 && host.back() == '.') host.pop_back();
    if (host.empty()) return std::nullopt;
    return toLower(host);
}

std::string withoutDesktopSuffix(std::string_view id) {
    if (endsWith(id, ".desktop") && id.size() > 8) return std::string(id.substr(0, id.size() - 8));
    return std::string(id);
}

// A protection switch leaves its protection on unless the stored value clearly says "off": a typo or a
// value another tool wrote ("on", "enabled") must never paint fewer secrets or guard fewer sites.
bool readSwitch(const SettingsStore& defaults, const std::string& key) {
    return readFailSafeSwitch(defaults, key, true);
}

}  // namespace

PrivacyFilter::Decision PrivacyFilter::Decision::allow(std::string sanitizedTitle,
                                                       std::optional<std::string> sanitizedURL) {
    Decision d;
    d.kind = Kind::allow;
    d.sanitizedTitle = std::move(sanitizedTitle);
    d.sanitizedURL = std::move(sanitizedURL);
    return d;
}

PrivacyFilter::Decision PrivacyFilter::Decision::skip(std::string reason) {
    Decision d;
    d.kind = Kind::skip;
    d.reason = std::move(reason);
    return d;
}

const std::vector<std::string>& PrivacyFilter::builtInExcludedAppPatterns() {
    static const std::vector<std::string> patterns = {
        "com.1password.*",
        "com.bitwarden.*",
        "com.apple.keychainaccess",
        "com.apple.Passwords.*",
        "com.apple.systempreferences",
        "com.apple.Preferences",
        "me.proton.pass.*",
        "org.keepassxc.*",
        "com.dashlane.*",
        "com.yubico.*",
        "com.lastpass.*",
        "com.nordpass.*",
        "com.enpass.*",
        // The same families on Linux: desktop-file ids of the native packages, Flatpak and Snap builds,
        // and the WM_CLASS of windows that have no desktop file.
        // Password managers.
        "1password",
        "bitwarden",
        "keepassxc",
        "keepass2",
        "org.keepassxc.KeePassXC",
        "proton-pass",
        "enpass",
        "nordpass",
        "nordpass_*",
        "qtpass",
        "org.gnome.World.Secrets",
        "gnome-passwordsafe",
        // Authenticators.
        "yubioath-desktop",
        "yubioath",
        "com.belmoussaoui.Authenticator",
        "org.kde.keysmith",
        // Desktop keyring managers.
        "org.gnome.seahorse.*",
        "seahorse",
        "org.kde.kwalletmanager*",
        "kwalletmanager5",
        "kwalletmanager",
        // GNOME and KDE system settings.
        "org.gnome.Settings",
        "gnome-control-center",
        "systemsettings",
        "org.kde.systemsettings",
        "kcmshell5",
        "kcmshell6",
    };
    return patterns;
}

const std::vector<std::string>& PrivacyFilter::builtInProtectedDomainPatterns() {
    static const std::vector<std::string> patterns = {
        // German retail and online banks.
        "*.sparkasse.de",
        "*.deutsche-bank.de",
        "*.commerzbank.de",
        "*.ing.de",
        "*.dkb.de",
        "*.comdirect.de",
        "*.n26.com",
        // The German tax authority's online filing portal, and a medical appointment-booking portal.
        "*.elster.de",
        "*.doctolib.de",
        // Sign-in hosts of three identity providers.
        "accounts.google.com",
        "login.microsoftonline.com",
        "login.live.com",
        "appleid.apple.com",
        // Checkout hosts of two payment platforms.
        "checkout.stripe.com",
        "checkout.shopify.com",
    };
    return patterns;
}

const std::vector<std::string>& PrivacyFilter::privateBrowsingTitleMarkers() {
    static const std::vector<std::string> markers = {
        "(Incognito)",        "(Inkognito)",      "(Private)",      "\u2014 Private",   "\u2014 Privat",
        "\u2013 Private",     "\u2013 Privat",    "- Private",      "- Privat",         "[InPrivate]",
        "(Private Browsing)", "(Privater Modus)", "Private Window", "Privates Fenster",
    };
    return markers;
}

PrivacyFilter::PrivacyFilter(std::vector<std::string> appPatterns, std::vector<std::string> domainPatterns,
                             bool bankingFirewall, bool onFrameMasking)
    : userExcludedAppPatterns(deduplicatePatterns(appPatterns)),
      userExcludedDomainPatterns(deduplicatePatterns(domainPatterns)),
      isBankingURLFirewallEnabled(bankingFirewall),
      isOnFrameSecretMaskingEnabled(onFrameMasking) {}

PrivacyFilter::PrivacyFilter(const SettingsStore& defaults)
    : userExcludedAppPatterns(deduplicatePatterns(
          defaults.getStringList(kUserExcludedAppPatternsKey).value_or(std::vector<std::string>{}))),
      userExcludedDomainPatterns(deduplicatePatterns(
          defaults.getStringList(kUserExcludedDomainPatternsKey).value_or(std::vector<std::string>{}))),
      isBankingURLFirewallEnabled(readSwitch(defaults, kBankingURLFirewallEnabledKey)),
      isOnFrameSecretMaskingEnabled(readSwitch(defaults, kOnFrameSecretMaskingEnabledKey)) {}

void PrivacyFilter::persist(SettingsStore& defaults) const {
    defaults.setStringList(kUserExcludedAppPatternsKey, userExcludedAppPatterns);
    defaults.setStringList(kUserExcludedDomainPatternsKey, userExcludedDomainPatterns);
    defaults.setBool(kBankingURLFirewallEnabledKey, isBankingURLFirewallEnabled);
    defaults.setBool(kOnFrameSecretMaskingEnabledKey, isOnFrameSecretMaskingEnabled);
}

PrivacyFilter::Decision PrivacyFilter::evaluate(std::string_view appID, std::string_view windowTitle,
                                                const std::optional<std::string>& browserURL) const {
    if (isAppExcluded(appID)) return Decision::skip("Excluded app (" + std::string(appID) + ")");

    const std::string title = trimWhitespace(windowTitle);
    if (isPrivateBrowserWindow(title)) return Decision::skip("Private browsing window");

    if (isURLExcluded(browserURL)) {
        const std::optional<std::string> host = extractHost(browserURL.value_or(std::string()));
        return Decision::skip("Protected domain (" + host.value_or("sensitive domain") + ")");
    }

    std::optional<std::string> url;
    if (browserURL) url = redactSecrets(std::string_view(trimWhitespace(*browserURL)));
    return Decision::allow(redactSecrets(std::string_view(title)), std::move(url));
}

bool PrivacyFilter::isAppExcluded(std::string_view appID) const {
    const std::string candidate = toLower(trimWhitespace(appID));
    if (candidate.empty()) return false;
    // A desktop-file id may arrive with or without its ".desktop" suffix; either form is excluded.
    const std::string bare = withoutDesktopSuffix(candidate);
    auto matches = [&](const std::string& pattern) {
        return matchesAppPattern(candidate, pattern) ||
               (bare != candidate && matchesAppPattern(bare, pattern));
    };
    return std::any_of(builtInExcludedAppPatterns().begin(), builtInExcludedAppPatterns().end(),
                       matches) ||
           std::any_of(userExcludedAppPatterns.begin(), userExcludedAppPatterns.end(), matches);
}

bool PrivacyFilter::matchesAppPattern(std::string_view candidateLowercased, std::string_view pattern) {
    const std::string p = toLower(trimWhitespace(pattern));
    if (p.empty()) return false;
    if (p.back() == '*') {
        const std::string_view prefix = std::string_view(p).substr(0, p.size() - 1);
        if (prefix.empty()) return true;
        if (startsWith(candidateLowercased, prefix)) return true;
        return prefix.back() == '.' && candidateLowercased == prefix.substr(0, prefix.size() - 1);
    }
    return candidateLowercased == p;
}

bool PrivacyFilter::isURLExcluded(const std::optional<std::string>& url) const {
    if (!url) return false;
    const std::string trimmed = trimWhitespace(*url);
    if (trimmed.empty()) return false;
    const std::optional<std::string> host = extractHost(trimmed);
    if (!host) return false;
    auto matches = [&](const std::string& pattern) { return matchesDomainPattern(*host, pattern); };
    if (isBankingURLFirewallEnabled && std::any_of(builtInProtectedDomainPatterns().begin(),
                                                   builtInProtectedDomainPatterns().end(), matches)) {
        return true;
    }
    return std::any_of(userExcludedDomainPatterns.begin(), userExcludedDomainPatterns.end(), matches);
}

bool PrivacyFilter::matchesDomainPattern(std::string_view hostLowercased, std::string_view pattern) {
    std::string p = toLower(trimWhitespace(pattern));
    if (p.empty()) return false;
    if (startsWith(p, "*.")) p.erase(0, 2);
    if (hostLowercased == p) return true;
    return hostLowercased.size() > p.size() && endsWith(hostLowercased, p) &&
           hostLowercased[hostLowercased.size() - p.size() - 1] == '.';
}

std::optional<std::string> PrivacyFilter::extractHost(std::string_view url) {
    const std::string trimmed = trimWhitespace(url);
    if (trimmed.empty()) return std::nullopt;
    bool hadAuthority = false;
    if (auto host = nonEmptyHost(trimmed, &hadAuthority)) return host;
    // Only an address written without one gets the scheme put in front: retrying "file:///x" or a
    // malformed authority that way would read the scheme itself as a host.
    if (hadAuthority) return std::nullopt;
    return nonEmptyHost("https://" + trimmed);
}

const std::vector<std::string>& PrivacyFilter::privateBrowsingTitleEndings() {
    // Firefox (and the browsers built from it) names a private window "<page> — Mozilla Firefox Private
    // Browsing" everywhere but on macOS, where a dash comes before the words and the markers above see it.
    // Its English and German forms, as its own window-title strings have them.
    static const std::vector<std::string> endings = {"Private Browsing", "Privater Modus"};
    return endings;
}

bool PrivacyFilter::isPrivateBrowserWindow(std::string_view title) {
    if (title.empty()) return false;
    const std::string lowered = toLower(title);
    if (std::any_of(privateBrowsingTitleMarkers().begin(), privateBrowsingTitleMarkers().end(),
                    [&](const std::string& marker) { return lowered.find(toLower(marker)) != std::string::npos; }))
        return true;
    const std::string_view end = std::string_view(lowered).substr(0, lowered.find_last_not_of(" \t\r\n") + 1);
    return std::any_of(privateBrowsingTitleEndings().begin(), privateBrowsingTitleEndings().end(),
                       [&](const std::string& ending) {
                           const std::string word = " " + toLower(ending);
                           return end.size() >= word.size() && end.substr(end.size() - word.size()) == word;
                       });
}

std::vector<std::string> PrivacyFilter::deduplicatePatterns(const std::vector<std::string>& patterns) {
    std::vector<std::string> kept;
    for (const std::string& entry : patterns) {
        std::string trimmed = trimWhitespace(entry);
        if (trimmed.empty() || containsIgnoringCase(kept, trimmed)) continue;
        kept.push_back(std::move(trimmed));
    }
    return kept;
}

void PrivacyFilter::addExcludedAppPattern(std::string_view pattern) {
    std::string trimmed = trimWhitespace(pattern);
    if (trimmed.empty() || containsIgnoringCase(userExcludedAppPatterns, trimmed)) return;
    userExcludedAppPatterns.push_back(std::move(trimmed));
}

void PrivacyFilter::addExcludedDomainPattern(std::string_view pattern) {
    std::string lowered = toLower(trimWhitespace(pattern));
    if (lowered.empty() || containsIgnoringCase(userExcludedDomainPatterns, lowered)) return;
    userExcludedDomainPatterns.push_back(std::move(lowered));
}

void PrivacyFilter::removeExcludedAppPattern(std::string_view pattern) {
    const std::string trimmed = trimWhitespace(pattern);
    std::erase_if(userExcludedAppPatterns,
                  [&](const std::string& e) { return equalsIgnoringCase(e, trimmed); });
}

void PrivacyFilter::removeExcludedDomainPattern(std::string_view pattern) {
    const std::string trimmed = trimWhitespace(pattern);
    std::erase_if(userExcludedDomainPatterns,
                  [&](const std::string& e) { return equalsIgnoringCase(e, trimmed); });
}

}  // namespace tavorin::privacy
