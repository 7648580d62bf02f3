#include "vault/IndexSnapshot.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "util/Files.h"

namespace tavorin::vault {

namespace fs = std::filesystem;

namespace {

using files::FileDescriptor;

constexpr std::string_view kMagic = "TVIDXSNP";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHeaderBytes = 8 + 4 + 4 + kSaltBytes;
constexpr std::size_t kManifestBytes = 5 * 8;
constexpr std::uint64_t kRecordBytes = 4u << 20;
// What a reader accepts as a record size: anything a writer of this format could have chosen.
constexpr std::uint64_t kSmallestRecordBytes = 4096;
constexpr std::uint64_t kLargestRecordBytes = 64u << 20;
constexpr std::size_t kSealOverhead = VaultCrypto::nonceSize + VaultCrypto::tagSize;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

std::uint64_t pieces(std::uint64_t bytes, std::uint64_t recordBytes) {
    return (bytes + recordBytes - 1) / recordBytes;
}

Bytes associatedData(std::string_view fileName, ByteView header, std::uint64_t recordIndex) {
    Bytes ad(fileName.begin(), fileName.end());
    ad.push_back(0);
    ad.insert(ad.end(), header.begin(), header.end());
    appendU64LE(ad, recordIndex);
    return ad;
}

// AES-256-GCM of `plain` into `out` (nonce + ciphertext + tag), reusing its storage.
void sealInto(EVP_CIPHER_CTX* ctx, const SymmetricKey& key, ByteView ad, ByteView plain, Bytes& out) {
    if (plain.size() > static_cast<std::size_t>(INT_MAX) || ad.size() > static_cast<std::size_t>(INT_MAX))
        throw std::system_error(EFBIG, std::generic_category(), "index snapshot record too large");
    out.resize(plain.size() + kSealOverhead);
    const Bytes nonce = VaultCrypto::randomBytes(static_cast<int>(VaultCrypto::nonceSize));
    std::memcpy(out.data(), nonce.data(), nonce.size());
    int length = 0;
    std::uint8_t* cipher = out.data() + VaultCrypto::nonceSize;
    const bool ok =
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(VaultCrypto::nonceSize), nullptr) ==
            1 &&
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.bytes().data(), nonce.data()) == 1 &&
        EVP_EncryptUpdate(ctx, nullptr, &length, ad.data(), static_cast<int>(ad.size())) == 1 &&
        EVP_EncryptUpdate(ctx, cipher, &length, plain.data(), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, cipher + length, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(VaultCrypto::tagSize),
                            out.data() + VaultCrypto::nonceSize + plain.size()) == 1;
    if (!ok) throw std::system_error(EIO, std::generic_category(), "cannot seal the index snapshot");
}

bool preadExactly(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readExactly(int fd, std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void writeExactly(int fd, ByteView data, const fs::path& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
        done += static_cast<std::size_t>(n);
    }
}

void syncDirectory(const fs::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string temporaryPrefix(const fs::path& path) {
    return "." + path.filename().string() + ".tmp-";
}

// Whether the temporary file open as `fd` is still being written: its writer holds an advisory lock on it
// from creation until after the rename, and the lock goes with the writer however it ends.
bool writerIsAlive(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

// ---- SealOpener ----

struct SealOpener::Context {
    CipherContext ctx;
};

SealOpener::SealOpener(const SymmetricKey& key) : context_(std::make_unique<Context>()) {
    context_->ctx.reset(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* ctx = context_->ctx.get();
    // The key schedule is set once; each value then sets only its nonce.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(VaultCrypto::nonceSize),
                                        nullptr) == 1 &&
                    EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.bytes().data(), nullptr) == 1;
    if (!ok) context_->ctx.reset();
}

SealOpener::~SealOpener() {
    if (!scratch_.empty()) secureZero(scratch_.data(), scratch_.size());
}

bool SealOpener::openInto(ByteView sealed, ByteView ad, std::uint8_t* out) {
    EVP_CIPHER_CTX* ctx = context_->ctx.get();
    if (!ctx || sealed.size() < kSealOverhead ||
        sealed.size() - kSealOverhead > static_cast<std::size_t>(INT_MAX) ||
        ad.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    const std::size_t cipherBytes = sealed.size() - kSealOverhead;
    const std::uint8_t* nonce = sealed.data();
    const std::uint8_t* cipher = nonce + VaultCrypto::nonceSize;
    std::uint8_t tag[VaultCrypto::tagSize];
    std::memcpy(tag, cipher + cipherBytes, sizeof tag);
    int length = 0;
    std::uint8_t finalBlock[32];
    return EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) == 1 &&
           (ad.empty() ||
            EVP_DecryptUpdate(ctx, nullptr, &length, ad.data(), static_cast<int>(ad.size())) == 1) &&
           EVP_DecryptUpdate(ctx, out, &length, cipher, static_cast<int>(cipherBytes)) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(sizeof tag), tag) == 1 &&
           EVP_DecryptFinal_ex(ctx, finalBlock, &length) == 1;
}

bool SealOpener::opens(ByteView sealed, ByteView ad) {
    if (sealed.size() < kSealOverhead) return false;
    const std::size_t plainBytes = sealed.size() - kSealOverhead;
    if (scratch_.size() < plainBytes) {
        if (!scratch_.empty()) secureZero(scratch_.data(), scratch_.size());
        scratch_.assign(plainBytes, 0);
    }
    const bool ok = openInto(sealed, ad, scratch_.data());
    secureZero(scratch_.data(), plainBytes);
    return ok;
}

// ---- IndexSnapshot ----

fs::path IndexSnapshot::pathFor(const fs::path& databasePath) {
    return fs::path(databasePath.string() + std::string(fileSuffix));
}

void IndexSnapshot::remove(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

void IndexSnapshot::write(const fs::path& path, const SymmetricKey& masterKey,
                          const VaultSearchIndex::Coverage& coverage, ByteView fullText, ByteView trigram) {
    const std::uint64_t recordCount =
        1 + pieces(fullText.size(), kRecordBytes) + pieces(trigram.size(), kRecordBytes);
    if (recordCount > UINT32_MAX)
        throw std::system_error(EFBIG, std::generic_category(), "index snapshot too large");

    const Bytes salt = VaultCrypto::randomBytes(static_cast<int>(kSaltBytes));
    Bytes header(kMagic.begin(), kMagic.end());
    appendU32LE(header, formatVersion);
    appendU32LE(header, static_cast<std::uint32_t>(recordCount));
    header.insert(header.end(), salt.begin(), salt.end());
    const SymmetricKey key = VaultCrypto::deriveSubkey(masterKey, salt, bytesOf(infoLabel));
    const std::string fileName = path.filename().string();

    removeAbandonedTemporaries(path);
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = dir / (temporaryPrefix(path) + toHex(VaultCrypto::randomBytes(6)));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "cannot create " + temporary.string());
    }
    if (fd < 0)
        throw std::system_error(EEXIST, std::generic_category(), "cannot create " + temporary.string());
    FileDescriptor file(fd);
    // Held on a second descriptor of the same open file until the rename is done, so that closing the
    // written descriptor (to learn of a late write error) does not release it.
    FileDescriptor writing(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? ::dup(fd) : -1);
    try {
        ::fchmod(fd, 0600);
        writeExactly(fd, header, temporary);

        CipherContext ctx(EVP_CIPHER_CTX_new());
        if (!ctx) throw std::system_error(ENOMEM, std::generic_category(), "cannot seal the index snapshot");
        Bytes sealed;
        sealed.reserve(kRecordBytes + kSealOverhead);
        std::uint64_t index = 0;
        auto writeRecord = [&](ByteView plain) {
            sealInto(ctx.get(), key, associatedData(fileName, header, index++), plain, sealed);
            Bytes length;
            appendU32LE(length, static_cast<std::uint32_t>(sealed.size()));
            writeExactly(fd, length, temporary);
            writeExactly(fd, sealed, temporary);
        };

        Bytes manifest;
        appendU64LE(manifest, fullText.size());
        appendU64LE(manifest, trigram.size());
        appendU64LE(manifest, kRecordBytes);
        appendU64LE(manifest, static_cast<std::uint64_t>(coverage.frameWatermark));
        appendU64LE(manifest, static_cast<std::uint64_t>(coverage.framesUpToWatermark));
        writeRecord(manifest);
        for (ByteView image : {fullText, trigram}) {
            for (std::size_t offset = 0; offset < image.size(); offset += kRecordBytes)
                writeRecord(
                    image.subspan(offset, std::min<std::size_t>(kRecordBytes, image.size() - offset)));
        }
        if (::fsync(fd) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot write " + temporary.string());
        if (::close(file.release()) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot write " + temporary.string());
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot replace " + path.string());
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncDirectory(dir);
}

void IndexSnapshot::removeAbandonedTemporaries(const fs::path& path) {
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const std::string prefix = temporaryPrefix(path);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path candidate = it->path();
        if (!candidate.filename().string().starts_with(prefix)) continue;
        const FileDescriptor fd(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) continue;
        struct stat opened {}, named {};
        if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        if (writerIsAlive(fd.get())) continue;
        // Still the file we locked (its writer did not finish and rename it meanwhile): gone with it.
        if (::lstat(candidate.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
            ::unlink(candidate.c_str());
    }
}

std::optional<IndexSnapshot::Contents> IndexSnapshot::read(const fs::path& path,
                                                           const SymmetricKey& masterKey) {
    // O_NONBLOCK: a FIFO in the file's place would otherwise wait for a writer forever.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto fileBytes = static_cast<std::uint64_t>(st.st_size);

    Bytes header(kHeaderBytes);
    if (fileBytes < kHeaderBytes || !readExactly(file.get(), header.data(), header.size()))
        return std::nullopt;
    if (std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
    if (readU32LE(header.data() + 8) != formatVersion) return std::nullopt;
    const std::uint64_t recordCount = readU32LE(header.data() + 12);
    const ByteView salt(header.data() + 16, kSaltBytes);
    const SymmetricKey key = VaultCrypto::deriveSubkey(masterKey, salt, bytesOf(infoLabel));
    const std::string fileName = path.filename().string();

    // Record `index` at `offset`, which must open to exactly `plainBytes` bytes, into `out`.
    auto readRecord = [&](SealOpener& opener, Bytes& sealed, std::uint64_t index, std::uint64_t offset,
                          std::uint8_t* out, std::uint64_t plainBytes) {
        sealed.resize(4 + plainBytes + kSealOverhead);
        if (!preadExactly(file.get(), sealed.data(), sealed.size(), offset)) return false;
        if (readU32LE(sealed.data()) != plainBytes + kSealOverhead) return false;
        return opener.openInto(ByteView(sealed).subspan(4), associatedData(fileName, header, index), out);
    };

    std::uint8_t manifest[kManifestBytes];
    {
        SealOpener opener(key);
        Bytes sealed;
        if (recordCount == 0 || !readRecord(opener, sealed, 0, kHeaderBytes, manifest, kManifestBytes))
            return std::nullopt;
    }
    const std::uint64_t fullTextBytes = readU64LE(manifest);
    const std::uint64_t trigramBytes = readU64LE(manifest + 8);
    const std::uint64_t recordBytes = readU64LE(manifest + 16);
    Contents contents;
    contents.coverage.frameWatermark = static_cast<std::int64_t>(readU64LE(manifest + 24));
    contents.coverage.framesUpToWatermark = static_cast<std::int64_t>(readU64LE(manifest + 32));
    secureZero(manifest, sizeof manifest);

    // The sizes must account for the file exactly before anything of that size is allocated.
    if (recordBytes < kSmallestRecordBytes || recordBytes > kLargestRecordBytes) return std::nullopt;
    if (fullTextBytes == 0 || trigramBytes == 0 || fullTextBytes > fileBytes || trigramBytes > fileBytes)
        return std::nullopt;
    const std::uint64_t expectedRecords =
        1 + pieces(fullTextBytes, recordBytes) + pieces(trigramBytes, recordBytes);
    if (expectedRecords != recordCount) return std::nullopt;
    const std::uint64_t expectedBytes =
        kHeaderBytes + recordCount * (4 + kSealOverhead) + kManifestBytes + fullTextBytes + trigramBytes;
    if (expectedBytes != fileBytes) return std::nullopt;

    contents.fullText = SqliteBuffer::allocate(fullTextBytes);
    contents.trigram = SqliteBuffer::allocate(trigramBytes);
    if (!contents.fullText.data() || !contents.trigram.data()) return std::nullopt;

    // Where each data record lies in the file and in the images.
    struct Piece {
        std::uint64_t fileOffset;
        std::uint8_t* out;
        std::uint64_t plainBytes;
    };
    std::vector<Piece> pieceList;
    pieceList.reserve(recordCount - 1);
    std::uint64_t fileOffset = kHeaderBytes + 4 + kSealOverhead + kManifestBytes;
    for (const SqliteBuffer* image : {&contents.fullText, &contents.trigram}) {
        for (std::uint64_t offset = 0; offset < image->size(); offset += recordBytes) {
            const std::uint64_t plainBytes = std::min(recordBytes, image->size() - offset);
            pieceList.push_back({fileOffset, image->data() + offset, plainBytes});
            fileOffset += 4 + kSealOverhead + plainBytes;
        }
    }

    // The records are independent: they are read and opened on several threads at once.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        SealOpener opener(key);
        Bytes sealed;
        for (std::size_t i; !failed && (i = next.fetch_add(1)) < pieceList.size();) {
            const Piece& piece = pieceList[i];
            if (!readRecord(opener, sealed, i + 1, piece.fileOffset, piece.out, piece.plainBytes))
                failed = true;
        }
    };
    const std::size_t threads = std::clamp<std::size_t>(
        std::min<std::size_t>(std::thread::hardware_concurrency(), pieceList.size()), 1, 8);
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& thread : pool) thread.join();
    if (failed) return std::nullopt;  // the buffers wipe what was opened so far
    return contents;
}

}  // namespace tavorin::vault
