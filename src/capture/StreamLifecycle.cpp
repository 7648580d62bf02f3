#include "capture/StreamLifecycle.h"

#include <array>

namespace tavorin::capture {

namespace {

using P = StreamPhase;
using E = StreamEvent;

struct TransitionRow {
    P from;
    E event;
    P to;
};

// Every transition there is. A stop ends any started phase; a sleep or a failure lets go of whatever
// stream there was or was being built.
constexpr std::array kTransitions = {
    TransitionRow{P::stopped, E::start, P::noStream},

    TransitionRow{P::noStream, E::resolve, P::resolving},
    TransitionRow{P::noStream, E::sleep, P::asleep},
    TransitionRow{P::noStream, E::fail, P::failed},
    TransitionRow{P::noStream, E::stop, P::stopped},

    TransitionRow{P::resolving, E::nothingToCapture, P::noStream},
    TransitionRow{P::resolving, E::replaceStream, P::starting},
    TransitionRow{P::resolving, E::sleep, P::asleep},
    TransitionRow{P::resolving, E::fail, P::failed},
    TransitionRow{P::resolving, E::stop, P::stopped},

    TransitionRow{P::rechecking, E::nothingToCapture, P::running},
    TransitionRow{P::rechecking, E::keepStream, P::running},
    TransitionRow{P::rechecking, E::replaceStream, P::starting},
    TransitionRow{P::rechecking, E::sleep, P::asleep},
    TransitionRow{P::rechecking, E::fail, P::failed},
    TransitionRow{P::rechecking, E::stop, P::stopped},

    TransitionRow{P::starting, E::streamStarted, P::running},
    TransitionRow{P::starting, E::sleep, P::asleep},
    TransitionRow{P::starting, E::fail, P::failed},
    TransitionRow{P::starting, E::stop, P::stopped},

    TransitionRow{P::running, E::resolve, P::rechecking},
    TransitionRow{P::running, E::sleep, P::asleep},
    TransitionRow{P::running, E::fail, P::failed},
    TransitionRow{P::running, E::stop, P::stopped},

    TransitionRow{P::asleep, E::resolve, P::resolving},
    TransitionRow{P::asleep, E::fail, P::failed},
    TransitionRow{P::asleep, E::stop, P::stopped},

    TransitionRow{P::failed, E::resolve, P::resolving},
    TransitionRow{P::failed, E::sleep, P::asleep},
    TransitionRow{P::failed, E::stop, P::stopped},
};

}  // namespace

std::optional<StreamPhase> nextStreamPhase(StreamPhase from, StreamEvent event) {
    for (const TransitionRow& row : kTransitions) {
        if (row.from == from && row.event == event) return row.to;
    }
    return std::nullopt;
}

bool StreamLifecycle::apply(StreamEvent event) {
    const std::optional<StreamPhase> to = nextStreamPhase(phase_, event);
    if (!to) return false;
    if (trace_.size() == kTraceLength) trace_.pop_front();
    trace_.push_back({phase_, event, *to});
    phase_ = *to;
    return true;
}

std::string_view toString(StreamPhase phase) {
    switch (phase) {
        case P::stopped: return "stopped";
        case P::noStream: return "noStream";
        case P::resolving: return "resolving";
        case P::rechecking: return "rechecking";
        case P::starting: return "starting";
        case P::running: return "running";
        case P::asleep: return "asleep";
        case P::failed: return "failed";
    }
    return "?";
}

std::string_view toString(StreamEvent event) {
    switch (event) {
        case E::start: return "start";
        case E::stop: return "stop";
        case E::resolve: return "resolve";
        case E::nothingToCapture: return "nothingToCapture";
        case E::keepStream: return "keepStream";
        case E::replaceStream: return "replaceStream";
        case E::streamStarted: return "streamStarted";
        case E::sleep: return "sleep";
        case E::fail: return "fail";
    }
    return "?";
}

}  // namespace tavorin::capture
