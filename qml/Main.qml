import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "components"

ApplicationWindow {
    id: window

    readonly property color orange: "#0c70db"
    readonly property color orangeHot: "#000c46"
    readonly property color goldHover: "#3696ee"
    readonly property color goldInk: "#ffffff"
    readonly property color cream: "#ffffff"
    readonly property color heroTitleGold: "#feec9a"
    readonly property color heroSubtitleBlue: "#d3e3f1"
    readonly property color muted: "#8cbbd2"
    readonly property color placeholder: "#8cbbd2"
    readonly property color label: "#cac158"
    readonly property color panel: "#2f7dbb"
    readonly property color pineDeep: "#2c2c2e"
    readonly property color pine: "#2d4b66"
    readonly property color pineRaised: "#37617c"
    readonly property color pineBorder: "#5593a8"
    readonly property color leaf: "#2f7dbb"
    readonly property color sky: "#8cbbd2"
    readonly property color disabledSurface: "#37617c"
    readonly property color disabledText: "#8cbbd2"
    readonly property color danger: "#b65449"
    readonly property color dropdownText: "#ffffff"
    readonly property color dropdownTextHover: "#001818"
    readonly property color dropdownMutedText: "#2d4b66"
    readonly property color windowGlass: "#2f7dbb"
    readonly property color windowInner: "#2d4b66"
    readonly property color bevelDark: "#000000"
    readonly property color bevelLight: "#ffffff"
    readonly property int cornerRadius: 2
    readonly property int frameOuterRadius: 4
    readonly property int frameInnerRadius: 2
    readonly property int frameSurfaceRadius: 1
    readonly property string displayFontFamily: "Arial"

    readonly property bool signedIn: authService.authenticated
    readonly property int notificationCount: (contentModel && contentModel.latestNewsUnread ? 1 : 0)
        + (contentModel && contentModel.pollNotificationVisible ? 1 : 0)
        + (appController.launcherUpdateAvailable && !appController.launcherUpdateMandatory ? 1 : 0)
        + (appController.gameUpdateAvailable ? 1 : 0)

    function openSettings() {
        settingsPopup.prepareAndOpen()
    }

    function openAccount() {
        accountPopup.open()
        authService.refreshGameAccounts()
    }

    function openMarket() {
        marketPopup.open()
    }

    function openNewsArticle(item) {
        newsArticlePopup.prepareAndOpen(item, newsImageCache.articleIsPrepared(item))
    }

    function openPoll() {
        if (contentModel && contentModel.pollAvailable)
            pollPopup.prepareAndOpen(contentModel.activePoll)
    }

    function showLauncherError(message) {
        if (authService.authenticated)
            launcherErrorPopup.showMessage(message)
    }

    width: 1240
    height: 720
    minimumWidth: 1240
    maximumWidth: 1240
    minimumHeight: 720
    maximumHeight: 720
    flags: Qt.Window | Qt.FramelessWindowHint
    title: qsTr("Halvern Launcher")
    color: pineDeep
    visible: authService.startupAuthenticationResolved

    NewsImageCache {
        id: newsImageCache
        active: window.signedIn
        articles: contentModel ? contentModel.newsItems : []
    }

    LauncherTitleBar {
        id: titleBar
        hostWindow: window
        launcherController: appController
        contentController: contentModel
        authenticated: window.signedIn
    }

    AuthenticationPage {
        id: authenticationPage
        objectName: "authenticationPage"
        titleBarHeight: titleBar.height
        anchors.fill: parent
        visible: !window.signedIn
        enabled: !window.signedIn
    }

    Rectangle {
        id: authenticatedBodyFrame
        objectName: "authenticatedBodyFrame"
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: window.signedIn
        color: window.bevelDark
        radius: window.frameOuterRadius

        Rectangle {
            anchors.fill: parent
            anchors.margins: 2
            color: window.bevelLight
            radius: window.frameInnerRadius

            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                color: window.windowGlass
                radius: window.frameSurfaceRadius
            }
        }
    }

    RowLayout {
        id: authenticatedShell
        objectName: "authenticatedShell"
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        anchors.bottomMargin: 4
        anchors.topMargin: titleBar.height + 4
        spacing: 0
        visible: window.signedIn
        enabled: window.signedIn

        AuthenticatedSidebar {
            hostWindow: window
            launcherController: appController
            statusController: systemStatusModel
        }

        AuthenticatedGamePage {
            hostWindow: window
            launcherController: appController
            contentController: contentModel
            authController: authService
        }
    }

    AccountPopup {
        id: accountPopup
        authController: authService
        theme: window
        onAddGameAccountRequested: addGameAccountPopup.open()
        onPasswordChangeRequested: passwordPopup.open()
    }

    NewsArticlePopup {
        id: newsArticlePopup
        cornerRadius: window.cornerRadius
        accentColor: window.orange
        backgroundColor: window.panel
        borderColor: window.pineBorder
        headingColor: window.goldInk
        bodyColor: "#8cbbd2"
        headingFontFamily: window.displayFontFamily
    }

    AddGameAccountPopup {
        id: addGameAccountPopup
        authController: authService
        theme: window
    }

    PollPopup {
        id: pollPopup
        contentController: contentModel
        cornerRadius: window.cornerRadius
        accentColor: window.orange
        backgroundColor: window.panel
        headingColor: window.goldInk
        bodyColor: "#8cbbd2"
        headingFontFamily: window.displayFontFamily
    }

    MarketPopup {
        id: marketPopup
        contentController: contentModel
        authController: authService
        hostWindow: window
        theme: window
    }

    PasswordResetPopup {
        id: passwordPopup
        authController: authService
        theme: window
    }

    GameSettingsPopup {
        id: settingsPopup
        launcherController: appController
        theme: window
    }

    LauncherErrorPopup {
        id: launcherErrorPopup
        theme: window
        reinstallAvailable: appController.canReinstallLauncher
        onReinstallRequested: appController.reinstallLauncher()
    }

    Connections {
        target: authService

        function onGameAccountCreated(username) {
            addGameAccountPopup.close()
            addGameAccountPopup.clearUsername()
        }

        function onPasswordResetCompleted(email) {
            passwordPopup.close()
            accountPopup.close()
        }

        function onChanged() {
            if (!authService.authenticated) {
                addGameAccountPopup.close()
                passwordPopup.close()
                accountPopup.close()
            }
        }
    }

    Connections {
        target: contentModel

        function onPollSubmitted() {
            pollPopup.close()
        }
    }

    Connections {
        target: appController

        function onErrorPresented(message) {
            window.showLauncherError(message)
        }
    }

    Shortcut {
        sequence: "Ctrl+P"
        enabled: appController.canGameAction
        context: Qt.ApplicationShortcut
        onActivated: appController.activateGameAction()
    }

    Shortcut {
        sequence: "Ctrl+,"
        enabled: window.signedIn && !appController.busy && !appController.clientRunning
        context: Qt.ApplicationShortcut
        onActivated: window.openSettings()
    }

    Shortcut {
        sequence: "F5"
        context: Qt.ApplicationShortcut
        onActivated: if (contentModel) contentModel.refreshNews()
    }
}
