#include "shell/DoubleTapStateMachine.h"

namespace tavorin::shell {

void DoubleTapStateMachine::reset() {
    isOptionDown = false;
    pressTimestamp.reset();
    firstTapReleaseTimestamp.reset();
}

bool DoubleTapStateMachine::processFlagsChanged(bool isOptionPressed, bool hasDisqualifyingModifiers,
                                                double timestamp, double secondsSinceLastKeyOrClick) {
    if (hasDisqualifyingModifiers) {
        reset();
        return false;
    }
    if (isOptionPressed) {
        // A second Alt key, or the same state reported again, does not restart the tap.
        if (!isOptionDown) {
            isOptionDown = true;
            pressTimestamp = timestamp;
        }
        return false;
    }
    if (!isOptionDown) return false;  // a release never seen pressed, or an unrelated change
    isOptionDown = false;
    if (!pressTimestamp) {
        reset();
        return false;
    }
    const double hold = timestamp - *pressTimestamp;
    pressTimestamp.reset();
    if (!(hold >= 0 && hold <= maxTapHold)) {
        firstTapReleaseTimestamp.reset();
        return false;
    }
    // A key or click during the tap, or within the margin before it: Alt was a modifier, not a tap.
    if (secondsSinceLastKeyOrClick < hold + cleanTapMargin) {
        reset();
        return false;
    }
    if (firstTapReleaseTimestamp) {
        const double gap = timestamp - *firstTapReleaseTimestamp;
        if (gap >= 0 && gap <= maxReleaseGap) {
            firstTapReleaseTimestamp.reset();
            return true;
        }
    }
    firstTapReleaseTimestamp = timestamp;
    return false;
}

}  // namespace tavorin::shell
