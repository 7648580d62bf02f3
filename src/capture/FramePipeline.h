#pragma once

#include <exception>
#include <filesystem>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureTypes.h"
#include "capture/FrameChanges.h"
#include "capture/Geometry.h"
#include "capture/LumaTileDeduplicator.h"
#include "platform/ocr/TextRecognizer.h"
#include "util/Image.h"
#include "vault/Records.h"

namespace tavorin::vault {
class VaultDatabase;
}

// The work of one frame off the engine's thread: the decisions from the luma signature to the vault
// insert. It touches no engine state; the engine hands it copies and applies its outcome.
namespace tavorin::capture {

// A place where the last stored frame of a context was painted over, and a fingerprint of the pixels that
// were there. While a later frame shows exactly those pixels the secret is still on screen, and the bar
// stays, whatever a partial (or poor) re-reading of that frame makes of the text.
struct MaskedArea {
    NormalizedRect rect;
    std::uint64_t pixelHash = 0;
};

// A fingerprint of the pixels of `image` under `rect` (what a bar over `rect` would paint); 0 when the
// rectangle holds no pixel.
std::uint64_t hashPixelsUnder(const Image& image, const NormalizedRect& rect);

// The lines of the last frame whose text was read (stored, or dropped as adding nothing), with that
// frame's grey levels, so that the next frame needs to read only what it shows that this one did not: a
// line whose pixels are still on screen, in place or moved by a scroll, keeps its text.
//
// The texts are kept as read, secrets included, in memory only: a line that is carried over is masked
// again on the new picture (its secret is still on screen), and a private-key block whose begin line is
// carried over is still recognised as one. They are never stored or shown.
struct CachedLineBoxes {
    std::string key;  // the context of the last stored frame
    std::vector<vault::OCRLineBox> boxes;
    std::vector<vault::OCRLineBox> lowConfidenceBoxes;
    // The secrets painted over on the last stored frame of `key`.
    std::vector<MaskedArea> maskedAreas;
    // Frames read in part since the last whole reading.
    int updatesSinceFullOCR = 0;
    // False after a failed recognition: the boxes do not describe the frame, so the next one is read whole.
    bool describesFrame = true;
    // The grey levels of the frame the boxes were read on; none before the first reading.
    std::shared_ptr<const GreyPlane> plane;
};

struct ProcessedFrameOutcome {
    FrameOutcomeKind kind = FrameOutcomeKind::deduplicated;
    // captured:
    vault::FrameRecord record;
    // captured, and deduplicatedVisualNoise: what was read, for the next frame to read only what is new.
    CachedLineBoxes updatedBoxes;
    std::shared_ptr<const Image> image;  // as stored, secrets painted over when masking is on
    // captured: why the picture's text could not be read, when it was stored without it (empty when read).
    std::string recognitionFailure;
    // captured: the frame was stored with its text only, and `image` is its picture, held back to be
    // attached later (see kPictureHeldWhileTypingSeconds).
    bool pictureHeld = false;
    // pictureHeld: the window's last picture is kPictureHeldWhileTypingSeconds old or older, so this one
    // is to be attached now rather than at the pause.
    bool pictureDue = false;
    // captured: the picture showed a new scene (not a few changed lines of the last stored frame's).
    bool newScene = false;
    // failed:
    std::string message;
    bool storageFull = false;  // the vault's disk (or the user's quota there) has no room left
    // deduplicated or deduplicatedVisualNoise only because it came too soon after the last stored frame:
    // after this many seconds the same picture would be judged afresh.
    std::optional<double> retryAfterSeconds;
};

// Everything the frame thread needs, copied on the engine's thread when the frame was admitted.
struct FrameTaskInput {
    std::shared_ptr<const Image> image;  // BGRA
    std::string contextKey;
    bool sameContext = false;
    double secondsSincePreviousSave = 0;
    double secondsSinceUserInput = 0;
    // How long ago the picture arrived (it may have waited for the frame in flight, or for a pause).
    double secondsSincePicture = 0;
    // How long ago the picture of the last stored frame arrived: input after that is not in it, even when
    // it came while that frame was still being read.
    double secondsSinceStoredPicture = std::numeric_limits<double>::infinity();
    // How long ago a picture of this window was last stored (with its frame, or attached to it later);
    // infinity when none has been since the window came to the front.
    double secondsSinceWindowPicture = std::numeric_limits<double>::infinity();
    std::string previousText;
    std::uint64_t previousDHash = 0;
    CachedLineBoxes cachedBoxes;
    bool maskOnImage = true;
    std::string appID;
    std::string appName;
    std::string windowTitle;  // sanitised
    std::optional<std::string> browserURL;  // sanitised
};

struct FrameTaskServices {
    std::shared_ptr<vault::VaultDatabase> database;
    // Its reference is always the last stored frame: a frame is compared with it, and becomes it only
    // once it is in the vault.
    std::shared_ptr<LumaTileDeduplicator> deduplicator;
    std::shared_ptr<platform::TextRecognizer> recognizer;
    // Seconds since 1970: the capture time stored with the frame.
    std::function<double()> wallClock;
};

// Same context, only a few tiles changed, a luma hash close to the last stored frame's, and less than
// 4 seconds since it was stored: not worth recognising.
bool isQuickNearDuplicate(const DeduplicationDecision& decision, std::uint64_t previousDHash, bool sameContext,
                          double secondsSincePreviousSave);

// While the user types, the pictures of the window being typed into wait for a pause: no input for
// kTypingPauseSeconds. They wait at most until kLongestTypingWaitSeconds after the last stored frame, so
// what someone types without pausing is still stored that often.
inline constexpr double kTypingPauseSeconds = 1;
inline constexpr double kLongestTypingWaitSeconds = 10;
// A picture taken before the last input may not show what that input drew (the last letters typed, the
// output of a command). The stream sends a screen that was drawn on at least once per its interval: 4 s at
// its resting pace, which is what runs until the burst after input is in force (on a loaded machine the
// input is seen late, and the burst with it). The newer picture takes the waiting one's place; when none
// has come this long after the input (the input drew nothing), the picture held is what the screen shows.
inline constexpr double kNewerPictureWaitSeconds = 4.5;
// Same context, a small change (as for a quick near-duplicate) and less than kLongestTypingWaitSeconds
// since the last stored frame, and either input less than kTypingPauseSeconds ago or a picture older than
// that input (less than kNewerPictureWaitSeconds ago): the seconds after which the same picture is to be
// judged again (when the pause, the newer picture's latest time or the longest wait would be reached);
// nothing otherwise.
std::optional<double> typingWait(const DeduplicationDecision& decision, std::uint64_t previousDHash, bool sameContext,
                                 double secondsSincePreviousSave, double secondsSinceUserInput,
                                 double secondsSincePicture);

// While the user types into the window of the last stored frame, its frames are stored with their text at
// once (what is typed is searchable seconds later) but without their pictures: encoding a picture was
// nearly all that storing a typed line cost, and each typed line's picture differs from the next by a
// line. The newest one is held and attached to its frame once typing pauses for
// kTypingPauseForPictureSeconds, when another window or a new scene in the same window comes, or when
// capture stops; the picture of a frame typed kPictureHeldWhileTypingSeconds or more after the window's
// last stored picture is attached right after its text is stored, so that typing on without a pause still
// leaves a picture that often (its text does not wait for the encode). The frames in between keep their
// text and line boxes and show the picture stored at the end of their typing (their own were not kept).
inline constexpr double kPictureHeldWhileTypingSeconds = 60;
inline constexpr double kTypingPauseForPictureSeconds = 5;
// Whether a frame about to be stored keeps only its text for now (see above): input since the last stored
// frame's picture, the same window and no new scene.
bool holdsPictureWhileTyping(bool inputSinceLastSave, bool sameContext, bool sceneSwitch);

// One frame from luma signature to vault. Synchronous; any thread, one frame at a time per deduplicator.
// A picture the luma signature takes for a copy of the last stored frame is dropped, unless the user gave
// input since that frame's picture and its pixels differ from the last picture read where text can be.
ProcessedFrameOutcome processFrame(const FrameTaskInput& input, const FrameTaskServices& services);

// A frame needs room for its picture (well under a megabyte) and its rows; with less than this free on
// the vault's disk, storing counts as impossible and capture waits for room.
inline constexpr unsigned long long kStorageRoomToResumeBytes = 2ull * 1024 * 1024;
// True when `error`, from storing a frame, means the disk holding `storageDirectory` is full (or the
// user's quota there is used up).
bool isStorageFullError(const std::exception& error, const std::filesystem::path& storageDirectory);
// Whether the disk holding `storageDirectory` has kStorageRoomToResumeBytes free for us (true when it
// cannot be asked).
bool hasRoomToStore(const std::filesystem::path& storageDirectory);

}  // namespace tavorin::capture
