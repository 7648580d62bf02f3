#pragma once

// Our Qt Quick panels are written against four QML modules, declared at build time with
// qt_add_qml_module (cmake/TavorinHelpers.cmake): Tavorin.Ui (the shared look), Tavorin.Timeline,
// Tavorin.Shelf and Tavorin.Pins. Their C++ types are the classes marked QML_ELEMENT, QML_SINGLETON or
// QML_UNCREATABLE in the headers; their QML files are compiled into the libraries and lie in the
// resources under qrc:/qt/qml/Tavorin/<Module>/.
//
//   import Tavorin.Ui
//   Rectangle { color: Color.graphite }        // the palette singleton, named for what it holds
//   TavorinApertureMark { size: 14; color: Color.textPrimary }
//
// Call prepareQmlEngine() on every engine before it loads QML that imports a module (each panel's own
// library does so for its window). GUI thread only.

class QQmlEngine;

namespace tavorin::ui {

// Where the modules lie in the resources. Qt 6.5 looks there by itself; 6.4 has to be told.
inline constexpr const char* kQmlImportPath = "qrc:/qt/qml";

// Adds kQmlImportPath to `engine`'s import paths (once) and keeps Tavorin.Ui's generated type
// registration in the program.
void prepareQmlEngine(QQmlEngine& engine);

}  // namespace tavorin::ui
