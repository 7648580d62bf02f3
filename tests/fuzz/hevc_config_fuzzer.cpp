// libFuzzer harness for the HEVC bitstream plumbing a stored payload carries: the hvcC decoder
// configuration record, the sequence parameter set inside it and Annex-B splitting. None may crash or read
// out of bounds; a record that parses must come back the same through buildHvcC, and what
// parseSequenceParameterSet accepts must fit the record's fields.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/Bytes.h"
#include "vault/chunks/FrameCodec.h"

namespace fc = tavorin::vault::framecodec;
using tavorin::Bytes;
using tavorin::ByteView;

namespace {

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::abort();
}

void checkSequence(ByteView nal) {
    const auto info = fc::parseSequenceParameterSet(nal);
    if (!info) return;
    // The record has two bits for the chroma format and three for each bit depth.
    if (info->chromaFormatIdc > 3 || info->bitDepthLumaMinus8 > 7 || info->bitDepthChromaMinus8 > 7)
        fail("parseSequenceParameterSet accepted a field the hvcC record cannot hold");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);

    // The input as one NAL unit, and as an Annex-B stream of them.
    checkSequence(input);
    for (ByteView nal : fc::splitAnnexB(input)) {
        if (nal.empty() || nal.data() < data || nal.data() + nal.size() > data + size)
            fail("splitAnnexB returned a unit outside its input");
        checkSequence(nal);
    }

    // The input as an hvcC record.
    const auto contents = fc::parseHvcC(input);
    if (!contents) return 0;
    std::vector<ByteView> vps, sps, pps;
    for (const Bytes& nal : contents->nals) {
        checkSequence(nal);
        switch (fc::nalType(nal)) {
            case fc::nalVPS: vps.emplace_back(nal); break;
            case fc::nalSPS: sps.emplace_back(nal); break;
            case fc::nalPPS: pps.emplace_back(nal); break;
            default: break;
        }
    }
    // What it holds, written again as we write records, reads back as the same parameter sets.
    const auto rebuilt = fc::buildHvcC(vps, sps, pps);
    if (!rebuilt) return 0;
    const auto again = fc::parseHvcC(*rebuilt);
    if (!again || again->nalLengthSize != 4) fail("a record buildHvcC wrote does not parse");
    std::vector<Bytes> expected;
    for (const auto* list : {&vps, &sps, &pps})
        for (ByteView nal : *list) expected.emplace_back(nal.begin(), nal.end());
    if (again->nals != expected) fail("a rebuilt record holds other parameter sets");
    return 0;
}
