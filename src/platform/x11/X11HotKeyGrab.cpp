#include "platform/x11/X11HotKeyGrab.h"

#include "platform/x11/XcbXkb.h"
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>

namespace tavorin::platform::x11 {

// ---- the pure lookups ----

std::vector<std::uint8_t> CoreKeyboardMapping::keycodesFor(std::uint32_t keysym) const {
    std::vector<std::uint8_t> keycodes;
    if (keysymsPerKeycode == 0) return keycodes;
    const std::size_t count = keysyms.size() / keysymsPerKeycode;
    const std::uint32_t columns = std::min<std::uint32_t>(keysymsPerKeycode, 2);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t keycode = minKeycode + static_cast<std::uint32_t>(i);
        if (keycode > 255) break;
        for (std::uint32_t column = 0; column < columns; ++column) {
            if (keysyms[i * keysymsPerKeycode + column] == keysym) {
                keycodes.push_back(static_cast<std::uint8_t>(keycode));
                break;
            }
        }
    }
    return keycodes;
}

std::uint16_t CoreKeyboardMapping::maskOfKeysyms(std::initializer_list<std::uint32_t> wanted) const {
    if (keysymsPerKeycode == 0) return 0;
    for (std::uint32_t modifier = 0; modifier < 8; ++modifier) {
        for (std::uint32_t k = 0; k < keycodesPerModifier; ++k) {
            const std::size_t index = modifier * keycodesPerModifier + k;
            if (index >= modifierKeycodes.size()) continue;
            const std::uint32_t keycode = modifierKeycodes[index];
            if (keycode < minKeycode) continue;
            const std::size_t row = (keycode - minKeycode) * keysymsPerKeycode;
            if (row >= keysyms.size()) continue;
            // The first symbol of the key names its role (Alt_L, not the Meta_L that Shift gives).
            if (std::find(wanted.begin(), wanted.end(), keysyms[row]) != wanted.end())
                return static_cast<std::uint16_t>(1u << modifier);
        }
    }
    return 0;
}

std::optional<std::uint16_t> CoreKeyboardMapping::maskFor(unsigned keyModifiers) const {
    std::uint16_t mask = 0;
    if (keyModifiers & key_modifiers::shift) mask |= XCB_MOD_MASK_SHIFT;
    if (keyModifiers & key_modifiers::control) mask |= XCB_MOD_MASK_CONTROL;
    if (keyModifiers & key_modifiers::alt) {
        const std::uint16_t alt = maskOfKeysyms({XKB_KEY_Alt_L, XKB_KEY_Alt_R, XKB_KEY_Meta_L, XKB_KEY_Meta_R});
        if (!alt) return std::nullopt;
        mask |= alt;
    }
    if (keyModifiers & key_modifiers::super) {
        const std::uint16_t super = maskOfKeysyms({XKB_KEY_Super_L, XKB_KEY_Super_R});
        if (!super) return std::nullopt;
        mask |= super;
    }
    return mask;
}

std::uint16_t CoreKeyboardMapping::numLockMask() const { return maskOfKeysyms({XKB_KEY_Num_Lock}); }

std::vector<std::uint16_t> CoreKeyboardMapping::lockVariants(std::uint16_t mask) const {
    std::vector<std::uint16_t> variants;
    const std::uint16_t numLock = numLockMask();
    for (std::uint16_t extra : {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, numLock,
                                static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock)}) {
        const auto variant = static_cast<std::uint16_t>(mask | extra);
        if (std::find(variants.begin(), variants.end(), variant) == variants.end()) variants.push_back(variant);
    }
    return variants;
}

// ---- the grab ----

X11HotKeyGrab::X11HotKeyGrab(const std::string& displayName, QObject* parent) : QObject(parent) {
    auto display = openXcbDisplay(displayName);
    if (!display) return;
    connection_ = std::move(display->connection);
    root_ = display->root;
    xcb_connection_t* c = connection_.get();
    const XcbDeadline deadline = deadlineIn(kXcbReplyTimeout);
    if (!readMappings(deadline)) {
        connection_.reset();
        return;
    }
    // With detectable auto-repeat a held chord repeats as presses without releases, which tells a
    // repeat from a new press; without XKB each repeat looks like a new press.
    if (const auto xkb = queryXcbExtension(c, "XKEYBOARD", deadline)) {
        const auto use = xcb_xkb_use_extension(c, 1, 0);
        auto used = waitForXcbReply<xcb_xkb_use_extension_reply_t>(c, use.sequence, deadline);
        if (used && used->supported) {
            const auto flags = xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD,
                                                        XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                                        XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
            waitForXcbReply<xcb_xkb_per_client_flags_reply_t>(c, flags.sequence, deadline);
        }
    }
    // A broken connection stays quiet: its grabs are gone with it.
    pump_ = std::make_unique<XcbEventPump>(c, [this](const xcb_generic_event_t* event) { handle(event); });
}

X11HotKeyGrab::~X11HotKeyGrab() { pump_.reset(); }

bool X11HotKeyGrab::isConnected() const {
    return connection_ && !xcb_connection_has_error(connection_.get());
}

void X11HotKeyGrab::setPressHandler(PressHandler handler) { handler_ = std::move(handler); }

bool X11HotKeyGrab::readMappings(XcbDeadline deadline) {
    xcb_connection_t* c = connection_.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    const auto keyboardCookie =
        xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1);
    const auto modifierCookie = xcb_get_modifier_mapping(c);
    auto keyboard = waitForXcbReply<xcb_get_keyboard_mapping_reply_t>(c, keyboardCookie.sequence, deadline);
    auto modifiers = waitForXcbReply<xcb_get_modifier_mapping_reply_t>(c, modifierCookie.sequence, deadline);
    if (!keyboard || !modifiers) return false;
    CoreKeyboardMapping mapping;
    mapping.minKeycode = setup->min_keycode;
    mapping.keysymsPerKeycode = keyboard->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keyboard.get());
    mapping.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(keyboard.get()));
    mapping.keycodesPerModifier = modifiers->keycodes_per_modifier;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    mapping.modifierKeycodes.assign(codes, codes + xcb_get_modifier_mapping_keycodes_length(modifiers.get()));
    mapping_ = std::move(mapping);
    return true;
}

std::optional<int> X11HotKeyGrab::grab(const KeyChord& chord) {
    if (!isConnected()) return std::nullopt;
    xcb_connection_t* c = connection_.get();
    Grab grab;
    grab.keycodes = mapping_.keycodesFor(chord.keysym);
    const auto mask = mapping_.maskFor(chord.modifiers);
    if (grab.keycodes.empty() || !mask) return std::nullopt;
    grab.mask = *mask;

    struct Attempt {
        std::uint8_t keycode;
        std::uint16_t modifiers;
        xcb_void_cookie_t cookie;
    };
    std::vector<Attempt> attempts;
    for (std::uint8_t keycode : grab.keycodes)
        for (std::uint16_t variant : mapping_.lockVariants(grab.mask))
            attempts.push_back({keycode, variant,
                                xcb_grab_key_checked(c, 0, root_, variant, keycode, XCB_GRAB_MODE_ASYNC,
                                                     XCB_GRAB_MODE_ASYNC)});
    const bool answered = syncXcb(c, deadlineIn(kXcbReplyTimeout));
    pump_->schedule();
    // Without an answer every attempt counts as refused, and all are released in case some were granted.
    bool refused = !answered;
    for (const Attempt& attempt : attempts)
        if (answered && takeCheckedError(c, attempt.cookie)) refused = true;
    if (refused) {
        // Releasing a combination another client holds leaves that client's grab alone.
        for (const Attempt& attempt : attempts) xcb_ungrab_key(c, attempt.keycode, root_, attempt.modifiers);
        xcb_flush(c);
        return std::nullopt;
    }
    grab.id = nextId_++;
    grabs_.push_back(std::move(grab));
    return grabs_.back().id;
}

void X11HotKeyGrab::release(const Grab& grab) {
    if (!isConnected()) return;
    for (std::uint8_t keycode : grab.keycodes)
        for (std::uint16_t variant : mapping_.lockVariants(grab.mask))
            xcb_ungrab_key(connection_.get(), keycode, root_, variant);
    // Waits (bounded) until the server has let go, so the chord is free for others once this returns.
    syncXcb(connection_.get(), deadlineIn(kXcbReplyTimeout));
    pump_->schedule();
}

void X11HotKeyGrab::ungrab(int grabId) {
    auto it = std::find_if(grabs_.begin(), grabs_.end(), [grabId](const Grab& g) { return g.id == grabId; });
    if (it == grabs_.end()) return;
    release(*it);
    grabs_.erase(it);
}

void X11HotKeyGrab::handle(const xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    const std::uint16_t ignored = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | mapping_.numLockMask());
    const std::uint16_t state = key->state & 0xff & ~ignored;
    for (Grab& grab : grabs_) {
        if (std::find(grab.keycodes.begin(), grab.keycodes.end(), key->detail) == grab.keycodes.end()) continue;
        if (type == XCB_KEY_RELEASE) {
            grab.down = false;
            continue;
        }
        if (state != grab.mask || grab.down) continue;  // another chord on the key, or a repeat
        grab.down = true;
        if (handler_) handler_(grab.id);  // may ungrab or destroy us: nothing of this object after it
        return;
    }
}

}  // namespace tavorin::platform::x11
