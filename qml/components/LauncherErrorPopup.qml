import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: popup

    required property var theme
    property string message: ""
    property bool reinstallAvailable: false

    signal reinstallRequested()

    function showMessage(value) {
        const text = (value === undefined || value === null) ? "" : String(value).trim()
        if (text.length === 0)
            return
        message = text
        open()
    }

    objectName: "launcherErrorPopup"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 460
    height: 220
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape

    Overlay.modal: Rectangle { color: "#88080a08" }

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

    contentItem: ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.topMargin: 24
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 10
            Rectangle {
                width: 9
                height: 9
                radius: 5
                color: popup.theme.danger
            }
            Text {
                Layout.fillWidth: true
                text: qsTr("LAUNCHER ERROR")
                color: popup.theme.cream
                font.family: popup.theme.displayFontFamily
                font.pixelSize: 17
                font.bold: true
            }
        }

        Text {
            objectName: "launcherErrorMessage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: popup.message
            textFormat: Text.PlainText
            color: popup.theme.muted
            font.pixelSize: 12
            // Between words, and inside a word longer than a line (a path
            // in a "not found" message), which would run out of the dialog.
            wrapMode: Text.Wrap
            maximumLineCount: 5
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            Accessible.name: qsTr("Launcher error: %1").arg(popup.message)
        }

        RowLayout {
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 24
            Item { Layout.fillWidth: true }
            Button {
                id: reinstallButton
                objectName: "reinstallLauncherButton"
                Layout.preferredWidth: 174
                Layout.preferredHeight: 38
                visible: popup.reinstallAvailable
                // Hidden while focused, it would still take Space: disabled,
                // it gives the focus back to the dialog.
                enabled: popup.reinstallAvailable
                hoverEnabled: true
                Accessible.name: qsTr("Reinstall launcher securely")
                contentItem: Text {
                    text: qsTr("REINSTALL LAUNCHER")
                    color: popup.theme.goldInk
                    font.pixelSize: 10
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: popup.theme.cornerRadius
                    color: reinstallButton.hovered ? popup.theme.goldHover : popup.theme.orange
                }
                onClicked: {
                    popup.close()
                    popup.reinstallRequested()
                }
            }
            Button {
                id: closeButton
                objectName: "closeLauncherErrorButton"
                Layout.preferredWidth: 104
                Layout.preferredHeight: 38
                hoverEnabled: true
                Accessible.name: qsTr("Close launcher error")
                contentItem: Text {
                    text: qsTr("CLOSE")
                    color: popup.theme.cream
                    font.pixelSize: 10
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: popup.theme.cornerRadius
                    color: closeButton.hovered ? popup.theme.pineRaised : popup.theme.pineDeep
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.18)
                }
                onClicked: popup.close()
            }
        }
    }
}
