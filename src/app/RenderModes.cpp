#include "app/RenderModes.h"

#include <exception>

#include "util/FailureLog.h"

namespace tavorin::app {

namespace fs = std::filesystem;

namespace {

std::string describe(std::exception_ptr error) { return describeException(std::move(error)); }

}  // namespace

int runScreenshotMode(const fs::path& directory, const ScreenshotRenderer& render, std::ostream& out,
                      std::ostream& err) {
    std::vector<fs::path> files;
    try {
        files = render(directory);
    } catch (...) {
        err << "ERROR rendering web screenshots: " << describe(std::current_exception()) << "\n";
        err.flush();
        return 1;
    }
    for (const fs::path& file : files) out << "RENDERED " << file.string() << "\n";
    out.flush();
    return 0;
}

int runVideoMode(const fs::path& file, const VideoRenderer& render, std::ostream& out, std::ostream& err) {
    try {
        render(file);
    } catch (...) {
        err << "ERROR rendering demo video: " << describe(std::current_exception()) << "\n";
        err.flush();
        return 1;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    out << "RENDERED_VIDEO " << (ec ? file : absolute).string() << "\n";
    out.flush();
    return 0;
}

}  // namespace tavorin::app
