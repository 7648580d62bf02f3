// libFuzzer harness for one frame payload as it comes out of a chunk record: the kind byte, then an HEVC
// picture with its hvcC record (kind 1) or a HEIC/JPEG/PNG still (kind 2). The decoder must reject a
// damaged payload with HEVCChunkStoreError and never crash, read out of bounds or hang; a picture it does
// return must be whole.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "util/Bytes.h"
#include "util/Image.h"
#include "vault/chunks/HEVCChunkStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavorin::vault::HEVCChunkStore;
    try {
        const tavorin::Image image = HEVCChunkStore::decodeFramePayload(tavorin::ByteView(data, size));
        if (image.isEmpty() || !tavorin::imageSizeAllowed(image.width, image.height) ||
            image.stride < static_cast<std::size_t>(image.width) * 4 ||
            image.pixels.size() < image.stride * static_cast<std::size_t>(image.height)) {
            std::fprintf(stderr, "decoded picture is not whole: %dx%d stride %zu, %zu bytes\n", image.width,
                         image.height, image.stride, image.pixels.size());
            std::abort();
        }
    } catch (const tavorin::vault::HEVCChunkStoreError&) {
        // The one way a payload may be refused.
    }
    return 0;
}
