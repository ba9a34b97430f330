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
        part(settingsPopupPart).prepareAndOpen()
    }

    function openAccount() {
        part(accountPopupPart).open()
        authService.refreshGameAccounts()
    }

    function openMarket() {
        part(marketPopupPart).open()
    }

    function openNewsArticle(item) {
        part(newsArticlePopupPart).prepareAndOpen(item, newsImageCache.articleIsPrepared(item))
    }

    function openPoll() {
        if (contentModel && contentModel.pollAvailable)
            part(pollPopupPart).prepareAndOpen(contentModel.activePoll)
    }

    function showLauncherError(message) {
        if (authService.authenticated)
            part(launcherErrorPopupPart).showMessage(message)
    }

    // The signed-in shell and the popups are not in the first frame, which
    // shows the sign-in page or, with a remembered sign-in, the shell alone.
    // Each is created once, by its loader, and lives as long as the window:
    // after the first frame, a piece at a time between frames, or at once
    // by whatever needs it earlier (a sign-in, a root function, a handler
    // below, the launcher's validation runs through createDeferredParts()).
    readonly property var popupParts: [accountPopupPart, newsArticlePopupPart, pollPopupPart, marketPopupPart,
        addGameAccountPopupPart, passwordPopupPart, settingsPopupPart, launcherErrorPopupPart]
    readonly property var deferredParts: [authenticatedShellPart].concat(popupParts)
    readonly property bool deferredPartsCreated: deferredParts.every(loader => loader.status === Loader.Ready)

    // The object a deferred part holds, created now if it is not yet.
    function part(loader) {
        loader.asynchronous = false
        loader.active = true
        return loader.item
    }

    // The object a deferred part holds if it has been created: a popup not
    // created yet is closed and empty.
    function created(loader) {
        return loader.status === Loader.Ready ? loader.item : null
    }

    // True when every part could be created.
    function createDeferredParts() {
        for (const loader of deferredParts)
            part(loader)
        return deferredPartsCreated
    }

    property bool deferredPartsStarted: false

    // Every popup of the window is modal: while one is shown, the window
    // behind it takes no input, its shortcuts included.
    readonly property bool modalPopupShown: popupParts.some(loader => loader.item && loader.item.visible)

    onSignedInChanged: if (signedIn) part(authenticatedShellPart)

    // afterAnimating comes on this thread right before the first frame is
    // synchronised, and the first frame after showing holds this thread
    // until it is on screen; the incubation's first piece waits for a timer,
    // so it is created after that frame.
    Connections {
        target: window
        enabled: !window.deferredPartsStarted
        function onAfterAnimating() {
            window.deferredPartsStarted = true
            for (const loader of window.deferredParts)
                loader.active = true
        }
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

    Loader {
        id: authenticatedShellPart
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        anchors.bottomMargin: 4
        anchors.topMargin: titleBar.height + 4
        active: false
        asynchronous: true

        sourceComponent: RowLayout {
            objectName: "authenticatedShell"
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
    }

    Loader {
        id: accountPopupPart
        active: false
        asynchronous: true

        sourceComponent: AccountPopup {
            authController: authService
            theme: window
            onAddGameAccountRequested: window.part(addGameAccountPopupPart).open()
            onPasswordChangeRequested: window.part(passwordPopupPart).open()
        }
    }

    Loader {
        id: newsArticlePopupPart
        active: false
        asynchronous: true

        sourceComponent: NewsArticlePopup {
            cornerRadius: window.cornerRadius
            accentColor: window.orange
            backgroundColor: window.panel
            borderColor: window.pineBorder
            headingColor: window.goldInk
            bodyColor: "#8cbbd2"
            headingFontFamily: window.displayFontFamily
        }
    }

    Loader {
        id: addGameAccountPopupPart
        active: false
        asynchronous: true

        sourceComponent: AddGameAccountPopup {
            authController: authService
            theme: window
        }
    }

    Loader {
        id: pollPopupPart
        active: false
        asynchronous: true

        sourceComponent: PollPopup {
            contentController: contentModel
            cornerRadius: window.cornerRadius
            accentColor: window.orange
            backgroundColor: window.panel
            headingColor: window.goldInk
            bodyColor: "#8cbbd2"
            headingFontFamily: window.displayFontFamily
        }
    }

    Loader {
        id: marketPopupPart
        active: false
        asynchronous: true

        sourceComponent: MarketPopup {
            contentController: contentModel
            authController: authService
            hostWindow: window
            theme: window
        }
    }

    Loader {
        id: passwordPopupPart
        active: false
        asynchronous: true

        sourceComponent: PasswordResetPopup {
            authController: authService
            theme: window
        }
    }

    Loader {
        id: settingsPopupPart
        active: false
        asynchronous: true

        sourceComponent: GameSettingsPopup {
            launcherController: appController
            theme: window
        }
    }

    Loader {
        id: launcherErrorPopupPart
        active: false
        asynchronous: true

        sourceComponent: LauncherErrorPopup {
            theme: window
            reinstallAvailable: appController.canReinstallLauncher
            onReinstallRequested: appController.reinstallLauncher()
        }
    }

    Connections {
        target: authService

        function onGameAccountCreated(username) {
            const popup = window.created(addGameAccountPopupPart)
            if (popup) {
                popup.close()
                popup.clearUsername()
            }
        }

        function onPasswordResetCompleted(email) {
            window.created(passwordPopupPart)?.close()
            window.created(accountPopupPart)?.close()
        }

        function onChanged() {
            if (!authService.authenticated) {
                window.created(addGameAccountPopupPart)?.close()
                window.created(passwordPopupPart)?.close()
                window.created(accountPopupPart)?.close()
            }
        }
    }

    Connections {
        target: contentModel

        function onPollSubmitted() {
            window.created(pollPopupPart)?.close()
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
        enabled: appController.canGameAction && !window.modalPopupShown
        context: Qt.ApplicationShortcut
        onActivated: appController.activateGameAction()
    }

    Shortcut {
        sequence: "Ctrl+,"
        enabled: window.signedIn && !appController.busy && !appController.clientRunning && !window.modalPopupShown
        context: Qt.ApplicationShortcut
        onActivated: window.openSettings()
    }

    Shortcut {
        sequence: "F5"
        context: Qt.ApplicationShortcut
        onActivated: if (contentModel) contentModel.refreshNews()
    }
}
