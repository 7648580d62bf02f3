#include "vault/search/OrderingBm25.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <new>
#include <vector>

#include "vault/VaultDatabaseError.h"

namespace tavorin::vault {

namespace {

// FTS5's extension interface as SQLite documents it ("Custom Auxiliary Functions" of the FTS5 manual),
// declared here because Debian's SQLite ships no fts5.h. Only the members this file calls are named; the
// ones after xGetAuxdata are left out, which changes no offset before them.
namespace fts5 {

struct Context;
struct ExtensionApi;
using QueryPhraseCallback = int (*)(const ExtensionApi*, Context*, void*);
struct ExtensionApi {
    int iVersion;
    void* (*xUserData)(Context*);
    int (*xColumnCount)(Context*);
    int (*xRowCount)(Context*, sqlite3_int64* rows);
    int (*xColumnTotalSize)(Context*, int column, sqlite3_int64* tokens);
    int (*xTokenize)(Context*, const char* text, int bytes, void* context,
                     int (*token)(void*, int, const char*, int, int, int));
    int (*xPhraseCount)(Context*);
    int (*xPhraseSize)(Context*, int phrase);
    int (*xInstCount)(Context*, int* instances);
    int (*xInst)(Context*, int instance, int* phrase, int* column, int* offset);
    sqlite3_int64 (*xRowid)(Context*);
    int (*xColumnText)(Context*, int column, const char** text, int* bytes);
    int (*xColumnSize)(Context*, int column, int* tokens);
    int (*xQueryPhrase)(Context*, int phrase, void* userData, QueryPhraseCallback callback);
    int (*xSetAuxdata)(Context*, void* data, void (*destroy)(void*));
    void* (*xGetAuxdata)(Context*, int clear);
};
using Function = void (*)(const ExtensionApi*, Context*, sqlite3_context*, int, sqlite3_value**);
struct Tokenizer;
struct Api {
    int iVersion;
    int (*xCreateTokenizer)(Api*, const char* name, void* userData, Tokenizer* tokenizer,
                            void (*destroy)(void*));
    int (*xFindTokenizer)(Api*, const char* name, void** userData, Tokenizer* tokenizer);
    int (*xCreateFunction)(Api*, const char* name, void* userData, Function function, void (*destroy)(void*));
};

}  // namespace fts5

// What stays the same for every row of one query: the average row length, worked out as FTS5's bm25 does.
struct QueryData {
    double averageLength = 0;
    std::vector<double> frequency;  // per phrase, for the row being scored
    std::vector<double> terms;      // per phrase, for the row being scored
    // bm25_narrowed_terms' own, for the row being read: its instances as keys, where the phrase may begin.
    std::vector<std::uint64_t> present;
    std::vector<std::pair<int, int>> starts;
};

// A phrase's matches, counted up to `enough`: a phrase in half the rows or more has an IDF of at most 0,
// which bm25 raises to the same small value however many more rows hold it.
struct PhraseCount {
    sqlite3_int64 hits = 0;
    sqlite3_int64 enough = 0;
};

int countRow(const fts5::ExtensionApi*, fts5::Context*, void* userData) {
    auto* count = static_cast<PhraseCount*>(userData);
    return ++count->hits < count->enough ? SQLITE_OK : SQLITE_DONE;
}

int averageLength(const fts5::ExtensionApi* api, fts5::Context* fts, double& out) {
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc == SQLITE_OK) out = static_cast<double>(tokens) / static_cast<double>(rows);
    return rc;
}

int queryData(const fts5::ExtensionApi* api, fts5::Context* fts, const double* givenAverage, QueryData** out) {
    if (auto* known = static_cast<QueryData*>(api->xGetAuxdata(fts, 0))) {
        *out = known;
        return SQLITE_OK;
    }
    auto* data = new (std::nothrow) QueryData;
    if (!data) return SQLITE_NOMEM;
    int rc = SQLITE_OK;
    if (givenAverage) {
        data->averageLength = *givenAverage;
    } else {
        rc = averageLength(api, fts, data->averageLength);
    }
    try {
        data->frequency.assign(static_cast<std::size_t>(api->xPhraseCount(fts)), 0.0);
        data->terms.assign(data->frequency.size(), 0.0);
    } catch (const std::bad_alloc&) {
        rc = SQLITE_NOMEM;
    }
    if (rc != SQLITE_OK) {
        delete data;
        return rc;
    }
    // From here the query owns it: xSetAuxdata runs the destructor itself when it fails.
    rc = api->xSetAuxdata(fts, data, [](void* p) { delete static_cast<QueryData*>(p); });
    if (rc != SQLITE_OK) return rc;
    *out = data;
    return SQLITE_OK;
}

void resultBlob(sqlite3_context* context, const std::vector<double>& values) {
    sqlite3_result_blob(context, values.data(), static_cast<int>(values.size() * sizeof(double)), SQLITE_TRANSIENT);
}

// The row's length in tokens, from `lengths` when it was read before (and kept there when not).
int rowLength(const fts5::ExtensionApi* api, fts5::Context* fts, RowLengths* lengths, int& tokens) {
    const sqlite3_int64 row = lengths ? api->xRowid(fts) : -1;
    if (lengths) {
        if (const std::optional<int> known = lengths->find(row)) {
            tokens = *known;
            return SQLITE_OK;
        }
    }
    const int rc = api->xColumnSize(fts, -1, &tokens);
    if (rc != SQLITE_OK || !lengths || tokens < 0) return rc;
    try {
        lengths->keep(row, tokens);
    } catch (const std::bad_alloc&) {
        // Not kept: read again next time.
    }
    return rc;
}

// The pointers a call may take after its weights, in any order; `count` is left at the weights alone.
struct CallPointers {
    const double* average = nullptr;
    RowLengths* lengths = nullptr;
    PhraseInstances* instances = nullptr;
    PhraseNarrowing* narrowing = nullptr;
};

CallPointers takePointers(sqlite3_value** args, int& count) {
    CallPointers taken;
    for (; count > 0; --count) {
        sqlite3_value* arg = args[count - 1];
        if (void* average = sqlite3_value_pointer(arg, kAverageLengthPointerType)) {
            taken.average = static_cast<const double*>(average);
        } else if (void* lengths = sqlite3_value_pointer(arg, kRowLengthsPointerType)) {
            taken.lengths = static_cast<RowLengths*>(lengths);
        } else if (void* instances = sqlite3_value_pointer(arg, kPhraseInstancesPointerType)) {
            taken.instances = static_cast<PhraseInstances*>(instances);
        } else if (void* narrowing = sqlite3_value_pointer(arg, kPhraseNarrowingPointerType)) {
            taken.narrowing = static_cast<PhraseNarrowing*>(narrowing);
        } else {
            break;
        }
    }
    return taken;
}

double columnWeight(int column, int weightCount, sqlite3_value** weights) {
    return weightCount > column ? sqlite3_value_double(weights[column]) : 1.0;
}

// A phrase's part of a row's bm25 before its IDF, with the same arithmetic in the same order as FTS5's bm25
// (bm25Score adds the rest): `frequency` its weighted hits in the row, `rowTokens` the row's length.
double bm25Term(double frequency, double rowTokens, double averageLength) {
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    return (frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * rowTokens / averageLength));
}

void bm25Terms(const fts5::ExtensionApi* api, fts5::Context* fts, sqlite3_context* context, int weightCount,
               sqlite3_value** weights) {
    const CallPointers pointers = takePointers(weights, weightCount);
    QueryData* data = nullptr;
    int rc = queryData(api, fts, pointers.average, &data);
    int instances = 0;
    if (rc == SQLITE_OK) {
        std::fill(data->frequency.begin(), data->frequency.end(), 0.0);
        rc = api->xInstCount(fts, &instances);
    }
    const int lastPhrase = static_cast<int>(data ? data->frequency.size() : 0) - 1;
    try {
        if (rc == SQLITE_OK && pointers.instances) pointers.instances->addRow(api->xRowid(fts));
        for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
            int phrase = 0, column = 0, offset = 0;
            rc = api->xInst(fts, i, &phrase, &column, &offset);
            if (rc != SQLITE_OK) break;
            data->frequency[static_cast<std::size_t>(phrase)] += columnWeight(column, weightCount, weights);
            if (pointers.instances && phrase == lastPhrase) pointers.instances->addInstance(column, offset);
        }
    } catch (const std::bad_alloc&) {
        rc = SQLITE_NOMEM;
    }
    int rowTokens = 0;
    if (rc == SQLITE_OK) rc = rowLength(api, fts, pointers.lengths, rowTokens);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    const double D = static_cast<double>(rowTokens);
    for (std::size_t i = 0; i < data->terms.size(); ++i)
        data->terms[i] = bm25Term(data->frequency[i], D, data->averageLength);
    resultBlob(context, data->terms);
}

// (phrase, column, offset) as one key: a query's phrases and a table's columns are few, an offset fits 32 bits.
std::uint64_t instanceKey(int phrase, int column, int offset) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(phrase)) << 48) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(column) & 0xffffu) << 32) |
           static_cast<std::uint32_t>(offset);
}

void bm25NarrowedTerms(const fts5::ExtensionApi* api, fts5::Context* fts, sqlite3_context* context, int weightCount,
                       sqlite3_value** weights) {
    const CallPointers pointers = takePointers(weights, weightCount);
    PhraseNarrowing* narrowing = pointers.narrowing;
    if (!narrowing || narrowing->checks.empty() ||
        narrowing->terms.size() != narrowing->rows.size() * narrowing->phrasesBefore ||
        (narrowing->base && narrowing->base->rows.size() != narrowing->rows.size())) {
        sqlite3_result_error(context, "bm25_narrowed_terms: no usable narrowing", -1);
        return;
    }
    const sqlite3_int64 row = api->xRowid(fts);
    const auto place = std::lower_bound(narrowing->rows.begin(), narrowing->rows.end(), row, std::greater<>());
    if (place == narrowing->rows.end() || *place != row) {
        sqlite3_result_null(context);
        return;
    }
    const auto index = static_cast<std::size_t>(place - narrowing->rows.begin());
    QueryData* data = nullptr;
    int rc = queryData(api, fts, pointers.average, &data);
    int instances = 0;
    if (rc == SQLITE_OK) rc = api->xInstCount(fts, &instances);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    std::vector<std::uint64_t>& present = data->present;
    std::vector<std::pair<int, int>>& starts = data->starts;  // where an added phrase may begin
    present.clear();
    starts.clear();
    double frequency = 0;
    std::size_t holding = 0;
    try {
        present.reserve(static_cast<std::size_t>(std::max(instances, 0)));
        for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
            int phrase = 0, column = 0, offset = 0;
            rc = api->xInst(fts, i, &phrase, &column, &offset);
            if (rc != SQLITE_OK) break;
            present.push_back(instanceKey(phrase, column, offset));
            if (!narrowing->base && phrase == narrowing->checks.front().first) starts.emplace_back(column, offset);
        }
        std::sort(present.begin(), present.end());
        const std::span<const std::pair<int, int>> candidates =
            narrowing->base ? narrowing->base->of(index) : std::span<const std::pair<int, int>>(starts);
        for (const std::pair<int, int>& candidate : candidates) {
            const int column = candidate.first;
            const int offset = candidate.second;
            const bool holds = std::all_of(narrowing->checks.begin(), narrowing->checks.end(), [&](const auto& check) {
                return std::binary_search(present.begin(), present.end(),
                                          instanceKey(check.first, column, offset + check.second));
            });
            if (!holds) continue;
            if (holding++ == 0) narrowing->found.addRow(row);
            narrowing->found.addInstance(column, offset);
            frequency += columnWeight(column, weightCount, weights);
        }
    } catch (const std::bad_alloc&) {
        rc = SQLITE_NOMEM;
    }
    if (rc == SQLITE_OK && holding == 0) {
        sqlite3_result_null(context);
        return;
    }
    int rowTokens = 0;
    if (rc == SQLITE_OK) rc = rowLength(api, fts, pointers.lengths, rowTokens);
    std::vector<double>& terms = data->terms;
    try {
        const std::size_t before = narrowing->phrasesBefore;
        terms.assign(std::max(before, narrowing->phrase + 1), 0.0);
        std::copy_n(narrowing->terms.begin() + static_cast<std::ptrdiff_t>(index * before), before, terms.begin());
    } catch (const std::bad_alloc&) {
        rc = SQLITE_NOMEM;
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    terms[narrowing->phrase] = bm25Term(frequency, static_cast<double>(rowTokens), data->averageLength);
    resultBlob(context, terms);
}

void bm25InverseFrequencies(const fts5::ExtensionApi* api, fts5::Context* fts, sqlite3_context* context, int,
                            sqlite3_value**) {
    sqlite3_int64 rows = 0;
    int rc = api->xRowCount(fts, &rows);
    std::vector<double> idf;
    try {
        idf.assign(static_cast<std::size_t>(api->xPhraseCount(fts)), 0.0);
    } catch (const std::bad_alloc&) {
        rc = SQLITE_NOMEM;
    }
    for (std::size_t i = 0; rc == SQLITE_OK && i < idf.size(); ++i) {
        PhraseCount count{.hits = 0, .enough = matchesEnough(rows)};
        rc = api->xQueryPhrase(fts, static_cast<int>(i), &count, countRow);
        if (rc == SQLITE_OK) idf[i] = inverseFrequency(rows, count.hits);
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    resultBlob(context, idf);
}

fts5::Api* fts5Api(sqlite3* db) {
    fts5::Api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1);", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    return api;
}

}  // namespace

void registerOrderingBm25(sqlite3* db) {
    fts5::Api* api = fts5Api(db);
    if (!api || api->iVersion < 2)
        throw VaultDatabaseError::openFailed(SQLITE_ERROR, "this SQLite has no FTS5 to rank searches with");
    for (const auto& [name, function] : {std::pair<const char*, fts5::Function>{"bm25_terms", bm25Terms},
                                          {"bm25_narrowed_terms", bm25NarrowedTerms},
                                          {"bm25_inverse_frequencies", bm25InverseFrequencies}}) {
        const int rc = api->xCreateFunction(api, name, nullptr, function, nullptr);
        if (rc != SQLITE_OK) throw VaultDatabaseError::openFailed(rc, "cannot register the search ranking");
    }
}

std::optional<int> RowLengths::find(std::int64_t row) const {
    if (row < 0 || row >= kMostRows) return std::nullopt;
    const auto block = static_cast<std::size_t>(row >> kBlockBits);
    if (block >= blocks_.size() || !blocks_[block]) return std::nullopt;
    const std::uint32_t kept = blocks_[block][static_cast<std::size_t>(row & ((1 << kBlockBits) - 1))];
    if (kept == 0) return std::nullopt;
    return static_cast<int>(kept - 1);
}

void RowLengths::keep(std::int64_t row, int tokens) {
    if (row < 0 || row >= kMostRows || tokens < 0) return;
    const auto block = static_cast<std::size_t>(row >> kBlockBits);
    if (block >= blocks_.size()) blocks_.resize(block + 1);
    if (!blocks_[block]) blocks_[block] = std::make_unique<std::uint32_t[]>(std::size_t{1} << kBlockBits);
    blocks_[block][static_cast<std::size_t>(row & ((1 << kBlockBits) - 1))] = static_cast<std::uint32_t>(tokens) + 1;
}

std::vector<double> bm25Values(std::span<const unsigned char> blob) {
    std::vector<double> values(blob.size() / sizeof(double));
    if (!values.empty()) std::memcpy(values.data(), blob.data(), values.size() * sizeof(double));
    return values;
}

double inverseFrequency(std::int64_t rows, std::int64_t matches) {
    const double value =
        std::log((static_cast<double>(rows - matches) + 0.5) / (static_cast<double>(matches) + 0.5));
    return value <= 0.0 ? 1e-6 : value;
}

std::int64_t matchesEnough(std::int64_t rows) {
    return (rows + 1) / 2;
}

double bm25Score(std::span<const double> terms, std::span<const double> inverseFrequencies) {
    double score = 0.0;
    for (std::size_t i = 0; i < terms.size() && i < inverseFrequencies.size(); ++i)
        score += inverseFrequencies[i] * terms[i];
    return -1.0 * score;
}

}  // namespace tavorin::vault
