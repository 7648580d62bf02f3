#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace tavorin::capture {

// Where the capture engine's screen stream is in its life. One stream at a time is built: the engine's
// building work (a look at the desktop's displays and windows, then the start of a stream) runs one call
// after another, and the phase says whether that work still applies when its answer comes back.
enum class StreamPhase : std::uint8_t {
    stopped,     // capture is not started (paused, shut down, or never started): no stream is wanted
    noStream,    // started, and no stream runs or is being built (just started, or nothing to capture)
    resolving,   // no stream runs; the desktop is asked which display to capture and what to leave out
    rechecking,  // a stream runs; the desktop is asked whether it still shows the right display and windows
    starting,    // the previous stream is let go of and a new one is starting
    running,     // a stream delivers samples
    asleep,      // the stream was let go of because nothing should be captured for now (lock, idle, …)
    failed,      // the stream was let go of after an error (its state says which)
};

// What happens to the stream.
enum class StreamEvent : std::uint8_t {
    start,             // capture starts
    stop,              // a pause or shut-down
    resolve,           // building (or checking) the stream begins
    nothingToCapture,  // the desktop has no display: whatever ran goes on
    keepStream,        // the running stream shows the right display (its filter may be updated)
    replaceStream,     // a stream for another display (or the first one) is needed
    streamStarted,     // the new stream delivers
    sleep,             // nothing should be captured for now (lock, screens asleep, idle, an excluded app)
    fail,              // the stream, its start or the permission failed
};

std::string_view toString(StreamPhase phase);
std::string_view toString(StreamEvent event);

// The one place that says which event moves the stream from which phase to which. Pure. Nothing when the
// event does not apply in that phase (a sleep while stopped, a second sleep while asleep): the phase stays.
std::optional<StreamPhase> nextStreamPhase(StreamPhase from, StreamEvent event);

struct StreamTransition {
    StreamPhase from;
    StreamEvent event;
    StreamPhase to;
    bool operator==(const StreamTransition&) const = default;
};

// The phase of the engine's stream and the last transitions it made (for tests and for a look at a
// running engine). Belongs to the engine's thread.
class StreamLifecycle {
  public:
    static constexpr std::size_t kTraceLength = 64;

    StreamPhase phase() const { return phase_; }
    // Moves to the phase the table gives and records the step; an event that does not apply changes
    // nothing and is not recorded. Returns whether the phase changed.
    bool apply(StreamEvent event);
    // Oldest first; at most kTraceLength.
    const std::deque<StreamTransition>& trace() const { return trace_; }

  private:
    StreamPhase phase_ = StreamPhase::stopped;
    std::deque<StreamTransition> trace_;
};

}  // namespace tavorin::capture
