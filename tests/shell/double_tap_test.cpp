#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <vector>

#include "platform/x11/RawInput.h"
#include "shell/DoubleTapStateMachine.h"
#include "shell/ModifierDoubleTapDetector.h"
#include "util/SettingsStore.h"

namespace tavorin::shell {
namespace {

// ---- the decision, on synthetic modifier changes ----

// One modifier change: 'A' Alt down, 'a' Alt up, 'S' Shift added (Alt as given), 's' Shift gone (Alt as
// given). `idle` is the seconds since the last key or click at that moment (1e9: none for ages).
struct Change {
    char what;
    double t;
    double idle = 1e9;
    bool alt = false;  // for S/s: whether Alt is still held
};

struct TimingCase {
    std::string name;
    std::vector<Change> changes;
    std::vector<bool> expected;  // the machine's answer after each change
};

std::vector<bool> run(DoubleTapStateMachine& machine, const std::vector<Change>& changes) {
    std::vector<bool> answers;
    for (const Change& c : changes) {
        bool alt = false, disqualifying = false;
        switch (c.what) {
            case 'A': alt = true; break;
            case 'a': alt = false; break;
            case 'S': alt = c.alt; disqualifying = true; break;
            case 's': alt = c.alt; disqualifying = false; break;
        }
        answers.push_back(machine.processFlagsChanged(alt, disqualifying, c.t, c.idle));
    }
    return answers;
}

TEST(DoubleTapStateMachine, DecidesEachTimingCase) {
    const std::vector<TimingCase> cases = {
        {"two quick clean taps fire on the second release",
         {{'A', 10.000}, {'a', 10.100}, {'A', 10.200}, {'a', 10.300}},
         {false, false, false, true}},
        {"a release gap of 0.29 s is too slow",
         {{'A', 10.000}, {'a', 10.100}, {'A', 10.200}, {'a', 10.390}},
         {false, false, false, false}},
        {"a too slow second tap becomes the first of the next pair",
         {{'A', 10.000}, {'a', 10.100}, {'A', 10.200}, {'a', 10.390}, {'A', 10.450}, {'a', 10.500}},
         {false, false, false, false, false, true}},
        {"a release gap just under 0.28 s still counts",
         {{'A', 10.150}, {'a', 10.250}, {'A', 10.400}, {'a', 10.529}},
         {false, false, false, true}},
        {"a hold of 0.21 s is a tap",
         {{'A', 10.000}, {'a', 10.210}, {'A', 10.300}, {'a', 10.400}},
         {false, false, false, true}},
        {"a hold of 0.23 s is not a tap and drops the pending first tap",
         {{'A', 10.000}, {'a', 10.100}, {'A', 10.150}, {'a', 10.380}, {'A', 10.400}, {'a', 10.450}},
         {false, false, false, false, false, false}},
        {"Shift during the tap cancels it; Shift's release changes nothing afterwards",
         {{'A', 10.000}, {'S', 10.030, 1e9, true}, {'S', 10.060, 1e9, false}, {'s', 10.090, 1e9, false},
          {'A', 10.150}, {'a', 10.200}},
         {false, false, false, false, false, false}},
        {"a click during the tap (Alt+click) cancels it and the pending first tap",
         {{'A', 9.900}, {'a', 9.950}, {'A', 10.000}, {'a', 10.100, 0.05}, {'A', 10.150}, {'a', 10.200, 0.15}},
         {false, false, false, false, false, false}},
        {"a key 15 ms or more before the press does not cancel",
         {{'A', 10.000}, {'a', 10.100}, {'A', 10.200}, {'a', 10.300, 0.1 + 0.0151}},
         {false, false, false, true}},
        {"a key just inside the 15 ms margin cancels",
         {{'A', 10.000}, {'a', 10.100}, {'A', 10.200}, {'a', 10.300, 0.11}},
         {false, false, false, false}},
        {"a key between the taps, well before the second press, keeps the pair",
         {{'A', 10.000}, {'a', 10.100}, {'A', 10.250}, {'a', 10.300, 0.1}},
         {false, false, false, true}},
        {"a release never seen pressed does nothing",
         {{'a', 10.000}, {'A', 10.100}, {'a', 10.200}},
         {false, false, false}},
        {"a triple tap fires once, on the second release",
         {{'A', 10.000}, {'a', 10.050}, {'A', 10.100}, {'a', 10.150}, {'A', 10.200}, {'a', 10.250}},
         {false, false, false, true, false, false}},
        {"Alt reported down again (the other Alt key) does not restart the hold",
         {{'A', 10.000}, {'A', 10.150}, {'a', 10.230}, {'A', 10.300}, {'a', 10.350}},
         {false, false, false, false, false}},
        {"a stale pending tap is not aged out but replaced by the next clean tap",
         {{'A', 10.000}, {'a', 10.100}, {'A', 99.000}, {'a', 99.100}, {'A', 99.200}, {'a', 99.300}},
         {false, false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        DoubleTapStateMachine machine;
        EXPECT_EQ(run(machine, c.changes), c.expected) << c.name;
    }
}

TEST(DoubleTapStateMachine, ResetForgetsEverything) {
    DoubleTapStateMachine machine;
    run(machine, {{'A', 10.0}, {'a', 10.1}, {'A', 10.2}});
    EXPECT_NE(machine, DoubleTapStateMachine{});
    machine.reset();
    EXPECT_EQ(machine, DoubleTapStateMachine{});
    EXPECT_FALSE(machine.processFlagsChanged(false, false, 10.3, 1e9));  // the release it never saw
}

// ---- the detector over a raw-input source ----

using platform::x11::ModifierKey;
using platform::x11::RawInputEvent;
using platform::x11::RawInputKind;

// A raw-input source the test feeds by hand, deriving modifiers as the X11 monitor does.
class ScriptedSource final : public platform::x11::RawInputSource {
public:
    bool isAvailable() const override { return true; }
    std::optional<platform::x11::RootPoint> pointerPosition() override { return std::nullopt; }
    platform::x11::Modifiers modifiers() const override { return keys_.modifiers(); }

    void key(bool press, std::uint32_t keycode, ModifierKey role) {
        RawInputEvent e;
        e.kind = press ? RawInputKind::keyPress : RawInputKind::keyRelease;
        e.code = keycode;
        e.modifierKey = role;
        if (press) e.isRepeat = keys_.press(keycode, role);
        else keys_.release(keycode);
        e.modifiers = keys_.modifiers();
        deliver(e);
    }
    void button(std::uint32_t number) {
        for (RawInputKind kind : {RawInputKind::buttonPress, RawInputKind::buttonRelease}) {
            RawInputEvent e;
            e.kind = kind;
            e.code = number;
            e.modifiers = keys_.modifiers();
            deliver(e);
        }
    }

private:
    platform::x11::KeyTracker keys_;
};

constexpr std::uint32_t kAltL = 64, kAltR = 108, kAltGr = 92, kShift = 50, kLetterA = 38, kSuper = 133;

struct DetectorFixture : ::testing::Test {
    std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
    ScriptedSource source;
    double now = 100.0;
    int fired = 0;
    std::unique_ptr<ModifierDoubleTapDetector> detector;

    void make() {
        detector = std::make_unique<ModifierDoubleTapDetector>(
            settings, &source, [this] { ++fired; }, [this] { return now; });
    }
    void at(double t) { now = t; }
    // A clean tap of the given key: down at t, up at t + 0.1.
    void tap(std::uint32_t keycode, ModifierKey role, double t) {
        at(t);
        source.key(true, keycode, role);
        at(t + 0.1);
        source.key(false, keycode, role);
    }
};

TEST_F(DetectorFixture, TwoAltTapsFireOnceAndEitherAltKeyCounts) {
    make();
    tap(kAltL, ModifierKey::alt, 100.0);
    tap(kAltR, ModifierKey::alt, 100.2);
    EXPECT_EQ(fired, 1);
    tap(kAltL, ModifierKey::alt, 100.4);  // the third tap starts a new pair
    EXPECT_EQ(fired, 1);
}

TEST_F(DetectorFixture, TheAltPressItselfIsNotALastKeyButALetterOrClickDuringTheTapIs) {
    make();
    tap(kAltL, ModifierKey::alt, 100.0);
    // Alt+a: the letter pressed while Alt is held makes the release no tap.
    at(100.2);
    source.key(true, kAltL, ModifierKey::alt);
    at(100.25);
    source.key(true, kLetterA, ModifierKey::none);
    source.key(false, kLetterA, ModifierKey::none);
    at(100.3);
    source.key(false, kAltL, ModifierKey::alt);
    EXPECT_EQ(fired, 0);
    // Alt+click, and Alt+wheel step, likewise.
    for (std::uint32_t button : {1u, 2u, 3u, 4u}) {
        tap(kAltL, ModifierKey::alt, 101.0 + button);
        at(101.2 + button);
        source.key(true, kAltL, ModifierKey::alt);
        at(101.25 + button);
        source.button(button);
        at(101.3 + button);
        source.key(false, kAltL, ModifierKey::alt);
        EXPECT_EQ(fired, 0) << "button " << button;
    }
}

TEST_F(DetectorFixture, AltGrNeverTapsAndCancelsLikeShiftAndSuperDo) {
    make();
    tap(kAltGr, ModifierKey::altGr, 100.0);
    tap(kAltGr, ModifierKey::altGr, 100.2);
    EXPECT_EQ(fired, 0);
    for (auto [keycode, role] : {std::pair{kAltGr, ModifierKey::altGr}, std::pair{kShift, ModifierKey::shift},
                                 std::pair{kSuper, ModifierKey::super}}) {
        const double t = now + 1.0;
        tap(kAltL, ModifierKey::alt, t);
        at(t + 0.2);
        source.key(true, kAltL, ModifierKey::alt);
        at(t + 0.22);
        source.key(true, keycode, role);
        source.key(false, keycode, role);
        at(t + 0.3);
        source.key(false, kAltL, ModifierKey::alt);
        EXPECT_EQ(fired, 0) << static_cast<int>(role);
    }
}

TEST_F(DetectorFixture, EnabledIsStoredOnEveryAssignmentAndStartsFromAClearedMachine) {
    make();
    EXPECT_TRUE(detector->isEnabled());                             // never stored: enabled
    EXPECT_FALSE(settings->contains(ModifierDoubleTapDetector::kEnabledKey));  // and not written back
    int changes = 0;
    QObject::connect(detector.get(), &ModifierDoubleTapDetector::isEnabledChanged, [&] { ++changes; });

    tap(kAltL, ModifierKey::alt, 100.0);  // a pending first tap…
    detector->setEnabled(true);           // …cleared by an unchanged assignment, which is still stored
    EXPECT_EQ(settings->getBool(ModifierDoubleTapDetector::kEnabledKey), true);
    EXPECT_EQ(changes, 0);
    tap(kAltL, ModifierKey::alt, 100.2);
    EXPECT_EQ(fired, 0);

    detector->setEnabled(false);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(settings->getBool(ModifierDoubleTapDetector::kEnabledKey), false);
    tap(kAltL, ModifierKey::alt, 101.0);
    tap(kAltL, ModifierKey::alt, 101.2);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(detector->isListening());  // switched off, still subscribed

    detector->setEnabled(true);
    tap(kAltL, ModifierKey::alt, 102.0);
    tap(kAltL, ModifierKey::alt, 102.2);
    EXPECT_EQ(fired, 1);

    settings->setBool(ModifierDoubleTapDetector::kEnabledKey, false);
    make();
    EXPECT_FALSE(detector->isEnabled());
}

TEST_F(DetectorFixture, StopUnsubscribesAndANullSourceDeliversNothing) {
    make();
    tap(kAltL, ModifierKey::alt, 100.0);
    detector->stop();
    EXPECT_FALSE(detector->isListening());
    tap(kAltL, ModifierKey::alt, 100.2);
    EXPECT_EQ(fired, 0);

    ModifierDoubleTapDetector withoutSource(settings, nullptr, [this] { ++fired; }, [this] { return now; });
    EXPECT_FALSE(withoutSource.isListening());
}

}  // namespace
}  // namespace tavorin::shell
