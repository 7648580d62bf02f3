#pragma once

// The demo vault: a fresh vault of seven synthetic frames from the last hour, for showing the application
// without real captures ("tavorin --demo-vault").
//
// Threads: runs synchronously on the thread of a live QGuiApplication (the frames are drawn with fonts).
// Errors: file-system errors (std::filesystem::filesystem_error) and vault errors pass through unchanged.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "capture/OCREngine.h"
#include "vault/Records.h"

namespace tavorin::platform {
class TextRecognizer;
}
namespace tavorin::vault {
class VaultDatabase;
}

namespace tavorin::showcase {

// One seeded frame.
struct DemoSeed {
    double offsetSeconds = 0;  // relative to the seeding instant (negative: in the past)
    std::string appID;
    std::string appName;
    std::string windowTitle;
    std::optional<std::string> browserURL;
    QImage image;              // 1280 × 800
    std::string fallbackText;  // stored when recognition fails or finds nothing
    std::optional<capture::OCRResult> precomputedOCR;
    int maskedCount = 0;
    std::uint64_t dHash = 0;
};

struct DemoVaultOptions {
    // The recogniser for the six rows read from their pictures; the process's Tesseract when null.
    std::shared_ptr<platform::TextRecognizer> recognizer;
    // The recogniser of the terminal row's masking; the process's Tesseract when null.
    std::shared_ptr<platform::TextRecognizer> terminalRecognizer;
};

// The seven rows, oldest first, captured `now` + offset.
std::vector<DemoSeed> demoSeeds(const DemoVaultOptions& options = {});

// Builds the demo vault in `directory`: a directory that does not exist yet is made owner-only; an
// existing one must be a real directory (not a link) owned by this user, and whatever an earlier run left
// in it is removed first. Anything else at the path is refused (std::filesystem::filesystem_error) and left
// alone. The vault's key is random and lives only in this process. Each stored frame's picture is put in
// the shared frame image cache under its new id. Returns the open (read-write) vault.
std::shared_ptr<vault::VaultDatabase> createSeededDemoVault(const std::filesystem::path& directory,
                                                            const DemoVaultOptions& options = {});

// A new private folder for one demo instance (mode 0700, a fresh random name under $XDG_RUNTIME_DIR when
// that is an absolute path, else the temporary directory). Throws std::filesystem::filesystem_error.
std::filesystem::path makePrivateDemoVaultDirectory();

}  // namespace tavorin::showcase
