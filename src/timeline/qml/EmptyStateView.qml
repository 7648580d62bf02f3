// What the panel shows instead of the stage while there are no results: the screen-recording prompt, a
// search without matches, or an empty vault.
import QtQuick
import QtQuick.Controls.Basic
import Tavorin.Ui 1.0
import Tavorin.Timeline 1.0

Item {
    id: empty
    required property TimelineSearchViewModel viewModel
    signal openSettings()

    // 0 permission prompt, 1 no match, 2 nothing recorded.
    readonly property int state_: viewModel.emptyState

    Column {
        anchors.centerIn: parent
        spacing: 14

        TavorinApertureMark {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 38
            color: Color.primary
        }
        Text {
            objectName: "emptyTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: empty.state_ === 0 ? qsTr("Allow Screen Recording")
                : empty.state_ === 1 ? qsTr("No Matching Frames") : qsTr("No Frames Recorded Yet")
            color: Color.primary
            font: Typography.system(16, Font.DemiBold)
        }
        Text {
            objectName: "emptyMessage"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, 400)
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: empty.state_ === 0 ? qsTr("Turn on Screen Recording in Settings so Tavorin can remember what you see.")
                : empty.state_ === 1 ? qsTr("Try fewer words or check another spelling.")
                : qsTr("Switch to any app window and Tavorin will capture and index it locally.")
            color: Color.secondary
            font: Typography.system(13)
        }
        NativePressButton {
            id: settingsButton
            objectName: "openSettingsButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: empty.state_ === 0
            width: settingsLabel.implicitWidth + 28
            height: 32
            onClicked: empty.openSettings()
            ContinuousRectangle {
                width: settingsButton.width
                height: 32
                radius: 8
                color: Color.faded(Color.accent, settingsButton.hovered ? 0.95 : 0.86)
            }
            Text {
                id: settingsLabel
                x: 14
                height: 32
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Open Settings")
                color: "white"
                font: Typography.system(13, Font.Medium)
            }
        }
    }
}
