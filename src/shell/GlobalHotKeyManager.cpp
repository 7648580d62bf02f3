#include "shell/GlobalHotKeyManager.h"

#include <QPointer>

#include <map>

#include "platform/x11/X11HotKeyGrab.h"
#include "util/SettingsStore.h"

namespace tavorin::shell {

namespace {

class X11HotKeyRegistrar final : public HotKeyRegistrar {
public:
    explicit X11HotKeyRegistrar(std::string displayName) : displayName_(std::move(displayName)) {}

    bool installHandler(Handler handler) override {
        if (!grab_) grab_ = std::make_unique<platform::x11::X11HotKeyGrab>(displayName_);
        if (!grab_->isConnected()) {
            grab_.reset();
            return false;
        }
        handler_ = std::move(handler);
        grab_->setPressHandler([this](int grabId) {
            // Each grab is one registration; its press carries the identifier it was registered with.
            std::optional<HotKeyID> id;
            for (const auto& [registration, entry] : registrations_)
                if (entry.grabId == grabId) id = entry.id;
            if (handler_) handler_(id);
        });
        return true;
    }

    void removeHandler() override {
        // Closing the connection releases its grabs too.
        registrations_.clear();
        handler_ = nullptr;
        grab_.reset();
    }

    std::optional<Registration> registerHotKey(const platform::x11::KeyChord& chord, HotKeyID id) override {
        if (!grab_) return std::nullopt;
        const auto grabId = grab_->grab(chord);
        if (!grabId) return std::nullopt;
        const Registration registration = next_++;
        registrations_[registration] = {*grabId, id};
        return registration;
    }

    void unregisterHotKey(Registration registration) override {
        auto it = registrations_.find(registration);
        if (it == registrations_.end()) return;
        if (grab_) grab_->ungrab(it->second.grabId);
        registrations_.erase(it);
    }

private:
    struct Entry {
        int grabId = 0;
        HotKeyID id;
    };
    std::string displayName_;
    std::unique_ptr<platform::x11::X11HotKeyGrab> grab_;
    Handler handler_;
    std::map<Registration, Entry> registrations_;
    Registration next_ = 1;
};

}  // namespace

std::unique_ptr<HotKeyRegistrar> makeX11HotKeyRegistrar(const std::string& displayName) {
    return std::make_unique<X11HotKeyRegistrar>(displayName);
}

GlobalHotKeyManager::GlobalHotKeyManager(std::shared_ptr<SettingsStore> defaults, std::function<void()> onTrigger,
                                         std::unique_ptr<HotKeyRegistrar> registrar, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)), onTrigger_(std::move(onTrigger)), registrar_(std::move(registrar)) {
    // An unknown stored value stays in the settings until the user picks a preset.
    if (const auto stored = defaults_->getString(kPresetKey))
        currentPreset_ = shortcutPresetFromRawValue(*stored).value_or(ShortcutPreset::controlSpace);
    installHandlerIfNeeded();
    applyRegistration(currentPreset_);
}

GlobalHotKeyManager::~GlobalHotKeyManager() = default;

void GlobalHotKeyManager::setPreset(ShortcutPreset preset) {
    if (preset == currentPreset_ && (preset == ShortcutPreset::off || hotKeyRef_)) return;
    const bool changed = preset != currentPreset_;
    currentPreset_ = preset;
    if (changed) emit currentPresetChanged(preset);
    defaults_->setString(kPresetKey, std::string(rawValue(preset)));
    applyRegistration(preset);
}

void GlobalHotKeyManager::unregister() {
    unregisterHotKeyOnly();
    if (handlerInstalled_) {
        registrar_->removeHandler();
        handlerInstalled_ = false;
    }
}

int GlobalHotKeyManager::handleHotKeyEvent(std::optional<HotKeyID> id) {
    if (!id || id->id != kTavorinHotKeyID.id) return kHotKeyNotHandled;
    // The trigger runs after the press is handled, from the event loop, and only while we exist.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<GlobalHotKeyManager>(this)] {
            if (self && self->onTrigger_) self->onTrigger_();
        },
        Qt::QueuedConnection);
    return kHotKeyHandled;
}

void GlobalHotKeyManager::unregisterHotKeyOnly() {
    if (!hotKeyRef_) return;
    registrar_->unregisterHotKey(*hotKeyRef_);
    setHotKeyRef(std::nullopt);
}

void GlobalHotKeyManager::installHandlerIfNeeded() {
    if (handlerInstalled_) return;
    handlerInstalled_ = registrar_->installHandler(
        [self = QPointer<GlobalHotKeyManager>(this)](std::optional<HotKeyID> id) {
            return self ? self->handleHotKeyEvent(id) : kHotKeyNotHandled;
        });
}

void GlobalHotKeyManager::applyRegistration(ShortcutPreset preset) {
    unregisterHotKeyOnly();
    const auto chord = x11Binding(preset);
    if (!chord) return;  // off: the handler stays installed
    installHandlerIfNeeded();
    setHotKeyRef(registrar_->registerHotKey(*chord, kTavorinHotKeyID));
}

void GlobalHotKeyManager::setHotKeyRef(std::optional<HotKeyRegistrar::Registration> ref) {
    const bool before = hotKeyRef_.has_value();
    hotKeyRef_ = ref;
    if (before != hotKeyRef_.has_value()) emit registrationChanged(hotKeyRef_.has_value());
}

}  // namespace tavorin::shell
