// What the open shelf shows: the header ("Recent", the number of frames, the search button) above the
// row of frame cards, or the empty state.

// The delegates and components below belong to this file and read its ids.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tavorin.Ui 1.0
import Tavorin.Shelf 1.0

Item {
    id: content
    required property ShelfViewContext shelf
    property bool darkShelf: false
    // What lies behind the card row, which its ends fade into: the black tray, else the glass.
    property color edgeColor: "black"
    readonly property TopShelfViewModel model: shelf.viewModel
    readonly property color primaryColor: darkShelf ? Color.textPrimary : Color.primary
    readonly property color secondaryColor: darkShelf ? Color.textTertiary : Color.secondary
    readonly property real headerHeight: darkShelf ? Math.max(model.shelfHeight, 32) : 34
    readonly property real headerTop: darkShelf ? 0 : 4

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: 8
        bottomPadding: 8

        Item {
            width: parent.width
            height: content.headerTop + content.headerHeight
            RowLayout {
                objectName: "shelfHeader"
                x: 18
                y: content.headerTop
                width: parent.width - 36
                height: content.headerHeight
                spacing: 8
                Row {
                    spacing: 7
                    Layout.alignment: Qt.AlignVCenter
                    TavorinApertureMark { size: 14; color: content.primaryColor; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: Words.recent
                        font: Typography.system(Typography.body, Font.DemiBold)
                        color: content.primaryColor
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                // Keeps the title and the button clear of a camera housing in the middle.
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: content.darkShelf ? content.model.shelfClosedWidth + 24 : 16
                }
                Row {
                    spacing: 8
                    Layout.alignment: Qt.AlignVCenter
                    Text {
                        objectName: "frameCount"
                        visible: content.model.recordCount > 0
                        text: Words.frameCount(content.model.recordCount)
                        font: Typography.system(Typography.footnote, Font.Normal)
                        color: content.secondaryColor
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    NativePressButton {
                        id: searchButton
                        objectName: "searchButton"
                        pressedScale: 0.96
                        width: 24
                        height: 24
                        anchors.verticalCenter: parent.verticalCenter
                        property bool searchHovered: false
                        onHoveredChanged: searchHovered = hovered
                        Controls.ToolTip.visible: hovered
                        Controls.ToolTip.delay: 700
                        Controls.ToolTip.text: Words.searchHistoryHelp
                        Accessible.name: Words.openSearch
                        onClicked: content.shelf.openSearch()
                        Rectangle {
                            width: 24; height: 24; radius: 12
                            color: content.darkShelf
                                   ? Qt.rgba(1, 1, 1, searchButton.searchHovered ? 0.18 : 0.09)
                                   : Color.faded(Color.primary, searchButton.searchHovered ? 0.14 : 0.07)
                            Behavior on color { ColorAnimation { duration: 140; easing.type: Easing.OutQuad } }
                            SymbolIcon {
                                anchors.centerIn: parent
                                name: Symbols.search
                                size: 11.5
                                color: content.darkShelf
                                       ? Qt.rgba(1, 1, 1, searchButton.searchHovered ? 1.0 : 0.78)
                                       : Color.faded(Color.primary, searchButton.searchHovered ? 1.0 : 0.75)
                            }
                        }
                    }
                }
            }
        }

        // Nothing stored yet.
        Item {
            visible: content.model.recordCount === 0
            width: parent.width
            height: emptyText.implicitHeight + 104
            Text {
                id: emptyText
                objectName: "emptyText"
                anchors.centerIn: parent
                text: Words.noRecentFrames
                font: Typography.system(Typography.body, Font.Normal)
                color: content.secondaryColor
            }
        }

        // The row, faded out over the outer 2.5 % of its width at each end.
        Item {
            visible: content.model.recordCount > 0
            width: parent.width
            height: 8 + 148 + 10

            ListView {
                id: cardRow
                objectName: "cardRow"
                anchors.fill: parent
                orientation: ListView.Horizontal
                spacing: 13
                leftMargin: 20
                rightMargin: 20
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: content.model.records
                delegate: Item {
                    required property double frameID
                    required property string appName
                    required property string appBundleID
                    required property string title
                    required property string secondLine
                    width: 182
                    height: 8 + 148 + 10
                    ShelfFrameCard {
                        y: 8
                        frameID: parent.frameID
                        appName: parent.appName
                        appBundleID: parent.appBundleID
                        title: parent.title
                        secondLine: parent.secondLine
                        shelf: content.shelf
                        darkShelf: content.darkShelf
                    }
                }
            }

            EdgeFade {
                objectName: "cardRowFade"
                anchors.fill: parent
                color: content.edgeColor
                fraction: 0.025
            }
        }
    }
}
