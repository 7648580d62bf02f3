// libFuzzer harness for a chunk file as the store reads it back: the input is the whole file. Its salt is
// taken from the header, as the frame rows recorded it, and every record is read at the offset and
// length a row would hold, walking the length prefixes from the header on; then the rows a damaged
// database could hold (a length one short or long, an offset inside a record). Reading must answer a
// picture or nothing, and never crash, read out of bounds or hang. The seeds are real chunk files sealed
// with kFuzzMasterKey under the name kFuzzChunkName (tests/fuzz/vault_fuzz_corpus.cpp writes them), so the
// records of a mutated file that keep their bytes still open and decode.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "util/Bytes.h"
#include "vault/chunks/HEVCChunkStore.h"
#include "vault/VaultCrypto.h"
#include "fuzz/VaultFuzzKeys.h"

namespace fs = std::filesystem;
using tavorin::ByteView;
using tavorin::vault::HEVCChunkStore;

namespace {

const fs::path& directory() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "tavorin-fuzz-chunks-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

void checkImage(const std::optional<tavorin::Image>& image) {
    if (image && (image->isEmpty() || image->pixels.size() < image->stride * static_cast<std::size_t>(image->height))) {
        std::fprintf(stderr, "decodeFrame answered a picture that is not whole\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView file(data, size);
    const fs::path path = directory() / tavorin::fuzz::kFuzzChunkName;
    // A plain write: syncing every input to disk would make this a benchmark of the disk.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) std::abort();
    // A store per input: its cache of decoded pictures must not answer for the previous file.
    HEVCChunkStore store(directory(), tavorin::vault::SymmetricKey(tavorin::fuzz::fuzzMasterKey()));
    const ByteView salt = size >= HEVCChunkStore::headerSize ? file.subspan(16, HEVCChunkStore::saltSize)
                                                            : ByteView();

    std::int64_t offset = HEVCChunkStore::headerSize;
    for (int records = 0; records < 64 && offset + 4 <= static_cast<std::int64_t>(size); ++records) {
        const std::uint64_t length = 4 + static_cast<std::uint64_t>(tavorin::readU32LE(data + offset));
        const auto byteLength = static_cast<std::int32_t>(length > INT32_MAX - 1 ? INT32_MAX - 1 : length);
        checkImage(store.decodeFrame(tavorin::fuzz::kFuzzChunkName, salt, offset, byteLength));
        checkImage(store.decodeFrame(tavorin::fuzz::kFuzzChunkName, salt, offset, byteLength - 1));
        checkImage(store.decodeFrame(tavorin::fuzz::kFuzzChunkName, salt, offset, byteLength + 1));
        checkImage(store.decodeFrame(tavorin::fuzz::kFuzzChunkName, salt, offset + 2, byteLength));
        if (length > static_cast<std::uint64_t>(size)) break;
        offset += static_cast<std::int64_t>(length);
    }
    return 0;
}
