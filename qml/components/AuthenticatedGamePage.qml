import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes

Item {
    id: page
    objectName: "authenticatedGamePage"
    Layout.fillWidth: true
    Layout.fillHeight: true

    required property var hostWindow
    required property var launcherController
    required property var contentController
    required property var authController

    readonly property bool missingGameAccount: page.launcherController.gameAction === "play"
        && page.authController.authenticated && !page.authController.busy
        && page.authController.gameAccounts.length === 0
    readonly property int contentPadding: 10
    readonly property color heroTextShadow: Qt.rgba(0, 0, 0, 127 / 255)

    readonly property var profile: page.launcherController.selectedGameProfile || ({})
    readonly property string gameAction: page.launcherController.gameAction

    function gameActionText() {
        if (page.missingGameAccount)
            return qsTr("SET UP ACCOUNT")
        if (page.launcherController.clientRunning)
            return qsTr("RUNNING")
        if (page.launcherController.busy)
            return String(page.launcherController.launcherState).toUpperCase()
        switch (page.gameAction) {
        case "install": return qsTr("INSTALL")
        case "update": return qsTr("UPDATE")
        case "repair": return qsTr("REPAIR")
        }
        return qsTr("PLAY")
    }

    function gameActionName() {
        if (page.missingGameAccount)
            return qsTr("Set up a Halvern game account")
        switch (page.gameAction) {
        case "install": return qsTr("Install Halvern")
        case "update": return qsTr("Update Halvern")
        case "repair": return qsTr("Repair Halvern")
        }
        return qsTr("Play Halvern")
    }

    function gameActionDescription() {
        if (page.missingGameAccount)
            return qsTr("Opens account settings so a game account can be created or selected")
        switch (page.gameAction) {
        case "install": return qsTr("Downloads and installs the complete game")
        case "update": return qsTr("Repairs damaged files and installs the latest game update")
        case "repair": return qsTr("Repairs the installed game files")
        }
        return qsTr("Starts the game")
    }

    function openNews(item) {
        const id = item.id !== undefined ? String(item.id) : ""
        page.contentController.markNewsRead(id)
        page.contentController.recordNewsClick(id)
        page.hostWindow.openNewsArticle(item)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: page.contentPadding
        spacing: 0

        Rectangle {
            id: heroWindow
            objectName: "heroWindow"
            Layout.fillWidth: true
            Layout.preferredHeight: 368
            radius: page.hostWindow.frameSurfaceRadius
            color: page.hostWindow.windowInner
            border.width: 1
            border.color: page.hostWindow.pineBorder

            Rectangle {
                anchors.fill: parent
                anchors.margins: 10
                radius: page.hostWindow.frameSurfaceRadius
                color: page.hostWindow.pineBorder

                Rectangle {
                    id: heroContent
                    anchors.fill: parent
                    anchors.margins: 1
                    radius: page.hostWindow.frameSurfaceRadius
                    color: page.hostWindow.panel
                    clip: true

                    Image {
                        objectName: "heroImage"
                        anchors.fill: parent
                        source: page.profile.heroImage !== undefined ? page.profile.heroImage : ""
                        fillMode: Image.PreserveAspectCrop
                        sourceSize.width: 940
                        sourceSize.height: 520
                        // The page exists, hidden, from the start: the
                        // picture decodes off the window's thread, there and
                        // on every game switch.
                        asynchronous: true
                        opacity: page.profile.heroImageOpacity !== undefined ? page.profile.heroImageOpacity : 1.0
                        Behavior on opacity { NumberAnimation { duration: 260 } }
                    }

                    Shape {
                        id: overlay
                        anchors.fill: parent
                        readonly property real angle: 10 * Math.PI / 180
                        readonly property real gradientLength: (width / 2) * Math.sin(angle) + height * Math.cos(angle)
                        ShapePath {
                            strokeWidth: 0
                            strokeColor: "transparent"
                            fillGradient: LinearGradient {
                                x1: 0
                                y1: overlay.height
                                x2: overlay.gradientLength * Math.sin(overlay.angle)
                                y2: overlay.height - overlay.gradientLength * Math.cos(overlay.angle)
                                GradientStop { position: 0; color: "#b8001818" }
                                GradientStop { position: 0.2; color: "#702d4b66" }
                                GradientStop { position: 0.34; color: "#00000000" }
                                GradientStop { position: 1; color: "#188cbbd2" }
                            }
                            startX: 0; startY: 0
                            PathLine { x: overlay.width; y: 0 }
                            PathLine { x: overlay.width; y: overlay.height }
                            PathLine { x: 0; y: overlay.height }
                            PathLine { x: 0; y: 0 }
                        }
                    }

                    Item {
                        id: light
                        width: 330
                        height: 125
                        anchors.top: parent.top
                        anchors.right: parent.right
                        opacity: 0.44
                        transform: Translate { id: lightShift }

                        Rectangle {
                            width: 300; height: 105; radius: height / 2
                            rotation: -9
                            anchors.top: parent.top; anchors.topMargin: -48
                            anchors.right: parent.right; anchors.rightMargin: -18
                            color: Qt.rgba(page.hostWindow.orange.r, page.hostWindow.orange.g, page.hostWindow.orange.b, 0.075)
                        }
                        Rectangle {
                            width: 170; height: 48; radius: height / 2
                            rotation: -9
                            anchors.top: parent.top; anchors.topMargin: -18
                            anchors.right: parent.right; anchors.rightMargin: 38
                            color: Qt.rgba(page.hostWindow.cream.r, page.hostWindow.cream.g, page.hostWindow.cream.b, 0.04)
                        }

                        // Hidden (signed out), the page draws nothing: a
                        // running animation would still have the window
                        // redraw every frame.
                        SequentialAnimation {
                            running: true
                            paused: !light.visible
                            loops: Animation.Infinite
                            ParallelAnimation {
                                NumberAnimation { target: lightShift; property: "x"; from: 8; to: -14; duration: 22000; easing.type: Easing.InOutSine }
                                NumberAnimation { target: lightShift; property: "y"; from: -3; to: 5; duration: 22000; easing.type: Easing.InOutSine }
                                NumberAnimation { target: light; property: "opacity"; from: 0.38; to: 0.56; duration: 22000; easing.type: Easing.InOutSine }
                            }
                            ParallelAnimation {
                                NumberAnimation { target: lightShift; property: "x"; from: -14; to: 8; duration: 22000; easing.type: Easing.InOutSine }
                                NumberAnimation { target: lightShift; property: "y"; from: 5; to: -3; duration: 22000; easing.type: Easing.InOutSine }
                                NumberAnimation { target: light; property: "opacity"; from: 0.56; to: 0.38; duration: 22000; easing.type: Easing.InOutSine }
                            }
                        }
                    }

                    Column {
                        anchors.left: parent.left
                        anchors.leftMargin: 26
                        anchors.top: parent.top
                        anchors.topMargin: 80
                        width: 530
                        spacing: 10

                        Item {
                            implicitWidth: heroTitle.implicitWidth
                            implicitHeight: heroTitle.implicitHeight
                            width: implicitWidth
                            height: implicitHeight

                            // The outline: eight offset copies drawn into one
                            // layer, built only while the page shows.
                            Item {
                                anchors.fill: parent
                                layer.enabled: page.visible
                                Repeater {
                                    model: [[-1, -1], [0, -1], [1, -1], [-1, 0], [1, 0], [-1, 1], [0, 1], [1, 1]]
                                    Text {
                                        required property var modelData
                                        x: modelData[0]
                                        y: modelData[1]
                                        text: heroTitle.text
                                        textFormat: Text.PlainText
                                        font: heroTitle.font
                                        lineHeight: heroTitle.lineHeight
                                        lineHeightMode: Text.ProportionalHeight
                                        color: page.heroTextShadow
                                        style: Text.Outline
                                        styleColor: page.heroTextShadow
                                    }
                                }
                            }

                            Text {
                                id: heroTitle
                                objectName: "heroEyebrow"
                                text: qsTranslate("Main", page.profile.heroEyebrow !== undefined ? String(page.profile.heroEyebrow) : "")
                                textFormat: Text.PlainText
                                font.family: "Arial"
                                font.pixelSize: 38
                                font.bold: true
                                lineHeight: 0.745
                                lineHeightMode: Text.ProportionalHeight
                                color: page.hostWindow.heroTitleGold
                            }
                        }

                        Text {
                            objectName: "heroDescription"
                            width: 500
                            text: qsTranslate("Main", page.profile.heroDescription !== undefined ? String(page.profile.heroDescription) : "")
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                            wrapMode: Text.WordWrap
                            lineHeight: 1.07
                            lineHeightMode: Text.ProportionalHeight
                            color: page.hostWindow.heroSubtitleBlue
                            style: Text.Outline
                            styleColor: page.heroTextShadow
                            // A hidden page builds no shadow and its shaders.
                            layer.enabled: page.visible
                            layer.effect: DropShadowEffect {
                                color: "#cc000000"
                                radius: 11
                                horizontalOffset: 1
                                verticalOffset: 2
                            }
                        }
                    }

                    Row {
                        anchors.left: parent.left
                        anchors.leftMargin: 26
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 40
                        spacing: 12

                        HeroActionButton {
                            id: gameActionButton
                            objectName: "gameActionButton"
                            theme: page.hostWindow
                            primary: true
                            width: page.gameAction === "play" ? 140 : 292
                            text: page.gameActionText()
                            actionIcon: page.gameAction === "install" || page.gameAction === "update" ? "\u21E9"
                                      : page.gameAction === "repair" ? "\u2692" : "\u25B6"
                            enabled: page.launcherController.canGameAction || page.missingGameAccount
                            Accessible.name: page.gameActionName()
                            Accessible.description: page.gameActionDescription()
                            onClicked: {
                                if (page.missingGameAccount)
                                    page.hostWindow.openAccount()
                                else
                                    page.launcherController.activateGameAction()
                            }
                        }

                        HeroActionButton {
                            objectName: "gameSettingsButton"
                            theme: page.hostWindow
                            text: qsTr("SETTINGS")
                            actionIcon: "\u2699"
                            enabled: !page.launcherController.busy && !page.launcherController.clientRunning
                            Accessible.name: qsTr("Game settings for %1").arg(page.launcherController.selectedGameName)
                            onClicked: page.hostWindow.openSettings()
                        }

                        HeroActionButton {
                            objectName: "marketButton"
                            theme: page.hostWindow
                            text: qsTr("MARKET")
                            actionIconSource: "qrc:/assets/market-cart.svg"
                            visible: false
                            enabled: page.profile.id === "varnoke-2006"
                            Accessible.name: qsTr("Open market")
                            onClicked: page.hostWindow.openMarket()
                        }
                    }
                }
            }
        }

        Rectangle {
            id: progressBar
            objectName: "operationProgressBar"
            readonly property bool shown: page.launcherController.busy
            Layout.fillWidth: true
            Layout.preferredHeight: shown ? 4 : 0
            Layout.topMargin: shown ? 12 : 0
            // A layout leaves a hidden item's size alone.
            height: shown ? 4 : 0
            visible: shown
            radius: page.hostWindow.cornerRadius
            color: page.hostWindow.pineRaised

            Rectangle {
                objectName: "operationProgressFill"
                height: parent.height
                width: parent.width * page.launcherController.operationProgress
                radius: page.hostWindow.cornerRadius
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: page.hostWindow.orangeHot }
                    GradientStop { position: 1; color: page.hostWindow.orange }
                }
                Behavior on width { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
            }
        }

        Item { Layout.fillHeight: true }

        Rectangle {
            objectName: "newsWindow"
            Layout.fillWidth: true
            Layout.preferredHeight: 266
            Layout.topMargin: progressBar.shown ? 10 : 16
            radius: page.hostWindow.frameSurfaceRadius
            color: page.hostWindow.windowInner
            border.width: 1
            border.color: page.hostWindow.pineBorder

            Item {
                id: newsHeading
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.topMargin: 4
                anchors.leftMargin: 14
                anchors.rightMargin: 10
                height: 32

                Text {
                    id: newsTitle
                    objectName: "newsHeading"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("LATEST NEWS")
                    font.family: "Arial"
                    font.pixelSize: 10
                    font.bold: true
                    font.letterSpacing: 1.5
                    color: page.hostWindow.label
                }

                Button {
                    objectName: "refreshNewsButton"
                    anchors.left: newsTitle.right
                    anchors.leftMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    padding: 0
                    flat: true
                    focusPolicy: Qt.StrongFocus
                    hoverEnabled: true
                    Accessible.name: qsTr("Refresh news")
                    contentItem: Image {
                        source: "qrc:/assets/refresh-white.svg"
                        sourceSize.width: 24
                        sourceSize.height: 24
                        fillMode: Image.PreserveAspectFit
                    }
                    background: Rectangle {
                        radius: page.hostWindow.frameSurfaceRadius
                        color: parent.pressed ? page.hostWindow.orangeHot
                             : parent.hovered ? page.hostWindow.goldHover : "transparent"
                    }
                    onClicked: page.contentController.refreshNews()
                }

                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6

                    Button {
                        id: launcherUpdateButton
                        objectName: "launcherUpdateButton"
                        visible: page.launcherController.launcherUpdateAvailable
                        width: visible ? 174 : 0
                        height: 28
                        flat: true
                        hoverEnabled: true
                        focusPolicy: visible ? Qt.StrongFocus : Qt.NoFocus
                        enabled: visible && !page.launcherController.busy && !page.launcherController.clientRunning
                        // Disabled while hidden, it gives the focus up, but it
                        // would take it back with the next offer and start an
                        // update on a Space meant for nothing.
                        onVisibleChanged: if (!visible) focus = false
                        text: page.launcherController.launcherUpdateMandatory ? qsTr("UPDATE LAUNCHER NOW") : qsTr("UPDATE LAUNCHER")
                        Accessible.name: qsTr("Update launcher to version %1").arg(page.launcherController.launcherUpdateVersion)
                        onClicked: page.launcherController.updateLauncher()
                        background: Rectangle {
                            radius: page.hostWindow.frameSurfaceRadius
                            color: !launcherUpdateButton.enabled ? page.hostWindow.disabledSurface
                                 : launcherUpdateButton.pressed ? page.hostWindow.orangeHot
                                 : launcherUpdateButton.hovered ? page.hostWindow.cream : page.hostWindow.heroTitleGold
                            border.width: launcherUpdateButton.activeFocus ? 2 : 1
                            border.color: launcherUpdateButton.activeFocus ? page.hostWindow.cream : page.hostWindow.bevelDark
                            Behavior on color { ColorAnimation { duration: 140 } }
                            Behavior on border.color { ColorAnimation { duration: 140 } }
                        }
                        contentItem: Item {
                            Row {
                                anchors.centerIn: parent
                                spacing: 7
                                readonly property color ink: !launcherUpdateButton.enabled ? page.hostWindow.disabledText
                                    : launcherUpdateButton.pressed ? page.hostWindow.cream : page.hostWindow.pineDeep
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "\u21E7"
                                    font.family: "Arial"
                                    font.pixelSize: 14
                                    font.bold: true
                                    color: parent.ink
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: launcherUpdateButton.text
                                    font.pixelSize: 10
                                    font.bold: true
                                    font.letterSpacing: 0.7
                                    color: parent.ink
                                }
                            }
                        }
                    }

                    Button {
                        id: pollButton
                        objectName: "pollButton"
                        visible: page.contentController.pollAvailable
                        width: visible ? 112 : 0
                        height: 20
                        flat: true
                        hoverEnabled: true
                        focusPolicy: visible ? Qt.StrongFocus : Qt.NoFocus
                        // Hidden with its poll, it would still take Space, and
                        // the next poll would show it with the focus on it.
                        onVisibleChanged: if (!visible) focus = false
                        text: qsTr("COMMUNITY POLL  ?")
                        Accessible.name: qsTr("Open community poll")
                        onClicked: page.hostWindow.openPoll()
                        background: Rectangle {
                            radius: page.hostWindow.frameSurfaceRadius
                            color: pollButton.pressed ? page.hostWindow.orangeHot
                                 : pollButton.hovered ? page.hostWindow.goldHover : page.hostWindow.orange
                            border.width: 1
                            border.color: page.hostWindow.bevelDark
                        }
                        leftPadding: 4
                        rightPadding: 4
                        // The French caption is wider than the fixed button.
                        contentItem: Text {
                            text: pollButton.text
                            color: page.hostWindow.cream
                            font.pixelSize: 9
                            font.bold: true
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 6
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
            }

            Rectangle {
                anchors.top: newsHeading.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.bottomMargin: 10
                radius: page.hostWindow.frameSurfaceRadius
                color: page.hostWindow.pineBorder

                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 1
                    radius: page.hostWindow.frameSurfaceRadius
                    color: page.hostWindow.panel

                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 8
                        spacing: 14

                        Item { Layout.fillWidth: true }

                        Repeater {
                            model: page.contentController.newsItems
                            NewsCard {
                                required property var modelData
                                required property int index
                                objectName: "newsCard" + index
                                Layout.fillHeight: true
                                Layout.preferredWidth: 272
                                Layout.maximumWidth: 272
                                title: modelData.title !== undefined ? modelData.title : ""
                                summary: modelData.summary !== undefined ? modelData.summary : ""
                                publishedAt: modelData.publishedAt !== undefined ? modelData.publishedAt : ""
                                imageSource: modelData.cardImageUrl !== undefined ? modelData.cardImageUrl
                                           : modelData.imageUrl !== undefined ? modelData.imageUrl : ""
                                cornerRadius: page.hostWindow.frameSurfaceRadius
                                latestUnread: index === 0 && page.contentController.latestNewsUnread
                                onClicked: page.openNews(modelData)
                            }
                        }

                        Item { Layout.fillWidth: true }
                    }
                }
            }
        }
    }
}
