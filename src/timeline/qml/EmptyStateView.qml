// What the panel shows instead of the stage while there are no results: the screen-recording prompt, a
// search without matches, an empty vault, or a vault that could not be read.
import QtQuick
import QtQuick.Controls.Basic
import Tavorin.Ui 1.0
import Tavorin.Timeline 1.0

Item {
    id: empty
    required property TimelineSearchViewModel viewModel
    signal openSettings()

    // 0 permission prompt, 1 no match, 2 nothing recorded, 3 the vault could not be read.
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
            text: empty.state_ === 0 ? Words.allowScreenRecording
                : empty.state_ === 1 ? Words.noMatchingFrames
                : empty.state_ === 3 ? Words.historyUnreadable : Words.noFramesRecordedYet
            color: Color.primary
            font: Typography.system(Typography.title2, Font.DemiBold)
        }
        Text {
            objectName: "emptyMessage"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, 400)
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: empty.state_ === 0 ? Words.allowScreenRecordingMessage
                : empty.state_ === 1 ? Words.noMatchingFramesMessage
                : empty.state_ === 3 ? Words.historyUnreadableMessage
                : Words.noFramesRecordedYetMessage
            color: Color.secondary
            font: Typography.system(Typography.headline)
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
                text: Words.openSettings
                color: "white"
                font: Typography.system(Typography.headline, Font.Medium)
            }
        }
    }
}
