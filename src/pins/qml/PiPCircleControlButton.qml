// The small round button in a pin's top corners (close, zoom): a symbol on a dark disc that brightens
// while the pointer is over it.

// The delegates and components below belong to this file and read its ids.
pragma ComponentBehavior: Bound
import QtQuick
// Qualified: the controls' style brings a `Color` of its own, which would hide our palette here.
import QtQuick.Controls as Controls
import Tavorin.Ui 1.0

NativePressButton {
    id: button

    property string systemImage
    property string accessibilityLabel
    property string helpText
    property real fontSize: 9.5
    readonly property bool isHovered: button.hovered

    width: 24
    height: 24
    pressedScale: 0.96
    Accessible.name: button.accessibilityLabel
    Controls.ToolTip.visible: button.helpText.length > 0 && button.hovered
    Controls.ToolTip.delay: 700
    Controls.ToolTip.text: button.helpText

    Item {
        width: 24
        height: 24
        // A soft shadow under the disc (black 0.32, 6 blur, 2 down), drawn as fading rings: Qt 6.4's
        // software renderer has no blur effect.
        Repeater {
            model: 3
            Rectangle {
                required property int index
                x: -index - 1
                y: 2 - index - 1
                width: 24 + 2 * (index + 1)
                height: width
                radius: width / 2
                color: Qt.rgba(0, 0, 0, 0.32 / (3 * (index + 1)))
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Color.faded(Color.controlBackdrop, button.isHovered ? 0.92 : 0.78)
            border.color: Qt.rgba(1, 1, 1, button.isHovered ? 0.28 : 0.16)
            border.width: 0.5
        }
        SymbolIcon {
            anchors.centerIn: parent
            name: button.systemImage
            size: button.fontSize
            color: Qt.rgba(1, 1, 1, button.isHovered ? 1.0 : 0.9)
        }
    }
}
