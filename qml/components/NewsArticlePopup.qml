import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: popup
    objectName: "newsArticlePopup"

    property color accentColor: "#3696ee"
    property color backgroundColor: "#2d4b66"
    property color borderColor: "#5593a8"
    property color headingColor: "#ffffff"
    property color bodyColor: "#8cbbd2"
    property string headingFontFamily: "Arial"
    property int cornerRadius: 3

    property string articleTitle: ""
    property url articleImageSource: ""
    property var articleContentBlocks: []
    property double preparationStartedAt: 0
    property real previousPreparedHeight: -1
    property int stablePreparationPasses: 0
    property bool preparedForReveal: false
    property bool resourceLoadingAbandoned: false
    property bool resourcesPreloadedForOpen: false
    property bool allArticleTextSelected: false
    property bool applyingArticleSelectionChange: false
    readonly property int maximumPreparationMilliseconds: 5000

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function withAlpha(colour, alpha) {
        return Qt.rgba(colour.r, colour.g, colour.b, alpha)
    }

    function hexColour(colour) {
        function part(channel) {
            var text = Math.round(channel * 255).toString(16)
            return text.length < 2 ? "0" + text : text
        }
        return "#" + part(colour.r) + part(colour.g) + part(colour.b)
    }

    function prepareAndOpen(article, resourcesPreloaded) {
        popup.clearAllArticleTextSelection()
        // The image elements of the last article let go of their images
        // first: an image element keeps a failed load as long as its source
        // stays the same, so reopening an article would show the failure
        // again without asking. Loaded images come back from the cache.
        popup.articleImageSource = ""
        popup.articleContentBlocks = []
        popup.articleTitle = article ? popup.textOf(article.title) : ""
        popup.articleImageSource = article ? popup.textOf(article.imageUrl) : ""
        popup.articleContentBlocks = article && article.content ? article.content : []
        popup.preparationStartedAt = Date.now()
        popup.previousPreparedHeight = -1
        popup.stablePreparationPasses = 0
        popup.preparedForReveal = false
        popup.resourceLoadingAbandoned = false
        popup.resourcesPreloadedForOpen = resourcesPreloaded === true
        articleFlickable.contentY = 0
        popup.open()
        preparationLimit.restart()
        openWhenPrepared.restart()
    }

    function articlePlainText() {
        var parts = []
        var title = popup.articleTitle.trim()
        if (title !== "")
            parts.push(title)
        for (var i = 0; i < popup.articleContentBlocks.length; ++i) {
            var block = popup.articleContentBlocks[i]
            if (!block)
                continue
            var part = ""
            if (block.type === "paragraph")
                part = popup.textOf(block.plainText).trim()
            else if (block.type === "image")
                part = popup.textOf(block.caption).trim()
            if (part !== "")
                parts.push(part)
        }
        return parts.join("\n\n")
    }

    function paragraphTexts(key) {
        var parts = []
        for (var i = 0; i < popup.articleContentBlocks.length; ++i) {
            var block = popup.articleContentBlocks[i]
            if (block && block.type === "paragraph") {
                var text = popup.textOf(block[key])
                if (text !== "")
                    parts.push(text)
            }
        }
        return parts
    }

    function articleBodyPlainText() {
        return popup.paragraphTexts("plainText").join("\n\n")
    }

    function articleBodyStyledText() {
        return "<style>a { color: " + popup.hexColour(popup.accentColor) + "; }</style>"
            + "<div style=\"line-height:145%\">" + popup.paragraphTexts("styledText").join("<br><br>") + "</div>"
    }

    function blockElements() {
        var elements = []
        for (var i = 0; i < contentBlocksRepeater.count; ++i) {
            var element = contentBlocksRepeater.itemAt(i)
            if (element)
                elements.push(element)
        }
        return elements
    }

    function selectAllArticleText() {
        popup.applyingArticleSelectionChange = true
        popup.allArticleTextSelected = true
        articleBodyText.selectAll()
        var elements = popup.blockElements()
        for (var i = 0; i < elements.length; ++i)
            elements[i].selectAllText()
        popup.applyingArticleSelectionChange = false
    }

    function clearAllArticleTextSelection() {
        if (!popup.allArticleTextSelected || popup.applyingArticleSelectionChange)
            return
        popup.applyingArticleSelectionChange = true
        popup.allArticleTextSelected = false
        articleBodyText.deselect()
        var elements = popup.blockElements()
        for (var i = 0; i < elements.length; ++i)
            elements[i].clearTextSelection()
        popup.applyingArticleSelectionChange = false
    }

    function copyAllArticleText() {
        articleClipboard.selectAll()
        articleClipboard.copy()
        articleClipboard.deselect()
    }

    function selectionChanged() {
        if (popup.allArticleTextSelected && !popup.applyingArticleSelectionChange)
            popup.clearAllArticleTextSelection()
    }

    // A focused read-only text element takes Ctrl+A (and Ctrl+C while it
    // has a selection) for itself before any shortcut sees it: the text
    // elements pass both keys to the reader's whole-article selection.
    function handleTextKey(event) {
        if (event.matches(StandardKey.SelectAll)) {
            popup.selectAllArticleText()
            event.accepted = true
        } else if (event.matches(StandardKey.Copy) && popup.allArticleTextSelected) {
            popup.copyAllArticleText()
            event.accepted = true
        }
    }

    function openLink(link) {
        var text = popup.textOf(link)
        if (text.toLowerCase().indexOf("https://") === 0)
            Qt.openUrlExternally(text)
    }

    function imageIsPrepared(image, source) {
        return popup.textOf(source) === "" || image.status === Image.Ready || image.status === Image.Error
    }

    function articleResourcesArePrepared() {
        if (!popup.imageIsPrepared(articleImage, articleImage.source))
            return false
        if (contentBlocksRepeater.count !== popup.articleContentBlocks.length)
            return false
        for (var i = 0; i < contentBlocksRepeater.count; ++i) {
            var element = contentBlocksRepeater.itemAt(i)
            if (!element || !element.prepared)
                return false
        }
        return true
    }

    function revealPreparedPopup() {
        openWhenPrepared.stop()
        popup.preparedForReveal = true
        // A popup opened above the reader while it was prepared (an error)
        // keeps the keys: the close button takes them when that one closes.
        closeButton.focus = true
    }

    function preparationTick() {
        if (!popup.resourceLoadingAbandoned && !preparationLimit.running) {
            popup.resourceLoadingAbandoned = true
            popup.previousPreparedHeight = -1
            popup.stablePreparationPasses = 0
            return
        }
        if (!popup.articleResourcesArePrepared()) {
            popup.previousPreparedHeight = -1
            popup.stablePreparationPasses = 0
            return
        }
        var height = articleContentColumn.implicitHeight
        if (popup.previousPreparedHeight >= 0 && Math.abs(height - popup.previousPreparedHeight) < 0.5) {
            popup.stablePreparationPasses += 1
        } else {
            popup.stablePreparationPasses = 0
            popup.previousPreparedHeight = height
        }
        if (popup.stablePreparationPasses >= (popup.resourcesPreloadedForOpen ? 1 : 2))
            popup.revealPreparedPopup()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: (parent ? parent.width : 1240) - 40
    height: (parent ? parent.height : 720) - 40
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape

    Overlay.modal: Rectangle {
        color: popup.preparedForReveal ? "#b0080a08" : "transparent"
    }

    onClosed: {
        openWhenPrepared.stop()
        popup.preparedForReveal = false
        popup.clearAllArticleTextSelection()
    }

    Timer {
        id: openWhenPrepared
        interval: 16
        repeat: true
        onTriggered: popup.preparationTick()
    }

    // The preparation limit runs on the timers' monotonic clock, not on the
    // wall clock (preparationStartedAt): set back by a time synchronisation
    // or the user, the wall clock would keep the invisible reader, which
    // takes the window's pointer input, waiting for as long again.
    Timer {
        id: preparationLimit
        interval: popup.maximumPreparationMilliseconds
        repeat: false
    }

    // Shortcuts of the window do not reach a modal popup: the reader's own
    // keys live here.
    Shortcut {
        sequences: [StandardKey.SelectAll]
        enabled: popup.opened
        onActivated: popup.selectAllArticleText()
    }

    Shortcut {
        sequences: [StandardKey.Copy]
        enabled: popup.opened && popup.allArticleTextSelected
        onActivated: popup.copyAllArticleText()
    }

    background: Item {
        opacity: popup.preparedForReveal ? 1 : 0

        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: -5
            anchors.rightMargin: -5
            anchors.bottomMargin: -5
            anchors.topMargin: 2
            radius: popup.cornerRadius
            color: "#24000000"
        }

        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: -2
            anchors.rightMargin: -2
            anchors.bottomMargin: -2
            radius: popup.cornerRadius
            color: "#52000000"
        }

        Rectangle {
            id: titleBarFrame
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 34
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
                    clip: true
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: "#3696ee" }
                        GradientStop { position: 1.0; color: "#2080d7" }
                    }

                    Image {
                        anchors.top: parent.top
                        anchors.right: parent.right
                        width: 141
                        height: 26
                        source: "qrc:/assets/game-window-titlebar-secondary.png"
                        fillMode: Image.PreserveAspectFit
                        smooth: false
                        mipmap: false
                    }
                }
            }
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: titleBarFrame.bottom
            anchors.bottom: parent.bottom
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

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 14
                        radius: 1
                        color: "#2d4b66"
                        border.width: 1
                        border.color: popup.borderColor
                    }
                }
            }
        }
    }

    contentItem: Item {
        opacity: popup.preparedForReveal ? 1 : 0
        // The close button keeps the focus from the last opening: while the
        // next article is prepared unseen it would still close the reader on
        // Space. Disabled until revealed, the content leaves the keys to the
        // reader itself (Escape); the reveal gives the close button the focus.
        enabled: popup.preparedForReveal

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 26
            anchors.topMargin: 4
            spacing: 22

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: -10
                Layout.rightMargin: -19
                Layout.preferredHeight: 26
                spacing: 18

                Text {
                    objectName: "newsArticleTitle"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: popup.articleTitle
                    textFormat: Text.PlainText
                    color: popup.headingColor
                    font.family: popup.headingFontFamily
                    font.pixelSize: 13
                    font.bold: true
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }

                Button {
                    id: closeButton
                    objectName: "closeButton"
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    padding: 0
                    flat: true
                    hoverEnabled: true
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: qsTr("Close news article")
                    contentItem: Text {
                        text: "✕"
                        color: "#ffffff"
                        font.pixelSize: 12
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        color: closeButton.pressed ? "#000c46" : closeButton.hovered ? "#3696ee" : "#0c70db"
                        border.width: 1
                        border.color: "#ffffff"
                    }
                    // A key held on the news card that opened the reader
                    // repeats its press here once the article shows: only a
                    // press of the button's own makes its key close it.
                    Keys.onPressed: function(event) {
                        if (event.isAutoRepeat)
                            event.accepted = true
                    }
                    onClicked: popup.close()
                }
            }

            ScrollView {
                id: articleScroll
                objectName: "articleScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                topPadding: 8
                clip: true
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                ScrollBar.vertical.policy: ScrollBar.AsNeeded

                Flickable {
                    id: articleFlickable
                    contentWidth: articleScroll.availableWidth
                    contentHeight: articleContentColumn.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    flickableDirection: Flickable.VerticalFlick

                    Column {
                        id: articleContentColumn
                        objectName: "articleContentColumn"
                        width: articleScroll.availableWidth
                        spacing: 16

                        Rectangle {
                            objectName: "articleImageFrame"
                            width: parent.width
                            height: Math.min(420, Math.max(220, width * 420 / 1160))
                            radius: popup.cornerRadius
                            clip: true
                            color: "transparent"
                            border.width: 1
                            border.color: popup.withAlpha(popup.accentColor, 0.18)

                            Image {
                                id: articleImage
                                objectName: "articleImage"
                                anchors.fill: parent
                                source: popup.resourceLoadingAbandoned ? "" : popup.articleImageSource
                                asynchronous: !popup.resourcesPreloadedForOpen
                                cache: true
                                fillMode: Image.PreserveAspectFit
                                sourceSize: Qt.size(1160, 420)
                                visible: status === Image.Ready
                            }

                            BusyIndicator {
                                anchors.centerIn: parent
                                running: articleImage.status === Image.Loading
                                visible: running
                            }
                        }

                        TextEdit {
                            id: articleBodyText
                            objectName: "newsArticleBodyText"
                            readonly property string plainText: popup.articleBodyPlainText()
                            width: parent.width
                            visible: plainText !== ""
                            height: visible ? implicitHeight : 0
                            text: popup.articleBodyStyledText()
                            textFormat: TextEdit.RichText
                            readOnly: true
                            selectByMouse: true
                            persistentSelection: false
                            selectionColor: popup.accentColor
                            selectedTextColor: popup.backgroundColor
                            color: popup.bodyColor
                            font.pixelSize: 14
                            wrapMode: TextEdit.Wrap
                            Accessible.name: plainText
                            Keys.onPressed: function(event) { popup.handleTextKey(event) }
                            onSelectionStartChanged: popup.selectionChanged()
                            onSelectionEndChanged: popup.selectionChanged()
                            onLinkActivated: function(link) { popup.openLink(link) }

                            HoverHandler {
                                cursorShape: articleBodyText.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
                            }
                        }

                        Repeater {
                            id: contentBlocksRepeater
                            objectName: "contentBlocksRepeater"
                            model: popup.articleContentBlocks

                            delegate: Column {
                                id: blockElement
                                required property var modelData
                                readonly property var block: modelData ? modelData : ({})
                                readonly property bool shown: block.type === "image" && !popup.resourceLoadingAbandoned
                                readonly property string caption: popup.textOf(block.caption)
                                readonly property bool prepared: block.type !== "image" || popup.resourceLoadingAbandoned
                                                                 || popup.imageIsPrepared(inlineImage, inlineImage.source)

                                function selectAllText() {
                                    if (captionText.visible)
                                        captionText.selectAll()
                                }

                                function clearTextSelection() {
                                    captionText.deselect()
                                }

                                objectName: "newsArticleBlock"
                                width: articleContentColumn.width
                                spacing: 7
                                visible: shown

                                Rectangle {
                                    width: parent.width
                                    height: blockElement.shown ? Math.min(360, Math.max(190, width * 0.48)) : 0
                                    radius: popup.cornerRadius
                                    clip: true
                                    color: "transparent"
                                    border.width: 1
                                    border.color: popup.withAlpha(popup.accentColor, 0.18)
                                    Accessible.role: Accessible.Graphic
                                    Accessible.name: popup.textOf(blockElement.block.alt)

                                    Image {
                                        id: inlineImage
                                        objectName: "inlineImage"
                                        anchors.fill: parent
                                        source: blockElement.shown ? popup.textOf(blockElement.block.imageUrl) : ""
                                        asynchronous: !popup.resourcesPreloadedForOpen
                                        cache: true
                                        fillMode: Image.PreserveAspectFit
                                        sourceSize: Qt.size(1160, 360)
                                    }

                                    BusyIndicator {
                                        anchors.centerIn: parent
                                        running: inlineImage.status === Image.Loading
                                        visible: running
                                    }
                                }

                                TextEdit {
                                    id: captionText
                                    objectName: "newsArticleCaptionText"
                                    width: parent.width
                                    visible: blockElement.shown && blockElement.caption !== ""
                                    height: visible ? implicitHeight : 0
                                    text: blockElement.caption
                                    textFormat: TextEdit.PlainText
                                    readOnly: true
                                    selectByMouse: true
                                    persistentSelection: false
                                    selectionColor: popup.accentColor
                                    selectedTextColor: popup.backgroundColor
                                    color: popup.withAlpha(popup.bodyColor, 0.82)
                                    font.pixelSize: 12
                                    font.italic: true
                                    horizontalAlignment: TextEdit.AlignHCenter
                                    wrapMode: TextEdit.Wrap
                                    Keys.onPressed: function(event) { popup.handleTextKey(event) }
                                    onSelectionStartChanged: popup.selectionChanged()
                                    onSelectionEndChanged: popup.selectionChanged()
                                }
                            }
                        }
                    }
                }
            }
        }

        TextEdit {
            id: articleClipboard
            objectName: "articleClipboard"
            visible: false
            readOnly: true
            textFormat: TextEdit.PlainText
            text: popup.articlePlainText()
        }
    }
}
