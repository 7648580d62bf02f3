#pragma once

// Shared pieces of the shared-look tests: one QApplication for the whole test binary (offscreen platform,
// software Qt Quick), the folder screenshots go to, and rendering a bit of QML into an image.

#include <QColor>
#include <QImage>
#include <QString>

#include <filesystem>
#include <string>

namespace tavorin::testing {

// $TAVORIN_TEST_OUTPUT, else <build>/test-output/<Suite>.<Test>/ of the running case; created on use.
std::filesystem::path testOutputDir();
// Writes `image` as PNG into the output folder and returns its path.
std::filesystem::path saveScreenshot(const QImage& image, const std::string& fileName);

// Loads `qml` (a document whose root is an Item, importing what it needs) into a window of the root's size
// on a transparent background, lets it render, and grabs it. Fails the current test and returns a null
// image when the document has errors.
QImage renderQml(const QString& qml);

// The colour at (x, y) with its alpha un-premultiplied.
QColor pixelAt(const QImage& image, int x, int y);

// Colours equal within `tolerance` per 8-bit channel (alpha included).
bool nearColor(const QColor& a, const QColor& b, int tolerance = 2);

}  // namespace tavorin::testing
