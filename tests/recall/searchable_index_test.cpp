#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "recall/RecallTestSupport.h"
#include "recall/SearchableIndex.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::recall {
namespace {

namespace fs = std::filesystem;
using Clock = SearchableIndex::Clock;
using Ids = std::vector<std::string>;

SearchableItem itemOf(std::string id, std::string title, std::string text = "",
                      std::vector<std::string> keywords = {"Tavorin"}) {
    return SearchableItem{.uniqueIdentifier = std::move(id),
                          .domainIdentifier = "org.gnome.Evolution",
                          .title = std::move(title),
                          .textContent = std::move(text),
                          .contentDescription = "Mail",
                          .keywords = std::move(keywords)};
}

Clock::time_point later() {
    return Clock::now() + std::chrono::seconds(30);
}

Ids find(const SearchableIndex& index, std::vector<std::string> terms, std::size_t limit = 50) {
    return index.search(terms, limit, later()).identifiers;
}

class SearchableIndexTest : public ::testing::Test {
  protected:
    std::shared_ptr<SearchableIndex> openIndex() {
        auto index = SearchableIndex::open(dir_.path(), masterKey_);
        index->waitUntilLoaded();
        return index;
    }

    testing::TempDir dir_;
    vault::SymmetricKey masterKey_ = vault::SymmetricKey::random();
};

TEST(FoldedWords, SplitsLowerCasesAndDropsDiacritics) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"Mail - Inbox", {"mail", "inbox"}},
        {"github.com/tavorin_app", {"github", "com", "tavorin", "app"}},
        {"Crème Brûlée", {"creme", "brulee"}},
        {"Cre\xCC\x80me", {"creme"}},  // the same word with a combining accent
        {"STRASSE Ärger", {"strasse", "arger"}},
        {"ΣΟΦΙΑ", {"σοφια"}},
        {"東京タワー", {"東", "京", "タ", "ワ", "ー"}},
        {"서울 시청", {"서울", "시청"}},
        {"v2.4 — 100%", {"v2", "4", "100"}},
        {"", {}},
        {"  --  ", {}},
        {"bad\xFF" "byte", {"bad", "byte"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SearchableIndex::foldedWords(c.text), c.words) << c.text;
}

TEST(FoldedWords, LongWordsAreCutAtACharacterBoundary) {
    const std::string longASCII(100, 'a');
    EXPECT_EQ(SearchableIndex::foldedWords(longASCII), (std::vector<std::string>{std::string(64, 'a')}));
    // 63 ASCII bytes, then a two-byte letter that no longer fits, then ASCII again: the kept part must stay
    // a prefix of the word, so nothing after the cut comes back.
    const std::string mixed = std::string(63, 'b') + "\xC3\xB8" + "cc";
    EXPECT_EQ(SearchableIndex::foldedWords(mixed), (std::vector<std::string>{std::string(63, 'b')}));
}

TEST(ItemEncoding, RoundTripsAndRefusesDamage) {
    const SearchableItem item =
        itemOf("frame-9", "Mail - Inbox", std::string("body\0with nul", 13), {"Mail", "Tavorin", ""});
    const Bytes bytes = SearchableIndex::encodeItem(item);
    EXPECT_EQ(SearchableIndex::decodeItem("frame-9", bytes), item);
    for (std::size_t cut : {std::size_t(0), std::size_t(1), bytes.size() / 2, bytes.size() - 1})
        EXPECT_EQ(SearchableIndex::decodeItem("frame-9", ByteView(bytes.data(), cut)), std::nullopt) << cut;
    Bytes longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(SearchableIndex::decodeItem("frame-9", longer), std::nullopt);
    Bytes hugeCount = SearchableIndex::encodeItem(itemOf("frame-9", "t", "", {}));
    hugeCount[hugeCount.size() - 1] = 0xFF;  // keyword count's top byte
    EXPECT_EQ(SearchableIndex::decodeItem("frame-9", hugeCount), std::nullopt);
}

TEST_F(SearchableIndexTest, MatchesWordPrefixesOfEveryTermNewestFirst) {
    auto index = openIndex();
    index->indexItem(itemOf("frame-1", "Mail - Inbox", "Mail Inbox"));
    SearchableItem browser =
        itemOf("frame-2", "Firefox - Crème brûlée recipe", "", {"Firefox", "Tavorin", "cooking.example.org"});
    browser.contentDescription = "Firefox";
    index->indexItem(browser);
    SearchableItem unread = itemOf("frame-3", "Mail - Inbox (3 unread)", "Quarterly numbers");
    unread.contentDescription = "Evolution";
    index->indexItem(unread);

    struct Case {
        std::vector<std::string> terms;
        Ids expected;
    };
    const std::vector<Case> cases = {
        {{"inbox"}, {"frame-3", "frame-1"}},
        {{"INB"}, {"frame-3", "frame-1"}},
        {{"box"}, {}},  // words match from their start only
        {{"inbox", "quart"}, {"frame-3"}},
        {{"inbox", "firefox"}, {}},
        {{"creme"}, {"frame-2"}},
        {{"Brûl"}, {"frame-2"}},
        {{"cooking.example"}, {"frame-2"}},
        {{"mail"}, {"frame-3", "frame-1"}},
        {{"evolution"}, {"frame-3"}},  // the description counts
        {{"firefox"}, {"frame-2"}},
        {{"tavorin"}, {"frame-3", "frame-2", "frame-1"}},
        {{"-", "inbox"}, {"frame-3", "frame-1"}},  // a term without letters is no condition
        {{"-"}, {}},
        {{}, {}},
        {{"zzz"}, {}},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& t : c.terms) label += "[" + t + "]";
        EXPECT_EQ(find(*index, c.terms), c.expected) << label;
    }
    EXPECT_EQ(find(*index, {"tavorin"}, 2), (Ids{"frame-3", "frame-2"}));
    EXPECT_EQ(find(*index, {"tavorin"}, 0), Ids{});
}

TEST_F(SearchableIndexTest, RefinedSearchStaysWithinThePreviousResults) {
    auto index = openIndex();
    for (int i = 1; i <= 4; ++i) index->indexItem(itemOf("frame-" + std::to_string(i), "Mail - Inbox " + std::to_string(i)));
    const Ids previous = {"frame-1", "frame-3", "frame-404", "frame-3"};
    const auto refined = index->search({"inbox"}, 50, later(), &previous);
    EXPECT_EQ(refined.identifiers, (Ids{"frame-3", "frame-1"}));
    EXPECT_TRUE(refined.complete);
}

TEST_F(SearchableIndexTest, APassedDeadlineAnswersNothingAndSaysSo) {
    auto index = openIndex();
    index->indexItem(itemOf("frame-1", "Mail - Inbox"));
    const auto result = index->search({"inbox"}, 50, Clock::now() - std::chrono::seconds(1));
    EXPECT_TRUE(result.identifiers.empty());
    EXPECT_FALSE(result.complete);
    EXPECT_TRUE(index->items({"frame-1"}, Clock::now() - std::chrono::seconds(1)).empty());
}

TEST_F(SearchableIndexTest, ItemsComeBackInTheAskedOrder) {
    auto index = openIndex();
    const SearchableItem first = itemOf("frame-1", "Mail - Inbox", "one");
    const SearchableItem second = itemOf("frame-2", "Mail - Drafts", "two");
    index->indexItem(first);
    index->indexItem(second);
    EXPECT_EQ(index->items({"frame-2", "frame-404", "", "frame-1"}, later()), (std::vector{second, first}));
}

TEST_F(SearchableIndexTest, ReplaceRemoveAndRemoveAllSurviveAReopen) {
    {
        auto index = openIndex();
        index->indexItem(itemOf("frame-1", "Mail - Inbox"));
        index->indexItem(itemOf("frame-2", "Mail - Drafts"));
        index->indexItem(itemOf("frame-3", "Terminal - make"));
        index->indexItem(itemOf("frame-1", "Mail - Archive"));  // replaces and becomes the newest
        index->deleteItem("frame-2");
        index->deleteItem("frame-404");  // unknown: no error
    }
    {
        auto index = openIndex();
        EXPECT_EQ(index->count(), 2u);
        EXPECT_EQ(find(*index, {"tavorin"}), (Ids{"frame-1", "frame-3"}));
        EXPECT_TRUE(find(*index, {"inbox"}).empty());
        EXPECT_TRUE(find(*index, {"drafts"}).empty());
        EXPECT_EQ(index->items({"frame-1"}, later()), (std::vector{itemOf("frame-1", "Mail - Archive")}));
        // New items after a reopen are newer than every loaded one.
        index->indexItem(itemOf("frame-4", "Editor - notes"));
        EXPECT_EQ(find(*index, {"tavorin"}), (Ids{"frame-4", "frame-1", "frame-3"}));
        index->deleteAll();
        EXPECT_EQ(index->count(), 0u);
    }
    auto index = openIndex();
    EXPECT_EQ(index->count(), 0u);
    EXPECT_TRUE(find(*index, {"tavorin"}).empty());
}

TEST_F(SearchableIndexTest, RemovingEverythingRightAfterOpeningLeavesNothingWhateverTheLoadHadDone) {
    {
        auto index = openIndex();
        for (int i = 1; i <= 2000; ++i) index->indexItem(itemOf("frame-" + std::to_string(i), "Mail - Inbox"));
    }
    {
        // No wait for the load: removing everything must not let any loaded item come back afterwards.
        auto index = SearchableIndex::open(dir_.path(), masterKey_);
        index->deleteAll();
        index->indexItem(itemOf("frame-9000", "Mail - Inbox"));
        index->waitUntilLoaded();
        EXPECT_EQ(find(*index, {"inbox"}), (Ids{"frame-9000"}));
        EXPECT_EQ(index->count(), 1u);
    }
    auto index = openIndex();
    EXPECT_EQ(find(*index, {"inbox"}), (Ids{"frame-9000"}));
}

TEST_F(SearchableIndexTest, ManyRemovalsKeepSearchesRight) {
    // Enough removals that the removed items' slots are swept out of the word lists.
    auto index = openIndex();
    for (int i = 1; i <= 3000; ++i) index->indexItem(itemOf("frame-" + std::to_string(i), "Mail", "", {}));
    for (int i = 1; i <= 2990; ++i) index->deleteItem("frame-" + std::to_string(i));
    index->indexItem(itemOf("frame-5000", "Mail", "", {}));
    EXPECT_EQ(index->count(), 11u);
    const Ids found = find(*index, {"mail"});
    ASSERT_EQ(found.size(), 11u);
    EXPECT_EQ(found.front(), "frame-5000");
    EXPECT_EQ(found[1], "frame-3000");
    EXPECT_EQ(found.back(), "frame-2991");
}

TEST_F(SearchableIndexTest, NothingReadableOnDiskAndEveryFileOwnerOnly) {
    const std::string secretWord = "Xylophonequartz";
    {
        auto index = openIndex();
        index->indexItem(itemOf("frame-1", "Editor - " + secretWord, "text " + secretWord + " text",
                                {secretWord, "Tavorin"}));
        index->indexItem(itemOf("frame-2", "Editor - draft", "other"));
        index->deleteItem("frame-2");
        // While open: the write-ahead log holds the newest pages.
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
            if (!entry.is_regular_file()) continue;
            const std::string bytes = testing::readText(entry.path());
            EXPECT_EQ(bytes.find(secretWord), std::string::npos) << entry.path();
            EXPECT_EQ(bytes.find("xylophonequartz"), std::string::npos) << entry.path();
            EXPECT_EQ(bytes.find("draft"), std::string::npos) << entry.path();
            struct stat st {};
            ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir_.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(testing::readText(entry.path()).find(secretWord), std::string::npos) << entry.path();
    }
}

TEST_F(SearchableIndexTest, AnotherMasterKeyIsRefusedAndLeavesTheFileAlone) {
    {
        auto index = openIndex();
        index->indexItem(itemOf("frame-1", "Mail - Inbox"));
    }
    try {
        SearchableIndex::open(dir_.path(), vault::SymmetricKey::random());
        FAIL() << "opened under another key";
    } catch (const SearchableIndexError& e) {
        EXPECT_EQ(e.kind(), SearchableIndexError::Kind::wrongKey);
    }
    auto index = openIndex();
    EXPECT_EQ(find(*index, {"inbox"}), (Ids{"frame-1"}));
}

TEST_F(SearchableIndexTest, ARowThatNoLongerOpensIsSkippedAndTheRestLoads) {
    {
        auto index = openIndex();
        index->indexItem(itemOf("frame-1", "Mail - Inbox"));
        index->indexItem(itemOf("frame-2", "Mail - Drafts"));
    }
    {
        // A sealed value moved to another item does not open there: it is bound to its identifier.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_.path() / "desktop-search.sqlite").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "UPDATE items SET sealed = (SELECT sealed FROM items WHERE identifier = 'frame-2') "
                               "WHERE identifier = 'frame-1';",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto index = openIndex();
    EXPECT_EQ(index->count(), 1u);
    EXPECT_EQ(find(*index, {"mail"}), (Ids{"frame-2"}));
    EXPECT_TRUE(index->items({"frame-1"}, later()).empty());
}

TEST_F(SearchableIndexTest, InvalidIdentifiersAreRefused) {
    auto index = openIndex();
    for (const std::string& id : {std::string(), std::string(257, 'x'), std::string("frame-\xFF")}) {
        try {
            index->indexItem(itemOf(id, "Mail"));
            FAIL() << "accepted an invalid identifier";
        } catch (const SearchableIndexError& e) {
            EXPECT_EQ(e.kind(), SearchableIndexError::Kind::invalidItem);
        }
    }
    EXPECT_EQ(index->count(), 0u);
}

TEST_F(SearchableIndexTest, TheVaultsIndexNeedsAStoredKey) {
    class NoKey final : public vault::VaultKeyProvider {
        vault::SymmetricKey loadOrCreateMasterKey() override { return vault::SymmetricKey::random(); }
        std::optional<vault::SymmetricKey> loadExistingMasterKey() override { return std::nullopt; }
    } noKey;
    EXPECT_EQ(SearchableIndex::openForVault(dir_.path(), noKey), nullptr);
    EXPECT_FALSE(fs::exists(dir_.path() / "desktop-search.sqlite"));

    vault::InMemoryVaultKeyProvider provider;
    auto index = SearchableIndex::openForVault(dir_.path() / "Tavorin", provider);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->path(), dir_.path() / "Tavorin" / "desktop-search.sqlite");
}

}  // namespace
}  // namespace tavorin::recall
