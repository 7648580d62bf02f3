// Hybrid search over the sealed search index: a word leg and a substring leg (and a semantic leg when
// document vectors and a query vector exist), fused by reciprocal rank, then mapped to frames on disk.

#include <algorithm>
#include <cstring>
#include <future>
#include <span>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "util/Text.h"
#include "util/Time.h"
#include "vault/search/QueryAnalysis.h"
#include "vault/search/SearchRanking.h"
#include "vault/Sqlite.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultSchema.h"

namespace tavorin::vault {

namespace {

// A JSON array of integers: the one bound value through which a statement takes a list of ids of any
// length (json_each), rather than a statement text that grows with it.
template <typename Range, typename Id>
std::string jsonArray(const Range& items, Id id) {
    std::string out = "[";
    for (const auto& item : items) {
        if (out.size() > 1) out += ',';
        out += std::to_string(id(item));
    }
    out += ']';
    return out;
}

}  // namespace

std::optional<std::string> VaultDatabase::sanitizeFTS5Query(std::string_view text) {
    return query::sanitizeFTS5Query(text);
}

std::vector<std::string> VaultDatabase::extractTrigramTerms(std::string_view text) {
    return query::extractTrigramTerms(text);
}

std::optional<std::vector<float>> VaultDatabase::computeEmbeddingVector(std::string_view text) const {
    // The semantic leg needs a contextual text embedding model, and this platform offers none: no text
    // gets a vector, so the leg stays inactive and only the two full-text legs rank. With a model, the
    // trimmed text (at least 4 characters, at most the first 512) would be embedded token by token and
    // pooled by ranking::meanPooledUnitVector.
    const std::string trimmed = text::trimWhitespace(text);
    if (text::graphemeCount(trimmed) < static_cast<std::size_t>(ranking::shortestEmbeddedText))
        return std::nullopt;
    return std::nullopt;
}

struct VaultDatabase::FrameDirectory {
    // Frames in ascending id order. Frames are never deleted and never change document, episode or time,
    // so the directory only ever grows at its end.
    std::vector<std::int64_t> frameIDs;
    std::vector<std::int64_t> documentIDs;
    std::vector<std::int64_t> episodeIDs;
    std::vector<double> capturedAt;
};

std::vector<std::int64_t> VaultDatabase::newestQualifyingFramesLocked(
    const std::vector<ranking::FusedDocument>& fused, std::size_t wanted, std::optional<double> since,
    const std::string& filter) {
    if (!frameDirectory_) frameDirectory_ = std::make_shared<FrameDirectory>();
    FrameDirectory& directory = *frameDirectory_;
    {
        sql::Statement st(
            diskDB_.get(), "SELECT id, document_id, episode_id, captured_at FROM frames WHERE id > ? ORDER BY id;");
        st.bindInt64(1, directory.frameIDs.empty() ? 0 : directory.frameIDs.back());
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            directory.frameIDs.push_back(st.int64At(0));
            directory.documentIDs.push_back(st.int64At(1));
            directory.episodeIDs.push_back(st.int64At(2));
            directory.capturedAt.push_back(st.doubleAt(3));
        }
        if (rc != SQLITE_DONE) {
            frameDirectory_.reset();  // partly read: read it whole next time
            throw sql::lastError(diskDB_.get(), rc);
        }
    }
    std::unordered_set<std::int64_t> episodes;
    if (!filter.empty()) {
        sql::Statement st(diskDB_.get(),
                          "SELECT id FROM episodes WHERE app_name = ?1 COLLATE NOCASE OR app_bundle_id = ?1 "
                          "COLLATE NOCASE;");
        st.bindText(1, filter);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) episodes.insert(st.int64At(0));
        if (rc != SQLITE_DONE) throw sql::lastError(diskDB_.get(), rc);
        if (episodes.empty()) return {};
    }

    // Newest first: the first qualifying frame met for a document is its newest.
    std::unordered_map<std::int64_t, std::size_t> position;
    position.reserve(fused.size());
    for (std::size_t i = 0; i < fused.size(); ++i) position.emplace(fused[i].documentID, i);
    std::vector<std::int64_t> newest(fused.size(), 0);
    for (std::size_t i = directory.frameIDs.size(); i-- > 0;) {
        if (since && !(directory.capturedAt[i] >= *since)) continue;
        if (!filter.empty() && !episodes.contains(directory.episodeIDs[i])) continue;
        if (auto it = position.find(directory.documentIDs[i]);
            it != position.end() && newest[it->second] == 0)
            newest[it->second] = directory.frameIDs[i];
    }
    std::vector<std::int64_t> chosen;
    for (std::int64_t frameID : newest) {
        if (chosen.size() == wanted) break;
        if (frameID != 0) chosen.push_back(frameID);
    }
    return chosen;
}

std::vector<FrameRecord> VaultDatabase::search(std::string_view query,
                                               const std::optional<std::string>& appNameFilter,
                                               std::optional<double> since, int limit) {
    const std::string trimmed = text::trimWhitespace(query);
    if (trimmed.empty()) return {};
    limit = std::clamp(limit, 1, ranking::maxResults);
    const std::size_t wanted = 2 * static_cast<std::size_t>(limit);

    // The analysers and the query vector need no lock.
    const std::optional<std::string> fullTextQuery = sanitizeFTS5Query(trimmed);
    const std::vector<std::string> trigramTerms = extractTrigramTerms(trimmed);
    const std::string trigramQuery = query::trigramExpression(trigramTerms);
    const std::optional<std::vector<float>> queryVector = computeEmbeddingVector(trimmed);
    const std::string filter = appNameFilter ? text::trimWhitespace(*appNameFilter) : std::string();
    const bool filtered = since.has_value() || !filter.empty();

    const std::string frameSQL =
        std::string(schema::kFrameQueryWithoutBoxes) +
        "\nWHERE f.id IN (SELECT value FROM json_each(?1))\nORDER BY f.captured_at DESC;";

    Lock guard(lock_);
    searchIndexSharesLock();
    SealedSearchIndex& index = searchIndex_.searchIndexLocked(guard);  // closedDatabase when the vault is closed

    // The legs read through connections of their own: the substring leg, usually the slower, runs on a
    // second thread while the word leg runs here. Unfiltered, each leg gives its 120 best rows. Filtered, each is
    // read to its end, so that the filter's matches are found wherever the ranking puts them; scoring
    // every row then costs less without SQL's sort, which is done here instead.
    auto runLegs = [&](bool toTheEnd) {
        lock_.assertHeld();  // called below, under the lock taken above
        searchIndexSharesLock();
        auto leg = [&](bool trigramLeg) {
            const std::string_view expression = trigramLeg ? std::string_view(trigramQuery) : *fullTextQuery;
            if (!toTheEnd)
                return trigramLeg ? index.trigramMatches(expression, ranking::legDepth)
                                  : index.fullTextMatches(expression, ranking::legDepth);
            auto scored = trigramLeg ? index.trigramScores(expression) : index.fullTextScores(expression);
            // Best (lowest) BM25 first; equal scores in the order the index gave them.
            std::stable_sort(scored.begin(), scored.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
            std::vector<std::int64_t> ids;
            ids.reserve(scored.size());
            for (const auto& [id, score] : scored) ids.push_back(id);
            return ids;
        };
        std::vector<std::int64_t> fullText, trigram, semantic;
        std::future<std::vector<std::int64_t>> trigramLater;
        if (!trigramTerms.empty() && fullTextQuery) {
            try {
                trigramLater = std::async(std::launch::async, leg, true);
            } catch (const std::system_error&) {
                // No thread to be had: both legs run here, one after the other.
            }
        }
        if (fullTextQuery) fullText = leg(false);
        if (trigramLater.valid()) {
            trigram = trigramLater.get();
        } else if (!trigramTerms.empty()) {
            trigram = leg(true);
        }
        if (queryVector) semantic = ranking::semanticMatches(searchIndex_.documentVectorsLocked(), *queryVector);
        return ranking::fuseRankings(fullText, trigram, semantic);
    };

    const std::vector<ranking::FusedDocument> fused = runLegs(filtered);
    // A leg that failed on a damaged index file gave what it read before the failure; the file is
    // replaced for the searches to come.
    if (const int failure = index.takeReadFailure()) searchIndex_.noteIndexReadFailureLocked(guard, failure);
    if (fused.empty()) return {};
    // Frame ids of the 2 × limit best documents that have a frame to show, best document first: each
    // document's newest frame, or with filters its newest frame that meets them.
    std::vector<std::int64_t> chosen;
    if (filtered) {
        chosen = newestQualifyingFramesLocked(fused, wanted, since, filter);
    } else {
        sql::Statement st(diskDB_.get(),
                          "SELECT j.key, (SELECT MAX(f2.id) FROM frames f2 WHERE f2.document_id = j.value)\n"
                          "FROM json_each(?1) j ORDER BY j.key;");
        st.bindText(1, jsonArray(std::span(fused).first(std::min(fused.size(), wanted)),
                                 [](const auto& d) { return d.documentID; }));
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            if (!st.isNull(1)) chosen.push_back(st.int64At(1));
        if (rc != SQLITE_DONE) throw sql::lastError(diskDB_.get(), rc);
    }

    std::vector<FrameRecord> candidates;
    if (!chosen.empty()) {
        sql::Statement st(diskDB_.get(), frameSQL);
        st.bindText(1, jsonArray(chosen, [](std::int64_t id) { return id; }));
        candidates = collectFramesLocked(st.handle(), false);
    }

    std::unordered_map<std::int64_t, double> scoreOf;
    for (const FrameRecord& f : candidates) scoreOf.emplace(f.documentID, 0.0);
    for (const auto& d : fused)
        if (auto it = scoreOf.find(d.documentID); it != scoreOf.end()) it->second = d.score;
    const double now = nowSeconds();
    for (FrameRecord& f : candidates) {
        const auto it = scoreOf.find(f.documentID);
        f.relevanceRank = ranking::recencyWeighted(it == scoreOf.end() ? 0.0 : it->second, f.capturedAt, now);
    }
    guard.unlock();

    ranking::sortByRelevance(candidates);
    if (candidates.size() > static_cast<std::size_t>(limit))
        candidates.resize(static_cast<std::size_t>(limit));
    return candidates;
}

}  // namespace tavorin::vault
