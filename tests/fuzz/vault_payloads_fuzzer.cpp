// libFuzzer harness for the texts the vault stores sealed in its columns and reads back: the document
// payload, the episode meta and a frame's line boxes (JSON). None may crash; what decodes must encode and
// decode again to the same value, so a row the vault reads once it can also write and read again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vault/Records.h"
#include "vault/VaultPayloads.h"

namespace v = tavorin::vault;

namespace {

[[noreturn]] void fail(const char* why, std::string_view input) {
    std::fprintf(stderr, "%s: %.*s\n", why, static_cast<int>(input.size() > 500 ? 500 : input.size()),
                 input.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto document = v::decodeDocumentPayload(text)) {
        const auto again = v::decodeDocumentPayload(v::encodeDocumentPayload(*document));
        if (!again || *again != *document) fail("document payload does not survive a round trip", text);
        (void)v::documentKeyText(*document);
    }
    if (const auto meta = v::decodeEpisodeMeta(text)) {
        const auto again = v::decodeEpisodeMeta(v::encodeEpisodeMeta(*meta));
        if (!again || *again != *meta) fail("episode meta does not survive a round trip", text);
    }
    if (const auto boxes = v::decodeLineBoxes(text)) {
        const auto again = v::decodeLineBoxes(v::encodeLineBoxes(*boxes));
        if (!again || *again != *boxes) fail("line boxes do not survive a round trip", text);
    }
    (void)v::dequantizeVector(tavorin::ByteView(data, size));
    return 0;
}
