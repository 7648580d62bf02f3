// One keyboard hint: a key cap (19 high, its text plus 5 on each side) followed by a label.
import QtQuick
import Tavorin.Ui 1.0

Row {
    id: legend
    property string keyText
    property string label
    spacing: 4

    Item {
        objectName: "keyCap"
        anchors.verticalCenter: parent.verticalCenter
        width: capText.implicitWidth + 10
        height: 19
        ContinuousRectangle {
            anchors.fill: parent
            radius: 5
            color: Color.faded(Color.primary, 0.08)
        }
        Text {
            id: capText
            anchors.centerIn: parent
            text: legend.keyText
            color: Color.primary
            font: Typography.system(Typography.caption, Font.Medium)
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: legend.label
        color: Color.secondary
        font: Typography.system(Typography.footnote)
    }
}
