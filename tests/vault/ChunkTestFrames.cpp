#include "vault/ChunkTestFrames.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <cstring>
#include <random>

namespace tavorin::testing {

void ensureGuiApplication() {
    if (QGuiApplication::instance()) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "tavorin-test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

namespace {

Image fromQImage(const QImage& source) {
    const QImage q = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Image out = Image::make(q.width(), q.height());
    for (int y = 0; y < q.height(); ++y)
        std::memcpy(out.row(y), q.constScanLine(y), std::size_t(q.width()) * 4);
    return out;
}

const char* const kCodeWords[] = {"const",
                                  "auto",
                                  "receipt",
                                  "=",
                                  "store.appendFrame(image,",
                                  "capturedAt);",
                                  "if",
                                  "(!decoded)",
                                  "return",
                                  "std::nullopt;",
                                  "for",
                                  "(int",
                                  "row",
                                  "=",
                                  "0;",
                                  "row",
                                  "<",
                                  "height;",
                                  "++row)",
                                  "sealed",
                                  "payload",
                                  "offset",
                                  "length",
                                  "bucket",
                                  "chunkSalt",
                                  "deriveChunkKey(masterKey,",
                                  "salt);"};
const char* const kFiles[] = {"VaultCrypto.cpp", "HEVCChunkStore.cpp", "VaultDatabase.cpp", "FrameCodec.cpp",
                              "Records.h",       "CMakeLists.txt",     "README.md",         "PERFORMANCE.md"};

}  // namespace

Image renderScreenLikeFrame(int width, int height, unsigned seed) {
    ensureGuiApplication();
    std::mt19937 rng(seed);
    QImage q(width, height, QImage::Format_ARGB32_Premultiplied);
    q.fill(QColor(0xfa, 0xfa, 0xfb));
    QPainter p(&q);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const double s = width / 1920.0;
    const int titleH = int(34 * s), sideW = int(300 * s), termH = int(260 * height / 1080.0);
    // Title bar.
    p.fillRect(0, 0, width, titleH, QColor(0xe8, 0xe9, 0xec));
    QFont ui("DejaVu Sans");
    ui.setPixelSize(std::max(8, int(13 * s)));
    p.setFont(ui);
    p.setPen(QColor(0x30, 0x33, 0x38));
    p.drawText(QRect(0, 0, width, titleH), Qt::AlignCenter, "HEVCChunkStore.cpp - Tavorin");
    // Sidebar.
    p.fillRect(0, titleH, sideW, height - titleH, QColor(0x1e, 0x1f, 0x24));
    p.setPen(QColor(0xc8, 0xcc, 0xd4));
    int y = titleH + int(28 * s);
    for (int i = 0; y < height - 10; ++i, y += int(24 * s) + 1) {
        p.drawText(int(24 * s), y, kFiles[(i + seed) % std::size(kFiles)]);
    }
    // Code pane.
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(std::max(8, int(14 * s)));
    p.setFont(mono);
    const QColor colors[] = {QColor(0x1f, 0x23, 0x28), QColor(0xcf, 0x22, 0x2e), QColor(0x05, 0x50, 0xae),
                             QColor(0x11, 0x63, 0x29), QColor(0x82, 0x50, 0xdf), QColor(0x6e, 0x77, 0x81)};
    const int lineH = std::max(9, int(20 * s));
    for (y = titleH + lineH; y < height - termH - 6; y += lineH) {
        p.setPen(QColor(0x8c, 0x95, 0x9f));
        p.drawText(sideW + int(12 * s), y, QString::number((y - titleH) / lineH));
        int x = sideW + int(60 * s) + int(rng() % 5) * int(28 * s);
        const int words = 3 + int(rng() % 8);
        for (int w = 0; w < words && x < width - 40; ++w) {
            const char* word = kCodeWords[rng() % std::size(kCodeWords)];
            p.setPen(colors[rng() % std::size(colors)]);
            p.drawText(x, y, word);
            x += p.fontMetrics().horizontalAdvance(word) + p.fontMetrics().horizontalAdvance(' ');
        }
    }
    // Terminal pane.
    p.fillRect(sideW, height - termH, width - sideW, termH, QColor(0x0d, 0x11, 0x17));
    for (y = height - termH + lineH; y < height - 4; y += lineH) {
        p.setPen(QColor(0x3f, 0xb9, 0x50));
        p.drawText(sideW + int(12 * s), y, "$");
        p.setPen(QColor(0xe6, 0xed, 0xf3));
        p.drawText(sideW + int(30 * s), y,
                   QString("ctest -R test_chunkstore --output-on-failure   # run %1, %2 ms")
                       .arg(rng() % 100)
                       .arg(rng() % 1000));
    }
    p.end();
    return fromQImage(q);
}

Image renderTextPage(int width, int height, const std::vector<std::string>& lines, int pixelSize) {
    return renderTextPage(width, height, lines, TextPageStyle{.pixelSize = pixelSize, .lineHeight = pixelSize * 2});
}

Image renderTextPage(int width, int height, const std::vector<std::string>& lines, const TextPageStyle& style) {
    ensureGuiApplication();
    QImage q(width, height, QImage::Format_ARGB32_Premultiplied);
    q.fill(QColor::fromRgb(style.background));
    QPainter p(&q);
    QFont font(style.family);
    font.setPixelSize(style.pixelSize);
    p.setFont(font);
    p.setPen(QColor::fromRgb(style.foreground));
    int y = style.pixelSize * 3;
    for (const std::string& line : lines) {
        p.drawText(style.pixelSize * 2, y, QString::fromStdString(line));
        y += style.lineHeight;
    }
    p.end();
    return fromQImage(q);
}

double meanAbsoluteError(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.isEmpty()) return 1e9;
    std::uint64_t sum = 0;
    for (int y = 0; y < a.height; ++y) {
        const std::uint8_t* pa = a.row(y);
        const std::uint8_t* pb = b.row(y);
        for (int x = 0; x < a.width * 4; ++x) {
            if (x % 4 == 3) continue;
            sum += static_cast<std::uint64_t>(std::abs(int(pa[x]) - int(pb[x])));
        }
    }
    return double(sum) / (double(a.width) * a.height * 3);
}

}  // namespace tavorin::testing
