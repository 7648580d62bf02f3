// The bottom row: which frame is selected (badge, title, time, masked-secret chip) and the three actions
// on it: copy its text, pin it, save it as PNG.
import QtQuick
import Tavorin.Ui 1.0
import Tavorin.Timeline 1.0

Item {
    id: footer
    property TimelineSearchViewModel viewModel
    signal copy()
    signal pin()
    signal save()

    height: 46

    Row {
        id: info
        x: 16
        height: footer.height
        spacing: 10
        visible: footer.viewModel && footer.viewModel.hasSelection

        AppBadgeIconView {
            anchors.verticalCenter: parent.verticalCenter
            appID: footer.viewModel ? footer.viewModel.selectedAppID : ""
            appName: footer.viewModel ? footer.viewModel.selectedAppName : ""
            size: 18
        }
        Text {
            objectName: "footerTitle"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, footer.width - 32 - buttons.width - 18 - 10 * 4 - time.implicitWidth
                            - (chip.visible ? chip.width : 0))
            text: footer.viewModel ? footer.viewModel.selectedTitle : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Color.primary
            font: Typography.system(Typography.body, Font.Medium)
        }
        Text {
            id: time
            objectName: "footerTime"
            anchors.verticalCenter: parent.verticalCenter
            text: footer.viewModel ? footer.viewModel.selectedTime : ""
            color: Color.secondary
            font: Typography.system(Typography.body)
        }
        Item {
            id: chip
            objectName: "maskedSecretChip"
            anchors.verticalCenter: parent.verticalCenter
            visible: footer.viewModel && footer.viewModel.maskedSecretText.length > 0
            width: chipRow.implicitWidth + 14
            height: 22
            ContinuousRectangle {
                anchors.fill: parent
                radius: 6
                color: Color.faded(Color.primary, 0.06)
            }
            Row {
                id: chipRow
                x: 7
                height: 22
                spacing: 4
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: Symbols.lock
                    size: 9.5
                    color: Color.accent
                }
                Text {
                    objectName: "maskedSecretText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: footer.viewModel ? footer.viewModel.maskedSecretText : ""
                    color: Color.secondary
                    font: Typography.system(Typography.footnote, Font.Medium)
                }
            }
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        NativePillButton {
            objectName: "copyButton"
            readonly property bool done: footer.viewModel && footer.viewModel.copiedFeedback
            title: done ? Words.copied : Words.copyText
            systemImage: done ? Symbols.done : Symbols.copy
            shortcutHint: KeyNames.copy
            prominent: true
            onClicked: footer.copy()
        }
        NativePillButton {
            objectName: "pinButton"
            readonly property bool done: footer.viewModel && footer.viewModel.pinnedFeedback
            title: done ? Words.pinned : Words.pin
            systemImage: done ? Symbols.done : Symbols.pin
            shortcutHint: KeyNames.pin
            onClicked: footer.pin()
        }
        NativePillButton {
            objectName: "saveButton"
            title: Words.savePNG
            systemImage: Symbols.save
            shortcutHint: KeyNames.savePNG
            onClicked: footer.save()
        }
    }
}
