#include "ui/AppIconLookup.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

namespace tavorin::ui {

namespace {

bool loadableImage(const QString& path) {
    QFileInfo info(path);
    if (!info.isFile()) return false;
    QImageReader reader(path);
    return reader.canRead();
}

// Sizes of a hicolor folder such as "48x48" or "scalable", largest first so QIcon picks well.
int folderSize(const QString& name) {
    if (name == QLatin1String("scalable")) return 1 << 20;
    return name.section(QLatin1Char('x'), 0, 0).toInt();
}

}  // namespace

std::optional<QIcon> resolveDesktopIcon(const QString& rawValue) {
    const QString value = rawValue.trimmed();
    if (value.isEmpty()) return std::nullopt;

    if (QDir::isAbsolutePath(value)) {
        if (!loadableImage(value)) return std::nullopt;
        QIcon icon(value);
        if (icon.isNull()) return std::nullopt;
        return icon;
    }
    // Any other value with a slash is neither a path nor an icon name.
    if (value.contains(QLatin1Char('/'))) return std::nullopt;

    QString name = value;
    for (const char* ext : {".png", ".svg", ".xpm"})
        if (name.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) name.chop(4);
    if (name.isEmpty()) return std::nullopt;

    if (QIcon::hasThemeIcon(name)) {
        QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull()) return icon;
    }

    // The theme Qt knows may not fall back to hicolor, or may have been set up before the XDG folders
    // were: look there ourselves, as the icon theme rules' last resort does.
    QIcon icon;
    for (const std::filesystem::path& dataDir : xdgDataDirectories()) {
        const QDir hicolor(QString::fromStdString((dataDir / "icons" / "hicolor").string()));
        QStringList sizes = hicolor.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(sizes.begin(), sizes.end(),
                  [](const QString& a, const QString& b) { return folderSize(a) > folderSize(b); });
        for (const QString& size : sizes) {
            for (const char* ext : {".png", ".svg", ".xpm"}) {
                const QString file = hicolor.filePath(size + QStringLiteral("/apps/") + name + QLatin1String(ext));
                if (loadableImage(file)) icon.addFile(file);
            }
        }
        if (!icon.isNull()) return icon;
        const QDir pixmaps(QString::fromStdString((dataDir / "pixmaps").string()));
        for (const char* ext : {".png", ".svg", ".xpm"}) {
            const QString file = pixmaps.filePath(name + QLatin1String(ext));
            if (loadableImage(file)) return QIcon(file);
        }
    }
    return std::nullopt;
}

AppIconLookup& AppIconLookup::shared() {
    static AppIconLookup lookup;
    return lookup;
}

std::optional<QIcon> AppIconLookup::icon(const QString& appID, const QString& appName) {
    const QString key = appID.isEmpty() ? appName : appID;
    if (key.isEmpty()) return std::nullopt;
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;

    std::optional<QIcon> found;
    const DesktopEntry* entry = appID.isEmpty() ? nullptr : index_.byID(appID.toStdString());
    if (entry) {
        found = resolveDesktopIcon(QString::fromStdString(entry->icon));
    } else {
        // No application has that id (or there is none): try the application's name.
        if (appName.isEmpty()) return std::nullopt;
        if (const DesktopEntry* named = index_.byName(appName.toStdString()))
            found = resolveDesktopIcon(QString::fromStdString(named->icon));
    }
    if (found) cache_.emplace(key, *found);
    return found;
}

}  // namespace tavorin::ui
