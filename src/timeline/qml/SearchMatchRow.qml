// One match in the list beside the preview: the frame's thumbnail (its application badge until the picture
// is there), the line of its text that holds a query word, where it came from and when. Pressing it
// selects the frame; the selected row is tinted and edged in the accent colour, a hovered one lightly.
import QtQuick
import Tavorin.Ui 1.0
import Tavorin.Timeline 1.0

NativePressButton {
    id: row
    objectName: "searchMatchRow"

    property TimelineSearchViewModel viewModel
    // The row of the results model this delegate shows.
    required property double frameID
    required property string appName
    required property string appBundleID
    required property string caption
    required property string snippet
    required property string time
    property bool isSelected: false
    signal select()

    pressedScale: 0.985
    height: content.implicitHeight + 16
    onClicked: row.select()

    readonly property bool isHovered: hovered

    ContinuousRectangle {
        width: row.width
        height: row.height
        radius: 10
        color: row.isSelected ? Color.faded(Color.accent, 0.16)
             : row.isHovered ? Color.faded(Color.primary, 0.06) : "transparent"
        borderColor: row.isSelected ? Color.faded(Color.accent, 0.45) : "transparent"
        borderWidth: row.isSelected ? 1 : 0
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
    }

    Row {
        id: content
        x: 8
        y: 8
        width: row.width - 16
        spacing: 10

        Item {
            id: thumbBox
            anchors.verticalCenter: parent.verticalCenter
            width: 78
            height: 50
            ContinuousRectangle {
                anchors.fill: parent
                radius: 6
                color: Color.faded(Color.primary, 0.06)
            }
            FrameThumbnail {
                id: thumb
                objectName: "matchThumbnail"
                anchors.fill: parent
                viewModel: row.viewModel
                frameID: row.frameID
                maxPixelSize: 220
                cornerRadius: 6
            }
            AppBadgeIconView {
                objectName: "matchBadge"
                anchors.centerIn: parent
                visible: !thumb.hasImage
                appID: row.appBundleID
                appName: row.appName
                size: 18
            }
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - thumbBox.width - content.spacing
            spacing: 3

            Text {
                objectName: "matchSnippet"
                width: parent.width
                text: row.snippet
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: Color.primary
                font: Typography.system(Typography.body, Font.Medium)
            }
            Item {
                width: parent.width
                height: Math.max(caption.implicitHeight, time.implicitHeight)
                Text {
                    id: caption
                    objectName: "matchCaption"
                    width: parent.width - time.implicitWidth - 6
                    text: row.caption
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Color.secondary
                    font: Typography.system(Typography.footnote)
                }
                Text {
                    id: time
                    anchors.right: parent.right
                    text: row.time
                    color: Color.secondary
                    font: Typography.system(Typography.footnote)
                }
            }
        }
    }
}
