#include "showcase/DemoVault.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "platform/ocr/TextRecognizer.h"
#include "shell/FrameImageCache.h"
#include "showcase/ShowcaseViews.h"
#include "showcase/WebScreenshotRenderer.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::showcase {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Makes `directory` ready for a fresh vault. Only a real directory of ours is emptied: a link or someone
// else's folder at a predictable path must never make us delete what it points to.
void prepareDirectory(const fs::path& directory) {
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) {
        if (errno != ENOENT) fail("cannot use the demo vault folder", directory, errno);
        if (directory.has_parent_path()) fs::create_directories(directory.parent_path());
        if (::mkdir(directory.c_str(), 0700) != 0) fail("cannot create the demo vault folder", directory, errno);
        return;
    }
    if (!S_ISDIR(info.st_mode)) fail("the demo vault folder is not a directory", directory, ENOTDIR);
    if (info.st_uid != ::geteuid()) fail("the demo vault folder belongs to another user", directory, EPERM);
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        std::error_code ignored;  // a leftover that cannot go does not stop the demo
        fs::remove_all(entry.path(), ignored);
    }
    if (::chmod(directory.c_str(), 0700) != 0) fail("cannot make the demo vault folder private", directory, errno);
}

}  // namespace

std::vector<DemoSeed> demoSeeds(const DemoVaultOptions& options) {
    using Renderer = WebScreenshotRenderer;
    const QImage figma = Renderer::makeWorkspaceFrameImage(FrameKind::figma);
    const QImage editor = Renderer::makeDemoWorkspaceImage(DemoFrameKind::cursorEditor);
    const QImage website = Renderer::makeDemoWorkspaceImage(DemoFrameKind::tavorinWebsite);
    const QImage lecture = Renderer::makeDemoWorkspaceImage(DemoFrameKind::lectureSlide);
    const QImage logs = Renderer::makeWorkspaceFrameImage(FrameKind::browserWebhook);
    const QImage encyclopedia = Renderer::makeDemoWorkspaceImage(DemoFrameKind::wikipediaBTree);
    const capture::SecretMaskingOutcome terminal = Renderer::makeMaskedTerminalFrame(options.terminalRecognizer.get());

    capture::OCRResult terminalText;
    terminalText.fullText = terminal.sanitizedText;
    terminalText.boxes = terminal.sanitizedBoxes;

    return {
        {-3600, "figma-linux", "Figma", "Tavorin for Linux: Top Shelf Geometry", std::nullopt, figma,
         "Top Shelf Geometry 16:10 Contact Sheet Obsidian #0B0D10 Signal #7FA6FF", std::nullopt, 0, 0xD007},
        {-2520, "cursor", "Cursor", "WebhookRetry", std::nullopt, editor,
         "func handleUpstreamReset(status: Int) async throws { guard status == 502 || status == 504 else { return } "
         "try await dispatchWebhookRetry() }",
         std::nullopt, 0, 0xD006},
        {-1500, "org.mozilla.firefox", "Firefox", "Tavorin: Local screen memory for Linux", "https://tavorin.app/", website,
         "Tavorin Secret-safe visual working memory for your Linux desktop and coding agents", std::nullopt, 0, 0xD005},
        {-840, "org.gnome.Evince", "Document Viewer", "Lecture 4: Gradient Descent.pdf", std::nullopt, lecture,
         "CS229 Lecture 4 Stochastic Gradient Descent & Step Schedules Cosine decay stabilizes late-epoch loss "
         "variance",
         std::nullopt, 0, 0xD004},
        {-360, "org.mozilla.firefox", "Firefox", "search-api - Request Logs", "http://localhost:8787/logs", logs,
         "search-api Request Logs webhook timeout at edge fra01 502 upstream reset 502 ERR 1420 ms", std::nullopt, 0,
         0xD003},
        {-120, "org.gnome.Terminal", "Terminal", "zsh - local-dev", std::nullopt, qimageFromImage(*terminal.maskedImage),
         terminal.sanitizedText, terminalText, std::max(terminal.maskedSecretCount, 1), 0xD002},
        {-45, "org.mozilla.firefox", "Firefox", "B-tree - Wikipedia", "https://en.wikipedia.org/wiki/B-tree", encyclopedia,
         "B-tree From Wikipedia the free encyclopedia self-balancing tree data structure logarithmic time Search "
         "O(log n)",
         std::nullopt, 0, 0xD001},
    };
}

std::shared_ptr<vault::VaultDatabase> createSeededDemoVault(const fs::path& directory, const DemoVaultOptions& options) {
    prepareDirectory(directory);
    vault::InMemoryVaultKeyProvider keys;
    auto db = vault::VaultDatabase::open(directory / "vault.sqlite", std::nullopt,
                                         vault::VaultDatabase::OpenMode::readWriteCreate, keys, false);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    for (const DemoSeed& seed : demoSeeds(options)) {
        auto pixels = std::make_shared<const Image>(imageFromQImage(seed.image));
        capture::OCRResult read;
        if (seed.precomputedOCR) {
            read = *seed.precomputedOCR;
        } else {
            try {
                capture::OCRRequest request;
                request.languages = {"en-US", "de-DE"};
                request.minimumConfidence = 0.28f;
                read = options.recognizer ? capture::OCREngine::recognize(*pixels, request, *options.recognizer)
                                          : capture::OCREngine::recognize(*pixels, request);
            } catch (const std::exception&) {
                read = {};
            }
            if (read.fullText.empty()) {
                read = {};
                read.fullText = seed.fallbackText;
            }
        }
        const vault::FrameRecord record = db->insertFrame({.capturedAt = now + seed.offsetSeconds,
                                                           .appID = seed.appID,
                                                           .appName = seed.appName,
                                                           .windowTitle = seed.windowTitle,
                                                           .browserURL = seed.browserURL,
                                                           .ocrText = read.fullText,
                                                           .tablesMarkdown = std::nullopt,
                                                           .ocrBoxes = read.boxes,
                                                           .image = pixels.get(),
                                                           .lumaDHash = seed.dHash,
                                                           .maskedSecretCount = seed.maskedCount});
        shell::FrameImageCache::shared().storePredecoded(std::move(pixels), record.id);
    }
    return db;
}

fs::path makePrivateDemoVaultDirectory() {
    fs::path base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && fs::path(runtime).is_absolute())
        base = runtime;
    else
        base = fs::temp_directory_path();
    std::string pattern = (base / "tavorin-demo-vault-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create the demo vault folder", pattern, errno);
    return pattern;  // mkdtemp makes it 0700
}

}  // namespace tavorin::showcase
