import QtQuick
import QtQuick.Controls

Button {
    id: control

    property string gameTitle: ""
    property string gameSubtitle: ""
    property bool selected: false
    property bool available: true
    property color accentColor: "#3696ee"
    property bool systemStatusEnabled: false
    property string systemStatusText: ""
    property bool systemsOnline: false
    property var systemStatusItems: []
    property int cornerRadius: 3
    readonly property color systemStatusColor: control.systemsOnline ? "#69dc72" : "#77837a"

    readonly property bool productTile: control.gameTitle === "Halvern"

    implicitWidth: 218
    implicitHeight: 76
    hoverEnabled: true
    padding: 0

    background: Rectangle {
        objectName: "gameNavBody"
        radius: control.cornerRadius
        color: control.selected ? "#2f7dbb" : control.hovered ? "#37617c" : "#2c2c2e"
        border.width: 1
        border.color: control.activeFocus ? "#cac158" : control.selected ? "#000000" : "#5593a8"
        Behavior on color { ColorAnimation { duration: 180 } }
        Behavior on border.color { ColorAnimation { duration: 180 } }

        Rectangle {
            visible: control.selected
            anchors.fill: parent
            anchors.margins: 2
            radius: 1
            color: "transparent"
            border.width: 1
            border.color: "#ffffff"
        }

        Rectangle {
            id: glow
            visible: control.selected
            width: 10
            height: 44
            x: 5
            anchors.verticalCenter: parent.verticalCenter
            radius: control.cornerRadius
            color: Qt.rgba(control.accentColor.r, control.accentColor.g, control.accentColor.b, 0.08)
            // Paused while hidden (signed out): it would have the window
            // redraw every frame for nothing. A stopped animation refuses a
            // pause, so it is asked for only while it runs: it then also
            // holds for a game selected while hidden.
            SequentialAnimation on opacity {
                running: control.selected
                paused: running && !glow.visible
                loops: Animation.Infinite
                NumberAnimation { to: 0.55; duration: 1500; easing.type: Easing.InOutSine }
                NumberAnimation { to: 1.0; duration: 1500; easing.type: Easing.InOutSine }
            }
        }

        Rectangle {
            objectName: "gameNavAccentBar"
            visible: control.selected
            width: 4
            height: 36
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            radius: control.cornerRadius
            color: control.accentColor
        }
    }

    contentItem: Item {
        Row {
            anchors.fill: parent
            anchors.leftMargin: 22
            anchors.rightMargin: 14
            spacing: 14

            Rectangle {
                objectName: "gameNavTile"
                width: 42
                height: 42
                anchors.verticalCenter: parent.verticalCenter
                radius: control.cornerRadius
                color: control.productTile ? "transparent"
                     : control.selected ? Qt.rgba(control.accentColor.r, control.accentColor.g, control.accentColor.b, 0.18)
                     : "#2d4b66"
                border.width: control.productTile ? 0 : 1
                border.color: control.selected ? "#8cbbd2" : "#5593a8"
                Behavior on color { ColorAnimation { duration: 180 } }
                Behavior on border.color { ColorAnimation { duration: 180 } }

                Image {
                    visible: control.productTile
                    anchors.centerIn: parent
                    width: 48
                    height: 48
                    source: control.productTile ? "qrc:/assets/halvern-icon-64.png" : ""
                    sourceSize.width: 48
                    sourceSize.height: 48
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                }

                Text {
                    objectName: "gameNavLetter"
                    visible: !control.productTile
                    anchors.centerIn: parent
                    text: "V"
                    font.pixelSize: 14
                    font.bold: true
                    color: control.available ? control.accentColor : "#77837a"
                }
            }

            Column {
                width: 130
                spacing: 5
                anchors.verticalCenter: parent.verticalCenter

                Text {
                    width: parent.width
                    text: control.gameTitle
                    textFormat: Text.PlainText
                    color: "#ffffff"
                    font.family: "Arial"
                    font.pixelSize: 14
                    font.bold: true
                    elide: Text.ElideRight
                }

                Text {
                    objectName: "gameNavSubtitle"
                    visible: !control.systemStatusEnabled
                    width: parent.width
                    text: control.gameSubtitle
                    textFormat: Text.PlainText
                    color: control.available ? "#8cbbd2" : "#5593a8"
                    font.pixelSize: 11
                    elide: Text.ElideRight
                }

                Row {
                    objectName: "gameNavStatus"
                    visible: control.systemStatusEnabled
                    spacing: 7

                    Rectangle {
                        id: statusDot
                        objectName: "gameNavStatusDot"
                        width: 7
                        height: 7
                        radius: 4
                        anchors.verticalCenter: parent.verticalCenter
                        color: control.systemStatusColor
                        SequentialAnimation on opacity {
                            running: control.systemStatusEnabled
                            paused: running && !statusDot.visible
                            loops: Animation.Infinite
                            NumberAnimation { to: 0.68; duration: 1300; easing.type: Easing.InOutSine }
                            NumberAnimation { to: 1.0; duration: 1300; easing.type: Easing.InOutSine }
                        }
                    }

                    Text {
                        objectName: "gameNavStatusText"
                        width: 130 - 14
                        text: control.systemStatusText
                        textFormat: Text.PlainText
                        color: "#ffffff"
                        font.pixelSize: 9
                        font.bold: true
                        font.letterSpacing: 0.45
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }

    ToolTip {
        id: statusTip
        objectName: "gameNavStatusTip"
        visible: control.systemStatusEnabled && control.hovered
        delay: 1000
        timeout: -1
        x: control.width + 8
        y: control.height - height
        padding: 12
        background: Rectangle {
            color: "#2f7dbb"
            radius: control.cornerRadius
            border.width: 1
            border.color: Qt.rgba(control.accentColor.r, control.accentColor.g, control.accentColor.b, 0.16)
        }
        contentItem: Column {
            spacing: 7
            Repeater {
                model: control.systemStatusItems
                Row {
                    required property var modelData
                    objectName: "gameNavStatusRow"
                    spacing: 7
                    Item { objectName: "gameNavStatusIndent"; width: (Number(modelData.indent) || 0) * 14; height: 1 }
                    Rectangle {
                        width: 6
                        height: 6
                        radius: 3
                        anchors.verticalCenter: parent.verticalCenter
                        color: modelData.online === true ? "#69dc72" : "#77837a"
                    }
                    Text {
                        text: modelData.label !== undefined ? String(modelData.label) : ""
                        textFormat: Text.PlainText
                        color: "#ffffff"
                        font.pixelSize: 10
                    }
                }
            }
        }
    }
}
