import QtQuick
import QtQuick.Controls

TextField {
    id: field

    property bool passwordVisible: false
    property int cornerRadius: 3

    echoMode: passwordVisible ? TextInput.Normal : TextInput.Password
    passwordCharacter: "*"
    passwordMaskDelay: 0
    rightPadding: 46

    Button {
        id: visibilityButton
        objectName: "visibilityButton"

        z: 1
        anchors.right: parent.right
        anchors.rightMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        width: 36
        height: Math.min(36, field.height - 4)
        flat: true
        hoverEnabled: true
        focusPolicy: Qt.NoFocus
        Accessible.name: field.passwordVisible ? qsTr("Hide password") : qsTr("Show password")
        ToolTip.visible: hovered
        ToolTip.text: Accessible.name

        background: Rectangle {
            radius: field.cornerRadius
            color: visibilityButton.hovered ? "#37617c" : "transparent"
            border.width: visibilityButton.activeFocus ? 1 : 0
            border.color: "#5593a8"
        }

        contentItem: Item {
            Canvas {
                id: eyeIcon

                property bool crossed: field.passwordVisible
                property color strokeColor: visibilityButton.hovered ? "#d3e3f1" : "#8cbbd2"

                anchors.centerIn: parent
                width: 20
                height: 16
                onCrossedChanged: requestPaint()
                onStrokeColorChanged: requestPaint()

                onPaint: {
                    const w = width
                    const h = height
                    const ctx = getContext("2d")
                    ctx.clearRect(0, 0, w, h)
                    ctx.lineWidth = 1.7
                    ctx.lineCap = "round"
                    ctx.lineJoin = "round"
                    ctx.strokeStyle = strokeColor
                    ctx.beginPath()
                    ctx.moveTo(1.5, h / 2)
                    ctx.bezierCurveTo(5, 2, 15, 2, 18.5, h / 2)
                    ctx.bezierCurveTo(15, h - 2, 5, h - 2, 1.5, h / 2)
                    ctx.stroke()
                    ctx.beginPath()
                    ctx.arc(w / 2, h / 2, 2.8, 0, 2 * Math.PI)
                    ctx.stroke()
                    if (crossed) {
                        ctx.beginPath()
                        ctx.moveTo(3, 2)
                        ctx.lineTo(w - 3, h - 2)
                        ctx.stroke()
                    }
                }
            }
        }

        onClicked: {
            field.passwordVisible = !field.passwordVisible
            field.forceActiveFocus()
        }
    }
}
