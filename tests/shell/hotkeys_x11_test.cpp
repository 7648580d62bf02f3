// The hot key and the Alt double tap on a real X server, pressed with xdotool as a person would.
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <string>
#include <vector>

#include "platform/x11/RawInputMonitor.h"
#include "platform/x11/X11HotKeyGrab.h"
#include "shell/GlobalHotKeyManager.h"
#include "shell/ModifierDoubleTapDetector.h"
#include "shell/QtTestSupport.h"
#include "support/X11Session.h"
#include "util/SettingsStore.h"

namespace tavorin::shell {
namespace {

using platform::x11::KeyChord;
using platform::x11::X11HotKeyGrab;
using testing::X11Session;
using testing::X11SessionOptions;

bool pumpUntil(const std::function<bool()>& done) { return testing::processEventsUntil(done); }

// Another program on the desktop that wants a chord too, with its own connection.
struct OtherClient {
    X11HotKeyGrab grab;
    int presses = 0;
    explicit OtherClient(const std::string& display) : grab(display) {
        grab.setPressHandler([this](int) { ++presses; });
    }
};

struct HotKeyX11 : ::testing::Test {
    void SetUp() override { testing::qtApplication(); }
    std::unique_ptr<GlobalHotKeyManager> make(X11Session& session) {
        return std::make_unique<GlobalHotKeyManager>(settings, [this] { ++triggered; },
                                                     makeX11HotKeyRegistrar(session.display()));
    }
    std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
    int triggered = 0;
};

TEST_F(HotKeyX11, CtrlSpaceTriggersWhateverTheLocksUntilThePresetIsSwitchedOff) {
    X11Session session;
    auto manager = make(session);
    ASSERT_TRUE(manager->isRegistered());

    session.xdotool({"key", "ctrl+space"});
    ASSERT_TRUE(pumpUntil([&] { return triggered == 1; }));
    // Caps Lock and Num Lock on: still the same chord.
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        session.xdotool({"key", lock});
        session.xdotool({"key", "ctrl+space"});
        const int expected = triggered + 1;
        EXPECT_TRUE(pumpUntil([&] { return triggered == expected; })) << lock;
        session.xdotool({"key", lock});
    }
    const int before = triggered;

    manager->setPreset(ShortcutPreset::off);
    EXPECT_FALSE(manager->isRegistered());
    EXPECT_EQ(settings->getString(GlobalHotKeyManager::kPresetKey), "off");
    // The chord is free again: another program may take it, and the next press is its, not ours.
    OtherClient other(session.display());
    ASSERT_TRUE(other.grab.grab(KeyChord{XKB_KEY_space, platform::x11::key_modifiers::control}));
    session.xdotool({"key", "ctrl+space"});
    ASSERT_TRUE(pumpUntil([&] { return other.presses == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(triggered, before);
}

TEST_F(HotKeyX11, EachPresetFiresOnItsOwnChord) {
    X11Session session(X11SessionOptions{.windowManager = false});  // openbox keeps Alt+Space for itself
    auto manager = make(session);
    const std::vector<std::pair<ShortcutPreset, std::string>> chords = {
        {ShortcutPreset::controlSpace, "ctrl+space"},
        {ShortcutPreset::commandShiftSpace, "super+shift+space"},
        {ShortcutPreset::optionSpace, "alt+space"},
    };
    std::string previous;
    for (const auto& [preset, keys] : chords) {
        manager->setPreset(preset);
        ASSERT_TRUE(manager->isRegistered()) << keys;
        // The previous chord is no longer ours: only the new one counts.
        if (!previous.empty()) session.xdotool({"key", previous});
        const int expected = triggered + 1;
        session.xdotool({"key", keys});
        EXPECT_TRUE(pumpUntil([&] { return triggered >= expected; })) << keys;
        QCoreApplication::processEvents();
        EXPECT_EQ(triggered, expected) << keys;
        previous = keys;
    }
}

TEST_F(HotKeyX11, AChordAnotherClientHoldsIsAFailedRegistrationRetriedOnTheNextChoice) {
    X11Session session;
    auto other = std::make_unique<OtherClient>(session.display());
    const auto held = other->grab.grab(KeyChord{XKB_KEY_space, platform::x11::key_modifiers::control});
    ASSERT_TRUE(held);
    auto manager = make(session);
    EXPECT_FALSE(manager->isRegistered());
    EXPECT_EQ(manager->currentPreset(), ShortcutPreset::controlSpace);
    // Alt+Space belongs to the window manager (openbox's window menu).
    manager->setPreset(ShortcutPreset::optionSpace);
    EXPECT_FALSE(manager->isRegistered());

    other->grab.ungrab(*held);  // the other program lets go
    manager->setPreset(ShortcutPreset::controlSpace);
    ASSERT_TRUE(manager->isRegistered());
    session.xdotool({"key", "ctrl+space"});
    EXPECT_TRUE(pumpUntil([&] { return triggered == 1; }));
}

// ---- the double tap ----

struct DoubleTapX11 : ::testing::Test {
    void SetUp() override {
        testing::qtApplication();
        monitor = std::make_unique<platform::x11::RawInputMonitor>(session.display());
        ASSERT_TRUE(monitor->isAvailable());
        probe = monitor->subscribe(platform::x11::raw_input_kinds::keys | platform::x11::raw_input_kinds::buttons,
                                   [this](const platform::x11::RawInputEvent& e) {
                                       if (e.kind == platform::x11::RawInputKind::keyRelease) ++releases;
                                       if (e.kind == platform::x11::RawInputKind::keyPress) ++presses;
                                       if (e.kind == platform::x11::RawInputKind::buttonRelease) ++clicks;
                                   });
        detector = std::make_unique<ModifierDoubleTapDetector>(
            settings, monitor.get(), [this] { ++fired; }, [this] { return now; });
    }

    // Runs xdotool with the detector's clock at `t` and waits until the monitor delivered what it did.
    void at(double t, std::vector<std::string> args) {
        now = t;
        const int p = presses, r = releases, c = clicks;
        const std::string verb = args.front();
        session.xdotool(args);
        ASSERT_TRUE(pumpUntil([&] {
            if (verb == "keydown") return presses > p;
            if (verb == "keyup") return releases > r;
            return clicks > c;
        })) << verb;
    }
    void tap(double t) {
        at(t, {"keydown", "alt"});
        at(t + 0.1, {"keyup", "alt"});
    }

    X11Session session;
    std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
    std::unique_ptr<platform::x11::RawInputMonitor> monitor;
    platform::x11::RawInputSource::Subscription probe;
    std::unique_ptr<ModifierDoubleTapDetector> detector;
    double now = 100.0;
    int fired = 0, presses = 0, releases = 0, clicks = 0;
};

TEST_F(DoubleTapX11, TwoQuickAltTapsFireOnce) {
    tap(100.0);
    tap(100.2);
    EXPECT_EQ(fired, 1);
    tap(100.4);  // a third tap starts a new pair
    EXPECT_EQ(fired, 1);
}

TEST_F(DoubleTapX11, ASlowPairDoesNotFire) {
    tap(100.0);
    tap(100.5);  // released 0.5 s after the first release
    EXPECT_EQ(fired, 0);
}

TEST_F(DoubleTapX11, AltClickDoesNotFire) {
    tap(100.0);
    at(100.2, {"keydown", "alt"});
    at(100.25, {"click", "1"});
    at(100.3, {"keyup", "alt"});
    tap(100.4);  // the click also dropped the first tap: this is the first of a new pair
    EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace tavorin::shell
