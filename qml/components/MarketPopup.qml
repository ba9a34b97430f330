import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Scrolling.js" as Scrolling

Popup {
    id: market
    objectName: "marketPopup"

    required property var contentController
    required property var authController
    required property var hostWindow
    required property var theme
    property var pendingPurchaseItem: null
    property int pendingPurchaseOptionIndex: 0

    readonly property var currency: market.contentController && market.contentController.marketCurrency
                                    ? market.contentController.marketCurrency : ({})
    readonly property var items: market.contentController && market.contentController.marketItems
                                 ? market.contentController.marketItems : []
    readonly property var characters: market.contentController && market.contentController.marketCharacters
                                      ? market.contentController.marketCharacters : []
    readonly property bool checkoutEnabled: market.currency.checkoutEnabled === true
    readonly property bool orderBusy: market.contentController ? market.contentController.marketOrderBusy === true : false
    readonly property string message: market.contentController && market.contentController.marketMessage
                                      ? market.contentController.marketMessage : ""
    // The game account that characters are delivered to: 0 while signed out
    // or while the session has none selected yet.
    readonly property int deliveryAccountId: market.authController && market.authController.authenticated === true
                                             && market.authController.selectedGameAccountId > 0
                                             ? market.authController.selectedGameAccountId : 0
    readonly property var currentCharacter: characterBox.currentIndex >= 0
                                            && characterBox.currentIndex < market.characters.length
                                            ? market.characters[characterBox.currentIndex] : null

    function withAlpha(colour, alpha) {
        return Qt.rgba(colour.r, colour.g, colour.b, alpha)
    }

    function coins(value) {
        return Number(value === undefined || value === null ? 0 : value).toLocaleString(Qt.locale(), "f", 2)
    }

    function offerPrice(offer) {
        var minor = offer && offer.priceMinor !== undefined ? Number(offer.priceMinor) : 0
        var code = offer && offer.priceCurrency !== undefined ? String(offer.priceCurrency) : ""
        return (minor / 100).toFixed(2) + " " + code.toUpperCase()
    }

    function classIconUrl(characterClass) {
        var number = Number(characterClass)
        if (characterClass === undefined || characterClass === null || !Number.isInteger(number)
                || number < 0 || number > 3)
            return ""
        return "qrc:/assets/classes/class_" + number + ".png"
    }

    function marketCharacterLabel(character) {
        if (!character)
            return qsTr("No character available")
        // One pass: a "%2" inside a character's name stays as written.
        var values = [character.name !== undefined ? String(character.name) : "",
                      character["class"] !== undefined ? String(character["class"]) : "",
                      character.level !== undefined ? String(character.level) : "0"]
        return qsTr("%1  -  class %2  -  Lv. %3").replace(/%([123])/g, (match, number) => values[number - 1])
    }

    function selectedPurchaseOption() {
        if (!market.pendingPurchaseItem)
            return null
        var options = market.pendingPurchaseItem.purchaseOptions
        if (!options || market.pendingPurchaseOptionIndex < 0
                || market.pendingPurchaseOptionIndex >= options.length)
            return null
        return options[market.pendingPurchaseOptionIndex]
    }

    function requestMarketPurchase(item) {
        if (!item || item.purchaseEnabled !== true || !item.purchaseOptions || item.purchaseOptions.length < 1)
            return
        market.pendingPurchaseItem = item
        market.pendingPurchaseOptionIndex = 0
        confirmation.open()
    }

    // The order names the item and the quantity, not the price: the
    // confirmation may stay open only while the market still offers the
    // pending item, as the order would find it, on the terms it shows.
    function pendingItemStillOffered() {
        var pending = market.pendingPurchaseItem
        if (!pending)
            return true
        var id = pending.id !== undefined ? String(pending.id) : ""
        for (var i = 0; i < market.items.length; ++i) {
            var entry = market.items[i]
            if (!entry || entry.id === undefined || String(entry.id) !== id || entry.purchaseEnabled !== true)
                continue
            return JSON.stringify(entry.name) === JSON.stringify(pending.name)
                && JSON.stringify(entry.purchaseOptions) === JSON.stringify(pending.purchaseOptions)
        }
        return false
    }

    function characterName(character) {
        return character && character.name !== undefined ? String(character.name) : ""
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(820, (parent ? parent.width : 820) - 60)
    height: Math.min(700, (parent ? parent.height : 700) - 50)
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape

    Overlay.modal: Rectangle { color: "#b0080a08" }

    // A market answer may come while a purchase is being confirmed.
    onItemsChanged: if (confirmation.visible && !market.pendingItemStillOffered()) confirmation.close()

    onOpened: {
        if (market.items.length === 0)
            market.contentController.refreshMarket()
        market.contentController.refreshMarketCharacters()
        closeButton.forceActiveFocus()
    }

    // The market may be open before the session is (a payment callback that
    // starts the launcher opens it while the remembered session is restored)
    // or stay open through a sign-out and the next sign-in: the characters
    // are fetched once the session has a game account to deliver to.
    onDeliveryAccountIdChanged: {
        if (market.opened && market.deliveryAccountId > 0)
            market.contentController.refreshMarketCharacters()
    }

    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: -4
            anchors.rightMargin: -4
            anchors.bottomMargin: -4
            anchors.topMargin: 2
            radius: market.theme.cornerRadius
            color: "#42000000"
        }
        Rectangle {
            anchors.fill: parent
            radius: market.theme.frameOuterRadius
            color: market.theme.bevelDark
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: market.theme.frameInnerRadius
                color: market.theme.bevelLight
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 2
                    radius: market.theme.frameSurfaceRadius
                    color: market.theme.windowInner
                }
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: 14

        // Header
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 28
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            spacing: 14

            Rectangle {
                Layout.preferredWidth: 46
                Layout.preferredHeight: 46
                radius: 23
                color: market.withAlpha(market.theme.orange, 0.14)
                border.width: 1
                border.color: market.withAlpha(market.theme.orange, 0.58)
                Image {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    sourceSize: Qt.size(48, 48)
                    source: "qrc:/assets/market-cart.svg"
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    text: qsTr("MARKET")
                    color: market.theme.orange
                    font.pixelSize: 10
                    font.bold: true
                    font.letterSpacing: 1.5
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Featured items for your adventure")
                    color: market.theme.cream
                    font.family: market.theme.displayFontFamily
                    font.pixelSize: 21
                    font.bold: true
                }
            }
            Button {
                id: closeButton
                objectName: "marketCloseButton"
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                flat: true
                Accessible.name: qsTr("Close market")
                contentItem: Text {
                    text: "✕"
                    font.pixelSize: 16
                    color: closeButton.hovered ? market.theme.orange : market.theme.cream
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: market.theme.cornerRadius
                    color: closeButton.hovered ? market.theme.pineRaised : "transparent"
                }
                onClicked: market.close()
            }
        }

        // Balance strip
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.preferredHeight: 82
            radius: market.theme.cornerRadius
            color: market.withAlpha(market.theme.orange, 0.08)
            border.width: 1
            border.color: market.withAlpha(market.theme.orange, 0.32)

            RowLayout {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 10

                ColumnLayout {
                    Layout.preferredWidth: 136
                    Layout.maximumWidth: 136
                    Text {
                        text: qsTr("HALVERN COINS")
                        color: market.theme.placeholder
                        font.pixelSize: 9
                        font.bold: true
                        font.letterSpacing: 0.8
                    }
                    Text {
                        objectName: "marketBalance"
                        text: market.coins(market.currency.balance)
                        color: market.theme.orange
                        font.family: market.theme.displayFontFamily
                        font.pixelSize: 22
                        font.bold: true
                    }
                }
                Text {
                    text: qsTr("BUY COINS")
                    color: market.theme.cream
                    font.pixelSize: 9
                    font.bold: true
                    font.letterSpacing: 0.8
                }
                Repeater {
                    model: market.currency.offers ? market.currency.offers : []
                    delegate: Button {
                        id: offerButton
                        required property var modelData
                        required property int index
                        readonly property var amount: offerButton.modelData && offerButton.modelData.coinAmount !== undefined
                                                      ? offerButton.modelData.coinAmount : 0
                        objectName: "marketOffer" + offerButton.index
                        Layout.fillWidth: true
                        Layout.preferredHeight: 50
                        enabled: market.checkoutEnabled && !((market.contentController ? market.contentController.marketCheckoutBusy === true : false))
                        Accessible.name: qsTr("Buy %1 Halvern Coins").arg(market.coins(offerButton.amount))
                        contentItem: ColumnLayout {
                            spacing: 1
                            Text {
                                Layout.alignment: Qt.AlignHCenter
                                objectName: "marketOfferAmount"
                                text: qsTr("BUY %1 COINS").arg(market.coins(offerButton.amount))
                                font.pixelSize: 9
                                font.bold: true
                                color: offerButton.enabled && offerButton.hovered ? market.theme.goldInk : market.theme.cream
                            }
                            Text {
                                objectName: "marketOfferPrice"
                                Layout.alignment: Qt.AlignHCenter
                                text: market.offerPrice(offerButton.modelData)
                                font.pixelSize: 9
                                color: offerButton.enabled && offerButton.hovered ? market.theme.goldInk : market.theme.orange
                            }
                        }
                        background: Rectangle {
                            radius: market.theme.cornerRadius
                            color: offerButton.enabled && offerButton.hovered ? market.theme.orange : market.theme.pine
                            border.width: 1
                            border.color: offerButton.enabled ? market.withAlpha(market.theme.orange, 0.48)
                                                              : market.theme.pineBorder
                        }
                        onClicked: market.contentController.startMarketCurrencyCheckout(
                                       offerButton.modelData && offerButton.modelData.id !== undefined
                                       ? String(offerButton.modelData.id) : "")
                    }
                }
                Item {
                    Layout.fillWidth: true
                    visible: !market.currency.offers || market.currency.offers.length === 0
                }
                Button {
                    id: refreshButton
                    objectName: "marketRefreshButton"
                    Layout.preferredWidth: 34
                    Layout.preferredHeight: 34
                    enabled: !((market.contentController ? market.contentController.marketBusy === true : false))
                    Accessible.name: qsTr("Refresh market balance")
                    contentItem: Text {
                        text: "↻"
                        color: market.theme.orange
                        font.pixelSize: 15
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: market.theme.cornerRadius
                        color: refreshButton.hovered ? market.theme.pineRaised : market.theme.pine
                        border.width: 1
                        border.color: market.theme.pineBorder
                    }
                    onClicked: market.contentController.refreshMarket()
                }
            }
        }

        // Delivery strip
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.preferredHeight: 52
            radius: market.theme.cornerRadius
            color: market.theme.pineDeep
            border.width: 1
            border.color: market.theme.pineBorder

            RowLayout {
                anchors.fill: parent
                anchors.margins: 9
                spacing: 9

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    Text {
                        text: qsTr("GAME ACCOUNT")
                        color: market.theme.placeholder
                        font.pixelSize: 9
                        font.bold: true
                        font.letterSpacing: 0.9
                    }
                    Text {
                        objectName: "marketGameAccount"
                        Layout.fillWidth: true
                        readonly property string username: market.authController
                                                           && market.authController.selectedGameAccountUsername
                                                           ? market.authController.selectedGameAccountUsername : ""
                        text: username !== "" ? username : qsTr("No account selected")
                        textFormat: Text.PlainText
                        color: market.theme.cream
                        font.pixelSize: 11
                        font.bold: true
                        elide: Text.ElideRight
                    }
                }
                Button {
                    id: changeAccountButton
                    objectName: "marketChangeAccountButton"
                    Layout.preferredHeight: 24
                    flat: true
                    text: qsTr("CHANGE ACCOUNT")
                    contentItem: Text {
                        text: changeAccountButton.text
                        color: market.theme.orange
                        font.pixelSize: 8
                        font.bold: true
                        font.letterSpacing: 0.7
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: market.theme.cornerRadius
                        color: changeAccountButton.hovered ? market.theme.pineRaised : "transparent"
                    }
                    onClicked: {
                        market.close()
                        market.hostWindow.openAccount()
                    }
                }
                Rectangle {
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 28
                    color: market.theme.pineBorder
                }
                Text {
                    text: qsTr("DELIVER TO")
                    color: market.theme.placeholder
                    font.pixelSize: 9
                    font.bold: true
                }
                ComboBox {
                    id: characterBox
                    objectName: "marketCharacterBox"
                    Layout.preferredWidth: 282
                    Layout.maximumWidth: 282
                    Layout.preferredHeight: 32
                    leftPadding: 9
                    rightPadding: 30
                    hoverEnabled: true
                    model: market.characters
                    enabled: market.characters.length > 0 && !market.orderBusy
                    displayText: market.marketCharacterLabel(market.currentCharacter)
                    Accessible.name: characterBox.displayText
                    onModelChanged: characterBox.currentIndex = market.characters.length > 0 ? 0 : -1
                    onActivated: function(index) {
                        var character = market.characters[index]
                        market.contentController.selectMarketCharacter(
                            character && character.characterId !== undefined ? character.characterId : 0)
                    }
                    background: Rectangle {
                        radius: market.theme.cornerRadius
                        color: characterBox.pressed ? market.withAlpha(market.theme.orange, 0.16)
                             : characterBox.hovered ? market.theme.pineRaised : market.theme.pine
                        border.width: characterBox.activeFocus ? 2 : 1
                        border.color: characterBox.activeFocus ? market.theme.orange : market.theme.pineBorder
                    }
                    indicator: Text {
                        x: characterBox.width - width - 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: characterBox.popup.visible ? "▴" : "▾"
                        font.pixelSize: 11
                        font.bold: true
                        color: characterBox.enabled ? market.theme.orange : market.theme.placeholder
                    }
                    contentItem: RowLayout {
                        spacing: 5
                        Text {
                            Layout.maximumWidth: 150
                            text: market.currentCharacter ? market.characterName(market.currentCharacter)
                                                          : qsTr("No character available")
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            elide: Text.ElideRight
                            color: characterBox.enabled ? market.theme.cream : market.theme.placeholder
                        }
                        Text { visible: market.currentCharacter !== null; text: "-"; color: market.theme.placeholder; font.pixelSize: 10 }
                        Image {
                            visible: market.currentCharacter !== null
                            Layout.preferredWidth: 18
                            Layout.preferredHeight: 18
                            sourceSize: Qt.size(18, 18)
                            smooth: false
                            source: market.currentCharacter ? market.classIconUrl(market.currentCharacter["class"]) : ""
                        }
                        Text { visible: market.currentCharacter !== null; text: "-"; color: market.theme.placeholder; font.pixelSize: 10 }
                        Text {
                            visible: market.currentCharacter !== null
                            text: qsTr("Lv. %1").arg(market.currentCharacter && market.currentCharacter.level !== undefined
                                                     ? market.currentCharacter.level : 0)
                            color: market.theme.cream
                            font.pixelSize: 10
                        }
                        Item { Layout.fillWidth: true }
                    }
                    delegate: ItemDelegate {
                        id: characterEntry
                        required property var modelData
                        required property int index
                        objectName: "marketCharacterOption" + characterEntry.index
                        width: characterBox.width
                        height: 32
                        hoverEnabled: true
                        highlighted: characterBox.highlightedIndex === characterEntry.index
                        Accessible.name: market.marketCharacterLabel(characterEntry.modelData)
                        background: Rectangle {
                            radius: market.theme.cornerRadius
                            color: characterBox.currentIndex === characterEntry.index
                                   ? market.withAlpha(market.theme.orange, 0.18)
                                   : characterEntry.highlighted || characterEntry.hovered ? market.theme.pineRaised
                                                                                          : market.theme.pineDeep
                            border.width: characterBox.currentIndex === characterEntry.index ? 1 : 0
                            border.color: market.withAlpha(market.theme.orange, 0.44)
                        }
                        contentItem: RowLayout {
                            spacing: 5
                            Text {
                                Layout.maximumWidth: 150
                                text: market.characterName(characterEntry.modelData)
                                textFormat: Text.PlainText
                                color: market.theme.cream
                                font.pixelSize: 10
                                elide: Text.ElideRight
                            }
                            Text { text: "-"; color: market.theme.placeholder; font.pixelSize: 10 }
                            Image {
                                Layout.preferredWidth: 18
                                Layout.preferredHeight: 18
                                sourceSize: Qt.size(18, 18)
                                smooth: false
                                source: market.classIconUrl(characterEntry.modelData ? characterEntry.modelData["class"] : undefined)
                            }
                            Text { text: "-"; color: market.theme.placeholder; font.pixelSize: 10 }
                            Text {
                                text: qsTr("Lv. %1").arg(characterEntry.modelData && characterEntry.modelData.level !== undefined
                                                         ? characterEntry.modelData.level : 0)
                                color: characterEntry.highlighted ? market.theme.orange : market.theme.cream
                                font.pixelSize: 10
                            }
                            Item { Layout.fillWidth: true }
                        }
                    }
                    popup: Popup {
                        y: characterBox.height + 3
                        width: characterBox.width
                        height: Math.min(characterList.contentHeight + 2, 100)
                        padding: 1
                        contentItem: ListView {
                            id: characterList
                            clip: true
                            model: characterBox.popup.visible ? characterBox.delegateModel : null
                            currentIndex: characterBox.highlightedIndex
                            ScrollIndicator.vertical: ScrollIndicator {}
                        }
                        background: Rectangle {
                            color: market.theme.pineDeep
                            border.width: 1
                            border.color: market.theme.pineBorder
                            radius: market.theme.cornerRadius
                        }
                    }
                }
            }
        }

        // Item grid
        ScrollView {
            id: gridScroll
            objectName: "marketItemGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The grid takes the height left over. The style's implicit
            // height follows the rows, whose height follows the height the
            // grid is given: a binding loop once the rows outgrow the view.
            implicitHeight: 0
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.width: 10
            contentWidth: availableWidth

            readonly property int cellWidth: Math.max(1, Math.floor(gridScroll.availableWidth / 3))
            readonly property int cellHeight: Math.max(1, Math.floor(gridScroll.availableHeight / 2))

            Item {
                width: gridScroll.availableWidth
                implicitHeight: Math.max(gridScroll.availableHeight,
                                         Math.ceil(market.items.length / 3) * gridScroll.cellHeight)
                height: implicitHeight

                Grid {
                    columns: 3
                    Repeater {
                        model: market.items
                        delegate: Item {
                            id: cell
                            required property var modelData
                            required property int index
                            readonly property bool purchasable: cell.modelData && cell.modelData.purchaseEnabled === true
                            readonly property string itemName: cell.modelData && cell.modelData.name !== undefined
                                                               ? String(cell.modelData.name) : ""
                            width: gridScroll.cellWidth
                            height: gridScroll.cellHeight

                            Rectangle {
                                width: cell.width - 8
                                height: Math.max(1, cell.height - 8)
                                radius: market.theme.cornerRadius
                                color: market.theme.pine
                                border.width: 1
                                border.color: market.theme.pineBorder

                                ColumnLayout {
                                    anchors.fill: parent
                                    anchors.margins: 14
                                    spacing: 8

                                    RowLayout {
                                        Layout.fillWidth: true
                                        spacing: 10
                                        Rectangle {
                                            Layout.preferredWidth: 42
                                            Layout.preferredHeight: 42
                                            radius: market.theme.cornerRadius
                                            color: market.withAlpha(market.theme.orange, 0.13)
                                            border.width: 1
                                            border.color: market.withAlpha(market.theme.orange, 0.34)
                                            Image {
                                                id: itemImage
                                                anchors.fill: parent
                                                anchors.margins: 4
                                                sourceSize: Qt.size(34, 34)
                                                fillMode: Image.PreserveAspectFit
                                                smooth: true
                                                mipmap: true
                                                asynchronous: true
                                                visible: status === Image.Ready
                                                source: cell.modelData && cell.modelData.imageUrl ? cell.modelData.imageUrl : ""
                                            }
                                            Text {
                                                anchors.centerIn: parent
                                                visible: itemImage.status !== Image.Ready
                                                text: cell.modelData && cell.modelData.icon ? String(cell.modelData.icon) : "✦"
                                                textFormat: Text.PlainText
                                                color: market.theme.orange
                                                font.family: market.theme.displayFontFamily
                                                font.pixelSize: 21
                                            }
                                        }
                                        Text {
                                            objectName: "marketItemName" + cell.index
                                            Layout.fillWidth: true
                                            Layout.alignment: Qt.AlignVCenter
                                            text: cell.itemName
                                            textFormat: Text.PlainText
                                            color: market.theme.cream
                                            font.family: market.theme.displayFontFamily
                                            font.pixelSize: 15
                                            font.bold: true
                                            wrapMode: Text.Wrap
                                            maximumLineCount: 2
                                            elide: Text.ElideRight
                                        }
                                    }
                                    Text {
                                        objectName: "marketItemDescription" + cell.index
                                        Layout.fillWidth: true
                                        Layout.fillHeight: true
                                        text: cell.modelData && cell.modelData.description !== undefined
                                              ? String(cell.modelData.description) : ""
                                        textFormat: Text.PlainText
                                        color: market.theme.muted
                                        font.pixelSize: 11
                                        wrapMode: Text.Wrap
                                        lineHeight: 1.15
                                        maximumLineCount: 3
                                        elide: Text.ElideRight
                                    }
                                    Button {
                                        id: buyButton
                                        objectName: "marketBuyButton" + cell.index
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: 34
                                        enabled: cell.purchasable
                                                 && (market.contentController ? market.contentController.selectedMarketCharacterId > 0 : false)
                                                 && !market.orderBusy
                                        text: cell.purchasable
                                              ? qsTr("BUY — %1 COINS").arg(market.coins(cell.modelData.coinPrice))
                                              : qsTr("COMING SOON")
                                        Accessible.name: qsTr("Market item: %1").arg(cell.itemName)
                                        contentItem: Text {
                                            text: buyButton.text
                                            font.pixelSize: 9
                                            font.bold: true
                                            color: buyButton.enabled ? market.theme.goldInk : market.theme.disabledText
                                            horizontalAlignment: Text.AlignHCenter
                                            verticalAlignment: Text.AlignVCenter
                                        }
                                        background: Rectangle {
                                            radius: market.theme.cornerRadius
                                            color: buyButton.enabled ? market.theme.orange : market.theme.disabledSurface
                                            border.width: buyButton.enabled ? 0 : 1
                                            border.color: market.theme.pineBorder
                                        }
                                        onClicked: market.requestMarketPurchase(cell.modelData)
                                        onActiveFocusChanged: if (activeFocus) Scrolling.bringIntoSight(gridScroll.contentItem, cell)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        // Empty state
        Text {
            objectName: "marketEmptyState"
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            visible: market.items.length === 0
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: (market.contentController ? market.contentController.marketBusy === true : false) ? qsTr("Loading market…")
                : market.message !== "" ? market.message
                : qsTr("No market items are available right now.")
            textFormat: Text.PlainText
            color: market.message !== "" ? market.theme.orange : market.theme.muted
            font.pixelSize: 11
        }

        // Footer
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.bottomMargin: 28
            // Beside the items, the outcome of an order or a checkout shows
            // here; without items the empty state carries it.
            Text {
                objectName: "marketFooterNote"
                readonly property bool showsMessage: market.message !== "" && market.items.length > 0
                Layout.fillWidth: true
                text: showsMessage ? market.message
                      : market.checkoutEnabled
                      ? qsTr("Coins are credited only after the payment provider confirms payment.")
                      : qsTr("Paid currency checkout is not configured yet.")
                textFormat: Text.PlainText
                color: showsMessage ? market.theme.orange : market.theme.placeholder
                font.pixelSize: 10
                font.bold: showsMessage
                wrapMode: Text.Wrap
            }
            Button {
                id: footerClose
                objectName: "marketFooterClose"
                Layout.preferredWidth: 120
                Layout.preferredHeight: 38
                text: qsTr("CLOSE")
                contentItem: Text {
                    text: footerClose.text
                    color: market.theme.cream
                    font.pixelSize: 10
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: market.theme.cornerRadius
                    color: footerClose.hovered ? market.theme.pineRaised : market.theme.pine
                    border.width: 1
                    border.color: market.theme.pineBorder
                }
                onClicked: market.close()
            }
        }

        Popup {
            id: confirmation
            objectName: "marketPurchaseConfirmation"
            parent: Overlay.overlay
            anchors.centerIn: parent
            width: 430
            height: 278
            modal: true
            focus: true
            padding: 0
            closePolicy: Popup.CloseOnEscape
            Overlay.modal: Rectangle { color: "#8c080a08" }
            // The confirmation gives the keyboard focus back to the control
            // that had it when it last closed: left on the confirm button of
            // the last purchase, a Space would buy the next item unasked.
            onClosed: {
                market.pendingPurchaseItem = null
                confirmButton.focus = false
            }

            readonly property var option: market.pendingPurchaseItem !== null
                                          && market.pendingPurchaseOptionIndex >= 0
                                          ? market.selectedPurchaseOption() : null
            readonly property var options: market.pendingPurchaseItem && market.pendingPurchaseItem.purchaseOptions
                                           ? market.pendingPurchaseItem.purchaseOptions : []

            background: Rectangle {
                radius: market.theme.frameOuterRadius
                color: market.theme.bevelDark
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 2
                    radius: market.theme.frameInnerRadius
                    color: market.theme.bevelLight
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 2
                        radius: market.theme.frameSurfaceRadius
                        color: market.theme.windowInner
                    }
                }
            }

            contentItem: ColumnLayout {
                spacing: 12
                Text {
                    Layout.topMargin: 24
                    Layout.leftMargin: 24
                    text: qsTr("CONFIRM PURCHASE")
                    color: market.theme.orange
                    font.pixelSize: 10
                    font.bold: true
                    font.letterSpacing: 1.4
                }
                Text {
                    objectName: "marketConfirmItemName"
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    text: market.pendingPurchaseItem && market.pendingPurchaseItem.name !== undefined
                          ? String(market.pendingPurchaseItem.name) : ""
                    textFormat: Text.PlainText
                    color: market.theme.cream
                    font.family: market.theme.displayFontFamily
                    font.pixelSize: 20
                    font.bold: true
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "marketConfirmDelivery"
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    text: market.currentCharacter ? qsTr("Deliver to %1").arg(market.characterName(market.currentCharacter))
                                                  : qsTr("No character available")
                    textFormat: Text.PlainText
                    color: market.theme.muted
                    font.pixelSize: 11
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    spacing: 10
                    Text {
                        text: qsTr("QUANTITY")
                        color: market.theme.placeholder
                        font.pixelSize: 9
                        font.bold: true
                    }
                    ComboBox {
                        id: quantitySelector
                        objectName: "marketPurchaseQuantitySelector"
                        Layout.preferredWidth: 120
                        Layout.preferredHeight: 32
                        leftPadding: 10
                        rightPadding: 28
                        hoverEnabled: true
                        visible: confirmation.options.length > 1
                        // The confirmation gives the keyboard focus back to
                        // the selector it had for an earlier item; hidden, it
                        // would still open its list on Space. Disabled, it
                        // leaves the focus to the confirmation.
                        enabled: confirmation.options.length > 1
                        model: confirmation.options
                        currentIndex: market.pendingPurchaseOptionIndex
                        displayText: qsTr("%1 items").arg(confirmation.option && confirmation.option.quantity !== undefined
                                                          ? confirmation.option.quantity : "")
                        onActivated: function(index) { market.pendingPurchaseOptionIndex = index }
                        background: Rectangle {
                            radius: market.theme.cornerRadius
                            color: quantitySelector.hovered ? market.theme.pineRaised : market.theme.pine
                            border.width: quantitySelector.activeFocus ? 2 : 1
                            border.color: quantitySelector.activeFocus ? market.theme.orange : market.theme.pineBorder
                        }
                        indicator: Text {
                            x: quantitySelector.width - width - 9
                            anchors.verticalCenter: parent.verticalCenter
                            text: quantitySelector.popup.visible ? "▴" : "▾"
                            color: market.theme.orange
                            font.pixelSize: 11
                            font.bold: true
                        }
                        contentItem: Text {
                            text: quantitySelector.displayText
                            color: market.theme.cream
                            font.pixelSize: 10
                            verticalAlignment: Text.AlignVCenter
                        }
                        delegate: ItemDelegate {
                            id: quantityEntry
                            required property var modelData
                            required property int index
                            objectName: "marketQuantityOption" + quantityEntry.index
                            width: quantitySelector.width
                            height: 30
                            highlighted: quantitySelector.highlightedIndex === quantityEntry.index
                            contentItem: Text {
                                text: qsTr("%1 items").arg(quantityEntry.modelData && quantityEntry.modelData.quantity !== undefined
                                                           ? quantityEntry.modelData.quantity : "")
                                font.pixelSize: 10
                                color: quantityEntry.highlighted ? market.theme.orange : market.theme.cream
                            }
                            background: Rectangle {
                                color: quantityEntry.highlighted ? market.theme.pineRaised : market.theme.pineDeep
                            }
                        }
                        popup: Popup {
                            y: quantitySelector.height + 3
                            width: quantitySelector.width
                            height: Math.min(quantityList.contentHeight + 2, 124)
                            padding: 1
                            contentItem: ListView {
                                id: quantityList
                                clip: true
                                model: quantitySelector.popup.visible ? quantitySelector.delegateModel : null
                                currentIndex: quantitySelector.highlightedIndex
                            }
                            background: Rectangle {
                                color: market.theme.pineDeep
                                border.width: 1
                                border.color: market.theme.pineBorder
                            }
                        }
                    }
                    Text {
                        objectName: "marketSingleQuantity"
                        visible: confirmation.options.length === 1
                        text: qsTr("%1 items").arg(confirmation.options.length === 1 && confirmation.options[0].quantity !== undefined
                                                   ? confirmation.options[0].quantity : "")
                        color: market.theme.cream
                        font.pixelSize: 11
                        font.bold: true
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "marketConfirmPrice"
                        text: confirmation.option ? qsTr("%1 COINS").arg(market.coins(confirmation.option.coinPrice)) : ""
                        color: market.theme.orange
                        font.pixelSize: 13
                        font.bold: true
                    }
                }
                Item { Layout.fillHeight: true }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    Layout.bottomMargin: 24
                    spacing: 10
                    Button {
                        id: cancelButton
                        objectName: "marketConfirmCancel"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 36
                        text: qsTr("CANCEL")
                        contentItem: Text {
                            text: cancelButton.text
                            color: market.theme.cream
                            font.pixelSize: 10
                            font.bold: true
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            radius: market.theme.cornerRadius
                            color: cancelButton.hovered ? market.theme.pineRaised : market.theme.pine
                            border.width: 1
                            border.color: market.theme.pineBorder
                        }
                        onClicked: confirmation.close()
                    }
                    Button {
                        id: confirmButton
                        objectName: "marketConfirmButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 36
                        text: qsTr("CONFIRM")
                        Accessible.name: qsTr("Confirm market purchase")
                        enabled: confirmation.option !== null && market.currentCharacter !== null && !market.orderBusy
                        contentItem: Text {
                            text: confirmButton.text
                            color: confirmButton.enabled ? market.theme.goldInk : market.theme.disabledText
                            font.pixelSize: 10
                            font.bold: true
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            radius: market.theme.cornerRadius
                            color: confirmButton.enabled ? market.theme.orange : market.theme.disabledSurface
                            border.width: confirmButton.enabled ? 0 : 1
                            border.color: market.theme.pineBorder
                        }
                        onClicked: {
                            var item = market.pendingPurchaseItem
                            var option = market.selectedPurchaseOption()
                            if (!item || !option)
                                return
                            market.contentController.purchaseMarketItem(item.id !== undefined ? String(item.id) : "",
                                                                        Number(option.quantity))
                            confirmation.close()
                        }
                    }
                }
            }
        }
    }
}
