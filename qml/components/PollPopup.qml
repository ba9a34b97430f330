import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Scrolling.js" as Scrolling

Popup {
    id: popup
    objectName: "pollPopup"

    required property var contentController
    property var poll: ({})
    property var selectedIds: []
    property color accentColor: "#3696ee"
    property color backgroundColor: "#2d4b66"
    property color headingColor: "#ffffff"
    property color bodyColor: "#8cbbd2"
    property string headingFontFamily: "Arial"
    property int cornerRadius: 3

    readonly property int minimumChoices: popup.poll && popup.poll.minimumChoices !== undefined
                                          ? popup.poll.minimumChoices : 1
    readonly property int maximumChoices: popup.poll && popup.poll.maximumChoices !== undefined
                                          ? popup.poll.maximumChoices : 1
    readonly property bool singleChoice: popup.pollText("selectionMode", "single") === "single"
    readonly property bool selectionValid: popup.minimumChoices <= popup.selectedIds.length
                                           && popup.selectedIds.length <= popup.maximumChoices
    readonly property bool busy: popup.contentController ? popup.contentController.pollBusy === true : false
    readonly property bool allowFeedback: popup.poll ? popup.poll.allowFeedback === true : false
    readonly property var options: popup.poll && popup.poll.options ? popup.poll.options : []

    function pollText(key, fallback) {
        var value = popup.poll ? popup.poll[key] : undefined
        return value === undefined || value === null ? fallback : String(value)
    }

    function withAlpha(colour, alpha) {
        return Qt.rgba(colour.r, colour.g, colour.b, alpha)
    }

    function prepareAndOpen(value) {
        popup.poll = value ? value : ({})
        popup.selectedIds = []
        feedbackField.text = ""
        // Left with the focus from the last poll, the submit button would
        // take it back as soon as an answer enables it, and send on Space.
        submitButton.focus = false
        popup.open()
    }

    function selected(optionId) {
        return popup.selectedIds.indexOf(optionId) !== -1
    }

    function toggle(optionId) {
        if (popup.singleChoice) {
            popup.selectedIds = [optionId]
            return
        }
        var index = popup.selectedIds.indexOf(optionId)
        var next = popup.selectedIds.slice()
        if (index !== -1)
            next.splice(index, 1)
        else if (next.length < popup.maximumChoices)
            next.push(optionId)
        else
            return
        popup.selectedIds = next
    }

    function submit() {
        if (!popup.selectionValid || popup.busy)
            return
        popup.contentController.submitPoll(popup.pollText("id", ""), popup.selectedIds,
                                           popup.allowFeedback ? feedbackField.text : "")
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(760, (parent ? parent.width : 760) - 80)
    height: Math.min(620, (parent ? parent.height : 620) - 60)
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape

    Overlay.modal: Rectangle { color: "#b0080a08" }

    onOpened: scrollArea.contentY = 0

    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: -4
            anchors.rightMargin: -4
            anchors.bottomMargin: -4
            anchors.topMargin: 2
            radius: popup.cornerRadius
            color: "#42000000"
        }
        Rectangle {
            anchors.fill: parent
            radius: 4
            color: "#000000"
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: 2
                color: "#ffffff"
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 2
                    radius: 1
                    color: popup.backgroundColor
                }
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: 16

        RowLayout {
            Layout.topMargin: 28
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            spacing: 14

            Rectangle {
                Layout.preferredWidth: 42
                Layout.preferredHeight: 42
                Layout.alignment: Qt.AlignTop
                radius: 21
                color: popup.withAlpha(popup.accentColor, 0.14)
                border.width: 1
                border.color: popup.withAlpha(popup.accentColor, 0.56)
                Text {
                    anchors.centerIn: parent
                    text: "?"
                    color: popup.accentColor
                    font.family: popup.headingFontFamily
                    font.pixelSize: 22
                    font.bold: true
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    text: qsTr("COMMUNITY POLL")
                    color: popup.accentColor
                    font.pixelSize: 10
                    font.bold: true
                    font.letterSpacing: 1.5
                }
                Text {
                    objectName: "pollQuestion"
                    Layout.fillWidth: true
                    text: popup.pollText("question", "")
                    textFormat: Text.PlainText
                    color: popup.headingColor
                    font.family: popup.headingFontFamily
                    font.pixelSize: 21
                    font.bold: true
                    wrapMode: Text.Wrap
                }
            }

            Button {
                id: closeButton
                objectName: "pollCloseButton"
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                Layout.alignment: Qt.AlignTop
                flat: true
                enabled: !popup.busy
                Accessible.name: qsTr("Close poll")
                contentItem: Text {
                    text: "X"
                    color: popup.headingColor
                    font.pixelSize: 14
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: popup.cornerRadius
                    color: closeButton.hovered ? "#37617c" : "transparent"
                }
                onClicked: popup.close()
            }
        }

        Flickable {
            id: scrollArea
            objectName: "pollScrollArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            clip: true
            contentWidth: width
            contentHeight: entries.implicitHeight
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: entries
                width: scrollArea.width
                spacing: 12

                Text {
                    objectName: "pollDescription"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: popup.pollText("description", "")
                    textFormat: Text.PlainText
                    color: popup.bodyColor
                    font.pixelSize: 14
                    lineHeight: 1.3
                    wrapMode: Text.Wrap
                }

                Text {
                    objectName: "pollChoiceHint"
                    Layout.fillWidth: true
                    text: popup.singleChoice ? qsTr("Choose one answer")
                        : popup.minimumChoices === popup.maximumChoices
                          ? qsTr("Choose %1 answers").arg(popup.maximumChoices)
                          : qsTr("Choose between %1 and %2 answers").arg(popup.minimumChoices).arg(popup.maximumChoices)
                    color: popup.withAlpha(popup.bodyColor, 0.82)
                    font.pixelSize: 11
                    font.bold: true
                }

                Repeater {
                    model: popup.options
                    delegate: Rectangle {
                        id: entry
                        required property var modelData
                        required property int index
                        readonly property string optionId: entry.modelData && entry.modelData.id !== undefined
                                                           ? String(entry.modelData.id) : ""
                        readonly property bool checked: popup.selected(entry.optionId)

                        objectName: "pollOption" + entry.index
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.max(50, optionLabel.implicitHeight + 24)
                        radius: popup.cornerRadius
                        color: entry.checked ? popup.withAlpha(popup.accentColor, entryHover.hovered ? 0.19 : 0.13)
                                             : entryHover.hovered ? "#37617c" : "#2d4b66"
                        border.width: entry.checked ? 2 : 1
                        border.color: entry.checked ? popup.accentColor : "#5593a8"
                        activeFocusOnTab: true

                        Accessible.role: popup.singleChoice ? Accessible.RadioButton : Accessible.CheckBox
                        Accessible.name: optionLabel.text
                        Accessible.checkable: true
                        Accessible.checked: entry.checked
                        Accessible.onPressAction: popup.toggle(entry.optionId)

                        onActiveFocusChanged: if (activeFocus) Scrolling.bringIntoSight(scrollArea, entry)

                        // A held key repeats its press: the answer is
                        // toggled by the first one only, as a check box is.
                        Keys.onPressed: function(event) {
                            if (event.key === Qt.Key_Space || event.key === Qt.Key_Return) {
                                event.accepted = true
                                if (!event.isAutoRepeat)
                                    popup.toggle(entry.optionId)
                            }
                        }

                        HoverHandler {
                            id: entryHover
                            cursorShape: Qt.PointingHandCursor
                        }
                        TapHandler {
                            onTapped: popup.toggle(entry.optionId)
                        }

                        Rectangle {
                            id: mark
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            width: 20
                            height: 20
                            radius: popup.singleChoice ? 10 : popup.cornerRadius
                            color: "transparent"
                            border.width: 2
                            border.color: entry.checked ? popup.accentColor : "#8cbbd2"
                            Rectangle {
                                anchors.centerIn: parent
                                visible: entry.checked
                                width: popup.singleChoice ? 10 : 12
                                height: width
                                radius: popup.singleChoice ? 5 : popup.cornerRadius
                                color: popup.accentColor
                            }
                        }

                        Text {
                            id: optionLabel
                            anchors.left: mark.right
                            anchors.leftMargin: 14
                            anchors.right: parent.right
                            anchors.rightMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.modelData && entry.modelData.label !== undefined
                                  ? String(entry.modelData.label) : ""
                            textFormat: Text.PlainText
                            color: popup.headingColor
                            font.pixelSize: 14
                            wrapMode: Text.Wrap
                        }
                    }
                }

                ColumnLayout {
                    objectName: "pollFeedbackBlock"
                    Layout.fillWidth: true
                    visible: popup.allowFeedback
                    // The popup gives the keyboard focus back to the field
                    // it had for an earlier poll; hidden, the field would
                    // still take the keys typed, Tab included. Disabled, it
                    // leaves the focus to the popup.
                    enabled: popup.allowFeedback
                    spacing: 7

                    Text {
                        objectName: "pollFeedbackPrompt"
                        Layout.fillWidth: true
                        text: popup.pollText("feedbackPrompt", "") !== "" ? popup.pollText("feedbackPrompt", "")
                                                                          : qsTr("Would you like to add anything? (optional)")
                        // Backend text: never rendered as markup.
                        textFormat: Text.PlainText
                        color: popup.bodyColor
                        font.pixelSize: 12
                        font.bold: true
                        wrapMode: Text.Wrap
                    }

                    // The field is 104 high and takes 2000 characters: the
                    // text scrolls in it, so that the line typed on, and
                    // every other, can be seen. The field's background stays
                    // in place as the frame.
                    ScrollView {
                        id: feedbackView
                        Layout.fillWidth: true
                        Layout.preferredHeight: 104

                        TextArea {
                            id: feedbackField
                            objectName: "pollFeedbackField"
                            padding: 12
                            color: popup.headingColor
                            placeholderText: qsTr("Share a little more context...")
                            placeholderTextColor: "#8cbbd2"
                            wrapMode: TextEdit.Wrap
                            selectByMouse: true
                            onActiveFocusChanged: if (activeFocus) Scrolling.bringIntoSight(scrollArea, feedbackView)
                            // Tab and Shift+Tab move the focus on, as in every
                            // other control of the popup: taken as characters,
                            // they would keep a keyboard player in the field,
                            // short of the send button.
                            Keys.onPressed: function(event) {
                                if (event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab)
                                    return
                                const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
                                const next = feedbackField.nextItemInFocusChain(forward)
                                if (next)
                                    next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                                event.accepted = true
                            }
                            background: Rectangle {
                                color: "#2c2c2e"
                                radius: popup.cornerRadius
                                border.width: 1
                                border.color: feedbackField.activeFocus ? popup.accentColor : "#5593a8"
                            }
                            onTextChanged: {
                                if (feedbackField.length > 2000) {
                                    var position = feedbackField.cursorPosition
                                    feedbackField.text = feedbackField.text.substring(0, 2000)
                                    feedbackField.cursorPosition = Math.min(position, 2000)
                                }
                            }
                        }
                    }

                    Text {
                        objectName: "pollFeedbackCounter"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        text: qsTr("%1 / 2000").arg(feedbackField.length)
                        color: popup.withAlpha(popup.bodyColor, 0.68)
                        font.pixelSize: 10
                    }
                }
            }
        }

        Text {
            objectName: "pollMessage"
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            readonly property string message: popup.contentController && popup.contentController.pollMessage
                                              ? popup.contentController.pollMessage : ""
            visible: message !== ""
            text: message
            textFormat: Text.PlainText
            color: popup.busy ? popup.bodyColor : "#d99588"
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.bottomMargin: 28
            spacing: 12

            Text {
                objectName: "pollClosesAt"
                Layout.fillWidth: true
                visible: popup.pollText("closesAt", "") !== ""
                text: qsTr("Open until %1").arg(popup.pollText("closesAt", ""))
                textFormat: Text.PlainText
                color: popup.withAlpha(popup.bodyColor, 0.7)
                font.pixelSize: 10
            }
            Item {
                Layout.fillWidth: true
                visible: popup.pollText("closesAt", "") === ""
            }

            Button {
                id: submitButton
                objectName: "pollSubmitButton"
                Layout.preferredWidth: 190
                Layout.preferredHeight: 44
                enabled: popup.selectionValid && !popup.busy
                text: popup.busy ? qsTr("SENDING...") : qsTr("SEND FEEDBACK")
                contentItem: Text {
                    text: submitButton.text
                    color: submitButton.enabled ? "#ffffff" : "#8cbbd2"
                    font.pixelSize: 11
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: popup.cornerRadius
                    color: !submitButton.enabled ? "#37617c"
                                                 : submitButton.hovered ? "#3696ee" : popup.accentColor
                }
                onClicked: popup.submit()
            }
        }
    }
}
