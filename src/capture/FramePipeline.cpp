#include "capture/FramePipeline.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <exception>
#include <limits>

#include "capture/AdaptiveScreenCaptureEngine.h"
#include "capture/FrameSecretMasker.h"
#include "capture/OCREngine.h"
#include "capture/TableExtraction.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultDatabaseError.h"
#include "vault/chunks/HEVCChunkStore.h"

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

namespace tavorin::capture {

namespace {

constexpr int kQuickDuplicateHashDistance = 6;  // below this
constexpr int kQuickDuplicateDirtyTiles = 17;   // at most this
constexpr double kQuickDuplicateSeconds = 4;    // less than this since the last save
constexpr double kRecentSaveSeconds = 12;       // the similar-text rule for frames saved less than this apart

ProcessedFrameOutcome outcomeOf(FrameOutcomeKind kind) {
    ProcessedFrameOutcome outcome;
    outcome.kind = kind;
    return outcome;
}

// The bars of the context's last stored frame whose pixels this picture still shows, and that the masking
// of this picture did not already cover.
std::vector<NormalizedRect> barsStillOnScreen(const Image& image, const std::vector<MaskedArea>& areas,
                                              const std::vector<NormalizedRect>& painted) {
    std::vector<NormalizedRect> carried;
    for (const MaskedArea& area : areas) {
        if (std::find(painted.begin(), painted.end(), area.rect) != painted.end()) continue;
        const std::uint64_t hash = hashPixelsUnder(image, area.rect);
        if (hash != 0 && hash == area.pixelHash) carried.push_back(area.rect);
    }
    return carried;
}

// A picture the luma signature took for a copy, whose pixels show `changes` all the same: a small change
// of the last stored frame's window, over the signature's tiles that the changed regions cover.
DeduplicationDecision changedLinesDecision(FrameLumaSignature signature, const FrameChanges& changes, int width,
                                           int height) {
    using D = LumaTileDeduplicator;
    if (changes.readWhole) return DeduplicationDecision::retain(std::move(signature), {0, 0, 1, 1}, false, D::kTileCount);
    std::bitset<D::kTileCount> tiles;
    int left = width, top = height, right = 0, bottom = 0;
    for (const platform::PixelRect& region : changes.readRegions) {
        left = std::min(left, region.x);
        top = std::min(top, region.y);
        right = std::max(right, region.x + region.width);
        bottom = std::max(bottom, region.y + region.height);
        const int firstColumn = region.x * D::kTileColumns / width;
        const int lastColumn = std::min((region.x + region.width - 1) * D::kTileColumns / width, D::kTileColumns - 1);
        const int firstRow = region.y * D::kTileRows / height;
        const int lastRow = std::min((region.y + region.height - 1) * D::kTileRows / height, D::kTileRows - 1);
        for (int row = firstRow; row <= lastRow; ++row)
            for (int column = firstColumn; column <= lastColumn; ++column)
                tiles.set(static_cast<std::size_t>(row * D::kTileColumns + column));
    }
    const double W = width, H = height;
    return DeduplicationDecision::retain(std::move(signature),
                                         {left / W, top / H, (right - left) / W, (bottom - top) / H}, false,
                                         static_cast<int>(tiles.count()));
}

}  // namespace

std::uint64_t hashPixelsUnder(const Image& image, const NormalizedRect& rect) {
    if (image.isEmpty()) return 0;
    // The pixel bounds the bar painter uses.
    const double W = image.width, H = image.height;
    const int x0 = std::max(static_cast<int>(std::floor(rect.x * W)), 0);
    const int y0 = std::max(static_cast<int>(std::floor(rect.y * H)), 0);
    const int x1 = std::min(static_cast<int>(std::ceil(rect.maxX() * W)), image.width);
    const int y1 = std::min(static_cast<int>(std::ceil(rect.maxY() * H)), image.height);
    if (x0 >= x1 || y0 >= y1) return 0;
    // FNV-1a over the colour bytes; the alpha byte of a screen grab carries nothing.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* p = image.pixel(x0, y);
        for (int x = x0; x < x1; ++x, p += 4) {
            for (int c = 0; c < 3; ++c) {
                hash ^= p[c];
                hash *= 0x100000001b3ull;
            }
        }
    }
    return hash == 0 ? 1 : hash;
}

bool isQuickNearDuplicate(const DeduplicationDecision& decision, std::uint64_t previousDHash, bool sameContext,
                          double secondsSincePreviousSave) {
    return !decision.isSceneSwitch &&
           LumaTileDeduplicator::hammingDistance(decision.signature.dHash, previousDHash) <
               kQuickDuplicateHashDistance &&
           sameContext && decision.dirtyTileCount <= kQuickDuplicateDirtyTiles &&
           secondsSincePreviousSave < kQuickDuplicateSeconds;
}

std::optional<double> typingWait(const DeduplicationDecision& decision, std::uint64_t previousDHash, bool sameContext,
                                 double secondsSincePreviousSave, double secondsSinceUserInput,
                                 double secondsSincePicture) {
    const bool smallChange = !decision.isSceneSwitch && sameContext &&
                             LumaTileDeduplicator::hammingDistance(decision.signature.dHash, previousDHash) <
                                 kQuickDuplicateHashDistance &&
                             decision.dirtyTileCount <= kQuickDuplicateDirtyTiles;
    if (!smallChange || secondsSincePreviousSave >= kLongestTypingWaitSeconds) return std::nullopt;
    const double longest = kLongestTypingWaitSeconds - secondsSincePreviousSave;
    if (secondsSinceUserInput < kTypingPauseSeconds) {
        return std::min(kTypingPauseSeconds - secondsSinceUserInput, longest);
    }
    const bool olderThanInput = secondsSincePicture > secondsSinceUserInput;
    if (olderThanInput && secondsSinceUserInput < kNewerPictureWaitSeconds) {
        return std::min(kNewerPictureWaitSeconds - secondsSinceUserInput, longest);
    }
    return std::nullopt;
}

bool holdsPictureWhileTyping(bool inputSinceLastSave, bool sameContext, bool sceneSwitch) {
    return inputSinceLastSave && sameContext && !sceneSwitch;
}

ProcessedFrameOutcome processFrame(const FrameTaskInput& input, const FrameTaskServices& services) {
    if (!input.image || input.image->isEmpty()) return outcomeOf(FrameOutcomeKind::unusable);
    const Image& image = *input.image;

    // Compared with the last stored frame; it becomes the reference only once it is stored, so a frame
    // dropped below (or lost to a failed insert) never becomes what later frames are measured against.
    const FrameLumaSignature signature = LumaTileDeduplicator::extractSignature(image);
    DeduplicationDecision decision = services.deduplicator->compare(signature, input.contextKey);
    // The user's input counts from the stored frame's picture, not from when its reading was done: on a
    // loaded machine that reading took seconds, the rest of the line was typed meanwhile, and the picture
    // showing it was held as a near-copy of a frame that lacks it.
    const bool inputSinceLastSave = input.secondsSinceUserInput < input.secondsSinceStoredPicture;
    const CachedLineBoxes& cached = input.cachedBoxes;
    std::shared_ptr<const GreyPlane> plane;
    std::optional<FrameChanges> changes;
    if (!decision.isRetained()) {
        // The luma signature looks at one pixel in about two hundred, and a line of small text can pass
        // between its samples: a command typed and its output were taken for a copy of the frame before
        // them, and became searchable only once the next line was typed, or never. After the user's input
        // the picture is compared pixel for pixel with the last one read, and what it shows anew is kept.
        if (!inputSinceLastSave || !cached.describesFrame) return outcomeOf(FrameOutcomeKind::deduplicated);
        plane = std::make_shared<const GreyPlane>(GreyPlane::of(image));
        changes = FrameComparison::compare(cached.plane.get(), cached.boxes, cached.lowConfidenceBoxes, *plane);
        if (!changes->readWhole && changes->readRegions.empty()) return outcomeOf(FrameOutcomeKind::deduplicated);
        decision = changedLinesDecision(std::move(decision.signature), *changes, image.width, image.height);
    }
    // The user is typing into the window of the last stored frame: each picture differs from it by a few
    // letters, and storing each (its lines read, its picture encoded) was most of what capture cost while
    // typing. The newest picture is looked at again once typing pauses, and then read and stored whole.
    if (const std::optional<double> wait =
            typingWait(decision, input.previousDHash, input.sameContext, input.secondsSincePreviousSave,
                       input.secondsSinceUserInput, input.secondsSincePicture)) {
        ProcessedFrameOutcome outcome = outcomeOf(FrameOutcomeKind::deduplicated);
        outcome.retryAfterSeconds = *wait;
        return outcome;
    }
    // A small change soon after the last stored frame is not worth reading, unless the user made it: a
    // picture that comes at a pause in typing holds the line just typed, and held back until 4 s after the
    // last stored frame it was usually replaced by the pictures of the next line by then (typing had
    // resumed), so that line's words became searchable only at the next pause. Reading it costs its
    // changed lines; the redundancy test below still drops it when it adds no word.
    if (!inputSinceLastSave &&
        isQuickNearDuplicate(decision, input.previousDHash, input.sameContext, input.secondsSincePreviousSave)) {
        ProcessedFrameOutcome outcome = outcomeOf(FrameOutcomeKind::deduplicated);
        outcome.retryAfterSeconds = kQuickDuplicateSeconds - input.secondsSincePreviousSave;
        return outcome;
    }

    // Only what this picture shows that the last one read did not is read: a line whose pixels are still
    // on screen, in place or moved by a scroll, keeps the text it was read as. The comparison is of pixels,
    // so it holds across windows too (the picture is the whole screen).
    if (!plane) {
        plane = std::make_shared<const GreyPlane>(GreyPlane::of(image));
        changes = FrameComparison::compare(cached.describesFrame ? cached.plane.get() : nullptr, cached.boxes,
                                           cached.lowConfidenceBoxes, *plane);
    }
    const bool incremental = !changes->readWhole;
    OCRRequest request;
    request.extractTables = decision.isSceneSwitch;

    OCRResult recognized;
    bool recognitionFailed = false;
    std::string recognitionFailure;
    try {
        recognized = OCREngine::recognizeChanges(image, *changes, request, *services.recognizer);
    } catch (const std::exception& error) {
        // The frame is kept without text; the next frame is read whole.
        recognized = OCRResult{};
        recognitionFailed = true;
        recognitionFailure = error.what();
        if (recognitionFailure.empty()) recognitionFailure = "text recognition failed";
    }
    // What was read, for the next frame: it reads only what differs from this picture.
    auto readState = [&] {
        CachedLineBoxes read;
        read.key = input.contextKey;
        read.boxes = recognized.boxes;
        read.lowConfidenceBoxes = recognized.lowConfidenceBoxes;
        read.updatesSinceFullOCR = incremental ? cached.updatesSinceFullOCR + 1 : 0;
        read.describesFrame = !recognitionFailed;
        if (!recognitionFailed) read.plane = plane;
        return read;
    };

    SecretMaskingOutcome masked = FrameSecretMasker::maskSecrets(input.image, recognized, input.maskOnImage);
    if (recognitionFailed && input.cachedBoxes.key == input.contextKey && input.cachedBoxes.describesFrame) {
        // Nothing was read, so nothing would be painted; the secrets this context showed a moment ago
        // are most likely still on screen. Paint them over, and store the frame without text as usual.
        OCRResult previous;
        previous.boxes = input.cachedBoxes.boxes;
        previous.lowConfidenceBoxes = input.cachedBoxes.lowConfidenceBoxes;
        const SecretMaskingOutcome carried = FrameSecretMasker::maskSecrets(input.image, previous, input.maskOnImage);
        masked.maskedImage = carried.maskedImage;
        masked.maskedNormalizedRects = carried.maskedNormalizedRects;
    }

    if (input.maskOnImage && input.cachedBoxes.key == input.contextKey && masked.maskedImage) {
        // A secret painted over on the last stored frame whose pixels are still there stays painted over,
        // also where this picture's reading missed it (a re-read region can split or misread a line that a
        // whole reading got right).
        const std::vector<NormalizedRect> carried =
            barsStillOnScreen(image, input.cachedBoxes.maskedAreas, masked.maskedNormalizedRects);
        if (!carried.empty()) {
            if (std::optional<Image> painted = FrameSecretMasker::paintRedactionBars(*masked.maskedImage, carried)) {
                masked.maskedImage = std::make_shared<const Image>(std::move(*painted));
                masked.maskedNormalizedRects.insert(masked.maskedNormalizedRects.end(), carried.begin(), carried.end());
            }
        }
    }

    // The tables' words are the lines' words: what masking hid in the lines is hidden in the tables too.
    if (!recognitionFailed && !recognized.tables.empty()) {
        recognized.tablesMarkdown = TableExtraction::sanitizedMarkdown(recognized.tables, masked.maskedNormalizedRects);
    }

    if (AdaptiveScreenCaptureEngine::isRedundantFrame(input.previousText, input.previousDHash, masked.sanitizedText,
                                                      signature.dHash, input.sameContext,
                                                      input.secondsSincePreviousSave, input.secondsSinceUserInput)) {
        ProcessedFrameOutcome outcome = outcomeOf(FrameOutcomeKind::deduplicatedVisualNoise);
        // Dropped frames are always of the stored frame's window: its bars stay the ones to keep.
        outcome.updatedBoxes = readState();
        outcome.updatedBoxes.maskedAreas = cached.maskedAreas;
        // Only the rule for frames saved less than 12 s apart lapses with time.
        if (!AdaptiveScreenCaptureEngine::isRedundantFrame(input.previousText, input.previousDHash, masked.sanitizedText,
                                                           signature.dHash, input.sameContext,
                                                           std::numeric_limits<double>::infinity(),
                                                           input.secondsSinceUserInput)) {
            outcome.retryAfterSeconds = kRecentSaveSeconds - input.secondsSincePreviousSave;
        }
        return outcome;
    }

    ProcessedFrameOutcome outcome;
    outcome.pictureHeld = holdsPictureWhileTyping(inputSinceLastSave, input.sameContext, decision.isSceneSwitch);
    outcome.pictureDue = outcome.pictureHeld && input.secondsSinceWindowPicture >= kPictureHeldWhileTypingSeconds;
    try {
        outcome.record = services.database->insertFrame({
            .capturedAt = services.wallClock(),
            .appID = input.appID,
            .appName = input.appName,
            .windowTitle = input.windowTitle,
            .browserURL = input.browserURL,
            .ocrText = masked.sanitizedText,
            .tablesMarkdown = recognized.tablesMarkdown,
            .ocrBoxes = masked.sanitizedBoxes,
            .image = outcome.pictureHeld ? nullptr : masked.maskedImage.get(),
            .lumaDHash = signature.dHash,
            .maskedSecretCount = masked.maskedSecretCount,
        });
    } catch (const std::exception& error) {
        outcome.kind = FrameOutcomeKind::failed;
        outcome.message = error.what();
        outcome.storageFull = isStorageFullError(error, services.database->chunksDirectory());
        return outcome;
    }
    services.deduplicator->commit(signature, input.contextKey);

    outcome.kind = FrameOutcomeKind::captured;
    outcome.newScene = decision.isSceneSwitch;
    outcome.recognitionFailure = std::move(recognitionFailure);
    // The picture is kept after this (the application's image cache): a sample's own picture may belong to
    // the source's pool, so an unpainted one is copied.
    outcome.image = masked.maskedImage == input.image ? std::make_shared<const Image>(*input.image)
                                                      : masked.maskedImage;
    outcome.updatedBoxes = readState();
    for (const NormalizedRect& rect : masked.maskedNormalizedRects) {
        outcome.updatedBoxes.maskedAreas.push_back({rect, hashPixelsUnder(image, rect)});
    }
    return outcome;
}

bool isStorageFullError(const std::exception& error, const std::filesystem::path& storageDirectory) {
    const auto noRoom = [](int code) { return code == ENOSPC || code == EDQUOT; };
    if (const auto* chunk = dynamic_cast<const vault::HEVCChunkStoreError*>(&error))
        if (chunk->kind() == vault::HEVCChunkStoreError::Kind::fileIOFailed && noRoom(chunk->status())) return true;
    if (const auto* database = dynamic_cast<const vault::VaultDatabaseError*>(&error))
        if ((database->code() & 0xff) == SQLITE_FULL) return true;
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        if (system->code().category() == std::generic_category() || system->code().category() == std::system_category())
            if (noRoom(system->code().value())) return true;
    // Whatever form the error took on the way (SQLite reports a failed write as an I/O error too): a
    // disk with no room left for us is the cause.
    return !storageDirectory.empty() && !hasRoomToStore(storageDirectory);
}

bool hasRoomToStore(const std::filesystem::path& storageDirectory) {
    struct statvfs fs {};
    if (::statvfs(storageDirectory.c_str(), &fs) != 0) return true;  // unknown: not reported as full
    const unsigned long long available =
        static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_frsize);
    return available >= kStorageRoomToResumeBytes;
}

}  // namespace tavorin::capture
