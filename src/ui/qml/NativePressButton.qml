// A button whose whole look (its children) presses in while held: scaled about its centre to
// `pressedScale` and faded to 0.8 opacity, with a short, nearly critically damped spring. Put the label
// and its background inside it as children; size it yourself (or through its children's implicit size).
// The hit area stays the full button while the look shrinks, so a press that started on the edge is not
// lost.
import QtQuick
import QtQuick.Templates as T

T.AbstractButton {
    id: control

    property real pressedScale: 0.96
    // The look, for callers that need to read or extend it (tests read its scale and opacity).
    readonly property alias visual: visual
    default property alias content: visual.data

    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    implicitWidth: visual.childrenRect.width
    implicitHeight: visual.childrenRect.height
    background: null

    // The look is built at once, not deferred: the `content` alias above needs it by id. No style
    // replaces it, so deferring it would gain nothing.
    contentItem: Item { // qmllint disable deferred-property-id
        id: visual
        transformOrigin: Item.Center
        scale: control.pressed ? control.pressedScale : 1
        opacity: control.pressed ? 0.8 : 1
        // While scaled, draw the look into a layer and scale that: Qt Quick's software renderer clips a
        // scaled painted item (our rounded shapes, symbols, badges) instead of scaling it.
        layer.enabled: scale !== 1
        layer.smooth: true

        // A spring that settles in about 0.18 s with damping 0.9, in Qt's 16 ms spring steps:
        // spring = (2π / 0.18 s)² × 0.016 s ≈ 19.5, damping = 2 × 0.9 × (2π / 0.18 s) × 0.016 s ≈ 1.
        Behavior on scale {
            SpringAnimation { spring: 19.5; damping: 1.0; epsilon: 0.0005 }
        }
        Behavior on opacity {
            SpringAnimation { spring: 19.5; damping: 1.0; epsilon: 0.0005 }
        }
    }
}
