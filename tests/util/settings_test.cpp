#include <gtest/gtest.h>

#include <cmath>

#include "util/SettingsStore.h"

namespace tavorin {
namespace {

TEST(InMemorySettingsStore, AbsentOrOtherKindGivesNothingSoTheCallersDefaultApplies) {
    InMemorySettingsStore store;
    EXPECT_FALSE(store.getBool("k"));
    EXPECT_FALSE(store.contains("k"));
    store.setString("k", "text");
    EXPECT_EQ(store.getString("k"), "text");
    EXPECT_FALSE(store.getBool("k"));
    EXPECT_FALSE(store.getInteger("k"));
    EXPECT_FALSE(store.getStringList("k"));
    store.setBool("k", false);  // a key can change kind; the last set wins
    EXPECT_EQ(store.getBool("k"), false);
    EXPECT_FALSE(store.getString("k"));
    store.remove("k");
    EXPECT_FALSE(store.contains("k"));
    EXPECT_FALSE(store.getBool("k"));
}

TEST(InMemorySettingsStore, KeepsEveryKindAndConvertsBetweenNumbers) {
    InMemorySettingsStore store;
    store.setStringList("list", {"a", "", "ß"});
    store.setStringList("empty", {});
    store.setInteger("int", 9'000'000'000LL);
    store.setDouble("double", 2.75);
    EXPECT_EQ(store.getStringList("list"), (std::vector<std::string>{"a", "", "ß"}));
    EXPECT_EQ(store.getStringList("empty"), std::vector<std::string>{});  // present but empty
    EXPECT_EQ(store.getInteger("int"), 9'000'000'000LL);
    EXPECT_EQ(store.getDouble("int"), 9e9);
    EXPECT_EQ(store.getInteger("double"), 2);  // stored preferences read a number either way
    store.setDouble("nan", std::nan(""));
    EXPECT_FALSE(store.getInteger("nan"));
}

}  // namespace
}  // namespace tavorin
