import QtQuick

Item {
    id: card

    property string title: ""
    property string summary: ""
    property string publishedAt: ""
    property url imageSource: ""
    property bool latestUnread: false
    property int cornerRadius: 3

    signal clicked()

    implicitWidth: 272
    implicitHeight: 208
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Open news article: %1").arg(card.title)
    Accessible.onPressAction: card.clicked()

    Keys.onPressed: function(event) {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            card.clicked()
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }

    TapHandler {
        onTapped: card.clicked()
    }

    Item {
        id: unreadHalo
        objectName: "unreadHalo"
        anchors.fill: parent
        visible: card.latestUnread
        opacity: 0.55

        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: card.cornerRadius
            color: "transparent"
            border.width: 3
            border.color: Qt.rgba(0x8c / 255, 0xbb / 255, 0xd2 / 255, 0.18)
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -6
            radius: card.cornerRadius
            color: "transparent"
            border.width: 4
            border.color: Qt.rgba(0x8c / 255, 0xbb / 255, 0xd2 / 255, 0.08)
        }

        SequentialAnimation on opacity {
            running: card.latestUnread && card.visible
            loops: Animation.Infinite
            // Each start begins from the dim end of the pulse.
            PropertyAction { value: 0.55 }
            NumberAnimation { from: 0.55; to: 0.9; duration: 3600; easing.type: Easing.InOutSine }
            NumberAnimation { from: 0.9; to: 0.55; duration: 3600; easing.type: Easing.InOutSine }
        }
    }

    Rectangle {
        id: surface
        objectName: "surface"
        anchors.fill: parent
        radius: card.cornerRadius
        clip: true
        color: hover.hovered ? "#37617c" : "#2d4b66"
        Behavior on color { ColorAnimation { duration: 180 } }

        Image {
            id: newsImage
            objectName: "newsImage"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: 116
            source: card.imageSource.toString() !== "" ? card.imageSource
                                                       : "qrc:/assets/hero-background-cinematic-sunrise.png"
            asynchronous: true
            cache: true
            sourceSize.width: 272
            sourceSize.height: 116
            fillMode: Image.PreserveAspectCrop
            opacity: status === Image.Ready ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 180 } }
            scale: hover.hovered ? 1.025 : 1.0
            Behavior on scale { NumberAnimation { duration: 420; easing.type: Easing.OutCubic } }
        }

        Rectangle {
            z: 1
            height: 86
            anchors.left: newsImage.left
            anchors.right: newsImage.right
            anchors.bottom: newsImage.bottom
            anchors.bottomMargin: -2
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#00000000" }
                GradientStop { position: 0.42; color: "#32000000" }
                GradientStop { position: 1.0; color: "#d1000000" }
            }
        }

        Rectangle {
            id: dateBadge
            objectName: "dateBadge"
            z: 2
            anchors.top: parent.top
            anchors.topMargin: 9
            anchors.right: parent.right
            anchors.rightMargin: 10
            height: 23
            width: dateLabel.implicitWidth + 12
            radius: card.cornerRadius
            color: Qt.rgba(0xd3 / 255, 0xe3 / 255, 0xf1 / 255, 0.92)
            border.width: 1
            border.color: Qt.rgba(0x55 / 255, 0x93 / 255, 0xa8 / 255, 0.9)

            Text {
                id: dateLabel
                objectName: "dateLabel"
                anchors.centerIn: parent
                text: card.publishedAt
                textFormat: Text.PlainText
                color: "#001818"
                font.pixelSize: 10
                font.bold: true
                font.letterSpacing: 0.7
            }
        }

        Text {
            id: titleLabel
            objectName: "titleLabel"
            z: 2
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.bottom: newsImage.bottom
            anchors.bottomMargin: 11
            height: 62
            text: card.title
            textFormat: Text.PlainText
            color: "#ffffff"
            font.family: "Arial"
            font.pixelSize: 17
            font.bold: true
            verticalAlignment: Text.AlignBottom
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }

        Text {
            id: summaryLabel
            objectName: "summaryLabel"
            anchors.top: newsImage.bottom
            anchors.topMargin: 11
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            text: card.summary
            textFormat: Text.PlainText
            color: "#8cbbd2"
            font.pixelSize: 14
            lineHeight: 1.2
            lineHeightMode: Text.ProportionalHeight
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
    }

    Rectangle {
        id: frame
        objectName: "frame"
        z: 10
        anchors.fill: parent
        radius: card.cornerRadius
        color: "transparent"
        border.width: 2
        border.color: card.activeFocus ? "#cac158" : "#000000"
        Behavior on border.color { ColorAnimation { duration: 180 } }

        Rectangle {
            objectName: "innerFrame"
            anchors.fill: parent
            anchors.margins: 2
            radius: 1
            color: "transparent"
            border.width: 2
            border.color: card.latestUnread || hover.hovered ? "#d3e3f1" : "#ffffff"
        }
    }
}
