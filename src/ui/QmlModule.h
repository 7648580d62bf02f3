#pragma once

// The QML module "Tavorin.Ui" 1.0: the shared look for every Qt Quick panel.
//
//   import Tavorin.Ui 1.0
//   Rectangle { color: Color.graphite }        // the palette singleton, named for what it holds
//   TavorinApertureMark { size: 14; color: Color.textPrimary }
//
// Call registerQmlModule() once on the GUI thread after the QGuiApplication exists and before loading any
// QML that imports the module; later calls do nothing.

namespace tavorin::ui {

inline constexpr const char* kQmlModuleUri = "Tavorin.Ui";

void registerQmlModule();

}  // namespace tavorin::ui
