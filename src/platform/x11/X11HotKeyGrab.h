#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/XcbEventPump.h"
#include "platform/x11/XcbSupport.h"

namespace tavorin::platform::x11 {

// Modifiers of a global key chord, by meaning; which X modifier bit carries Alt or Super depends on the
// server's modifier mapping and is looked up there.
namespace key_modifiers {
inline constexpr unsigned shift = 1u << 0;
inline constexpr unsigned control = 1u << 1;
inline constexpr unsigned alt = 1u << 2;
inline constexpr unsigned super = 1u << 3;
}  // namespace key_modifiers

struct KeyChord {
    std::uint32_t keysym = 0;  // e.g. XKB_KEY_space
    unsigned modifiers = 0;    // key_modifiers bits
    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// The server's keyboard and modifier mappings as the core protocol gives them, and what a global grab
// needs of them. Pure, so the lookups can be tested on small tables.
struct CoreKeyboardMapping {
    std::uint32_t minKeycode = 8;
    std::uint32_t keysymsPerKeycode = 0;
    std::vector<std::uint32_t> keysyms;  // keysymsPerKeycode entries per keycode from minKeycode on
    std::uint32_t keycodesPerModifier = 0;
    std::vector<std::uint8_t> modifierKeycodes;  // 8 rows (Shift, Lock, Control, Mod1..Mod5), 0 = unused

    // The keycodes that give `keysym` on the first layout, unshifted or shifted.
    std::vector<std::uint8_t> keycodesFor(std::uint32_t keysym) const;
    // The X modifier mask (ShiftMask … Mod5Mask) of the chord's modifiers; nothing when one of them is on
    // no modifier bit of this server.
    std::optional<std::uint16_t> maskFor(unsigned keyModifiers) const;
    // The bit Num Lock sets (0 when no key gives Num_Lock).
    std::uint16_t numLockMask() const;
    // A chord must fire whether Caps Lock or Num Lock is on: the four masks to grab.
    std::vector<std::uint16_t> lockVariants(std::uint16_t mask) const;

private:
    std::uint16_t maskOfKeysyms(std::initializer_list<std::uint32_t> keysyms) const;
};

// System-wide key chords: passive grabs of the chord on the root window over a connection of its own
// (so presses reach us whichever window has focus, and no other client sees them). Holding the chord
// fires once, not at the keyboard's repeat rate.
//
// Threads: a QObject of the main thread; presses are read by a QSocketNotifier and reported there.
// Errors: without a display every grab is refused; a chord another client (a window manager, an input
// method) already grabbed is refused, never taken over; every wait on the server is bounded.
// Destroying the object closes its connection, which releases all its grabs.
class X11HotKeyGrab final : public QObject {
    Q_OBJECT
public:
    using PressHandler = std::function<void(int grabId)>;

    explicit X11HotKeyGrab(const std::string& displayName = {}, QObject* parent = nullptr);
    ~X11HotKeyGrab() override;

    bool isConnected() const;
    // Called on the main thread, once per press of a grabbed chord.
    void setPressHandler(PressHandler handler);

    // Grabs the chord in its Lock and Num Lock variants on every key that gives the keysym. All or
    // nothing: when the server refuses any of them, those it granted are released and nothing is
    // returned.
    std::optional<int> grab(const KeyChord& chord);
    // Releases the grab; when it returns the server has let go (or did not answer in time).
    void ungrab(int grabId);

private:
    struct Grab {
        int id = 0;
        std::vector<std::uint8_t> keycodes;
        std::uint16_t mask = 0;
        bool down = false;
    };

    bool readMappings(XcbDeadline deadline);
    void release(const Grab& grab);
    void handle(const xcb_generic_event_t* event);

    XcbConnectionPtr connection_;
    xcb_window_t root_ = XCB_NONE;
    CoreKeyboardMapping mapping_;
    std::vector<Grab> grabs_;
    int nextId_ = 1;
    PressHandler handler_;
    std::unique_ptr<XcbEventPump> pump_;
};

}  // namespace tavorin::platform::x11
