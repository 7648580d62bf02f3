#pragma once

// Showing a file in the desktop's file manager.
//
// Threads: main thread (it needs the Qt application). Errors: none outward; when no file manager answers
// on the session bus, the file's folder is opened with the desktop's default handler instead.

#include <chrono>
#include <filesystem>

namespace tavorin::settings {

// Asks the file manager to show `file` selected (org.freedesktop.FileManager1.ShowItems on the session
// bus, waiting at most `timeout` for its answer); when that fails, opens the folder that holds the file.
// Returns true when the file manager took the request.
bool revealInFileManager(const std::filesystem::path& file,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

}  // namespace tavorin::settings
