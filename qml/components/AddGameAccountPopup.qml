import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: popup
    objectName: "addGameAccountPopup"

    required property var authController
    required property var theme

    readonly property bool usernameValid: /^[A-Za-z0-9_]{8,32}$/.test(usernameField.text)
    readonly property bool canConfirm: popup.usernameValid && !popup.authController.busy

    function clearUsername() {
        usernameField.clear()
    }

    function confirm() {
        if (popup.canConfirm)
            popup.authController.createGameAccount(usernameField.text)
    }

    parent: Overlay.overlay
    // Centred on whole pixels: the window's 720 less 265 is odd, and half a
    // pixel off every line of the frame and of the field below would be
    // drawn blurred across two rows.
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: 430
    height: 265
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
    Overlay.modal: Rectangle { color: "#a6080a08" }

    // The popup keeps the typed name and gives the keyboard focus back to
    // the control that had it when it closed: left on "CONFIRM", a Space on
    // opening it again would create the account. Every opening starts in
    // the name field, as the first one does.
    onClosed: usernameField.focus = true

    background: Rectangle {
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
                color: popup.theme.windowInner
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: 10

        Item { Layout.preferredHeight: 16 }

        Text {
            objectName: "addGameAccountTitle"
            Layout.leftMargin: 26
            Layout.rightMargin: 26
            text: qsTr("ADD GAME ACCOUNT")
            color: popup.theme.cream
            font.family: popup.theme.displayFontFamily
            font.pixelSize: 18
            font.bold: true
        }

        Text {
            objectName: "addGameAccountExplanation"
            Layout.fillWidth: true
            Layout.leftMargin: 26
            Layout.rightMargin: 26
            text: qsTr("Halvern signs this account in automatically. Your launcher password remains required for protected account actions.")
            color: popup.theme.muted
            font.pixelSize: 11
            wrapMode: Text.WordWrap
        }

        TextField {
            id: usernameField
            objectName: "gameAccountUsernameField"
            Layout.fillWidth: true
            Layout.leftMargin: 26
            Layout.rightMargin: 26
            Layout.preferredHeight: 42
            placeholderText: qsTr("Username · 8 characters minimum")
            placeholderTextColor: popup.theme.placeholder
            color: popup.theme.cream
            maximumLength: 32
            focus: true
            background: Rectangle {
                radius: popup.theme.cornerRadius
                color: popup.theme.pineDeep
                border.width: 1
                border.color: usernameField.activeFocus ? popup.theme.orange : popup.theme.pineBorder
            }
            onAccepted: popup.confirm()
        }

        Text {
            objectName: "addGameAccountMessage"
            Layout.fillWidth: true
            Layout.leftMargin: 26
            Layout.rightMargin: 26
            visible: popup.authController.message !== ""
            text: popup.authController.message
            textFormat: Text.PlainText
            color: "#d99588"
            font.pixelSize: 10
            elide: Text.ElideRight
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 26
            Layout.rightMargin: 26
            Layout.bottomMargin: 26

            Item { Layout.fillWidth: true }

            Button {
                id: cancelButton
                objectName: "addGameAccountCancel"
                flat: true
                text: qsTr("CANCEL")
                enabled: !popup.authController.busy
                contentItem: Text {
                    text: cancelButton.text
                    color: popup.theme.muted
                    font.pixelSize: 10
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: popup.close()
            }

            Button {
                id: confirmButton
                objectName: "addGameAccountConfirm"
                Layout.preferredWidth: 120
                Layout.preferredHeight: 40
                text: popup.authController.busy ? qsTr("CREATING…") : qsTr("CONFIRM")
                enabled: popup.canConfirm
                background: Rectangle {
                    radius: popup.theme.cornerRadius
                    color: confirmButton.enabled ? popup.theme.orange : popup.theme.disabledSurface
                }
                contentItem: Text {
                    text: confirmButton.text
                    color: confirmButton.enabled ? popup.theme.goldInk : popup.theme.disabledText
                    font.pixelSize: 10
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: popup.confirm()
            }
        }
    }
}
