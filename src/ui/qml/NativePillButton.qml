// A compact pill: a symbol, a title and an optional shortcut hint on a rounded background that brightens
// on hover; `prominent` fills it with the accent colour. Pressing uses NativePressButton's default scale.
// Connect `onClicked` for the action.
import QtQuick
import Tavorin.Ui 1.0

NativePressButton {
    id: pill

    property string title
    property string systemImage     // a symbol name (Symbols.h), e.g. "edit-copy"
    property string shortcutHint    // shown only when not empty, e.g. "Ctrl+C"
    property bool prominent: false
    // Hover state, eased like the rest of our hover effects.
    readonly property bool isHovered: pill.hovered

    readonly property color foreground: prominent ? "white" : Color.primary
    readonly property color fill: prominent ? Color.faded(Color.accent, isHovered ? 0.95 : 0.86)
                                            : Color.faded(Color.primary, isHovered ? 0.12 : 0.06)

    implicitHeight: 28
    implicitWidth: row.implicitWidth + 20

    ContinuousRectangle {
        id: background
        width: pill.width
        height: pill.height
        radius: 7
        color: pill.fill
        Behavior on color {
            ColorAnimation { duration: 120; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
        }
    }

    Row {
        id: row
        x: 10
        height: pill.height
        spacing: 5

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: pill.systemImage.length > 0
            name: pill.systemImage
            size: 11.5
            color: pill.foreground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.title
            color: pill.foreground
            font: Typography.system(Typography.callout, Font.Medium)
        }
        Text {
            objectName: "shortcutHint"
            anchors.verticalCenter: parent.verticalCenter
            visible: pill.shortcutHint.length > 0
            text: pill.shortcutHint
            color: pill.foreground
            opacity: 0.6
            font: Typography.system(Typography.caption, Font.Medium)
        }
    }
}
