#include "vault/search/SearchRanking.h"

#include <algorithm>
#include <cmath>

namespace tavorin::vault::ranking {

std::vector<FusedDocument> fuseRankings(const std::vector<std::int64_t>& fullText,
                                        const std::vector<std::int64_t>& trigram,
                                        const std::vector<std::int64_t>& semantic) {
    std::unordered_map<std::int64_t, double> scores;
    scores.reserve(fullText.size() + trigram.size() + semantic.size());
    // A leg lists each document once (the indexes hold one row per document).
    auto addLeg = [&](const std::vector<std::int64_t>& leg, double weight) {
        for (std::size_t i = 0; i < leg.size(); ++i)
            scores[leg[i]] += weight / (static_cast<double>(i + 1) + fusionK);
    };
    addLeg(fullText, fullTextWeight);
    addLeg(trigram, trigramWeight);
    addLeg(semantic, semanticWeight);

    std::vector<FusedDocument> fused;
    fused.reserve(scores.size());
    for (const auto& [id, score] : scores) fused.push_back({id, score});
    std::sort(fused.begin(), fused.end(), [](const FusedDocument& a, const FusedDocument& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.documentID > b.documentID;
    });
    return fused;
}

double recencyWeighted(double score, double capturedAt, double now) {
    const double ageHours = std::max(0.0, (now - capturedAt) / 3600.0);
    // NaN times (never stored by this system) get no bonus rather than poisoning the order.
    if (!std::isfinite(ageHours)) return score;
    return score * (1.0 + recencyBoost / (1.0 + recencyDecayPerHour * ageHours));
}

void sortByRelevance(std::vector<FrameRecord>& frames) {
    std::sort(frames.begin(), frames.end(), [](const FrameRecord& a, const FrameRecord& b) {
        const double ra = a.relevanceRank.value_or(0);
        const double rb = b.relevanceRank.value_or(0);
        if (std::abs(ra - rb) > rankTieTolerance) return ra > rb;
        if (a.capturedAt != b.capturedAt) return a.capturedAt > b.capturedAt;
        return a.id > b.id;
    });
}

std::vector<std::int64_t> semanticMatches(const std::unordered_map<std::int64_t, std::vector<float>>& vectors,
                                          const std::vector<float>& query) {
    std::vector<std::pair<std::int64_t, double>> kept;
    if (query.empty()) return {};
    for (const auto& [id, vector] : vectors) {
        if (vector.size() != query.size()) continue;
        double dot = 0;
        for (std::size_t i = 0; i < query.size(); ++i)
            dot += static_cast<double>(vector[i]) * static_cast<double>(query[i]);
        if (dot >= semanticThreshold) kept.emplace_back(id, dot);
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first > b.first;
    });
    if (kept.size() > static_cast<std::size_t>(semanticDepth)) kept.resize(semanticDepth);
    std::vector<std::int64_t> ids;
    ids.reserve(kept.size());
    for (const auto& [id, similarity] : kept) ids.push_back(id);
    return ids;
}

std::optional<std::vector<float>> meanPooledUnitVector(const std::vector<std::vector<double>>& tokenVectors) {
    std::vector<float> sum;
    std::size_t counted = 0;
    for (const auto& vector : tokenVectors) {
        if (counted == static_cast<std::size_t>(pooledTokenVectors)) break;
        if (counted == 0) {
            sum.assign(vector.begin(), vector.end());
            for (std::size_t i = 0; i < vector.size(); ++i) sum[i] = static_cast<float>(vector[i]);
        } else if (vector.size() == sum.size()) {
            for (std::size_t i = 0; i < vector.size(); ++i) sum[i] += static_cast<float>(vector[i]);
        }
        ++counted;
    }
    if (counted == 0 || sum.empty()) return std::nullopt;
    double norm = 0;
    for (float& x : sum) {
        x /= static_cast<float>(counted);
        norm += static_cast<double>(x) * static_cast<double>(x);
    }
    norm = std::sqrt(norm);
    if (!(norm > leastNorm)) return std::nullopt;
    for (float& x : sum) x = static_cast<float>(x / norm);
    return sum;
}

}  // namespace tavorin::vault::ranking
