// Chunk files: one per 300-second window, a 32-byte header with the file's salt, then length-prefixed
// sealed records. Records are only ever appended; a file is only ever deleted whole.

#include "vault/chunks/HEVCChunkStore.h"

#include "vault/VaultLayout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "util/Files.h"
#include "vault/chunks/ChunkImageCache.h"
#include "vault/chunks/FrameCodec.h"

namespace tavorin::vault {

namespace fs = std::filesystem;

// ---- errors ----

HEVCChunkStoreError::HEVCChunkStoreError(Kind kind, std::int32_t status, std::string description)
    : std::runtime_error(std::move(description)), kind_(kind), status_(status) {}

HEVCChunkStoreError HEVCChunkStoreError::compressionFailed(std::int32_t status) {
    return {Kind::compressionFailed, status,
            "Hardware HEVC compression failed (" + std::to_string(status) + ")."};
}

HEVCChunkStoreError HEVCChunkStoreError::decompressionFailed(std::int32_t status) {
    return {Kind::decompressionFailed, status,
            "Hardware HEVC decompression failed (" + std::to_string(status) + ")."};
}

HEVCChunkStoreError HEVCChunkStoreError::fileIOFailed(std::int32_t errnoValue) {
    // The system's words first ("No space left on device"): a number is not a message for a person.
    return {Kind::fileIOFailed, errnoValue,
            "Chunk file I/O failed: " + std::generic_category().message(errnoValue) + " (errno " +
                std::to_string(errnoValue) + ")."};
}

HEVCChunkStoreError HEVCChunkStoreError::invalidChunkHeader() {
    return {Kind::invalidChunkHeader, 0, "Invalid TAVCHNK1 chunk header."};
}

HEVCChunkStoreError HEVCChunkStoreError::invalidRecordPayload() {
    return {Kind::invalidRecordPayload, 0, "Invalid encrypted frame record payload."};
}

// ---- file helpers ----

namespace {

using files::FileDescriptor;

void writeAll(ByteView data, int fd) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw HEVCChunkStoreError::fileIOFailed(errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Reads up to `count` bytes at `offset` into `out`; returns how many were read (fewer only at the end of
// the file) or -1 with errno set.
std::int64_t preadFully(int fd, std::uint8_t* out, std::size_t count, std::int64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out + done, count - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

Bytes makeHeader(ByteView salt) {
    if (salt.size() != HEVCChunkStore::saltSize) throw HEVCChunkStoreError::invalidChunkHeader();
    Bytes header;
    header.reserve(HEVCChunkStore::headerSize);
    header.insert(header.end(), HEVCChunkStore::headerMagic.begin(), HEVCChunkStore::headerMagic.end());
    appendU32LE(header, 1);  // version
    appendU32LE(header, 0);  // reserved
    header.insert(header.end(), salt.begin(), salt.end());
    return header;
}

int openForAppend(const fs::path& path) {
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
}

// The complete header appears at once or not at all, and an existing file is never replaced: frames
// already stored in it stay. Returns false when a file of that name exists.
bool createChunkFile0600(const fs::path& path, ByteView salt) {
    const Bytes header = makeHeader(salt);
    try {
        return files::createFileExclusively(path, header, 0600);
    } catch (const std::system_error& e) {
        throw HEVCChunkStoreError::fileIOFailed(e.code().value());
    }
}

// Replaces a file too short to hold any record with a fresh header.
void replaceChunkFile0600(const fs::path& path, ByteView salt) {
    const Bytes header = makeHeader(salt);
    try {
        files::writeFileAtomically(path, header, 0600);
    } catch (const std::system_error& e) {
        throw HEVCChunkStoreError::fileIOFailed(e.code().value());
    }
}

std::string cacheKey(std::string_view name, std::int64_t offset, std::int32_t length, ByteView salt) {
    std::string key(name);
    key += ':';
    key += std::to_string(offset);
    key += ':';
    key += std::to_string(length);
    // The salt tells a recreated file of the same name (and a caller's wrong salt) from the one decoded.
    key += ':';
    key += toHex(salt);
    return key;
}

}  // namespace

// ---- the store ----

struct HEVCChunkStore::ActiveChunk {
    std::int64_t bucket = 0;
    std::string name;
    Bytes salt;
    // The file the salt was read from or written to: a file replaced behind our back has another inode
    // and gets its header read again, so a receipt never carries a salt that is not in the file.
    dev_t device = 0;
    ino_t inode = 0;
};

HEVCChunkStore::HEVCChunkStore(fs::path chunksDirectoryURL, SymmetricKey masterKey)
    : chunksDirectoryURL_(std::move(chunksDirectoryURL)),
      masterKey_(std::move(masterKey)),
      decodedImageCache_(std::make_unique<ChunkImageCache>(cacheCountLimit, cacheCostLimit)) {
    try {
        files::ensureOwnerOnlyDirectory(chunksDirectoryURL_);
    } catch (const std::system_error&) {
        // A directory that exists but refuses the mode change (a file system without modes) still holds
        // chunk files; only a directory that cannot be made is fatal.
        std::error_code ec;
        if (!fs::is_directory(chunksDirectoryURL_, ec)) throw;
    }
}

HEVCChunkStore::~HEVCChunkStore() = default;

std::int64_t HEVCChunkStore::bucketIndex(double capturedAt) {
    const double bucket = std::floor(capturedAt / static_cast<double>(bucketSeconds));
    // Far outside any real clock; clamp rather than overflow the conversion.
    if (!(bucket > -9.0e18)) return std::numeric_limits<std::int64_t>::min() / 2;
    if (bucket > 9.0e18) return std::numeric_limits<std::int64_t>::max() / 2;
    return static_cast<std::int64_t>(bucket);
}

std::string HEVCChunkStore::chunkFileName(std::int64_t bucket) {
    return VaultLayout::chunkFileName(bucket);
}

bool HEVCChunkStore::isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

ChunkWriteReceipt HEVCChunkStore::appendFrame(const Image& image, double capturedAt) {
    // The slow part, before the lock: readers and eviction never wait for an encode.
    // A picture that already has its stored size is encoded where it is, not copied (8 MB at 1080p).
    const bool asItIs =
        image.isEmpty() ||
        framecodec::preparedSize(image.width, image.height, maxLongEdge) == std::pair{image.width, image.height};
    const Image scaled = asItIs ? Image{} : prepareEvenSizedImage(image, maxLongEdge);
    const Image& prepared = asItIs ? image : scaled;
    const Bytes payload = encodeFramePayload(prepared);

    UniqueLock guard(lock_);
    const std::int64_t bucket = bucketIndex(capturedAt);
    const std::string name = chunkFileName(bucket);
    const fs::path path = chunksDirectoryURL_ / name;

    bool isNewChunk = false;
    Bytes salt;
    FileDescriptor fd(openForAppend(path));
    int openError = fd ? 0 : errno;
    for (int attempt = 0; !fd && openError == ENOENT && attempt < 3; ++attempt) {
        // Only a file that does not exist is created; one that appeared meanwhile is used as it is.
        Bytes freshSalt = VaultCrypto::randomBytes(static_cast<int>(saltSize));
        const bool created = createChunkFile0600(path, freshSalt);
        fd = FileDescriptor(openForAppend(path));
        openError = fd ? 0 : errno;
        if (created && fd) {
            salt = std::move(freshSalt);
            isNewChunk = true;
        }
    }
    if (!fd) throw HEVCChunkStoreError::fileIOFailed(openError);

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw HEVCChunkStoreError::fileIOFailed(errno);
    if (!S_ISREG(st.st_mode)) throw HEVCChunkStoreError::invalidChunkHeader();

    if (!isNewChunk) {
        const bool sameFile = active_ && active_->bucket == bucket && active_->name == name &&
                              active_->device == st.st_dev && active_->inode == st.st_ino;
        if (sameFile) {
            salt = active_->salt;
        } else {
            std::uint8_t header[headerSize];
            const std::int64_t got = preadFully(fd.get(), header, headerSize, 0);
            // A read error is no verdict on the file: fail this append and leave the file as it is.
            if (got < 0) throw HEVCChunkStoreError::fileIOFailed(errno);
            if (got < static_cast<std::int64_t>(headerSize)) {
                // Shorter than a header, so it holds no record: start it afresh. Anything longer may hold
                // frames (readers never look at the header) and is never replaced.
                if (st.st_size >= static_cast<off_t>(headerSize))
                    throw HEVCChunkStoreError::fileIOFailed(EIO);
                Bytes freshSalt = VaultCrypto::randomBytes(static_cast<int>(saltSize));
                replaceChunkFile0600(path, freshSalt);
                fd = FileDescriptor(openForAppend(path));
                if (!fd) throw HEVCChunkStoreError::fileIOFailed(errno);
                if (::fstat(fd.get(), &st) != 0) throw HEVCChunkStoreError::fileIOFailed(errno);
                salt = std::move(freshSalt);
                isNewChunk = true;
            } else if (std::memcmp(header, headerMagic.data(), headerMagic.size()) != 0) {
                throw HEVCChunkStoreError::invalidChunkHeader();
            } else {
                salt.assign(header + 16, header + 32);
            }
        }
    }
    // The salt is known: this file is where the bucket's frames go now.
    active_ = std::make_unique<ActiveChunk>(ActiveChunk{bucket, name, salt, st.st_dev, st.st_ino});

    const SymmetricKey key = VaultCrypto::deriveChunkKey(masterKey_, salt);
    const Bytes sealed = VaultCrypto::seal(payload, key, bytesOf(name));
    const std::uint64_t recordLength = 4 + static_cast<std::uint64_t>(sealed.size());
    if (recordLength > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw HEVCChunkStoreError::invalidRecordPayload();
    Bytes record;
    record.reserve(static_cast<std::size_t>(recordLength));
    appendU32LE(record, static_cast<std::uint32_t>(sealed.size()));
    record.insert(record.end(), sealed.begin(), sealed.end());

    ::fchmod(fd.get(), 0600);
    if (::lseek(fd.get(), 0, SEEK_END) < static_cast<off_t>(headerSize))
        throw HEVCChunkStoreError::invalidChunkHeader();
    writeAll(record, fd.get());
    // Another process writing the same vault appends to the same file under a lock of its own, so the end
    // seen before the write may have moved by the time the write lands. O_APPEND puts the record at the end
    // as it is at the write and leaves the descriptor just after it: that is where the record is.
    const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
    if (end < 0) throw HEVCChunkStoreError::fileIOFailed(errno);
    const off_t offset = end - static_cast<off_t>(recordLength);

    return ChunkWriteReceipt{
        .chunkFileName = name,
        .chunkSalt = salt,
        .byteOffset = static_cast<std::int64_t>(offset),
        .byteLength = static_cast<std::int32_t>(recordLength),
        .chunkTotalBytes = static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(recordLength),
        .width = prepared.width,
        .height = prepared.height,
        .isNewChunk = isNewChunk,
    };
}

std::optional<Image> HEVCChunkStore::decodeFrame(std::string_view chunkFileName, ByteView chunkSalt,
                                                 std::int64_t byteOffset, std::int32_t byteLength) const {
    std::shared_ptr<const Image> image = decodeSharedFrame(chunkFileName, chunkSalt, byteOffset, byteLength);
    if (!image) return std::nullopt;
    return *image;
}

std::shared_ptr<const Image> HEVCChunkStore::decodeSharedFrame(std::string_view chunkFileName, ByteView chunkSalt,
                                                               std::int64_t byteOffset,
                                                               std::int32_t byteLength) const {
    if (byteOffset < static_cast<std::int64_t>(headerSize) || byteLength < minimumRecordLength) return nullptr;
    if (!isPlainFileName(chunkFileName) || chunkSalt.size() != saltSize) return nullptr;
    try {
        const std::string key = cacheKey(chunkFileName, byteOffset, byteLength, chunkSalt);
        if (auto cached = decodedImageCache_->find(key)) return cached;

        FileDescriptor fd(
            ::open((chunksDirectoryURL_ / std::string(chunkFileName)).c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return nullptr;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
        // Offset and length come from a database row: a damaged row must not make a huge allocation or a
        // read past the end. 64-bit arithmetic, no sum that can wrap.
        const std::int64_t fileSize = st.st_size;
        if (byteOffset > fileSize || byteLength > fileSize - byteOffset) return nullptr;

        Bytes record(static_cast<std::size_t>(byteLength));
        if (preadFully(fd.get(), record.data(), record.size(), byteOffset) != byteLength) return nullptr;
        fd.reset();
        if (static_cast<std::uint64_t>(readU32LE(record.data())) + 4 !=
            static_cast<std::uint64_t>(byteLength))
            return nullptr;

        const SymmetricKey chunkKey = VaultCrypto::deriveChunkKey(masterKey_, chunkSalt);
        Bytes payload = VaultCrypto::open(ByteView(record).subspan(4), chunkKey, bytesOf(chunkFileName));
        auto image = std::make_shared<const Image>(decodeFramePayload(payload));
        secureZero(payload.data(), payload.size());
        decodedImageCache_->insert(key, image);
        return image;
    } catch (...) {
        // Every failure is "no image": the caller shows the frame without its picture.
        return nullptr;
    }
}

void HEVCChunkStore::deleteChunkFile(std::string_view named) {
    if (!isPlainFileName(named)) return;
    {
        UniqueLock guard(lock_);
        if (active_ && active_->name == named) active_.reset();
        ::unlink((chunksDirectoryURL_ / std::string(named)).c_str());
    }
    // A file of this name made later holds other frames at the same offsets.
    decodedImageCache_->removePrefix(std::string(named) + ":");
}

HEVCChunkStore::EvictedChunkFile HEVCChunkStore::evictChunkFile(std::string_view named,
                                                                std::optional<ByteView> expectedSalt,
                                                                bool keepIfActive) {
    if (!isPlainFileName(named)) return {};
    const fs::path path = chunksDirectoryURL_ / std::string(named);
    EvictedChunkFile result;
    {
        UniqueLock guard(lock_);
        const bool isActive = active_ && active_->name == named;
        if (isActive && keepIfActive) return {};
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) return {};
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
        if (expectedSalt) {
            std::uint8_t header[headerSize];
            const bool headerRead =
                preadFully(fd.get(), header, headerSize, 0) == static_cast<std::int64_t>(headerSize) &&
                std::memcmp(header, headerMagic.data(), headerMagic.size()) == 0;
            // A damaged header proves nothing about whose records the file holds; only a readable header
            // with another salt shows that the file was started afresh.
            if (headerRead && (expectedSalt->size() != saltSize ||
                               std::memcmp(header + 16, expectedSalt->data(), saltSize) != 0))
                return {};
        }
        if (::unlink(path.c_str()) != 0) return {};
        if (isActive) active_.reset();
        result = {true, static_cast<std::int64_t>(st.st_size)};
    }
    decodedImageCache_->removePrefix(std::string(named) + ":");
    return result;
}

std::int64_t HEVCChunkStore::totalDiskBytes() const {
    std::int64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(chunksDirectoryURL_, fs::directory_options::skip_permission_denied,
                                        ec);
    if (ec) return 0;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = it->symlink_status(ec);
        if (ec || !fs::is_regular_file(status)) continue;
        const std::uintmax_t size = it->file_size(ec);
        if (!ec) total += static_cast<std::int64_t>(size);
    }
    return total;
}

}  // namespace tavorin::vault
