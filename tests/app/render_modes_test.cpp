// The render modes' output lines, error lines and exit statuses around a renderer.

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "app/RenderModes.h"

namespace tavorin::app {
namespace {

namespace fs = std::filesystem;

TEST(RenderModes, ScreenshotsPrintOneLinePerFileOrTheErrorAlone) {
    struct Case {
        const char* what;
        ScreenshotRenderer render;
        const char* out;
        const char* err;
        int status;
    };
    const Case cases[] = {
        {"two files",
         [](const fs::path& dir) { return std::vector<fs::path>{dir / "a.png", dir / "b.png"}; },
         "RENDERED /shots/a.png\nRENDERED /shots/b.png\n", "", 0},
        {"nothing rendered", [](const fs::path&) { return std::vector<fs::path>{}; }, "", "", 0},
        {"failure",
         [](const fs::path&) -> std::vector<fs::path> { throw std::runtime_error("font missing"); }, "",
         "ERROR rendering web screenshots: font missing\n", 1},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(runScreenshotMode("/shots", c.render, out, err), c.status) << c.what;
        EXPECT_EQ(out.str(), c.out) << c.what;
        EXPECT_EQ(err.str(), c.err) << c.what;
    }
}

TEST(RenderModes, VideoPrintsTheAbsolutePathOrTheError) {
    std::ostringstream out, err;
    EXPECT_EQ(runVideoMode("demo.mp4", [](const fs::path&) {}, out, err), 0);
    EXPECT_EQ(out.str(), "RENDERED_VIDEO " + (fs::current_path() / "demo.mp4").string() + "\n");
    EXPECT_EQ(err.str(), "");

    std::ostringstream out2, err2;
    EXPECT_EQ(runVideoMode("/v.mp4", [](const fs::path&) { throw std::runtime_error("encoder refused"); }, out2,
                           err2),
              1);
    EXPECT_EQ(out2.str(), "");
    EXPECT_EQ(err2.str(), "ERROR rendering demo video: encoder refused\n");
}

}  // namespace
}  // namespace tavorin::app
