#include "shell/ModifierDoubleTapDetector.h"

#include <time.h>

#include <limits>

#include "util/SettingsStore.h"

namespace tavorin::shell {

using platform::x11::RawInputEvent;
using platform::x11::RawInputKind;

double uptimeSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

ModifierDoubleTapDetector::ModifierDoubleTapDetector(std::shared_ptr<SettingsStore> defaults,
                                                     platform::x11::RawInputSource* source,
                                                     std::function<void()> onDoubleTap, Clock clock,
                                                     QObject* parent)
    : QObject(parent),
      defaults_(std::move(defaults)),
      onDoubleTap_(std::move(onDoubleTap)),
      clock_(std::move(clock)),
      lastKeyOrClickAt_(-std::numeric_limits<double>::infinity()) {
    isEnabled_ = defaults_->getBool(kEnabledKey).value_or(true);
    if (source) {
        subscription_ = source->subscribe(platform::x11::raw_input_kinds::keys | platform::x11::raw_input_kinds::buttons,
                                          [this](const RawInputEvent& event) { handle(event); });
    }
}

ModifierDoubleTapDetector::~ModifierDoubleTapDetector() = default;

void ModifierDoubleTapDetector::setEnabled(bool enabled) {
    const bool changed = enabled != isEnabled_;
    isEnabled_ = enabled;
    defaults_->setBool(kEnabledKey, enabled);
    stateMachine_.reset();
    if (changed) emit isEnabledChanged(enabled);
}

void ModifierDoubleTapDetector::stop() {
    subscription_.reset();
    stateMachine_.reset();
}

void ModifierDoubleTapDetector::handle(const RawInputEvent& event) {
    const double now = clock_();
    // Keys and clicks are remembered whether enabled or not, as the system's own idle time would be.
    if (event.kind == RawInputKind::buttonPress ||
        (event.kind == RawInputKind::keyPress && !event.isModifierKey())) {
        lastKeyOrClickAt_ = now;
        return;
    }
    if (!event.isModifierKey()) return;  // releases of ordinary keys and buttons change no modifier
    if (!isEnabled_) return;
    const auto& m = event.modifiers;
    const bool disqualifying = m.shift || m.control || m.super || m.altGr;
    if (stateMachine_.processFlagsChanged(m.alt, disqualifying, now, now - lastKeyOrClickAt_) && onDoubleTap_)
        onDoubleTap_();
}

}  // namespace tavorin::shell
