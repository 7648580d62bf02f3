#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "privacy/PrivacyFilter.h"

// The capture engine's value types: what the user sees of it (its state) and the pace it captures at.
namespace tavorin::capture {
Q_NAMESPACE

// The pace of capture. Each cadence is a minimum interval between two screen samples.
enum class CaptureCadence {
    unattendedOvernight,  // 10 s: at least a minute without input
    idleHeartbeat,        // 4 s: the ordinary resting pace
    passiveMedia,         // 3 s: something keeps the display awake (a playing video)
    interactionBurst,     // 1.5 s: from each interaction or application switch until 3 s after the last
};
Q_ENUM_NS(CaptureCadence)

// What became of a frame that reached the frame thread.
enum class FrameOutcomeKind {
    captured,                 // stored
    failed,                   // the vault insert failed
    deduplicated,             // a duplicate of the last stored frame
    deduplicatedVisualNoise,  // its text adds nothing to the last stored frame
    unusable,                 // the sample gave no picture
};
Q_ENUM_NS(FrameOutcomeKind)

// A media time as value over timescale (3/2 is 1.5 s).
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 1;
    double seconds() const { return static_cast<double>(value) / timescale; }
    std::chrono::nanoseconds duration() const { return std::chrono::nanoseconds(value * 1'000'000'000 / timescale); }
    bool operator==(const MediaTime&) const = default;
};

MediaTime minimumFrameInterval(CaptureCadence cadence);
std::string_view toString(CaptureCadence cadence);

// What the engine is doing, as the status menu and the settings window show it. Equal when the kind and,
// for the two kinds that carry one, the text are equal.
class ScreenCaptureState {
    Q_GADGET
    Q_PROPERTY(Kind kind READ kind)
    Q_PROPERTY(QString text READ qtext)
    Q_PROPERTY(bool isActive READ isActive)

  public:
    enum class Kind {
        idleSkipped,         // running, but taking no frames right now; text = the reason ("Idle", …)
        error,               // the last attempt failed; text = the failure's description
        active,              // capturing
        pausedByUser,        // paused by the user, or not started yet
        awaitingPermission,  // screen recording is not permitted
    };
    Q_ENUM(Kind)

    // Not started yet.
    ScreenCaptureState() = default;

    static ScreenCaptureState idleSkipped(std::string reason) { return {Kind::idleSkipped, std::move(reason)}; }
    static ScreenCaptureState error(std::string message) { return {Kind::error, std::move(message)}; }
    static ScreenCaptureState active() { return {Kind::active, {}}; }
    static ScreenCaptureState pausedByUser() { return {Kind::pausedByUser, {}}; }
    static ScreenCaptureState awaitingPermission() { return {Kind::awaitingPermission, {}}; }

    Kind kind() const { return kind_; }
    // The reason of idleSkipped or the message of error; empty for the other kinds.
    const std::string& text() const { return text_; }
    QString qtext() const { return QString::fromStdString(text_); }
    bool isActive() const { return kind_ == Kind::active; }

    bool operator==(const ScreenCaptureState&) const = default;

  private:
    ScreenCaptureState(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_ = Kind::pausedByUser;
    std::string text_;
};

// For test output and diagnostics: "active", "idleSkipped(Idle)", "error(…)".
std::string toString(const ScreenCaptureState& state);

// The reasons the engine shows while it takes no frames.
namespace reasons {
inline constexpr std::string_view kScreenLocked = "Screen locked";
inline constexpr std::string_view kScreenAsleep = "Screen asleep";
inline constexpr std::string_view kExcludedApp = "Excluded app";
inline constexpr std::string_view kIdle = "Idle";
}  // namespace reasons

}  // namespace tavorin::capture

Q_DECLARE_METATYPE(tavorin::capture::ScreenCaptureState)
Q_DECLARE_METATYPE(tavorin::privacy::PrivacyFilter)
