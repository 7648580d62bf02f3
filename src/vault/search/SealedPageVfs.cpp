#include "vault/search/SealedPageVfs.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "util/Files.h"
#include "vault/Sqlite.h"

namespace tavorin::vault {

namespace {

using u8 = std::uint8_t;
using i64 = sqlite3_int64;

constexpr std::size_t kPage = SealedPageVfs::pageSize;
constexpr std::size_t kUsable = kPage - SealedPageVfs::reservedBytes;
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
static_assert(kNonce + kTag == SealedPageVfs::reservedBytes);
constexpr std::size_t kHeader = SealedPageVfs::headerBytes;

// Our header page: magic (16) | format version (u32 LE) | page size (u32 LE) | reserved bytes (u32 LE) |
// salt (16) | HMAC-SHA256 of everything before it (32) | zeros.
constexpr std::size_t kVersionAt = 16;
constexpr std::size_t kPageSizeAt = 20;
constexpr std::size_t kReservedAt = 24;
constexpr std::size_t kSaltAt = 28;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kMacAt = kSaltAt + kSaltBytes;
constexpr std::size_t kMacBytes = 32;

// SQLite's write-ahead log: a 32-byte header, then frames of a 24-byte header and one page. In a frame
// header: page number (0..4), commit size (4..8), the log's two salts (8..16), the checksums (16..24).
constexpr i64 kLogHeader = 32;
constexpr i64 kFrameHeader = 24;
constexpr i64 kFrame = kFrameHeader + static_cast<i64>(kPage);
constexpr i64 kSaltsAt = 8;
constexpr i64 kChecksumsAt = 16;

void putU32LE(u8* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
std::uint32_t getU32LE(const u8* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void putU32BE(u8* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (24 - 8 * i));
}

bool allZero(const u8* p, std::size_t n) {
    u8 acc = 0;
    for (std::size_t i = 0; i < n; ++i) acc |= p[i];
    return acc == 0;
}

// The three keys of one sealed file, from the master key and the file's salt.
struct FileKeys {
    std::array<u8, 32> page{};  // AES-256-GCM over pages
    std::array<u8, 32> mask{};  // AES-256 masking the log's checksums
    std::array<u8, 32> mac{};   // HMAC-SHA256 over the header
    ~FileKeys() {
        secureZero(page.data(), page.size());
        secureZero(mask.data(), mask.size());
        secureZero(mac.data(), mac.size());
    }
};

void deriveKeys(ByteView masterKey, ByteView salt, FileKeys& keys) {
    Bytes okm = VaultCrypto::hkdfSha256(masterKey, salt, bytesOf(SealedPageVfs::infoLabel), 96);
    std::memcpy(keys.page.data(), okm.data(), 32);
    std::memcpy(keys.mask.data(), okm.data() + 32, 32);
    std::memcpy(keys.mac.data(), okm.data() + 64, 32);
    secureZero(okm.data(), okm.size());
}

std::array<u8, kMacBytes> headerMac(const FileKeys& keys, const u8* header) {
    std::array<u8, kMacBytes> mac{};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), keys.mac.data(), static_cast<int>(keys.mac.size()), header, kMacAt, mac.data(),
              &length) ||
        length != kMacBytes)
        throw std::runtime_error("OpenSSL failure: HMAC");
    return mac;
}

enum class HeaderCheck { ok, otherKey, notSealed };

// Checks a header page and, when it opens with the key, derives the file's keys.
HeaderCheck checkHeader(const u8* header, ByteView masterKey, FileKeys& keys) {
    if (std::memcmp(header, SealedPageVfs::magic.data(), SealedPageVfs::magic.size()) != 0 ||
        getU32LE(header + kVersionAt) != SealedPageVfs::formatVersion ||
        getU32LE(header + kPageSizeAt) != kPage ||
        getU32LE(header + kReservedAt) != static_cast<std::uint32_t>(SealedPageVfs::reservedBytes))
        return HeaderCheck::notSealed;
    deriveKeys(masterKey, ByteView(header + kSaltAt, kSaltBytes), keys);
    const auto mac = headerMac(keys, header);
    if (CRYPTO_memcmp(mac.data(), header + kMacAt, kMacBytes) != 0) return HeaderCheck::otherKey;
    return HeaderCheck::ok;
}

// The header of a sealed file, read with plain system calls (the log's owner, or before SQLite opens it).
bool readHeaderPage(const char* path, u8* out) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::size_t done = 0;
    while (ok && done < kHeader) {
        const ssize_t n = ::pread(fd, out + done, kHeader - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Sealing and opening pages under one file's keys. One per open file: not thread-safe (SQLite uses a file
// object from one thread at a time).
class PageCipher {
  public:
    explicit PageCipher(const FileKeys& keys)
        : seal_(EVP_CIPHER_CTX_new()), open_(EVP_CIPHER_CTX_new()), mask_(EVP_CIPHER_CTX_new()) {
        if (!seal_ || !open_ || !mask_ ||
            EVP_EncryptInit_ex(seal_.get(), EVP_aes_256_gcm(), nullptr, keys.page.data(), nullptr) != 1 ||
            EVP_DecryptInit_ex(open_.get(), EVP_aes_256_gcm(), nullptr, keys.page.data(), nullptr) != 1 ||
            EVP_EncryptInit_ex(mask_.get(), EVP_aes_256_ecb(), nullptr, keys.mask.data(), nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(mask_.get(), 0) != 1)
            throw std::runtime_error("OpenSSL failure: page cipher");
    }

    // Seals the usable part of `plain` into `out` (a whole page), nonce and tag in its reserved bytes.
    bool seal(const u8* plain, ByteView aad, u8* out) {
        u8* nonce = out + kUsable;
        u8* tag = nonce + kNonce;
        int length = 0;
        return RAND_bytes(nonce, static_cast<int>(kNonce)) == 1 &&
               EVP_EncryptInit_ex(seal_.get(), nullptr, nullptr, nullptr, nonce) == 1 &&
               EVP_EncryptUpdate(seal_.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1 &&
               EVP_EncryptUpdate(seal_.get(), out, &length, plain, static_cast<int>(kUsable)) == 1 &&
               EVP_EncryptFinal_ex(seal_.get(), out + length, &length) == 1 &&
               EVP_CIPHER_CTX_ctrl(seal_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), tag) == 1;
    }

    // Opens a sealed page into `out` (a whole page; its reserved bytes become zeros). False when it does
    // not authenticate; `out` then holds nothing of it.
    bool open(const u8* sealed, ByteView aad, u8* out) {
        std::array<u8, kTag> tag{};
        std::memcpy(tag.data(), sealed + kUsable + kNonce, kTag);
        int length = 0;
        const bool ok =
            EVP_DecryptInit_ex(open_.get(), nullptr, nullptr, nullptr, sealed + kUsable) == 1 &&
            EVP_DecryptUpdate(open_.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(open_.get(), out, &length, sealed, static_cast<int>(kUsable)) == 1 &&
            EVP_CIPHER_CTX_ctrl(open_.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(open_.get(), out + length, &length) == 1;
        if (!ok) {
            secureZero(out, kPage);
            return false;
        }
        std::memset(out + kUsable, 0, kPage - kUsable);
        return true;
    }

    // The 8 bytes XORed over a log frame's checksums: AES of the frame's place and the log's salts.
    std::array<u8, 8> checksumMask(std::uint32_t frame, const u8* salts) {
        std::array<u8, 16> block{};
        putU32BE(block.data(), frame);
        std::memcpy(block.data() + 4, salts, 8);
        std::array<u8, 16> out{};
        int length = 0;
        if (EVP_EncryptUpdate(mask_.get(), out.data(), &length, block.data(), 16) != 1 || length != 16)
            throw std::runtime_error("OpenSSL failure: checksum mask");
        std::array<u8, 8> mask{};
        std::memcpy(mask.data(), out.data(), 8);
        return mask;
    }

  private:
    CipherContext seal_;
    CipherContext open_;
    CipherContext mask_;
};

std::array<u8, 8> databaseAad(std::uint32_t pgno) {
    std::array<u8, 8> aad{'d', 'b', 0, 0};
    putU32BE(aad.data() + 4, pgno);
    return aad;
}

// A log page's associated data: its page number (from its frame header), the salts of the log's current
// generation (from the log's header), and the frame's place in the log.
//
// The salts come from the log's header, not the frame's: while a transaction has written a page again in
// place, SQLite writes the frames it appends after it with zeros for salts and checksums and fills them in
// only at the commit. The log's header always holds the generation's salts before any frame of it is
// written, and a frame whose own salts differ from them is not part of the log for SQLite either.
std::array<u8, 20> logAad(const u8* frameHeader16, const u8* logSalts, std::uint32_t frame) {
    std::array<u8, 20> aad{'w', 'a', 'l', 0};
    std::memcpy(aad.data() + 4, frameHeader16, 4);  // page number
    std::memcpy(aad.data() + 8, logSalts, 8);
    putU32BE(aad.data() + 16, frame);
    return aad;
}

// ---- The VFS ----

struct VfsData {
    sqlite3_vfs vfs{};
    sqlite3_vfs* base = nullptr;
    std::string name;
    std::array<u8, 32> masterKey{};
};

struct FileState {
    enum class Kind { database, log };
    FileState(Kind k, const FileKeys& keys) : kind(k), cipher(keys) {}
    Kind kind;
    PageCipher cipher;
    std::array<u8, kPage> sealedBuffer{};
    std::array<u8, kPage> plainBuffer{};
    // The first 16 bytes of the last frame header written through this file, for the page that follows
    // it (its page number goes into the page's associated data).
    std::int64_t stashedFrame = -1;
    std::array<u8, 16> stashedHeader{};
};

struct SealedFile {
    sqlite3_file base;
    sqlite3_file* real;
    FileState* state;
};

constexpr std::size_t kRealOffset = (sizeof(SealedFile) + 15) & ~std::size_t(15);

VfsData& vfsData(sqlite3_vfs* vfs) {
    return *static_cast<VfsData*>(vfs->pAppData);
}
sqlite3_file* realOf(sqlite3_file* f) {
    return reinterpret_cast<SealedFile*>(f)->real;
}
FileState& stateOf(sqlite3_file* f) {
    return *reinterpret_cast<SealedFile*>(f)->state;
}

int realRead(sqlite3_file* real, void* out, int amount, i64 offset) {
    return real->pMethods->xRead(real, out, amount, offset);
}

// The salts of the log's current generation: bytes 16..24 of its header.
int readLogSalts(sqlite3_file* real, u8* salts) {
    return realRead(real, salts, 8, 16);
}

// ---- The database file: page n lies after our header page ----

i64 physicalOffset(std::uint32_t pgno) {
    return static_cast<i64>(kHeader) + static_cast<i64>(pgno - 1) * static_cast<i64>(kPage);
}

// Reads and opens page `pgno` into the state's plain buffer. SQLITE_IOERR_SHORT_READ when the page lies
// beyond the end of the file (the buffer is zeros then).
int readDatabasePage(sqlite3_file* f, std::uint32_t pgno) {
    FileState& s = stateOf(f);
    const int rc = realRead(realOf(f), s.sealedBuffer.data(), static_cast<int>(kPage), physicalOffset(pgno));
    if (rc == SQLITE_IOERR_SHORT_READ) {
        // Past the end: zeros, as SQLite expects. A page cut short is damage, not a short file.
        if (!allZero(s.sealedBuffer.data(), kPage)) return SQLITE_IOERR_DATA;
        s.plainBuffer.fill(0);
        return SQLITE_IOERR_SHORT_READ;
    }
    if (rc != SQLITE_OK) return rc;
    const auto aad = databaseAad(pgno);
    if (!s.cipher.open(s.sealedBuffer.data(), ByteView(aad.data(), aad.size()), s.plainBuffer.data()))
        return SQLITE_IOERR_DATA;
    return SQLITE_OK;
}

// Refuses to seal a page over bytes SQLite uses itself: its reserved bytes must be the zeros we give it,
// and page 1 must announce our page size and reserve (a database made without them would have its own
// data in the last 28 bytes of each page).
bool pageFitsTheCipher(std::uint32_t pgno, const u8* plain) {
    if (!allZero(plain + kUsable, kPage - kUsable)) return false;
    if (pgno == 1) {
        const unsigned pageSizeField = (unsigned(plain[16]) << 8) | plain[17];
        if (pageSizeField != kPage || plain[20] != SealedPageVfs::reservedBytes) return false;
    }
    return true;
}

int writeDatabasePage(sqlite3_file* f, std::uint32_t pgno, const u8* plain) {
    FileState& s = stateOf(f);
    if (!pageFitsTheCipher(pgno, plain)) return SQLITE_IOERR_WRITE;
    const auto aad = databaseAad(pgno);
    if (!s.cipher.seal(plain, ByteView(aad.data(), aad.size()), s.sealedBuffer.data())) return SQLITE_IOERR_WRITE;
    sqlite3_file* real = realOf(f);
    return real->pMethods->xWrite(real, s.sealedBuffer.data(), static_cast<int>(kPage), physicalOffset(pgno));
}

int databaseRead(sqlite3_file* f, u8* out, int amount, i64 offset) {
    FileState& s = stateOf(f);
    i64 pos = offset;
    const i64 end = offset + amount;
    while (pos < end) {
        const auto pgno = static_cast<std::uint32_t>(pos / static_cast<i64>(kPage) + 1);
        const auto within = static_cast<std::size_t>(pos % static_cast<i64>(kPage));
        const std::size_t n = std::min<std::size_t>(kPage - within, static_cast<std::size_t>(end - pos));
        const int rc = readDatabasePage(f, pgno);
        if (rc == SQLITE_IOERR_SHORT_READ) {
            std::memset(out + (pos - offset), 0, static_cast<std::size_t>(end - pos));
            return SQLITE_IOERR_SHORT_READ;
        }
        if (rc != SQLITE_OK) return rc;
        std::memcpy(out + (pos - offset), s.plainBuffer.data() + within, n);
        pos += static_cast<i64>(n);
    }
    return SQLITE_OK;
}

int databaseWrite(sqlite3_file* f, const u8* in, int amount, i64 offset) {
    FileState& s = stateOf(f);
    i64 pos = offset;
    const i64 end = offset + amount;
    while (pos < end) {
        const auto pgno = static_cast<std::uint32_t>(pos / static_cast<i64>(kPage) + 1);
        const auto within = static_cast<std::size_t>(pos % static_cast<i64>(kPage));
        const std::size_t n = std::min<std::size_t>(kPage - within, static_cast<std::size_t>(end - pos));
        int rc;
        if (within == 0 && n == kPage) {
            rc = writeDatabasePage(f, pgno, in + (pos - offset));
        } else {
            // Part of a page: the whole page is sealed again around the new bytes.
            rc = readDatabasePage(f, pgno);
            if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
            std::memcpy(s.plainBuffer.data() + within, in + (pos - offset), n);
            rc = writeDatabasePage(f, pgno, s.plainBuffer.data());
        }
        if (rc != SQLITE_OK) return rc;
        pos += static_cast<i64>(n);
    }
    return SQLITE_OK;
}

// ---- The log: SQLite's layout, page images sealed, checksums masked ----

struct FramePlace {
    std::uint32_t frame;  // 1-based
    i64 start;            // offset of its header
};

FramePlace frameAt(i64 pos) {
    const i64 index = (pos - kLogHeader) / kFrame;
    return {static_cast<std::uint32_t>(index + 1), kLogHeader + index * kFrame};
}

// XORs the checksum mask over the bytes of [from, to) (offsets within the frame) that are checksums.
void maskChecksums(FileState& s, std::uint32_t frame, const u8* salts, u8* bytes, i64 from, i64 to) {
    const auto mask = s.cipher.checksumMask(frame, salts);
    for (i64 i = std::max(from, kChecksumsAt); i < std::min(to, kFrameHeader); ++i)
        bytes[i - from] ^= mask[static_cast<std::size_t>(i - kChecksumsAt)];
}

int logRead(sqlite3_file* f, u8* out, int amount, i64 offset) {
    FileState& s = stateOf(f);
    sqlite3_file* real = realOf(f);
    i64 pos = offset;
    const i64 end = offset + amount;
    bool shortRead = false;
    // The first 16 bytes of a frame header read in this same call, for the page that follows it.
    std::int64_t headerFrame = -1;
    std::array<u8, 16> header{};
    while (pos < end) {
        u8* dest = out + (pos - offset);
        if (pos < kLogHeader) {
            const i64 n = std::min(kLogHeader, end) - pos;
            const int rc = realRead(real, dest, static_cast<int>(n), pos);
            if (rc == SQLITE_IOERR_SHORT_READ) shortRead = true;
            else if (rc != SQLITE_OK) return rc;
            pos += n;
            continue;
        }
        const FramePlace place = frameAt(pos);
        const i64 within = pos - place.start;
        if (within < kFrameHeader) {
            const i64 n = std::min(kFrameHeader - within, end - pos);
            int rc = realRead(real, dest, static_cast<int>(n), pos);
            if (rc == SQLITE_IOERR_SHORT_READ) {
                shortRead = true;
            } else if (rc != SQLITE_OK) {
                return rc;
            }
            if (within + n > kChecksumsAt) {
                u8 salts[8];
                if (within <= kSaltsAt && within + n >= kSaltsAt + 8) {
                    std::memcpy(salts, dest + (kSaltsAt - within), 8);
                } else {
                    rc = realRead(real, salts, 8, place.start + kSaltsAt);
                    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
                }
                maskChecksums(s, place.frame, salts, dest, within, within + n);
            }
            if (within == 0 && n >= 16) {
                headerFrame = place.frame;
                std::memcpy(header.data(), dest, 16);
            }
            pos += n;
            continue;
        }
        // A page image.
        const i64 pageStart = place.start + kFrameHeader;
        const auto inPage = static_cast<std::size_t>(pos - pageStart);
        const std::size_t n = std::min<std::size_t>(kPage - inPage, static_cast<std::size_t>(end - pos));
        // Read together with its frame header, as SQLite does when it recovers or re-checksums the log,
        // a page that does not open reads as zeros: SQLite's own checksum then ends the log before it, as
        // it would for a frame torn by a crash or left over from an earlier use of the log. Read alone,
        // it is an error.
        const bool withItsHeader = headerFrame == place.frame;
        if (!withItsHeader) {
            const int rc = realRead(real, header.data(), 16, place.start);
            if (rc != SQLITE_OK) return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_DATA : rc;
        }
        u8 logSalts[8];
        if (const int saltRc = readLogSalts(real, logSalts); saltRc != SQLITE_OK)
            return saltRc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_DATA : saltRc;
        const int rc = realRead(real, s.sealedBuffer.data(), static_cast<int>(kPage), pageStart);
        bool opened = false;
        if (rc == SQLITE_OK) {
            const auto aad = logAad(header.data(), logSalts, place.frame);
            opened = s.cipher.open(s.sealedBuffer.data(), ByteView(aad.data(), aad.size()), s.plainBuffer.data());
        } else if (rc == SQLITE_IOERR_SHORT_READ) {
            shortRead = true;
            s.plainBuffer.fill(0);
            if (!allZero(s.sealedBuffer.data(), kPage) && !withItsHeader) return SQLITE_IOERR_DATA;
            opened = true;  // nothing there: zeros
        } else {
            return rc;
        }
        if (!opened) {
            if (!withItsHeader) return SQLITE_IOERR_DATA;
            s.plainBuffer.fill(0);
        }
        std::memcpy(dest, s.plainBuffer.data() + inPage, n);
        pos += static_cast<i64>(n);
    }
    return shortRead ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

int logWrite(sqlite3_file* f, const u8* in, int amount, i64 offset) {
    FileState& s = stateOf(f);
    sqlite3_file* real = realOf(f);
    i64 pos = offset;
    const i64 end = offset + amount;
    while (pos < end) {
        const u8* src = in + (pos - offset);
        if (pos < kLogHeader) {
            const i64 n = std::min(kLogHeader, end) - pos;
            const int rc = real->pMethods->xWrite(real, src, static_cast<int>(n), pos);
            if (rc != SQLITE_OK) return rc;
            pos += n;
            continue;
        }
        const FramePlace place = frameAt(pos);
        const i64 within = pos - place.start;
        if (within < kFrameHeader) {
            const i64 n = std::min(kFrameHeader - within, end - pos);
            std::array<u8, kFrameHeader> bytes{};
            std::memcpy(bytes.data(), src, static_cast<std::size_t>(n));
            if (within + n > kChecksumsAt) {
                u8 salts[8];
                if (within <= kSaltsAt && within + n >= kSaltsAt + 8) {
                    std::memcpy(salts, src + (kSaltsAt - within), 8);
                } else {
                    const int rc = realRead(real, salts, 8, place.start + kSaltsAt);
                    if (rc != SQLITE_OK) return SQLITE_IOERR_WRITE;
                }
                maskChecksums(s, place.frame, salts, bytes.data(), within, within + n);
            }
            if (within == 0 && n >= 16) {
                s.stashedFrame = place.frame;
                std::memcpy(s.stashedHeader.data(), src, 16);
            }
            const int rc = real->pMethods->xWrite(real, bytes.data(), static_cast<int>(n), pos);
            if (rc != SQLITE_OK) return rc;
            pos += n;
            continue;
        }
        // A page image, always written whole (the log is never padded: see xDeviceCharacteristics).
        const i64 pageStart = place.start + kFrameHeader;
        if (pos != pageStart || end - pos < static_cast<i64>(kPage)) return SQLITE_IOERR_WRITE;
        std::array<u8, 16> header{};
        if (s.stashedFrame == place.frame) {
            header = s.stashedHeader;
        } else {
            // A page written again in place, within the transaction that wrote its frame.
            const int rc = realRead(real, header.data(), 16, place.start);
            if (rc != SQLITE_OK) return SQLITE_IOERR_WRITE;
        }
        if (!allZero(src + kUsable, kPage - kUsable)) return SQLITE_IOERR_WRITE;
        u8 logSalts[8];
        if (readLogSalts(real, logSalts) != SQLITE_OK) return SQLITE_IOERR_WRITE;
        const auto aad = logAad(header.data(), logSalts, place.frame);
        if (!s.cipher.seal(src, ByteView(aad.data(), aad.size()), s.sealedBuffer.data())) return SQLITE_IOERR_WRITE;
        const int rc = real->pMethods->xWrite(real, s.sealedBuffer.data(), static_cast<int>(kPage), pageStart);
        if (rc != SQLITE_OK) return rc;
        pos += static_cast<i64>(kPage);
    }
    return SQLITE_OK;
}

// ---- I/O methods ----

int xClose(sqlite3_file* f) {
    auto* sf = reinterpret_cast<SealedFile*>(f);
    int rc = SQLITE_OK;
    if (sf->real->pMethods) rc = sf->real->pMethods->xClose(sf->real);
    sf->real->pMethods = nullptr;
    delete sf->state;
    sf->state = nullptr;
    return rc;
}

int xRead(sqlite3_file* f, void* out, int amount, i64 offset) {
    auto* bytes = static_cast<u8*>(out);
    try {
        return stateOf(f).kind == FileState::Kind::database ? databaseRead(f, bytes, amount, offset)
                                                            : logRead(f, bytes, amount, offset);
    } catch (...) {
        return SQLITE_IOERR_READ;
    }
}

int xWrite(sqlite3_file* f, const void* in, int amount, i64 offset) {
    const auto* bytes = static_cast<const u8*>(in);
    try {
        return stateOf(f).kind == FileState::Kind::database ? databaseWrite(f, bytes, amount, offset)
                                                            : logWrite(f, bytes, amount, offset);
    } catch (...) {
        return SQLITE_IOERR_WRITE;
    }
}

int xTruncate(sqlite3_file* f, i64 size) {
    sqlite3_file* real = realOf(f);
    if (stateOf(f).kind == FileState::Kind::database) size += static_cast<i64>(kHeader);
    return real->pMethods->xTruncate(real, size);
}

int xSync(sqlite3_file* f, int flags) {
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}

int xFileSize(sqlite3_file* f, i64* size) {
    sqlite3_file* real = realOf(f);
    const int rc = real->pMethods->xFileSize(real, size);
    if (rc == SQLITE_OK && stateOf(f).kind == FileState::Kind::database)
        *size = std::max<i64>(0, *size - static_cast<i64>(kHeader));
    return rc;
}

int xLock(sqlite3_file* f, int level) {
    return realOf(f)->pMethods->xLock(realOf(f), level);
}
int xUnlock(sqlite3_file* f, int level) {
    return realOf(f)->pMethods->xUnlock(realOf(f), level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}

int xFileControl(sqlite3_file* f, int op, void* arg) {
    sqlite3_file* real = realOf(f);
    switch (op) {
        case SQLITE_FCNTL_MMAP_SIZE:
            // Mapped pages would bypass the cipher.
            if (arg) *static_cast<i64*>(arg) = 0;
            return SQLITE_OK;
        case SQLITE_FCNTL_SIZE_HINT:
            if (stateOf(f).kind == FileState::Kind::database && arg) {
                i64 hint = *static_cast<i64*>(arg) + static_cast<i64>(kHeader);
                return real->pMethods->xFileControl(real, op, &hint);
            }
            break;
        default:
            break;
    }
    return real->pMethods->xFileControl(real, op, arg);
}

int xSectorSize(sqlite3_file* f) {
    return realOf(f)->pMethods->xSectorSize(realOf(f));
}

int xDeviceCharacteristics(sqlite3_file* f) {
    int characteristics = realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
    // A page is sealed whole, so no write is atomic in smaller units than that; and the log is never
    // padded to a sector boundary (which would write parts of pages): its frames never share bytes.
    characteristics &= ~(SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_ATOMIC512 | SQLITE_IOCAP_ATOMIC1K |
                         SQLITE_IOCAP_ATOMIC2K | SQLITE_IOCAP_ATOMIC4K | SQLITE_IOCAP_ATOMIC8K |
                         SQLITE_IOCAP_ATOMIC16K | SQLITE_IOCAP_ATOMIC32K | SQLITE_IOCAP_ATOMIC64K |
                         SQLITE_IOCAP_BATCH_ATOMIC);
    if (stateOf(f).kind == FileState::Kind::log) characteristics |= SQLITE_IOCAP_POWERSAFE_OVERWRITE;
    return characteristics;
}

int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
    realOf(f)->pMethods->xShmBarrier(realOf(f));
}
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
    return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag);
}

// Version 2: shared memory for the log, but no memory-mapped pages.
const sqlite3_io_methods kIoMethods = {
    2,           xClose,      xRead,          xWrite,          xTruncate, xSync,
    xFileSize,   xLock,       xUnlock,        xCheckReservedLock,         xFileControl,
    xSectorSize, xDeviceCharacteristics,      xShmMap,         xShmLock,  xShmBarrier,
    xShmUnmap,   nullptr,     nullptr,
};

int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    VfsData& data = vfsData(vfs);
    auto* sf = reinterpret_cast<SealedFile*>(f);
    f->pMethods = nullptr;
    sf->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset);
    sf->real->pMethods = nullptr;
    sf->state = nullptr;

    const bool database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const bool log = (flags & SQLITE_OPEN_WAL) != 0;
    // Journals and temporary files would hold pages in the clear.
    if ((!database && !log) || !name) return SQLITE_CANTOPEN;

    int rc = data.base->xOpen(data.base, name, sf->real, flags, outFlags);
    auto fail = [&](int code) {
        if (sf->real->pMethods) sf->real->pMethods->xClose(sf->real);
        sf->real->pMethods = nullptr;
        return code;
    };
    if (rc != SQLITE_OK) return fail(rc);

    try {
        std::array<u8, kHeader> header{};
        bool haveHeader;
        if (database) {
            haveHeader = realRead(sf->real, header.data(), static_cast<int>(kHeader), 0) == SQLITE_OK;
        } else {
            haveHeader = readHeaderPage(sqlite3_filename_database(name), header.data());
        }
        // Only files made by SealedPageVfs::create, opening with this key.
        if (!haveHeader) return fail(SQLITE_CANTOPEN);
        FileKeys keys;
        if (checkHeader(header.data(), ByteView(data.masterKey.data(), data.masterKey.size()), keys) !=
            HeaderCheck::ok)
            return fail(SQLITE_CANTOPEN);
        sf->state = new FileState(database ? FileState::Kind::database : FileState::Kind::log, keys);
    } catch (...) {
        return fail(SQLITE_CANTOPEN);
    }
    f->pMethods = &kIoMethods;
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    sqlite3_vfs* base = vfsData(vfs).base;
    return base->xDelete(base, name, syncDir);
}
int vfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    sqlite3_vfs* base = vfsData(vfs).base;
    return base->xAccess(base, name, flags, out);
}
int vfsFullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
    sqlite3_vfs* base = vfsData(vfs).base;
    return base->xFullPathname(base, name, n, out);
}
void* vfsDlOpen(sqlite3_vfs* vfs, const char* name) {
    sqlite3_vfs* base = vfsData(vfs).base;
    return base->xDlOpen(base, name);
}
void vfsDlError(sqlite3_vfs* vfs, int n, char* out) {
    sqlite3_vfs* base = vfsData(vfs).base;
    base->xDlError(base, n, out);
}
void (*vfsDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    sqlite3_vfs* base = vfsData(vfs).base;
    return base->xDlSym(base, handle, symbol);
}
void vfsDlClose(sqlite3_vfs* vfs, void* handle) {
    sqlite3_vfs* base = vfsData(vfs).base;
    base->xDlClose(base, handle);
}
int vfsRandomness(sqlite3_vfs* vfs, int n, char* out) {
    sqlite3_vfs* base = vfsData(vfs).base;
    return base->xRandomness(base, n, out);
}
int vfsSleep(sqlite3_vfs* vfs, int micros) {
    sqlite3_vfs* base = vfsData(vfs).base;
    return base->xSleep(base, micros);
}
int vfsCurrentTime(sqlite3_vfs* vfs, double* out) {
    sqlite3_vfs* base = vfsData(vfs).base;
    return base->xCurrentTime(base, out);
}
int vfsGetLastError(sqlite3_vfs* vfs, int n, char* out) {
    sqlite3_vfs* base = vfsData(vfs).base;
    return base->xGetLastError ? base->xGetLastError(base, n, out) : 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    sqlite3_vfs* base = vfsData(vfs).base;
    if (base->iVersion >= 2 && base->xCurrentTimeInt64) return base->xCurrentTimeInt64(base, out);
    double now = 0;
    const int rc = base->xCurrentTime(base, &now);
    *out = static_cast<sqlite3_int64>(now * 86400000.0);
    return rc;
}

std::atomic<unsigned> vfsCounter{0};

void runScript(sqlite3* db, const char* script) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, script, nullptr, nullptr, &error);
    std::string message = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    if (rc != SQLITE_OK) throw std::runtime_error("Unable to prepare the sealed database: " + message);
}

}  // namespace

struct SealedPageVfs::Impl {
    VfsData data;
};

SealedPageVfs::SealedPageVfs(const SymmetricKey& masterKey) : impl_(std::make_unique<Impl>()) {
    VfsData& d = impl_->data;
    sql::configureLibrary();
    d.base = sqlite3_vfs_find(nullptr);
    if (!d.base) throw std::runtime_error("SQLite has no default VFS");
    std::copy(masterKey.bytes().begin(), masterKey.bytes().end(), d.masterKey.begin());
    d.name = "tavorin-sealed-" + std::to_string(++vfsCounter);
    sqlite3_vfs& v = d.vfs;
    v.iVersion = 2;
    v.szOsFile = static_cast<int>(kRealOffset) + d.base->szOsFile;
    v.mxPathname = d.base->mxPathname;
    v.zName = d.name.c_str();
    v.pAppData = &d;
    v.xOpen = vfsOpen;
    v.xDelete = vfsDelete;
    v.xAccess = vfsAccess;
    v.xFullPathname = vfsFullPathname;
    v.xDlOpen = vfsDlOpen;
    v.xDlError = vfsDlError;
    v.xDlSym = vfsDlSym;
    v.xDlClose = vfsDlClose;
    v.xRandomness = vfsRandomness;
    v.xSleep = vfsSleep;
    v.xCurrentTime = vfsCurrentTime;
    v.xGetLastError = vfsGetLastError;
    v.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) throw std::runtime_error("SQLite refused the sealed VFS");
}

SealedPageVfs::~SealedPageVfs() {
    sqlite3_vfs_unregister(&impl_->data.vfs);
    secureZero(impl_->data.masterKey.data(), impl_->data.masterKey.size());
}

const char* SealedPageVfs::name() const {
    return impl_->data.name.c_str();
}

SealedPageVfs::FileState SealedPageVfs::inspect(const std::filesystem::path& path, const SymmetricKey& masterKey) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? FileState::missing : FileState::notSealed;
    std::array<u8, kHeader> header{};
    if (!S_ISREG(st.st_mode) || !readHeaderPage(path.c_str(), header.data())) return FileState::notSealed;
    FileKeys keys;
    switch (checkHeader(header.data(), masterKey.bytes(), keys)) {
        case HeaderCheck::ok:
            return FileState::sealed;
        case HeaderCheck::otherKey:
            return FileState::otherKey;
        case HeaderCheck::notSealed:
            break;
    }
    return FileState::notSealed;
}

bool SealedPageVfs::create(const std::filesystem::path& path, const SymmetricKey& masterKey) {
    Bytes header(kHeader, 0);
    std::memcpy(header.data(), magic.data(), magic.size());
    putU32LE(header.data() + kVersionAt, formatVersion);
    putU32LE(header.data() + kPageSizeAt, pageSize);
    putU32LE(header.data() + kReservedAt, static_cast<std::uint32_t>(reservedBytes));
    const Bytes salt = VaultCrypto::randomBytes(static_cast<int>(kSaltBytes));
    std::memcpy(header.data() + kSaltAt, salt.data(), kSaltBytes);
    FileKeys keys;
    deriveKeys(masterKey.bytes(), salt, keys);
    const auto mac = headerMac(keys, header.data());
    std::memcpy(header.data() + kMacAt, mac.data(), kMacBytes);
    return files::createFileExclusively(path, header, 0600);
}

void SealedPageVfs::prepareConnection(sqlite3* db) {
    runScript(db,
              "PRAGMA temp_store = MEMORY;"
              "PRAGMA mmap_size = 0;"
              "PRAGMA synchronous = NORMAL;");
}

void SealedPageVfs::prepareNewDatabase(sqlite3* db) {
    // Page size and reserve can only be chosen while the database is empty. The log is reached through a
    // journal kept in memory: a rollback journal on disk would hold pages in the clear (and is refused).
    int reserve = reservedBytes;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
    runScript(db, ("PRAGMA page_size = " + std::to_string(pageSize) +
                   ";"
                   "PRAGMA journal_mode = MEMORY;"
                   "PRAGMA journal_mode = WAL;")
                      .c_str());
    prepareConnection(db);
}

}  // namespace tavorin::vault
