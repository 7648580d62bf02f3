#include "ui/QmlModule.h"

#include <QtQml/qqml.h>

#include <mutex>

#include "ui/Glass.h"
#include "ui/Palette.h"
#include "ui/QuickItems.h"
#include "ui/StageItems.h"
#include "ui/Typography.h"

// The QML files are compiled into this library; a static library must register its resources itself.
static void initQmlResources() { Q_INIT_RESOURCE(qml); }

namespace tavorin::ui {

void registerQmlModule() {
    static std::once_flag once;
    std::call_once(once, [] {
        initQmlResources();
        const char* uri = kQmlModuleUri;
        qmlRegisterSingletonType<PaletteObject>(uri, 1, 0, "Color",
                                                [](QQmlEngine*, QJSEngine*) -> QObject* { return new PaletteObject; });
        qmlRegisterSingletonType<TypographyObject>(
            uri, 1, 0, "Typography", [](QQmlEngine*, QJSEngine*) -> QObject* { return new TypographyObject; });
        qmlRegisterType<ApertureMarkItem>(uri, 1, 0, "TavorinApertureMark");
        qmlRegisterType<AppBadgeItem>(uri, 1, 0, "AppBadgeIconView");
        qmlRegisterType<SymbolItem>(uri, 1, 0, "SymbolIcon");
        qmlRegisterType<ContinuousRectangleItem>(uri, 1, 0, "ContinuousRectangle");
        qmlRegisterType<FrostedGlassBackdropItem>(uri, 1, 0, "FrostedGlassBackdrop");
        qmlRegisterType<AspectFitProofStageItem>(uri, 1, 0, "AspectFitProofStageView");
        qmlRegisterType<LiveTextContainer>(uri, 1, 0, "LiveTextProofImageView");
        for (const char* name : {"NativePressButton", "NativePillButton", "EdgeFade"}) {
            qmlRegisterType(QUrl(QStringLiteral("qrc:/tavorin/ui/qml/%1.qml").arg(QLatin1String(name))), uri, 1, 0,
                            name);
        }
    });
}

}  // namespace tavorin::ui
