#pragma once

// The arithmetic of the vault's hybrid search, apart from any database so that it can be checked on its
// own: reciprocal rank fusion of the legs, the recency factor and the order of results, and the semantic
// leg over stored document vectors.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vault/Records.h"

namespace tavorin::vault::ranking {

inline constexpr int legDepth = 120;            // rows read from each full-text leg
// A leg matching more documents than this ranks only the newest this many: scoring every match of a
// common word costs time in proportion to the history, and the newest matches are the ones a person
// looks for (docs/PERFORMANCE.md has the measurements behind the figure).
inline constexpr int newestMatchBound = 20000;
// The newest frames a one- or two-character query looks through.
inline constexpr int shortQueryScanBound = 3000;
inline constexpr int maxQueryCharacters = 512;  // longest query text analysed
inline constexpr int maxFullTextTokens = 24;
inline constexpr int minTrigramTermLength = 3;
inline constexpr double fusionK = 60;
inline constexpr double fullTextWeight = 1.35;
inline constexpr double trigramWeight = 1.0;
inline constexpr double semanticWeight = 0.65;
inline constexpr double semanticThreshold = 0.42;
inline constexpr int semanticDepth = 80;
inline constexpr double recencyBoost = 0.15;
inline constexpr double recencyDecayPerHour = 0.05;
inline constexpr double rankTieTolerance = 1e-9;
inline constexpr int maxResults = 200;
inline constexpr int shortestEmbeddedText = 4;
inline constexpr int pooledTokenVectors = 64;
inline constexpr double leastNorm = 1e-6;

struct FusedDocument {
    std::int64_t documentID = 0;
    double score = 0;
    bool operator==(const FusedDocument&) const = default;
};

// Each leg adds weight / (rank + 60) to a document's score, rank counted from 1. Best score first; equal
// scores put the newer (higher) document id first so that the order is repeatable.
std::vector<FusedDocument> fuseRankings(const std::vector<std::int64_t>& fullText,
                                        const std::vector<std::int64_t>& trigram,
                                        const std::vector<std::int64_t>& semantic);

// score × (1 + 0.15 / (1 + 0.05 × age in hours)); a frame from the future has age 0.
double recencyWeighted(double score, double capturedAt, double now);

// Greater relevanceRank first when two ranks differ by more than 1e-9, else the later capture, else the
// higher frame id.
void sortByRelevance(std::vector<FrameRecord>& frames);

// Document ids whose vector has the query's dimension and a dot product with it of at least 0.42, most
// similar first (equal similarities: higher id first), at most 80.
std::vector<std::int64_t> semanticMatches(const std::unordered_map<std::int64_t, std::vector<float>>& vectors,
                                          const std::vector<float>& query);

// Mean of at most the first 64 token vectors, scaled to unit length. The first vector fixes the dimension;
// a later vector of another dimension is left out of the sum but still counted. Nothing when there is no
// vector, the first is empty, or the mean is shorter than 1e-6.
std::optional<std::vector<float>> meanPooledUnitVector(const std::vector<std::vector<double>>& tokenVectors);

}  // namespace tavorin::vault::ranking
