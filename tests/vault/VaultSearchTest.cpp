// Hybrid search on real vaults: the two query analysers, queries of every shape, the fused ranking, the
// frame step with its filters, and the arithmetic of fusion, recency and the semantic leg.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>

#include <sqlite3.h>

#include "support/WalRecoveryHold.h"
#include "util/Time.h"
#include "vault/VaultDbTestSupport.h"
#include "vault/VaultSchema.h"
#include "vault/search/OrderingBm25.h"
#include "vault/search/QueryAnalysis.h"
#include "vault/search/SealedSearchIndex.h"
#include "vault/search/SearchRanking.h"

namespace tavorin::vault {
namespace {

using tavorin::testing::fixedKeyBytes;
using tavorin::testing::openVault;
using tavorin::testing::RawDatabase;
using tavorin::testing::textFrame;
using tavorin::testing::VaultSandbox;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::int64_t> ids(const std::vector<FrameRecord>& frames) {
    std::vector<std::int64_t> out;
    for (const auto& f : frames) out.push_back(f.id);
    return out;
}

std::set<std::int64_t> idSet(const std::vector<FrameRecord>& frames) {
    std::set<std::int64_t> out;
    for (const auto& f : frames) out.insert(f.id);
    return out;
}

// ---- The analysers ----

TEST(SearchAnalysers, FullTextExpressionQuotesEveryTokenAndPrefixesTheLast) {
    struct Case {
        std::string query;
        std::optional<std::string> expression;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"--- ... /// -./", std::nullopt},  // separators and token characters without a letter
        {"!?*^()\"'", std::nullopt},
        {"ab", "\"ab\"*"},
        {"hello world", "\"hello\" \"world\"*"},
        {"src/main.c:42", "\"src/main.c:42\"*"},
        {"mail@example.com #tag snake_case kebab-case",
         "\"mail@example.com\" \"#tag\" \"snake_case\" \"kebab-case\"*"},
        {"say \"hi", "\"say\" \"hi\"*"},  // a double quote separates; it never unbalances the expression
        {"NEAR(a b, 3)", "\"NEAR\" \"a\" \"b\" \"3\"*"},
        {"title:secret", "\"title:secret\"*"},  // one token, quoted: no column filter
        {"a*^b", "\"a\" \"b\"*"},
        {"x AND y OR NOT z", "\"x\" \"AND\" \"y\" \"OR\" \"NOT\" \"z\"*"},
        {std::string("nul\0byte", 8), "\"nul\" \"byte\"*"},
        {"caf\u0065\u0301 👋🏽 tea", "\"caf\u00e9\" \"tea\"*"},  // NFC; emoji separate
        {"שלום עולם", "\"שלום\" \"עולם\"*"},
        {"\xff\xfe"
         "abc",
         "\"abc\"*"},  // broken UTF-8 becomes U+FFFD, a separator
    };
    for (const auto& c : cases) EXPECT_EQ(VaultDatabase::sanitizeFTS5Query(c.query), c.expression) << c.query;
}

TEST(SearchAnalysers, FullTextTakesAtMostTwentyFourTokensAndOnlyTheFirst512Characters) {
    std::string thirty;
    for (int i = 1; i <= 30; ++i) thirty += "w" + std::to_string(i) + " ";
    const auto expression = VaultDatabase::sanitizeFTS5Query(thirty);
    ASSERT_TRUE(expression);
    EXPECT_THAT(*expression, ::testing::StartsWith("\"w1\" \"w2\" "));
    EXPECT_THAT(*expression, ::testing::EndsWith("\"w23\" \"w24\"*"));
    EXPECT_EQ(expression->find("w25"), std::string::npos);

    // 511 spaces, then a word: only its first letter lies within the first 512 characters.
    EXPECT_EQ(VaultDatabase::sanitizeFTS5Query(std::string(511, ' ') + "word"), "\"w\"*");
    EXPECT_EQ(VaultDatabase::sanitizeFTS5Query(std::string(512, ' ') + "word"), std::nullopt);
    // Characters, not bytes: 511 two-scalar characters and then "ab" keep "a".
    std::string accented;
    for (int i = 0; i < 511; ++i) accented += "e\u0301";
    const auto acc = VaultDatabase::sanitizeFTS5Query(accented + " ab");
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->size(), 1 + 511 * 2 + 2);  // quote, 511 "é" of two bytes, quote and star
}

TEST(SearchAnalysers, TrigramTermsAreRunsOfThreeCharactersOrMore) {
    EXPECT_THAT(VaultDatabase::extractTrigramTerms("src/main.c:42"), ElementsAre("src", "main"));
    EXPECT_THAT(VaultDatabase::extractTrigramTerms("ab"), IsEmpty());
    EXPECT_THAT(VaultDatabase::extractTrigramTerms("--- ./ !"), IsEmpty());
    EXPECT_THAT(VaultDatabase::extractTrigramTerms("foo foo bar_baz"),
                ElementsAre("foo", "foo", "bar", "baz"));
    EXPECT_THAT(VaultDatabase::extractTrigramTerms("e\u0301e\u0301 xe\u0301z"), ElementsAre("x\u00e9z"));
    EXPECT_THAT(VaultDatabase::extractTrigramTerms(std::string("abc\0def", 7)), ElementsAre("abc", "def"));
    std::string thirty;
    for (int i = 0; i < 30; ++i) thirty += "word" + std::to_string(i) + " ";
    EXPECT_EQ(VaultDatabase::extractTrigramTerms(thirty).size(), 30u);  // no cap on their number
}

TEST(SearchAnalysers, AShortLastWordAfterOthersIsSplitOffAsTheWordLegCutsIt) {
    struct Case {
        std::string query;
        std::optional<std::pair<std::string, std::string>> split;  // leading text, last word
    };
    const std::vector<Case> cases = {
        {"pipeline s", {{"pipeline", "s"}}},
        {"  pipeline   se  ", {{"pipeline", "se"}}},
        {"src/main.c x2", {{"src/main.c", "x2"}}},
        {"deploy, k8", {{"deploy,", "k8"}}},
        {"caf\u00e9 e\u0301t", {{"caf\u00e9", "\u00e9t"}}},  // two characters, three scalars before NFC
        {"pipeline set", std::nullopt},                          // three: the word leg ranks it
        {"se", std::nullopt},                                    // no word before it
        {"pipeline -", std::nullopt},                            // no letter: not a word
        {"-- s", std::nullopt},
        {"pipeline.s", std::nullopt},                            // one token
    };
    for (const auto& c : cases) {
        const auto split = query::shortLastWord(c.query, 2);
        ASSERT_EQ(split.has_value(), c.split.has_value()) << c.query;
        if (split) EXPECT_EQ(std::make_pair(split->leading, split->word), *c.split) << c.query;
    }
    // The word leg takes 24 tokens: a 25th is not searched, so it is no word being typed.
    std::string words;
    for (int i = 1; i <= 24; ++i) words += "w" + std::to_string(i) + " ";
    EXPECT_FALSE(query::shortLastWord(words + "ab", 2));
    EXPECT_TRUE(query::shortLastWord(words.substr(0, words.rfind("w24")) + "ab", 2));
}

// ---- A vault to search ----

class VaultSearch : public ::testing::Test {
  protected:
    VaultSandbox sandbox;
    InMemoryVaultKeyProvider keys{fixedKeyBytes(3)};
    std::shared_ptr<VaultDatabase> db = openVault(sandbox.databasePath(), keys);
    const double now = nowSeconds();

    FrameRecord store(double t, const std::string& app, const std::string& title, const std::string& text) {
        return db->insertFrame(textFrame(t, app, title, text));
    }
};

TEST_F(VaultSearch, QueriesOfEveryShapeGiveResultsOrNothingNeverAnError) {
    store(now - 60, "Editor", "notes", "hello world café résumé");
    store(now - 50, "Browser", "שלום עולם", "right to left text");
    store(now - 40, "Chat", "emoji 👋🏽 party", "combining e\u0301 marks");
    store(now - 30, "Terminal", "build", "src/main.c:42 error: expected ';'");

    std::string longQuery;
    while (longQuery.size() < 10'000) longQuery += "hello \"world\" NEAR( title: * ^ ";
    const std::vector<std::string> queries = {
        "",
        "   \n\t ",
        "---",
        "\"",
        "\"\"\"",
        "\"hello",
        "hello\"",
        "NEAR(",
        "NEAR(hello world",
        "title:",
        "title:hello",
        "window_title:notes",
        "{app_name window_title}: hello",
        "*",
        "hello*",
        "^hello",
        "hello AND",
        "OR",
        "NOT hello",
        "(",
        ")",
        "-hello",
        "+",
        "👋🏽",
        "\u0301",
        "\u0301\u0301\u0301",
        "e\u0301",
        "שלום",
        "\u200F\u202E",
        std::string("hel\0lo", 6),
        std::string(3, '\0'),
        "\xff\xfe\xfd",
        "\xed\xa0\x80",  // an encoded surrogate
        longQuery,
        std::string(10'000, 'a'),
        "'; DROP TABLE frames; --",
    };
    for (const std::string& q : queries) {
        for (const auto& filter : {std::optional<std::string>(), std::optional<std::string>(q)}) {
            std::vector<FrameRecord> results;
            EXPECT_NO_THROW(results = db->search(q, filter, std::nullopt, 50)) << q;
            for (const auto& r : results) EXPECT_TRUE(r.relevanceRank.has_value());
        }
    }
    EXPECT_EQ(RawDatabase(sandbox.databasePath()).scalarInt("SELECT COUNT(*) FROM frames;"), 4);

    // Shapes that hold real words still find them.
    EXPECT_EQ(db->search("\"hello").size(), 1u);
    EXPECT_EQ(db->search("hello\" NEAR(").size(), 0u);  // "NEAR" is a plain word that no text has
    EXPECT_EQ(db->search("שלום").size(), 1u);
    EXPECT_EQ(db->search("cafe resume").size(), 1u);  // diacritics removed in the word index
    EXPECT_EQ(db->search(std::string("src/main.c:42\0", 14)).size(), 1u);
}

TEST_F(VaultSearch, WordsPrefixesAndFragmentsEachFindTheirFrame) {
    const auto a = store(now - 100, "Editor", "Quarterly report", "container orchestration notes");
    const auto b = store(now - 90, "Browser", "Docs", "kubernetes deployment guide");
    EXPECT_THAT(ids(db->search("quarterly")), ElementsAre(a.id));
    EXPECT_THAT(ids(db->search("quart")), ElementsAre(a.id));    // prefix of the last word
    EXPECT_THAT(ids(db->search("ntainer")), ElementsAre(a.id));  // fragment, substring leg only
    EXPECT_THAT(ids(db->search("ubernete")), ElementsAre(b.id));
    EXPECT_THAT(db->search("ub"), IsEmpty());                 // two letters: word prefix only
    EXPECT_THAT(db->search("report kubernetes"), IsEmpty());  // every word must match
    EXPECT_THAT(db->search("zzz"), IsEmpty());
}

TEST_F(VaultSearch, ResultsAreNewestFramesWithRankAndNoLineBoxes) {
    auto frame = textFrame(now - 500, "Editor", "design doc", "architecture overview");
    frame.ocrBoxes = {{"architecture overview", 0.1, 0.1, 0.5, 0.05}};
    db->insertFrame(frame);
    frame.capturedAt = now - 400;
    const auto newest = db->insertFrame(frame);  // same texts: same document

    const double searchedFrom = nowSeconds();
    const auto results = db->search("architecture");
    const double searchedUntil = nowSeconds();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].id, newest.id);
    EXPECT_EQ(results[0].windowTitle, "design doc");
    EXPECT_THAT(results[0].ocrBoxes, IsEmpty());
    ASSERT_TRUE(results[0].relevanceRank);
    // Found by both legs at first place, 400 s old at the moment the search looked at the clock, which
    // lies between the two readings taken around it (the bonus shrinks as the frame ages).
    const double fused = 1.35 / 61 + 1.0 / 61;
    EXPECT_LE(*results[0].relevanceRank, ranking::recencyWeighted(fused, newest.capturedAt, searchedFrom) + 1e-12);
    EXPECT_GE(*results[0].relevanceRank, ranking::recencyWeighted(fused, newest.capturedAt, searchedUntil) - 1e-12);

    // The same frame read plainly differs only by its rank and line boxes.
    FrameRecord plain = *db->frame(newest.id);
    plain.ocrBoxes.clear();
    FrameRecord found = results[0];
    found.relevanceRank.reset();
    EXPECT_EQ(found, plain);
}

TEST_F(VaultSearch, BothLegsOutrankOneAndRecencyWeighsIn) {
    // "port" is a word of the first text and only a fragment of the second: the substring leg finds both,
    // the word leg only the first, which stays ahead although the second is newer.
    const auto both = store(now - 86'400 * 10, "Editor", "t1", "port authority");
    const auto fragmentOnly = store(now - 60, "Editor", "t2", "annual report");
    auto results = db->search("port");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].id, both.id);
    EXPECT_EQ(results[1].id, fragmentOnly.id);

    // Two texts found by both legs, the older one first in both (the word in its title): a frame just
    // captured gets up to 15 % more, enough to pass a month-old frame one place ahead.
    const auto older = store(now - 86'400 * 30, "Mail", "zebra crossing", "zebra");
    const auto newer = store(now - 60, "Mail", "crossing", "zebra");
    results = db->search("zebra");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].id, newer.id);
    EXPECT_EQ(results[1].id, older.id);
    EXPECT_NEAR(*results[1].relevanceRank,
                ranking::recencyWeighted(1.35 / 61 + 1.0 / 61, older.capturedAt, nowSeconds()), 1e-6);
}

TEST_F(VaultSearch, TheLimitIsClampedToOneThroughTwoHundred) {
    // 150 texts with the word "abc" and 150 where it is only a fragment, three times in the title: the
    // word leg reads 120 of the first, the substring leg 120 of the second, 240 documents in all.
    for (int i = 0; i < 150; ++i) store(now - 1000 + i, "Editor", "abc " + std::to_string(i), "word");
    for (int i = 0; i < 150; ++i)
        store(now - 500 + i, "Editor", "xabcx xabcx xabcx " + std::to_string(i), "text");
    EXPECT_EQ(db->search("abc", std::nullopt, std::nullopt, 0).size(), 1u);
    EXPECT_EQ(db->search("abc", std::nullopt, std::nullopt, -5).size(), 1u);
    EXPECT_EQ(db->search("abc", std::nullopt, std::nullopt, 7).size(), 7u);
    EXPECT_EQ(db->search("abc", std::nullopt, std::nullopt, 500).size(), 200u);
    // Unfiltered, each leg reads 120 rows however many documents match.
    EXPECT_EQ(db->search("word", std::nullopt, std::nullopt, 200).size(), 120u);
}

TEST_F(VaultSearch, AClosedVaultAnswersAnEmptyQueryAndRefusesAnyOther) {
    store(now, "Editor", "t", "text");
    db->close();
    EXPECT_THAT(db->search("   "), IsEmpty());
    try {
        db->search("text");
        FAIL() << "no error";
    } catch (const VaultDatabaseError& e) {
        EXPECT_EQ(e.kind(), VaultDatabaseError::Kind::closedDatabase);
    }
}

TEST_F(VaultSearch, AFilteredSearchFindsMatchesFarBelowTheUnfilteredTopResults) {
    // 300 editor documents that match "invoice" strongly (title, several times), then three mail
    // documents that mention it once in a long text: in the unfiltered ranking they come last, far
    // beyond the 120 rows each leg reads and the 2 × limit candidates.
    for (int i = 0; i < 300; ++i)
        store(now - 10'000 + i, "Editor", "invoice invoice " + std::to_string(i),
              "invoice total invoice " + std::to_string(i));
    std::string filler;
    for (int w = 0; w < 200; ++w) filler += "lorem" + std::to_string(w) + " ";
    std::vector<FrameRecord> mail;
    for (int i = 0; i < 3; ++i)
        mail.push_back(store(now - 20'000 + i, "Mail", "message " + std::to_string(i),
                             filler + " invoice " + std::to_string(i)));
    // Two weak matches captured just now.
    std::vector<FrameRecord> notes;
    for (int i = 0; i < 2; ++i)
        notes.push_back(store(now - 10 + i, "Notes", "note " + std::to_string(i), filler + " invoice"));

    const auto unfiltered = db->search("invoice", std::nullopt, std::nullopt, 200);
    ASSERT_EQ(unfiltered.size(), 120u);  // both legs read their 120 best rows: editor documents
    for (const auto& r : unfiltered) EXPECT_EQ(r.appName, "Editor");

    const auto filtered = db->search("invoice", "mail", std::nullopt, 10);
    ASSERT_EQ(filtered.size(), 3u);
    std::set<std::int64_t> expected{mail[0].id, mail[1].id, mail[2].id};
    EXPECT_EQ(idSet(filtered), expected);
    for (std::size_t i = 1; i < filtered.size(); ++i)
        EXPECT_GE(*filtered[i - 1].relevanceRank, *filtered[i].relevanceRank);

    // By application id, in any ASCII case, and with a time bound that keeps only the newest two.
    EXPECT_EQ(db->search("invoice", "ORG.EXAMPLE.MAIL", std::nullopt, 10).size(), 3u);
    const auto recent = db->search("invoice", "Mail", now - 20'000 + 0.5, 10);
    EXPECT_EQ(idSet(recent), (std::set<std::int64_t>{mail[1].id, mail[2].id}));
    // A time bound alone reaches the newest frames even when they rank last.
    const auto latest = db->search("invoice", std::nullopt, now - 100, 10);
    EXPECT_EQ(idSet(latest), (std::set<std::int64_t>{notes[0].id, notes[1].id}));
    EXPECT_THAT(db->search("invoice", "Calendar"), IsEmpty());

    // Frames stored after such a search are found by the next one.
    const auto later = store(now - 5, "Mail", "message 3", filler + " invoice 3");
    EXPECT_EQ(idSet(db->search("invoice", "Mail", std::nullopt, 10)),
              (std::set<std::int64_t>{mail[0].id, mail[1].id, mail[2].id, later.id}));
    const auto again = store(now - 4, "Mail", "message 3", filler + " invoice 3");  // same document, newer
    EXPECT_THAT(ids(db->search("invoice 3", "Mail", now - 4.5, 10)), ElementsAre(again.id));
}

TEST_F(VaultSearch, AFilterWhoseMatchesAreAmongTheTopKeepsTheUnfilteredOrder) {
    for (int i = 0; i < 40; ++i)
        store(now - 5000 + i * 10, i % 2 ? "Editor" : "Browser", "page " + std::to_string(i),
              std::string(static_cast<std::size_t>(1 + i % 7), 'x') + " needle " + std::to_string(i));
    const auto all = db->search("needle", std::nullopt, std::nullopt, 200);
    const auto editor = db->search("needle", "Editor", std::nullopt, 200);
    std::vector<std::int64_t> expected;
    for (const auto& r : all)
        if (r.appName == "Editor") expected.push_back(r.id);
    EXPECT_EQ(ids(editor), expected);
}

TEST_F(VaultSearch, EachDocumentShowsItsNewestFrameThatMeetsTheFilter) {
    // One document seen in Safari first and in Mail later.
    const auto safari = store(now - 3000, "Safari", "shared page", "quarterly numbers");
    const auto mail = store(now - 1000, "Mail", "shared page", "quarterly numbers");
    ASSERT_EQ(safari.documentID, mail.documentID);

    EXPECT_THAT(ids(db->search("quarterly")), ElementsAre(mail.id));
    EXPECT_THAT(ids(db->search("quarterly", "Mail")), ElementsAre(mail.id));
    // The Safari frame matches the query and the filter: it is found, not hidden by the newer Mail frame.
    EXPECT_THAT(ids(db->search("quarterly", "Safari")), ElementsAre(safari.id));
    EXPECT_THAT(db->search("quarterly", "Safari", now - 2000), IsEmpty());
}

TEST_F(VaultSearch, FramesFromTheFutureGetNoMoreThanTheFullBonus) {
    const auto future = store(now + 86'400, "Editor", "t", "tomorrow");
    const auto results = db->search("tomorrow");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].id, future.id);
    EXPECT_NEAR(*results[0].relevanceRank, (1.35 / 61 + 1.0 / 61) * 1.15, 1e-12);
}

// Each leg keeps its best rows by score, and among equal scores the oldest documents, as SQLite's own ranked
// query did; a limit that cuts through equal scores keeps the same ones on every search.
TEST_F(VaultSearch, ALegRanksEqualScoresOldestDocumentFirst) {
    std::vector<std::int64_t> documents;
    // The same length and one "needle" each: equal scores in both tables. Then one stronger match.
    for (const char* other : {"alpha", "bravo", "charl", "delta", "echoo", "foxtr"})
        documents.push_back(store(now - 100, "Editor", "page", std::string("needle ") + other).documentID);
    const std::int64_t strongest = store(now - 50, "Editor", "needle", "needle needle").documentID;
    for (const auto table : {VaultDatabase::IndexTable::fullText, VaultDatabase::IndexTable::trigram}) {
        SCOPED_TRACE(table == VaultDatabase::IndexTable::fullText ? "word leg" : "substring leg");
        EXPECT_THAT(db->matchIndexedDocuments(table, "\"needle\"", 4),
                    ElementsAre(strongest, documents[0], documents[1], documents[2]));
        EXPECT_THAT(db->matchIndexedDocuments(table, "\"needle\"", -1).size(), 7u);
    }
}

TEST_F(VaultSearch, ADeferredIndexIsBuiltOnTheFirstSearch) {
    store(now, "Editor", "t", "persisted words");
    db.reset();
    auto reopened = openVault(sandbox.databasePath(), keys, VaultDatabase::OpenMode::readOnly,
                              VaultDatabase::IndexBuild::onFirstUse);
    EXPECT_EQ(reopened->search("persisted").size(), 1u);
}

// ---- Bounded legs, stopped searches, short queries ----

// 150 documents that all match "needle" (word and substring) and "haystack", every third from Mail;
// the older a document, the stronger its match, so that leaving out even the oldest match changes the
// results. Document ids grow with `i`.
class GradedVaultSearch : public VaultSearch {
  protected:
    void SetUp() override {
        for (int i = 0; i < 150; ++i) {
            std::string title = "page " + std::to_string(i);
            for (int k = 0; k < 5 - i / 30; ++k) title += " needle";
            graded.push_back(store(now - 100'000 + i * 100, i % 3 ? "Editor" : "Mail", title,
                                   std::string(static_cast<std::size_t>(i % 7 + 1), 'x') + " needle haystack " +
                                       std::to_string(i)));
        }
    }
    std::vector<FrameRecord> graded;
};

struct BoundCase {
    std::string query;
    std::optional<std::string> app;
};
const std::vector<BoundCase> kBoundCases = {
    {"needle", std::nullopt},           // both legs
    {"needl", std::nullopt},            // the word leg by prefix, the substring leg by fragment
    {"eedl", std::nullopt},             // the substring leg alone
    {"needle haystack", std::nullopt},  // two words
    {"needle", "Mail"},                 // filtered: the legs are read to their end
};

TEST_F(GradedVaultSearch, ALegMatchingNoMoreDocumentsThanTheBoundRanksExactlyAsWithoutOne) {
    for (const auto& c : kBoundCases) {
        db->setSearchLegBound(0);
        const auto unbounded = ids(db->search(c.query, c.app, std::nullopt, 200));
        ASSERT_FALSE(unbounded.empty()) << c.query;
        ASSERT_TRUE(std::find(unbounded.begin(), unbounded.end(), graded[0].id) != unbounded.end())
            << c.query << ": the oldest, strongest match must be among the results for this test to mean anything";
        for (const int bound : {150, 151, ranking::newestMatchBound}) {
            db->setSearchLegBound(bound);
            EXPECT_EQ(ids(db->search(c.query, c.app, std::nullopt, 200)), unbounded)
                << c.query << ", bound " << bound;
        }
    }
}

TEST_F(GradedVaultSearch, ALegMatchingMoreDocumentsThanTheBoundRanksOnlyItsNewestMatches) {
    db->setSearchLegBound(40);
    std::set<std::int64_t> newest;
    for (std::size_t i = graded.size() - 40; i < graded.size(); ++i) newest.insert(graded[i].documentID);
    for (const auto& c : kBoundCases) {
        const auto results = db->search(c.query, c.app, std::nullopt, 200);
        // Unfiltered, both legs rank the same 40 documents; Mail has 13 of them.
        EXPECT_EQ(results.size(), c.app ? 13u : 40u) << c.query;
        for (const auto& r : results) {
            EXPECT_TRUE(newest.contains(r.documentID)) << c.query << ": document " << r.documentID;
            if (c.app) {
                EXPECT_EQ(r.appName, *c.app);
            }
        }
    }
}

// A filtered search finds every document that meets the filter and that an unbounded leg would match
// (or, above the bound, every one among the newest matches of all documents), each by its newest frame
// that meets the filter, and nothing else.
TEST_F(GradedVaultSearch, AFilteredSearchFindsEveryQualifyingMatchInReach) {
    const double at100 = graded[100].capturedAt;
    struct Case {
        std::string query;
        std::optional<std::string> app;
        std::optional<double> since;
        int bound;
        std::function<bool(int)> expected;  // which of the graded documents, by i
    };
    const auto mail = [](int i) { return i % 3 == 0; };
    const std::vector<Case> cases = {
        {"needle", "Mail", std::nullopt, 0, mail},
        {"needle", "mail", std::nullopt, 151, mail},
        {"eedl", "org.example.Mail", std::nullopt, 0, mail},  // the substring leg alone; the application id
        {"needle haystack", "Mail", std::nullopt, 40, [&](int i) { return mail(i) && i >= 110; }},
        {"needle", std::nullopt, at100, 0, [](int i) { return i >= 100; }},
        {"needle", std::nullopt, at100, 40, [](int i) { return i >= 110; }},
        {"needl", "Mail", at100, 0, [&](int i) { return mail(i) && i >= 100; }},
        {"needle", "Editor", at100, 30, [&](int i) { return !mail(i) && i >= 120; }},
        {"needle", "Calendar", std::nullopt, 0, [](int) { return false; }},
    };
    for (const auto& c : cases) {
        db->setSearchLegBound(c.bound);
        const auto results = db->search(c.query, c.app, c.since, 200);
        std::set<std::int64_t> expected;
        for (int i = 0; i < static_cast<int>(graded.size()); ++i)
            if (c.expected(i)) expected.insert(graded[i].id);
        EXPECT_EQ(idSet(results), expected) << c.query << ", bound " << c.bound;
        EXPECT_EQ(results.size(), expected.size()) << c.query << ": a document twice";
    }
}

// A filter that every matching frame meets leaves the ranking as it is without one (the bound keeps both
// legs within the 120 rows an unfiltered leg reads, so both rank the same documents).
TEST_F(GradedVaultSearch, AFilterEveryMatchMeetsRanksAsNoFilter) {
    db->setSearchLegBound(40);
    for (const auto& c : kBoundCases) {
        if (c.app) continue;
        const auto unfiltered = db->search(c.query, std::nullopt, std::nullopt, 200);
        const auto filtered = db->search(c.query, std::nullopt, now - 1'000'000, 200);
        ASSERT_EQ(unfiltered.size(), 40u) << c.query;
        ASSERT_EQ(ids(filtered), ids(unfiltered)) << c.query;
        // The same fused scores; the recency weight moves a little between the two calls (one place in
        // either leg moves a score by about 1e-5).
        for (std::size_t k = 0; k < filtered.size(); ++k)
            EXPECT_NEAR(*filtered[k].relevanceRank, *unfiltered[k].relevanceRank, 1e-8) << c.query << " #" << k;
    }
}

TEST_F(GradedVaultSearch, AStoppedSearchEndsInterruptedAndLeavesTheIndexAsItWas) {
    const auto fill = db->searchIndexFill();
    std::stop_source source;
    source.request_stop();
    const auto expectInterrupted = [](const std::function<void()>& call, const std::string& what) {
        try {
            call();
            ADD_FAILURE() << what << ": no error";
        } catch (const VaultDatabaseError& e) {
            EXPECT_EQ(e.kind(), VaultDatabaseError::Kind::executionFailed) << what;
            EXPECT_EQ(e.code(), SQLITE_INTERRUPT) << what;
        }
    };
    for (const auto& c : kBoundCases)
        expectInterrupted([&] { db->search(c.query, c.app, std::nullopt, 20, source.get_token()); }, c.query);
    expectInterrupted([&] { db->newestFramesWithWordStarting("ne", 20, 3000, source.get_token()); }, "ne");

    // An interrupted read is no damage: the same index answers the next searches in full.
    EXPECT_EQ(db->searchIndexFill(), fill);
    EXPECT_EQ(db->search("needle", std::nullopt, std::nullopt, 20).size(), 20u);
    EXPECT_EQ(db->newestFramesWithWordStarting("ne", 20).size(), 20u);
    std::stop_source unused;
    EXPECT_EQ(db->search("needle", std::nullopt, std::nullopt, 20, unused.get_token()).size(), 20u);
}

// A query of two words ranks with each word's weight over the whole index, which a vault keeps between
// searches, as it keeps its last answer: both must follow every change of the index, its own stored frames
// as well as another process's. X holds "alpha" twice and Y "beta" twice: the rarer word decides which
// comes first.
TEST_F(VaultSearch, TwoWordsRankWithTheWeightsTheIndexHasNowWhoeverChangedIt) {
    const FrameRecord x = store(now - 100, "Editor", "page", "alpha alpha beta");
    const FrameRecord y = store(now - 100, "Editor", "page", "alpha beta beta");
    for (int i = 0; i < 6; ++i) store(now - 100, "Editor", "page", "alpha gamma f" + std::to_string(i));
    InMemoryVaultKeyProvider readerKeys{fixedKeyBytes(3)};
    const auto reader = openVault(sandbox.databasePath(), readerKeys, VaultDatabase::OpenMode::readOnly);
    const auto firstTwo = [](VaultDatabase& vault) {
        return ids(vault.search("alpha beta", std::nullopt, std::nullopt, 2));
    };
    // "alpha" is in every document: "beta" weighs, and Y comes first.
    for (const auto& vault : {db, reader})
        ASSERT_EQ(firstTwo(*vault), (std::vector{y.id, x.id}));
    // Now "beta" is in most documents and "alpha" weighs: X first, for the vault that stored them and for
    // the one that only reads the same files.
    for (int i = 0; i < 20; ++i) store(now - 100, "Editor", "page", "beta delta g" + std::to_string(i));
    for (const auto& vault : {db, reader})
        EXPECT_EQ(firstTwo(*vault), (std::vector{x.id, y.id}));
}

TEST_F(VaultSearch, AShortQueryListsTheNewestFramesWithAWordStartingSoEachDocumentOnce) {
    const auto a = store(now - 600, "Editor", "Côte d'Azur", "holiday plans");  // accent in a title word
    const auto b = store(now - 500, "Terminal", "shell", "CO2 sensor readings");      // upper case
    const auto c = store(now - 400, "Browser", "recipes", "taco night x.co");         // only inside words
    store(now - 300, "Editor", "notes", "cost estimate");
    const auto e = store(now - 200, "Editor", "notes", "cost estimate");  // the same document, newer
    const auto f = store(now - 100, "Contacts", "list", "nothing here");   // the application's name
    struct Case {
        std::string query;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"co", {f.id, e.id, b.id, a.id}},
        {"CO", {f.id, e.id, b.id, a.id}},
        {" cô ", {f.id, e.id, b.id, a.id}},
        {"n", {f.id, e.id, c.id}},
        {"x.", {c.id}},
        {"ta", {c.id}},
        {"zz", {}},
        {"?!", {}},
    };
    for (const auto& k : cases)
        EXPECT_EQ(ids(db->newestFramesWithWordStarting(k.query, 50)), k.expected) << k.query;
    // At most `limit`, newest first; only the newest `scanBound` frames are looked at.
    EXPECT_THAT(ids(db->newestFramesWithWordStarting("co", 2)), ElementsAre(f.id, e.id));
    EXPECT_THAT(ids(db->newestFramesWithWordStarting("ta", 50, 3)), IsEmpty());
    EXPECT_THAT(ids(db->newestFramesWithWordStarting("ta", 50, 4)), ElementsAre(c.id));
}

TEST_F(VaultSearch, ASecondWordsFirstLettersNarrowWhatTheWordsBeforeThemFind) {
    const auto a = store(now - 500, "Editor", "notes", "pipeline settings for staging");
    const auto b = store(now - 400, "Terminal", "bash", "pipeline failed again");
    const auto c = store(now - 300, "Browser", "docs", "settings page");  // the second word alone
    const auto d = store(now - 200, "Slack", "chat", "pipeline is green");   // its application's name
    const auto e = store(now - 100, "Editor", "notes", "Pipeline S\u00e9curit\u00e9 review");  // folded
    struct Case {
        std::string query;
        std::set<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"pipeline s", {a.id, d.id, e.id}},
        {"pipeline SE", {a.id, e.id}},
        {"pipeline f", {a.id, b.id}},  // "for", "failed"
        {"pipeline zq", {}},
        {"settings p", {a.id, c.id}},
    };
    for (const auto& k : cases) EXPECT_EQ(idSet(db->searchAsTyped(k.query, 50, 2)), k.expected) << k.query;
    // In the order the words before it rank, at most `limit`.
    const auto ranked = ids(db->search("pipeline", std::nullopt, std::nullopt, 50));
    std::vector<std::int64_t> kept;
    std::copy_if(ranked.begin(), ranked.end(), std::back_inserter(kept),
                 [&](std::int64_t id) { return id != b.id; });
    EXPECT_EQ(ids(db->searchAsTyped("pipeline s", 50, 2)), kept);
    EXPECT_EQ(ids(db->searchAsTyped("pipeline s", 2, 2)), std::vector(kept.begin(), kept.begin() + 2));
    // A longer last word, or a short query alone, is searched as it is.
    for (const char* query : {"pipeline set", "pipeline", "se"})
        EXPECT_EQ(ids(db->searchAsTyped(query, 50, 2)), ids(db->search(query, std::nullopt, std::nullopt, 50))) << query;
}

// ---- The legs' ranking function ----

// bm25Score of bm25_terms and bm25_inverse_frequencies against FTS5's own bm25, row by row, on both tables'
// real schema: the same value; and with IDFs of 1 (what a leg beyond its bound and a query of one phrase
// use), for one phrase the same order, bm25 being that score times one factor for the whole query.
TEST(OrderingBm25, TermsAndInverseFrequenciesGiveBm25AndOnePhrasesOrderWithoutThem) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    registerOrderingBm25(db.get());
    sql::executeScript(db.get(), schema::kFullTextTable);
    sql::executeScript(db.get(), schema::kTrigramTable);
    const std::vector<std::array<const char*, 3>> documents = {
        // title, URL, text
        {"release notes", "", "the release went out on friday, release notes follow"},
        {"inbox", "https://mail.example.org", "notes from the meeting about the release"},
        {"terminal", "", "git commit -m release; git push"},
        {"notes", "", "notes notes notes"},
        {"editor", "", "a long page of text that mentions the release only once among many other words here"},
        {"release", "https://example.org/release", "release notes"},
        {"calendar", "", "meeting at ten, notes by Ana"},
        {"editor", "", "nothing that matches"},
    };
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const auto& [title, url, text] = documents[i];
        sql::Statement words(db.get(), schema::kInsertFullText);
        words.bindInt64(1, static_cast<std::int64_t>(i + 1));
        for (int c = 0; c < 5; ++c) words.bindText(c + 2, std::array{"Editor", title, url, text, ""}[c]);
        ASSERT_EQ(words.step(), SQLITE_DONE);
        sql::Statement trigrams(db.get(), schema::kInsertTrigram);
        trigrams.bindInt64(1, static_cast<std::int64_t>(i + 1));
        for (int c = 0; c < 3; ++c) trigrams.bindText(c + 2, std::array{title, url, text}[c]);
        ASSERT_EQ(trigrams.step(), SQLITE_DONE);
    }
    struct Case {
        const char* table;
        const char* weights;
        const char* expression;
        bool severalPhrases;
    };
    const std::vector<Case> cases = {
        {"documents_fts", "1.5, 4.0, 2.5, 1.0, 1.5", "\"release\"", false},
        {"documents_fts", "1.5, 4.0, 2.5, 1.0, 1.5", "\"rel\"*", false},
        {"documents_fts", "1.5, 4.0, 2.5, 1.0, 1.5", "\"release notes\"", false},
        {"documents_fts", "1.5, 4.0, 2.5, 1.0, 1.5", "\"release\" \"notes\"", true},
        {"documents_fts", "1.5, 4.0, 2.5, 1.0, 1.5", "\"notes\" OR \"meeting\" OR \"commit\"", true},
        {"documents_fts", "", "\"notes\" \"meeting\"", true},
        {"documents_trigram", "3.0, 2.0, 1.0", "\"release\"", false},
        {"documents_trigram", "3.0, 2.0, 1.0", "\"ote\"", false},
        {"documents_trigram", "3.0, 2.0, 1.0", "\"release\" \"notes\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " MATCH " + c.expression);
        const std::string weights = *c.weights ? std::string(", ") + c.weights : std::string();
        sql::Statement st(db.get(), std::string("SELECT rowid, bm25(") + c.table + weights + "), bm25_terms(" +
                                        c.table + weights + "), bm25_inverse_frequencies(" + c.table + ") FROM " +
                                        c.table + " WHERE " + c.table + " MATCH ?1;");
        st.bindText(1, c.expression);
        struct Row {
            std::int64_t id;
            double bm25, score, unweighted;
        };
        const auto values = [&](int column) {
            const Bytes blob = st.blobAt(column).value_or(Bytes{});
            return bm25Values(std::span(blob.data(), blob.size()));
        };
        std::vector<Row> rows;
        while (st.step() == SQLITE_ROW) {
            const std::vector<double> terms = values(2), idf = values(3);
            ASSERT_EQ(terms.size(), c.severalPhrases ? idf.size() : 1u);
            rows.push_back({st.int64At(0), st.doubleAt(1), bm25Score(terms, idf),
                            bm25Score(terms, std::vector<double>(terms.size(), 1.0))});
        }
        ASSERT_GE(rows.size(), 2u) << "a case must rank at least two rows";
        for (const Row& r : rows) EXPECT_EQ(r.score, r.bm25) << "row " << r.id;
        if (c.severalPhrases) continue;
        const double factor = rows[0].bm25 / rows[0].unweighted;
        EXPECT_GT(factor, 0.0);
        for (const Row& r : rows) EXPECT_DOUBLE_EQ(r.bm25, r.unweighted * factor) << "row " << r.id;
        auto order = [&](auto score) {
            std::vector<Row> sorted = rows;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [&](const Row& a, const Row& b) { return score(a) < score(b); });
            std::vector<std::int64_t> out;
            for (const Row& r : sorted) out.push_back(r.id);
            return out;
        };
        EXPECT_EQ(order([](const Row& r) { return r.unweighted; }), order([](const Row& r) { return r.bm25; }));
    }
}

// A leg bounded to its newest matches: with as many matches as the bound or fewer, bm25's own order; with
// more, the newest matches ranked with each word weighed alike. "beta" is in every document, so bm25 gives
// it next to no weight and ranks by "alpha"; weighed alike, four "beta" outweigh a second "alpha".
TEST(BoundedLeg, BeyondItsBoundEachWordWeighsAlikeWithinItTheOrderIsBm25s) {
    auto index = SealedSearchIndex::inMemory();
    auto add = [&](std::int64_t id, const std::string& text) {
        index->add({.documentID = id, .appName = "Editor", .payload = {.windowTitle = "page", .ocrText = text}});
    };
    for (int id = 1; id <= 10; ++id) add(id, "beta");
    add(11, "alpha beta");
    add(12, "alpha beta");
    add(20, "alpha alpha beta gamma gamma");  // two "alpha"
    add(21, "alpha beta beta beta beta");     // four "beta"
    const std::string expression = "\"alpha\" \"beta\"";
    const auto unbounded = index->fullTextMatches(expression, 10);
    ASSERT_EQ(unbounded.size(), 4u);
    const auto position = [](const std::vector<std::int64_t>& ids, std::int64_t id) {
        return std::find(ids.begin(), ids.end(), id) - ids.begin();
    };
    ASSERT_LT(position(unbounded, 20), position(unbounded, 21));
    EXPECT_EQ(index->fullTextMatches(expression, 10, 4), unbounded);
    EXPECT_THAT(index->fullTextMatches(expression, 10, 2), ElementsAre(21, 20));
    EXPECT_EQ(index->takeReadFailure(), 0);
}

// Below its bound a leg weighs a word as typed by every document holding a word that starts so, counted as
// bm25 counts it, whichever transaction it reads in; and so do weights found ahead of a search (the words
// before the one being typed, weighed between keystrokes). Sixteen documents hold "alpha" one to four times
// beside "beta" one to four times: their order turns on the weight of "alpha" against that of "bet", which
// the documents holding only "betty" (a word "bet" stands for too) or only "alpha", and the row count, set.
// "alphabet" holds the substring "alpha" but not the word: a weight counted in the other table is wrong.
TEST(BoundedLeg, AWordAsTypedAndWordsWeighedAheadWeighAsBm25WeighsThemBelowTheBound) {
    for (const bool weighedAhead : {false, true}) {
        SCOPED_TRACE(weighedAhead ? "weighed ahead" : "weighed by the search");
        auto index = SealedSearchIndex::inMemory();
        std::int64_t id = 0;
        const auto add = [&](const std::string& text) {
            index->add({.documentID = ++id, .appName = "Editor", .payload = {.windowTitle = "page", .ocrText = text}});
        };
        const auto repeated = [](const std::string& word, int times) {
            std::string out;
            for (int i = 0; i < times; ++i) out += word + " ";
            return out;
        };
        for (int alpha = 1; alpha <= 4; ++alpha)
            for (int beta = 1; beta <= 4; ++beta) add(repeated("alpha", alpha) + repeated("beta", beta) + "filler");
        for (int i = 0; i < 14; ++i) add("betty filler");
        for (int i = 0; i < 10; ++i) add("alpha filler");
        for (int i = 0; i < 30; ++i) add("alphabet filler");
        for (int i = 0; i < 30; ++i) add("gamma filler");
        const std::string expression = "\"alpha\" \"bet\"*";
        const auto expectBm25sOrder = [&](const char* when) {
            if (weighedAhead) index->weighPhrases("\"alpha\"", "\"alpha\"");
            const auto ranked = index->fullTextMatches(expression, 16);  // SQLite's own bm25
            ASSERT_EQ(ranked.size(), 16u) << when;
            EXPECT_EQ(index->fullTextMatches(expression, 16, 1000), ranked) << when;
            EXPECT_EQ(index->takeReadFailure(), 0) << when;
        };
        expectBm25sOrder("committed");
        // Within a transaction: twice the rows, "bet" in a third of them.
        index->begin();
        for (int i = 0; i < 60; ++i) add("betty filler");
        for (int i = 0; i < 40; ++i) add("gamma filler");
        expectBm25sOrder("within the transaction that added them");
        index->commit();
        expectBm25sOrder("after it");
    }
}

// A last word as typed matches only where the whole words before it hold together, read whichever way a leg
// reads: a leg first asks whether the whole words hold together anywhere. "pull" and "quarterly" hold only
// inside longer tokens in some rows; "requests" is a longer word than the prefix. A lone combining accent
// is a word to the query's analysis but no token to the index, which leaves it out of the match.
TEST(BoundedLeg, ALastWordAsTypedMatchesWhereTheWholeWordsBeforeItHoldTogether) {
    auto index = SealedSearchIndex::inMemory();
    const std::vector<std::string> texts = {"pull-request merged", "pull the requests", "pull down menu",
                                            "request review", "quarterly-budget draft"};
    for (std::size_t i = 0; i < texts.size(); ++i)
        index->add({.documentID = static_cast<std::int64_t>(i + 1),
                    .appName = "Editor",
                    .payload = {.windowTitle = "page", .ocrText = texts[i]}});
    struct Case {
        std::string expression;
        std::set<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"\"pull\" \"request\"*", {2}},  {"\"pull\" \"down\" \"me\"*", {3}},
        {"\"quarterly\" \"budget\"*", {}}, {"\"review\" \"pu\"*", {}},
        {"\"request\" \"rev\"*", {4}},    {"\"pull-request\" \"me\"*", {1}},
        {"\"\u0301\" \"requ\"*", {2, 4}},
    };
    for (const Case& c : cases) {
        const auto asSet = [](const auto& ids) { return std::set<std::int64_t>(ids.begin(), ids.end()); };
        EXPECT_EQ(asSet(index->fullTextMatches(c.expression, 10)), c.expected) << c.expression;
        EXPECT_EQ(asSet(index->fullTextMatches(c.expression, 10, 1000)), c.expected) << c.expression;
        std::set<std::int64_t> scored;
        for (const auto& [id, score] : index->fullTextScores(c.expression, 1000)) scored.insert(id);
        EXPECT_EQ(scored, c.expected) << c.expression;
    }
    EXPECT_EQ(index->takeReadFailure(), 0);
}

// A leg gives its last answer again while the index is unchanged, but not one that a stop cut short: the
// same query afterwards reads the index again. The best matches are the oldest documents, which a pass
// from the newest stopped partway never reaches.
TEST(BoundedLeg, AnAnswerAStopCutShortIsNotGivenAgain) {
    auto index = SealedSearchIndex::inMemory();
    for (int id = 1; id <= 400; ++id)
        index->add({.documentID = id,
                    .appName = "Editor",
                    .payload = {.windowTitle = "page", .ocrText = id <= 3 ? "alpha alpha alpha beta" : "alpha beta"}});
    const std::string expression = "\"alpha\" \"beta\"";
    std::stop_source stopped;
    stopped.request_stop();
    {
        const auto watches = index->watchStop(stopped.get_token());
        const auto partial = index->fullTextMatches(expression, 3, 1000);
        ASSERT_EQ(index->takeReadFailure(), SQLITE_INTERRUPT);
        ASSERT_NE(partial, (std::vector<std::int64_t>{1, 2, 3}));
    }
    EXPECT_EQ(index->fullTextMatches(expression, 3, 1000), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(index->fullTextMatches(expression, 3, 1000), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(index->takeReadFailure(), 0);
}

// A leg gives any of its recent answers again while the index is unchanged (a letter taken back, the panel
// shown again): an answer given from memory reads nothing, so a stop requested before it ends no read.
// Once the index changed, the same query reads it again.
TEST(BoundedLeg, RecentAnswersAreGivenAgainUntilTheIndexChanges) {
    auto index = SealedSearchIndex::inMemory();
    for (int id = 1; id <= 400; ++id)
        index->add({.documentID = id, .appName = "Editor", .payload = {.windowTitle = "page", .ocrText = "alpha beta"}});
    const std::vector<std::string> queries = {"\"alpha\"", "\"beta\"", "\"alpha\" \"beta\"", "\"al\"*"};
    std::vector<std::vector<std::int64_t>> answers;
    for (const std::string& query : queries) answers.push_back(index->fullTextMatches(query, 3, 1000));
    ASSERT_EQ(index->takeReadFailure(), 0);
    std::stop_source stopped;
    stopped.request_stop();
    const auto askStopped = [&](const std::string& query) {
        const auto watches = index->watchStop(stopped.get_token());
        return index->fullTextMatches(query, 3, 1000);
    };
    for (std::size_t i = 0; i < queries.size(); ++i) {
        EXPECT_EQ(askStopped(queries[i]), answers[i]) << queries[i];
        EXPECT_EQ(index->takeReadFailure(), 0) << queries[i];
    }
    index->add({.documentID = 401, .appName = "Editor", .payload = {.windowTitle = "page", .ocrText = "alpha"}});
    askStopped(queries.front());
    EXPECT_EQ(index->takeReadFailure(), SQLITE_INTERRUPT);
}

// The lengths a leg keeps are each row's own wherever its rowid lies: rows far apart, next to each other
// across a boundary of what is kept together, and beyond what is kept at all. Shorter rows score better, so
// a length given to the wrong row shows in the order, and in the scores of the search that reads them kept.
TEST(BoundedLeg, EachRowKeepsItsOwnLengthWhateverItsRowid) {
    auto index = SealedSearchIndex::inMemory();
    // Rowid and words after "alpha": 4095 and 16777215, the longest row, take the same place in their blocks;
    // from 16777216 on, rows are not kept.
    const std::vector<std::pair<std::int64_t, int>> rows = {
        {1, 0}, {4095, 2}, {4096, 10}, {70000, 4}, {16777215, 30}, {16777216, 6}, {20000000, 8}};
    for (const auto& [rowid, words] : rows) {
        std::string text = "alpha";
        for (int i = 0; i < words; ++i) text += " word";
        index->add({.documentID = rowid, .appName = "Editor", .payload = {.windowTitle = "page", .ocrText = text}});
    }
    const auto unbounded = index->fullTextMatches("\"alpha\"", 10);
    ASSERT_EQ(unbounded, (std::vector<std::int64_t>{1, 4095, 70000, 16777216, 20000000, 4096, 16777215}));
    const auto scores = index->fullTextScores("\"alpha\"", 100);
    for (int search = 0; search < 2; ++search) {
        EXPECT_EQ(index->fullTextScores("\"alpha\"", 100), scores) << "search " << search;
        EXPECT_EQ(index->fullTextMatches("\"alpha\"", 10, 100), unbounded) << "search " << search;
    }
    EXPECT_EQ(index->takeReadFailure(), 0);
}

// A leg keeps the lengths of the rows it scored for the next search, but reads them again once the index
// has changed: a document moved to an application of a longer name is a longer row of the word table, and
// scores as an index that held it so from the start scores it.
TEST(BoundedLeg, ARowsLengthIsReadAgainOnceTheIndexChanged) {
    const EncryptedDocumentPayload first{.windowTitle = "page", .ocrText = "alpha beta"};
    const EncryptedDocumentPayload second{.windowTitle = "page", .ocrText = "alpha gamma delta"};
    const auto indexWith = [&](const std::string& firstApp) {
        auto index = SealedSearchIndex::inMemory();
        index->add({.documentID = 1, .appName = firstApp, .payload = first});
        index->add({.documentID = 2, .appName = "Editor", .payload = second});
        return index;
    };
    const std::string longName = "Editor of Very Long Notes";
    auto index = indexWith("Editor");
    const auto before = index->fullTextScores("\"alpha\"", 100);
    index->rename(*index->indexedDocument(1), first, longName, std::nullopt);
    const auto after = index->fullTextScores("\"alpha\"", 100);
    EXPECT_EQ(after, indexWith(longName)->fullTextScores("\"alpha\"", 100));
    EXPECT_NE(after, before);
    EXPECT_EQ(index->takeReadFailure(), 0);
}

// The substring leg narrows its last pass when the next query only grows its last word or adds a word of
// three letters: every step typed forward scores as the same query asked of an index that kept no pass, to
// the bit, whether the pass read every match (bound 1000) or only the newest (bound 5). The texts hold a word
// in the title and the text, a word grown past where it matches ("deadlock"), runs of one letter whose
// instances overlap ("aaaaaa" holds "aaaa" three times), and two-byte characters before the letters added
// ("café" then "caféte"). A letter taken back reads its matches whole; a search stopped before its end
// leaves the pass before it for the next letter; and a document added between two letters is found, the
// pass before it being forgotten.
TEST(BoundedLeg, ASubstringQueryTypedForwardScoresAsTheSameQueryAskedAfresh) {
    const std::vector<std::string> pieces = {"museum deadline", "deadlock",     "dead end",     "deadlines deadline",
                                             "aaaa",            "aaaaaa",       "aa",           "café terrace",
                                             "cafétéria",       "caféteria",    "museum dead",  "deadl"};
    const auto entry = [&](std::int64_t id) {
        std::string text = pieces[static_cast<std::size_t>(id) % pieces.size()] + " " +
                           pieces[static_cast<std::size_t>(id * 5) % pieces.size()];
        for (std::int64_t i = 0; i < id % 3; ++i) text += " filler";
        return SealedSearchIndex::Entry{
            .documentID = id,
            .appName = "Editor",
            .payload = {.windowTitle = id % 4 == 0 ? "deadline board" : "page", .ocrText = text}};
    };
    struct Step {
        std::string expression;
        bool narrows;
        bool stopped = false;
    };
    const std::vector<std::vector<Step>> typings = {
        {{"\"dea\"", false}, {"\"dead\"", true}, {"\"deadl\"", true}, {"\"deadli\"", true}, {"\"deadline\"", true}},
        {{"\"museum\"", false}, {"\"museum\" \"dea\"", true}, {"\"museum\" \"dead\"", true},
         {"\"museum\" \"deadlin\"", true}},  // three letters at once
        {{"\"museum\"", false}, {"\"museum\" \"deadl\"", true}},  // a word of five letters at once
        {{"\"aaa\"", false}, {"\"aaaa\"", true}, {"\"aaaaa\"", true}, {"\"aaaaaa\"", true}},
        {{"\"caf\"", false}, {"\"café\"", true}, {"\"cafét\"", true}, {"\"caféte\"", true}},
        {{"\"deadl\"", false}, {"\"dead\"", false}, {"\"deadl\"", true}, {"add", false}, {"\"deadli\"", false}},
        {{"\"dea\"", false}, {"\"dead\"", true, true}, {"\"deadli\"", true}},
    };
    for (const int bound : {1000, 5}) {
        auto typed = SealedSearchIndex::inMemory();
        auto fresh = SealedSearchIndex::inMemory();
        std::int64_t added = 0;
        for (; added < 40; ++added) {
            typed->add(entry(added + 1));
            fresh->add(entry(added + 1));
        }
        for (const auto& typing : typings) {
            for (const Step& step : typing) {
                SCOPED_TRACE("bound " + std::to_string(bound) + ", " + step.expression);
                if (step.expression == "add") {
                    ++added;
                    typed->add(entry(added));
                    fresh->add(entry(added));
                    continue;
                }
                if (step.stopped) {
                    std::stop_source stop;
                    stop.request_stop();
                    const auto watches = typed->watchStop(stop.get_token());
                    typed->trigramScores(step.expression, bound);
                    EXPECT_EQ(typed->takeReadFailure(), SQLITE_INTERRUPT);
                    continue;
                }
                fresh->trigramScores("\"zzz\"", bound);  // leaves it no pass this query narrows
                const std::uint64_t narrowed = typed->substringPassesNarrowed();
                const auto scores = typed->trigramScores(step.expression, bound);
                EXPECT_EQ(typed->substringPassesNarrowed() - narrowed, step.narrows ? 1u : 0u);
                EXPECT_EQ(scores, fresh->trigramScores(step.expression, bound));
                EXPECT_FALSE(scores.empty());
            }
        }
        EXPECT_EQ(fresh->substringPassesNarrowed(), 0u);
        EXPECT_EQ(typed->takeReadFailure(), 0);
        EXPECT_EQ(fresh->takeReadFailure(), 0);
    }
}

// An index whose newest documents are also kept in recent slices answers a bounded leg as one without them
// does, to the score: beyond the bound from the slices when they hold enough matches, the rest from the
// whole table below them when they hold too few, and exactly (each word weighed by the whole history) below it. Slices begin with
// the first document added once a commit left 20 in the table (the 22nd: documents come in sevens) and span
// 10 ids; the three newest are kept. A document moved to an application of a longer
// name among the newest is a longer row in its slice too; documents added in a transaction rolled back
// leave no slice behind.
TEST(RecentSlices, BoundedLegsAnswerAsTheWholeTableDoes) {
    auto sliced = SealedSearchIndex::inMemory();
    sliced->setRecentSlices({.from = 20, .span = 10, .kept = 3});
    auto whole = SealedSearchIndex::inMemory();
    whole->setRecentSlices({.from = std::int64_t{1} << 40});
    const auto entry = [](std::int64_t id) {
        std::string text = "alpha";
        if (id % 3 == 0) text += " beta";
        if (id % 10 == 0) text += " gamma";
        for (std::int64_t i = 0; i < id % 7; ++i) text += " filler";
        return SealedSearchIndex::Entry{.documentID = id,
                                        .appName = id % 2 ? "Editor" : "Terminal",
                                        .payload = {.windowTitle = "page " + std::to_string(id), .ocrText = text}};
    };
    const auto addRange = [&](SealedSearchIndex& index, std::int64_t first, std::int64_t last) {
        for (std::int64_t batch = first; batch <= last; batch += 7) {
            index.begin();
            for (std::int64_t id = batch; id <= std::min(batch + 6, last); ++id) index.add(entry(id));
            index.commit();
        }
    };
    addRange(*whole, 1, 100);
    addRange(*sliced, 1, 100);
    sliced->begin();
    for (std::int64_t id = 101; id <= 112; ++id) sliced->add(entry(id));
    sliced->rollback();
    EXPECT_THAT(sliced->recentSliceStarts(), ElementsAre(72, 82, 92));
    addRange(*whole, 101, 112);
    addRange(*sliced, 101, 112);
    EXPECT_THAT(sliced->recentSliceStarts(), ElementsAre(92, 102, 112));
    for (SealedSearchIndex* index : {sliced.get(), whole.get()}) {
        const EncryptedDocumentPayload payload = entry(111).payload;
        index->rename(*index->indexedDocument(111), payload, "Editor of Very Long Notes", std::nullopt);
    }
    struct Case {
        std::string expression;
        int bound;
        bool fromSlices;
    };
    const std::vector<Case> cases = {
        {"\"alpha\"", 5, true},             // every document: the slices hold more than enough
        {"\"alpha\" \"bet\"*", 5, true},     // a third of them, the last word as typed
        {"\"gam\"*", 5, false},              // a tenth: too few in the slices, more than the bound in all
        {"\"alpha\" \"gamma\"", 20, false},  // below the bound
        {"\"editor\" \"alpha\"", 8, true},   // the application's name, moved in the newest slice
    };
    for (const Case& c : cases) {
        const std::uint64_t passes = sliced->wordPassesFromRecentSlices();
        EXPECT_EQ(sliced->fullTextScores(c.expression, c.bound), whole->fullTextScores(c.expression, c.bound))
            << c.expression;
        EXPECT_EQ(sliced->wordPassesFromRecentSlices() - passes, c.fromSlices ? 1u : 0u) << c.expression;
        EXPECT_EQ(sliced->fullTextMatches(c.expression, 4, c.bound), whole->fullTextMatches(c.expression, 4, c.bound))
            << c.expression;
    }
    EXPECT_EQ(sliced->takeReadFailure(), 0);
    EXPECT_EQ(whole->takeReadFailure(), 0);
}

// ---- Fusion, recency and the semantic leg ----

TEST(SearchRanking, FusionSumsWeightedReciprocalRanks) {
    const auto fused = ranking::fuseRankings({10, 20, 30}, {20, 40}, {50});
    ASSERT_EQ(fused.size(), 5u);
    EXPECT_EQ(fused[0].documentID, 20);
    EXPECT_DOUBLE_EQ(fused[0].score, 1.35 / 62 + 1.0 / 61);
    EXPECT_EQ(fused[1].documentID, 10);
    EXPECT_DOUBLE_EQ(fused[1].score, 1.35 / 61);
    // 30 (1.35/63) against 40 (1.0/62) against 50 (0.65/61).
    EXPECT_EQ(fused[2].documentID, 30);
    EXPECT_EQ(fused[3].documentID, 40);
    EXPECT_EQ(fused[4].documentID, 50);
    EXPECT_DOUBLE_EQ(fused[4].score, 0.65 / 61);
    EXPECT_THAT(ranking::fuseRankings({}, {}, {}), IsEmpty());
    // Equal scores: the newer document first.
    const auto tie = ranking::fuseRankings({3}, {9}, {});
    ASSERT_EQ(tie.size(), 2u);
    EXPECT_EQ(tie[0].documentID, 3);  // 1.35/61 > 1.0/61
    const auto equal = ranking::fuseRankings({3, 9}, {9, 3}, {});
    ASSERT_EQ(equal.size(), 2u);
    EXPECT_NE(equal[0].score, equal[1].score);  // places differ, so the sums do
}

TEST(SearchRanking, RecencyFactorAndTieRule) {
    const double now = 1'700'000'000;
    EXPECT_DOUBLE_EQ(ranking::recencyWeighted(1.0, now, now), 1.15);
    EXPECT_DOUBLE_EQ(ranking::recencyWeighted(1.0, now - 20 * 3600, now), 1.075);  // half the bonus at 20 h
    EXPECT_DOUBLE_EQ(ranking::recencyWeighted(1.0, now + 3600, now), 1.15);
    EXPECT_NEAR(ranking::recencyWeighted(1.0, now - 1e9, now), 1.0, 1e-4);

    auto frame = [](std::int64_t id, double t, double rank) {
        FrameRecord f;
        f.id = id;
        f.capturedAt = t;
        f.relevanceRank = rank;
        return f;
    };
    std::vector<FrameRecord> frames = {frame(1, 100, 0.5), frame(2, 200, 0.5 + 5e-10), frame(3, 50, 0.7),
                                       frame(4, 200, 0.5)};
    ranking::sortByRelevance(frames);
    EXPECT_THAT(ids(frames), ElementsAre(3, 4, 2, 1));  // 2 and 4 tie in rank and time: higher id first
}

TEST(SearchRanking, SemanticLegKeepsSimilarVectorsOfTheQuerysDimension) {
    const std::vector<float> query = {1, 0, 0};
    std::unordered_map<std::int64_t, std::vector<float>> vectors = {
        {1, {1, 0, 0}}, {2, {0.43f, 0.9f, 0}}, {3, {0.41f, 0.91f, 0}}, {4, {1, 0}}, {5, {0.8f, 0.6f, 0}},
    };
    EXPECT_THAT(ranking::semanticMatches(vectors, query), ElementsAre(1, 5, 2));
    EXPECT_THAT(ranking::semanticMatches(vectors, {}), IsEmpty());
    for (std::int64_t id = 10; id < 200; ++id) vectors[id] = {0.9f, 0.1f, 0};
    EXPECT_EQ(ranking::semanticMatches(vectors, query).size(), 80u);
}

TEST(SearchRanking, MeanPoolingGivesAUnitVectorOrNothing) {
    auto pooled =
        ranking::meanPooledUnitVector({{3, 0}, {3, 8}, {1, 2, 3}});  // the 3-vector is counted, not summed
    ASSERT_TRUE(pooled);
    // Sum (6, 8) over 3 vectors, then unit length: (0.6, 0.8).
    EXPECT_NEAR((*pooled)[0], 0.6, 1e-6);
    EXPECT_NEAR((*pooled)[1], 0.8, 1e-6);
    EXPECT_FALSE(ranking::meanPooledUnitVector({}));
    EXPECT_FALSE(ranking::meanPooledUnitVector({{}}));
    EXPECT_FALSE(ranking::meanPooledUnitVector({{1e-7, 0}, {-1e-7, 0}}));
    std::vector<std::vector<double>> many(64, {1, 0});
    many.push_back({-1000, 0});  // the 65th is never read
    EXPECT_NEAR((*ranking::meanPooledUnitVector(many))[0], 1.0, 1e-6);
}

TEST(SearchRanking, StoredVectorsQuantiseToSignedBytesAndBack) {
    // 0.5 × 127 = 63.5 rounds away from zero; beyond ±1 is clamped to ±127, never -128.
    const Bytes q = quantizeVector({0, 1, -1, 0.5f, -0.5f, 1.5f, -2, 0.004f});
    EXPECT_THAT(q, ElementsAre(0, 127, static_cast<std::uint8_t>(-127), 64, static_cast<std::uint8_t>(-64),
                               127, static_cast<std::uint8_t>(-127), 1));
    const auto back = dequantizeVector(q);
    ASSERT_EQ(back.size(), q.size());
    EXPECT_FLOAT_EQ(back[1], 1.0f);
    EXPECT_FLOAT_EQ(back[3], 64.0f / 127);
    EXPECT_FLOAT_EQ(back[4], -64.0f / 127);
    EXPECT_THAT(dequantizeVector(Bytes{}), IsEmpty());
}

// A search that cannot read its files (the search index or the vault's own database, busy past the wait
// while another process recovers the log) says so: a partial or empty list would read as "nothing more
// matched". Once the file is free again the same search finds its frames.
TEST_F(VaultSearch, AFileHeldBusyFailsTheSearchInsteadOfGivingFewerFrames) {
    store(now - 30, "Editor", "notes", "pelican migration notes");
    store(now - 20, "Browser", "tickets", "pelican budget review");
    ASSERT_EQ(db->search("pelican").size(), 2u);
    const struct {
        const char* name;
        std::filesystem::path file;
    } cases[] = {{"search index", SealedSearchIndex::pathFor(sandbox.databasePath())},
                 {"vault database", sandbox.databasePath()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            tavorin::testing::WalRecoveryHold hold(c.file);
            try {
                const auto found = db->search("pelican");
                ADD_FAILURE() << found.size() << " frames given as the whole answer while the file was held";
            } catch (const VaultDatabaseError& error) {
                EXPECT_EQ(error.kind(), VaultDatabaseError::Kind::executionFailed);
                EXPECT_EQ(error.code() & 0xff, SQLITE_BUSY) << error.what();
            }
        }
        EXPECT_EQ(db->search("pelican").size(), 2u);
    }
}

}  // namespace
}  // namespace tavorin::vault
