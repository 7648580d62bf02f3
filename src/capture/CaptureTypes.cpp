#include "capture/CaptureTypes.h"

namespace tavorin::capture {

MediaTime minimumFrameInterval(CaptureCadence cadence) {
    switch (cadence) {
        case CaptureCadence::unattendedOvernight: return {10, 1};
        case CaptureCadence::idleHeartbeat: return {4, 1};
        case CaptureCadence::passiveMedia: return {3, 1};
        case CaptureCadence::interactionBurst: return {3, 2};
    }
    return {4, 1};
}

std::string_view toString(CaptureCadence cadence) {
    switch (cadence) {
        case CaptureCadence::unattendedOvernight: return "unattendedOvernight";
        case CaptureCadence::idleHeartbeat: return "idleHeartbeat";
        case CaptureCadence::passiveMedia: return "passiveMedia";
        case CaptureCadence::interactionBurst: return "interactionBurst";
    }
    return "idleHeartbeat";
}

std::string toString(const ScreenCaptureState& state) {
    switch (state.kind()) {
        case ScreenCaptureState::Kind::idleSkipped: return "idleSkipped(" + state.text() + ")";
        case ScreenCaptureState::Kind::error: return "error(" + state.text() + ")";
        case ScreenCaptureState::Kind::active: return "active";
        case ScreenCaptureState::Kind::pausedByUser: return "pausedByUser";
        case ScreenCaptureState::Kind::awaitingPermission: return "awaitingPermission";
    }
    return "?";
}

}  // namespace tavorin::capture
