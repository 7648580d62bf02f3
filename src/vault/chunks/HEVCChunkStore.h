#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/Bytes.h"
#include "util/Image.h"
#include "util/ThreadSafety.h"
#include "vault/VaultCrypto.h"
#include "vault/VaultLayout.h"

namespace tavorin::vault {

class ChunkImageCache;

// Errors of the chunk store and of its frame image codec; what() is the user-facing description.
class HEVCChunkStoreError : public std::runtime_error {
  public:
    enum class Kind {
        compressionFailed,
        decompressionFailed,
        fileIOFailed,
        invalidChunkHeader,
        invalidRecordPayload
    };

    static HEVCChunkStoreError compressionFailed(std::int32_t status);
    static HEVCChunkStoreError decompressionFailed(std::int32_t status);
    static HEVCChunkStoreError fileIOFailed(std::int32_t errnoValue);
    static HEVCChunkStoreError invalidChunkHeader();
    static HEVCChunkStoreError invalidRecordPayload();

    Kind kind() const { return kind_; }
    // The codec's or the library's status (compressionFailed, decompressionFailed), or the errno
    // (fileIOFailed); 0 for the other kinds.
    std::int32_t status() const { return status_; }

  private:
    HEVCChunkStoreError(Kind kind, std::int32_t status, std::string description);
    Kind kind_;
    std::int32_t status_ = 0;
};

// What appending a frame image tells frame insertion. `chunkSalt` is always the salt that is in the file's
// header now; when `isNewChunk` is true this append created the file (or started it afresh), so any salt
// recorded earlier under the same name no longer opens its records.
struct ChunkWriteReceipt {
    std::string chunkFileName;
    Bytes chunkSalt;                   // 16 bytes
    std::int64_t byteOffset = 0;       // position of the record's length prefix (>= 32)
    std::int32_t byteLength = 0;       // 4 + sealed length
    std::int64_t chunkTotalBytes = 0;  // file size after the append
    int width = 0;                     // size of the image as encoded (after preparation)
    int height = 0;
    bool isNewChunk = false;

    bool operator==(const ChunkWriteReceipt&) const = default;
};

// Frame images in encrypted chunk files: one file per 300-second window of capture time, a 32-byte
// "TAVCHNK1" header with the file's salt, then length-prefixed AES-GCM records (one per frame) sealed with
// the file's chunk key and bound to the file name. Each record holds one self-contained compressed frame:
// an HEVC IDR frame (kind 1) or a HEIC/JPEG still (kind 2).
//
// Thread safety: every member may be called from any thread. Appends and deletions are serialised by the
// store's own lock, which is never held while calling out, so callers may hold their own locks only
// *around* these calls if they never call back in (the vault database appends before it takes its lock).
// Encoding and decoding run outside the lock.
class HEVCChunkStore {
  public:
    static constexpr std::int64_t bucketSeconds = 300;
    static constexpr int maxLongEdge = 1920;
    static constexpr int minimumSide = 16;
    static constexpr std::size_t headerSize = 32;
    static constexpr std::size_t saltSize = 16;
    static constexpr std::string_view headerMagic = "TAVCHNK1";
    static constexpr std::string_view fileExtension = VaultLayout::chunkFileExtension;
    // Smallest record: 4 length bytes, nonce and tag, and at least the payload's kind byte.
    static constexpr std::int32_t minimumRecordLength = 4 + 28 + 1;
    static constexpr std::size_t cacheCountLimit = 96;
    static constexpr std::int64_t cacheCostLimit = 134'217'728;  // 128 MiB at 4 bytes per pixel

    // Creates the directory (and its parents) owner-only. Throws std::filesystem::filesystem_error /
    // std::system_error when the file system refuses.
    HEVCChunkStore(std::filesystem::path chunksDirectoryURL, SymmetricKey masterKey);
    ~HEVCChunkStore();
    HEVCChunkStore(const HEVCChunkStore&) = delete;
    HEVCChunkStore& operator=(const HEVCChunkStore&) = delete;

    const std::filesystem::path& chunksDirectoryURL() const { return chunksDirectoryURL_; }

    // Prepares (longest edge 1920, even, at least 16) and encodes the image without the lock, then seals
    // and appends it to the capture time's chunk file under the lock. Throws HEVCChunkStoreError or
    // VaultCryptoError; on a thrown error no record was written.
    ChunkWriteReceipt appendFrame(const Image& image, double capturedAt);

    // The frame's image, or nothing when the record cannot be read, opened or decoded (never throws).
    // Takes no lock; recently decoded images come from a bounded cache.
    std::optional<Image> decodeFrame(std::string_view chunkFileName, ByteView chunkSalt,
                                     std::int64_t byteOffset, std::int32_t byteLength) const;
    // The same picture without copying it: the one the store's cache holds, shared. A 1080p frame is 8 MB;
    // readers that only look at it (panels, exports, agents) take this one, so that a frame a panel shows
    // is in memory once, not once in each cache.
    std::shared_ptr<const Image> decodeSharedFrame(std::string_view chunkFileName, ByteView chunkSalt,
                                                   std::int64_t byteOffset, std::int32_t byteLength) const;

    // Removes one chunk file (a missing file is not an error) and forgets it when it is the active one.
    // Names that are not a plain file name inside the chunk directory are ignored.
    void deleteChunkFile(std::string_view named);

    // Storage eviction's removal of one chunk file, under the store's lock: the file is unlinked and
    // forgotten when it is the active one. It is left in place when `expectedSalt` is given and the file's
    // header carries another salt (the file was started afresh since, and its records belong to other
    // frames), and when `keepIfActive` is set and appends go to it. `removed` is true only when this call
    // unlinked the file; `bytes` is the file's size at that moment.
    struct EvictedChunkFile {
        bool removed = false;
        std::int64_t bytes = 0;
    };
    EvictedChunkFile evictChunkFile(std::string_view named, std::optional<ByteView> expectedSalt,
                                    bool keepIfActive);

    // Total size of the regular, non-hidden files under the chunk directory (0 when it cannot be read).
    std::int64_t totalDiskBytes() const;

    // floor(capturedAt / 300) and its file name, "chunk_<bucket>.zaridozuro".
    static std::int64_t bucketIndex(double capturedAt);
    static std::string chunkFileName(std::int64_t bucketIndex);
    // True for a plain file name (no separator, not "." or ".."): the only names the store will touch.
    static bool isPlainFileName(std::string_view name);

    // ---- Frame image codec (stateless; any thread) ----

    // Scales to a longest edge of at most `maxLongEdge`, each side even and at least 16. Returns the
    // input unchanged when nothing needs to change, when a side is below 1, or when scaling fails.
    static Image prepareEvenSizedImage(const Image& image, int maxLongEdge);
    // Kind-1 payload: one Main-profile HEVC IDR frame with its hvcC record. Throws compressionFailed.
    static Bytes encodeHEVCKeyframe(const Image& image);
    // Kind-2 payload: a HEIC still (JPEG when no HEIC encoder is available or it refuses the image), at
    // quality 0.78. Throws compressionFailed.
    static Bytes encodeImageIOFallback(const Image& image);
    // Kind 1, or kind 2 when the HEVC encoder fails; throws only the fallback's error.
    static Bytes encodeFramePayload(const Image& image);
    // Throws invalidRecordPayload for a malformed payload (checked before any decoder sees it) or
    // decompressionFailed.
    static Image decodeFramePayload(ByteView payload);
    static Image decodeHEVCKeyframe(ByteView payload);

  private:
    struct ActiveChunk;

    std::filesystem::path chunksDirectoryURL_;
    SymmetricKey masterKey_;
    mutable Mutex lock_;
    std::unique_ptr<ActiveChunk> active_ GUARDED_BY(lock_);
    std::unique_ptr<ChunkImageCache> decodedImageCache_;
};

}  // namespace tavorin::vault
