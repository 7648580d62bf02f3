// A round 34 × 34 icon button that brightens under the pointer; drawn at 0.3 opacity while disabled.
import QtQuick
import Tavorin.Ui 1.0

NativePressButton {
    id: button

    property string systemImage
    property string accessibleName
    property bool isDisabled: false
    readonly property bool lit: hovered && !isDisabled

    width: 34
    height: 34
    enabled: !isDisabled
    opacity: isDisabled ? 0.3 : 1
    Accessible.name: accessibleName
    Accessible.role: Accessible.Button

    Rectangle {
        width: 34
        height: 34
        radius: 17
        color: Color.faded(Color.primary, button.lit ? 0.14 : 0.06)
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }

        SymbolIcon {
            anchors.centerIn: parent
            name: button.systemImage
            size: 13
            color: button.lit ? Color.primary : Color.secondary
        }
    }
}
