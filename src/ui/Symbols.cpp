#include "ui/Symbols.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QSvgRenderer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

#include "util/ThreadSafety.h"

// The glyphs are compiled into this library; a static library must register its resources itself.
static void initSymbolResources() { Q_INIT_RESOURCE(symbols); }

namespace tavorin::ui {

namespace {

std::atomic<SymbolSource> gSource{SymbolSource::themeFirst};

const QString kResourceDir = QStringLiteral(":/tavorin/ui/symbols/");

void ensureResources() {
    static std::once_flag once;
    std::call_once(once, [] { initSymbolResources(); });
}

bool isOurOwnName(const QString& name) { return name.startsWith(QLatin1String("tavorin-")); }

// Rendered glyphs by (name, pixels, colour, source): views repaint often and SVG rendering is not free.
class GlyphCache {
  public:
    using Key = std::tuple<QString, int, QRgb, int>;

    bool find(const Key& key, QImage& out) {
        UniqueLock lock(mutex_);
        auto it = map_.find(key);
        if (it == map_.end()) return false;
        order_.splice(order_.begin(), order_, it->second.second);
        out = it->second.first;
        return true;
    }
    void insert(const Key& key, const QImage& image) {
        UniqueLock lock(mutex_);
        if (map_.count(key)) return;
        order_.push_front(key);
        map_.emplace(key, std::make_pair(image, order_.begin()));
        while (map_.size() > kCapacity) {
            map_.erase(order_.back());
            order_.pop_back();
        }
    }

  private:
    static constexpr size_t kCapacity = 256;
    Mutex mutex_;
    std::list<Key> order_ GUARDED_BY(mutex_);
    std::map<Key, std::pair<QImage, std::list<Key>::iterator>> map_ GUARDED_BY(mutex_);
};

GlyphCache& glyphCache() {
    static GlyphCache cache;
    return cache;
}

// Paints everything opaque in `image` in `color`, keeping the glyph's coverage as the alpha.
void tint(QImage& image, const QColor& color) {
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
}

QImage renderBundled(const QString& name, int pixels) {
    QFile file(kResourceDir + name + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QSvgRenderer renderer(file.readAll());
    if (!renderer.isValid()) return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    return image;
}

// The theme's single-colour form of a freedesktop name, on the GUI thread only (QIcon is not thread-safe).
QImage renderFromTheme(const QString& name, int pixels) {
    if (isOurOwnName(name)) return {};
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) return {};
    const QString symbolic = name + QStringLiteral("-symbolic");
    if (!QIcon::hasThemeIcon(symbolic)) return {};
    const QIcon icon = QIcon::fromTheme(symbolic);
    QImage image = icon.pixmap(QSize(pixels, pixels)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    if (image.size() != QSize(pixels, pixels)) {
        QImage framed(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        framed.fill(Qt::transparent);
        QPainter painter(&framed);
        painter.drawImage((pixels - image.width()) / 2, (pixels - image.height()) / 2, image);
        painter.end();
        image = framed;
    }
    return image;
}

}  // namespace

void setSymbolSource(SymbolSource source) { gSource = source; }
SymbolSource symbolSource() { return gSource; }

QStringList bundledSymbolNames() {
    ensureResources();
    QStringList names;
    for (const QString& file : QDir(kResourceDir).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        names << file.chopped(4);
    return names;
}

bool hasSymbol(const QString& name) {
    ensureResources();
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && QFile::exists(kResourceDir + name + ".svg");
}

QImage renderSymbol(const QString& name, int pixelSize, const QColor& color, qreal devicePixelRatio) {
    if (pixelSize <= 0 || !hasSymbol(name)) return {};
    const SymbolSource source = gSource;
    const GlyphCache::Key key{name, pixelSize, color.rgba(), static_cast<int>(source)};
    QImage image;
    if (!glyphCache().find(key, image)) {
        if (source == SymbolSource::themeFirst) image = renderFromTheme(name, pixelSize);
        if (image.isNull()) image = renderBundled(name, pixelSize);
        if (image.isNull()) return {};
        tint(image, color);
        glyphCache().insert(key, image);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

void paintSymbol(QPainter& painter, const QRectF& box, const QString& name, const QColor& color) {
    const qreal side = std::min(box.width(), box.height());
    if (side <= 0) return;
    // Render at the painter's device resolution so the glyph stays sharp when the view is scaled.
    const QTransform& t = painter.worldTransform();
    const qreal scale = std::max<qreal>(std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21())), 1e-3);
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int pixels = std::max(1, static_cast<int>(std::lround(side * scale * dpr)));
    const QImage glyph = renderSymbol(name, pixels, color, 1);
    if (glyph.isNull()) return;
    const QRectF target(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, glyph);
    painter.restore();
}

}  // namespace tavorin::ui
