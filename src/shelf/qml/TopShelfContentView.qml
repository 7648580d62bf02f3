// The shelf's root view. Under a camera housing it is a black tray that grows out of the housing with
// concave shoulders; on any other screen (every Linux screen) the same content sits on a glass card that
// fades and scales in below the top centre. It only reads the state object; the controller drives it.
// The panel hands it `shelf`; every view below gets it passed down.
// The two Loaders' components read this file's ids. Qt 6.4's checker takes that for unqualified access unless
// they are bound to the file (pragma ComponentBehavior: Bound), and Qt 6.4's Loader cannot create a bound
// component; so the check is off for those lines alone.

import QtQuick
import Tavorin.Ui 1.0
import Tavorin.Shelf 1.0

Item {
    id: root
    objectName: "shelfContent"
    // What the views read and call: the state object, the vault and the actions.
    required property ShelfViewContext shelf
    readonly property TopShelfViewModel model: shelf.viewModel
    readonly property bool expanded: model.isExpanded
    // The controller's springs, as eased animations of the same length: opening 0.3 s, closing 0.24 s,
    // immediate changes at once.
    readonly property int springDuration: model.expansionAnimation === "open" ? 300
                                        : model.expansionAnimation === "close" ? 240 : 0

    // ---- under a camera housing ----
    Item {
        id: darkTab
        objectName: "darkTabTray"
        visible: root.model.hasCameraHousing
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: trayRow.width
        height: trayHeight

        property real trayWidth: root.expanded ? 816 : root.model.shelfClosedWidth
        property real trayHeight: root.expanded ? 220 : root.model.shelfHeight
        property real bottomRadius: root.expanded ? 26 : 10
        property real shoulder: root.expanded ? 16 : 0
        property real hairline: root.expanded ? 0.08 : 0
        Behavior on trayWidth { enabled: root.springDuration > 0; NumberAnimation { duration: root.springDuration; easing.type: Easing.OutCubic } }
        Behavior on trayHeight { enabled: root.springDuration > 0; NumberAnimation { duration: root.springDuration; easing.type: Easing.OutCubic } }
        Behavior on bottomRadius { enabled: root.springDuration > 0; NumberAnimation { duration: root.springDuration; easing.type: Easing.OutCubic } }
        Behavior on shoulder { enabled: root.springDuration > 0; NumberAnimation { duration: root.springDuration; easing.type: Easing.OutCubic } }
        Behavior on hairline { enabled: root.springDuration > 0; NumberAnimation { duration: root.springDuration } }

        Row {
            id: trayRow
            spacing: 0
            ConcaveShelfShoulder { side: ConcaveShelfShoulder.Left; color: "black"; width: darkTab.shoulder; height: darkTab.shoulder }
            Item {
                id: tray
                width: darkTab.trayWidth
                height: darkTab.trayHeight
                clip: true
                ShelfTray {
                    anchors.fill: parent
                    bottomRadius: darkTab.bottomRadius
                    fillColor: "black"
                    strokeColor: Qt.rgba(1, 1, 1, darkTab.hairline)
                    strokeWidth: 0.5
                }
                Loader {
                    objectName: "darkTabContent"
                    // One fixed layout while the tray grows: only its clip and opacity change. Only the
                    // form on screen builds its content (and loads its cards' pictures).
                    active: root.model.hasCameraHousing
                    width: 816
                    height: 220
                    anchors.top: parent.top
                    anchors.horizontalCenter: parent.horizontalCenter
                    sourceComponent: Component { ShelfTrayContent { shelf: root.shelf; darkShelf: true } } // qmllint disable unqualified
                    opacity: root.expanded ? 1 : 0
                    Behavior on opacity {
                        SequentialAnimation {
                            PauseAnimation { duration: root.expanded ? 50 : 0 }
                            NumberAnimation { duration: root.expanded ? 180 : 90
                                              easing.type: root.expanded ? Easing.OutQuad : Easing.InQuad }
                        }
                    }
                }
            }
            ConcaveShelfShoulder { side: ConcaveShelfShoulder.Right; color: "black"; width: darkTab.shoulder; height: darkTab.shoulder }
        }
    }

    // ---- any other screen ----
    Item {
        id: glassCard
        objectName: "glassCard"
        visible: !root.model.hasCameraHousing
        anchors.fill: parent
        transformOrigin: Item.Top
        scale: root.expanded ? 1 : 0.96
        opacity: root.expanded ? 1 : 0
        Behavior on scale { enabled: root.springDuration > 0; NumberAnimation { duration: root.springDuration; easing.type: Easing.OutCubic } }
        Behavior on opacity { enabled: root.springDuration > 0; NumberAnimation { duration: root.springDuration; easing.type: Easing.OutCubic } }

        // Without a compositor the window is cut to the glass's shape, taken from the glass as it lies in
        // the window: only once it stands at full size (a shape taken mid-animation would stay 4 % small).
        FrostedGlassBackdrop {
            id: glassBackdrop
            objectName: "glass"
            anchors.fill: parent
            cornerRadius: 20
            tintAlpha: 0
            shapesWindow: glassCard.scale === 1
        }
        ContinuousRectangle {
            anchors.fill: parent
            radius: 20
            color: "transparent"
            borderColor: Color.faded(Color.primary, 0.12)
            borderWidth: 0.5
        }
        Loader {
            active: !root.model.hasCameraHousing
            anchors.fill: parent
            sourceComponent: Component { ShelfTrayContent { shelf: root.shelf; darkShelf: false; edgeColor: glassBackdrop.materialColor } } // qmllint disable unqualified
        }
    }
}
