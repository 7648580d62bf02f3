#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "vault/Records.h"

namespace tavorin::vault {
class VaultDatabase;
}

namespace tavorin::shell {

// Why a frame could not be exported. `domain` is "TavorinExport"; `code` says where it failed:
//   1  the frame has no picture, or it cannot be decoded ("Frame image is unavailable.")
//   2  the file cannot be created in the target's folder
//   3  the PNG cannot be written, synced or put in place
// `systemError` is the errno of a file-system failure (0 otherwise). what() is a sentence for the user.
class FramePNGExportError : public std::runtime_error {
  public:
    static constexpr const char* domain = "TavorinExport";
    FramePNGExportError(int code, const std::string& description, int systemError = 0)
        : std::runtime_error(description), code_(code), systemError_(systemError) {}
    int code() const { return code_; }
    int systemError() const { return systemError_; }

  private:
    int code_;
    int systemError_;
};

// The one place that names a frame as a PNG file and writes it: the timeline's export, a pin's save and the
// shelf's drag-out all come here. Stateless; any thread.
namespace FramePNGExporter {

// The application name's letters, marks and digits (or "Tavorin" when none remain), "_Frame_", the id and
// ".png": "GoogleChrome_Frame_42.png". Never holds a path separator.
std::string suggestedFilename(const vault::FrameRecord& record);

// Decodes the frame's full-size picture from its chunk file (the image cache is neither read nor filled)
// and writes it as a PNG of that size to `destination`. The file appears complete or not at all: the PNG
// goes to a temporary file in the same folder, which is synced and then renamed over the destination, so
// a failure leaves an existing file untouched and no partial file behind. A new file gets the mode the
// user's umask allows (0666 & ~umask). Throws FramePNGExportError; blocks for the decode and the write.
void writePNG(const vault::FrameRecord& record, vault::VaultDatabase& database,
              const std::filesystem::path& destination);

}  // namespace FramePNGExporter

}  // namespace tavorin::shell
