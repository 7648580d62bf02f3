#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/x11/RawInput.h"
#include "platform/x11/X11HotKeyGrab.h"

namespace tavorin::platform::x11 {
namespace {

// A source the test drives by hand, recording what the X11 monitor would be asked to select.
class HandSource final : public RawInputSource {
public:
    bool isAvailable() const override { return true; }
    std::optional<RootPoint> pointerPosition() override { return std::nullopt; }
    Modifiers modifiers() const override { return {}; }
    void send(RawInputKind kind, std::uint32_t code = 0) {
        RawInputEvent e;
        e.kind = kind;
        e.code = code;
        deliver(e);
    }
    using RawInputSource::subscribedKinds;
    std::vector<unsigned> kindChanges;

private:
    void subscribedKindsChanged(unsigned kinds) override { kindChanges.push_back(kinds); }
};

TEST(RawInputSource, EachSubscriberGetsEachEventOfItsKindsOnceInOrder) {
    HandSource source;
    std::vector<std::string> seen;
    auto keys = source.subscribe(raw_input_kinds::keys, [&](const RawInputEvent& e) {
        seen.push_back("keys:" + std::to_string(e.code));
    });
    auto everything = source.subscribe(raw_input_kinds::all, [&](const RawInputEvent& e) {
        seen.push_back("all:" + std::to_string(e.code));
    });
    source.send(RawInputKind::keyPress, 38);
    source.send(RawInputKind::buttonPress, 1);
    source.send(RawInputKind::motion);
    EXPECT_EQ(seen, (std::vector<std::string>{"keys:38", "all:38", "all:1", "all:0"}));
}

TEST(RawInputSource, SubscriptionsMadeOrEndedDuringADeliveryTakeEffectAtOnceAndSafely) {
    HandSource source;
    std::vector<std::string> seen;
    RawInputSource::Subscription late, second, self;
    auto first = source.subscribe(raw_input_kinds::keys, [&](const RawInputEvent&) {
        seen.push_back("first");
        // Ends the second before its turn and adds one that must wait for the next event.
        second.reset();
        if (!late.isActive())
            late = source.subscribe(raw_input_kinds::keys, [&](const RawInputEvent&) { seen.push_back("late"); });
    });
    second = source.subscribe(raw_input_kinds::keys, [&](const RawInputEvent&) { seen.push_back("second"); });
    self = source.subscribe(raw_input_kinds::keys, [&](const RawInputEvent&) {
        seen.push_back("self");
        self.reset();  // unsubscribing from inside its own handler
    });
    source.send(RawInputKind::keyPress);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "self"}));
    seen.clear();
    source.send(RawInputKind::keyRelease);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "late"}));
}

TEST(RawInputSource, MotionIsAskedForOnlyWhileSomeoneWantsIt) {
    HandSource source;
    auto keys = source.subscribe(raw_input_kinds::keys | raw_input_kinds::buttons, [](const RawInputEvent&) {});
    {
        auto motion = source.subscribe(raw_input_kinds::motion, [](const RawInputEvent&) {});
        auto motionToo = source.subscribe(raw_input_kinds::motion, [](const RawInputEvent&) {});
        EXPECT_TRUE(source.subscribedKinds() & raw_input_kinds::motion);
    }
    EXPECT_EQ(source.subscribedKinds(), raw_input_kinds::keys | raw_input_kinds::buttons);
    const unsigned kb = raw_input_kinds::keys | raw_input_kinds::buttons;
    EXPECT_EQ(source.kindChanges, (std::vector<unsigned>{kb, raw_input_kinds::all, kb}));
}

TEST(RawInputSource, ASubscriptionMayOutliveItsSource) {
    RawInputSource::Subscription kept;
    {
        HandSource source;
        kept = source.subscribe(raw_input_kinds::all, [](const RawInputEvent&) {});
        EXPECT_TRUE(kept.isActive());
    }
    EXPECT_FALSE(kept.isActive());
    kept.reset();  // nothing to touch any more
}

TEST(KeyTracker, DerivesModifiersFromTheKeysHeld) {
    KeyTracker keys;
    EXPECT_FALSE(keys.press(64, ModifierKey::alt));
    EXPECT_TRUE(keys.press(64, ModifierKey::alt));  // a repeat
    EXPECT_FALSE(keys.press(108, ModifierKey::alt));
    keys.release(64);
    EXPECT_TRUE(keys.modifiers().alt);  // the other Alt is still down
    keys.release(108);
    EXPECT_EQ(keys.modifiers(), Modifiers{});
    keys.press(66, ModifierKey::capsLock);  // locks are not held modifiers
    keys.press(92, ModifierKey::altGr);
    keys.press(37, ModifierKey::control);
    EXPECT_EQ(keys.modifiers(), (Modifiers{.control = true, .altGr = true}));
    // A new layout gives keycode 92 another role while it is held.
    keys.reassignRoles([](std::uint32_t keycode) { return keycode == 92 ? ModifierKey::alt : ModifierKey::none; });
    EXPECT_EQ(keys.modifiers(), (Modifiers{.alt = true}));
    keys.clear();
    EXPECT_FALSE(keys.isDown(92));
}

TEST(ModifierKeyForKeysym, NamesEachModifierRole) {
    const std::vector<std::pair<std::uint32_t, ModifierKey>> cases = {
        {XKB_KEY_Shift_L, ModifierKey::shift},          {XKB_KEY_Control_R, ModifierKey::control},
        {XKB_KEY_Alt_L, ModifierKey::alt},              {XKB_KEY_Alt_R, ModifierKey::alt},
        {XKB_KEY_Meta_L, ModifierKey::alt},             {XKB_KEY_Super_L, ModifierKey::super},
        {XKB_KEY_Hyper_R, ModifierKey::super},          {XKB_KEY_ISO_Level3_Shift, ModifierKey::altGr},
        {XKB_KEY_Mode_switch, ModifierKey::altGr},      {XKB_KEY_Caps_Lock, ModifierKey::capsLock},
        {XKB_KEY_Num_Lock, ModifierKey::numLock},       {XKB_KEY_a, ModifierKey::none},
        {XKB_KEY_space, ModifierKey::none},
    };
    for (auto [keysym, role] : cases) EXPECT_EQ(modifierKeyForKeysym(keysym), role) << std::hex << keysym;
}

// A small core mapping: keycodes 8..15, two symbols each; Alt on Mod1, Num Lock on Mod2, Super on Mod4.
CoreKeyboardMapping smallMapping() {
    CoreKeyboardMapping m;
    m.minKeycode = 8;
    m.keysymsPerKeycode = 2;
    m.keysyms = {
        XKB_KEY_space, XKB_KEY_space,      // 8
        XKB_KEY_Alt_L, XKB_KEY_Meta_L,     // 9
        XKB_KEY_Num_Lock, 0,               // 10
        XKB_KEY_Super_L, 0,                // 11
        XKB_KEY_a, XKB_KEY_A,              // 12
        XKB_KEY_KP_Space, XKB_KEY_space,   // 13: gives space when shifted
        XKB_KEY_Shift_L, 0,                // 14
        XKB_KEY_Control_L, 0,              // 15
    };
    m.keycodesPerModifier = 1;
    m.modifierKeycodes = {14, 0, 15, 9, 10, 0, 11, 0};  // Shift, Lock, Control, Mod1..Mod5
    return m;
}

TEST(CoreKeyboardMapping, FindsKeysAndTheModifierBitsOfThisServer) {
    const CoreKeyboardMapping m = smallMapping();
    EXPECT_EQ(m.keycodesFor(XKB_KEY_space), (std::vector<std::uint8_t>{8, 13}));
    EXPECT_TRUE(m.keycodesFor(XKB_KEY_F1).empty());
    EXPECT_EQ(m.maskFor(key_modifiers::control), XCB_MOD_MASK_CONTROL);
    EXPECT_EQ(m.maskFor(key_modifiers::alt), XCB_MOD_MASK_1);
    EXPECT_EQ(m.maskFor(key_modifiers::super | key_modifiers::shift), XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT);
    EXPECT_EQ(m.numLockMask(), XCB_MOD_MASK_2);
    EXPECT_EQ(m.lockVariants(XCB_MOD_MASK_CONTROL),
              (std::vector<std::uint16_t>{XCB_MOD_MASK_CONTROL, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK,
                                          XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_2,
                                          XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2}));

    CoreKeyboardMapping bare = m;
    bare.modifierKeycodes = {14, 0, 15, 0, 0, 0, 0, 0};  // no Alt, Super or Num Lock on any bit
    EXPECT_EQ(bare.maskFor(key_modifiers::alt), std::nullopt);
    EXPECT_EQ(bare.maskFor(key_modifiers::super), std::nullopt);
    EXPECT_EQ(bare.lockVariants(0), (std::vector<std::uint16_t>{0, XCB_MOD_MASK_LOCK}));
}

}  // namespace
}  // namespace tavorin::platform::x11
