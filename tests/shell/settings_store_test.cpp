// The settings file: what an earlier run wrote is read back with the right kinds, and what we write
// lands on disk at once, owner-only.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "privacy/PrivacyFilter.h"
#include "shell/QSettingsStore.h"
#include "util/TempDir.h"

namespace tavorin::shell {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(QSettingsStore, ReadsAFileOfAnEarlierRunWithTheKindsItsOwnersAskFor) {
    testing::TempDir dir;
    const fs::path file = dir / "Tavorin" / "Tavorin.conf";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "[General]\n"
                           "com.tavorin.mac.storageCapGB=30\n"
                           "com.tavorin.mac.onFrameSecretMaskingEnabled=false\n"
                           "com.tavorin.mac.ratio=0.25\n"
                           "com.tavorin.mac.hotkeyPreset=optionSpace\n"
                           "com.tavorin.mac.userExcludedBundlePatterns=org.keepassxc.*, \"a,b\"\n"
                           "com.tavorin.mac.userExcludedDomainPatterns=bank.example\n"
                           "com.tavorin.mac.emptyList=@Invalid()\n";
    QSettingsStore store(file);

    EXPECT_EQ(store.getInteger("com.tavorin.mac.storageCapGB"), 30);
    EXPECT_EQ(store.getDouble("com.tavorin.mac.storageCapGB"), 30.0);
    EXPECT_EQ(store.getBool("com.tavorin.mac.onFrameSecretMaskingEnabled"), false);
    EXPECT_EQ(store.getDouble("com.tavorin.mac.ratio"), 0.25);
    EXPECT_EQ(store.getInteger("com.tavorin.mac.ratio"), 0);
    EXPECT_EQ(store.getString("com.tavorin.mac.hotkeyPreset"), "optionSpace");
    EXPECT_EQ(store.getStringList("com.tavorin.mac.userExcludedBundlePatterns"),
              (std::vector<std::string>{"org.keepassxc.*", "a,b"}));
    EXPECT_EQ(store.getStringList("com.tavorin.mac.userExcludedDomainPatterns"),
              std::vector<std::string>{"bank.example"});
    EXPECT_EQ(store.getStringList("com.tavorin.mac.emptyList"), std::vector<std::string>{});

    // A value of another kind, or no value, leaves the caller's default in place.
    EXPECT_EQ(store.getBool("com.tavorin.mac.storageCapGB"), std::nullopt);
    EXPECT_EQ(store.getInteger("com.tavorin.mac.hotkeyPreset"), std::nullopt);
    EXPECT_EQ(store.getString("com.tavorin.mac.userExcludedBundlePatterns"), std::nullopt);
    EXPECT_EQ(store.getBool("com.tavorin.mac.absent"), std::nullopt);
    EXPECT_FALSE(store.contains("com.tavorin.mac.absent"));
}

TEST(QSettingsStore, WritesEveryChangeToAnOwnerOnlyFileAtOnce) {
    testing::TempDir dir;
    const fs::path file = dir / "config" / "Tavorin" / "Tavorin.conf";
    QSettingsStore store(file);
    store.setBool("com.tavorin.mac.hasSeenOnboardingV2", true);
    store.setInteger("com.tavorin.mac.storageCapGB", 12);
    store.setDouble("com.tavorin.mac.ratio", 0.5);
    store.setString("com.tavorin.mac.hotkeyPreset", "off");
    store.setStringList("com.tavorin.mac.userExcludedDomainPatterns", {"a.example", "b,c"});
    store.setString("com.tavorin.mac.gone", "x");
    store.remove("com.tavorin.mac.gone");

    const std::string written = readAll(file);
    for (const char* line : {"com.tavorin.mac.hasSeenOnboardingV2=true", "com.tavorin.mac.storageCapGB=12",
                             "com.tavorin.mac.ratio=0.5", "com.tavorin.mac.hotkeyPreset=off",
                             "com.tavorin.mac.userExcludedDomainPatterns=a.example, \"b,c\""})
        EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
    EXPECT_EQ(written.find("gone"), std::string::npos);
    EXPECT_EQ(static_cast<unsigned>(fs::status(file).permissions()) & 0777, 0600u);
    EXPECT_EQ(static_cast<unsigned>(fs::status(file.parent_path()).permissions()) & 0777, 0700u);

    EXPECT_EQ(store.getBool("com.tavorin.mac.hasSeenOnboardingV2"), true);
    EXPECT_EQ(store.getStringList("com.tavorin.mac.userExcludedDomainPatterns"),
              (std::vector<std::string>{"a.example", "b,c"}));
    EXPECT_EQ(QSettingsStore::defaultFile().filename(), "Tavorin.conf");
}

TEST(QSettingsStore, APrivacySwitchStaysOnUnlessItsValueClearlySaysOff) {
    struct Case {
        const char* stored;
        bool on;
    };
    const Case cases[] = {
        {"on", true},     {"true", true},  {"enabled", true}, {"ture", true},  {"2", true},   {"-1", true},
        {"0.0", true},    {"", true},      {"@Invalid()", true}, {"false", false}, {"FALSE", false},
        {" off ", false}, {"no", false},   {"0", false},
    };
    using privacy::PrivacyFilter;
    for (const Case& c : cases) {
        testing::TempDir dir;
        const fs::path file = dir / "Tavorin.conf";
        std::ofstream(file) << "[General]\n"
                            << PrivacyFilter::kOnFrameSecretMaskingEnabledKey << "=" << c.stored << "\n"
                            << PrivacyFilter::kBankingURLFirewallEnabledKey << "=" << c.stored << "\n"
                            << "com.tavorin.mac.spotlightFullTextEnabled=" << c.stored << "\n";
        QSettingsStore store(file);
        const PrivacyFilter filter(store);
        EXPECT_EQ(filter.isOnFrameSecretMaskingEnabled, c.on) << '"' << c.stored << '"';
        EXPECT_EQ(filter.isBankingURLFirewallEnabled, c.on) << '"' << c.stored << '"';
        // A switch whose safe side is off (the screen's text in the desktop's search) goes on only for a
        // clear "on".
        const bool clearlyOn = std::string_view(c.stored) == "on" || std::string_view(c.stored) == "true";
        EXPECT_EQ(readFailSafeSwitch(store, "com.tavorin.mac.spotlightFullTextEnabled", false), clearlyOn)
            << '"' << c.stored << '"';
        EXPECT_FALSE(store.setAsideNotice()) << "a value is no damage to the file";
    }
}

TEST(QSettingsStore, AFileThatCannotBeReadWholeIsKeptAsideAndWhatWasReadCarriedOver) {
    testing::TempDir dir;
    const fs::path file = dir / "Tavorin" / "Tavorin.conf";
    fs::create_directories(file.parent_path());
    const std::string damaged = "[General]\n"
                                "com.tavorin.mac.userExcludedDomainPatterns=bank.example\n"
                                "com.tavorin.mac.userExcludedBundlePatt\xff\xfe\n"  // cut off mid-line
                                "com.tavorin.mac.storageCapGB=30\n";
    std::ofstream(file, std::ios::binary) << damaged;
    {
        QSettingsStore store(file);
        ASSERT_TRUE(store.setAsideCopy());
        EXPECT_EQ(readAll(*store.setAsideCopy()), damaged) << "the copy is the file as it was";
        ASSERT_TRUE(store.setAsideNotice());
        EXPECT_NE(store.setAsideNotice()->find(store.setAsideCopy()->string()), std::string::npos)
            << *store.setAsideNotice();
        EXPECT_EQ(store.getStringList("com.tavorin.mac.userExcludedDomainPatterns"),
                  std::vector<std::string>{"bank.example"});
        EXPECT_EQ(store.getInteger("com.tavorin.mac.storageCapGB"), 30);
        EXPECT_NE(readAll(file).find("bank.example"), std::string::npos) << "carried into the fresh file";
        EXPECT_EQ(static_cast<unsigned>(fs::status(file).permissions()) & 0777, 0600u);
    }
    QSettingsStore again(file);
    EXPECT_FALSE(again.setAsideNotice()) << "told once: the next start reads the fresh file";

    // Nothing readable at all (here a folder in the file's place): put aside the same way, defaults in force.
    testing::TempDir other;
    const fs::path blocked = other / "Tavorin.conf";
    fs::create_directories(blocked / "inside");
    QSettingsStore store(blocked);
    ASSERT_TRUE(store.setAsideCopy());
    EXPECT_TRUE(fs::is_directory(*store.setAsideCopy() / "inside"));
    ASSERT_TRUE(store.setAsideNotice());
    EXPECT_NE(store.setAsideNotice()->find("back to their defaults"), std::string::npos);
    store.setBool("com.tavorin.mac.hasSeenOnboardingV2", true);
    EXPECT_TRUE(fs::is_regular_file(blocked));
    EXPECT_EQ(privacy::PrivacyFilter(store), privacy::PrivacyFilter()) << "every protection on";
}

}  // namespace
}  // namespace tavorin::shell
