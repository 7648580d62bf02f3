#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <vector>

#include <xkbcommon/xkbcommon-keysyms.h>

#include "shell/GlobalHotKeyManager.h"
#include "shell/QtTestSupport.h"
#include "shell/ShortcutPreset.h"
#include "util/SettingsStore.h"

namespace tavorin::shell {
namespace {

namespace mods = platform::x11::key_modifiers;
using platform::x11::KeyChord;

TEST(ShortcutPreset, TableKeepsItsNumbersAndAddsTheX11Chord) {
    struct Row {
        ShortcutPreset preset;
        std::string raw, title, symbol, x11Title;
        std::optional<CarbonBinding> carbon;
        std::optional<KeyChord> x11;
    };
    const std::vector<Row> rows = {
        {ShortcutPreset::controlSpace, "controlSpace", "Ctrl+Space", "⌃Space", "Ctrl+Space", CarbonBinding{49, 4096},
         KeyChord{XKB_KEY_space, mods::control}},
        {ShortcutPreset::commandShiftSpace, "commandShiftSpace", "Cmd+Shift+Space", "⌘⇧Space", "Super+Shift+Space",
         CarbonBinding{49, 768}, KeyChord{XKB_KEY_space, mods::super | mods::shift}},
        {ShortcutPreset::optionSpace, "optionSpace", "Opt+Space", "⌥Space", "Alt+Space", CarbonBinding{49, 2048},
         KeyChord{XKB_KEY_space, mods::alt}},
        {ShortcutPreset::off, "off", "Off", "Off", "Off", std::nullopt, std::nullopt},
    };
    ASSERT_EQ(kAllShortcutPresets.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(kAllShortcutPresets[i], r.preset) << "order of all presets";
        EXPECT_EQ(rawValue(r.preset), r.raw);
        EXPECT_EQ(title(r.preset), r.title);
        EXPECT_EQ(symbolLabel(r.preset), r.symbol);
        EXPECT_EQ(x11Title(r.preset), r.x11Title);
        EXPECT_EQ(carbonBinding(r.preset), r.carbon) << r.raw;
        EXPECT_EQ(x11Binding(r.preset), r.x11) << r.raw;
        EXPECT_EQ(shortcutPresetFromRawValue(r.raw), r.preset);
    }
    for (const char* other : {"CONTROLSPACE", "controlspace", "", " off", "optionSpace ", "cmd"})
        EXPECT_EQ(shortcutPresetFromRawValue(other), std::nullopt) << other;
}

// Records what the manager asks of the desktop, in order, and lets a test refuse chords or press them.
class FakeRegistrar final : public HotKeyRegistrar {
public:
    struct Log {
        std::vector<std::string> calls;
        std::vector<KeyChord> refused;
        HotKeyRegistrar::Handler handler;
    };
    explicit FakeRegistrar(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    bool installHandler(Handler handler) override {
        log_->calls.push_back("install");
        log_->handler = std::move(handler);
        return true;
    }
    void removeHandler() override {
        log_->calls.push_back("remove");
        log_->handler = nullptr;
    }
    std::optional<Registration> registerHotKey(const KeyChord& chord, HotKeyID id) override {
        std::string call = "register " + std::to_string(chord.modifiers) + " id " + std::to_string(id.id);
        if (std::find(log_->refused.begin(), log_->refused.end(), chord) != log_->refused.end()) {
            log_->calls.push_back(call + " refused");
            return std::nullopt;
        }
        log_->calls.push_back(call);
        return next_++;
    }
    void unregisterHotKey(Registration r) override { log_->calls.push_back("unregister " + std::to_string(r)); }

private:
    std::shared_ptr<Log> log_;
    Registration next_ = 1;
};

const std::string kCtrl = "register " + std::to_string(mods::control) + " id 1";
const std::string kAlt = "register " + std::to_string(mods::alt) + " id 1";

struct ManagerFixture : ::testing::Test {
    std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
    std::shared_ptr<FakeRegistrar::Log> log = std::make_shared<FakeRegistrar::Log>();
    int triggered = 0;

    std::unique_ptr<GlobalHotKeyManager> make() {
        testing::qtApplication();
        return std::make_unique<GlobalHotKeyManager>(settings, [this] { ++triggered; },
                                                     std::make_unique<FakeRegistrar>(log));
    }
};

TEST_F(ManagerFixture, StartsFromTheStoredPresetAndFallsBackToControlSpace) {
    struct Case {
        std::optional<std::string> stored;
        ShortcutPreset preset;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {std::nullopt, ShortcutPreset::controlSpace, {"install", kCtrl}},
        {"optionSpace", ShortcutPreset::optionSpace, {"install", kAlt}},
        {"off", ShortcutPreset::off, {"install"}},  // the handler even without a hot key
        {"CONTROLSPACE", ShortcutPreset::controlSpace, {"install", kCtrl}},
        {"something else", ShortcutPreset::controlSpace, {"install", kCtrl}},
    };
    for (const Case& c : cases) {
        settings->remove(GlobalHotKeyManager::kPresetKey);
        if (c.stored) settings->setString(GlobalHotKeyManager::kPresetKey, *c.stored);
        log->calls.clear();
        auto manager = make();
        EXPECT_EQ(manager->currentPreset(), c.preset) << c.stored.value_or("(none)");
        EXPECT_EQ(log->calls, c.calls) << c.stored.value_or("(none)");
        // Reading never rewrites: an unknown value stays until the user picks a preset.
        EXPECT_EQ(settings->getString(GlobalHotKeyManager::kPresetKey), c.stored);
    }
}

TEST_F(ManagerFixture, SwitchingPresetsReleasesTheOldChordFirstAndStoresTheNewOne) {
    auto manager = make();
    std::vector<ShortcutPreset> announced;
    QObject::connect(manager.get(), &GlobalHotKeyManager::currentPresetChanged,
                     [&](ShortcutPreset p) { announced.push_back(p); });
    log->calls.clear();

    manager->setPreset(ShortcutPreset::optionSpace);
    EXPECT_EQ(log->calls, (std::vector<std::string>{"unregister 1", kAlt}));
    EXPECT_EQ(settings->getString(GlobalHotKeyManager::kPresetKey), "optionSpace");

    log->calls.clear();
    settings->remove(GlobalHotKeyManager::kPresetKey);
    manager->setPreset(ShortcutPreset::optionSpace);  // in force and registered: nothing at all
    EXPECT_TRUE(log->calls.empty());
    EXPECT_FALSE(settings->contains(GlobalHotKeyManager::kPresetKey));

    manager->setPreset(ShortcutPreset::off);
    EXPECT_EQ(log->calls, (std::vector<std::string>{"unregister 2"}));  // the handler stays
    EXPECT_FALSE(manager->isRegistered());
    log->calls.clear();
    manager->setPreset(ShortcutPreset::off);
    EXPECT_TRUE(log->calls.empty());
    EXPECT_EQ(announced, (std::vector<ShortcutPreset>{ShortcutPreset::optionSpace, ShortcutPreset::off}));
}

TEST_F(ManagerFixture, ARefusedChordLeavesNoHotKeyAndChoosingItAgainRetries) {
    log->refused.push_back(*x11Binding(ShortcutPreset::controlSpace));  // another program holds Ctrl+Space
    auto manager = make();
    EXPECT_EQ(log->calls, (std::vector<std::string>{"install", kCtrl + " refused"}));
    EXPECT_FALSE(manager->isRegistered());
    EXPECT_EQ(manager->currentPreset(), ShortcutPreset::controlSpace);

    bool registeredSignal = false;
    QObject::connect(manager.get(), &GlobalHotKeyManager::registrationChanged, [&](bool r) { registeredSignal = r; });
    log->refused.clear();  // the other program let go
    log->calls.clear();
    manager->setPreset(ShortcutPreset::controlSpace);
    EXPECT_EQ(log->calls, (std::vector<std::string>{kCtrl}));
    EXPECT_TRUE(manager->isRegistered());
    EXPECT_TRUE(registeredSignal);
    EXPECT_EQ(settings->getString(GlobalHotKeyManager::kPresetKey), "controlSpace");  // stored again
}

TEST_F(ManagerFixture, UnregisterRemovesBothAndALaterPresetInstallsTheHandlerBeforeRegistering) {
    auto manager = make();
    log->calls.clear();
    manager->unregister();
    EXPECT_EQ(log->calls, (std::vector<std::string>{"unregister 1", "remove"}));
    EXPECT_FALSE(manager->hasHandler());
    log->calls.clear();
    manager->setPreset(ShortcutPreset::optionSpace);
    EXPECT_EQ(log->calls, (std::vector<std::string>{"install", kAlt}));
    manager->unregister();
    log->calls.clear();
    manager.reset();  // destruction leaves the desktop alone
    EXPECT_TRUE(log->calls.empty());
}

TEST_F(ManagerFixture, APressTriggersAfterItIsHandledAndOnlyForIdOne) {
    auto manager = make();
    ASSERT_TRUE(log->handler);
    EXPECT_EQ(log->handler(HotKeyID{kTavorinHotKeyID.signature, 2}), kHotKeyNotHandled);
    EXPECT_EQ(log->handler(std::nullopt), kHotKeyNotHandled);
    // The signature is not compared, only the id.
    EXPECT_EQ(log->handler(HotKeyID{0, 1}), kHotKeyHandled);
    EXPECT_EQ(log->handler(kTavorinHotKeyID), kHotKeyHandled);
    EXPECT_EQ(triggered, 0);  // not from inside the handler
    QCoreApplication::processEvents();
    EXPECT_EQ(triggered, 2);

    EXPECT_EQ(log->handler(kTavorinHotKeyID), kHotKeyHandled);
    manager.reset();  // gone before the queued trigger runs: nothing happens
    QCoreApplication::processEvents();
    EXPECT_EQ(triggered, 2);
}

}  // namespace
}  // namespace tavorin::shell
