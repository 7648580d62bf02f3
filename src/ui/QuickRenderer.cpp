#include "ui/QuickRenderer.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QString>

namespace tavorin::ui {

bool isSoftwareOpenGL(std::string_view rendererName) {
    const QString name = QString::fromUtf8(rendererName.data(), static_cast<qsizetype>(rendererName.size()));
    // Mesa's rasterisers, as they name themselves: "llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", and the
    // older "Software Rasterizer".
    for (const char* rasteriser : {"llvmpipe", "softpipe", "software rasterizer"})
        if (name.contains(QLatin1String(rasteriser), Qt::CaseInsensitive)) return true;
    return false;
}

std::string openGLRendererName() {
    QOpenGLContext context;
    if (!context.create()) return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::string renderer = name ? name : "";
    context.doneCurrent();
    return renderer;
}

namespace {

bool anyQuickWindow() {
    for (QWindow* window : QGuiApplication::allWindows())
        if (qobject_cast<QQuickWindow*>(window)) return true;
    return false;
}

}  // namespace

void chooseQuickRenderer() {
    static bool chosen = false;
    if (chosen) return;
    chosen = true;
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) return;
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL || anyQuickWindow()) return;
    if (isSoftwareOpenGL(openGLRendererName())) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace tavorin::ui
