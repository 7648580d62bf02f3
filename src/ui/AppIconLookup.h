#pragma once

// Application icons for the badges next to frames: the application a frame was captured from is named by
// its desktop-file id (else its window class) and its name; this finds the icon its desktop entry names.
//
// GUI thread only (QIcon and the icon theme are not thread-safe).

#include <QIcon>
#include <QString>

#include <optional>
#include <unordered_map>

#include "ui/DesktopEntries.h"

namespace tavorin::ui {

class AppIconLookup {
  public:
    // The one lookup of the process, created on first use.
    static AppIconLookup& shared();

    // The icon for the application with desktop-file id (or window class) `appID`; when no installed
    // application has that id, or the id is empty, the one whose desktop entry is named `appName`.
    // 1. The key is `appID`, or `appName` when the id is empty; a cached icon is returned at once.
    // 2. A found icon is cached under the key for the life of the process; a miss is never cached, so an
    //    application installed later is found on the next call.
    // The desktop entry's Icon= is looked up in the icon theme, then in hicolor and pixmaps of the XDG
    // data directories, or read from its absolute path.
    std::optional<QIcon> icon(const QString& appID, const QString& appName);

    bool isCached(const QString& key) const { return cache_.count(key) != 0; }
    size_t cachedCount() const { return cache_.size(); }

    AppIconLookup() = default;
    AppIconLookup(const AppIconLookup&) = delete;
    AppIconLookup& operator=(const AppIconLookup&) = delete;

  private:
    std::unordered_map<QString, QIcon> cache_;
    DesktopEntryIndex index_;
};

// The icon a desktop entry's Icon= value names: an absolute path to an image file, or an icon name (a
// stray ".png", ".svg" or ".xpm" is dropped) found in the current icon theme, else in the hicolor theme or
// the pixmaps folder of the XDG data directories. None when nothing loads.
std::optional<QIcon> resolveDesktopIcon(const QString& iconValue);

}  // namespace tavorin::ui
