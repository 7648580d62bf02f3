#include "ui/QmlModule.h"

#include <QtQml/qqml.h>

#include <mutex>

#include "ui/Palette.h"
#include "ui/QuickItems.h"

namespace tavorin::ui {

void registerQmlModule() {
    static std::once_flag once;
    std::call_once(once, [] {
        qmlRegisterSingletonType<PaletteObject>(kQmlModuleUri, 1, 0, "Color",
                                                [](QQmlEngine*, QJSEngine*) -> QObject* { return new PaletteObject; });
        qmlRegisterType<ApertureMarkItem>(kQmlModuleUri, 1, 0, "TavorinApertureMark");
    });
}

}  // namespace tavorin::ui
