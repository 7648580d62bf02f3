#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <vector>

namespace tavorin::app {

// The two offline render modes around their renderers: the output lines, the error line and the exit
// status. A renderer reports failure by throwing; what() is its description.
using ScreenshotRenderer = std::function<std::vector<std::filesystem::path>(const std::filesystem::path& directory)>;
using VideoRenderer = std::function<void(const std::filesystem::path& file)>;

// One "RENDERED <path>" line per file, in the renderer's order, after the whole render; 0. On failure
// "ERROR rendering web screenshots: <description>" on `err` and 1, with nothing on `out`.
int runScreenshotMode(const std::filesystem::path& directory, const ScreenshotRenderer& render, std::ostream& out,
                      std::ostream& err);
// "RENDERED_VIDEO <absolute path>" and 0, or "ERROR rendering demo video: <description>" and 1.
int runVideoMode(const std::filesystem::path& file, const VideoRenderer& render, std::ostream& out,
                 std::ostream& err);

}  // namespace tavorin::app
