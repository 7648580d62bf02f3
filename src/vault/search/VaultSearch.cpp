// Hybrid search over the sealed search index: a word leg and a substring leg (and a semantic leg when
// document vectors and a query vector exist), fused by reciprocal rank, then mapped to frames on disk.

#include <algorithm>
#include <cstring>
#include <future>
#include <limits>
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

std::vector<std::int64_t> VaultDatabase::newestQualifyingFramesLocked(
    const std::vector<ranking::FusedDocument>& fused, std::size_t wanted, std::optional<double> since,
    const std::string& filter) {
    // Each document's newest frame that meets the filters, found through the frames' covering document
    // index (no frame row is read); the documents go in slices so that a common filter stops after the
    // first ones.
    sql::Statement st(diskDB_.get(),
                      "SELECT j.key, (SELECT MAX(f.id) FROM frames f JOIN episodes e ON e.id = f.episode_id\n"
                      "  WHERE f.document_id = j.value\n"
                      "    AND (?2 = '' OR e.app_name = ?2 COLLATE NOCASE OR e.app_bundle_id = ?2 COLLATE NOCASE)\n"
                      "    AND (?3 IS NULL OR f.captured_at >= ?3))\n"
                      "FROM json_each(?1) j ORDER BY j.key;");
    constexpr std::size_t kSlice = 256;
    std::vector<std::int64_t> chosen;
    for (std::size_t start = 0; start < fused.size() && chosen.size() < wanted; start += kSlice) {
        st.reset();
        st.bindText(1, jsonArray(std::span(fused).subspan(start, std::min(kSlice, fused.size() - start)),
                                 [](const auto& d) { return d.documentID; }));
        st.bindText(2, filter);
        if (since) {
            st.bindDouble(3, *since);
        } else {
            st.bindNull(3);
        }
        int rc;
        while (chosen.size() < wanted && (rc = st.step()) == SQLITE_ROW)
            if (!st.isNull(1)) chosen.push_back(st.int64At(1));
        if (chosen.size() < wanted && rc != SQLITE_DONE) throw sql::lastError(diskDB_.get(), rc);
    }
    return chosen;
}

std::vector<FrameRecord> VaultDatabase::search(std::string_view query,
                                               const std::optional<std::string>& appNameFilter,
                                               std::optional<double> since, int limit,
                                               std::stop_token stop) {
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
    // A search nobody waits for any more (a newer keystroke replaced it) gives the lock back early.
    auto indexWatches = index.watchStop(stop);
    // Ended before the lock is given back, when the vault's connection becomes someone else's.
    std::optional<sql::StopWatch> diskWatch(std::in_place, diskDB_.get(), stop);
    const auto throwIfStopped = [&] {
        if (stop.stop_requested()) throw VaultDatabaseError::executionFailed(SQLITE_INTERRUPT, "interrupted");
    };
    const int bound = searchLegBound_.load();
    // Replaced while it waited for the lock: a leg's first step (FTS5 reading its words' lists) does not
    // look at the stop, so it would hold the lock that long for nothing.
    throwIfStopped();

    // The legs read through connections of their own: the substring leg, usually the slower, runs on a
    // second thread while the word leg runs here. Unfiltered, each leg gives its 120 best rows. Filtered, each is
    // read to its end, so that the filter's matches are found wherever the ranking puts them; scoring
    // every row then costs less without SQL's sort, which is done here instead.
    auto runLegs = [&](bool toTheEnd) {
        lock_.assertHeld();  // called below, under the lock taken above
        searchIndexSharesLock();
        auto leg = [&](bool trigramLeg) {
            if (stop.stop_requested()) return std::vector<std::int64_t>();  // thrown below
            const std::string_view expression = trigramLeg ? std::string_view(trigramQuery) : *fullTextQuery;
            if (!toTheEnd)
                return trigramLeg ? index.trigramMatches(expression, ranking::legDepth, bound)
                                  : index.fullTextMatches(expression, ranking::legDepth, bound);
            auto scored =
                trigramLeg ? index.trigramScores(expression, bound) : index.fullTextScores(expression, bound);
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
    // The watches go before a damaged index may be replaced (and its connections closed) just below.
    indexWatches.clear();
    // A leg that failed on a damaged index file gave what it read before the failure; the file is
    // replaced for the searches to come. An interrupted leg damaged nothing, but its rows are partial.
    const int failure = index.takeReadFailure();
    const bool damaged = failure && searchIndex_.noteIndexReadFailureLocked(guard, failure);
    throwIfStopped();
    // Any other failure (the index busy past its wait, an I/O error) left a leg short: a partial or empty
    // list would read as "nothing more matched", so the caller is told instead.
    if (failure && !damaged)
        throw VaultDatabaseError::executionFailed(failure, "the search index could not be read");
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
        if (rc != SQLITE_DONE) {
            throwIfStopped();
            throw sql::lastError(diskDB_.get(), rc);
        }
    }

    std::vector<FrameRecord> candidates;
    if (!chosen.empty()) {
        sql::Statement st(diskDB_.get(), frameSQL);
        st.bindText(1, jsonArray(chosen, [](std::int64_t id) { return id; }));
        candidates = collectFramesLocked(st.handle(), false);
    }
    throwIfStopped();

    std::unordered_map<std::int64_t, double> scoreOf;
    for (const FrameRecord& f : candidates) scoreOf.emplace(f.documentID, 0.0);
    for (const auto& d : fused)
        if (auto it = scoreOf.find(d.documentID); it != scoreOf.end()) it->second = d.score;
    const double now = nowSeconds();
    for (FrameRecord& f : candidates) {
        const auto it = scoreOf.find(f.documentID);
        f.relevanceRank = ranking::recencyWeighted(it == scoreOf.end() ? 0.0 : it->second, f.capturedAt, now);
    }
    diskWatch.reset();
    guard.unlock();

    ranking::sortByRelevance(candidates);
    if (candidates.size() > static_cast<std::size_t>(limit))
        candidates.resize(static_cast<std::size_t>(limit));
    return candidates;
}

void VaultDatabase::weighWordsBeforeLast(std::string_view query, std::stop_token stop) {
    const std::string trimmed = text::trimWhitespace(query);
    std::string leading;
    if (!trimmed.empty() && !query.ends_with(trimmed)) {
        leading = trimmed;
    } else if (auto split = query::shortLastWord(trimmed, std::numeric_limits<int>::max())) {
        leading = std::move(split->leading);
    }
    std::optional<std::string> words = sanitizeFTS5Query(leading);
    if (!words) return;
    words->pop_back();  // its star: a word followed by another is searched whole
    const std::string substrings = query::trigramExpression(extractTrigramTerms(leading));
    if (searchLegBound_.load() <= 0 || stop.stop_requested()) return;
    try {
        Lock guard(lock_);
        searchIndexSharesLock();
        SealedSearchIndex& index = searchIndex_.searchIndexLocked(guard);
        const auto watches = index.watchStop(stop);
        if (stop.stop_requested()) return;
        index.weighPhrases(*words, substrings);
    } catch (const std::exception&) {
        // Nothing more is prepared; the search itself meets and reports whatever went wrong. (This runs on
        // a pool thread, where an exception let out would end the process.)
    }
}

namespace {

// Whether a frame's document holds a word starting with `prefix` (from query::wordPrefix) in its text,
// title, address or tables. (The application's name belongs to the frame's episode: callers look at it.)
bool documentHasWordStarting(const FrameRecord& frame, std::u32string_view prefix) {
    return query::hasWordStartingWith(frame.ocrText, prefix) || query::hasWordStartingWith(frame.windowTitle, prefix) ||
           query::hasWordStartingWith(frame.browserURL.value_or(std::string()), prefix) ||
           query::hasWordStartingWith(frame.tablesMarkdown.value_or(std::string()), prefix);
}

}  // namespace

std::vector<FrameRecord> VaultDatabase::searchAsTyped(std::string_view query, int limit, int shortWord,
                                                      std::stop_token stop) {
    const auto split = query::shortLastWord(query, shortWord);
    if (!split) return search(query, std::nullopt, std::nullopt, limit, stop);
    limit = std::clamp(limit, 1, ranking::maxResults);
    const std::u32string prefix = query::wordPrefix(split->word);
    std::vector<FrameRecord> frames = search(split->leading, std::nullopt, std::nullopt, ranking::maxResults, stop);
    std::erase_if(frames, [&](const FrameRecord& frame) {
        return !documentHasWordStarting(frame, prefix) && !query::hasWordStartingWith(frame.appName, prefix);
    });
    if (frames.size() > static_cast<std::size_t>(limit)) frames.resize(static_cast<std::size_t>(limit));
    return frames;
}

std::vector<FrameRecord> VaultDatabase::newestFramesWithWordStarting(std::string_view query, int limit,
                                                                    int scanBound, std::stop_token stop) {
    limit = std::clamp(limit, 1, 500);
    const std::u32string prefix = query::wordPrefix(query);

    Lock guard(lock_);
    if (!diskDB_) throw VaultDatabaseError::closedDatabase();
    if (prefix.empty()) return {};
    const sql::StopWatch diskWatch(diskDB_.get(), stop);
    const auto throwIfStopped = [&] {
        if (stop.stop_requested()) throw VaultDatabaseError::executionFailed(SQLITE_INTERRUPT, "interrupted");
    };

    // Newest first, a page at a time, after the last frame of the page before (same order as recentFrames).
    sql::Statement st(diskDB_.get(), std::string(schema::kFrameQueryWithoutBoxes) +
                                         "\nWHERE ?1 IS NULL OR f.captured_at < ?1 OR (f.captured_at = ?1 AND f.id < ?2)"
                                         "\nORDER BY f.captured_at DESC, f.id DESC LIMIT ?3;");
    constexpr int kPage = 200;
    std::unordered_set<std::int64_t> documents;                // shown already, by their newest frame
    std::unordered_map<std::int64_t, bool> documentTextMatches;  // a document's texts, looked at once
    std::vector<FrameRecord> found;
    int scanned = 0;
    std::optional<std::pair<double, std::int64_t>> after;
    while (scanned < scanBound && static_cast<int>(found.size()) < limit) {
        st.reset();
        if (after) {
            st.bindDouble(1, after->first);
            st.bindInt64(2, after->second);
        } else {
            st.bindNull(1);
            st.bindNull(2);
        }
        st.bindInt(3, std::min(kPage, scanBound - scanned));
        std::vector<FrameRecord> page;
        try {
            page = collectFramesLocked(st.handle(), false);
        } catch (const VaultDatabaseError&) {
            throwIfStopped();
            throw;
        }
        throwIfStopped();
        if (page.empty()) break;
        scanned += static_cast<int>(page.size());
        after.emplace(page.back().capturedAt, page.back().id);
        for (FrameRecord& frame : page) {
            if (static_cast<int>(found.size()) == limit) break;
            if (documents.contains(frame.documentID)) continue;
            auto [known, fresh] = documentTextMatches.try_emplace(frame.documentID, false);
            if (fresh) known->second = documentHasWordStarting(frame, prefix);
            if (!known->second && !query::hasWordStartingWith(frame.appName, prefix)) continue;
            documents.insert(frame.documentID);
            found.push_back(std::move(frame));
        }
    }
    return found;
}

}  // namespace tavorin::vault
