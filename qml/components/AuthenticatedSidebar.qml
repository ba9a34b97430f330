import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: sidebar
    objectName: "authenticatedSidebar"

    required property var hostWindow
    required property var launcherController
    required property var statusController
    readonly property url discordInviteUrl: "https://discord.gg/halvern"

    Layout.preferredWidth: 260
    Layout.fillHeight: true

    component SidebarButton: Button {
        id: sideButton
        property url iconSource
        Layout.fillWidth: true
        Layout.preferredHeight: 40
        hoverEnabled: true
        background: Rectangle {
            radius: sidebar.hostWindow.frameInnerRadius
            color: sideButton.pressed ? sidebar.hostWindow.orangeHot
                 : sideButton.hovered ? sidebar.hostWindow.goldHover : sidebar.hostWindow.panel
            border.width: 1
            border.color: sidebar.hostWindow.bevelDark
            Rectangle {
                anchors.fill: parent
                anchors.margins: 1
                radius: sidebar.hostWindow.frameSurfaceRadius
                color: "transparent"
                border.width: 1
                border.color: sidebar.hostWindow.bevelLight
            }
        }
        contentItem: Item {
            Row {
                anchors.centerIn: parent
                spacing: 8
                Image {
                    width: 20
                    height: 20
                    anchors.verticalCenter: parent.verticalCenter
                    source: sideButton.iconSource
                    sourceSize.width: 40
                    sourceSize.height: 40
                    fillMode: Image.PreserveAspectFit
                    opacity: 1.0
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: sideButton.text
                    color: sidebar.hostWindow.cream
                    font.pixelSize: 10
                    font.bold: true
                    font.letterSpacing: 0.8
                }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: 10
        radius: sidebar.hostWindow.frameSurfaceRadius
        color: sidebar.hostWindow.windowInner
        border.width: 1
        border.color: sidebar.hostWindow.pineBorder

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            anchors.topMargin: 14
            anchors.bottomMargin: 12
            spacing: 0

            Text {
                Layout.leftMargin: 8
                text: qsTr("GAME LIBRARY")
                color: sidebar.hostWindow.label
                font.pixelSize: 10
                font.bold: true
                font.letterSpacing: 1.5
            }

            Repeater {
                model: sidebar.launcherController.gameProfiles
                GameNavButton {
                    required property var modelData
                    required property int index
                    readonly property bool launchable: modelData.launchStrategy === "inject-x86"
                    objectName: "gameNavButton" + index
                    Layout.fillWidth: true
                    Layout.topMargin: index === 0 ? 12 : 8
                    gameTitle: modelData.displayName !== undefined ? String(modelData.displayName) : ""
                    selected: sidebar.launcherController.selectedGameId === modelData.id
                    available: modelData.enabled === true
                    accentColor: launchable ? sidebar.hostWindow.orange : sidebar.hostWindow.sky
                    cornerRadius: sidebar.hostWindow.frameSurfaceRadius
                    systemStatusEnabled: launchable
                    systemStatusText: sidebar.statusController.text
                    systemsOnline: sidebar.statusController.systemsOnline
                    systemStatusItems: sidebar.statusController.items
                    Accessible.name: gameTitle + ". " + systemStatusText + qsTr(". Click to select.")
                    onClicked: sidebar.launcherController.selectGame(modelData.id !== undefined ? String(modelData.id) : "")
                }
            }

            Item { Layout.fillHeight: true }

            Rectangle {
                objectName: "developmentBadge"
                Layout.fillWidth: true
                Layout.preferredHeight: sidebar.launcherController.developmentMode ? 50 : 0
                visible: sidebar.launcherController.developmentMode
                radius: sidebar.hostWindow.frameSurfaceRadius
                color: sidebar.hostWindow.label
                border.width: 1
                border.color: sidebar.hostWindow.bevelDark
                Row {
                    anchors.centerIn: parent
                    spacing: 9
                    Rectangle {
                        width: 8; height: 8; radius: 4
                        anchors.verticalCenter: parent.verticalCenter
                        color: sidebar.hostWindow.orange
                    }
                    Text {
                        text: qsTr("DEVELOPMENT MODE")
                        color: "#001818"
                        font.pixelSize: 10
                        font.bold: true
                        font.letterSpacing: 1.0
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 6

                SidebarButton {
                    objectName: "accountButton"
                    text: qsTr("ACCOUNT")
                    iconSource: "qrc:/assets/account-profile.svg"
                    Accessible.name: qsTr("Manage launcher account")
                    onClicked: sidebar.hostWindow.openAccount()
                }

                SidebarButton {
                    objectName: "discordButton"
                    text: qsTr("JOIN DISCORD")
                    iconSource: "qrc:/assets/discord.svg"
                    Accessible.name: qsTr("JOIN DISCORD")
                    onClicked: Qt.openUrlExternally(sidebar.discordInviteUrl)
                }

                Text {
                    objectName: "launcherVersion"
                    Layout.fillWidth: true
                    text: qsTr("LAUNCHER %1").arg(Qt.application.version)
                    color: sidebar.hostWindow.muted
                    font.pixelSize: 9
                    font.bold: true
                    font.letterSpacing: 1.0
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }
    }
}
