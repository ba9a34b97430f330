import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: popup

    required property var authController
    required property var theme

    readonly property bool passwordValid: newPassword.text.length >= 8 && newPassword.text.length <= 20
        && newPassword.text === confirmPassword.text
    readonly property bool signedIn: authController.authenticated

    objectName: "passwordResetPopup"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 500
    height: 440
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape

    // Whoever signs in next must not find the last passwords.
    onSignedInChanged: {
        for (const field of [newPassword, confirmPassword]) {
            field.text = ""
            field.passwordVisible = false
        }
    }

    // The popup gives the keyboard focus back to the control that had it
    // when it closed: left on the send button, a Space on opening it again
    // to enter the code would ask for another one.
    onClosed: sendCodeButton.focus = false

    Overlay.modal: Rectangle { color: "#a6080a08" }

    background: Rectangle {
        color: popup.theme.bevelDark
        radius: popup.theme.frameOuterRadius
        Rectangle {
            anchors.fill: parent
            anchors.margins: 2
            color: popup.theme.bevelLight
            radius: popup.theme.frameInnerRadius
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                color: popup.theme.windowInner
                radius: popup.theme.frameSurfaceRadius
            }
        }
    }

    component FieldBackground: Rectangle {
        property bool focused: false
        radius: popup.theme.cornerRadius
        color: popup.theme.pineDeep
        border.width: 1
        border.color: focused ? popup.theme.orange : popup.theme.pineBorder
    }

    contentItem: Item {
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 26
            spacing: 9

            Text {
                text: qsTr("CHANGE LAUNCHER PASSWORD")
                color: popup.theme.cream
                font.family: popup.theme.displayFontFamily
                font.pixelSize: 18
                font.bold: true
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: qsTr("The new password will also apply to every Halvern game account.")
                color: popup.theme.muted
                font.pixelSize: 11
            }
            Text {
                objectName: "passwordPopupEmail"
                Layout.topMargin: 8
                text: popup.authController.accountEmail
                textFormat: Text.PlainText
                color: popup.theme.cream
                font.pixelSize: 11
            }
            Button {
                id: sendCodeButton
                objectName: "sendCodeButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 38
                enabled: !popup.authController.busy
                hoverEnabled: true
                contentItem: Text {
                    text: popup.authController.busy ? qsTr("SENDING…") : qsTr("EMAIL RESET CODE")
                    color: popup.theme.cream
                    font.pixelSize: 10
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: popup.theme.cornerRadius
                    color: sendCodeButton.hovered ? popup.theme.pineRaised : popup.theme.pine
                    border.width: 1
                    border.color: popup.theme.pineBorder
                }
                onClicked: popup.authController.requestPasswordReset(popup.authController.accountEmail)
            }
            TextField {
                id: resetCode
                objectName: "passwordPopupResetCode"
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                placeholderText: qsTr("Code from your email")
                placeholderTextColor: popup.theme.placeholder
                color: popup.theme.cream
                font.capitalization: Font.AllUppercase
                background: FieldBackground { focused: resetCode.activeFocus }
            }
            PasswordField {
                id: newPassword
                objectName: "newPassword"
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                placeholderText: qsTr("New password · 8 to 20 characters")
                placeholderTextColor: popup.theme.placeholder
                color: popup.theme.cream
                maximumLength: 20
                background: FieldBackground { focused: newPassword.activeFocus }
            }
            PasswordField {
                id: confirmPassword
                objectName: "confirmPassword"
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                placeholderText: qsTr("Confirm new password")
                placeholderTextColor: popup.theme.placeholder
                color: popup.theme.cream
                maximumLength: 20
                background: FieldBackground { focused: confirmPassword.activeFocus }
            }
            Text {
                objectName: "passwordPopupStatus"
                Layout.fillWidth: true
                visible: popup.authController.message !== ""
                text: popup.authController.message
                textFormat: Text.PlainText
                color: popup.theme.muted
                font.pixelSize: 10
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                Layout.fillWidth: true
                Button {
                    id: cancelButton
                    objectName: "cancelButton"
                    flat: true
                    enabled: !popup.authController.busy
                    contentItem: Text {
                        text: qsTr("CANCEL")
                        color: popup.theme.muted
                        font.pixelSize: 10
                        font.bold: true
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: popup.close()
                }
                Item { Layout.fillWidth: true }
                Button {
                    id: confirmButton
                    objectName: "confirmButton"
                    Layout.preferredWidth: 170
                    Layout.preferredHeight: 40
                    enabled: !popup.authController.busy && resetCode.text.length >= 10 && popup.passwordValid
                    contentItem: Text {
                        text: popup.authController.busy ? qsTr("CHANGING…") : qsTr("CHANGE PASSWORD")
                        color: confirmButton.enabled ? popup.theme.goldInk : popup.theme.disabledText
                        font.pixelSize: 10
                        font.bold: true
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: popup.theme.cornerRadius
                        color: confirmButton.enabled ? popup.theme.orange : popup.theme.disabledSurface
                    }
                    onClicked: popup.authController.confirmPasswordReset(popup.authController.accountEmail,
                                                                         resetCode.text, newPassword.text)
                }
            }
        }
    }
}
