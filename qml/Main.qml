import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window

    readonly property color pineDeep: "#2c2c2e"

    width: 1240
    height: 720
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    flags: Qt.Window | Qt.FramelessWindowHint
    title: qsTr("Halvern Launcher")
    color: pineDeep
    visible: true
}
