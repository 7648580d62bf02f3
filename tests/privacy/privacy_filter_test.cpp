#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "privacy/PrivacyFilter.h"
#include "util/SettingsStore.h"

namespace tavorin::privacy {
namespace {

using Decision = PrivacyFilter::Decision;

TEST(PrivacyFilterTables, BuiltInTablesHaveTheirShape) {
    const auto& bundles = PrivacyFilter::builtInExcludedAppPatterns();
    ASSERT_GE(bundles.size(), 13u);
    EXPECT_EQ(bundles[0], "com.1password.*");
    EXPECT_EQ(bundles[12], "com.enpass.*");
    const auto& domains = PrivacyFilter::builtInProtectedDomainPatterns();
    ASSERT_EQ(domains.size(), 15u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(domains[i].rfind("*.", 0), 0u) << domains[i];
    for (std::size_t i = 9; i < 15; ++i) EXPECT_EQ(domains[i].find('*'), std::string::npos) << domains[i];
    EXPECT_EQ(PrivacyFilter::privateBrowsingTitleMarkers().size(), 14u);
}

TEST(PrivacyFilterApps, BuiltInExclusionsOnBothPlatformsAndAnyCase) {
    const PrivacyFilter filter;
    for (const char* id : {"com.apple.keychainaccess", "COM.APPLE.KEYCHAINACCESS", "com.1password.1password",
                           "com.1password", "com.apple.passwords", "com.apple.Passwords.extension",
                           // Linux desktop-file ids and WM_CLASS names of the same families.
                           "org.keepassxc.KeePassXC", "org.keepassxc.KeePassXC.desktop", "1Password",
                           "bitwarden.desktop", "com.bitwarden.desktop", "org.gnome.seahorse.Application",
                           "org.kde.kwalletmanager5", "org.gnome.Settings", "gnome-control-center.desktop",
                           "systemsettings", "com.yubico.yubioath", "  keepassxc  "}) {
        EXPECT_TRUE(filter.isAppExcluded(id)) << id;
    }
    for (const char* id : {"com.apple.passwordsx", "org.gnome.TextEditor", "firefox", "org.kde.konsole", "",
                           "   ", ".desktop", "systemsettingsx"}) {
        EXPECT_FALSE(filter.isAppExcluded(id)) << id;
    }
}

TEST(PrivacyFilterApps, PatternMatchingRules) {
    struct Case {
        const char* candidate;
        const char* pattern;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"com.apple.passwords", "com.apple.Passwords.*", true},
        {"com.apple.passwords.menu", "com.apple.Passwords.*", true},
        {"com.apple.passwordsmenu", "com.apple.Passwords.*", false},
        {"anything.at.all", "*", true},
        {"org.gnome.terminal", "org.gnome.*", true},
        {"org.gnome", "org.gnome*", true},
        {"org.gnomex", "org.gnome*", true},
        {"org.gnome.terminal", "org.gnome.Terminal", true},
        {"org.gnome.terminal", "org.gnome", false},
        {"a*b", "a*b", true},  // a star inside a pattern is an ordinary character
        {"axb", "a*b", false},
        {"org.gnome.terminal", "   ", false},
        {"org.gnome.terminal", " org.gnome.terminal ", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrivacyFilter::matchesAppPattern(c.candidate, c.pattern), c.matches)
            << c.candidate << " vs " << c.pattern;
    }
}

TEST(PrivacyFilterApps, UserPatternsAndStarAlone) {
    PrivacyFilter filter;
    EXPECT_FALSE(filter.isAppExcluded("org.mozilla.firefox"));
    filter.addExcludedAppPattern("org.mozilla.*");
    EXPECT_TRUE(filter.isAppExcluded("org.mozilla.firefox"));
    filter.addExcludedAppPattern("*");
    EXPECT_TRUE(filter.isAppExcluded("org.kde.konsole"));
}

TEST(PrivacyFilterDomains, MatchingRules) {
    struct Case {
        const char* host;
        const char* pattern;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"example.org", "example.org", true},
        {"mail.example.org", "example.org", true},
        {"badexample.org", "example.org", false},
        {"example.org", "*.example.org", true},
        {"a.b.example.org", "*.example.org", true},
        {"badexample.org", "*.example.org", false},
        {"example.org", "example.org/login", false},
        {"example.org", "example.org:443", false},
        {"example.org", "https://example.org", false},
        {"example.org", "  EXAMPLE.ORG ", true},
        {"example.org", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrivacyFilter::matchesDomainPattern(c.host, c.pattern), c.matches)
            << c.host << " vs " << c.pattern;
    }
}

TEST(PrivacyFilterDomains, ExtractHost) {
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"https://www.Sparkasse.de/login?x=1", "www.sparkasse.de"},
        {"  https://user:pw@Bank.example:8443/a  ", "bank.example"},
        {"sparkasse.de/de/home.html", "sparkasse.de"},
        {"example.org:8080/path", "example.org"},
        {"localhost", "localhost"},
        {"http://[::1]:8080/", "::1"},
        {"https://www.sparkasse.de./login", "www.sparkasse.de"},
        {"https://bank.de/search?q=two words", "bank.de"},
        {"file:///home/anna/notes.txt", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"not a url", std::nullopt},
        {"https://exa mple.org/", std::nullopt},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(PrivacyFilter::extractHost(url), host) << url;
}

TEST(PrivacyFilterDomains, FirewallSwitchGuardsOnlyTheBuiltInSites) {
    PrivacyFilter filter;
    filter.addExcludedDomainPattern("Example.ORG");
    EXPECT_TRUE(filter.isURLExcluded("https://banking.sparkasse.de/"));
    EXPECT_TRUE(filter.isURLExcluded("accounts.google.com/signin"));
    EXPECT_TRUE(filter.isURLExcluded("https://mail.example.org/inbox"));
    EXPECT_FALSE(filter.isURLExcluded("https://notsparkasse.de/"));
    EXPECT_FALSE(filter.isURLExcluded(std::nullopt));
    EXPECT_FALSE(filter.isURLExcluded(std::string("  ")));
    EXPECT_FALSE(filter.isURLExcluded(std::string("file:///etc/passwd")));

    filter.isBankingURLFirewallEnabled = false;
    EXPECT_FALSE(filter.isURLExcluded("https://banking.sparkasse.de/"));
    EXPECT_TRUE(filter.isURLExcluded("https://mail.example.org/inbox"));
}

TEST(PrivacyFilterTitles, PrivateBrowsingMarkers) {
    for (const char* title :
         {"New Tab - Google Chrome (Incognito)", "Neuer Tab (Inkognito)", "Mozilla Firefox \u2013 Private",
          "Mozilla Firefox \u2014 Privat", "Start Page - Private", "[InPrivate] Bing",
          "Safari PRIVATE WINDOW", "Privates Fenster", "Seite (Privater Modus)",
          // Firefox's private windows outside macOS, with a page and without (an empty tab), English and
          // German, as its window titles read on an X11 desktop.
          "Release notes \u2014 Mozilla Firefox Private Browsing", "Mozilla Firefox Private Browsing",
          "Versionshinweise \u2014 Mozilla Firefox Privater Modus", "Mozilla Firefox Privater Modus  "}) {
        EXPECT_TRUE(PrivacyFilter::isPrivateBrowserWindow(title)) << title;
    }
    for (const char* title : {"", "Private equity report.pdf", "Mozilla Firefox", "Privacy settings",
                              // The words elsewhere in a page's title are not the window's mode.
                              "Private Browsing FAQ \u2014 Mozilla Firefox", "Private Browsing",
                              "PrivateBrowsing"}) {
        EXPECT_FALSE(PrivacyFilter::isPrivateBrowserWindow(title)) << title;
    }
}

TEST(PrivacyFilterEvaluate, DecisionsInRuleOrder) {
    const PrivacyFilter filter;
    struct Case {
        const char* bundle;
        const char* title;
        std::optional<std::string> url;
        Decision expected;
    };
    const std::vector<Case> cases = {
        {" COM.APPLE.KEYCHAINACCESS", "Keychain", std::nullopt,
         Decision::skip("Excluded app ( COM.APPLE.KEYCHAINACCESS)")},
        // The application wins over the private title.
        {"org.keepassxc.KeePassXC", "x (Incognito)", std::nullopt,
         Decision::skip("Excluded app (org.keepassxc.KeePassXC)")},
        {"org.mozilla.firefox", "  Tab \u2013 Private  ", std::string("https://www.sparkasse.de"),
         Decision::skip("Private browsing window")},
        {"org.mozilla.firefox", "Online-Banking", std::string(" https://Banking.Sparkasse.de/x "),
         Decision::skip("Protected domain (banking.sparkasse.de)")},
        {"org.mozilla.firefox", "  Repo ghp_R2d2C3poBB8xYzW9  ",
         std::string(" https://example.org/?key=AKIAIOSFODNN7EXAMPLE "),
         Decision::allow("Repo [REDACTED]", std::string("https://example.org/?key=[REDACTED]"))},
        // Titles and addresses get what recognised text gets: glued and percent-encoded tokens, key
        // blocks cut short.
        {"org.mozilla.firefox", "deploy_ghp_R2d2C3poBB8xYzW9 - callback?code%3DAKIAIOSFODNN7EXAMPLE",
         std::string("https://a.test/login?next=%2Fcb%3Ftoken%3Dghp_R2d2C3poBB8xYzW9%26x%3D1"),
         Decision::allow("deploy_[REDACTED] - callback?code%3D[REDACTED]",
                         std::string("https://a.test/login?next=%2Fcb%3Ftoken%3D[REDACTED]%26x%3D1"))},
        {"org.gnome.TextEditor", "-----BEGIN EC PRIVATE KEY----- MHcCAQEEIB", std::nullopt,
         Decision::allow("[REDACTED]", std::nullopt)},
        {"org.gnome.TextEditor", "notes.txt", std::nullopt, Decision::allow("notes.txt", std::nullopt)},
        // No-break and ideographic spaces and line ends are trimmed too.
        {"org.gnome.TextEditor", "\u00A0\n notes.txt \u3000", std::nullopt,
         Decision::allow("notes.txt", std::nullopt)},
        {"org.mozilla.firefox", "Blank", std::string(""), Decision::allow("Blank", std::string(""))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filter.evaluate(c.bundle, c.title, c.url), c.expected) << c.bundle << " / " << c.title;
    }
}

TEST(PrivacyFilterEdits, AddAndRemoveKeepOrderAndIgnoreCase) {
    PrivacyFilter filter;
    filter.addExcludedAppPattern("  Org.Example.App ");
    filter.addExcludedAppPattern("org.example.app");
    filter.addExcludedAppPattern("");
    filter.addExcludedAppPattern("com.other");
    filter.addExcludedAppPattern("net.third");
    EXPECT_EQ(filter.userExcludedAppPatterns,
              (std::vector<std::string>{"Org.Example.App", "com.other", "net.third"}));
    filter.removeExcludedAppPattern(" COM.OTHER ");
    EXPECT_EQ(filter.userExcludedAppPatterns, (std::vector<std::string>{"Org.Example.App", "net.third"}));

    filter.addExcludedDomainPattern(" Mail.Example.ORG ");
    filter.addExcludedDomainPattern("mail.example.org");
    filter.addExcludedDomainPattern("*.Bank.example");
    EXPECT_EQ(filter.userExcludedDomainPatterns,
              (std::vector<std::string>{"mail.example.org", "*.bank.example"}));
    filter.removeExcludedDomainPattern("MAIL.example.org");
    EXPECT_EQ(filter.userExcludedDomainPatterns, (std::vector<std::string>{"*.bank.example"}));
    // Each edit touches only its own list.
    EXPECT_EQ(filter.userExcludedAppPatterns.size(), 2u);
}

TEST(PrivacyFilterSettings, DefaultsWhenNothingIsStored) {
    const InMemorySettingsStore store;
    const PrivacyFilter filter(store);
    EXPECT_EQ(filter, PrivacyFilter());
    EXPECT_TRUE(filter.isBankingURLFirewallEnabled);
    EXPECT_TRUE(filter.isOnFrameSecretMaskingEnabled);
}

TEST(PrivacyFilterSettings, PersistAndReloadRoundTrip) {
    InMemorySettingsStore store;
    const PrivacyFilter original({"org.a", "org.b"}, {"bank.example"}, false, false);
    original.persist(store);
    EXPECT_EQ(store.getStringList(PrivacyFilter::kUserExcludedAppPatternsKey),
              (std::vector<std::string>{"org.a", "org.b"}));
    EXPECT_EQ(store.getBool(PrivacyFilter::kBankingURLFirewallEnabledKey), false);
    EXPECT_EQ(PrivacyFilter(store), original);
}

TEST(PrivacyFilterSettings, StoredListsAreCleanedAndOddValuesReadLikeDefaults) {
    InMemorySettingsStore store;
    store.setStringList(PrivacyFilter::kUserExcludedAppPatternsKey,
                        {" org.Example ", "ORG.EXAMPLE", "", "org.other", "org.example "});
    store.setString(PrivacyFilter::kUserExcludedDomainPatternsKey, "not a list");
    store.setInteger(PrivacyFilter::kBankingURLFirewallEnabledKey, 0);
    store.setString(PrivacyFilter::kOnFrameSecretMaskingEnabledKey, "YES");
    const PrivacyFilter filter(store);
    EXPECT_EQ(filter.userExcludedAppPatterns, (std::vector<std::string>{"org.Example", "org.other"}));
    EXPECT_TRUE(filter.userExcludedDomainPatterns.empty());
    EXPECT_FALSE(filter.isBankingURLFirewallEnabled);
    EXPECT_TRUE(filter.isOnFrameSecretMaskingEnabled);

    store.setBool(PrivacyFilter::kBankingURLFirewallEnabledKey, false);
    store.setStringList(PrivacyFilter::kOnFrameSecretMaskingEnabledKey, {"x"});
    const PrivacyFilter second(store);
    EXPECT_FALSE(second.isBankingURLFirewallEnabled);
    EXPECT_TRUE(second.isOnFrameSecretMaskingEnabled) << "a value that is not a clear off leaves protection on";
}

TEST(PrivacyFilterSettings, ConstructorDeduplicatesBothLists) {
    const PrivacyFilter filter({"A", " a ", "b", "de.stra\u00DFe", "DE.STRASSE"}, {"x.org", "X.ORG", "  "},
                               true, false);
    EXPECT_EQ(filter.userExcludedAppPatterns, (std::vector<std::string>{"A", "b", "de.stra\u00DFe"}));
    EXPECT_EQ(filter.userExcludedDomainPatterns, (std::vector<std::string>{"x.org"}));
    EXPECT_FALSE(filter.isOnFrameSecretMaskingEnabled);
}

}  // namespace
}  // namespace tavorin::privacy
