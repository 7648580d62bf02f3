// A card's picture without controls: the thumbnail (or the application name while there is none) above
// the caption with the application's badge, the window title and "App, HH:mm".
import QtQuick
import Tavorin.Ui 1.0
import Tavorin.Shelf 1.0

Column {
    id: body
    required property ShelfViewContext shelf
    property double frameID
    property string appName
    property string appBundleID
    property string title
    property string secondLine
    property bool darkShelf: false
    readonly property alias thumbnail: thumb
    spacing: 6
    width: 182

    Item {
        width: 182
        height: 114
        ContinuousRectangle {
            anchors.fill: parent
            radius: 9
            color: body.darkShelf ? Color.graphite : Color.faded(Color.primary, 0.08)
        }
        ShelfCardThumbnail {
            id: thumb
            objectName: "thumbnail"
            anchors.fill: parent
            context: body.shelf
            frameID: body.frameID
            cornerRadius: 9
        }
        Text {
            objectName: "placeholder"
            visible: !thumb.hasImage
            anchors.centerIn: parent
            width: parent.width - 16
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: body.appName
            font: Typography.system(Typography.footnote, Font.Medium)
            color: body.darkShelf ? Color.textTertiary : Color.secondary
        }
    }

    Row {
        x: 2
        width: 178
        spacing: 6
        AppBadgeIconView {
            anchors.verticalCenter: parent.verticalCenter
            appID: body.appBundleID
            appName: body.appName
            size: 14
        }
        Column {
            spacing: 1
            width: 178 - 14 - 6
            Text {
                objectName: "cardTitle"
                width: parent.width
                elide: Text.ElideRight
                maximumLineCount: 1
                text: body.title
                font: Typography.system(Typography.subheadline, Font.Medium)
                color: body.darkShelf ? Color.textPrimary : Color.primary
            }
            Text {
                objectName: "cardSecondLine"
                width: parent.width
                elide: Text.ElideRight
                maximumLineCount: 1
                text: body.secondLine
                font: Typography.system(Typography.caption, Font.Normal)
                color: body.darkShelf ? Color.textTertiary : Color.secondary
            }
        }
    }
}
