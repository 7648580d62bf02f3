#include "capture/FramePipeline.h"

#include <exception>
#include <limits>

#include "capture/AdaptiveScreenCaptureEngine.h"
#include "capture/FrameSecretMasker.h"
#include "capture/OCREngine.h"
#include "vault/VaultDatabase.h"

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

}  // namespace

bool isQuickNearDuplicate(const DeduplicationDecision& decision, std::uint64_t previousDHash, bool sameContext,
                          double secondsSincePreviousSave) {
    return !decision.isSceneSwitch &&
           LumaTileDeduplicator::hammingDistance(decision.signature.dHash, previousDHash) <
               kQuickDuplicateHashDistance &&
           sameContext && decision.dirtyTileCount <= kQuickDuplicateDirtyTiles &&
           secondsSincePreviousSave < kQuickDuplicateSeconds;
}

bool readsIncrementally(const DeduplicationDecision& decision, const CachedLineBoxes& cached,
                        const std::string& contextKey) {
    return !decision.isSceneSwitch && cached.key == contextKey && cached.describesFrame &&
           cached.updatesSinceFullOCR < kMaximumIncrementalUpdates;
}

ProcessedFrameOutcome processFrame(const FrameTaskInput& input, const FrameTaskServices& services) {
    if (!input.image || input.image->isEmpty()) return outcomeOf(FrameOutcomeKind::unusable);
    const Image& image = *input.image;

    // Compared with the last stored frame; it becomes the reference only once it is stored, so a frame
    // dropped below (or lost to a failed insert) never becomes what later frames are measured against.
    const FrameLumaSignature signature = LumaTileDeduplicator::extractSignature(image);
    const DeduplicationDecision decision = services.deduplicator->compare(signature, input.contextKey);
    if (!decision.isRetained()) return outcomeOf(FrameOutcomeKind::deduplicated);
    if (isQuickNearDuplicate(decision, input.previousDHash, input.sameContext, input.secondsSincePreviousSave)) {
        ProcessedFrameOutcome outcome = outcomeOf(FrameOutcomeKind::deduplicated);
        outcome.retryAfterSeconds = kQuickDuplicateSeconds - input.secondsSincePreviousSave;
        return outcome;
    }

    const bool incremental = readsIncrementally(decision, input.cachedBoxes, input.contextKey);
    OCRRequest request;
    if (incremental) {
        request.dirtyROI = decision.dirtyROI;
        request.cachedBoxes = input.cachedBoxes.boxes;
    }
    request.extractTables = decision.isSceneSwitch;

    OCRResult recognized;
    bool recognitionFailed = false;
    try {
        recognized = OCREngine::recognize(image, request, *services.recognizer);
    } catch (const std::exception&) {
        // The frame is kept without text; the next frame of the context is read whole.
        recognized = OCRResult{};
        recognitionFailed = true;
    }
    if (!recognitionFailed && recognized.readRegion) {
        // Lines read unsurely on the last frame are not in the cached lines, but their secrets were
        // painted over there; where they were not read again, they are on this picture too.
        for (const vault::OCRLineBox& box : input.cachedBoxes.lowConfidenceBoxes) {
            const NormalizedRect rect{box.x, box.y, box.width, box.height};
            if (!rect.intersects(*recognized.readRegion)) recognized.lowConfidenceBoxes.push_back(box);
        }
    }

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

    if (AdaptiveScreenCaptureEngine::isRedundantFrame(input.previousText, input.previousDHash, masked.sanitizedText,
                                                      signature.dHash, input.sameContext,
                                                      input.secondsSincePreviousSave, input.secondsSinceUserInput)) {
        ProcessedFrameOutcome outcome = outcomeOf(FrameOutcomeKind::deduplicatedVisualNoise);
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
    try {
        outcome.record = services.database->insertFrame({
            .capturedAt = services.wallClock(),
            .appBundleID = input.bundleID,
            .appName = input.appName,
            .windowTitle = input.windowTitle,
            .browserURL = input.browserURL,
            .ocrText = masked.sanitizedText,
            .tablesMarkdown = recognized.tablesMarkdown,
            .ocrBoxes = masked.sanitizedBoxes,
            .image = masked.maskedImage.get(),
            .lumaDHash = signature.dHash,
            .maskedSecretCount = masked.maskedSecretCount,
        });
    } catch (const std::exception& error) {
        outcome.kind = FrameOutcomeKind::failed;
        outcome.message = error.what();
        return outcome;
    }
    services.deduplicator->commit(signature, input.contextKey);

    outcome.kind = FrameOutcomeKind::captured;
    // The picture is kept after this (the application's image cache): a sample's own picture may belong to
    // the source's pool, so an unpainted one is copied.
    outcome.image = masked.maskedImage == input.image ? std::make_shared<const Image>(*input.image)
                                                      : masked.maskedImage;
    outcome.updatedBoxes.key = input.contextKey;
    outcome.updatedBoxes.boxes = std::move(recognized.boxes);
    outcome.updatedBoxes.lowConfidenceBoxes = std::move(recognized.lowConfidenceBoxes);
    outcome.updatedBoxes.updatesSinceFullOCR = incremental ? input.cachedBoxes.updatesSinceFullOCR + 1 : 0;
    outcome.updatedBoxes.describesFrame = !recognitionFailed;
    return outcome;
}

}  // namespace tavorin::capture
