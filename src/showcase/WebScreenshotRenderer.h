#pragma once

// The offline showcase: synthetic application windows become real frames in a throw-away vault (the
// terminal through real text recognition and secret masking), and five showcase pictures of the panels are
// drawn from what the vault returns.
//
// Threads: everything runs synchronously on the calling thread, which must be the thread of a live
// QGuiApplication (fonts come from it). The render modes run it on the offscreen platform; no display is
// needed. renderAll switches the process's symbol source to our own glyphs, so pictures are the same on
// every machine.
//
// Errors: RenderError for rasterising and writing pictures (domain "WebScreenshotRenderer", codes 1 to
// 3); file-system errors (std::filesystem::filesystem_error) and vault errors (vault::VaultDatabaseError
// and the errors it passes on) unchanged. what() is the description the render mode prints.

#include <QImage>
#include <QSizeF>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/FrameSecretMasker.h"
#include "showcase/Kit.h"
#include "showcase/ShowcaseViews.h"

namespace tavorin::platform {
class TextRecognizer;
}
namespace tavorin::vault {
class VaultDatabase;
}

namespace tavorin::showcase {

class RenderError : public std::runtime_error {
  public:
    RenderError(std::string domain, int code, const std::string& description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

  private:
    std::string domain_;
    int code_;
};

struct WebScreenshotRenderer {
    static constexpr const char* kErrorDomain = "WebScreenshotRenderer";
    // Error codes of renderViewToPNG.
    enum ErrorCode { rasterizeFailed = 1, destinationFailed = 2, finalizeFailed = 3 };

    // The five pictures, in the order they are written and returned.
    static constexpr std::array<const char*, 5> kFileNames = {
        "hero-top-shelf@2x.png", "recall-timeline@2x.png", "desktop-search@2x.png", "pinned-frame@2x.png",
        "mcp-agent-masked@2x.png"};
    // The prefix of the throw-away vault folder in the temporary directory.
    static constexpr const char* kVaultFolderPrefix = "tavorin-web-shots-";

    struct Options {
        // Where the throw-away vault folder goes; the temporary directory ($TMPDIR, else /tmp) when unset.
        std::optional<std::filesystem::path> temporaryDirectory;
        // The text recogniser of the terminal frame; the process's Tesseract when null.
        std::shared_ptr<platform::TextRecognizer> recognizer;
        // Called with the name of each step before it runs ("vault", "insert", then each file name); a
        // throw from it fails the render there, as a real failure would.
        std::function<void(const std::string& step)> beforeStep;
        // Called once the four frames are stored (terminal, request logs, design file, editor), to read
        // back what the vault holds while it is still open.
        std::function<void(vault::VaultDatabase&, const std::vector<vault::FrameRecord>&)> afterInsert;
    };

    // Renders the five pictures into `directory` and returns their paths (absolute) in order. The folder
    // is created owner-only when it does not exist (an existing one keeps its permissions); each picture
    // is written to a temporary file beside its name and renamed over it, so a reader never sees half a
    // picture. The throw-away vault folder is removed on every exit once it exists, the vault closed
    // first; pictures already written stay when a later step fails.
    static std::vector<std::filesystem::path> renderAll(const std::filesystem::path& directory);
    static std::vector<std::filesystem::path> renderAll(const std::filesystem::path& directory, const Options& options);

    // A synthetic window of 1280 × 800 pixels (scale 1); a solid dark picture if it cannot be drawn.
    static QImage makeWorkspaceFrameImage(FrameKind kind);
    static QImage makeDemoWorkspaceImage(DemoFrameKind kind);

    // The terminal window read by text recognition (fallback lines when it fails), the key line restored
    // from what recognition made of it, and its secrets masked on the image and in the text. Where masking
    // left any part of the key's drawn place uncovered (recognition missed or misplaced it), a bar is
    // painted over that place and counted, so the picture never shows a key beside a claim that it is
    // hidden. Never throws.
    static capture::SecretMaskingOutcome makeMaskedTerminalFrame(platform::TextRecognizer* recognizer = nullptr);
    // Where the terminal window draws the key (the prefix and the 32 characters), normalised 0..1 with
    // the origin at the top left.
    static QRectF terminalKeyRect();

    // Renders `view` framed to exactly `size` points at scale 2 and writes it as a PNG to `file`,
    // replacing any file there atomically. Throws RenderError: 1 when no image could be made, 2 when the
    // destination cannot be opened, 3 when writing or finishing it fails.
    static void renderViewToPNG(const View& view, const QSizeF& size, const std::filesystem::path& file);
    // The view framed to `size` points at `scale`; an empty (transparent) picture of the same pixel size
    // when rendering fails, and a 1 × 1 one when even that size cannot be allocated. Never throws.
    static QImage renderStaticCG(const View& view, const QSizeF& size, qreal scale);
};

// Pixels in our one image type and back (both BGRA premultiplied).
Image imageFromQImage(const QImage& image);
QImage qimageFromImage(const Image& image);

}  // namespace tavorin::showcase
