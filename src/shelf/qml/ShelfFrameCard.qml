// One recent frame on the shelf: its picture (a click opens it, a drag carries it out as a PNG file, a
// drag downwards that nobody takes pins it), lifted with a deeper shadow while hovered, with Pin and Copy
// over the bottom of the thumbnail, which take the pointer only while the card is hovered.

// The delegates and components below belong to this file and read its ids.
pragma ComponentBehavior: Bound
import QtQuick
import Tavorin.Ui 1.0
import Tavorin.Shelf 1.0

Item {
    id: card
    objectName: "frameCard"
    required property ShelfViewContext shelf
    property double frameID
    property string appName
    property string appBundleID
    property string title
    property string secondLine
    property bool darkShelf: false
    readonly property bool isHovered: hover.hovered
    readonly property alias pinButton: pinPill
    readonly property alias copyButton: copyPill
    readonly property alias buttonBar: bar
    readonly property alias lift: lift
    width: 182
    height: 148

    HoverHandler { id: hover }

    Item {
        id: lift
        width: 182
        height: 148
        transformOrigin: Item.Center
        // Spring of response 0.26 s and damping 0.82 in Qt's 16 ms steps: spring = (2π / 0.26)² × 0.016,
        // damping = 2 × 0.82 × (2π / 0.26) × 0.016.
        scale: card.isHovered ? 1.028 : 1
        y: card.isHovered ? -3 : 0
        Behavior on scale { SpringAnimation { spring: 9.34; damping: 0.63; epsilon: 0.0005 } }
        Behavior on y { SpringAnimation { spring: 9.34; damping: 0.63; epsilon: 0.01 } }

        // A soft shadow under the thumbnail: a few widening rounded layers (the software renderer has no
        // blur), darker and lower while hovered.
        Repeater {
            model: 4
            ContinuousRectangle {
                required property int index
                readonly property real spread: (index + 1) * (card.isHovered ? 11 : 4) / 4
                x: -spread / 2
                y: (card.isHovered ? 6 : 2) - spread / 2
                width: 182 + spread
                height: 114 + spread
                radius: 9 + spread / 2
                color: Qt.rgba(0, 0, 0, (card.isHovered ? 0.5 : 0.18) / 5)
            }
        }

        DraggableFrameContainer {
            id: host
            objectName: "dragHost"
            width: 182
            height: 148
            context: card.shelf
            frameID: card.frameID
            onClicked: card.shelf.selectFrame(card.frameID)
            onTornOff: (point) => card.shelf.pinFrameNear(card.frameID, point)
            ShelfCardStaticBody {
                frameID: card.frameID
                appName: card.appName
                appBundleID: card.appBundleID
                title: card.title
                secondLine: card.secondLine
                shelf: card.shelf
                darkShelf: card.darkShelf
            }
        }

        Item {
            width: 182
            height: 114
            ContinuousRectangle {
                objectName: "hoverBorder"
                anchors.fill: parent
                radius: 9
                color: "transparent"
                borderColor: card.darkShelf ? Qt.rgba(1, 1, 1, card.isHovered ? 0.28 : 0.08)
                                              : Color.faded(Color.primary, card.isHovered ? 0.26 : 0.1)
                borderWidth: card.isHovered ? 0.75 : 0.5
            }

            Item {
                id: bar
                objectName: "buttonBar"
                width: pills.width + 6
                height: pills.height + 6
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 7
                opacity: card.isHovered ? 1 : 0
                scale: card.isHovered ? 1 : 0.94
                transform: Translate { y: card.isHovered ? 0 : 5; Behavior on y { SpringAnimation { spring: 9.34; damping: 0.63; epsilon: 0.01 } } }
                Behavior on opacity { SpringAnimation { spring: 9.34; damping: 0.63; epsilon: 0.005 } }
                Behavior on scale { SpringAnimation { spring: 9.34; damping: 0.63; epsilon: 0.0005 } }
                // Only a hovered card's pills take the pointer; otherwise presses reach the picture.
                enabled: card.isHovered

                ContinuousRectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: Color.faded(Color.controlBackdrop, 0.9)
                    borderColor: Qt.rgba(1, 1, 1, 0.16)
                    borderWidth: 0.5
                }
                Row {
                    id: pills
                    x: 3
                    y: 3
                    spacing: 3
                    NativePressButton {
                        id: pinPill
                        objectName: "pinPill"
                        pressedScale: 0.96
                        onClicked: card.shelf.pinFrame(card.frameID)
                        ContinuousRectangle {
                            width: pinLabel.width + 16
                            height: 22
                            radius: 11
                            color: Qt.rgba(1, 1, 1, pinPill.hovered ? 0.28 : 0.16)
                            Row {
                                id: pinLabel
                                x: 8
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 4
                                SymbolIcon { name: Symbols.pin; size: 10.5; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                                Text { text: Words.pin; font: Typography.system(Typography.caption, Font.Medium); color: "white"; anchors.verticalCenter: parent.verticalCenter }
                            }
                        }
                    }
                    NativePressButton {
                        id: copyPill
                        objectName: "copyPill"
                        pressedScale: 0.96
                        onClicked: card.shelf.copyFrameText(card.frameID)
                        ContinuousRectangle {
                            width: copyLabel.width + 16
                            height: 22
                            radius: 11
                            color: Qt.rgba(1, 1, 1, copyPill.hovered ? 0.2 : 0)
                            Row {
                                id: copyLabel
                                x: 8
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 4
                                SymbolIcon { name: Symbols.copy; size: 10.5; color: Qt.rgba(1, 1, 1, copyPill.hovered ? 1.0 : 0.84); anchors.verticalCenter: parent.verticalCenter }
                                Text { text: Words.copy; font: Typography.system(Typography.caption, Font.Medium); color: Qt.rgba(1, 1, 1, copyPill.hovered ? 1.0 : 0.84); anchors.verticalCenter: parent.verticalCenter }
                            }
                        }
                    }
                }
            }
        }
    }
}
