// The one-time import of a legacy, unencrypted "memory.sqlite" (with its "Thumbnails" directory) that may
// lie beside the vault: every row becomes a sealed frame, then the legacy files are removed.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <tuple>

#include "util/Executor.h"
#include "util/FailureLog.h"
#include "util/Files.h"
#include "util/ImageCodec.h"
#include "util/Text.h"
#include "vault/Sqlite.h"
#include "vault/StoredText.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultLayout.h"
#include "vault/chunks/FrameCodec.h"

namespace tavorin::vault {

namespace fs = std::filesystem;

namespace {

using files::FileDescriptor;

constexpr std::int64_t kLargestThumbnailBytes = 64 << 20;

struct LegacyRow {
    double capturedAt = 0;
    std::string appID;
    std::string appName;
    std::string windowTitle;
    std::string ocrText;
    std::optional<std::string> thumbPath;
    std::uint64_t hash = 0;
};

// The process's one queue of background vault work, at low priority. At exit it stops taking work, lets
// a running import stop after its current row (the next open resumes it) and joins its worker.
struct BackgroundQueue {
    std::atomic<bool> stopping{false};
    SerialExecutor executor;
    ~BackgroundQueue() { stopping = true; }
};

BackgroundQueue& backgroundQueue() {
    static BackgroundQueue queue;
    return queue;
}

// Two imports of one vault must not interleave: each decides per row whether it was carried over already.
std::mutex& importMutex() {
    static std::mutex mutex;
    return mutex;
}

// Opens `relative` for reading beneath the directory `dirfd`, refusing any path that leaves it: "..",
// absolute paths and symbolic links pointing outside. Where the kernel lacks openat2 (or a sandbox
// forbids it), the resolved path is checked instead and the last component must not be a link.
int openBeneath(int dirfd, const fs::path& directory, const fs::path& relative) {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;
    if (!files::isInside(directory, directory / relative)) return -1;
    return ::openat(dirfd, relative.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
}

// The thumbnail of a legacy row, read only from inside the "Thumbnails" directory beside the vault. A
// path may be relative to that directory ("a.jpg"), to the vault directory ("Thumbnails/a.jpg"), or
// absolute when it names a place inside it; anything else, and anything that cannot be read or decoded,
// is a missing thumbnail.
std::optional<Image> readLegacyThumbnail(const fs::path& thumbnails, const std::string& thumbPath) {
    if (thumbPath.empty() || thumbPath.find('\0') != std::string::npos) return std::nullopt;
    const fs::path given(thumbPath);
    fs::path relative;
    if (given.is_absolute()) {
        relative = given.lexically_normal().lexically_relative(thumbnails.lexically_normal());
    } else {
        relative = given.lexically_normal();
        const fs::path prefix(VaultLayout::legacyThumbnailsDirectoryName);
        if (!relative.empty() && *relative.begin() == prefix) relative = relative.lexically_relative(prefix);
    }
    if (relative.empty() || relative == "." || *relative.begin() == ".." || relative.is_absolute())
        return std::nullopt;

    // The directory itself must not be a link leading elsewhere either.
    FileDescriptor dir(::open(thumbnails.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!dir) return std::nullopt;
    FileDescriptor fd(openBeneath(dir.get(), thumbnails, relative));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        st.st_size > kLargestThumbnailBytes)
        return std::nullopt;
    Bytes data(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    data.resize(done);

    switch (sniffImageType(data)) {
        case ImageFileType::png:
        case ImageFileType::jpeg:
            return decodeImage(data);
        case ImageFileType::heic: {
            // The chunk store's still-image payload decodes HEIC, JPEG and PNG alike.
            Bytes payload{framecodec::kindStill};
            payload.insert(payload.end(), data.begin(), data.end());
            try {
                return HEVCChunkStore::decodeFramePayload(payload);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
        case ImageFileType::unknown:
            break;
    }
    return std::nullopt;
}

}  // namespace

void VaultDatabase::scheduleLegacyImport() {
    std::weak_ptr<VaultDatabase> weak = weak_from_this();
    const fs::path legacyPath = VaultLayout(databasePath_.parent_path()).legacyDatabasePath();
    backgroundQueue().executor.post([weak, legacyPath] {
        // Utility priority: the import yields to capture and to the user's own work.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        // Nearly every open has nothing to import. The vault is not even held then: a task holding the
        // last reference would close the vault on this thread, at a moment its owner cannot know.
        std::error_code ec;
        if (!fs::exists(legacyPath, ec)) return;
        auto vault = weak.lock();
        if (!vault || backgroundQueue().stopping) return;
        try {
            vault->migrateLegacyMemorySQLiteIfPresent();
        } catch (...) {
            // The files stay, and the next read-write open tries again.
            logFailure("vault: importing the older database failed", describeException(std::current_exception()));
        }
    });
}

void VaultDatabase::waitForBackgroundTasks() {
    backgroundQueue().executor.drain();
    SearchIndexKeeper::waitForIndexCatchUps();  // an import's frames may have started one
}

void VaultDatabase::migrateLegacyMemorySQLiteIfPresent() {
    if (mode_ == OpenMode::readOnly) return;
    std::lock_guard importGuard(importMutex());

    const VaultLayout layout(databasePath_.parent_path());
    const fs::path legacyPath = layout.legacyDatabasePath();
    std::error_code ec;
    if (legacyPath.lexically_normal() == databasePath_.lexically_normal()) return;
    if (!fs::exists(legacyPath, ec)) return;
    if (fs::equivalent(legacyPath, databasePath_, ec)) return;

    std::optional<sql::Connection> legacy =
        sql::tryOpenWaitingForLocks(legacyPath.string(), {.flags = SQLITE_OPEN_READONLY});
    if (!legacy) return;
    std::vector<LegacyRow> rows;
    bool readSucceeded = false;
    if (auto st = sql::Statement::tryPrepare(legacy->get(),
                                             "SELECT captured_at, app_bundle_id, app_name, window_title, "
                                             "ocr_text, thumbnail_path, perceptual_hash "
                                             "FROM captures ORDER BY captured_at ASC;")) {
        int rc;
        while ((rc = st->step()) == SQLITE_ROW) {
            rows.push_back(LegacyRow{st->doubleAt(0), st->textAt(1), st->textAt(2), st->textAt(3),
                                     st->textAt(4), st->optionalTextAt(5),
                                     static_cast<std::uint64_t>(st->int64At(6))});
        }
        readSucceeded = rc == SQLITE_DONE;
    }
    legacy->reset();

    // A row counts as carried over when a frame with its capture time, application id and texts exists.
    // Identical rows are counted, so that a table holding the same row twice yields two frames, once.
    std::map<std::tuple<double, std::string, std::string>, int> occurrences;
    const fs::path thumbnails = layout.legacyThumbnailsDirectory();
    bool allStored = true;
    for (const LegacyRow& row : rows) {
        if (backgroundQueue().stopping) {
            allStored = false;
            break;
        }
        const std::string appID = text::normalizeNFC(row.appID);
        const EncryptedDocumentPayload texts{storedText(row.windowTitle), std::nullopt,
                                             storedText(row.ocrText), std::nullopt};
        const std::string documentKey =
            VaultCrypto::hmacSha256Hex(*documentKeyHashKey_, documentKeyText(texts));
        const int occurrence = ++occurrences[{row.capturedAt, appID, documentKey}];
        try {
            std::int64_t alreadyStored = 0;
            {
                Lock guard(lock_);
                requireOpenLocked();
                sql::Statement st(diskDB_.get(),
                                  "SELECT COUNT(*) FROM frames f\n"
                                  "JOIN episodes e ON e.id = f.episode_id\n"
                                  "JOIN documents d ON d.id = f.document_id\n"
                                  "WHERE f.captured_at = ? AND e.app_bundle_id = ? AND d.text_sha256 = ?;");
                st.bindDouble(1, row.capturedAt);
                st.bindText(2, appID);
                st.bindText(3, documentKey);
                if (st.step() == SQLITE_ROW) alreadyStored = st.int64At(0);
            }
            if (alreadyStored >= occurrence) continue;

            std::optional<Image> image;
            if (row.thumbPath) image = readLegacyThumbnail(thumbnails, *row.thumbPath);
            FrameInsert frame;
            frame.capturedAt = row.capturedAt;
            frame.appID = row.appID;
            frame.appName = row.appName;
            frame.windowTitle = row.windowTitle;
            frame.ocrText = row.ocrText;
            frame.image = image ? &*image : nullptr;
            frame.lumaDHash = row.hash;
            frame.maskedSecretCount = 0;
            insertFrame(frame);
        } catch (const VaultDatabaseError& e) {
            allStored = false;
            if (e.kind() == VaultDatabaseError::Kind::closedDatabase) break;
        } catch (const std::exception&) {
            allStored = false;  // this row is tried again at the next open
        }
    }

    if (!readSucceeded || !allStored) return;
    // The imported frames must be on the disk before their only other copy goes: the vault commits
    // without waiting for the disk (write-ahead log, synchronous NORMAL) and chunk files are not synced
    // per record, so a power cut right after the removal could otherwise lose both. When the flush
    // fails, the legacy files stay and the next open finds every row already carried over.
    const FileDescriptor vaultDirectory(
        ::open(layout.directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!vaultDirectory || ::syncfs(vaultDirectory.get()) != 0) return;
    for (const fs::path& p : VaultLayout::sqliteFiles(legacyPath)) fs::remove(p, ec);
    fs::remove_all(thumbnails, ec);
}

}  // namespace tavorin::vault
