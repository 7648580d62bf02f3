#include "vault/chunks/ChunkEviction.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "vault/Sqlite.h"
#include "vault/VaultLayout.h"

namespace tavorin::vault {

namespace fs = std::filesystem;

namespace {

// The chunk files lying directly in the directory now (regular files with a chunk file name).
std::unordered_set<std::string> chunkFilesIn(const fs::path& directory) {
    std::unordered_set<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) return names;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!VaultLayout::chunkBucketOf(name)) continue;
        const fs::file_status status = it->symlink_status(ec);
        if (!ec && fs::is_regular_file(status)) names.insert(std::move(name));
    }
    return names;
}

struct Victim {
    std::optional<std::int64_t> rowID;  // absent: a file without a chunk row
    std::string fileName;
    double createdAt = 0;
    Bytes salt;
};

}  // namespace

// Frames of the chunk row lose their picture and the row goes, both or neither, but only while the row
// still carries `salt`: a row whose file was started afresh meanwhile belongs to the new file's frames.
// Returns false when the statements failed.
static bool detachChunkRowLocked(sqlite3* db, std::int64_t chunkID, const Bytes& salt) {
    try {
        sql::Transaction transaction(db, sql::Transaction::Kind::immediate);
        sql::Statement detach(
            db,
            "UPDATE frames SET chunk_id = NULL, byte_offset = NULL, byte_length = NULL "
            "WHERE chunk_id = ?1 AND EXISTS (SELECT 1 FROM chunks WHERE id = ?1 AND hkdf_salt = ?2);");
        detach.bindInt64(1, chunkID);
        detach.bindBlob(2, salt);
        detach.stepDone();
        sql::Statement remove(db, "DELETE FROM chunks WHERE id = ?1 AND hkdf_salt = ?2;");
        remove.bindInt64(1, chunkID);
        remove.bindBlob(2, salt);
        remove.stepDone();
        transaction.commit();
        return true;
    } catch (const VaultDatabaseError&) {
        return false;
    }
}

ChunkEviction::ChunkEviction(Mutex& databaseLock, const sql::Connection& database, HEVCChunkStore& store,
                             std::filesystem::path chunksDirectory)
    : lock_(databaseLock),
      diskDB_(database),
      chunkStore_(&store),
      chunksDirectory_(std::move(chunksDirectory)) {}

int ChunkEviction::evictOldestChunksIfExceeding(std::int64_t thresholdBytes, std::int64_t targetBytes) {
    std::int64_t total = chunkStore_->totalDiskBytes();
    if (total <= thresholdBytes) return 0;

    // The files present before the rows are read: one of them without a row by then was left behind (an
    // insert that failed after its image was appended, a removal whose row survived) and is reachable
    // only by its name.
    const std::unordered_set<std::string> filesBefore = chunkFilesIn(chunksDirectory_);
    std::vector<Victim> victims;
    {
        Lock guard(lock_);
        if (!diskDB_) throw VaultDatabaseError::closedDatabase();
        if (auto st = sql::Statement::tryPrepare(
                diskDB_.get(),
                "SELECT id, file_name, created_at, hkdf_salt FROM chunks ORDER BY created_at ASC, id ASC;")) {
            while (st->step() == SQLITE_ROW) {
                std::string name = st->textAt(1);
                if (name.empty()) continue;
                victims.push_back(
                    {st->int64At(0), std::move(name), st->doubleAt(2), st->blobAt(3).value_or(Bytes{})});
            }
        }
    }
    // The files present after the rows were read: a row whose file is missing by then points at nothing.
    const std::unordered_set<std::string> filesAfter = chunkFilesIn(chunksDirectory_);

    std::unordered_set<std::string> named;
    std::vector<Victim> stale;
    std::vector<Victim> present;
    for (Victim& v : victims) {
        named.insert(v.fileName);
        (filesAfter.contains(v.fileName) ? present : stale).push_back(std::move(v));
    }
    for (const std::string& name : filesBefore) {
        if (named.contains(name) || !filesAfter.contains(name)) continue;
        const double bucketStart =
            static_cast<double>(*VaultLayout::chunkBucketOf(name)) * HEVCChunkStore::bucketSeconds;
        present.push_back({std::nullopt, name, bucketStart, {}});
    }
    // Oldest window first; rows in id order, and a row before a stray file of the same time.
    std::stable_sort(present.begin(), present.end(), [](const Victim& a, const Victim& b) {
        if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
        if (a.rowID.has_value() != b.rowID.has_value()) return a.rowID.has_value();
        return a.rowID.value_or(0) < b.rowID.value_or(0);
    });

    // A failed detaching leaves the row for the next run, which meets it again as a row without a file.
    auto detach = [&](const Victim& v) {
        Lock guard(lock_);
        if (diskDB_) detachChunkRowLocked(diskDB_.get(), *v.rowID, v.salt);
    };
    // Rows whose file is gone free nothing, but no frame may go on pointing at a file that is not there.
    for (const Victim& v : stale) detach(v);

    int removed = 0;
    for (const Victim& v : present) {
        if (total <= targetBytes) break;
        // The row's salt guards against a file started afresh under the same name since the listing; a
        // stray file is left alone while appends go to it (its row is about to be written).
        const auto result = v.rowID ? chunkStore_->evictChunkFile(v.fileName, ByteView(v.salt), false)
                                    : chunkStore_->evictChunkFile(v.fileName, std::nullopt, true);
        if (!result.removed) continue;  // still there (or another file now): nothing freed, nothing counted
        total -= result.bytes;
        ++removed;
        if (v.rowID) detach(v);
    }
    return removed;
}

}  // namespace tavorin::vault
