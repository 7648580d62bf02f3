#pragma once

// Which renderer draws our Qt Quick panels. Qt Quick draws through OpenGL by default. Where OpenGL itself
// runs on the processor (Mesa's llvmpipe or softpipe: no GPU, a virtual machine, Xvfb, a remote display),
// Qt Quick's software renderer draws the same panels for about half the work: it repaints only what
// changed, with QPainter, where OpenGL rasterises each whole frame on the processor and uploads every
// painted item (the glass, the frame stage) as a texture first.
//
// Call chooseQuickRenderer() before making a Qt Quick window (each panel's maker does). It decides once
// per process: a renderer chosen by the environment (QT_QUICK_BACKEND, QSG_RHI_BACKEND) or by the program
// stands, and so does Qt's own choice once a Qt Quick window exists (the renderer cannot change after
// that). It makes an OpenGL context to read its renderer's name; where none can be made, Qt chooses.
//
// GUI thread only.

#include <string>
#include <string_view>

namespace tavorin::ui {

// Whether an OpenGL renderer of that name (GL_RENDERER) rasterises on the processor.
bool isSoftwareOpenGL(std::string_view rendererName);

// GL_RENDERER of an OpenGL context made as Qt makes one; empty when none can be made.
std::string openGLRendererName();

void chooseQuickRenderer();

}  // namespace tavorin::ui
