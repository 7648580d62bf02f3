// A search leg ranks its matches itself and gives exactly what SQLite's own ranking statement gives
// ("ORDER BY bm25(...) ASC LIMIT n"): the same ids in the same order, equal scores included, and the same
// BM25 scores, for queries of every shape and for every limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vault/VaultDbTestSupport.h"
#include "vault/search/QueryAnalysis.h"
#include "vault/search/SealedPageVfs.h"
#include "vault/search/SealedSearchIndex.h"

namespace tavorin::vault {
namespace {

using tavorin::testing::fixedKeyBytes;
using tavorin::testing::VaultSandbox;
namespace fs = std::filesystem;

const std::vector<std::string> kWords = {
    "the",     "budget", "meeting", "notes",   "invoice", "review", "server",  "deploy",  "error",
    "release", "team",   "report",  "quarter", "design",  "client", "payment", "session", "token",
    "Zürich",  "München", "Straße", "café",    "résumé",  "東京都", "会議",   "Привет",  "мир",
    "שלום",    "naïve",  "kubectl", "rollout", "TypeError", "src/main.c:42", "mail@example.com"};

// Texts of `count` documents: words drawn from a fixed generator, every ninth document the same text
// (so that many documents score exactly alike), a few rare words.
std::vector<std::pair<std::string, std::string>> documentTexts(int count) {
    std::mt19937 gen(26);
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 1; i <= count; ++i) {
        if (i % 9 == 0) {
            out.emplace_back("ledger budget", "ledger budget meeting notes Zürich");
            continue;
        }
        std::string title, text;
        for (int w = 0; w < 3; ++w) title += kWords[gen() % kWords.size()] + " ";
        const int length = 5 + static_cast<int>(gen() % 60);
        for (int w = 0; w < length; ++w) text += kWords[gen() % kWords.size()] + " ";
        if (i % 997 == 0) text += " quasar";  // three documents only
        if (i % 101 == 0) text += " ledger";  // below the repeated document's score
        out.emplace_back(title, text);
    }
    return out;
}

// The ranking statements of each leg as SQL would run them, on a connection of their own: the reference.
class RankingStatements {
  public:
    RankingStatements(const fs::path& path, const SealedPageVfs& vfs)
        : db_(*sql::tryOpenWaitingForLocks(path.string(), {.vfs = vfs.name()})) {
        SealedPageVfs::prepareConnection(db_.get());
    }
    std::vector<std::int64_t> ranked(bool fullText, const std::string& expression, int limit) {
        const std::string sqlText =
            fullText ? "SELECT rowid\nFROM documents_fts\nWHERE documents_fts MATCH ?\n"
                       "ORDER BY bm25(documents_fts, 1.5, 4.0, 2.5, 1.0, 1.5) ASC\nLIMIT ?;"
                     : "SELECT rowid\nFROM documents_trigram\nWHERE documents_trigram MATCH ?\n"
                       "ORDER BY bm25(documents_trigram, 3.0, 2.0, 1.0) ASC\nLIMIT ?;";
        sql::Statement st(db_.get(), sqlText);
        st.bindText(1, expression);
        st.bindInt(2, limit);
        std::vector<std::int64_t> ids;
        while (st.step() == SQLITE_ROW) ids.push_back(st.int64At(0));
        return ids;
    }
    std::vector<std::pair<std::int64_t, double>> scored(bool fullText, const std::string& expression) {
        const std::string sqlText = fullText ? "SELECT rowid, bm25(documents_fts, 1.5, 4.0, 2.5, 1.0, 1.5) "
                                               "FROM documents_fts WHERE documents_fts MATCH ?;"
                                             : "SELECT rowid, bm25(documents_trigram, 3.0, 2.0, 1.0) "
                                               "FROM documents_trigram WHERE documents_trigram MATCH ?;";
        sql::Statement st(db_.get(), sqlText);
        st.bindText(1, expression);
        std::vector<std::pair<std::int64_t, double>> rows;
        while (st.step() == SQLITE_ROW) rows.emplace_back(st.int64At(0), st.doubleAt(1));
        return rows;
    }

  private:
    sql::Connection db_;
};

struct Reading {
    std::vector<std::int64_t> fullText120, fullText7, fullTextAll, fullText0, trigram120, trigram1;
    std::vector<std::pair<std::int64_t, double>> fullTextScores, trigramScores;
    bool operator==(const Reading&) const = default;
};

// Every reading of a query, through the index or through the reference statements.
template <typename Ranked, typename Scored>
Reading readAll(const std::string& query, Ranked ranked, Scored scored) {
    const std::string fullText = query::sanitizeFTS5Query(query).value_or("");
    const std::string trigram = query::trigramExpression(query::extractTrigramTerms(query));
    Reading r;
    if (!fullText.empty()) {
        r.fullText120 = ranked(true, fullText, 120);
        r.fullText7 = ranked(true, fullText, 7);
        r.fullTextAll = ranked(true, fullText, -1);
        r.fullText0 = ranked(true, fullText, 0);
        r.fullTextScores = scored(true, fullText);
    }
    if (!trigram.empty()) {
        r.trigram120 = ranked(false, trigram, 120);
        r.trigram1 = ranked(false, trigram, 1);
        r.trigramScores = scored(false, trigram);
    }
    return r;
}

Reading readAll(SealedSearchIndex& index, const std::string& query) {
    return readAll(
        query,
        [&](bool fullText, const std::string& e, int limit) {
            return fullText ? index.fullTextMatches(e, limit) : index.trigramMatches(e, limit);
        },
        [&](bool fullText, const std::string& e) {
            return fullText ? index.fullTextScores(e) : index.trigramScores(e);
        });
}

Reading readAll(RankingStatements& statements, const std::string& query) {
    return readAll(
        query, [&](bool fullText, const std::string& e, int limit) { return statements.ranked(fullText, e, limit); },
        [&](bool fullText, const std::string& e) { return statements.scored(fullText, e); });
}

class LegRanking : public ::testing::Test {
  protected:
    LegRanking() {
        fs::create_directories(sandbox.vaultDirectory());
        EXPECT_TRUE(SealedSearchIndex::create(path(), vfs, key));
        index = SealedSearchIndex::open(path(), vfs, SealedSearchIndex::Access::readWrite);
        EXPECT_TRUE(index);
    }
    fs::path path() const { return SealedSearchIndex::pathFor(sandbox.databasePath()); }
    void add(std::int64_t id, const std::string& title, const std::string& text) {
        SealedSearchIndex::Entry entry;
        entry.documentID = id;
        entry.appName = "Notes";
        entry.payload.windowTitle = title;
        entry.payload.ocrText = text;
        index->add(entry);
    }

    VaultSandbox sandbox;
    SymmetricKey key{fixedKeyBytes(7)};
    std::shared_ptr<SealedPageVfs> vfs = std::make_shared<SealedPageVfs>(key);
    std::unique_ptr<SealedSearchIndex> index;
};

TEST_F(LegRanking, EveryQueryRanksAsSQLDoesTiesIncluded) {
    const auto texts = documentTexts(3000);
    index->begin();
    for (std::size_t i = 0; i < texts.size(); ++i)
        add(static_cast<std::int64_t>(i + 1), texts[i].first, texts[i].second);
    index->commit();

    struct Case {
        const char* what;
        std::string query;
    };
    const std::vector<Case> cases = {
        {"common word", "the"},
        {"common word", "budget"},
        {"hundreds of exactly equal best scores", "ledger"},
        {"two common words", "meeting notes"},
        {"prefix of the last word", "bud"},
        {"rare word", "quasar"},
        {"substring inside words", "udge"},
        {"token with punctuation", "src/main.c:42"},
        {"mixed scripts", "Zürich 東京都 Привет"},
        {"diacritics folded by the word leg", "zurich strasse"},
        {"right-to-left script", "שלום"},
        {"no match", "zzqqxx"},
        {"matches in titles and texts", "review design"},
    };

    RankingStatements statements(path(), *vfs);
    std::vector<Reading> whole;  // as SQL ranks them
    for (const Case& c : cases) whole.push_back(readAll(statements, c.query));

    // The table must be one where order matters: long lists, and for "ledger" a run of equal best scores
    // (the repeated document, every ninth id) longer than 120, so that ties alone decide which rows are
    // kept.
    ASSERT_GT(whole[1].fullTextAll.size(), 700u);
    const Reading& ties = whole[2];
    std::vector<double> sorted;
    for (const auto& [id, score] : ties.fullTextScores) sorted.push_back(score);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted[0], sorted[200]);
    EXPECT_EQ(ties.fullText120.front(), 9);
    EXPECT_EQ(ties.fullText120.back(), 9 * 120);
    EXPECT_EQ(ties.trigram120.front(), 9);
    ASSERT_EQ(whole[5].fullTextAll.size(), 3u);
    EXPECT_TRUE(whole[11].fullTextAll.empty() && whole[11].trigram120.empty());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Reading ours = readAll(*index, cases[i].query);
        const std::string what = cases[i].what;
        EXPECT_EQ(ours.fullText120, whole[i].fullText120) << what;
        EXPECT_EQ(ours.fullText7, whole[i].fullText7) << what;
        EXPECT_EQ(ours.fullTextAll, whole[i].fullTextAll) << what;
        EXPECT_EQ(ours.fullText0, whole[i].fullText0) << what;
        EXPECT_EQ(ours.fullTextScores, whole[i].fullTextScores) << what;
        EXPECT_EQ(ours.trigram120, whole[i].trigram120) << what;
        EXPECT_EQ(ours.trigram1, whole[i].trigram1) << what;
        EXPECT_EQ(ours.trigramScores, whole[i].trigramScores) << what;
    }
    // FTS5 expressions the analysers never write, straight to the legs: a phrase, NEAR, OR, a column.
    for (const std::string& expression : std::vector<std::string>{"\"meeting notes\"", "NEAR(budget review, 3)", "ledger OR quasar", "window_title : budget"}) {
        for (int limit : {120, 5, -1}) {
            EXPECT_EQ(index->fullTextMatches(expression, limit), statements.ranked(true, expression, limit))
                << expression;
        }
    }
    EXPECT_EQ(index->trigramMatches("\"eting not\"", 120), statements.ranked(false, "\"eting not\"", 120));
    EXPECT_EQ(index->takeReadFailure(), 0);
}

}  // namespace
}  // namespace tavorin::vault
