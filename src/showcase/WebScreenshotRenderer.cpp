#include "showcase/WebScreenshotRenderer.h"

#include <sys/stat.h>

#include <QFontMetricsF>
#include <QImageWriter>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "capture/OCREngine.h"
#include "platform/ocr/TextRecognizer.h"
#include "shell/FrameImageCache.h"
#include "ui/Symbols.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultLayout.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::showcase {

namespace fs = std::filesystem;

namespace {

constexpr QSizeF kWindowSize(1280, 800);

// Recognition failed: the two lines the terminal is known to show around the key.
std::vector<vault::OCRLineBox> fallbackTerminalBoxes() {
    return {
        {"webhook timeout after 1400ms retrying upstream", 0.075, 0.312, 0.56, 0.036},
        {sampleKeyLine().toStdString(), 0.075, 0.362, 0.65, 0.036},
    };
}

QImage solidFallbackPicture() {
    QImage image(kWindowSize.toSize(), QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull()) image.fill(QColor::fromRgbF(0.08f, 0.09f, 0.12f));
    return image;
}

QImage renderWindow(const View& window, DisplayList* list) {
    return renderView(window, kWindowSize, 1, list);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// True when every part of `target` lies inside one of `rects` (checked on a fine grid of sample points).
bool covered(const QRectF& target, const std::vector<capture::NormalizedRect>& rects) {
    constexpr int kColumns = 64, kRows = 4;
    for (int i = 0; i <= kColumns; ++i) {
        for (int j = 0; j <= kRows; ++j) {
            const QPointF p(target.left() + target.width() * i / kColumns, target.top() + target.height() * j / kRows);
            const bool inside = std::any_of(rects.begin(), rects.end(), [&](const capture::NormalizedRect& r) {
                return p.x() >= r.x && p.x() <= r.x + r.width && p.y() >= r.y && p.y() <= r.y + r.height;
            });
            if (!inside) return false;
        }
    }
    return true;
}

// Creates `directory` and any missing parents owner-only; an existing folder is left as it is.
void createOutputDirectory(const fs::path& directory) {
    std::error_code ec;
    const fs::file_status status = fs::status(directory, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status))
            throw fs::filesystem_error("cannot use the output directory", directory,
                                       std::make_error_code(std::errc::not_a_directory));
        return;
    }
    fs::path built;
    for (const fs::path& part : directory) {
        built /= part;
        if (fs::exists(built, ec)) continue;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
            throw fs::filesystem_error("cannot create the output directory", built, std::error_code(errno, std::generic_category()));
    }
    if (!fs::is_directory(directory, ec))
        throw fs::filesystem_error("cannot create the output directory", directory,
                                   std::make_error_code(std::errc::not_a_directory));
}

// Removes the throw-away vault folder when the render leaves, whichever way; the vault is closed before.
class ThrowAwayFolder {
  public:
    explicit ThrowAwayFolder(fs::path path) : path_(std::move(path)) {}
    ~ThrowAwayFolder() {
        if (vault_) {
            vault_->close();
            vault_.reset();
        }
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ThrowAwayFolder(const ThrowAwayFolder&) = delete;
    ThrowAwayFolder& operator=(const ThrowAwayFolder&) = delete;
    const fs::path& path() const { return path_; }
    void hold(std::shared_ptr<vault::VaultDatabase> vault) { vault_ = std::move(vault); }

  private:
    fs::path path_;
    std::shared_ptr<vault::VaultDatabase> vault_;
};

}  // namespace

Image imageFromQImage(const QImage& source) {
    const QImage image = source.format() == QImage::Format_ARGB32_Premultiplied
                             ? source
                             : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Image out = Image::make(image.width(), image.height());
    if (out.isEmpty()) return out;
    for (int y = 0; y < image.height(); ++y)
        std::copy_n(image.constScanLine(y), static_cast<std::size_t>(image.width()) * 4, out.row(y));
    return out;
}

QImage qimageFromImage(const Image& image) { return shell::FrameImageCache::toQImage(image); }

// ---- Rasterising ----------------------------------------------------------------------------------------

void WebScreenshotRenderer::renderViewToPNG(const View& view, const QSizeF& size, const fs::path& file) {
    const QImage image = renderView(view, size, 2);
    const QString path = QString::fromStdString(file.string());
    if (image.isNull())
        throw RenderError(kErrorDomain, rasterizeFailed,
                          "Failed to rasterize the view for " + file.filename().string());
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw RenderError(kErrorDomain, destinationFailed, "Failed to open PNG destination at " + file.string());
    QImageWriter writer(&out, "png");
    if (!writer.write(image) || !out.commit()) {
        out.cancelWriting();
        throw RenderError(kErrorDomain, finalizeFailed, "Failed to finalize PNG at " + file.string());
    }
}

QImage WebScreenshotRenderer::renderStaticCG(const View& view, const QSizeF& size, qreal scale) {
    QImage image = renderView(view, size, scale);
    const qreal w = size.width() * scale, h = size.height() * scale;
    const bool usable = std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1 && imageSizeAllowed(static_cast<std::int64_t>(w), static_cast<std::int64_t>(h));
    if (!image.isNull() && usable) return image;
    if (usable) {
        QImage empty(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32_Premultiplied);
        if (!empty.isNull()) {
            empty.fill(Qt::transparent);
            return empty;
        }
    }
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    pixel.fill(Qt::transparent);
    return pixel;
}

// ---- Synthetic frames -----------------------------------------------------------------------------------

QImage WebScreenshotRenderer::makeWorkspaceFrameImage(FrameKind kind) {
    QImage image = renderWindow(SyntheticWorkspaceFrameView::body(kind), nullptr);
    return image.isNull() ? solidFallbackPicture() : image;
}

QImage WebScreenshotRenderer::makeDemoWorkspaceImage(DemoFrameKind kind) {
    QImage image = renderWindow(DemoSyntheticExtraFrameView::body(kind), nullptr);
    return image.isNull() ? makeWorkspaceFrameImage(FrameKind::browserWebhook) : image;
}

QRectF WebScreenshotRenderer::terminalKeyRect() {
    // The key line's place from the layout, and the ink of the prefix and key inside it.
    const View window = SyntheticWorkspaceFrameView::body(FrameKind::terminalSecret);
    DisplayList list;
    renderWindow(window, &list);
    const DisplayItem* line = list.first(DisplayItem::Kind::text, sampleKeyLine());
    if (!line) return {};
    const QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    const QFontMetricsF metrics(qfontFor(line->font), &device);
    const QString name = QStringLiteral("OPENAI_API_KEY=");
    const QString key = sampleKeyLine().mid(name.size());
    const QRectF ink = metrics.tightBoundingRect(key);
    const QRectF rect(line->rect.left() + metrics.horizontalAdvance(name) + ink.left(), line->rect.top() + metrics.ascent() + ink.top(),
                      ink.width(), ink.height());
    return {rect.left() / kWindowSize.width(), rect.top() / kWindowSize.height(), rect.width() / kWindowSize.width(),
            rect.height() / kWindowSize.height()};
}

capture::SecretMaskingOutcome WebScreenshotRenderer::makeMaskedTerminalFrame(platform::TextRecognizer* recognizer) {
    const QImage picture = makeWorkspaceFrameImage(FrameKind::terminalSecret);
    auto image = std::make_shared<const Image>(imageFromQImage(picture));

    capture::OCRResult read;
    try {
        capture::OCRRequest request;
        request.languages = {"en-US", "de-DE"};
        request.minimumConfidence = 0.28f;
        read = recognizer ? capture::OCREngine::recognize(*image, request, *recognizer)
                          : capture::OCREngine::recognize(*image, request);
    } catch (const std::exception&) {
        read = capture::OCRResult{};
        read.boxes = fallbackTerminalBoxes();
    }

    // Recognition reads the key line imperfectly; whatever it made of it becomes the exact line again, so
    // the masker finds the whole key.
    const std::string keyLine = sampleKeyLine().toStdString();
    const std::string keyStart(kSampleKey.substr(0, 4));
    capture::OCRResult masked;
    masked.lowConfidenceBoxes = read.lowConfidenceBoxes;
    for (vault::OCRLineBox box : read.boxes) {
        if (upper(box.text).find("OPENAI") != std::string::npos || box.text.find(keyStart) != std::string::npos)
            box.text = keyLine;
        masked.boxes.push_back(std::move(box));
    }
    for (std::size_t i = 0; i < masked.boxes.size(); ++i) {
        if (i) masked.fullText += "\n";
        masked.fullText += masked.boxes[i].text;
    }
    capture::SecretMaskingOutcome outcome = capture::FrameSecretMasker::maskSecrets(image, masked, true);

    // Whatever recognition did, the key's own pixels end up under a bar.
    const QRectF key = terminalKeyRect();
    if (!key.isEmpty() && !covered(key, outcome.maskedNormalizedRects)) {
        const double m = capture::FrameSecretMasker::kMargin;
        const capture::NormalizedRect bar{key.x() - m, key.y() - m, key.width() + 2 * m, key.height() + 2 * m};
        if (auto painted = capture::FrameSecretMasker::paintRedactionBars(*outcome.maskedImage, {bar})) {
            outcome.maskedImage = std::make_shared<const Image>(std::move(*painted));
            outcome.maskedNormalizedRects.push_back(bar);
            outcome.maskedSecretCount = std::max(outcome.maskedSecretCount, 1);
        }
    }
    return outcome;
}

// ---- The whole render -----------------------------------------------------------------------------------

std::vector<fs::path> WebScreenshotRenderer::renderAll(const fs::path& directory) { return renderAll(directory, Options{}); }

std::vector<fs::path> WebScreenshotRenderer::renderAll(const fs::path& directoryIn, const Options& options) {
    ui::setSymbolSource(ui::SymbolSource::bundledOnly);
    const auto step = [&](const std::string& name) {
        if (options.beforeStep) options.beforeStep(name);
    };
    const fs::path directory = fs::absolute(directoryIn);
    createOutputDirectory(directory);

    const fs::path temporary = options.temporaryDirectory ? *options.temporaryDirectory : fs::temp_directory_path();
    const fs::path folderPath =
        temporary / (kVaultFolderPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    if (::mkdir(folderPath.c_str(), 0700) != 0)
        throw fs::filesystem_error("cannot create the render's vault folder", folderPath,
                                   std::error_code(errno, std::generic_category()));
    ThrowAwayFolder folder(folderPath);

    step("vault");
    vault::InMemoryVaultKeyProvider keys;
    auto db = vault::VaultDatabase::open(vault::VaultLayout(folder.path()).databasePath(), std::nullopt,
                                         vault::VaultDatabase::OpenMode::readWriteCreate, keys, false);
    folder.hold(db);

    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const QImage figma = makeWorkspaceFrameImage(FrameKind::figma);
    const QImage editor = makeWorkspaceFrameImage(FrameKind::antigravity);
    const QImage logs = makeWorkspaceFrameImage(FrameKind::browserWebhook);
    const capture::SecretMaskingOutcome terminal = makeMaskedTerminalFrame(options.recognizer.get());
    const QImage terminalPicture = qimageFromImage(*terminal.maskedImage);

    step("insert");
    const Image logsPixels = imageFromQImage(logs), figmaPixels = imageFromQImage(figma),
                editorPixels = imageFromQImage(editor);
    const vault::FrameRecord t = db->insertFrame({.capturedAt = now - 120,
                                                  .appID = "org.gnome.Terminal",
                                                  .appName = "Terminal",
                                                  .windowTitle = "zsh: local-dev",
                                                  .browserURL = std::nullopt,
                                                  .ocrText = terminal.sanitizedText,
                                                  .tablesMarkdown = std::nullopt,
                                                  .ocrBoxes = terminal.sanitizedBoxes,
                                                  .image = terminal.maskedImage.get(),
                                                  .lumaDHash = 0x1111,
                                                  .maskedSecretCount = terminal.maskedSecretCount});
    const vault::FrameRecord s = db->insertFrame(
        {.capturedAt = now - 540,
         .appID = "org.mozilla.firefox",
         .appName = "Firefox",
         .windowTitle = "Request Logs: webhook timeout",
         .browserURL = "http://localhost:8787/logs",
         .ocrText = "search-api Request Logs\nwebhook timeout at edge fra01 502 upstream reset\nPOST /v1/documents/index latency 1420ms",
         .tablesMarkdown = std::nullopt,
         .ocrBoxes = {{"webhook timeout at edge fra01 502 upstream reset", 0.14, 0.36, 0.62, 0.055}},
         .image = &logsPixels,
         .lumaDHash = 0x2222});
    const vault::FrameRecord f = db->insertFrame(
        {.capturedAt = now - 1180,
         .appID = "figma-linux",
         .appName = "Figma",
         .windowTitle = "Tavorin for Linux: Top Shelf Geometry",
         .browserURL = std::nullopt,
         .ocrText = "Tavorin for Linux Top Shelf Geometry\nCorner radius 16pt concave shoulder\nAspect fit 16:10 contact sheet cards",
         .tablesMarkdown = std::nullopt,
         .ocrBoxes = {{"Corner radius 16pt concave shoulder", 0.12, 0.32, 0.52, 0.05}},
         .image = &figmaPixels,
         .lumaDHash = 0x3333});
    const vault::FrameRecord a = db->insertFrame(
        {.capturedAt = now - 2100,
         .appID = "com.google.antigravity",
         .appName = "Antigravity",
         .windowTitle = "HEVCChunkStore in Tavorin",
         .browserURL = std::nullopt,
         .ocrText = "public actor HEVCChunkStore {\nlet sealed = try AES.GCM.seal(frameData, using: chunkKey)\n"
                    "// webhook timeout retry budget 250ms",
         .tablesMarkdown = std::nullopt,
         .ocrBoxes = {{"// webhook timeout retry budget 250ms", 0.16, 0.52, 0.52, 0.05}},
         .image = &editorPixels,
         .lumaDHash = 0x4444});

    const ImagesByID images = {{t.id, terminalPicture}, {s.id, logs}, {f.id, figma}, {a.id, editor}};

    vault::OCRLineBox highlighted{"webhook timeout after 1400ms retrying worker edge", 0.075, 0.312, 0.56, 0.036};
    for (const vault::OCRLineBox& box : t.ocrBoxes) {
        if (lower(box.text).find("webhook timeout") != std::string::npos) {
            highlighted = box;
            break;
        }
    }

    struct Picture {
        View view;
        QSizeF size;
    };
    const Picture pictures[] = {
        {HeroShelfShowcaseCanvas({t, s, f, a}, images), {1220, 680}},
        {RecallTimelineShowcaseCanvas({t, s, a}, images, highlighted), {1040, 710}},
        {DesktopSearchShowcaseCanvas({t, s, f, a}, images), {1040, 680}},
        {PinnedFrameShowcaseCanvas(editor, s, logs), {1040, 680}},
        {MCPMaskedShowcaseCanvas(t, terminalPicture), {1040, 680}},
    };
    if (options.afterInsert) options.afterInsert(*db, {t, s, f, a});

    std::vector<fs::path> written;
    for (std::size_t i = 0; i < kFileNames.size(); ++i) {
        const fs::path file = directory / kFileNames[i];
        step(kFileNames[i]);
        renderViewToPNG(pictures[i].view, pictures[i].size, file);
        written.push_back(file);
    }
    return written;
}

}  // namespace tavorin::showcase
