// The timeline panel's root: a 960 × 664 glass card with the search header on top and, under it, either
// the empty state or the frame stage (browsing without a query, preview and matches with one) with the
// scrubber and the footer. Everything shown comes from `viewModel`; the panel-level actions leave as
// signals. `fieldCommands` is the search field as the window's key handling sees it: the view keeps its
// state current and carries out the editing commands the window gives it.
// The components here read this file's ids. Qt 6.4's checker takes that for unqualified access unless
// they are bound to the file (pragma ComponentBehavior: Bound), and Qt 6.4's Loader cannot create a bound
// component; so the check is off for those lines alone.

import QtQuick
import QtQuick.Controls.Basic
import Tavorin.Ui 1.0
import Tavorin.Timeline 1.0

Item {
    id: root
    objectName: "timelineSearchView"

    required property TimelineSearchViewModel viewModel
    required property SearchFieldCommands fieldCommands

    signal closeRequested()
    signal settingsRequested()
    // Copy the selected frame's text (Return in the field, the footer's Copy).
    signal copyRequested()
    signal pinRequested()
    signal exportRequested()

    width: 960
    height: 664

    readonly property bool hasResults: viewModel.resultCount > 0

    // Each showing fades the card in and puts the caret into the search field.
    Connections {
        target: root.viewModel
        function onFocusTriggerChanged() {
            searchField.forceActiveFocus()
            fadeIn.restart()
        }
    }
    Component.onCompleted: searchField.forceActiveFocus()

    Binding { target: root.fieldCommands; property: "hasKeyboard"; value: searchField.activeFocus }
    Binding { target: root.fieldCommands; property: "length"; value: searchField.length }
    Binding { target: root.fieldCommands; property: "caret"; value: searchField.cursorPosition }
    Binding {
        target: root.fieldCommands
        property: "selectionLength"
        value: searchField.selectionEnd - searchField.selectionStart
    }
    Connections {
        target: root.fieldCommands
        function onCommandRequested(command: int) {
            switch (command) {
            case SearchFieldCommands.Redo: searchField.redo(); break
            case SearchFieldCommands.Paste: searchField.paste(); break
            case SearchFieldCommands.SelectAll: searchField.selectAll(); break
            case SearchFieldCommands.Cut: searchField.cut(); break
            case SearchFieldCommands.Undo: searchField.undo(); break
            case SearchFieldCommands.Copy: searchField.copy(); break
            case SearchFieldCommands.Clear:
                searchField.selectAll()
                searchField.remove(0, searchField.length)
                break
            }
        }
    }

    NumberAnimation {
        id: fadeIn
        target: card
        property: "opacity"
        from: 0
        to: 1
        duration: 140
        easing.type: Easing.Bezier
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
    }

    Item {
        id: card
        anchors.fill: parent

        FrostedGlassBackdrop {
            anchors.fill: parent
            cornerRadius: 22
            tintAlpha: 0
            shapesWindow: true
        }

        Column {
            id: rows
            anchors.fill: parent
            spacing: 0

            // ---- header ----
            Item {
                id: header
                objectName: "searchHeaderBar"
                width: rows.width
                height: 54

                Row {
                    anchors.fill: parent
                    anchors.leftMargin: 18
                    anchors.rightMargin: 18
                    spacing: 12

                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: Symbols.search
                        size: 18
                        color: Color.secondary
                    }

                    Item {
                        id: fieldBox
                        anchors.verticalCenter: parent.verticalCenter
                        height: 30
                        width: header.width - 36 - 18 - 12 - (clearButton.visible ? clearButton.width + 12 : 0)
                               - (counter.visible ? counter.width + 12 : 0) - escChip.width - 12

                        TextInput {
                            id: searchField
                            objectName: "searchField"
                            anchors.fill: parent
                            verticalAlignment: TextInput.AlignVCenter
                            clip: true
                            color: Color.primary
                            selectionColor: Color.faded(Color.accent, 0.6)
                            selectedTextColor: "white"
                            font: Typography.system(Typography.title)
                            selectByMouse: true
                            text: root.viewModel.searchQuery
                            onTextChanged: if (text !== root.viewModel.searchQuery) root.viewModel.searchQuery = text
                            Keys.onReturnPressed: root.copyRequested()
                            Keys.onEnterPressed: root.copyRequested()
                        }
                        Text {
                            objectName: "searchPlaceholder"
                            anchors.fill: parent
                            verticalAlignment: Text.AlignVCenter
                            visible: searchField.text.length === 0
                            text: Words.searchPlaceholder
                            color: Color.tertiary
                            font: Typography.system(Typography.title)
                            elide: Text.ElideRight
                        }
                    }

                    NativePressButton {
                        id: clearButton
                        objectName: "clearButton"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.viewModel.searchQuery.length > 0
                        width: 18
                        height: 18
                        onClicked: root.viewModel.searchQuery = ""
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: Words.clearSearchHelp

                        SymbolIcon {
                            width: 18
                            height: 18
                            name: Symbols.clearField
                            size: 15
                            color: clearButton.hovered ? Color.faded(Color.primary, 0.75) : Color.faded(Color.secondary, 0.7)
                        }
                    }

                    Text {
                        id: counter
                        objectName: "matchCounter"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.hasResults
                        text: root.viewModel.counterText
                        color: Color.secondary
                        font: Typography.system(Typography.body)
                    }

                    NativePressButton {
                        id: escChip
                        objectName: "escChip"
                        anchors.verticalCenter: parent.verticalCenter
                        width: escLabel.implicitWidth + 16
                        height: 24
                        onClicked: root.closeRequested()
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: Words.closeHelp

                        ContinuousRectangle {
                            width: escChip.width
                            height: 24
                            radius: 6
                            color: Color.faded(Color.primary, escChip.hovered ? 0.14 : 0.07)
                            Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
                        }
                        Text {
                            id: escLabel
                            x: 8
                            height: 24
                            verticalAlignment: Text.AlignVCenter
                            text: KeyNames.escapeChip
                            color: escChip.hovered ? Color.primary : Color.secondary
                            font: Typography.system(Typography.subheadline, Font.Medium)
                        }
                    }
                }
            }

            Rectangle {
                width: rows.width
                height: 1
                color: Color.hairline
                opacity: 0.6
            }

            // ---- stage or empty state ----
            Item {
                id: stageArea
                width: rows.width
                height: rows.height - header.height - 1
                        - (root.hasResults ? scrubber.height + footerDivider.height + 6 + footer.height : 0)

                EmptyStateView {
                    objectName: "emptyStateView"
                    anchors.fill: parent
                    visible: !root.hasResults
                    viewModel: root.viewModel
                    onOpenSettings: root.settingsRequested()
                }

                Item {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    anchors.topMargin: 12
                    anchors.bottomMargin: 12
                    visible: root.hasResults

                    // Browse stage: previous, preview, next.
                    Row {
                        id: browseStage
                        objectName: "browseFullStage"
                        anchors.fill: parent
                        spacing: 16
                        visible: !root.viewModel.isSearchActive

                        HoverCircleIconButton {
                            objectName: "previousFrameButton"
                            anchors.verticalCenter: parent.verticalCenter
                            systemImage: Symbols.previous
                            accessibleName: "Previous Frame"
                            isDisabled: root.viewModel.selectedIndex >= root.viewModel.resultCount - 1
                            onClicked: root.viewModel.stepSelection(1)
                        }
                        Loader {
                            width: browseStage.width - 2 * 34 - 2 * 16
                            height: browseStage.height
                            active: browseStage.visible
                            sourceComponent: framePreviewStage
                        }
                        HoverCircleIconButton {
                            objectName: "nextFrameButton"
                            anchors.verticalCenter: parent.verticalCenter
                            systemImage: Symbols.next
                            accessibleName: "Next Frame"
                            isDisabled: root.viewModel.selectedIndex === 0
                            onClicked: root.viewModel.stepSelection(-1)
                        }
                    }

                    // Split stage: preview and the matches.
                    Row {
                        id: splitStage
                        objectName: "searchSplitStage"
                        anchors.fill: parent
                        spacing: 16
                        visible: root.viewModel.isSearchActive

                        Loader {
                            width: splitStage.width - 316 - 16
                            height: splitStage.height
                            active: splitStage.visible
                            sourceComponent: framePreviewStage
                        }

                        Column {
                            id: matchColumn
                            width: 316
                            height: splitStage.height
                            spacing: 8

                            Text {
                                x: 6
                                text: Words.matches
                                color: Color.secondary
                                font: Typography.system(Typography.callout, Font.DemiBold)
                            }

                            ListView {
                                id: matchList
                                objectName: "matchList"
                                width: matchColumn.width
                                height: matchColumn.height - 8 * 2 - 16 - legendRow.height - 2
                                clip: true
                                spacing: 4
                                topMargin: 2
                                bottomMargin: 2
                                boundsBehavior: Flickable.StopAtBounds
                                model: splitStage.visible ? root.viewModel.results : []
                                currentIndex: root.viewModel.selectedIndex
                                highlightFollowsCurrentItem: false
                                // Brought into view when another frame is selected or another query
                                // answered, not when frames stored meanwhile only moved the selected one
                                // down the list: the list stays where the person scrolled it.
                                property double shownFrameID: 0
                                property string shownQuery: ""
                                onCurrentIndexChanged: {
                                    if (root.viewModel.selectedFrameID !== shownFrameID
                                            || root.viewModel.searchQuery !== shownQuery)
                                        positionViewAtIndex(currentIndex, ListView.Contain)
                                    shownFrameID = root.viewModel.selectedFrameID
                                    shownQuery = root.viewModel.searchQuery
                                }
                                // qmllint disable unqualified
                                delegate: SearchMatchRow {
                                    width: matchList.width
                                    viewModel: root.viewModel
                                    isSelected: root.viewModel.selectedFrameID === frameID
                                    onSelect: root.viewModel.selectFrame(frameID)
                                }
                                // qmllint enable unqualified
                            }

                            Row {
                                id: legendRow
                                objectName: "legendRow"
                                x: 6
                                spacing: 12
                                KeyLegend { keyText: KeyNames.returnKey; label: Words.copyTextLegend }
                                KeyLegend { keyText: KeyNames.pin; label: Words.pin }
                                KeyLegend { keyText: KeyNames.savePNG; label: Words.savePNG }
                            }
                        }
                    }
                }
            }

            TimelineScrubberBar {
                id: scrubber
                objectName: "timelineScrubberBar"
                width: rows.width
                visible: root.hasResults
                viewModel: root.viewModel
            }

            Item { width: rows.width; height: root.hasResults ? 6 : 0 }

            Rectangle {
                id: footerDivider
                width: rows.width
                height: root.hasResults ? 1 : 0
                visible: root.hasResults
                color: Color.hairline
                opacity: 0.5
            }

            FooterActionBar {
                id: footer
                objectName: "footerActionBar"
                width: rows.width
                visible: root.hasResults
                height: root.hasResults ? 46 : 0
                viewModel: root.viewModel
                onCopy: root.copyRequested()
                onPin: root.pinRequested()
                onSave: root.exportRequested()
            }
        }

        ContinuousRectangle {
            anchors.fill: parent
            radius: 22
            color: "transparent"
            borderColor: Color.faded(Color.primary, 0.14)
            borderWidth: 0.5
        }
    }

    // The frame preview: the picture with its match marks, else a card naming the frame.
    // qmllint disable unqualified
    Component {
        id: framePreviewStage

        Item {
            id: stage
            objectName: "framePreviewStage"
            readonly property bool showsPicture: root.viewModel.hasSelectedImage
                                                 && root.viewModel.selectedImageFrameID === root.viewModel.selectedFrameID
            readonly property real aspect: Math.max(root.viewModel.selectedImageSize.width, 1)
                                           / Math.max(root.viewModel.selectedImageSize.height, 1)
            readonly property real fitWidth: Math.min(width, height * aspect)
            readonly property real fitHeight: Math.min(height, width / aspect)

            Item {
                id: pictureBox
                visible: stage.showsPicture
                width: stage.fitWidth
                height: stage.fitHeight
                anchors.centerIn: parent

                // A soft shadow under the picture (black 0.24, radius 14, 6 down).
                Repeater {
                    model: 4
                    ContinuousRectangle {
                        required property int index
                        x: -(index + 1) * 3
                        y: 6 - (index + 1) * 3
                        width: pictureBox.width + (index + 1) * 6
                        height: pictureBox.height + (index + 1) * 6
                        radius: 12 + (index + 1) * 3
                        color: Qt.rgba(0, 0, 0, 0.24 / 4)
                    }
                }

                AspectFitProofStageView {
                    objectName: "proofStage"
                    anchors.fill: parent
                    // A QImage passed through untouched; Qt 6.4's QML type checker has no type for it.
                    image: root.viewModel.selectedImage // qmllint disable type
                    frameID: root.viewModel.selectedImageFrameID
                    highlightBoxes: root.viewModel.selectedFrameBoxes
                    queryTokens: root.viewModel.queryTokens
                    cornerRadius: 12
                    allowsWindowDragOnNonText: false
                }
                ContinuousRectangle {
                    anchors.fill: parent
                    radius: 12
                    color: "transparent"
                    borderColor: Color.faded(Color.primary, 0.1)
                    borderWidth: 0.5
                }
            }

            ContinuousRectangle {
                objectName: "placeholderCard"
                anchors.fill: parent
                visible: !stage.showsPicture && root.viewModel.hasSelection
                radius: 12
                color: Color.faded(Color.primary, 0.05)

                Column {
                    anchors.centerIn: parent
                    spacing: 10
                    AppBadgeIconView {
                        anchors.horizontalCenter: parent.horizontalCenter
                        appID: root.viewModel.selectedAppID
                        appName: root.viewModel.selectedAppName
                        size: 36
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: root.viewModel.selectedTitle
                        color: Color.primary
                        font: Typography.system(Typography.title3, Font.Medium)
                        width: Math.min(implicitWidth, stage.width - 40)
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignHCenter
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: Words.frameTextSaved
                        color: Color.secondary
                        font: Typography.system(Typography.callout)
                    }
                }
            }
        }
    }
    // qmllint enable unqualified
}
