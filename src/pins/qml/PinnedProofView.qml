// The content of a desktop pin: the frame filling the window with round corners and, while the pointer
// is over the pin and it is not click-through, its controls: close and zoom in the top corners, and a bar
// with Copy, the opacity slider and its percentage, and the click-through button. Every command leaves as
// a signal, which the pin's window passes to the coordinator; from the window (`panel`) the view only
// reads whether the desktop composites. The only state written here is the entry's opacity, through the
// slider.

// The delegates and components below belong to this file and read its ids.
pragma ComponentBehavior: Bound
import QtQuick
// Qualified: the controls' style brings a `Color` of its own, which would hide our palette here.
import QtQuick.Controls as Controls
import QtQuick.Templates as T
import Tavorin.Ui 1.0
import Tavorin.Pins 1.0

Item {
    id: root

    required property PinnedProofEntry entry
    required property PinnedProofPanel panel

    signal closeRequested()
    signal zoomToggleRequested()
    // A double click on the picture (its first press started a move of the window).
    signal zoomToggleByDoubleClickRequested()
    signal copyTextRequested()
    signal ghostRequested()

    readonly property bool isHovering: hover.hovered
    readonly property bool controlsShown: isHovering && !entry.isGhostMode
    readonly property color darkGrey: Color.controlBackdrop

    HoverHandler { id: hover }

    AspectFitProofStageView {
        id: stage
        objectName: "stage"
        anchors.fill: parent
        // A QImage passed through untouched; Qt 6.4's QML type checker has no type for it.
        image: root.entry.image // qmllint disable type
        frameID: root.entry.id
        cornerRadius: 12
        allowsWindowDragOnNonText: true
        onDoubleClicked: root.zoomToggleByDoubleClickRequested()
    }

    // A hairline inside the edge so a light frame stays distinct from a light desktop.
    ContinuousRectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        borderColor: Qt.rgba(1, 1, 1, 0.16)
        borderWidth: 0.5
    }

    Item {
        id: controls
        objectName: "controls"
        anchors.fill: parent
        opacity: root.controlsShown ? 1 : 0
        scale: root.controlsShown ? 1 : 0.97
        visible: opacity > 0
        // Ghost mode takes the controls away at once; hovering brings them in with a short ease-out.
        Behavior on opacity {
            enabled: !root.entry.isGhostMode
            NumberAnimation { duration: 140; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
        }
        Behavior on scale {
            enabled: !root.entry.isGhostMode
            NumberAnimation { duration: 140; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
        }

        PiPCircleControlButton {
            objectName: "closeButton"
            x: 10
            y: 10
            systemImage: Symbols.close
            accessibilityLabel: Words.closePin
            helpText: Words.closePinHelp
            onClicked: root.closeRequested()
        }

        PiPCircleControlButton {
            objectName: "zoomButton"
            anchors.right: parent.right
            anchors.rightMargin: 10
            y: 10
            systemImage: root.entry.isZoomed ? Symbols.restore : Symbols.expand
            accessibilityLabel: root.entry.isZoomed ? Words.restoreSize : Words.expandSize
            helpText: root.entry.isZoomed ? Words.restoreSizeHelp : Words.expandSizeHelp
            onClicked: root.zoomToggleRequested()
        }

        // Without a compositing manager the desktop draws no window opacity: the slider and the ghost's
        // dimming do nothing, and this says why.
        ContinuousRectangle {
            objectName: "noCompositorNote"
            visible: !root.panel.isComposited
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: bar.top
            anchors.bottomMargin: 6
            width: noCompositorText.implicitWidth + 16
            height: 20
            radius: 10
            color: Color.faded(Color.controlBackdrop, 0.84)
            borderColor: Qt.rgba(1, 1, 1, 0.16)
            borderWidth: 0.5
            Text {
                id: noCompositorText
                objectName: "noCompositorText"
                anchors.centerIn: parent
                text: Words.noCompositorNote
                font: Typography.system(Typography.caption2, Font.Medium)
                color: Qt.rgba(1, 1, 1, 0.85)
            }
        }

        Item {
            id: bar
            objectName: "bottomBar"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 10
            width: row.implicitWidth + 12
            height: 30

            // The capsule's shadow (black 0.36, 10 blur, 4 down) as fading rings.
            Repeater {
                model: 4
                Rectangle {
                    required property int index
                    x: -index - 1
                    y: 4 - index - 1
                    width: bar.width + 2 * (index + 1)
                    height: bar.height + 2 * (index + 1)
                    radius: height / 2
                    color: Qt.rgba(0, 0, 0, 0.36 / (4 * (index + 1)))
                }
            }
            ContinuousRectangle {
                anchors.fill: parent
                radius: height / 2
                color: Color.faded(Color.controlBackdrop, 0.84)
                borderColor: Qt.rgba(1, 1, 1, 0.16)
                borderWidth: 0.5
            }

            Row {
                id: row
                x: 6
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                NativePressButton {
                    id: copyPill
                    objectName: "copyPill"
                    anchors.verticalCenter: parent.verticalCenter
                    width: copyRow.implicitWidth + 16
                    height: 22
                    Controls.ToolTip.visible: copyPill.hovered
                    Controls.ToolTip.delay: 700
                    Controls.ToolTip.text: Words.copyFrameTextHelp
                    onClicked: root.copyTextRequested()

                    Item {
                        width: copyPill.width
                        height: 22
                        ContinuousRectangle {
                            anchors.fill: parent
                            radius: 11
                            color: Qt.rgba(1, 1, 1, copyPill.hovered ? 0.18 : 0.1)
                        }
                        Row {
                            id: copyRow
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4
                            SymbolIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: root.entry.copiedFeedback ? Symbols.done : Symbols.copy
                                size: 10.5
                                color: Qt.rgba(1, 1, 1, copyPill.hovered ? 1.0 : 0.9)
                            }
                            Text {
                                objectName: "copyLabel"
                                anchors.verticalCenter: parent.verticalCenter
                                text: root.entry.copiedFeedback ? Words.copied : Words.copy
                                font: Typography.system(Typography.footnote, Font.Medium)
                                color: Qt.rgba(1, 1, 1, copyPill.hovered ? 1.0 : 0.9)
                            }
                        }
                    }
                }

                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 0.5
                    height: 14
                    color: Qt.rgba(1, 1, 1, 0.16)
                }

                T.Slider {
                    id: slider
                    objectName: "opacitySlider"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 64
                    height: 22
                    from: 0.2
                    to: 1.0
                    value: root.entry.opacity
                    onMoved: root.entry.opacity = value
                    opacity: root.panel.isComposited ? 1 : 0.45
                    Controls.ToolTip.visible: slider.hovered && !slider.pressed
                    Controls.ToolTip.delay: 700
                    Controls.ToolTip.text: Words.opacityHelp

                    background: Item {
                        x: slider.leftPadding
                        y: slider.topPadding + slider.availableHeight / 2 - 1.5
                        width: slider.availableWidth
                        height: 3
                        Rectangle {
                            anchors.fill: parent
                            radius: 1.5
                            color: Qt.rgba(1, 1, 1, 0.25)
                        }
                        Rectangle {
                            width: slider.visualPosition * parent.width
                            height: parent.height
                            radius: 1.5
                            color: "white"
                        }
                    }
                    handle: Rectangle {
                        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                        y: slider.topPadding + slider.availableHeight / 2 - height / 2
                        width: 11
                        height: 11
                        radius: 5.5
                        color: "white"
                        border.color: Qt.rgba(0, 0, 0, 0.2)
                        border.width: 0.5
                    }
                }

                Text {
                    objectName: "percentLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 30
                    horizontalAlignment: Text.AlignRight
                    text: root.entry.percentText
                    font: Typography.system(Typography.caption, Font.Medium)
                    color: Qt.rgba(1, 1, 1, 0.78)
                }

                NativePressButton {
                    id: ghostButton
                    objectName: "ghostButton"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 22
                    height: 22
                    Accessible.name: Words.clickThrough
                    Controls.ToolTip.visible: ghostButton.hovered
                    Controls.ToolTip.delay: 700
                    Controls.ToolTip.text: Words.clickThroughHelp
                    onClicked: root.ghostRequested()

                    Item {
                        width: 22
                        height: 22
                        Rectangle {
                            anchors.fill: parent
                            radius: 11
                            color: Qt.rgba(1, 1, 1, ghostButton.hovered ? 0.18 : 0.08)
                        }
                        SymbolIcon {
                            anchors.centerIn: parent
                            name: Symbols.clickThrough
                            size: 10.5
                            color: Qt.rgba(1, 1, 1, ghostButton.hovered ? 1.0 : 0.8)
                        }
                    }
                }
            }
        }
    }
}
