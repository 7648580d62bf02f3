// Summaries of a vault: the status snapshot, the recent application names and the daily summary.

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "util/Files.h"
#include "util/Text.h"
#include "vault/Sqlite.h"
#include "vault/VaultDatabase.h"

namespace tavorin::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDefaultStorageCapBytes = 25'000'000'000;  // 25 decimal gigabytes
constexpr int kMaxSampleTitles = 5;

std::int64_t scalarIntLocked(sqlite3* db, const char* sqlText) {
    auto st = sql::Statement::tryPrepare(db, sqlText);
    if (!st || st->step() != SQLITE_ROW) return 0;
    return st->int64At(0);
}

std::optional<double> scalarDoubleLocked(sqlite3* db, const char* sqlText) {
    auto st = sql::Statement::tryPrepare(db, sqlText);
    if (!st || st->step() != SQLITE_ROW || st->isNull(0)) return std::nullopt;
    return st->doubleAt(0);
}

// The database file, its "-wal" and "-shm" companions and the sealed search index beside it with its own
// (and the index snapshot an earlier version kept there, until a read-write open removes it); what cannot
// be read counts 0.
std::int64_t sqliteTotalFileSize(const fs::path& databasePath) {
    std::int64_t total = 0;
    for (const fs::path& p : VaultLayout::sqliteFiles(databasePath)) total += files::fileSize(p).value_or(0);
    for (const fs::path& p : VaultLayout::sqliteFiles(VaultLayout::searchIndexPath(databasePath)))
        total += files::fileSize(p).value_or(0);
    total += files::fileSize(VaultLayout::earlierIndexSnapshotPath(databasePath)).value_or(0);
    return total;
}

struct LocalDate {
    int year = 0, month = 0, day = 0;
    auto operator<=>(const LocalDate&) const = default;
};

std::optional<LocalDate> localDateOf(std::time_t t) {
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return std::nullopt;
    return LocalDate{tm.tm_year, tm.tm_mon, tm.tm_mday};
}

// The first second of the local calendar day `date`. Midnight is asked of mktime first; where midnight
// does not exist (a clock change at 00:00) the answer can land in the day before, and the first second
// that belongs to the day is then searched between it and `inside`, a time known to lie in the day.
std::optional<std::time_t> startOfLocalDay(const LocalDate& date, std::time_t inside) {
    std::tm tm{};
    tm.tm_year = date.year;
    tm.tm_mon = date.month;
    tm.tm_mday = date.day;
    tm.tm_isdst = -1;
    std::time_t start = std::mktime(&tm);
    if (start == static_cast<std::time_t>(-1)) return std::nullopt;
    auto dateOf = localDateOf(start);
    if (!dateOf) return std::nullopt;
    if (*dateOf == date) return start;
    if (*dateOf > date || start > inside) return std::nullopt;
    std::time_t lo = start, hi = inside;  // lo lies before the day, hi inside it
    while (hi - lo > 1) {
        const std::time_t mid = lo + (hi - lo) / 2;
        auto d = localDateOf(mid);
        if (!d) return std::nullopt;
        (*d < date ? lo : hi) = mid;
    }
    return hi;
}

// [start, end) of the local calendar day that contains `t`: 24 hours on most days, 23 or 25 on the days
// the clocks change. Nothing when the calendar cannot place `t`.
std::optional<std::pair<double, double>> localDayBounds(double t) {
    if (!std::isfinite(t) || std::abs(t) > 1e15) return std::nullopt;
    const auto seconds = static_cast<std::time_t>(std::floor(t));
    const auto date = localDateOf(seconds);
    if (!date) return std::nullopt;
    const auto start = startOfLocalDay(*date, seconds);
    if (!start) return std::nullopt;

    // Noon of the next day lies in that day on every calendar; its day start is this day's end.
    std::tm noon{};
    noon.tm_year = date->year;
    noon.tm_mon = date->month;
    noon.tm_mday = date->day + 1;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    const std::time_t nextNoon = std::mktime(&noon);
    const auto nextDate = nextNoon == static_cast<std::time_t>(-1) ? std::nullopt : localDateOf(nextNoon);
    const auto end = nextDate ? startOfLocalDay(*nextDate, nextNoon) : std::nullopt;
    // When the calendar cannot compute the end, the day reaches to the given time itself.
    return std::pair{static_cast<double>(*start), end ? static_cast<double>(*end) : t};
}

}  // namespace

const EncryptedDocumentPayload* VaultDatabase::documentPayloadLocked(std::int64_t documentID,
                                                                     ByteView sealed) {
    if (auto it = decryptedDocCache_.find(documentID); it != decryptedDocCache_.end()) return &it->second;
    if (sealed.empty()) return nullptr;
    auto opened = openDocumentPayload(sealed);
    if (!opened) return nullptr;
    cacheDocumentLocked(documentID, *opened);
    return &decryptedDocCache_[documentID];
}

std::vector<std::string> VaultDatabase::distinctAppNames(int limit) {
    limit = std::clamp(limit, 1, 100);
    Lock guard(lock_);
    if (!diskDB_) throw VaultDatabaseError::closedDatabase();
    sql::Statement st(diskDB_.get(),
                      "SELECT app_name\nFROM episodes\nWHERE app_name != ''\nGROUP BY app_name\n"
                      "ORDER BY MAX(ended_at) DESC\nLIMIT ?;");
    st.bindInt(1, limit);
    std::vector<std::string> names;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        if (!st.isNull(0)) names.push_back(st.textAt(0));
    }
    if (rc != SQLITE_DONE) throw sql::lastError(diskDB_.get(), rc);
    return names;
}

VaultStatusSnapshot VaultDatabase::statusSnapshot(std::optional<std::int64_t> storageCapBytes) {
    VaultStatusSnapshot snapshot;
    snapshot.distinctApps = distinctAppNames(50);
    snapshot.storageCapBytes = storageCapBytes.value_or(kDefaultStorageCapBytes);
    {
        Lock guard(lock_);
        if (!diskDB_) throw VaultDatabaseError::closedDatabase();
        snapshot.frameCount =
            static_cast<int>(scalarIntLocked(diskDB_.get(), "SELECT COUNT(*) FROM frames;"));
        snapshot.episodeCount =
            static_cast<int>(scalarIntLocked(diskDB_.get(), "SELECT COUNT(*) FROM episodes;"));
        snapshot.documentCount =
            static_cast<int>(scalarIntLocked(diskDB_.get(), "SELECT COUNT(*) FROM documents;"));
        snapshot.chunkCount =
            static_cast<int>(scalarIntLocked(diskDB_.get(), "SELECT COUNT(*) FROM chunks;"));
        snapshot.latestCaptureAt = scalarDoubleLocked(diskDB_.get(), "SELECT MAX(captured_at) FROM frames;");
    }
    std::error_code ec;
    snapshot.databasePath = databasePath_.string();
    snapshot.databaseExists = fs::exists(databasePath_, ec);
    snapshot.databaseSizeBytes = sqliteTotalFileSize(databasePath_);
    snapshot.chunksSizeBytes = chunkStore_->totalDiskBytes();
    snapshot.totalStorageBytes = snapshot.databaseSizeBytes + snapshot.chunksSizeBytes;
    snapshot.networkBytesSent = 0;
    snapshot.privacyMode = "aes-256-gcm-local-wal";
    snapshot.audioCaptureMode = "off_section_201_stgb";
    return snapshot;
}

std::vector<DailyEpisodeSummary> VaultDatabase::dailySummary(double date) {
    const auto bounds = localDayBounds(date);

    struct Group {
        DailyEpisodeSummary summary;
        std::unordered_set<std::int64_t> documentsSeen;
        std::unordered_set<std::string> titlesTaken;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> groupOf;

    Lock guard(lock_);
    if (!diskDB_) throw VaultDatabaseError::closedDatabase();
    if (!bounds) return {};

    // Every frame of the day, newest first. Only ids, times and names are read for each; a document's
    // sealed texts are opened only while its group still lacks sample titles.
    sql::Statement st(
        diskDB_.get(),
        "SELECT f.captured_at, f.document_id, e.app_bundle_id, e.app_name, d.encrypted_payload\n"
        "FROM frames f\n"
        "JOIN episodes e ON e.id = f.episode_id\n"
        "JOIN documents d ON d.id = f.document_id\n"
        "WHERE f.captured_at >= ? AND f.captured_at < ?\n"
        "ORDER BY f.captured_at DESC, f.id DESC;");
    st.bindDouble(1, bounds->first);
    st.bindDouble(2, bounds->second);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const double capturedAt = st.doubleAt(0);
        const std::int64_t documentID = st.int64At(1);
        std::string appID = st.textAt(2);
        std::string appName = st.textAt(3);
        std::string key = appID.empty() ? appName : appID;

        auto [it, isNew] = groupOf.try_emplace(std::move(key), groups.size());
        if (isNew) {
            // The group's names are those of its newest frame, the first row met.
            Group g;
            g.summary.appName = std::move(appName);
            g.summary.appID = std::move(appID);
            g.summary.lastSeenAt = capturedAt;
            groups.push_back(std::move(g));
        }
        Group& g = groups[it->second];
        ++g.summary.frameCount;
        g.summary.firstSeenAt = capturedAt;  // rows come newest first: the last one seen is the oldest

        if (g.summary.sampleTitles.size() < static_cast<std::size_t>(kMaxSampleTitles) &&
            g.documentsSeen.insert(documentID).second) {
            const auto* sealed = static_cast<const std::uint8_t*>(sqlite3_column_blob(st.handle(), 4));
            const int length = sqlite3_column_bytes(st.handle(), 4);
            const ByteView bytes =
                sealed && length > 0 ? ByteView(sealed, static_cast<std::size_t>(length)) : ByteView();
            if (const EncryptedDocumentPayload* payload = documentPayloadLocked(documentID, bytes)) {
                std::string title = text::trimWhitespace(payload->windowTitle);
                if (!title.empty() && g.titlesTaken.insert(title).second)
                    g.summary.sampleTitles.push_back(std::move(title));
            }
        }
    }
    if (rc != SQLITE_DONE) throw sql::lastError(diskDB_.get(), rc);
    guard.unlock();

    std::vector<DailyEpisodeSummary> summaries;
    summaries.reserve(groups.size());
    for (Group& g : groups) summaries.push_back(std::move(g.summary));
    // Busiest first; equal counts: the application seen last first, so the order is repeatable.
    std::stable_sort(summaries.begin(), summaries.end(), [](const auto& a, const auto& b) {
        if (a.frameCount != b.frameCount) return a.frameCount > b.frameCount;
        return a.lastSeenAt > b.lastSeenAt;
    });
    return summaries;
}

}  // namespace tavorin::vault
