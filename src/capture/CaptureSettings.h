#pragma once

#include <memory>

#include "privacy/PrivacyFilter.h"
#include "util/SettingsStore.h"

namespace tavorin::capture {

// The capture engine's settings and their place in the settings store. Read once at construction,
// without writing anything back: a stored storage cap outside 10...50 is clamped in memory only, and the
// two switches that keep something private read as their safe position unless clearly set. Every
// assignment is persisted, changed or not; the setters say whether the value changed, so that the owner
// notifies only real changes. Belongs to the engine's thread; never throws on a missing or unreadable
// value.
class CaptureSettings {
  public:
    // Keys in the settings store (the privacy filter owns its four).
    static constexpr const char* kStorageCapKey = "com.tavorin.mac.storageCapGB";
    static constexpr const char* kScreenOnlyAudioOffKey = "com.tavorin.mac.screenOnlyAudioOff";
    static constexpr const char* kDesktopSearchIndexingEnabledKey = "com.tavorin.mac.spotlightIndexingEnabled";
    static constexpr const char* kDesktopSearchFullTextEnabledKey = "com.tavorin.mac.spotlightFullTextEnabled";

    static constexpr int kDefaultStorageCapGigabytes = 25;
    static constexpr int kLowestStorageCapGigabytes = 10;
    static constexpr int kHighestStorageCapGigabytes = 50;

    explicit CaptureSettings(std::shared_ptr<SettingsStore> store);

    static int clampStorageCap(long long gigabytes);

    const privacy::PrivacyFilter& privacyFilter() const { return privacyFilter_; }
    bool isScreenOnlyAudioOff() const { return isScreenOnlyAudioOff_; }
    bool isDesktopSearchIndexingEnabled() const { return isDesktopSearchIndexingEnabled_; }
    bool isDesktopSearchFullTextEnabled() const { return isDesktopSearchFullTextEnabled_; }
    int storageCapGigabytes() const { return storageCapGigabytes_; }

    // Each stores and persists the value and returns whether it differs from the one before.
    bool setPrivacyFilter(const privacy::PrivacyFilter& filter);
    bool setScreenOnlyAudioOff(bool value);
    bool setDesktopSearchIndexingEnabled(bool value);
    bool setDesktopSearchFullTextEnabled(bool value);
    // `gigabytes` must already be clamped.
    bool setStorageCapGigabytes(int gigabytes);

  private:
    bool setSwitch(bool& field, const char* key, bool value);

    std::shared_ptr<SettingsStore> store_;
    privacy::PrivacyFilter privacyFilter_;
    bool isScreenOnlyAudioOff_ = true;
    bool isDesktopSearchIndexingEnabled_ = true;
    bool isDesktopSearchFullTextEnabled_ = false;
    int storageCapGigabytes_ = kDefaultStorageCapGigabytes;
};

}  // namespace tavorin::capture
