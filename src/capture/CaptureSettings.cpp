#include "capture/CaptureSettings.h"

#include <algorithm>
#include <utility>

namespace tavorin::capture {

namespace {

bool readBool(const SettingsStore& store, const char* key, bool fallback) {
    if (!store.contains(key)) return fallback;
    return store.getBool(key).value_or(fallback);
}

}  // namespace

CaptureSettings::CaptureSettings(std::shared_ptr<SettingsStore> store)
    : store_(std::move(store)), privacyFilter_(*store_) {
    long long cap = kDefaultStorageCapGigabytes;
    if (store_->contains(kStorageCapKey)) cap = store_->getInteger(kStorageCapKey).value_or(cap);
    storageCapGigabytes_ = clampStorageCap(cap);
    // The two switches that keep something private fail safe: only a clear value turns audio capture or
    // the screen's text in the desktop's search on.
    isScreenOnlyAudioOff_ = readFailSafeSwitch(*store_, kScreenOnlyAudioOffKey, true);
    isDesktopSearchIndexingEnabled_ = readBool(*store_, kDesktopSearchIndexingEnabledKey, true);
    isDesktopSearchFullTextEnabled_ = readFailSafeSwitch(*store_, kDesktopSearchFullTextEnabledKey, false);
}

int CaptureSettings::clampStorageCap(long long gigabytes) {
    return static_cast<int>(std::clamp<long long>(gigabytes, kLowestStorageCapGigabytes, kHighestStorageCapGigabytes));
}

bool CaptureSettings::setPrivacyFilter(const privacy::PrivacyFilter& filter) {
    const bool changed = !(filter == privacyFilter_);
    privacyFilter_ = filter;
    privacyFilter_.persist(*store_);
    return changed;
}

bool CaptureSettings::setSwitch(bool& field, const char* key, bool value) {
    const bool changed = value != field;
    field = value;
    store_->setBool(key, value);
    return changed;
}

bool CaptureSettings::setScreenOnlyAudioOff(bool value) {
    return setSwitch(isScreenOnlyAudioOff_, kScreenOnlyAudioOffKey, value);
}

bool CaptureSettings::setDesktopSearchIndexingEnabled(bool value) {
    return setSwitch(isDesktopSearchIndexingEnabled_, kDesktopSearchIndexingEnabledKey, value);
}

bool CaptureSettings::setDesktopSearchFullTextEnabled(bool value) {
    return setSwitch(isDesktopSearchFullTextEnabled_, kDesktopSearchFullTextEnabledKey, value);
}

bool CaptureSettings::setStorageCapGigabytes(int gigabytes) {
    const bool changed = gigabytes != storageCapGigabytes_;
    storageCapGigabytes_ = gigabytes;
    store_->setInteger(kStorageCapKey, gigabytes);
    return changed;
}

}  // namespace tavorin::capture
