// The stream's life as a table: which event moves it from which phase, and what a phase ignores.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

#include "capture/StreamLifecycle.h"

namespace tavorin::capture {
namespace {

using P = StreamPhase;
using E = StreamEvent;

constexpr P kPhases[] = {P::stopped, P::noStream, P::resolving, P::rechecking,
                         P::starting, P::running,  P::asleep,    P::failed};
constexpr E kEvents[] = {E::start,         E::stop,  E::resolve, E::nothingToCapture, E::keepStream,
                         E::replaceStream, E::streamStarted, E::sleep, E::fail};

TEST(StreamLifecycleTable, TransitionsThatDecideWhetherWorkInFlightStillApplies) {
    struct Case {
        P from;
        E event;
        std::optional<P> to;
    };
    const Case cases[] = {
        // The road to a running stream.
        {P::stopped, E::start, P::noStream},
        {P::noStream, E::resolve, P::resolving},
        {P::resolving, E::replaceStream, P::starting},
        {P::starting, E::streamStarted, P::running},
        // A check of a running stream keeps it, even when the desktop shows no display for a moment.
        {P::running, E::resolve, P::rechecking},
        {P::rechecking, E::keepStream, P::running},
        {P::rechecking, E::nothingToCapture, P::running},
        {P::rechecking, E::replaceStream, P::starting},
        // Without a stream, nothing to capture leaves none.
        {P::resolving, E::nothingToCapture, P::noStream},
        // A pause, a sleep or a failure while a stream is being built moves the phase on, so the build's
        // answer finds itself stale.
        {P::resolving, E::stop, P::stopped},
        {P::starting, E::stop, P::stopped},
        {P::starting, E::sleep, P::asleep},
        {P::starting, E::fail, P::failed},
        {P::rechecking, E::sleep, P::asleep},
        // Waking and retrying after a failure build again.
        {P::asleep, E::resolve, P::resolving},
        {P::failed, E::resolve, P::resolving},
        {P::failed, E::sleep, P::asleep},
        // Ignored: nothing runs to sleep or fail while stopped; a second sleep changes nothing; a stream
        // that was not being started cannot report itself started; a stopped engine builds nothing.
        {P::stopped, E::sleep, std::nullopt},
        {P::stopped, E::fail, std::nullopt},
        {P::stopped, E::resolve, std::nullopt},
        {P::stopped, E::stop, std::nullopt},
        {P::asleep, E::sleep, std::nullopt},
        {P::failed, E::fail, std::nullopt},
        {P::asleep, E::streamStarted, std::nullopt},
        {P::noStream, E::streamStarted, std::nullopt},
        {P::running, E::start, std::nullopt},
        {P::running, E::keepStream, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextStreamPhase(c.from, c.event), c.to) << toString(c.from) << " + " << toString(c.event);
    }
}

TEST(StreamLifecycleTable, InvariantsOverEveryPhaseAndEvent) {
    for (P from : kPhases) {
        for (E event : kEvents) {
            const std::optional<P> to = nextStreamPhase(from, event);
            const std::string what = std::string(toString(from)) + " + " + std::string(toString(event));
            if (!to) continue;
            EXPECT_NE(*to, from) << what << ": an accepted event always changes the phase";
            // Only a stop ends capture, and only a start leaves the stopped phase.
            EXPECT_EQ(*to == P::stopped, event == E::stop) << what;
            EXPECT_EQ(from == P::stopped, event == E::start) << what;
            // Only a stream that started, or one that was kept, runs.
            if (*to == P::running) {
                EXPECT_TRUE(event == E::streamStarted || from == P::rechecking) << what;
            }
        }
        // Every started phase can be stopped, slept (unless asleep) and failed (unless failed).
        if (from != P::stopped) {
            EXPECT_EQ(nextStreamPhase(from, E::stop), P::stopped) << toString(from);
            if (from != P::asleep) {
                EXPECT_EQ(nextStreamPhase(from, E::sleep), P::asleep) << toString(from);
            }
            if (from != P::failed) {
                EXPECT_EQ(nextStreamPhase(from, E::fail), P::failed) << toString(from);
            }
        }
    }
}

TEST(StreamLifecycleTable, TheTraceRecordsAcceptedStepsOnlyAndKeepsTheNewest) {
    StreamLifecycle life;
    EXPECT_FALSE(life.apply(E::sleep));
    EXPECT_TRUE(life.trace().empty());
    EXPECT_TRUE(life.apply(E::start));
    EXPECT_TRUE(life.apply(E::sleep));
    EXPECT_FALSE(life.apply(E::sleep));
    EXPECT_EQ(life.phase(), P::asleep);
    EXPECT_EQ(life.trace(), (std::deque<StreamTransition>{{P::stopped, E::start, P::noStream},
                                                          {P::noStream, E::sleep, P::asleep}}));

    for (std::size_t i = 0; i < StreamLifecycle::kTraceLength; ++i) {
        life.apply(E::resolve);
        life.apply(E::fail);
    }
    EXPECT_EQ(life.trace().size(), StreamLifecycle::kTraceLength) << "a long-running engine keeps a bounded trace";
    EXPECT_EQ(life.trace().back(), (StreamTransition{P::resolving, E::fail, P::failed}));
}

}  // namespace
}  // namespace tavorin::capture
