#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "recall/RecallTestSupport.h"
#include "recall/DesktopSearchIndexer.h"
#include "util/Text.h"

namespace tavorin::recall {
namespace {

using Action = DesktopSearchIndexer::DeepLinkAction;
using Payload = DesktopSearchIndexer::SearchablePayload;

vault::FrameRecord frameOf(std::int64_t id, std::string appName, std::string windowTitle,
                           std::optional<std::string> browserURL = std::nullopt, std::string ocrText = "",
                           std::string appID = "org.gnome.Evolution") {
    vault::FrameRecord frame;
    frame.id = id;
    frame.appID = std::move(appID);
    frame.appName = std::move(appName);
    frame.windowTitle = std::move(windowTitle);
    frame.browserURL = std::move(browserURL);
    frame.ocrText = std::move(ocrText);
    return frame;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string kToken = "ghp_R2d2C3poBB8xYzW9";

struct PayloadCase {
    const char* name;
    vault::FrameRecord frame;
    bool fullText;
    Payload expected;
};

TEST(SearchablePayload, IsBuiltFromRedactedTextsOfTheFrame) {
    const std::vector<std::string> mailKeywords = {"Mail", "Tavorin", "Vozedi Zavevav"};
    const std::vector<PayloadCase> cases = {
        {"title joins application and window",
         frameOf(42, "Mail", "Inbox"), false,
         {"frame-42", "org.gnome.Evolution", "Mail - Inbox", "Mail Inbox", mailKeywords}},
        {"an empty window title leaves the application alone",
         frameOf(7, "Mail", ""), false,
         {"frame-7", "org.gnome.Evolution", "Mail", "Mail", mailKeywords}},
        {"a blank application name becomes the fallback name",
         frameOf(3, " \n\t", "Inbox"), false,
         {"frame-3", "org.gnome.Evolution", "Desktop - Inbox", "Desktop Inbox", {"Desktop", "Tavorin", "Vozedi Zavevav"}}},
        {"names and titles are trimmed",
         frameOf(4, "  Mail\n", " Inbox  "), false,
         {"frame-4", "org.gnome.Evolution", "Mail - Inbox", "Mail Inbox", mailKeywords}},
        {"a browser frame adds its lower-cased host to text and keywords",
         frameOf(5, "Firefox", "Pull requests", "https://GitHub.com/tavorin/pulls?q=1"), false,
         {"frame-5", "org.gnome.Evolution", "Firefox - Pull requests", "Firefox Pull requests github.com",
          {"Firefox", "Tavorin", "Vozedi Zavevav", "github.com"}}},
        {"an address without a host adds nothing",
         frameOf(6, "Firefox", "", "about:blank"), false,
         {"frame-6", "org.gnome.Evolution", "Firefox", "Firefox", {"Firefox", "Tavorin", "Vozedi Zavevav"}}},
        {"secrets in the window title are redacted",
         frameOf(8, "Terminal", "export TOKEN=" + kToken), false,
         {"frame-8", "org.gnome.Evolution", "Terminal - export TOKEN=[REDACTED]", "Terminal export TOKEN=[REDACTED]",
          {"Terminal", "Tavorin", "Vozedi Zavevav"}}},
        {"an empty bundle identifier falls back to the application's own",
         frameOf(9, "Mail", "Inbox", std::nullopt, "", "  "), false,
         {"frame-9", "com.tavorin.mac", "Mail - Inbox", "Mail Inbox", mailKeywords}},
        {"full text carries the recognised text, redacted and untrimmed",
         frameOf(10, "Mail", "Inbox", std::nullopt, "  key " + kToken + " here\n"), true,
         {"frame-10", "org.gnome.Evolution", "Mail - Inbox", "  key [REDACTED] here\n", mailKeywords}},
        {"full text keeps the host keyword",
         frameOf(11, "Firefox", "Docs", "docs.example.org/start", "Welcome"), true,
         {"frame-11", "org.gnome.Evolution", "Firefox - Docs", "Welcome",
          {"Firefox", "Tavorin", "Vozedi Zavevav", "docs.example.org"}}},
    };
    for (const PayloadCase& c : cases) {
        EXPECT_EQ(DesktopSearchIndexer::makeSearchablePayload(c.frame, c.fullText), c.expected) << c.name;
    }
}

TEST(SearchablePayload, FullTextIsCutAtTheLimitInUserPerceivedCharacters) {
    // 3000 characters of which each "é" is two code points: the cut counts characters, not bytes.
    const std::string text = repeated("e\xCC\x81", 3000);
    const Payload payload = DesktopSearchIndexer::makeSearchablePayload(frameOf(1, "Notes", "", std::nullopt, text), true);
    EXPECT_EQ(text::graphemeCount(payload.textContent), 2400u);
    EXPECT_EQ(payload.textContent, repeated("e\xCC\x81", 2400));
    // No ellipsis, and a text at the limit is kept whole.
    const std::string exact = repeated("x", 2400);
    EXPECT_EQ(DesktopSearchIndexer::makeSearchablePayload(frameOf(1, "Notes", "", std::nullopt, exact), true).textContent,
              exact);
}

TEST(SearchablePayload, ItemDescriptionIsTheStoredApplicationNameUnchanged) {
    const SearchableItem item = DesktopSearchIndexer::makeSearchableItem(frameOf(12, "  Mail ", "Inbox"), false);
    EXPECT_EQ(item.contentDescription, "  Mail ");
    EXPECT_EQ(item.title, "Mail - Inbox");
    EXPECT_EQ(item.uniqueIdentifier, "frame-12");
}

struct LinkCase {
    const char* text;
    std::optional<std::pair<std::int64_t, Action>> expected;
};

TEST(DeepLink, ParsesIdentifiersAndAddresses) {
    const auto open = [](std::int64_t id) { return std::optional(std::pair{id, Action::openInTimeline}); };
    const auto pin = [](std::int64_t id) { return std::optional(std::pair{id, Action::pinToDesktop}); };
    const std::optional<std::pair<std::int64_t, Action>> none;
    const std::vector<LinkCase> cases = {
        {"frame-42", open(42)},
        {"  frame-42 \n", open(42)},
        {"\tframe-42\r\n", open(42)},
        {"frame-+7", open(7)},
        {"frame-007", open(7)},
        {"frame-9223372036854775807", open(9223372036854775807)},
        {"frame-9223372036854775808", none},
        {"frame-99999999999999999999", none},
        {"frame-0", none},
        {"frame--5", none},
        {"frame--9223372036854775808", none},
        {"frame-4x", none},
        {"frame- 4", none},
        {"frame-", none},
        {"frame-+", none},
        {"Frame-42", none},
        {"frame-tavorin://frame/42", none},
        {"", none},
        {" \n ", none},
        {"tavorin://frame/42", open(42)},
        {"TAVORIN://PIN/42", pin(42)},
        {"Tavorin://Frame/42", open(42)},
        {"tavorin://pin/42/more", pin(42)},
        {"tavorin://pin/42?from=search#top", pin(42)},
        {"tavorin://frame//42", open(42)},
        {"tavorin://frame/%34%32", open(42)},
        {"tavorin://frame/+42", open(42)},
        {"tavorin://frame/9223372036854775807", open(9223372036854775807)},
        {"tavorin://frame/9223372036854775808", none},
        {"tavorin://frame/0", none},
        {"tavorin://frame/-3", none},
        {"tavorin://open/42", none},
        {"tavorin://frame/", none},
        {"tavorin://frame", none},
        {"tavorin://frame/abc", none},
        {"tavorin://frame/abc/42", none},
        {"tavorin:frame/42", none},
        {"tavorin:///42", none},
        {"https://frame/42", none},
        {"tavorinx://frame/42", none},
        {"tavorin://frame/4 2", none},
        {"tavorin://frame/%zz", none},
        {"frame/42", none},
        {"42", none},
    };
    for (const LinkCase& c : cases) {
        EXPECT_EQ(DesktopSearchIndexer::parseDeepLink(c.text), c.expected) << '"' << c.text << '"';
        const std::optional<std::int64_t> id =
            c.expected ? std::optional(c.expected->first) : std::optional<std::int64_t>();
        EXPECT_EQ(DesktopSearchIndexer::parseFrameID(c.text), id) << '"' << c.text << '"';
    }
}

// ---- The actor over a real index ----

class IndexerOverIndex : public ::testing::Test {
  protected:
    std::shared_ptr<SearchableIndex> openIndex() {
        auto index = SearchableIndex::open(dir_.path(), masterKey_);
        index->waitUntilLoaded();
        return index;
    }
    static std::vector<std::string> find(const SearchableIndex& index, std::vector<std::string> terms) {
        return index.search(terms, 50, SearchableIndex::Clock::now() + std::chrono::seconds(30)).identifiers;
    }

    testing::TempDir dir_;
    vault::SymmetricKey masterKey_ = vault::SymmetricKey::random();
};

TEST_F(IndexerOverIndex, PublishesReplacesAndRemovesFrames) {
    auto index = openIndex();
    DesktopSearchIndexer indexer(index);
    indexer.indexFrame(frameOf(1, "Mail", "Inbox"), true, false).get();
    indexer.indexFrame(frameOf(2, "Firefox", "Quarterly report", "https://intranet.example.com/q3"), true, false).get();
    indexer.indexFrame(frameOf(3, "Terminal", "make test", std::nullopt, "ninja: build stopped"), true, true).get();

    EXPECT_EQ(find(*index, {"inbox"}), (std::vector<std::string>{"frame-1"}));
    EXPECT_EQ(find(*index, {"intranet"}), (std::vector<std::string>{"frame-2"}));
    EXPECT_EQ(find(*index, {"ninja"}), (std::vector<std::string>{"frame-3"}));
    EXPECT_EQ(find(*index, {"tavorin"}), (std::vector<std::string>{"frame-3", "frame-2", "frame-1"}));

    // Indexed again: the newer content replaces the older and the item counts as newest.
    indexer.indexFrame(frameOf(1, "Mail", "Drafts"), true, false).get();
    EXPECT_TRUE(find(*index, {"inbox"}).empty());
    EXPECT_EQ(find(*index, {"tavorin"}), (std::vector<std::string>{"frame-1", "frame-3", "frame-2"}));
    EXPECT_EQ(index->count(), 3u);

    indexer.removeFrame(2).get();
    EXPECT_EQ(find(*index, {"tavorin"}), (std::vector<std::string>{"frame-1", "frame-3"}));
    indexer.removeAll().get();
    EXPECT_EQ(index->count(), 0u);
    EXPECT_TRUE(find(*index, {"tavorin"}).empty());
}

TEST_F(IndexerOverIndex, FullTextOnlyWhenSwitchedOn) {
    auto index = openIndex();
    DesktopSearchIndexer indexer(index);
    indexer.indexFrame(frameOf(1, "Editor", "notes.txt", std::nullopt, "zanzibar itinerary"), true, false).get();
    EXPECT_TRUE(find(*index, {"zanzibar"}).empty());
    indexer.indexFrame(frameOf(2, "Editor", "notes.txt", std::nullopt, "zanzibar itinerary"), true, true).get();
    EXPECT_EQ(find(*index, {"zanzibar"}), (std::vector<std::string>{"frame-2"}));
}

TEST_F(IndexerOverIndex, TakingTheFullTextOutLeavesEachItemAsItWouldBeWithoutItInItsPlace) {
    const std::vector<vault::FrameRecord> frames = {
        frameOf(1, "Editor", "notes.txt", std::nullopt, "zanzibar itinerary"),
        frameOf(2, "Firefox", "Quarterly report", "https://intranet.example.com/q3", "zanzibar budget"),
        frameOf(3, "Terminal", "", std::nullopt, "zanzibar build"),
        frameOf(4, "Mail", "Inbox - zanzibar", std::nullopt, "unrelated"),  // the word is in its title
        frameOf(5, "Files", "Home"),
    };
    for (const auto& frame : frames)
        EXPECT_EQ(DesktopSearchIndexer::withoutFullText(DesktopSearchIndexer::makeSearchableItem(frame, true)),
                  DesktopSearchIndexer::makeSearchableItem(frame, false))
            << frame.id;

    auto index = openIndex();
    {
        DesktopSearchIndexer indexer(index);
        for (const auto& frame : frames) indexer.indexFrame(frame, true, frame.id != 5).get();
        ASSERT_EQ(find(*index, {"zanzibar"}), (std::vector<std::string>{"frame-4", "frame-3", "frame-2", "frame-1"}));
        indexer.removeFullText().get();
    }
    const std::vector<std::string> newestFirst = {"frame-5", "frame-4", "frame-3", "frame-2", "frame-1"};
    const auto check = [&](const std::shared_ptr<SearchableIndex>& reopened) {
        EXPECT_EQ(find(*reopened, {"zanzibar"}), std::vector<std::string>{"frame-4"}) << "only what the title says";
        EXPECT_TRUE(find(*reopened, {"itinerary"}).empty());
        EXPECT_EQ(find(*reopened, {"intranet"}), std::vector<std::string>{"frame-2"});
        EXPECT_EQ(find(*reopened, {"tavorin"}), newestFirst) << "every item keeps its place";
        const auto items = reopened->items(newestFirst, SearchableIndex::Clock::now() + std::chrono::seconds(30));
        ASSERT_EQ(items.size(), frames.size());
        for (const auto& item : items) {
            const auto& frame = frames[static_cast<std::size_t>(std::stoi(item.uniqueIdentifier.substr(6))) - 1];
            EXPECT_EQ(item, DesktopSearchIndexer::makeSearchableItem(frame, false)) << item.uniqueIdentifier;
        }
    };
    check(index);
    index.reset();
    check(openIndex());  // and so it stays on disk
}

TEST_F(IndexerOverIndex, NothingIsPublishedWhileDisabledOrWithoutAnIndex) {
    auto index = openIndex();
    {
        DesktopSearchIndexer indexer(index);
        indexer.indexFrame(frameOf(1, "Mail", "Inbox"), false, true).get();
        EXPECT_EQ(index->count(), 0u);
    }
    DesktopSearchIndexer unavailable(nullptr);
    // Every operation returns at once and nothing is touched.
    unavailable.indexFrame(frameOf(1, "Mail", "Inbox"), true, true).get();
    unavailable.removeFrame(1).get();
    unavailable.removeAll().get();
    EXPECT_EQ(unavailable.index(), nullptr);
}

TEST_F(IndexerOverIndex, OperationsRunInTheOrderTheyWereAsked) {
    auto index = openIndex();
    DesktopSearchIndexer indexer(index);
    // Dropped futures: the executor still runs everything, one after the other.
    for (int id = 1; id <= 50; ++id) (void)indexer.indexFrame(frameOf(id, "Mail", "Inbox"), true, false);
    (void)indexer.removeAll();
    (void)indexer.indexFrame(frameOf(51, "Mail", "Inbox"), true, false);
    indexer.removeFrame(999).get();
    EXPECT_EQ(find(*index, {"inbox"}), (std::vector<std::string>{"frame-51"}));
}

}  // namespace
}  // namespace tavorin::recall
