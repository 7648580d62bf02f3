// The raw-input monitor against a real X server driven by xdotool: what every part of the application
// that watches the user's input (capture triggers, double tap, shelf, pins) stands on.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/x11/RawInputMonitor.h"
#include "platform/x11/X11HotKeyGrab.h"
#include "platform/x11/EventLoop.h"
#include "support/X11Session.h"

namespace tavorin::platform::x11 {
namespace {

using testing::pumpUntil;
using testing::X11Session;

// Everything a subscriber saw, in order.
struct Recorder {
    std::vector<RawInputEvent> events;
    RawInputSource::Subscription subscription;
    Recorder(RawInputSource& source, unsigned kinds)
        : subscription(source.subscribe(kinds, [this](const RawInputEvent& e) { events.push_back(e); })) {}

    std::vector<RawInputEvent> of(RawInputKind kind) const {
        std::vector<RawInputEvent> out;
        for (const auto& e : events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    bool sawKey(RawInputKind kind, std::uint32_t keysym) const {
        for (const auto& e : events)
            if (e.kind == kind && e.keysym == keysym) return true;
        return false;
    }
};

class RawInputMonitorX11 : public ::testing::Test {
protected:
    void SetUp() override { testing::coreApplication(); }
    X11Session session;
};

TEST_F(RawInputMonitorX11, KeysArriveOnceEachWithTheLayoutsSymbolTextAndModifiers) {
    RawInputMonitor monitor(session.display());
    ASSERT_TRUE(monitor.isAvailable());
    ASSERT_TRUE(monitor.hasKeymap());
    Recorder first(monitor, raw_input_kinds::keys);
    Recorder second(monitor, raw_input_kinds::all);

    session.xdotool({"key", "a"});
    session.xdotool({"key", "shift+a"});
    ASSERT_TRUE(pumpUntil([&] { return first.sawKey(RawInputKind::keyRelease, XKB_KEY_a); }));
    ASSERT_TRUE(pumpUntil([&] { return first.sawKey(RawInputKind::keyPress, XKB_KEY_A); }));
    ASSERT_TRUE(pumpUntil([&] { return first.of(RawInputKind::keyRelease).size() >= 3; }));

    const auto presses = first.of(RawInputKind::keyPress);
    ASSERT_EQ(presses.size(), 3u);  // a, Shift, A: once each, in order
    EXPECT_EQ(presses[0].text, "a");
    EXPECT_EQ(presses[0].modifierKey, ModifierKey::none);
    EXPECT_EQ(presses[1].keysym, std::uint32_t{XKB_KEY_Shift_L});
    EXPECT_EQ(presses[1].modifierKey, ModifierKey::shift);
    EXPECT_TRUE(presses[1].modifiers.shift);
    EXPECT_EQ(presses[2].code, presses[0].code);  // the same key…
    EXPECT_EQ(presses[2].text, "A");              // …gives its shifted symbol
    EXPECT_TRUE(presses[2].modifiers.shift);
    EXPECT_FALSE(presses[2].isRepeat);

    pumpUntil([&] { return second.events.size() >= first.events.size(); });
    ASSERT_EQ(second.events.size(), first.events.size());  // the other subscriber saw the same events
    for (std::size_t i = 0; i < first.events.size(); ++i) {
        EXPECT_EQ(second.events[i].kind, first.events[i].kind);
        EXPECT_EQ(second.events[i].code, first.events[i].code);
    }
    EXPECT_EQ(monitor.modifiers(), Modifiers{});
}

TEST_F(RawInputMonitorX11, HeldModifiersFollowTheKeysAndAltGrIsNotAlt) {
    RawInputMonitor monitor(session.display());
    Recorder keys(monitor, raw_input_kinds::keys);
    session.xdotool({"keydown", "alt"});
    ASSERT_TRUE(pumpUntil([&] { return monitor.modifiers().alt; }));
    session.xdotool({"keydown", "ctrl"});
    ASSERT_TRUE(pumpUntil([&] { return monitor.modifiers().control; }));
    EXPECT_TRUE(monitor.modifiers().alt);
    session.xdotool({"keyup", "alt"});
    ASSERT_TRUE(pumpUntil([&] { return !monitor.modifiers().alt; }));
    EXPECT_TRUE(monitor.modifiers().control);
    session.xdotool({"keyup", "ctrl"});
    ASSERT_TRUE(pumpUntil([&] { return monitor.modifiers() == Modifiers{}; }));

    session.xdotool({"keydown", "ISO_Level3_Shift"});
    ASSERT_TRUE(pumpUntil([&] { return monitor.modifiers().altGr; }));
    EXPECT_FALSE(monitor.modifiers().alt);
    session.xdotool({"keyup", "ISO_Level3_Shift"});
    ASSERT_TRUE(pumpUntil([&] { return !monitor.modifiers().altGr; }));
}

TEST_F(RawInputMonitorX11, ButtonsWheelStepsAndMotionOnlyWhileWanted) {
    RawInputMonitor monitor(session.display());
    Recorder buttons(monitor, raw_input_kinds::buttons | raw_input_kinds::keys);
    session.xdotool({"click", "1"});
    session.xdotool({"click", "5"});
    ASSERT_TRUE(pumpUntil([&] { return buttons.of(RawInputKind::buttonRelease).size() == 2; }));
    const auto presses = buttons.of(RawInputKind::buttonPress);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].code, 1u);
    EXPECT_FALSE(presses[0].isScroll());
    EXPECT_EQ(presses[1].code, 5u);
    EXPECT_TRUE(presses[1].isScroll());

    // Raw motion comes from device movement; xdotool's relative move is one (its absolute move warps the
    // pointer, which no device reports). Motion is selected while someone wants it, and again after a
    // time when nobody did.
    for (int round = 0; round < 2; ++round) {
        Recorder motion(monitor, raw_input_kinds::motion);
        session.xdotool({"mousemove_relative", "5", "5"});
        ASSERT_TRUE(pumpUntil([&] { return !motion.events.empty(); })) << "round " << round;
        motion.subscription.reset();
        session.xdotool({"mousemove_relative", "5", "5"});
        session.xdotool({"key", "b"});
        ASSERT_TRUE(pumpUntil([&] { return buttons.sawKey(RawInputKind::keyRelease, XKB_KEY_b); }));
        buttons.events.clear();
    }

    session.xdotool({"mousemove", "300", "200"});
    EXPECT_EQ(monitor.pointerPosition(), (RootPoint{300, 200}));
}

TEST_F(RawInputMonitorX11, KeysStillArriveWhileAnotherClientHoldsAGrab) {
    RawInputMonitor monitor(session.display());
    Recorder keys(monitor, raw_input_kinds::keys);
    X11HotKeyGrab grab(session.display());
    int pressed = 0;
    grab.setPressHandler([&](int) { ++pressed; });
    ASSERT_TRUE(grab.grab(KeyChord{XKB_KEY_space, key_modifiers::control}));
    session.xdotool({"key", "ctrl+space"});
    ASSERT_TRUE(pumpUntil([&] { return pressed == 1 && keys.sawKey(RawInputKind::keyRelease, XKB_KEY_space); }));
    EXPECT_TRUE(keys.sawKey(RawInputKind::keyPress, XKB_KEY_space));
}

TEST_F(RawInputMonitorX11, FollowsALayoutChange) {
    RawInputMonitor monitor(session.display());
    Recorder keys(monitor, raw_input_kinds::keys);
    int layouts = 0;
    QObject::connect(&monitor, &RawInputMonitor::keymapChanged, [&] { ++layouts; });
    // On a German layout the key right of T types z, not y.
    ASSERT_TRUE(testing::runCommand({"setxkbmap", "-display", session.display(), "de"}).ok());
    ASSERT_TRUE(pumpUntil([&] { return layouts > 0; }));
    session.xdotool({"key", "y"});
    ASSERT_TRUE(pumpUntil([&] { return !keys.of(RawInputKind::keyPress).empty(); }));
    // xdotool types the letter y, which the new layout keeps on the key that says Z on US keyboards.
    const auto press = keys.of(RawInputKind::keyPress).front();
    EXPECT_EQ(press.text, "y");
    EXPECT_EQ(press.code, 52u);  // the Z key of a US keyboard
}

TEST_F(RawInputMonitorX11, AServerThatGoesAwayEndsTheEventsWithoutACrash) {
    auto ownSession = std::make_unique<X11Session>(testing::X11SessionOptions{.windowManager = false});
    RawInputMonitor monitor(ownSession->display());
    ASSERT_TRUE(monitor.isAvailable());
    bool lost = false;
    QObject::connect(&monitor, &RawInputMonitor::connectionLost, [&] { lost = true; });
    ownSession.reset();
    ASSERT_TRUE(pumpUntil([&] { return lost; }));
    EXPECT_FALSE(monitor.isAvailable());
    EXPECT_EQ(monitor.pointerPosition(), std::nullopt);
}

TEST(RawInputMonitorWithoutDisplay, IsUnavailableAndDeliversNothing) {
    testing::coreApplication();
    RawInputMonitor monitor(":9999");  // no server there
    EXPECT_FALSE(monitor.isAvailable());
    EXPECT_EQ(monitor.pointerPosition(), std::nullopt);
    auto subscription = monitor.subscribe(raw_input_kinds::all, [](const RawInputEvent&) { FAIL(); });
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace tavorin::platform::x11
