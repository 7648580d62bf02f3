// Writes the seed corpora of the vault fuzzers from what our own code writes: chunk files made by
// HEVCChunkStore::appendFrame, frame payloads of both kinds, the hvcC record and sequence parameter set
// inside an HEVC payload, and the JSON texts the vault seals into its columns.
//
//   cmake --build build --target vault_fuzz_corpus && build/tests/vault_fuzz_corpus tests/fuzz/corpus
//
// Small pictures keep the seeds small; a seed is only a starting point for the fuzzer's mutations.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/VaultFuzzKeys.h"
#include "util/Files.h"
#include "util/Image.h"
#include "util/ImageCodec.h"
#include "vault/chunks/FrameCodec.h"
#include "vault/chunks/HEVCChunkStore.h"
#include "vault/Records.h"
#include "vault/VaultPayloads.h"

namespace fs = std::filesystem;
using namespace tavorin;
using vault::HEVCChunkStore;

namespace {

// Dark lines of "text" on a light pane beside a dark sidebar: the look of a screen, in a few pixels.
Image screenLike(int width, int height, int seed) {
    Image image = Image::make(width, height);
    image.fillRect(0, 0, width, height, 245, 245, 245);
    image.fillRect(0, 0, width / 4, height, 40, 34, 30);
    for (int y = 4; y + 3 < height; y += 7) {
        for (int x = width / 4 + 3; x + 2 < width; x += 3 + (x * 7 + y + seed) % 4)
            image.fillRect(x, y, 2, 3, static_cast<std::uint8_t>(20 + (x * seed) % 90), 60, 90);
    }
    return image;
}

void write(const fs::path& path, ByteView data) {
    fs::create_directories(path.parent_path());
    files::writeFileAtomically(path, data, 0644);
    std::printf("%s (%zu bytes)\n", path.c_str(), data.size());
}

void write(const fs::path& path, const std::string& text) {
    write(path, bytesOf(text));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR (tests/fuzz/corpus)\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];

    // Chunk files: two and three records, as appendFrame writes them in one 300-second window.
    for (int frames : {2, 3}) {
        const fs::path scratch = fs::temp_directory_path() / ("tavorin-fuzz-corpus-" + std::to_string(frames));
        fs::remove_all(scratch);
        {
            HEVCChunkStore store(scratch, vault::SymmetricKey(fuzz::fuzzMasterKey()));
            for (int i = 0; i < frames; ++i) store.appendFrame(screenLike(48 + 16 * i, 32 + 8 * i, i + 1), 1.0 + i);
        }
        const auto file = files::readFile(scratch / fuzz::kFuzzChunkName);
        if (!file) return 1;
        write(corpus / "chunk_record" / ("chunk_" + std::to_string(frames) + "_records.bin"), *file);
        fs::remove_all(scratch);
    }

    // Frame payloads of both kinds.
    const Bytes hevc = HEVCChunkStore::encodeHEVCKeyframe(screenLike(64, 48, 3));
    write(corpus / "frame_payload" / "hevc_64x48.bin", hevc);
    write(corpus / "frame_payload" / "hevc_16x16.bin", HEVCChunkStore::encodeHEVCKeyframe(screenLike(16, 16, 4)));
    const Bytes still = HEVCChunkStore::encodeImageIOFallback(screenLike(32, 24, 5));
    write(corpus / "frame_payload" / "still_fallback.bin", still);
    // The same still with its grid record (the canvas libheif composes the picture on) claiming 32767x32767
    // over its 32x24 picture: decoding it once took over ten seconds and gigabytes before it was refused.
    const std::string_view idat = "idat";
    const auto at = std::search(still.begin(), still.end(), idat.begin(), idat.end());
    // The box's size is the four bytes before its type; a grid record of 16-bit sizes makes it 16 bytes.
    if (at == still.end() || at - still.begin() < 4 || readU32BE(&*at - 4) != 16) {
        std::fprintf(stderr, "the still is not a HEIC grid as expected\n");
        return 1;
    }
    Bytes hugeCanvas = still;
    const auto canvas = (at - still.begin()) + 4 + 4;  // after the type: version, flags, rows - 1, columns - 1
    for (int i = 0; i < 4; ++i) hugeCanvas[canvas + i] = i % 2 == 0 ? 0x7f : 0xff;
    write(corpus / "frame_payload" / "still_grid_canvas_huge.bin", hugeCanvas);
    Bytes jpeg{vault::framecodec::kindStill};
    const Bytes jpegFile = encodeJPEG(screenLike(32, 24, 6), 0.78);
    jpeg.insert(jpeg.end(), jpegFile.begin(), jpegFile.end());
    write(corpus / "frame_payload" / "still_jpeg.bin", jpeg);

    // The hvcC record of the HEVC payload (after kind, width, height and its length) and its SPS.
    const std::uint32_t hvccLength = readU32LE(hevc.data() + 5);
    const ByteView hvcc = ByteView(hevc).subspan(9, hvccLength);
    write(corpus / "hevc_config" / "hvcc.bin", hvcc);
    const auto contents = vault::framecodec::parseHvcC(hvcc);
    if (!contents) return 1;
    for (const Bytes& nal : contents->nals) {
        if (vault::framecodec::nalType(nal) == vault::framecodec::nalSPS) write(corpus / "hevc_config" / "sps.bin", nal);
    }

    // The sealed JSON texts.
    write(corpus / "vault_payloads" / "document.json",
          vault::encodeDocumentPayload({"Inbox - Mail", "https://mail.example.org/inbox?id=42",
                                        "Meeting at 10:30\nQuarterly report – draft ✓", "| a | b |\n|---|---|\n| 1 | 2 |"}));
    write(corpus / "vault_payloads" / "document_plain.json", vault::encodeDocumentPayload({"Terminal", std::nullopt, "$ make test", std::nullopt}));
    write(corpus / "vault_payloads" / "episode.json",
          vault::encodeEpisodeMeta({"notes.md — Editor", "file:///home/user/notes.md"}));
    write(corpus / "vault_payloads" / "boxes.json",
          vault::encodeLineBoxes({{"Meeting at 10:30", 0.125, 0.0625, 0.5, 0.03125},
                                  {"Quarterly report", 0.1, 0.2, 0.333333333333, 1e-7}}));
    return 0;
}
