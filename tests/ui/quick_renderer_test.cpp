// Which OpenGL renderers draw on the processor, by the names drivers give them.

#include <gtest/gtest.h>

#include <string_view>

#include "ui/QuickRenderer.h"

namespace tavorin::ui {
namespace {

TEST(QuickRenderer, TellsRasterisersOnTheProcessorFromGPUsByTheirNames) {
    const struct {
        std::string_view name;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Gallium 0.4 on llvmpipe (LLVM 3.4, 128 bits)", true},
        // GPUs whose driver names LLVM as its shader compiler, or that a virtual machine passes through.
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (NVIDIA GeForce RTX 3060/PCIe/SSE2)", false},
        {"SVGA3D; build: RELEASE;  LLVM;", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSoftwareOpenGL(c.name), c.software) << c.name;
}

}  // namespace
}  // namespace tavorin::ui
