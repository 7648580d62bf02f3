// The scrubber under the stage: the strip of bars with the playhead (drawn by ScrubberStrip), the bubble
// that names the frame under the pointer, and the times of the last, the selected and the first result.

// The delegates and components below belong to this file and read its ids.
pragma ComponentBehavior: Bound
import QtQuick
import Tavorin.Ui 1.0
import Tavorin.Timeline 1.0

Item {
    id: bar
    property TimelineSearchViewModel viewModel

    height: 8 + 38 + 5 + labels.height

    readonly property int hoveredIndex: strip.hoveredIndex

    ScrubberStrip {
        id: strip
        objectName: "scrubberStrip"
        x: 20
        y: 8
        width: bar.width - 40
        height: 38
        viewModel: bar.viewModel
    }

    // The bubble over the hovered bar; it takes no pointer events.
    Item {
        objectName: "hoverBubble"
        visible: bar.hoveredIndex >= 0
        x: strip.x + strip.bubbleCentre - width / 2
        y: strip.y - 6 - height / 2
        width: bubbleRow.implicitWidth + 18
        height: 22
        z: 2

        Repeater {
            model: 3
            ContinuousRectangle {
                required property int index
                x: -(index + 1) * 1.5
                y: 2 - (index + 1) * 1.5
                width: parent.width + (index + 1) * 3
                height: parent.height + (index + 1) * 3
                radius: height / 2
                color: Qt.rgba(0, 0, 0, 0.16 / 3)
            }
        }
        ContinuousRectangle {
            anchors.fill: parent
            radius: 11
            color: Color.hex(0x2A2D34, 0.96)
            borderColor: Color.faded(Color.primary, 0.14)
            borderWidth: 0.5
        }
        Row {
            id: bubbleRow
            x: 9
            height: 22
            spacing: 6
            AppBadgeIconView {
                anchors.verticalCenter: parent.verticalCenter
                appID: strip.hoveredBundleID
                appName: strip.hoveredAppName
                size: 12
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: strip.hoveredAppName
                maximumLineCount: 1
                color: Color.primary
                font: Typography.system(Typography.footnote, Font.Medium)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: strip.hoveredTime
                color: Color.secondary
                font: Typography.system(Typography.footnote, Font.Medium)
            }
        }
    }

    Item {
        id: labels
        objectName: "scrubberTimes"
        x: 20
        y: 8 + 38 + 5
        width: bar.width - 40
        height: selectedTime.implicitHeight

        Text {
            objectName: "lastResultTime"
            anchors.left: parent.left
            text: bar.viewModel ? bar.viewModel.lastResultTime : ""
            color: Color.tertiary
            font: Typography.system(Typography.footnote)
        }
        Text {
            id: selectedTime
            objectName: "selectedResultTime"
            anchors.horizontalCenter: parent.horizontalCenter
            text: bar.viewModel ? bar.viewModel.selectedTime : ""
            color: Color.primary
            font: Typography.system(Typography.footnote, Font.DemiBold)
        }
        Text {
            objectName: "firstResultTime"
            anchors.right: parent.right
            text: bar.viewModel ? bar.viewModel.firstResultTime : ""
            color: Color.tertiary
            font: Typography.system(Typography.footnote)
        }
    }
}
