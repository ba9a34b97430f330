import QtQuick
import QtQuick.Controls

Item {
    id: titleBar

    required property var hostWindow
    required property var launcherController
    required property var contentController
    required property bool authenticated

    readonly property int count: hostWindow.notificationCount
    readonly property string notificationLabel: count === 0 ? qsTr("No notifications")
                                                            : qsTr("%n notification(s)", "", count)
    readonly property bool newsEntryShown: !!contentController && contentController.latestNewsUnread
        && contentController.newsItems.length > 0
    readonly property bool pollEntryShown: !!contentController && contentController.pollNotificationVisible
    readonly property bool launcherUpdateShown: launcherController.launcherUpdateAvailable
        && !launcherController.launcherUpdateMandatory
    readonly property bool gameUpdateShown: launcherController.gameUpdateAvailable
    readonly property bool updatesEnabled: !launcherController.busy && !launcherController.clientRunning
    property bool notificationMenuWasOpen: false

    function openUnder(menu, button) {
        const corner = button.mapToItem(hostWindow.contentItem, 0, button.height)
        menu.x = corner.x + button.width - menu.width
        menu.y = corner.y
        menu.open()
    }

    // The menu belongs to the bell, which the sign-out hides: left open,
    // its entries would stay at hand over the sign-in page.
    onAuthenticatedChanged: if (!authenticated) notificationMenu.close()

    objectName: "launcherTitleBar"
    anchors.top: parent.top
    anchors.left: parent.left
    anchors.right: parent.right
    height: 34
    z: 100
    clip: true

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onPressed: titleBar.hostWindow.startSystemMove()
    }

    Rectangle {
        anchors.fill: parent
        color: titleBar.hostWindow.bevelDark
        radius: titleBar.hostWindow.frameOuterRadius
        Rectangle {
            anchors.fill: parent
            anchors.margins: 2
            color: titleBar.hostWindow.bevelLight
            radius: titleBar.hostWindow.frameInnerRadius
        }
    }

    Rectangle {
        id: surface
        anchors.fill: parent
        anchors.margins: 4
        radius: titleBar.hostWindow.frameSurfaceRadius
        gradient: Gradient {
            GradientStop { position: 0; color: "#2080d7" }
            GradientStop { position: 1; color: "#0c70db" }
        }

        Rectangle {
            x: 253
            height: parent.height
            width: Math.max(0, secondOrnament.x - 253)
            gradient: Gradient {
                GradientStop { position: 0; color: "#3696ee" }
                GradientStop { position: 1; color: "#2d87d6" }
            }
        }
        Image {
            x: 112
            width: 141
            height: 26
            source: "qrc:/assets/game-window-titlebar.png"
            fillMode: Image.PreserveAspectFit
            smooth: false
            mipmap: false
        }
        Image {
            id: secondOrnament
            x: Math.round(surface.width * 0.4 - 141 / 2)
            width: 141
            height: 26
            source: "qrc:/assets/game-window-titlebar-secondary.png"
            fillMode: Image.PreserveAspectFit
            smooth: false
            mipmap: false
        }
        Image {
            x: 7
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            sourceSize: Qt.size(36, 36)
            source: "qrc:/assets/halvern-icon-64.png"
            fillMode: Image.PreserveAspectFit
        }
        Text {
            x: 32
            anchors.verticalCenter: parent.verticalCenter
            text: "HALVERN"
            color: titleBar.hostWindow.cream
            font.family: "Arial"
            font.pixelSize: 13
            font.bold: true
            font.letterSpacing: 1.2
        }
    }

    component BarButton: Button {
        id: barButton
        padding: 0
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        height: 26
        background: Rectangle {
            color: barButton.pressed ? titleBar.hostWindow.pine
                                     : (barButton.hovered ? titleBar.hostWindow.sky : "transparent")
        }
    }

    Row {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 4
        anchors.rightMargin: 4
        height: 26

        BarButton {
            id: languageButton
            objectName: "languageButton"
            width: 44
            Accessible.name: qsTr("Change launcher language")
            contentItem: Text {
                text: titleBar.launcherController.language.toUpperCase()
                color: titleBar.hostWindow.cream
                font.pixelSize: 10
                font.bold: true
                font.letterSpacing: 1.0
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: titleBar.openUnder(languageMenu, languageButton)
        }

        BarButton {
            id: notificationButton
            objectName: "notificationButton"
            visible: titleBar.authenticated
            // Hiding leaves the keyboard focus on a button that was clicked
            // or tabbed to, and Space or Return would still open its menu
            // over the sign-in page; disabled, it gives the focus up.
            enabled: titleBar.authenticated
            width: visible ? 40 : 0
            Accessible.name: titleBar.notificationLabel
            contentItem: Item {
                Image {
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: -2
                    width: 18
                    height: 18
                    sourceSize: Qt.size(36, 36)
                    source: "qrc:/assets/notification-bell-white.svg"
                }
                Rectangle {
                    objectName: "notificationBadge"
                    visible: titleBar.count > 0
                    anchors.right: parent.right
                    anchors.rightMargin: 1
                    anchors.bottom: parent.bottom
                    height: 16
                    width: Math.max(16, badgeText.implicitWidth + 7)
                    radius: titleBar.hostWindow.cornerRadius
                    color: titleBar.hostWindow.orange
                    border.width: 1
                    border.color: titleBar.hostWindow.pineBorder
                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: String(titleBar.count)
                        color: titleBar.hostWindow.goldInk
                        font.pixelSize: 9
                        font.bold: true
                    }
                }
            }
            onPressed: titleBar.notificationMenuWasOpen = notificationMenu.opened
            onClicked: {
                if (titleBar.notificationMenuWasOpen) {
                    notificationMenu.close()
                    titleBar.notificationMenuWasOpen = false
                } else {
                    titleBar.openUnder(notificationMenu, notificationButton)
                }
            }
        }

        BarButton {
            objectName: "minimizeButton"
            width: 42
            Accessible.name: qsTr("Minimize launcher")
            contentItem: Item {
                Rectangle {
                    anchors.centerIn: parent
                    width: 11
                    height: 1
                    color: titleBar.hostWindow.cream
                }
            }
            onClicked: titleBar.hostWindow.showMinimized()
        }

        Button {
            id: closeButton
            objectName: "closeButton"
            width: 42
            height: 26
            padding: 0
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            Accessible.name: qsTr("Close launcher")
            background: Rectangle {
                color: closeButton.pressed ? "#7f443d" : (closeButton.hovered ? "#a75b4f" : "transparent")
                Behavior on color { ColorAnimation { duration: 90 } }
            }
            contentItem: Item {
                Repeater {
                    model: [45, -45]
                    Rectangle {
                        required property int modelData
                        anchors.centerIn: parent
                        width: 13
                        height: 1
                        rotation: modelData
                        color: closeButton.hovered ? "#ffffff" : titleBar.hostWindow.cream
                    }
                }
            }
            onClicked: titleBar.hostWindow.close()
        }
    }

    component FrameBackground: Rectangle {
        color: titleBar.hostWindow.bevelDark
        radius: titleBar.hostWindow.frameOuterRadius
        Rectangle {
            anchors.fill: parent
            anchors.margins: 2
            color: titleBar.hostWindow.bevelLight
            radius: titleBar.hostWindow.frameInnerRadius
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                color: titleBar.hostWindow.windowInner
                radius: titleBar.hostWindow.frameSurfaceRadius
            }
        }
    }

    component LanguageEntry: MenuItem {
        id: entry
        required property string code
        height: 40
        checkable: true
        checked: titleBar.launcherController.language === code
        // A click toggles a checkable entry by itself and would end the
        // binding: the check mark follows the controller's language only.
        onToggled: checked = Qt.binding(() => titleBar.launcherController.language === code)
        indicator: null
        text: code.toUpperCase()
        background: Rectangle {
            radius: titleBar.hostWindow.cornerRadius
            color: entry.pressed ? Qt.rgba(0x0c / 255, 0x70 / 255, 0xdb / 255, 0.16)
                                 : (entry.hovered || entry.highlighted ? titleBar.hostWindow.pineRaised : "transparent")
            border.width: entry.activeFocus ? 1 : 0
            border.color: titleBar.hostWindow.orange
        }
        contentItem: Item {
            Text {
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                text: entry.text
                font.pixelSize: 11
                font.bold: true
                font.letterSpacing: 0.8
                color: entry.hovered || entry.highlighted ? titleBar.hostWindow.dropdownTextHover
                                                          : titleBar.hostWindow.dropdownText
            }
            Text {
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                visible: entry.checked
                text: "✓"
                color: titleBar.hostWindow.cream
                font.pixelSize: 14
                font.bold: true
            }
        }
        onTriggered: {
            languageMenu.close()
            titleBar.launcherController.setLanguage(code)
        }
    }

    Menu {
        id: languageMenu
        objectName: "languageMenu"
        parent: titleBar.hostWindow.contentItem
        width: 88
        modal: false
        padding: 6
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnReleaseOutside
        background: FrameBackground {}

        LanguageEntry { objectName: "languageEntryEn"; code: "en" }
        LanguageEntry { objectName: "languageEntryFr"; code: "fr" }
    }

    component NotificationRow: ItemDelegate {
        id: row
        property string label
        property string dismissName
        signal dismissed()
        // A dismissed row is only hidden: its dismiss button, clicked or
        // tabbed to, would keep the keyboard focus, take Space while hidden
        // and have the focus again when the next notification of its kind
        // shows the row. The focus goes back to the menu instead.
        onVisibleChanged: if (!visible) dismissButton.focus = false
        width: 238
        height: visible ? 40 : 0
        leftPadding: 12
        rightPadding: 12
        focusPolicy: Qt.NoFocus
        background: Item {}
        contentItem: Item {
            Rectangle {
                id: rowDot
                anchors.verticalCenter: parent.verticalCenter
                width: 7
                height: 7
                radius: 4
                color: titleBar.hostWindow.dropdownText
            }
            Text {
                anchors.left: rowDot.right
                anchors.leftMargin: 10
                anchors.right: dismissButton.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: row.label
                color: titleBar.hostWindow.dropdownText
                font.pixelSize: 11
                font.bold: true
                elide: Text.ElideRight
            }
            Button {
                id: dismissButton
                objectName: row.objectName + "Dismiss"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 28
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                Accessible.name: row.dismissName
                contentItem: Text {
                    text: "×"
                    font.pixelSize: 16
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: dismissButton.hovered ? titleBar.hostWindow.dropdownTextHover
                                                 : titleBar.hostWindow.dropdownMutedText
                }
                background: Rectangle {
                    radius: titleBar.hostWindow.cornerRadius
                    color: dismissButton.pressed ? Qt.rgba(0x0c / 255, 0x70 / 255, 0xdb / 255, 0.18)
                                                 : (dismissButton.hovered ? titleBar.hostWindow.pineDeep : "transparent")
                }
                onClicked: row.dismissed()
            }
        }
    }

    component UpdateEntry: MenuItem {
        id: updateEntry
        height: visible ? 40 : 0
        background: Rectangle {
            radius: titleBar.hostWindow.cornerRadius
            color: updateEntry.highlighted ? titleBar.hostWindow.pineRaised : "transparent"
        }
        contentItem: Row {
            spacing: 10
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 7
                height: 7
                radius: 4
                color: titleBar.hostWindow.dropdownText
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: 205
                text: updateEntry.text
                textFormat: Text.PlainText
                color: titleBar.hostWindow.dropdownText
                font.pixelSize: 11
                font.bold: true
                elide: Text.ElideRight
            }
        }
    }

    Menu {
        id: notificationMenu
        objectName: "notificationMenu"
        parent: titleBar.hostWindow.contentItem
        width: 250
        modal: false
        padding: 6
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnReleaseOutside
        background: Rectangle {
            color: titleBar.hostWindow.panel
            radius: titleBar.hostWindow.cornerRadius
            border.width: 1
            border.color: Qt.rgba(0x0c / 255, 0x70 / 255, 0xdb / 255, 0.24)
        }

        NotificationRow {
            objectName: "latestNewsEntry"
            visible: titleBar.newsEntryShown
            label: qsTr("Latest news")
            dismissName: qsTr("Dismiss latest news notification")
            onDismissed: {
                const first = titleBar.contentController.newsItems[0]
                titleBar.contentController.markNewsRead(first && first.id !== undefined ? String(first.id) : "")
            }
        }
        NotificationRow {
            objectName: "communityPollEntry"
            visible: titleBar.pollEntryShown
            label: qsTr("Community poll")
            dismissName: qsTr("Dismiss community poll notification")
            onDismissed: titleBar.contentController.dismissPollNotification()
        }
        UpdateEntry {
            objectName: "launcherUpdateEntry"
            visible: titleBar.launcherUpdateShown
            enabled: visible && titleBar.updatesEnabled
            text: qsTr("Launcher update %1 available").arg(titleBar.launcherController.launcherUpdateVersion)
            onTriggered: {
                notificationMenu.close()
                titleBar.launcherController.updateLauncher()
            }
        }
        UpdateEntry {
            objectName: "gameUpdateEntry"
            visible: titleBar.gameUpdateShown
            enabled: visible && titleBar.updatesEnabled
            // arg() writes a number beyond 32 bits in exponent form; the
            // generation goes in as its digits.
            text: qsTr("Game update %1 available").arg(String(titleBar.launcherController.gameUpdateGeneration))
            onTriggered: {
                notificationMenu.close()
                titleBar.launcherController.updateGame()
            }
        }
        MenuItem {
            id: emptyEntry
            objectName: "noNotificationsEntry"
            visible: titleBar.count === 0
            height: visible ? 40 : 0
            enabled: false
            leftPadding: 12
            rightPadding: 12
            background: Item {}
            contentItem: Row {
                spacing: 10
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 7
                    height: 7
                    radius: 4
                    color: titleBar.hostWindow.bevelDark
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("No notifications")
                    color: titleBar.hostWindow.bevelDark
                    font.pixelSize: 11
                }
            }
        }
    }
}
