import QtQuick
import QtQuick.Controls

// Stands in for the news card while the tested tree has none: the same
// properties and signal, no look.
Button {
    property string title: ""
    property string summary: ""
    property string publishedAt: ""
    property url imageSource: ""
    property bool latestUnread: false
    property int cornerRadius: 3
    implicitWidth: 272
    implicitHeight: 208
}
