import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

Popup {
    id: popup
    objectName: "gameSettingsPopup"

    required property var launcherController
    required property var theme
    property string selectedChannel: "stable"

    function prepareAndOpen() {
        directoryField.text = popup.launcherController.installationRoot
        popup.selectedChannel = popup.launcherController.channel
        popup.open()
    }

    function save() {
        // Both setters run, also when the first one refuses.
        const rootSaved = popup.launcherController.setInstallationRoot(directoryField.text)
        const channelSaved = popup.launcherController.setChannel(popup.selectedChannel)
        if (rootSaved && channelSaved)
            popup.close()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 620
    height: 470
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0
    background: null
    Overlay.modal: Rectangle { color: "#c0080a08" }

    component FrameButton: Button {
        id: frameButton
        property color surface: popup.theme.pine
        property color hoverSurface: popup.theme.pineRaised
        property color ink: popup.theme.cream
        property int pixelSize: 10
        hoverEnabled: true
        background: Rectangle {
            radius: popup.theme.frameInnerRadius
            color: frameButton.hovered ? frameButton.hoverSurface : frameButton.surface
            border.width: 1
            border.color: popup.theme.bevelLight
        }
        contentItem: Text {
            text: frameButton.text
            color: frameButton.ink
            // A pixel size of 0 keeps the toolkit's default size.
            font: frameButton.pixelSize > 0
                ? Qt.font({ family: frameButton.font.family, pixelSize: frameButton.pixelSize, bold: true })
                : Qt.font({ family: frameButton.font.family, pointSize: frameButton.font.pointSize, bold: true })
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    component ChannelRadioButton: RadioButton {
        id: radio
        required property var theme
        spacing: 8
        focusPolicy: Qt.StrongFocus
        indicator: Rectangle {
            x: radio.leftPadding
            // Centred on a whole pixel: the label leaves an odd height
            // around the mark, and half a pixel off its border and dot
            // would be drawn blurred across an extra row.
            y: radio.topPadding + Math.round((radio.availableHeight - height) / 2)
            width: 18
            height: 18
            radius: radio.theme.cornerRadius
            color: radio.theme.pineDeep
            border.width: 2
            border.color: radio.activeFocus ? radio.theme.goldHover
                        : radio.checked ? radio.theme.orange : radio.theme.pineBorder
            Rectangle {
                visible: radio.checked
                anchors.centerIn: parent
                width: 8
                height: 8
                radius: radio.theme.cornerRadius
                color: radio.theme.orange
            }
        }
        contentItem: Text {
            leftPadding: radio.indicator.width + radio.spacing
            text: radio.text
            color: radio.checked ? radio.theme.cream : radio.theme.muted
            font.pixelSize: 11
            verticalAlignment: Text.AlignVCenter
        }
    }

    contentItem: Item {
        Rectangle {
            id: titleBar
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: 34
            radius: popup.theme.frameOuterRadius
            color: popup.theme.bevelDark

            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: popup.theme.frameInnerRadius
                color: popup.theme.bevelLight

                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 2
                    radius: popup.theme.frameSurfaceRadius
                    clip: true
                    gradient: Gradient {
                        GradientStop { position: 0; color: "#3696ee" }
                        GradientStop { position: 1; color: "#2080d7" }
                    }

                    Image {
                        anchors.top: parent.top
                        anchors.right: parent.right
                        width: 141
                        height: 26
                        source: "qrc:/assets/game-window-titlebar-secondary.png"
                        fillMode: Image.PreserveAspectFit
                        smooth: false
                        mipmap: false
                    }

                    Text {
                        objectName: "gameSettingsTitle"
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        anchors.right: closeButton.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("GAME SETTINGS")
                        color: popup.theme.cream
                        font.family: popup.theme.displayFontFamily
                        font.pixelSize: 13
                        font.bold: true
                        elide: Text.ElideRight
                    }

                    Button {
                        id: closeButton
                        objectName: "gameSettingsCloseButton"
                        anchors.top: parent.top
                        anchors.topMargin: 3
                        anchors.right: parent.right
                        anchors.rightMargin: 3
                        width: 20
                        height: 20
                        padding: 0
                        hoverEnabled: true
                        Accessible.name: qsTr("Close settings")
                        contentItem: Text {
                            text: "\u2715"
                            color: popup.theme.cream
                            font.pixelSize: 12
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            color: closeButton.pressed ? popup.theme.orangeHot
                                 : closeButton.hovered ? popup.theme.goldHover : popup.theme.orange
                            border.width: 1
                            border.color: popup.theme.bevelLight
                        }
                        onClicked: popup.close()
                    }
                }
            }
        }

        Rectangle {
            anchors.top: titleBar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            radius: popup.theme.frameOuterRadius
            color: popup.theme.bevelDark

            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: popup.theme.frameInnerRadius
                color: popup.theme.bevelLight

                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 2
                    radius: popup.theme.frameSurfaceRadius
                    color: popup.theme.windowGlass

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 14
                        radius: popup.theme.frameSurfaceRadius
                        color: popup.theme.windowInner
                        border.width: 1
                        border.color: popup.theme.pineBorder

                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: 18
                            spacing: 10

                            Text {
                                objectName: "gameSettingsIntro"
                                Layout.fillWidth: true
                                text: qsTr("Installation and version channel for %1").arg(popup.launcherController.selectedGameName)
                                // The name comes from the signed game list: shown as written.
                                textFormat: Text.PlainText
                                color: popup.theme.muted
                                font.pixelSize: 11
                                wrapMode: Text.WordWrap
                            }

                            Rectangle {
                                Layout.fillWidth: true
                                Layout.preferredHeight: 1
                                Layout.topMargin: 4
                                color: popup.theme.pineBorder
                            }

                            Text {
                                Layout.topMargin: 10
                                text: qsTr("GAME INSTALLATION")
                                color: popup.theme.label
                                font.pixelSize: 10
                                font.bold: true
                                font.letterSpacing: 1.2
                            }

                            RowLayout {
                                Layout.fillWidth: true

                                TextField {
                                    id: directoryField
                                    objectName: "installationDirectoryField"
                                    Layout.fillWidth: true
                                    readOnly: true
                                    color: popup.theme.cream
                                    Accessible.name: qsTr("%1 installation directory").arg(popup.launcherController.selectedGameName)
                                    background: Rectangle {
                                        radius: popup.theme.frameSurfaceRadius
                                        color: popup.theme.pineDeep
                                        border.width: 1
                                        border.color: directoryField.activeFocus ? popup.theme.orange : popup.theme.pineBorder
                                    }
                                }

                                FrameButton {
                                    objectName: "browseButton"
                                    text: qsTr("BROWSE")
                                    Accessible.name: qsTr("Browse installation directory")
                                    onClicked: folderDialog.open()
                                }
                            }

                            Text {
                                Layout.topMargin: 8
                                text: qsTr("VERSION CHANNEL")
                                color: popup.theme.label
                                font.pixelSize: 10
                                font.bold: true
                                font.letterSpacing: 1.2
                            }

                            RowLayout {
                                spacing: 10

                                ChannelRadioButton {
                                    objectName: "stableChannelButton"
                                    theme: popup.theme
                                    text: qsTr("Stable")
                                    checked: popup.selectedChannel === "stable"
                                    onClicked: popup.selectedChannel = "stable"
                                }

                                ChannelRadioButton {
                                    objectName: "betaChannelButton"
                                    theme: popup.theme
                                    text: qsTr("Beta")
                                    checked: popup.selectedChannel === "preview"
                                    onClicked: popup.selectedChannel = "preview"
                                }
                            }

                            Item { Layout.fillHeight: true }

                            RowLayout {
                                Layout.fillWidth: true

                                FrameButton {
                                    objectName: "openLogsButton"
                                    text: qsTr("OPEN LOGS")
                                    Accessible.name: qsTr("Open launcher logs")
                                    onClicked: popup.launcherController.openLogDirectory()
                                }

                                Item { Layout.fillWidth: true }

                                FrameButton {
                                    objectName: "saveSettingsButton"
                                    Layout.preferredWidth: 118
                                    Layout.preferredHeight: 42
                                    text: qsTr("SAVE")
                                    surface: popup.theme.orange
                                    hoverSurface: popup.theme.goldHover
                                    ink: popup.theme.goldInk
                                    pixelSize: 0
                                    onClicked: popup.save()
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    FolderDialog {
        id: folderDialog
        objectName: "installationFolderDialog"
        title: qsTr("Choose the %1 installation directory").arg(popup.launcherController.selectedGameName)
        onAccepted: directoryField.text = folderDialog.selectedFolder.toString()
    }
}
