// The codec functions of the `tavorin` executable: each loads the codecs module on its first call (once
// per process) and calls its copy. Without the module, encoders give nothing or a negative status and
// decoders nothing, as for a picture they cannot read; the image tools then answer with an error.

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "codecs/CodecTable.h"
#include "util/ImageCodec.h"

#ifndef TAVORIN_CODECS_MODULE_DIR_FROM_BINDIR
#define TAVORIN_CODECS_MODULE_DIR_FROM_BINDIR "../lib/tavorin"
#endif

namespace tavorin {

namespace {

namespace fs = std::filesystem;
using codecs::CodecTable;

// The installed layout (<prefix>/bin/tavorin, <prefix>/lib/tavorin/tavorin-codecs.so), then the build
// tree's (the module beside the executable). Only beside the running executable: a module is never
// looked for where someone else could have put one.
const CodecTable* loadTable() {
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return nullptr;
    const fs::path folder = executable.parent_path();
    const std::vector<fs::path> candidates{
        (folder / TAVORIN_CODECS_MODULE_DIR_FROM_BINDIR / codecs::kCodecModuleName).lexically_normal(),
        folder / codecs::kCodecModuleName};
    for (const fs::path& candidate : candidates) {
        if (!fs::is_regular_file(candidate, ec)) continue;
        // RTLD_LOCAL: the module's copies of the shared layers stay its own. It stays loaded until exit.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) continue;
        const auto entry = reinterpret_cast<codecs::CodecTableEntry>(::dlsym(handle, codecs::kCodecTableSymbol));
        const CodecTable* table = entry ? entry() : nullptr;
        if (table && table->version == codecs::kCodecTableVersion) return table;
        ::dlclose(handle);  // another version's module
    }
    return nullptr;
}

const CodecTable* table() {
    static const CodecTable* const loaded = loadTable();  // thread-safe, once
    return loaded;
}

}  // namespace

Bytes encodePNG(const Image& image) {
    const CodecTable* t = table();
    return t ? t->encodePNG(image) : Bytes{};
}

std::optional<Image> decodePNG(ByteView data) {
    const CodecTable* t = table();
    return t ? t->decodePNG(data) : std::nullopt;
}

Bytes encodeJPEG(const Image& image, double quality) {
    const CodecTable* t = table();
    return t ? t->encodeJPEG(image, quality) : Bytes{};
}

std::optional<Image> decodeJPEG(ByteView data) {
    const CodecTable* t = table();
    return t ? t->decodeJPEG(data) : std::nullopt;
}

Image scaleImage(const Image& image, int width, int height) {
    const CodecTable* t = table();
    return t ? t->scaleImage(image, width, height) : Image{};
}

namespace codecs {

EncodedHEVCPicture encodeHEVCPicture(const Image& image, const HEVCEncoderSettings& settings) {
    if (const CodecTable* t = table()) return t->encodeHEVCPicture(image, settings);
    EncodedHEVCPicture failed;
    failed.status = -1;
    return failed;
}

DecodedHEVCPicture decodeHEVCPicture(ByteView hvcc, ByteView sample, int width, int height) {
    if (const CodecTable* t = table()) return t->decodeHEVCPicture(hvcc, sample, width, height);
    DecodedHEVCPicture failed;
    failed.status = -1;
    return failed;
}

bool heicEncoderAvailable() {
    const CodecTable* t = table();
    return t && t->heicEncoderAvailable();
}

std::optional<Bytes> encodeHEIC(const Image& image, double quality) {
    const CodecTable* t = table();
    return t ? t->encodeHEIC(image, quality) : std::nullopt;
}

std::optional<Image> decodeHEIC(ByteView data) {
    const CodecTable* t = table();
    return t ? t->decodeHEIC(data) : std::nullopt;
}

}  // namespace codecs

}  // namespace tavorin
