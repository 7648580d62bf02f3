#pragma once

// Seeding a vault with frames: from a JSON-lines file or from the synthetic generator, always through
// VaultDatabase::insertFrame, exactly as captured frames are stored.

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "vaultdb/SyntheticFrames.h"

namespace tavorin::bench {

class SeedInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Seconds since 1970 from an ISO 8601 date and time: "2025-03-01T09:30:00Z", with optional fractional
// seconds, a "+02:00"/"-0530" offset or none (UTC), a space in place of the "T", or a date alone (its
// midnight, UTC). Nothing for anything else.
std::optional<double> parseISO8601(std::string_view text);

// One frame per non-blank line: a JSON object with "capturedAt" (ISO 8601 text or seconds since 1970),
// "appID", "appName", "windowTitle", "browserURL" (text or null), "ocrText", and optionally
// "tablesMarkdown" and "image" (path of a PNG or JPEG file, relative paths from the file's folder; it is
// checked now and kept as `imageFile`, read again when the frame is stored).
// Throws SeedInputError naming the line of the first problem; nothing is returned then.
std::vector<SeedFrame> readJsonLinesFrames(const std::filesystem::path& file);

struct SeedReport {
    int frames = 0;
    int distinctDocuments = 0;
    double seconds = 0;
};

// Stores the frames in the order `nextFrame` gives them until it gives nothing, or, with `untilDocument`,
// until the vault's newest document has that id (never beyond it: the frame that stores that document is
// the last one taken). Frames go in batches through VaultDatabase::insertFrames, one transaction each,
// which stores them exactly as insertFrame would one by one; a batch holds a few pictures at most, each
// read (from its file, when it is still there) just before its batch is stored. `progress`, when set,
// hears the number stored so far each time a batch passes a multiple of 1,000 frames. `batchFrames` is the
// most frames a batch holds.
SeedReport seedFrames(vault::VaultDatabase& db, const std::function<std::optional<SeedFrame>()>& nextFrame,
                      const std::function<void(int)>& progress = nullptr,
                      std::optional<std::int64_t> untilDocument = std::nullopt, std::size_t batchFrames = 2000);
// The same over frames already in memory (each copied as it is stored).
SeedReport seedFrames(vault::VaultDatabase& db, const std::vector<SeedFrame>& frames,
                      const std::function<void(int)>& progress = nullptr);

}  // namespace tavorin::bench
