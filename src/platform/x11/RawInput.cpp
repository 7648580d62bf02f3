#include "platform/x11/RawInput.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <utility>

namespace tavorin::platform::x11 {

unsigned kindBit(RawInputKind kind) {
    switch (kind) {
        case RawInputKind::keyPress:
        case RawInputKind::keyRelease:
            return raw_input_kinds::keys;
        case RawInputKind::buttonPress:
        case RawInputKind::buttonRelease:
            return raw_input_kinds::buttons;
        case RawInputKind::motion:
            return raw_input_kinds::motion;
    }
    return 0;
}

ModifierKey modifierKeyForKeysym(std::uint32_t keysym) {
    switch (keysym) {
        case XKB_KEY_Shift_L:
        case XKB_KEY_Shift_R:
            return ModifierKey::shift;
        case XKB_KEY_Control_L:
        case XKB_KEY_Control_R:
            return ModifierKey::control;
        // Meta is what Shift+Alt gives on most layouts: the same key, still Alt.
        case XKB_KEY_Alt_L:
        case XKB_KEY_Alt_R:
        case XKB_KEY_Meta_L:
        case XKB_KEY_Meta_R:
            return ModifierKey::alt;
        case XKB_KEY_Super_L:
        case XKB_KEY_Super_R:
        case XKB_KEY_Hyper_L:
        case XKB_KEY_Hyper_R:
            return ModifierKey::super;
        case XKB_KEY_ISO_Level3_Shift:
        case XKB_KEY_ISO_Level3_Latch:
        case XKB_KEY_ISO_Level3_Lock:
        case XKB_KEY_ISO_Level5_Shift:
        case XKB_KEY_ISO_Level5_Latch:
        case XKB_KEY_ISO_Level5_Lock:
        case XKB_KEY_Mode_switch:
            return ModifierKey::altGr;
        case XKB_KEY_Caps_Lock:
        case XKB_KEY_Shift_Lock:
            return ModifierKey::capsLock;
        case XKB_KEY_Num_Lock:
            return ModifierKey::numLock;
        default:
            return ModifierKey::none;
    }
}

bool KeyTracker::press(std::uint32_t keycode, ModifierKey role) {
    if (keycode >= down_.size()) return false;
    if (down_.test(keycode)) return true;
    down_.set(keycode);
    if (role != ModifierKey::none) heldModifiers_.emplace_back(keycode, role);
    return false;
}

void KeyTracker::release(std::uint32_t keycode) {
    if (keycode >= down_.size()) return;
    down_.reset(keycode);
    std::erase_if(heldModifiers_, [keycode](const auto& held) { return held.first == keycode; });
}

void KeyTracker::clear() {
    down_.reset();
    heldModifiers_.clear();
}

void KeyTracker::reassignRoles(const std::function<ModifierKey(std::uint32_t)>& roleOf) {
    heldModifiers_.clear();
    for (std::uint32_t keycode = 0; keycode < down_.size(); ++keycode) {
        if (!down_.test(keycode)) continue;
        if (const ModifierKey role = roleOf(keycode); role != ModifierKey::none)
            heldModifiers_.emplace_back(keycode, role);
    }
}

bool KeyTracker::isDown(std::uint32_t keycode) const { return keycode < down_.size() && down_.test(keycode); }

Modifiers KeyTracker::modifiers() const {
    Modifiers m;
    for (const auto& [keycode, role] : heldModifiers_) {
        switch (role) {
            case ModifierKey::shift: m.shift = true; break;
            case ModifierKey::control: m.control = true; break;
            case ModifierKey::alt: m.alt = true; break;
            case ModifierKey::super: m.super = true; break;
            case ModifierKey::altGr: m.altGr = true; break;
            case ModifierKey::capsLock:
            case ModifierKey::numLock:
            case ModifierKey::none: break;
        }
    }
    return m;
}

// ---- subscriptions ----

struct RawInputSource::Subscription::Registry {
    struct Entry {
        std::uint64_t id;
        unsigned kinds;
        std::shared_ptr<Handler> handler;  // shared so that unsubscribing inside the handler is safe
    };
    RawInputSource* owner = nullptr;  // cleared when the source goes away
    std::vector<Entry> entries;
    std::uint64_t nextId = 1;

    unsigned kinds() const {
        unsigned k = 0;
        for (const auto& e : entries) k |= e.kinds;
        return k;
    }
    void remove(std::uint64_t id) {
        const unsigned before = kinds();
        std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
        const unsigned after = kinds();
        if (owner && before != after) owner->subscribedKindsChanged(after);
    }
};

RawInputSource::Subscription::Subscription(std::weak_ptr<Registry> registry, std::uint64_t id)
    : registry_(std::move(registry)), id_(id) {}

RawInputSource::Subscription::Subscription(Subscription&& other) noexcept
    : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0)) {}

RawInputSource::Subscription& RawInputSource::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        registry_ = std::move(other.registry_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

RawInputSource::Subscription::~Subscription() { reset(); }

void RawInputSource::Subscription::reset() {
    if (auto registry = registry_.lock(); registry && id_ != 0) registry->remove(id_);
    registry_.reset();
    id_ = 0;
}

bool RawInputSource::Subscription::isActive() const {
    auto registry = registry_.lock();
    if (!registry || !registry->owner) return false;
    return std::any_of(registry->entries.begin(), registry->entries.end(),
                       [this](const auto& e) { return e.id == id_; });
}

RawInputSource::RawInputSource() : registry_(std::make_shared<Subscription::Registry>()) {
    registry_->owner = this;
}

RawInputSource::~RawInputSource() {
    registry_->owner = nullptr;
    registry_->entries.clear();
}

RawInputSource::Subscription RawInputSource::subscribe(unsigned kinds, Handler handler) {
    kinds &= raw_input_kinds::all;
    const unsigned before = registry_->kinds();
    const std::uint64_t id = registry_->nextId++;
    registry_->entries.push_back({id, kinds, std::make_shared<Handler>(std::move(handler))});
    const unsigned after = registry_->kinds();
    if (before != after) subscribedKindsChanged(after);
    return Subscription(registry_, id);
}

void RawInputSource::deliver(const RawInputEvent& event) {
    const unsigned bit = kindBit(event.kind);
    // Only those subscribed before this delivery began; each looked up again before its call, so one
    // removed by an earlier handler is skipped.
    const std::uint64_t limit = registry_->nextId;
    std::vector<std::uint64_t> ids;
    ids.reserve(registry_->entries.size());
    for (const auto& e : registry_->entries)
        if ((e.kinds & bit) && e.id < limit) ids.push_back(e.id);
    const auto registry = registry_;  // a handler may destroy the source itself
    for (std::uint64_t id : ids) {
        if (!registry->owner) return;
        auto it = std::find_if(registry->entries.begin(), registry->entries.end(),
                               [id](const auto& e) { return e.id == id; });
        if (it == registry->entries.end()) continue;
        const std::shared_ptr<Handler> handler = it->handler;
        (*handler)(event);
    }
}

unsigned RawInputSource::subscribedKinds() const { return registry_->kinds(); }

}  // namespace tavorin::platform::x11
