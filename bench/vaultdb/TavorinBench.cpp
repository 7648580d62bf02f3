// tavorin-bench: fills vaults for benchmarks, tests and demonstrations.
//
//   tavorin-bench seed [--frames N] [--from FILE] [--dir DIR] [--images] [--days D] [--seed S]
//
// Frames are stored through VaultDatabase::insertFrame with the application's own keychain key, so the
// application and `tavorin --mcp` read what was seeded. Without --dir the default vault is used.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "util/Time.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"
#include "vaultdb/Seeding.h"

namespace {

using namespace tavorin;

constexpr const char* kUsage =
    "usage: tavorin-bench seed [--frames N] [--from FILE] [--dir DIR] [--images] [--days D] [--seed S]\n"
    "\n"
    "  --frames N   store N synthetic screen-like frames spread over the last D days (default 14)\n"
    "  --from FILE  store the frames of a JSON-lines file: one object per line with capturedAt (ISO 8601\n"
    "               or seconds since 1970), appBundleID, appName, windowTitle, browserURL, ocrText and\n"
    "               optionally tablesMarkdown and image (path of a PNG or JPEG)\n"
    "  --dir DIR    the vault directory (DIR/vault.sqlite, DIR/Chunks); default: the application's vault\n"
    "  --images     give synthetic frames a 1280x800 picture each\n"
    "  --seed S     seed of the synthetic frames (default 1)\n";

struct Arguments {
    int frames = 0;
    std::optional<std::filesystem::path> from;
    std::optional<std::filesystem::path> dir;
    bool images = false;
    int days = 14;
    std::uint64_t seed = 1;
};

template <typename T>
bool parseNumber(const char* text, T& out) {
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end;
}

std::optional<Arguments> parseArguments(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) != "seed") return std::nullopt;
    Arguments args;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--frames") {
            const char* v = value();
            if (!v || !parseNumber(v, args.frames) || args.frames < 0) return std::nullopt;
        } else if (arg == "--from") {
            const char* v = value();
            if (!v) return std::nullopt;
            args.from = v;
        } else if (arg == "--dir") {
            const char* v = value();
            if (!v) return std::nullopt;
            args.dir = v;
        } else if (arg == "--images") {
            args.images = true;
        } else if (arg == "--days") {
            const char* v = value();
            if (!v || !parseNumber(v, args.days) || args.days < 1) return std::nullopt;
        } else if (arg == "--seed") {
            const char* v = value();
            if (!v || !parseNumber(v, args.seed)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (args.frames == 0 && !args.from) return std::nullopt;
    return args;
}

int seed(const Arguments& args) {
    // Frames of the file (pictures still in their files) and synthetic frames, each made only when it is
    // stored, merged in capture order as the capture pipeline would have stored them; at equal times the
    // file's frame comes first.
    std::vector<bench::SeedFrame> fromFile;
    if (args.from) fromFile = bench::readJsonLinesFrames(*args.from);
    std::stable_sort(fromFile.begin(), fromFile.end(),
                     [](const bench::SeedFrame& a, const bench::SeedFrame& b) { return a.capturedAt < b.capturedAt; });
    bench::SyntheticFrameGenerator generator(args.seed, nowSeconds(), args.days);
    generator.start(args.frames, args.images);
    std::optional<bench::SeedFrame> synthetic = generator.next();
    std::size_t fileIndex = 0;
    const std::size_t total = fromFile.size() + static_cast<std::size_t>(args.frames);
    auto nextFrame = [&]() -> std::optional<bench::SeedFrame> {
        const bool fileLeft = fileIndex < fromFile.size();
        if (synthetic && (!fileLeft || synthetic->capturedAt < fromFile[fileIndex].capturedAt)) {
            std::optional<bench::SeedFrame> frame = std::move(synthetic);
            synthetic = generator.next();
            return frame;
        }
        if (fileLeft) return std::move(fromFile[fileIndex++]);
        return std::nullopt;
    };

    const std::filesystem::path databasePath =
        args.dir ? *args.dir / "vault.sqlite" : vault::VaultDatabase::defaultDatabasePath();
    platform::KeychainVaultKeyProvider keys(platform::KeychainVaultKeyProvider::defaultService,
                                         platform::KeychainVaultKeyProvider::defaultAccount);
    auto db = vault::VaultDatabase::open(databasePath, std::nullopt, vault::VaultDatabase::OpenMode::readWriteCreate,
                                         keys, false, vault::VaultDatabase::IndexBuild::atOpen);
    const bench::SeedReport report = bench::seedFrames(*db, nextFrame, [&](int stored) {
        std::fprintf(stderr, "\r%d / %zu frames", stored, total);
    });
    if (report.frames >= 1000) std::fputc('\n', stderr);
    // The index is kept up beside the rows by its catch-up, in large rounds on a thread of its own (on two
    // cores a tenth faster than building it after them); what it has not reached yet is added here, so
    // that every later open, `tavorin --mcp`'s included, finds it complete.
    db->buildSearchIndex();
    db->close();
    std::printf("Seeded %d frames (%d distinct documents) into %s in %.2f s (%.0f frames/s)\n", report.frames,
                report.distinctDocuments, databasePath.c_str(), report.seconds,
                report.seconds > 0 ? report.frames / report.seconds : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = parseArguments(argc, argv);
    if (!args) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        return seed(*args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavorin-bench: %s\n", e.what());
        return 1;
    }
}
