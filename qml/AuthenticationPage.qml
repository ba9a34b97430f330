import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import "components"

Rectangle {
    id: page

    required property int titleBarHeight

    property int mode: 0
    property int messageMode: 0
    property bool createUsernameEdited: false
    property bool createEmailEdited: false
    property bool createPasswordEdited: false
    property bool createPasswordConfirmEdited: false

    readonly property string formWindowTitle: {
        switch (mode) {
        case 0:
            return appController.firstLaunch ? qsTr("WELCOME") : qsTr("WELCOME BACK")
        case 1:
            return qsTr("CREATE ACCOUNT")
        case 2:
            return qsTr("RESET PASSWORD")
        case 3:
            return qsTr("ENTER RESET CODE")
        default:
            return qsTr("CHECK YOUR EMAIL")
        }
    }

    readonly property color orange: "#0c70db"
    readonly property color cream: "#ffffff"
    readonly property color heroTitleGold: "#feec9a"
    readonly property color heroSubtitleBlue: "#d3e3f1"
    readonly property color muted: "#8cbbd2"
    readonly property color label: "#cac158"
    readonly property color placeholder: "#8cbbd2"
    readonly property color formSurround: "#2f7dbb"
    readonly property color formSurface: "#2d4b66"
    readonly property color field: "#2c2c2e"
    readonly property color pineBorder: "#5593a8"
    readonly property color bevelDark: "#000000"
    readonly property color bevelLight: "#ffffff"
    readonly property color heroTextShadow: Qt.rgba(0, 0, 0, 127 / 255)
    readonly property int cornerRadius: 2
    readonly property int frameOuterRadius: 4
    readonly property int frameInnerRadius: 2
    readonly property int frameSurfaceRadius: 1
    readonly property string displayFontFamily: "Arial"
    readonly property int credentialMinimumLength: 8
    readonly property int usernameMaximumLength: 32
    readonly property int passwordMaximumLength: 20
    readonly property int textFieldHeight: 42
    readonly property int formHorizontalMargin: 22

    readonly property bool createUsernameValid: isCreateUsernameValid()
    readonly property bool createEmailValid: isCreateEmailValid()
    readonly property bool createPasswordValid: createPassword.text.length >= credentialMinimumLength
        && createPassword.text.length <= passwordMaximumLength
    readonly property bool createPasswordConfirmValid: createPasswordConfirm.text.length > 0
        && createPasswordConfirm.text === createPassword.text

    readonly property string sampleEmail: "adventurer@example.com"
    readonly property bool signedIn: authService.authenticated

    color: "#2d4b66"

    function showSignIn(username) {
        mode = 0
        if (typeof username === "string" && username.length > 0)
            signInUsername.text = username
    }

    function showCreateAccount() {
        if (authService.registrationPending) {
            mode = 4
            messageMode = 4
            focusField(registrationCode)
            return
        }
        createUsername.text = signInUsername.text
        createUsernameEdited = signInUsername.text.length > 0
        mode = 1
    }

    function fieldBackground(control) {
        return fieldBackgroundComponent.createObject(control, { "focused": Qt.binding(() => control.activeFocus) })
    }

    function isCreateUsernameValid() {
        const name = createUsername.text.trim()
        return name.length >= credentialMinimumLength && name.length <= usernameMaximumLength
            && /^[A-Za-z0-9_]+$/.test(name)
    }

    function isCreateEmailValid() {
        const email = createEmail.text.trim()
        const at = email.indexOf("@")
        return email.length >= 3 && email.length <= 254 && at > 0 && at === email.lastIndexOf("@")
            && at < email.length - 1 && email.indexOf(" ") < 0
    }

    function signIn() {
        messageMode = 0
        authService.signIn(signInUsername.text, signInPassword.text, rememberSignIn.checked)
    }

    function createAccount() {
        messageMode = 1
        authService.createAccount(createUsername.text.trim(), createEmail.text.trim(), createPassword.text,
                                  rememberCreated.checked)
    }

    function confirmRegistration() {
        messageMode = 4
        authService.confirmAccountRegistration(registrationCode.text)
    }

    // Whoever sits at the machine next must not find the last passwords.
    onSignedInChanged: {
        for (const passwordField of [signInPassword, createPassword, createPasswordConfirm, resetPassword,
                                     resetPasswordConfirm]) {
            passwordField.text = ""
            passwordField.passwordVisible = false
        }
    }

    // The hidden page (signed in) must not take the focus from the window's
    // popups: a field it asks for gets the focus once the page shows again.
    // Only the latest request counts, so a form left while hidden never
    // takes the focus back.
    property Item fieldFocusedWhenShown: null

    function focusField(field) {
        fieldFocusedWhenShown = visible ? null : field
        if (visible)
            takeFocus(field)
    }

    // Shown, the page may still lie behind a modal popup that outlived the
    // session (settings, market, an error): forced, the focus would leave
    // that popup, and the keys typed into it would reach the page. The
    // field becomes the page's focused control instead; it has the keys at
    // once when no popup holds them, else when the popup closes.
    function takeFocus(field) {
        field.focus = true
    }

    // The field each form starts in, by mode.
    function formField(formMode) {
        switch (formMode) {
        case 0:
            return signInUsername
        case 1:
            return createEmail
        case 2:
            return resetRequestEmail
        case 3:
            return resetCode
        default:
            return registrationCode
        }
    }

    // A link or button that switched the form is hidden with it: left with
    // the focus, it would still take Space and Return.
    onModeChanged: focusField(formField(mode))

    onVisibleChanged: {
        if (visible && fieldFocusedWhenShown) {
            const field = fieldFocusedWhenShown
            fieldFocusedWhenShown = null
            takeFocus(field)
        }
    }

    Component.onCompleted: {
        signInUsername.text = authService.rememberedUsername
        if (authService.registrationPending) {
            mode = 4
            messageMode = 4
            focusField(registrationCode)
        }
    }

    Connections {
        target: authService

        function onPasswordResetRequested(email) {
            resetConfirmEmail.text = email
            page.mode = 3
            page.focusField(resetCode)
        }

        function onPasswordResetCompleted(email) {
            page.messageMode = 0
            page.showSignIn("")
        }

        function onAccountVerificationRequested(email) {
            page.messageMode = 4
            page.mode = 4
            createPassword.text = ""
            createPasswordConfirm.text = ""
            page.createPasswordEdited = false
            page.createPasswordConfirmEdited = false
            registrationCode.text = ""
            page.focusField(registrationCode)
        }
    }

    Component {
        id: fieldBackgroundComponent

        Rectangle {
            property bool focused: false
            radius: 2
            color: "#2c2c2e"
            border.width: 1
            border.color: focused ? "#0c70db" : "#5593a8"
        }
    }

    component ValidationMessage: Text {
        Layout.fillWidth: true
        color: "#ffd1c9"
        font.pixelSize: 11
        wrapMode: Text.WordWrap
    }

    component AuthButton: Button {
        id: authButton
        implicitHeight: 48
        background: Rectangle {
            radius: 2
            border.width: 1
            border.color: "#5593a8"
            color: !authButton.enabled ? "#37617c" : (authButton.hovered ? "#3696ee" : "#0c70db")
        }
        contentItem: Text {
            text: authButton.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: authButton.enabled ? "#ffffff" : "#8cbbd2"
            font.pixelSize: 11
            font.bold: true
            font.letterSpacing: 1
        }
    }

    component AuthLink: Button {
        id: authLink
        flat: true
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        background: Rectangle {
            color: "transparent"
            radius: 2
            border.width: authLink.activeFocus ? 1 : 0
            border.color: "#0c70db"
        }
        contentItem: Text {
            text: authLink.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: authLink.hovered ? "#d3e3f1" : "#ffffff"
            font.pixelSize: 11
        }
    }

    component HalvernCheckBox: CheckBox {
        id: checkBox
        spacing: 8
        indicator: Rectangle {
            implicitWidth: 18
            implicitHeight: 18
            x: checkBox.leftPadding
            y: checkBox.topPadding + (checkBox.availableHeight - height) / 2
            radius: 2
            color: checkBox.checked ? "#0c70db" : "#2c2c2e"
            border.width: 1
            border.color: checkBox.activeFocus ? "#8cbbd2" : (checkBox.checked ? "#0c70db" : "#5593a8")
            Text {
                anchors.centerIn: parent
                visible: checkBox.checked
                text: "✓"
                color: "#ffffff"
                font.pixelSize: 13
                font.bold: true
            }
        }
        contentItem: Text {
            text: checkBox.text
            leftPadding: checkBox.indicator.width + checkBox.spacing
            color: "#ffffff"
            font.pixelSize: 12
            verticalAlignment: Text.AlignVCenter
        }
    }

    // The account service's texts come from the backend: shown as written.
    component StatusMessage: Text {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignHCenter
        text: authService.message
        textFormat: Text.PlainText
        color: "#8cbbd2"
        font.pixelSize: 10
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }

    component IntroText: Text {
        color: "#ffffff"
        font.pixelSize: 12
    }

    component FieldLabel: Text {
        color: "#cac158"
        font.pixelSize: 10
        font.bold: true
    }

    Item {
        id: authenticationBodyFrame
        anchors.fill: parent
        anchors.topMargin: page.titleBarHeight

        Rectangle {
            anchors.fill: parent
            color: page.bevelDark
            radius: page.frameOuterRadius

            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                color: page.bevelLight
                radius: page.frameInnerRadius

                Rectangle {
                    id: backgroundSurface
                    anchors.fill: parent
                    anchors.margins: 2
                    color: "transparent"
                    radius: page.frameSurfaceRadius
                    clip: true

                    SignInBackground {
                        id: authenticationBackground
                        objectName: "authenticationBackground"
                        anchors.fill: parent
                    }

                    Shape {
                        id: backgroundOverlay
                        anchors.fill: parent

                        readonly property real tilt: Math.PI / 18
                        readonly property real gradientLength: (width / 2) * Math.sin(tilt) + height * Math.cos(tilt)

                        ShapePath {
                            strokeWidth: 0
                            strokeColor: "transparent"
                            startX: 0
                            startY: 0
                            fillGradient: LinearGradient {
                                x1: 0
                                y1: backgroundOverlay.height
                                x2: backgroundOverlay.gradientLength * Math.sin(backgroundOverlay.tilt)
                                y2: backgroundOverlay.height
                                    - backgroundOverlay.gradientLength * Math.cos(backgroundOverlay.tilt)
                                GradientStop { position: 0; color: "#b8001818" }
                                GradientStop { position: 0.2; color: "#702d4b66" }
                                GradientStop { position: 0.34; color: "#00000000" }
                                GradientStop { position: 1; color: "#188cbbd2" }
                            }
                            PathLine { x: backgroundOverlay.width; y: 0 }
                            PathLine { x: backgroundOverlay.width; y: backgroundOverlay.height }
                            PathLine { x: 0; y: backgroundOverlay.height }
                            PathLine { x: 0; y: 0 }
                        }
                    }
                }
            }
        }
    }

    RowLayout {
        id: authenticationLayout
        anchors.fill: parent
        anchors.leftMargin: 58
        anchors.rightMargin: 58
        anchors.bottomMargin: 58
        anchors.topMargin: 58 + page.titleBarHeight
        spacing: 72

        ColumnLayout {
            Layout.fillWidth: true
            Layout.maximumWidth: 510
            Layout.alignment: Qt.AlignTop
            spacing: 12

            SignInLogo {
                objectName: "authenticationLogo"
                Layout.preferredWidth: 500
                Layout.preferredHeight: 250
                layer.enabled: true
                layer.effect: DropShadowEffect {
                    color: "#8c000000"
                    radius: 16
                    verticalOffset: 8
                }
            }

            Item {
                Layout.topMargin: 154
                implicitWidth: authenticationTitle.implicitWidth
                implicitHeight: authenticationTitle.implicitHeight

                Item {
                    anchors.fill: parent
                    layer.enabled: true

                    Repeater {
                        model: [[-1, -1], [0, -1], [1, -1], [-1, 0], [1, 0], [-1, 1], [0, 1], [1, 1]]
                        Text {
                            required property var modelData
                            x: modelData[0]
                            y: modelData[1]
                            text: authenticationTitle.text
                            color: page.heroTextShadow
                            style: Text.Outline
                            styleColor: page.heroTextShadow
                            font: authenticationTitle.font
                            lineHeight: authenticationTitle.lineHeight
                        }
                    }
                }

                Text {
                    id: authenticationTitle
                    text: qsTr("REDISCOVER A\nFORGOTTEN ERA")
                    color: page.heroTitleGold
                    font.family: page.displayFontFamily
                    font.pixelSize: 38
                    font.bold: true
                    lineHeight: 0.745
                }
            }

            Text {
                Layout.topMargin: 1
                Layout.maximumWidth: 450
                Layout.fillWidth: true
                text: qsTr("Experience the 2006 client as a living, interactive museum, restored for new adventures in a world that continues to evolve.")
                color: page.heroSubtitleBlue
                style: Text.Outline
                styleColor: page.heroTextShadow
                font.pixelSize: 16
                wrapMode: Text.WordWrap
                lineHeight: 1.07
                layer.enabled: true
                layer.effect: DropShadowEffect {
                    color: "#cc000000"
                    radius: 6
                    horizontalOffset: 1
                    verticalOffset: 2
                }
            }

            Item { Layout.fillHeight: true }
        }

        Item {
            id: formPanelContainer
            Layout.preferredWidth: 450
            Layout.fillHeight: true

            Item {
                id: formPanel
                objectName: "formPanel"
                width: parent.width
                height: 564
                y: (page.height - 564) / 2 - authenticationLayout.y - formPanelContainer.y

                Item {
                    id: formWindowTitleBar
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    height: 34

                    Rectangle {
                        anchors.fill: parent
                        color: page.bevelDark
                        radius: page.frameOuterRadius
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: 2
                            color: page.bevelLight
                            radius: page.frameInnerRadius
                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: 2
                                radius: page.frameSurfaceRadius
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
                                    objectName: "formWindowTitle"
                                    anchors.fill: parent
                                    anchors.leftMargin: 12
                                    anchors.rightMargin: 12
                                    verticalAlignment: Text.AlignVCenter
                                    text: page.formWindowTitle
                                    color: page.cream
                                    font.family: page.displayFontFamily
                                    font.pixelSize: 13
                                    font.bold: true
                                    elide: Text.ElideRight
                                }
                            }
                        }
                    }
                }

                Rectangle {
                    id: formBodyFrame
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: formWindowTitleBar.bottom
                    anchors.bottom: parent.bottom
                    color: page.bevelDark
                    radius: page.frameOuterRadius

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 2
                        color: "transparent"
                        radius: page.frameInnerRadius
                        border.width: 2
                        border.color: page.bevelLight

                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: 2
                            radius: page.frameSurfaceRadius
                            color: page.formSurround
                            opacity: 0.8
                        }

                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: 2 + 16
                            radius: page.frameSurfaceRadius
                            color: page.formSurface
                            border.width: 1
                            border.color: page.pineBorder

                            StackLayout {
                                id: formStack
                                anchors.fill: parent
                                anchors.leftMargin: page.formHorizontalMargin
                                anchors.rightMargin: page.formHorizontalMargin
                                anchors.topMargin: page.mode === 1 ? 20 : page.formHorizontalMargin
                                anchors.bottomMargin: page.mode === 1 ? 20 : page.formHorizontalMargin
                                currentIndex: page.mode

                                // 0: sign in
                                ColumnLayout {
                                    spacing: 10
                                    Item { Layout.fillHeight: true }
                                    IntroText {
                                        Layout.fillWidth: true
                                        wrapMode: Text.WordWrap
                                        text: qsTr("Sign in to connect with Halvern and get ready to play.")
                                    }
                                    FieldLabel {
                                        Layout.topMargin: 22
                                        font.letterSpacing: 1.2
                                        text: qsTr("LAUNCHER USERNAME")
                                    }
                                    TextField {
                                        id: signInUsername
                                        objectName: "signInUsername"
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: page.textFieldHeight
                                        placeholderText: qsTr("Adventurer")
                                        placeholderTextColor: page.placeholder
                                        color: page.cream
                                        inputMethodHints: Qt.ImhNoAutoUppercase
                                        maximumLength: page.usernameMaximumLength
                                        background: page.fieldBackground(signInUsername)
                                        KeyNavigation.tab: signInPassword
                                    }
                                    FieldLabel {
                                        Layout.topMargin: 5
                                        font.letterSpacing: 1.2
                                        text: qsTr("PASSWORD")
                                    }
                                    PasswordField {
                                        id: signInPassword
                                        objectName: "signInPassword"
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: page.textFieldHeight
                                        placeholderText: qsTr("Your password")
                                        placeholderTextColor: page.placeholder
                                        color: page.cream
                                        maximumLength: page.passwordMaximumLength
                                        background: page.fieldBackground(signInPassword)
                                        KeyNavigation.tab: rememberSignIn
                                        KeyNavigation.backtab: signInUsername
                                        onAccepted: if (!authService.busy) page.signIn()
                                    }
                                    RowLayout {
                                        Layout.fillWidth: true
                                        HalvernCheckBox {
                                            id: rememberSignIn
                                            objectName: "rememberSignIn"
                                            text: qsTr("Remember me")
                                            checked: authService.rememberedUsername.length > 0
                                            // A disabled button cannot take the focus, and Tab would stay where
                                            // it is: the form's next control gets it instead.
                                            KeyNavigation.tab: signInButton.enabled ? signInButton : null
                                            KeyNavigation.backtab: signInPassword
                                        }
                                        Item { Layout.fillWidth: true }
                                        // "Remember me" sends Tab to SIGN IN, which sends
                                        // Shift+Tab back to it: the link is reached after
                                        // SIGN IN, before "Create account".
                                        AuthLink {
                                            id: forgotPasswordLink
                                            objectName: "forgotPasswordLink"
                                            text: qsTr("Forgot password?")
                                            KeyNavigation.tab: createAccountLink
                                            KeyNavigation.backtab: signInButton
                                            onClicked: {
                                                resetRequestEmail.text = ""
                                                page.mode = 2
                                            }
                                        }
                                    }
                                    AuthButton {
                                        id: signInButton
                                        objectName: "signInButton"
                                        Layout.fillWidth: true
                                        Layout.topMargin: 12
                                        text: authService.busy ? qsTr("SIGNING IN…") : qsTr("SIGN IN")
                                        enabled: !authService.busy && signInUsername.text.length > 0
                                            && signInPassword.text.length > 0
                                        KeyNavigation.tab: forgotPasswordLink
                                        KeyNavigation.backtab: rememberSignIn
                                        onClicked: page.signIn()
                                    }
                                    RowLayout {
                                        Layout.alignment: Qt.AlignHCenter
                                        Layout.topMargin: 8
                                        spacing: 4
                                        Text {
                                            Layout.alignment: Qt.AlignVCenter
                                            text: qsTr("New to Halvern?")
                                            color: page.muted
                                        }
                                        AuthLink {
                                            id: createAccountLink
                                            objectName: "createAccountLink"
                                            KeyNavigation.backtab: forgotPasswordLink
                                            text: authService.registrationPending ? qsTr("Finish creating account")
                                                                                  : qsTr("Create account")
                                            onClicked: page.showCreateAccount()
                                        }
                                    }
                                    StatusMessage {
                                        objectName: "statusMessage0"
                                        visible: page.messageMode === 0 && authService.message !== ""
                                    }
                                    Item { Layout.fillHeight: true }
                                }

                                // 1: create account
                                ColumnLayout {
                                    spacing: 8
                                    Item { Layout.fillHeight: true }
                                    IntroText {
                                        Layout.fillWidth: true
                                        wrapMode: Text.WordWrap
                                        text: qsTr("No website needed — begin right here.")
                                    }
                                    FieldLabel {
                                        Layout.topMargin: 8
                                        text: qsTr("EMAIL")
                                    }
                                    TextField {
                                        id: createEmail
                                        objectName: "createEmail"
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: page.textFieldHeight
                                        placeholderText: page.sampleEmail
                                        placeholderTextColor: page.placeholder
                                        color: page.cream
                                        inputMethodHints: Qt.ImhEmailCharactersOnly
                                        maximumLength: 254
                                        background: page.fieldBackground(createEmail)
                                        KeyNavigation.tab: createUsername
                                        onTextEdited: page.createEmailEdited = true
                                    }
                                    ValidationMessage {
                                        objectName: "createEmailMessage"
                                        visible: page.createEmailEdited && !page.createEmailValid
                                        text: createEmail.text.length === 0 ? qsTr("Email is required.")
                                                                            : qsTr("Enter a valid email address.")
                                    }
                                    FieldLabel { text: qsTr("USERNAME") }
                                    TextField {
                                        id: createUsername
                                        objectName: "createUsername"
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: page.textFieldHeight
                                        placeholderText: qsTr("8 to 32 characters")
                                        placeholderTextColor: page.placeholder
                                        color: page.cream
                                        inputMethodHints: Qt.ImhNoAutoUppercase
                                        maximumLength: page.usernameMaximumLength
                                        background: page.fieldBackground(createUsername)
                                        KeyNavigation.tab: createPassword
                                        KeyNavigation.backtab: createEmail
                                        onTextEdited: page.createUsernameEdited = true
                                    }
                                    ValidationMessage {
                                        objectName: "createUsernameMessage"
                                        visible: page.createUsernameEdited && !page.createUsernameValid
                                        text: createUsername.text.trim().length < page.credentialMinimumLength
                                              ? qsTr("Username must contain 8 to 32 characters.")
                                              : qsTr("Use only letters, numbers, and underscores.")
                                    }
                                    FieldLabel { text: qsTr("PASSWORD") }
                                    PasswordField {
                                        id: createPassword
                                        objectName: "createPassword"
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: page.textFieldHeight
                                        placeholderText: qsTr("8 to 20 characters")
                                        placeholderTextColor: page.placeholder
                                        color: page.cream
                                        maximumLength: page.passwordMaximumLength
                                        background: page.fieldBackground(createPassword)
                                        KeyNavigation.tab: createPasswordConfirm
                                        KeyNavigation.backtab: createUsername
                                        onTextEdited: page.createPasswordEdited = true
                                    }
                                    ValidationMessage {
                                        objectName: "createPasswordMessage"
                                        visible: page.createPasswordEdited && !page.createPasswordValid
                                        text: qsTr("Password must contain 8 to 20 characters.")
                                    }
                                    FieldLabel { text: qsTr("CONFIRM PASSWORD") }
                                    PasswordField {
                                        id: createPasswordConfirm
                                        objectName: "createPasswordConfirm"
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: page.textFieldHeight
                                        placeholderText: qsTr("Repeat your password")
                                        placeholderTextColor: page.placeholder
                                        color: page.cream
                                        maximumLength: page.passwordMaximumLength
                                        background: page.fieldBackground(createPasswordConfirm)
                                        KeyNavigation.tab: rememberCreated
                                        KeyNavigation.backtab: createPassword
                                        onTextEdited: page.createPasswordConfirmEdited = true
                                        onAccepted: if (createAccountButton.enabled) createAccountButton.clicked()
                                    }
                                    ValidationMessage {
                                        objectName: "createPasswordConfirmMessage"
                                        visible: page.createPasswordConfirmEdited && !page.createPasswordConfirmValid
                                        text: createPasswordConfirm.text.length === 0
                                              ? qsTr("Please repeat your password.") : qsTr("Passwords do not match.")
                                    }
                                    HalvernCheckBox {
                                        id: rememberCreated
                                        objectName: "rememberCreated"
                                        text: qsTr("Remember me")
                                        checked: true
                                        // Disabled, the button leaves Tab to the next control.
                                        KeyNavigation.tab: createAccountButton.enabled ? createAccountButton : null
                                        KeyNavigation.backtab: createPasswordConfirm
                                    }
                                    AuthButton {
                                        id: createAccountButton
                                        objectName: "createAccountButton"
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: 44
                                        Layout.topMargin: 4
                                        text: authService.busy ? qsTr("CREATING…") : qsTr("CREATE ACCOUNT")
                                        enabled: !authService.busy && page.createUsernameValid && page.createEmailValid
                                            && page.createPasswordValid && page.createPasswordConfirmValid
                                        KeyNavigation.backtab: rememberCreated
                                        onClicked: page.createAccount()
                                    }
                                    AuthLink {
                                        objectName: "createBackLink"
                                        Layout.alignment: Qt.AlignHCenter
                                        text: qsTr("Back to sign in")
                                        onClicked: page.showSignIn(createUsername.text)
                                    }
                                    StatusMessage {
                                        objectName: "statusMessage1"
                                        visible: page.messageMode === 1 && authService.message !== ""
                                    }
                                    Item { Layout.fillHeight: true }
                                }

                                // 2: reset request
                                ColumnLayout {
                                    spacing: 11
                                    Item { Layout.fillHeight: true }
                                    IntroText {
                                        Layout.fillWidth: true
                                        wrapMode: Text.WordWrap
                                        lineHeight: 1.3
                                        text: qsTr("We will email a one-time code. You can complete the whole reset inside the launcher.")
                                    }
                                    FieldLabel {
                                        Layout.topMargin: 24
                                        text: qsTr("ACCOUNT EMAIL")
                                    }
                                    TextField {
                                        id: resetRequestEmail
                                        objectName: "resetRequestEmail"
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: page.textFieldHeight
                                        placeholderText: page.sampleEmail
                                        placeholderTextColor: page.placeholder
                                        color: page.cream
                                        inputMethodHints: Qt.ImhEmailCharactersOnly
                                        background: page.fieldBackground(resetRequestEmail)
                                        // Disabled, the button leaves Tab to the next control.
                                        KeyNavigation.tab: resetRequestButton.enabled ? resetRequestButton : null
                                    }
                                    AuthButton {
                                        id: resetRequestButton
                                        objectName: "resetRequestButton"
                                        Layout.fillWidth: true
                                        Layout.topMargin: 12
                                        text: authService.busy ? qsTr("SENDING…") : qsTr("EMAIL RESET CODE")
                                        enabled: !authService.busy && resetRequestEmail.text.length > 0
                                        KeyNavigation.backtab: resetRequestEmail
                                        onClicked: {
                                            page.messageMode = 2
                                            authService.requestPasswordReset(resetRequestEmail.text)
                                        }
                                    }
                                    AuthLink {
                                        objectName: "haveCodeLink"
                                        Layout.alignment: Qt.AlignHCenter
                                        text: qsTr("I already have a code")
                                        onClicked: {
                                            resetConfirmEmail.text = resetRequestEmail.text
                                            page.mode = 3
                                        }
                                    }
                                    AuthLink {
                                        objectName: "resetRequestBackLink"
                                        Layout.alignment: Qt.AlignHCenter
                                        text: qsTr("Back to sign in")
                                        onClicked: page.showSignIn("")
                                    }
                                    StatusMessage {
                                        objectName: "statusMessage2"
                                        visible: page.messageMode === 2 && authService.message !== ""
                                    }
                                    Item { Layout.fillHeight: true }
                                }

                                // 3: reset confirm
                                ColumnLayout {
                                    spacing: 8
                                    Item { Layout.fillHeight: true }
                                    IntroText { text: qsTr("Codes expire after 15 minutes.") }
                                    FieldLabel {
                                        Layout.topMargin: 12
                                        text: qsTr("EMAIL")
                                    }
                                    TextField {
                                        id: resetConfirmEmail
                                        objectName: "resetConfirmEmail"
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: page.textFieldHeight
                                        placeholderTextColor: page.placeholder
                                        color: page.cream
                                        inputMethodHints: Qt.ImhEmailCharactersOnly
                                        background: page.fieldBackground(resetConfirmEmail)
                                        KeyNavigation.tab: resetCode
                                    }
                                    FieldLabel { text: qsTr("RESET CODE") }
                                    TextField {
                                        id: resetCode
                                        objectName: "resetCode"
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: page.textFieldHeight
                                        placeholderText: qsTr("Code from your email")
                                        placeholderTextColor: page.placeholder
                                        color: page.cream
                                        font.capitalization: Font.AllUppercase
                                        background: page.fieldBackground(resetCode)
                                        KeyNavigation.tab: resetPassword
                                        KeyNavigation.backtab: resetConfirmEmail
                                    }
                                    FieldLabel { text: qsTr("NEW PASSWORD") }
                                    PasswordField {
                                        id: resetPassword
                                        objectName: "resetPassword"
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: page.textFieldHeight
                                        placeholderText: qsTr("8 to 20 characters")
                                        placeholderTextColor: page.placeholder
                                        color: page.cream
                                        maximumLength: page.passwordMaximumLength
                                        background: page.fieldBackground(resetPassword)
                                        KeyNavigation.tab: resetPasswordConfirm
                                        KeyNavigation.backtab: resetCode
                                    }
                                    PasswordField {
                                        id: resetPasswordConfirm
                                        objectName: "resetPasswordConfirm"
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: page.textFieldHeight
                                        placeholderText: qsTr("Repeat new password")
                                        placeholderTextColor: page.placeholder
                                        color: page.cream
                                        maximumLength: page.passwordMaximumLength
                                        background: page.fieldBackground(resetPasswordConfirm)
                                        // Disabled, the button leaves Tab to the next control.
                                        KeyNavigation.tab: resetConfirmButton.enabled ? resetConfirmButton : null
                                        KeyNavigation.backtab: resetPassword
                                    }
                                    AuthButton {
                                        id: resetConfirmButton
                                        objectName: "resetConfirmButton"
                                        Layout.fillWidth: true
                                        Layout.topMargin: 7
                                        text: authService.busy ? qsTr("CHANGING…") : qsTr("CHANGE PASSWORD")
                                        enabled: !authService.busy && resetConfirmEmail.text.length > 0
                                            && resetCode.text.length >= 10
                                            && resetPassword.text.length >= page.credentialMinimumLength
                                            && resetPassword.text.length <= page.passwordMaximumLength
                                            && resetPassword.text === resetPasswordConfirm.text
                                        KeyNavigation.backtab: resetPasswordConfirm
                                        onClicked: {
                                            page.messageMode = 3
                                            authService.confirmPasswordReset(resetConfirmEmail.text, resetCode.text,
                                                                             resetPassword.text)
                                        }
                                    }
                                    AuthLink {
                                        objectName: "resetConfirmBackLink"
                                        Layout.alignment: Qt.AlignHCenter
                                        text: qsTr("Back to sign in")
                                        onClicked: page.showSignIn("")
                                    }
                                    StatusMessage {
                                        objectName: "statusMessage3"
                                        visible: page.messageMode === 3 && authService.message !== ""
                                    }
                                    Item { Layout.fillHeight: true }
                                }

                                // 4: verify account
                                ColumnLayout {
                                    spacing: 10
                                    Item { Layout.fillHeight: true }
                                    Text {
                                        objectName: "verificationIntro"
                                        Layout.fillWidth: true
                                        textFormat: Text.PlainText
                                        color: page.cream
                                        font.pixelSize: 12
                                        wrapMode: Text.WordWrap
                                        lineHeight: 1.35
                                        // One pass: a "%1" inside the e-mail stays as written.
                                        text: qsTr("We sent a verification code to %1. Enter it here to finish creating %2.")
                                            .replace(/%([12])/g, (match, number) => number === "1"
                                                     ? authService.pendingRegistrationEmail
                                                     : authService.pendingRegistrationUsername)
                                    }
                                    Rectangle {
                                        Layout.fillWidth: true
                                        Layout.topMargin: 14
                                        Layout.preferredHeight: 48
                                        radius: page.cornerRadius
                                        color: page.field
                                        border.width: 1
                                        border.color: page.pineBorder
                                        RowLayout {
                                            anchors.fill: parent
                                            anchors.leftMargin: 14
                                            anchors.rightMargin: 14
                                            Text {
                                                text: "✉"
                                                color: page.orange
                                                font.pixelSize: 18
                                            }
                                            Text {
                                                objectName: "pendingEmail"
                                                Layout.fillWidth: true
                                                textFormat: Text.PlainText
                                                text: authService.pendingRegistrationEmail
                                                color: page.cream
                                                font.pixelSize: 12
                                                elide: Text.ElideRight
                                            }
                                        }
                                    }
                                    FieldLabel {
                                        Layout.topMargin: 12
                                        font.letterSpacing: 1.2
                                        text: qsTr("VERIFICATION CODE")
                                    }
                                    TextField {
                                        id: registrationCode
                                        objectName: "registrationCode"
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: page.textFieldHeight
                                        placeholderText: qsTr("Code from your email")
                                        placeholderTextColor: page.placeholder
                                        color: page.cream
                                        font.capitalization: Font.AllUppercase
                                        maximumLength: 32
                                        background: page.fieldBackground(registrationCode)
                                        // Disabled, the button leaves Tab to the next control.
                                        KeyNavigation.tab: verifyAccountButton.enabled ? verifyAccountButton : null
                                        onAccepted: if (registrationCode.text.trim().length >= 10 && !authService.busy)
                                                        page.confirmRegistration()
                                    }
                                    AuthButton {
                                        id: verifyAccountButton
                                        objectName: "verifyAccountButton"
                                        Layout.fillWidth: true
                                        Layout.topMargin: 8
                                        text: authService.busy ? qsTr("VERIFYING…") : qsTr("VERIFY & CREATE ACCOUNT")
                                        enabled: !authService.busy && registrationCode.text.trim().length >= 10
                                        KeyNavigation.backtab: registrationCode
                                        onClicked: page.confirmRegistration()
                                    }
                                    RowLayout {
                                        Layout.fillWidth: true
                                        AuthLink {
                                            objectName: "resendCodeLink"
                                            text: qsTr("Resend code")
                                            enabled: !authService.busy
                                            onClicked: {
                                                page.messageMode = 4
                                                authService.resendAccountVerification()
                                            }
                                        }
                                        Item { Layout.fillWidth: true }
                                        AuthLink {
                                            objectName: "differentDetailsLink"
                                            text: qsTr("Use different details")
                                            enabled: !authService.busy
                                            onClicked: {
                                                const username = authService.pendingRegistrationUsername
                                                const email = authService.pendingRegistrationEmail
                                                authService.useDifferentRegistrationDetails()
                                                createUsername.text = username
                                                createEmail.text = email
                                                createPassword.text = ""
                                                createPasswordConfirm.text = ""
                                                page.createUsernameEdited = username.length > 0
                                                page.createEmailEdited = email.length > 0
                                                page.createPasswordEdited = false
                                                page.createPasswordConfirmEdited = false
                                                page.mode = 1
                                            }
                                        }
                                    }
                                    AuthLink {
                                        objectName: "verifyBackLink"
                                        Layout.alignment: Qt.AlignHCenter
                                        text: qsTr("Back to sign in")
                                        onClicked: page.showSignIn(authService.pendingRegistrationUsername)
                                    }
                                    StatusMessage {
                                        objectName: "statusMessage4"
                                        visible: page.messageMode === 4 && authService.message !== ""
                                    }
                                    Item { Layout.fillHeight: true }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
