import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: popup
    objectName: "accountPopup"

    required property var authController
    required property var theme

    signal addGameAccountRequested()
    signal passwordChangeRequested()

    readonly property var gameAccounts: popup.authController.gameAccounts || []
    readonly property bool serviceBusy: popup.authController.busy

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 640
    height: 560
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0
    background: null
    Overlay.modal: Rectangle { color: "#c0080a08" }

    // The popup gives the keyboard focus back to the control that had it
    // when it closed, and it closes when the player signs out: left on the
    // sign-out button, the focus would greet the next session there, and a
    // Space would sign out again.
    onClosed: signOutButton.focus = false

    component FrameButton: Button {
        id: frameButton
        property color surface
        property color hoverSurface
        property color disabledSurface: surface
        property color edge
        property color ink
        property color disabledInk: ink
        hoverEnabled: true
        background: Rectangle {
            radius: popup.theme.frameInnerRadius
            color: !frameButton.enabled ? frameButton.disabledSurface
                 : frameButton.hovered ? frameButton.hoverSurface : frameButton.surface
            border.width: 1
            border.color: frameButton.edge
        }
        contentItem: Text {
            text: frameButton.text
            color: frameButton.enabled ? frameButton.ink : frameButton.disabledInk
            font.pixelSize: 10
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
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
                        objectName: "accountPopupTitle"
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        anchors.right: closeButton.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("ACCOUNT")
                        color: popup.theme.cream
                        font.family: popup.theme.displayFontFamily
                        font.pixelSize: 13
                        font.bold: true
                        elide: Text.ElideRight
                    }

                    Button {
                        id: closeButton
                        objectName: "accountCloseButton"
                        anchors.top: parent.top
                        anchors.topMargin: 3
                        anchors.right: parent.right
                        anchors.rightMargin: 3
                        width: 20
                        height: 20
                        padding: 0
                        hoverEnabled: true
                        Accessible.name: qsTr("Close account")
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
                            spacing: 12

                            RowLayout {
                                Layout.fillWidth: true
                                Text {
                                    objectName: "accountEmail"
                                    Layout.fillWidth: true
                                    text: popup.authController.accountEmail
                                    textFormat: Text.PlainText
                                    color: popup.theme.muted
                                    font.pixelSize: 11
                                    elide: Text.ElideRight
                                }
                                Rectangle {
                                    objectName: "accountStatusBadge"
                                    readonly property bool developer: popup.authController.accountStatus === "dev"
                                    Layout.preferredWidth: badgeText.implicitWidth + 14
                                    Layout.preferredHeight: 20
                                    radius: popup.theme.cornerRadius
                                    color: developer ? popup.theme.pine : popup.theme.pineDeep
                                    border.width: 1
                                    border.color: developer ? popup.theme.orange : popup.theme.leaf
                                    Text {
                                        id: badgeText
                                        objectName: "accountStatusText"
                                        anchors.centerIn: parent
                                        text: parent.developer ? qsTr("DEV") : qsTr("NORMAL USER")
                                        color: parent.developer ? popup.theme.orange : "#a9c58d"
                                        font.pixelSize: 8
                                        font.bold: true
                                        font.letterSpacing: 0.7
                                    }
                                }
                            }

                            Rectangle {
                                Layout.fillWidth: true
                                Layout.preferredHeight: 1
                                color: popup.theme.pineBorder
                            }

                            RowLayout {
                                Layout.fillWidth: true
                                Text {
                                    text: qsTr("HALVERN GAME ACCOUNTS")
                                    color: popup.theme.label
                                    font.pixelSize: 10
                                    font.bold: true
                                    font.letterSpacing: 1.2
                                }
                                Item { Layout.fillWidth: true }
                                Text {
                                    objectName: "gameAccountCount"
                                    text: String(popup.gameAccounts.length)
                                    color: popup.theme.sky
                                    font.pixelSize: 11
                                    font.bold: true
                                }
                            }

                            Rectangle {
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                radius: popup.theme.frameSurfaceRadius
                                color: popup.theme.pineDeep
                                border.width: 1
                                border.color: popup.theme.pineBorder

                                ListView {
                                    objectName: "gameAccountList"
                                    anchors.fill: parent
                                    anchors.margins: 10
                                    spacing: 7
                                    clip: true
                                    model: popup.gameAccounts
                                    delegate: Rectangle {
                                        id: entry
                                        required property var modelData
                                        required property int index
                                        readonly property bool selectedEntry:
                                            entry.modelData.id === popup.authController.selectedGameAccountId
                                        objectName: "gameAccountEntry" + index
                                        width: ListView.view.width
                                        height: 46
                                        radius: popup.theme.frameSurfaceRadius
                                        color: selectedEntry ? popup.theme.pineRaised : popup.theme.pine
                                        border.width: 1
                                        border.color: selectedEntry ? popup.theme.orange
                                            : Qt.rgba(popup.theme.cream.r, popup.theme.cream.g, popup.theme.cream.b, 0.08)

                                        RowLayout {
                                            anchors.fill: parent
                                            anchors.leftMargin: 14
                                            anchors.rightMargin: 14
                                            Rectangle {
                                                Layout.preferredWidth: 8
                                                Layout.preferredHeight: 8
                                                radius: 5
                                                color: popup.theme.orange
                                            }
                                            Text {
                                                Layout.fillWidth: true
                                                text: entry.modelData.username !== undefined ? String(entry.modelData.username) : ""
                                                textFormat: Text.PlainText
                                                color: popup.theme.cream
                                                font.pixelSize: 12
                                                font.bold: true
                                            }
                                            Text {
                                                objectName: "gameAccountTag"
                                                text: entry.selectedEntry ? qsTr("SELECTED") : qsTr("GAME ACCOUNT")
                                                color: entry.selectedEntry ? popup.theme.sky : "#858d83"
                                                font.pixelSize: 8
                                                font.bold: true
                                                font.letterSpacing: 0.8
                                            }
                                        }

                                        TapHandler {
                                            onTapped: popup.authController.selectGameAccount(Number(entry.modelData.id))
                                        }
                                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                                    }
                                }

                                Text {
                                    objectName: "gameAccountEmptyText"
                                    anchors.centerIn: parent
                                    visible: popup.gameAccounts.length === 0
                                    text: popup.serviceBusy ? qsTr("Loading accounts…") : qsTr("No game accounts found.")
                                    color: popup.theme.muted
                                    font.pixelSize: 11
                                }
                            }

                            Text {
                                objectName: "accountMessage"
                                Layout.fillWidth: true
                                visible: popup.authController.message !== ""
                                text: popup.authController.message
                                textFormat: Text.PlainText
                                color: popup.theme.muted
                                font.pixelSize: 10
                                horizontalAlignment: Text.AlignHCenter
                                elide: Text.ElideRight
                            }

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 10

                                FrameButton {
                                    objectName: "addGameAccountButton"
                                    Layout.preferredWidth: 190
                                    Layout.preferredHeight: 42
                                    text: qsTr("ADD GAME ACCOUNT")
                                    enabled: !popup.serviceBusy
                                    surface: popup.theme.orange
                                    hoverSurface: popup.theme.goldHover
                                    disabledSurface: popup.theme.disabledSurface
                                    edge: popup.theme.bevelLight
                                    ink: popup.theme.goldInk
                                    disabledInk: popup.theme.disabledText
                                    onClicked: popup.addGameAccountRequested()
                                }
                                FrameButton {
                                    objectName: "changePasswordButton"
                                    Layout.preferredWidth: 170
                                    Layout.preferredHeight: 42
                                    text: qsTr("CHANGE PASSWORD")
                                    enabled: !popup.serviceBusy
                                    surface: popup.theme.pine
                                    hoverSurface: popup.theme.pineRaised
                                    edge: popup.theme.bevelLight
                                    ink: popup.theme.cream
                                    onClicked: popup.passwordChangeRequested()
                                }
                                Item { Layout.fillWidth: true }
                                FrameButton {
                                    id: signOutButton
                                    objectName: "signOutButton"
                                    Layout.preferredWidth: 110
                                    Layout.preferredHeight: 42
                                    text: qsTr("SIGN OUT")
                                    enabled: !popup.serviceBusy
                                    surface: "#2f211f"
                                    hoverSurface: "#3a2926"
                                    edge: "#68433d"
                                    ink: "#d99588"
                                    onClicked: popup.authController.signOut()
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
