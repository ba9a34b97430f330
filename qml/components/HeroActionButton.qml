import QtQuick
import QtQuick.Controls

Button {
    id: control

    required property var theme
    property string actionIcon: ""
    property url actionIconSource: ""
    property bool primary: false

    readonly property bool showsImage: control.actionIconSource.toString().length > 0

    implicitWidth: 140
    implicitHeight: 46
    width: 140
    height: 46
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 0

    background: Rectangle {
        id: body
        objectName: "heroActionBody"
        radius: control.theme.frameInnerRadius
        clip: true
        color: !control.enabled ? control.theme.disabledSurface
             : control.primary ? (control.hovered ? control.theme.goldHover : control.theme.orange)
             : (control.hovered ? control.theme.pineRaised : control.theme.panel)
        border.width: control.activeFocus ? 2 : 1
        border.color: control.activeFocus ? control.theme.label : control.theme.bevelDark

        Behavior on color { ColorAnimation { duration: 180 } }
        Behavior on border.color { ColorAnimation { duration: 180 } }

        Rectangle {
            objectName: "heroActionBevel"
            anchors.fill: parent
            anchors.margins: 2
            radius: control.theme.frameSurfaceRadius
            color: "transparent"
            border.width: 1
            border.color: control.enabled ? control.theme.bevelLight
                                          : Qt.rgba(control.theme.bevelLight.r, control.theme.bevelLight.g, control.theme.bevelLight.b, 0.35)
        }

        Rectangle {
            id: streak
            objectName: "heroActionStreak"
            readonly property bool sweeping: control.primary && control.hovered && control.enabled
            width: 34
            height: body.height * 1.8
            y: -0.4 * body.height
            rotation: 18
            color: "#42fff5dc"
            x: sweeping ? body.width + 28 : -width - 28

            Behavior on x { NumberAnimation { duration: 720; easing.type: Easing.OutCubic } }
        }
    }

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 8

            Text {
                id: glyph
                objectName: "heroActionGlyph"
                anchors.verticalCenter: parent.verticalCenter
                visible: !control.showsImage
                text: control.actionIcon
                textFormat: Text.PlainText
                font.family: "Arial"
                font.pixelSize: 15
                font.bold: true
                color: !control.enabled ? control.theme.disabledText
                     : control.primary ? control.theme.goldInk : control.theme.orange
            }

            Image {
                objectName: "heroActionImage"
                anchors.verticalCenter: parent.verticalCenter
                visible: control.showsImage
                width: 18
                height: 18
                source: control.actionIconSource
                sourceSize.width: 36
                sourceSize.height: 36
                fillMode: Image.PreserveAspectFit
                opacity: control.enabled ? 1.0 : 0.38
            }

            Text {
                objectName: "heroActionLabel"
                anchors.verticalCenter: parent.verticalCenter
                // A longer label than the button holds on one line (the
                // French "SET UP ACCOUNT" on the narrow play button) takes
                // two, so that it stays inside the bevel: 6 px clear of each
                // side.
                readonly property real room: control.width - 12 - parent.spacing
                    - (control.showsImage ? 18 : glyph.implicitWidth)
                width: Math.min(implicitWidth, room)
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                text: control.text
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.bold: true
                font.letterSpacing: 0.9
                color: !control.enabled ? control.theme.disabledText
                     : control.primary ? control.theme.goldInk : control.theme.cream
            }
        }
    }
}
