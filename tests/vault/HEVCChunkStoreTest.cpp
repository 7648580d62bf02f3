// Chunk files on a real file system with real encodes and real AES-GCM.

#include "vault/chunks/HEVCChunkStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "util/Files.h"
#include "util/TempDir.h"
#include "vault/ChunkTestFrames.h"
#include "vault/VaultCrypto.h"

namespace tavorin::vault {
namespace {

namespace fs = std::filesystem;

// A flat picture of one colour; small so that encodes are quick, large enough to be a plain HEVC frame.
Image flat(std::uint8_t b, std::uint8_t g, std::uint8_t r, int w = 64, int h = 48) {
    Image image = Image::make(w, h);
    image.fillRect(0, 0, w, h, b, g, r);
    return image;
}

Bytes readAll(const fs::path& path) {
    return files::readFile(path).value_or(Bytes{});
}

Bytes headerSalt(const fs::path& path) {
    const Bytes bytes = readAll(path);
    if (bytes.size() < 32) return {};
    return Bytes(bytes.begin() + 16, bytes.begin() + 32);
}

using tavorin::testing::fileMode;

template <typename F>
HEVCChunkStoreError errorOf(F&& f) {
    try {
        f();
    } catch (const HEVCChunkStoreError& e) {
        return e;
    }
    ADD_FAILURE() << "no HEVCChunkStoreError thrown";
    return HEVCChunkStoreError::invalidRecordPayload();
}

class ChunkStoreTest : public ::testing::Test {
  protected:
    // The colour of a decoded record's centre, or nothing when it does not decode.
    std::optional<std::array<int, 3>> centreColour(const HEVCChunkStore& store, const ChunkWriteReceipt& r) {
        const auto image = store.decodeFrame(r.chunkFileName, r.chunkSalt, r.byteOffset, r.byteLength);
        if (!image) return std::nullopt;
        const std::uint8_t* p = image->pixel(image->width / 2, image->height / 2);
        return std::array<int, 3>{p[0], p[1], p[2]};
    }

    static bool near(const std::optional<std::array<int, 3>>& c, int b, int g, int r) {
        return c && std::abs((*c)[0] - b) <= 4 && std::abs((*c)[1] - g) <= 4 && std::abs((*c)[2] - r) <= 4;
    }

    tavorin::testing::TempDir temp_;
    fs::path root_ = temp_.path();
    fs::path dir_ = root_ / "Vault" / "Chunks";
    SymmetricKey key_ = SymmetricKey::random();
};

TEST(ChunkStoreNamingTest, CaptureTimesFallIntoThreeHundredSecondBuckets) {
    const std::vector<std::pair<double, std::string>> cases = {
        {1000, "chunk_3.zaridozuro"},        {900, "chunk_3.zaridozuro"},   {1001, "chunk_3.zaridozuro"},
        {299.9, "chunk_0.zaridozuro"},       {300.0, "chunk_1.zaridozuro"}, {0, "chunk_0.zaridozuro"},
        {-1, "chunk_-1.zaridozuro"},         {-300, "chunk_-1.zaridozuro"}, {-300.5, "chunk_-2.zaridozuro"},
        {1.7e9, "chunk_5666666.zaridozuro"},
    };
    for (const auto& [time, name] : cases) {
        EXPECT_EQ(HEVCChunkStore::chunkFileName(HEVCChunkStore::bucketIndex(time)), name) << time;
    }
}

TEST_F(ChunkStoreTest, AppendedFramesReadBackByOffsetAndLength) {
    HEVCChunkStore store(dir_, key_);
    EXPECT_EQ(fileMode(dir_), 0700u);
    const Image frame = testing::renderScreenLikeFrame(640, 360, 3);
    const ChunkWriteReceipt first = store.appendFrame(frame, 1000);
    EXPECT_EQ(first.chunkFileName, "chunk_3.zaridozuro");
    EXPECT_EQ(first.byteOffset, 32);
    EXPECT_TRUE(first.isNewChunk);
    EXPECT_EQ(first.chunkSalt, headerSalt(dir_ / first.chunkFileName));
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 360);
    EXPECT_EQ(first.chunkTotalBytes, first.byteOffset + first.byteLength);

    // One second later: same window, same file, right behind the first record.
    const ChunkWriteReceipt second = store.appendFrame(flat(10, 200, 30), 1001);
    EXPECT_EQ(second.chunkFileName, first.chunkFileName);
    EXPECT_EQ(second.chunkSalt, first.chunkSalt);
    EXPECT_FALSE(second.isNewChunk);
    EXPECT_EQ(second.byteOffset, first.chunkTotalBytes);
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dir_ / first.chunkFileName)), second.chunkTotalBytes);
    EXPECT_EQ(fileMode(dir_ / first.chunkFileName), 0600u);

    // Each record is its length prefix and a sealed value: 4 + 12 + payload + 16.
    const Bytes file = readAll(dir_ / first.chunkFileName);
    ASSERT_EQ(std::string(file.begin(), file.begin() + 8), "TAVCHNK1");
    EXPECT_EQ(readU32LE(file.data() + 32) + 4u, static_cast<std::uint32_t>(first.byteLength));

    const auto image =
        store.decodeFrame(first.chunkFileName, first.chunkSalt, first.byteOffset, first.byteLength);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 640);
    EXPECT_EQ(image->height, 360);
    EXPECT_LT(testing::meanAbsoluteError(frame, *image), 4.0);
    EXPECT_TRUE(near(centreColour(store, second), 10, 200, 30));
}

TEST_F(ChunkStoreTest, LargeFramesAreStoredAtTheirPreparedSize) {
    HEVCChunkStore store(dir_, key_);
    const ChunkWriteReceipt r = store.appendFrame(testing::renderScreenLikeFrame(3840, 2160, 2), 50);
    EXPECT_EQ(r.width, 1920);
    EXPECT_EQ(r.height, 1080);
    const auto image = store.decodeFrame(r.chunkFileName, r.chunkSalt, r.byteOffset, r.byteLength);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 1920);
    EXPECT_EQ(image->height, 1080);
}

TEST_F(ChunkStoreTest, WindowsGoToTheirOwnFiles) {
    HEVCChunkStore store(dir_, key_);
    const ChunkWriteReceipt a = store.appendFrame(flat(200, 0, 0), 299.9);
    const ChunkWriteReceipt b = store.appendFrame(flat(0, 200, 0), 300.0);
    // Back to the earlier window: its file is opened again with the salt from its header.
    const ChunkWriteReceipt c = store.appendFrame(flat(0, 0, 200), 10);
    EXPECT_EQ(a.chunkFileName, "chunk_0.zaridozuro");
    EXPECT_EQ(b.chunkFileName, "chunk_1.zaridozuro");
    EXPECT_TRUE(a.isNewChunk);
    EXPECT_TRUE(b.isNewChunk);
    EXPECT_NE(a.chunkSalt, b.chunkSalt);
    EXPECT_EQ(c.chunkFileName, a.chunkFileName);
    EXPECT_FALSE(c.isNewChunk);
    EXPECT_EQ(c.chunkSalt, a.chunkSalt);
    EXPECT_EQ(c.byteOffset, a.chunkTotalBytes);
    EXPECT_TRUE(near(centreColour(store, a), 200, 0, 0));
    EXPECT_TRUE(near(centreColour(store, b), 0, 200, 0));
    EXPECT_TRUE(near(centreColour(store, c), 0, 0, 200));
}

TEST_F(ChunkStoreTest, RecordsSurviveAReopenAndTheCurrentFileIsReused) {
    ChunkWriteReceipt before;
    {
        HEVCChunkStore store(dir_, key_);
        before = store.appendFrame(flat(40, 90, 160), 6000);
    }
    HEVCChunkStore reopened(dir_, key_);
    EXPECT_TRUE(near(centreColour(reopened, before), 40, 90, 160));
    const ChunkWriteReceipt after = reopened.appendFrame(flat(160, 90, 40), 6100);
    EXPECT_EQ(after.chunkFileName, before.chunkFileName);
    EXPECT_FALSE(after.isNewChunk);
    EXPECT_EQ(after.chunkSalt, before.chunkSalt);
    EXPECT_EQ(after.byteOffset, before.chunkTotalBytes);
    EXPECT_TRUE(near(centreColour(reopened, after), 160, 90, 40));

    // Another master key derives other chunk keys: nothing opens.
    HEVCChunkStore otherKey(dir_, SymmetricKey::random());
    EXPECT_FALSE(
        otherKey.decodeFrame(before.chunkFileName, before.chunkSalt, before.byteOffset, before.byteLength));
}

TEST_F(ChunkStoreTest, DecodeRefusesEverythingButTheExactRecord) {
    HEVCChunkStore store(dir_, key_);
    const ChunkWriteReceipt a = store.appendFrame(flat(20, 30, 220), 100);
    const ChunkWriteReceipt b = store.appendFrame(flat(220, 30, 20), 101);
    Bytes wrongSalt = a.chunkSalt;
    wrongSalt[0] ^= 1;
    fs::copy_file(dir_ / a.chunkFileName, dir_ / "chunk_99.zaridozuro");
    fs::create_directories(root_ / "Vault" / "elsewhere");
    fs::copy_file(dir_ / a.chunkFileName, root_ / "Vault" / "elsewhere" / a.chunkFileName);
    const std::int64_t fileSize = b.chunkTotalBytes;

    struct Case {
        const char* what;
        std::string name;
        Bytes salt;
        std::int64_t offset;
        std::int32_t length;
    };
    const std::vector<Case> cases = {
        {"offset 31", a.chunkFileName, a.chunkSalt, 31, a.byteLength},
        {"length 32", a.chunkFileName, a.chunkSalt, a.byteOffset, 32},
        {"wrong salt", a.chunkFileName, wrongSalt, a.byteOffset, a.byteLength},
        {"short salt", a.chunkFileName, Bytes(a.chunkSalt.begin(), a.chunkSalt.begin() + 15), a.byteOffset,
         a.byteLength},
        {"record moved to another file name", "chunk_99.zaridozuro", a.chunkSalt, a.byteOffset, a.byteLength},
        {"length one byte long", a.chunkFileName, a.chunkSalt, a.byteOffset, a.byteLength + 1},
        {"length one byte short", a.chunkFileName, a.chunkSalt, a.byteOffset, a.byteLength - 1},
        {"offset into the middle of a record", a.chunkFileName, a.chunkSalt, a.byteOffset + 8, a.byteLength},
        {"range past the end of the file", b.chunkFileName, b.chunkSalt, b.byteOffset + 1, b.byteLength},
        {"damaged row: huge length", a.chunkFileName, a.chunkSalt, a.byteOffset, INT32_MAX},
        {"damaged row: huge offset", a.chunkFileName, a.chunkSalt, INT64_MAX - 10, a.byteLength},
        {"damaged row: offset at the end", a.chunkFileName, a.chunkSalt, fileSize, 40},
        {"missing file", "chunk_12345.zaridozuro", a.chunkSalt, a.byteOffset, a.byteLength},
        {"path outside the directory", "../elsewhere/" + a.chunkFileName, a.chunkSalt, a.byteOffset,
         a.byteLength},
        {"the directory itself", ".", a.chunkSalt, a.byteOffset, a.byteLength},
        {"empty name", "", a.chunkSalt, a.byteOffset, a.byteLength},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(store.decodeFrame(c.name, c.salt, c.offset, c.length).has_value()) << c.what;
    }
    EXPECT_TRUE(store.decodeFrame(a.chunkFileName, a.chunkSalt, a.byteOffset, a.byteLength).has_value());
}

TEST_F(ChunkStoreTest, DamagedRowCannotMakeAHugeAllocation) {
    HEVCChunkStore store(dir_, key_);
    const ChunkWriteReceipt r = store.appendFrame(flat(1, 2, 3), 100);
    // In a child process, so that its peak memory is its own: a 2 GiB length from a damaged row is
    // refused by the file's size before any buffer is made.
    auto probe = [&] {
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const bool decoded =
            store.decodeFrame(r.chunkFileName, r.chunkSalt, r.byteOffset, INT32_MAX).has_value();
        ::getrusage(RUSAGE_SELF, &after);
        const long grownKiB = after.ru_maxrss - before.ru_maxrss;
        std::_Exit(!decoded && grownKiB < 64 * 1024 ? 0 : 1);
    };
    EXPECT_EXIT(probe(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ChunkStoreTest, SecondDecodeComesFromTheCacheAndDeletionForgetsIt) {
    HEVCChunkStore store(dir_, key_);
    const ChunkWriteReceipt r = store.appendFrame(flat(70, 140, 210), 700);
    ASSERT_TRUE(near(centreColour(store, r), 70, 140, 210));

    // The file is gone behind the store's back: the decoded image is still at hand.
    const Bytes saved = readAll(dir_ / r.chunkFileName);
    fs::remove(dir_ / r.chunkFileName);
    EXPECT_TRUE(near(centreColour(store, r), 70, 140, 210));
    // ... but never for a caller with the wrong salt.
    Bytes wrongSalt = r.chunkSalt;
    wrongSalt[3] ^= 0x80;
    EXPECT_FALSE(store.decodeFrame(r.chunkFileName, wrongSalt, r.byteOffset, r.byteLength));

    // Deleting the file through the store drops its cached images.
    files::writeFileAtomically(dir_ / r.chunkFileName, saved);
    store.deleteChunkFile(r.chunkFileName);
    EXPECT_FALSE(fs::exists(dir_ / r.chunkFileName));
    EXPECT_FALSE(centreColour(store, r).has_value());
}

TEST_F(ChunkStoreTest, DeletingTheActiveFileStartsItAfreshWithANewSalt) {
    HEVCChunkStore store(dir_, key_);
    const ChunkWriteReceipt old = store.appendFrame(flat(10, 10, 240), 3000);
    ASSERT_TRUE(centreColour(store, old).has_value());
    store.deleteChunkFile(old.chunkFileName);
    store.deleteChunkFile(old.chunkFileName);  // already gone: not an error

    const ChunkWriteReceipt fresh = store.appendFrame(flat(10, 10, 240), 3001);
    EXPECT_EQ(fresh.chunkFileName, old.chunkFileName);
    EXPECT_TRUE(fresh.isNewChunk);
    EXPECT_EQ(fresh.byteOffset, 32);
    EXPECT_NE(fresh.chunkSalt, old.chunkSalt);
    EXPECT_EQ(fresh.chunkSalt, headerSalt(dir_ / fresh.chunkFileName));
    EXPECT_TRUE(near(centreColour(store, fresh), 10, 10, 240));
    // The same offset and length in the new file is not the deleted frame.
    EXPECT_FALSE(centreColour(store, old).has_value());
}

TEST_F(ChunkStoreTest, DeletionIgnoresNamesOutsideTheDirectory) {
    HEVCChunkStore store(dir_, key_);
    const fs::path precious = root_ / "Vault" / "vault.sqlite";
    files::writeFileAtomically(precious, bytesOf("database"));
    for (const char* name : {"../vault.sqlite", "..", ".", "", "/etc/hostname"}) store.deleteChunkFile(name);
    EXPECT_TRUE(fs::exists(precious));
    EXPECT_TRUE(fs::exists(dir_));
}

TEST_F(ChunkStoreTest, FileReplacedBehindTheStoreGivesTheSaltThatIsInIt) {
    HEVCChunkStore store(dir_, key_);
    const ChunkWriteReceipt first = store.appendFrame(flat(90, 90, 90), 9000);
    // Someone puts another valid chunk file in its place (a restored backup, another writer).
    const Bytes otherSalt(16, 0x5c);
    Bytes header = bytesOf("TAVCHNK1");
    appendU32LE(header, 1);
    appendU32LE(header, 0);
    header.insert(header.end(), otherSalt.begin(), otherSalt.end());
    files::writeFileAtomically(dir_ / first.chunkFileName, header);

    const ChunkWriteReceipt next = store.appendFrame(flat(30, 60, 90), 9001);
    EXPECT_EQ(next.chunkFileName, first.chunkFileName);
    EXPECT_EQ(next.chunkSalt, otherSalt);
    EXPECT_FALSE(next.isNewChunk);
    EXPECT_EQ(next.byteOffset, 32);
    EXPECT_TRUE(near(centreColour(store, next), 30, 60, 90));
}

// ---- an existing file whose header does not read back is never truncated or recreated ----

TEST_F(ChunkStoreTest, FileWithAForeignHeaderIsLeftAloneAndTheAppendFails) {
    HEVCChunkStore store(dir_, key_);
    // 32 bytes of something else, then what may be intact records: readers never look at the header.
    Bytes foreign(32, 'x');
    const Bytes records(500, 0xab);
    foreign.insert(foreign.end(), records.begin(), records.end());
    const fs::path path = dir_ / HEVCChunkStore::chunkFileName(HEVCChunkStore::bucketIndex(1200));
    files::writeFileAtomically(path, foreign);

    const HEVCChunkStoreError e = errorOf([&] { store.appendFrame(flat(1, 2, 3), 1200); });
    EXPECT_EQ(e.kind(), HEVCChunkStoreError::Kind::invalidChunkHeader);
    EXPECT_STREQ(e.what(), "Invalid TAVCHNK1 chunk header.");
    EXPECT_EQ(readAll(path), foreign);
}

TEST_F(ChunkStoreTest, HeaderReadFailureLeavesTheFileUntouched) {
    HEVCChunkStore store(dir_, key_);
    const ChunkWriteReceipt first = store.appendFrame(flat(100, 50, 25), 1500);
    const fs::path path = dir_ / first.chunkFileName;
    const Bytes before = readAll(path);
    // A fresh store has no active chunk and must read the header; with no file descriptors left, the
    // open fails (EMFILE).
    HEVCChunkStore fresh(dir_, key_);
    const Image frame = flat(5, 5, 5);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::optional<HEVCChunkStoreError> error;
    try {
        fresh.appendFrame(frame, 1501);
    } catch (const HEVCChunkStoreError& e) {
        error = e;
    } catch (...) {
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), HEVCChunkStoreError::Kind::fileIOFailed);
    EXPECT_STREQ(error->what(), "Chunk file I/O failed: Too many open files (errno 24).");
    EXPECT_EQ(readAll(path), before);
    // Once descriptors are back, the same store appends to the same file with its salt.
    const ChunkWriteReceipt next = fresh.appendFrame(frame, 1502);
    EXPECT_FALSE(next.isNewChunk);
    EXPECT_EQ(next.chunkSalt, first.chunkSalt);
    EXPECT_EQ(next.byteOffset, static_cast<std::int64_t>(before.size()));
    EXPECT_TRUE(near(centreColour(fresh, first), 100, 50, 25));
}

TEST_F(ChunkStoreTest, DirectoryInPlaceOfTheFileFailsWithItsErrno) {
    HEVCChunkStore store(dir_, key_);
    fs::create_directories(dir_ / "chunk_7.zaridozuro" / "inside");
    const HEVCChunkStoreError e = errorOf([&] { store.appendFrame(flat(1, 2, 3), 7 * 300 + 5); });
    EXPECT_EQ(e.kind(), HEVCChunkStoreError::Kind::fileIOFailed);
    EXPECT_EQ(e.status(), EISDIR);
    EXPECT_TRUE(fs::exists(dir_ / "chunk_7.zaridozuro" / "inside"));
}

TEST_F(ChunkStoreTest, FileShorterThanAHeaderHoldsNoRecordAndIsStartedAfresh) {
    HEVCChunkStore store(dir_, key_);
    const fs::path path = dir_ / "chunk_4.zaridozuro";
    files::writeFileAtomically(path, Bytes(20, 0x11), 0644);
    const ChunkWriteReceipt r = store.appendFrame(flat(0, 128, 255), 4 * 300);
    EXPECT_TRUE(r.isNewChunk);
    EXPECT_EQ(r.byteOffset, 32);
    EXPECT_EQ(r.chunkSalt, headerSalt(path));
    EXPECT_EQ(fileMode(path), 0600u);
    EXPECT_TRUE(near(centreColour(store, r), 0, 128, 255));
}

TEST_F(ChunkStoreTest, ActiveFileCutBelowItsHeaderIsNotAppendedTo) {
    HEVCChunkStore store(dir_, key_);
    const ChunkWriteReceipt r = store.appendFrame(flat(9, 9, 9), 5 * 300);
    const fs::path path = dir_ / r.chunkFileName;
    fs::resize_file(path, 20);
    const HEVCChunkStoreError e = errorOf([&] { store.appendFrame(flat(9, 9, 9), 5 * 300 + 1); });
    EXPECT_EQ(e.kind(), HEVCChunkStoreError::Kind::invalidChunkHeader);
    EXPECT_EQ(fs::file_size(path), 20u);
}

TEST_F(ChunkStoreTest, ModesAreOwnerOnlyEvenForFilesThatWereNot) {
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms(0755));
    HEVCChunkStore store(dir_, key_);
    EXPECT_EQ(fileMode(dir_), 0700u);
    const ChunkWriteReceipt r = store.appendFrame(flat(1, 1, 1), 0);
    fs::permissions(dir_ / r.chunkFileName, fs::perms(0644));
    store.appendFrame(flat(1, 1, 1), 1);
    EXPECT_EQ(fileMode(dir_ / r.chunkFileName), 0600u);
}

TEST_F(ChunkStoreTest, TwoThreadsAppendingAtOnceWriteIntactRecords) {
    HEVCChunkStore store(dir_, key_);
    constexpr int perThread = 6;
    std::vector<ChunkWriteReceipt> receipts[2];
    auto worker = [&](int t) {
        for (int i = 0; i < perThread; ++i) {
            const auto shade = static_cast<std::uint8_t>(20 + 30 * i);
            receipts[t].push_back(
                store.appendFrame(t == 0 ? flat(shade, 0, 200) : flat(200, shade, 0), 42'000 + i));
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();

    std::set<std::int64_t> offsets;
    std::int64_t recordBytes = 0;
    int created = 0;
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < perThread; ++i) {
            const ChunkWriteReceipt& r = receipts[t][i];
            offsets.insert(r.byteOffset);
            recordBytes += r.byteLength;
            created += r.isNewChunk ? 1 : 0;
            const auto shade = 20 + 30 * i;
            EXPECT_TRUE(t == 0 ? near(centreColour(store, r), shade, 0, 200)
                               : near(centreColour(store, r), 200, shade, 0))
                << "thread " << t << " frame " << i;
        }
    }
    EXPECT_EQ(offsets.size(), 2u * perThread);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dir_ / receipts[0][0].chunkFileName)),
              32 + recordBytes);
    // Records lie back to back: every offset is the previous one plus its length.
    std::map<std::int64_t, std::int32_t> byOffset;
    for (auto& list : receipts)
        for (auto& r : list) byOffset[r.byteOffset] = r.byteLength;
    std::int64_t expected = 32;
    for (const auto& [offset, length] : byOffset) {
        EXPECT_EQ(offset, expected);
        expected = offset + length;
    }
}

// Another process writing the same vault appends to the same chunk file under a lock of its own: each
// receipt must still give the place where its own record landed, not where the file ended just before.
TEST_F(ChunkStoreTest, AppendsRacingAnotherWriterOfTheFileGetTheOffsetsTheirRecordsLandedAt) {
    HEVCChunkStore store(dir_, key_);
    std::vector<ChunkWriteReceipt> receipts{store.appendFrame(flat(0, 90, 160, 16, 16), 42'000)};
    const fs::path file = dir_ / receipts[0].chunkFileName;
    std::atomic<bool> done{false};
    std::thread otherWriter([&] {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const Bytes junk(64, 0x5a);
        while (!done) ASSERT_EQ(::write(fd, junk.data(), junk.size()), 64);
        ::close(fd);
    });
    for (int i = 1; i < 40; ++i)
        receipts.push_back(
            store.appendFrame(flat(static_cast<std::uint8_t>(5 * i), 90, 160, 16, 16), 42'000));
    done = true;
    otherWriter.join();

    int misplaced = 0;
    for (int i = 0; i < 40; ++i)
        if (!near(centreColour(store, receipts[i]), 5 * i, 90, 160)) ++misplaced;
    EXPECT_EQ(misplaced, 0);
}

TEST_F(ChunkStoreTest, EncodingFailureTouchesNoFile) {
    HEVCChunkStore store(dir_, key_);
    const HEVCChunkStoreError e = errorOf([&] { store.appendFrame(Image{}, 100); });
    EXPECT_EQ(e.kind(), HEVCChunkStoreError::Kind::compressionFailed);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ChunkStoreTest, TenPixelFrameIsStoredAtTheSixteenPixelMinimum) {
    HEVCChunkStore store(dir_, key_);
    const ChunkWriteReceipt r = store.appendFrame(flat(40, 180, 90, 10, 10), 100);
    EXPECT_EQ(r.width, 16);
    EXPECT_EQ(r.height, 16);
    const auto image = store.decodeFrame(r.chunkFileName, r.chunkSalt, r.byteOffset, r.byteLength);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 16);
    EXPECT_TRUE(near(centreColour(store, r), 40, 180, 90));
}

TEST_F(ChunkStoreTest, StillImageRecordsDecodeLikeHEVCRecords) {
    HEVCChunkStore store(dir_, key_);
    const ChunkWriteReceipt first = store.appendFrame(flat(1, 2, 3), 100);
    // A record as a system without a working HEVC encoder writes it: the fallback's payload, sealed with
    // the file's chunk key and bound to its name.
    const Bytes payload = HEVCChunkStore::encodeImageIOFallback(flat(250, 120, 30, 40, 30));
    const Bytes sealed = VaultCrypto::seal(payload, VaultCrypto::deriveChunkKey(key_, first.chunkSalt),
                                           bytesOf(first.chunkFileName));
    Bytes record;
    appendU32LE(record, static_cast<std::uint32_t>(sealed.size()));
    record.insert(record.end(), sealed.begin(), sealed.end());
    std::ofstream(dir_ / first.chunkFileName, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    const ChunkWriteReceipt still{.chunkFileName = first.chunkFileName,
                                  .chunkSalt = first.chunkSalt,
                                  .byteOffset = first.chunkTotalBytes,
                                  .byteLength = static_cast<std::int32_t>(record.size())};
    const auto image =
        store.decodeFrame(still.chunkFileName, still.chunkSalt, still.byteOffset, still.byteLength);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 40);
    EXPECT_EQ(image->height, 30);
    EXPECT_TRUE(near(centreColour(store, still), 250, 120, 30));
}

TEST_F(ChunkStoreTest, TotalDiskBytesCountsRegularVisibleFilesAtAnyDepth) {
    HEVCChunkStore store(dir_, key_);
    EXPECT_EQ(store.totalDiskBytes(), 0);
    const ChunkWriteReceipt r = store.appendFrame(flat(1, 2, 3), 10);
    files::writeFileAtomically(dir_ / ".hidden", Bytes(1000, 1));
    fs::create_directories(dir_ / "sub");
    files::writeFileAtomically(dir_ / "sub" / "nested.bin", Bytes(300, 1));
    fs::create_directories(dir_ / ".hiddendir");
    files::writeFileAtomically(dir_ / ".hiddendir" / "inside.bin", Bytes(5000, 1));
    fs::create_symlink(dir_ / "sub" / "nested.bin", dir_ / "link.bin");
    EXPECT_EQ(store.totalDiskBytes(), r.chunkTotalBytes + 300);

    fs::remove_all(dir_);
    EXPECT_EQ(store.totalDiskBytes(), 0);
}

TEST_F(ChunkStoreTest, DirectoryThatCannotBeCreatedFailsTheStore) {
    files::writeFileAtomically(root_ / "plainfile", bytesOf("x"));
    EXPECT_THROW(HEVCChunkStore(root_ / "plainfile" / "Chunks", key_), std::system_error);
}

}  // namespace
}  // namespace tavorin::vault
