#pragma once

#include <optional>

namespace tavorin::shell {

// Decides, from the modifier changes of the keyboard with their times, whether a clean double tap of
// the Alt key has just completed. A tap is clean when Alt goes down and up alone and quickly: any other
// modifier, key press or click during it (or just before it) cancels, so Alt used as a modifier
// (Alt+click, Alt+letter) never counts. A plain value: no clock, no event source.
struct DoubleTapStateMachine {
    // Longest press-to-release time of one tap (inclusive), seconds.
    static constexpr double maxTapHold = 0.22;
    // Longest time from the first tap's release to the second tap's release (inclusive), seconds.
    static constexpr double maxReleaseGap = 0.28;
    // How long before the press the last key press or click must lie, seconds.
    static constexpr double cleanTapMargin = 0.015;

    bool isOptionDown = false;
    std::optional<double> pressTimestamp;
    std::optional<double> firstTapReleaseTimestamp;

    void reset();

    // One change of the modifier state at `timestamp` (seconds on a monotonic clock).
    // `secondsSinceLastKeyOrClick` is how long ago the last non-modifier key or pointer button went down.
    // Returns true exactly when a double tap has just completed.
    bool processFlagsChanged(bool isOptionPressed, bool hasDisqualifyingModifiers, double timestamp,
                             double secondsSinceLastKeyOrClick);

    friend bool operator==(const DoubleTapStateMachine&, const DoubleTapStateMachine&) = default;
};

}  // namespace tavorin::shell
