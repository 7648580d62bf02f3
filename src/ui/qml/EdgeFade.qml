// Fades the two ends of a horizontally scrolling row, so cards slide out of sight instead of being cut at
// a hard edge: over the outer `fraction` of the width at each end, what the row shows blends linearly
// into `color`, the colour of what lies behind the row, reaching it at the very edge.
//
//   Item { ListView { id: row; anchors.fill: parent } EdgeFade { anchors.fill: parent; color: "black" } }
//
// Qt 6.4 has no mask effect, and the software scene graph (machines without a GPU, the tests) draws no
// shaders; layers of the row do not follow its painted items there. So the fade is painted over the row
// in the colour behind it: exact on an opaque background, close on a translucent one. It takes no input,
// so presses, hovers and flicks reach the row below.
import QtQuick

Item {
    id: fade

    property color color: "black"
    property real fraction: 0.025

    readonly property real ramp: width * fraction
    readonly property color clear: Qt.rgba(color.r, color.g, color.b, 0)

    Rectangle {
        objectName: "edgeFadeLeading"
        width: fade.ramp
        height: fade.height
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: fade.color }
            GradientStop { position: 1; color: fade.clear }
        }
    }

    Rectangle {
        objectName: "edgeFadeTrailing"
        x: fade.width - width
        width: fade.ramp
        height: fade.height
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: fade.clear }
            GradientStop { position: 1; color: fade.color }
        }
    }
}
