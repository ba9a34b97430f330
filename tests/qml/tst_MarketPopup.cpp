/*
 * Operates the market popup by mouse, keyboard and direct calls of its QML functions, against a
 * model double that supplies the data and records what the popup asks of it. A test fills the
 * model, lets showMarket load the scene and open the popup, then reads items by object name and
 * compares the recorded calls. Fields of the model are set before the scene loads; a test that
 * replaces them afterwards has to emit the change signals itself. The double and the scene are
 * built anew for each row, while the default locale is shared by the process and is put back after
 * each one.
 */
#include <QAccessible>
#include <QLocale>
#include <QQmlContext>
#include <QTest>

#include "qml/ComponentFixture.h"
#include "qml/ContentModelDouble.h"
#include "qml/KeyboardFocus.h"
#include "support/BackendDouble.h"

// The window's palette and the parts of the window and the authentication
// service the market reads, as QML objects in the scene.
static const QByteArray scene = R"(
import QtQuick
import Halvern.Launcher
Item {
    QtObject {
        id: palette
        objectName: "windowDouble"
        readonly property color orange: "#0c70db"
        readonly property color goldInk: "#ffffff"
        readonly property color cream: "#ffffff"
        readonly property color muted: "#8cbbd2"
        readonly property color placeholder: "#8cbbd2"
        readonly property color pineDeep: "#2c2c2e"
        readonly property color pine: "#2d4b66"
        readonly property color pineRaised: "#37617c"
        readonly property color pineBorder: "#5593a8"
        readonly property color disabledSurface: "#37617c"
        readonly property color disabledText: "#8cbbd2"
        readonly property color windowInner: "#2d4b66"
        readonly property color bevelDark: "#000000"
        readonly property color bevelLight: "#ffffff"
        readonly property int cornerRadius: 2
        readonly property int frameOuterRadius: 4
        readonly property int frameInnerRadius: 2
        readonly property int frameSurfaceRadius: 1
        readonly property string displayFontFamily: "Arial"
        property int accountOpenings: 0
        function openAccount() { accountOpenings += 1 }
    }
    QtObject {
        id: auth
        objectName: "auth"
        property string selectedGameAccountUsername: "ranger"
        property bool authenticated: false
        property int selectedGameAccountId: 0
    }
    MarketPopup {
        objectName: "market"
        contentController: contentModel
        authController: auth
        hostWindow: palette
        theme: palette
    }
}
)";

// Qt Test calls init and cleanup around each data row, so no purchase, focus or selection carries
// over from one row to the next. A slot ending in _data supplies the rows of the slot with the
// same name.
class MarketPopupTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void offerPrice_data();
    void offerPrice();
    void coinFormat_data();
    void coinFormat();
    void openingLoads_data();
    void openingLoads();
    void charactersFollowTheSessionWhileOpen_data();
    void charactersFollowTheSessionWhileOpen();
    void purchase_data();
    void purchase();
    void refusedPurchaseRequests_data();
    void refusedPurchaseRequests();
    void escapeClearsThePendingItem();
    void marketAnswerDuringConfirmation_data();
    void marketAnswerDuringConfirmation();
    void hiddenQuantitySelectorTakesNoKeys_data();
    void hiddenQuantitySelectorTakesNoKeys();
    void confirmButtonKeepsNoFocusForTheNextItem_data();
    void confirmButtonKeepsNoFocusForTheNextItem();
    void classIcons_data();
    void classIcons();
    void messageIsShownAsWritten();
    void messageBesideTheItems_data();
    void messageBesideTheItems();
    void accessibleNames_data();
    void accessibleNames();
    void characterLabel_data();
    void characterLabel();
    void purchaseNeedsACharacterAndNoOrder_data();
    void purchaseNeedsACharacterAndNoOrder();
    void offers_data();
    void offers();
    void pickingACharacterSelectsIt();
    void changeAccountOpensTheAccountPopup();
    void manyItemsScrollInTwoRowsEach_data();
    void manyItemsScrollInTwoRowsEach();
    void tabbedBuyButtonComesIntoSight();

private:
    void showMarket();
    // Calls a function of the popup by name. The default argument, an invalid QVariant, stands for
    // "no argument".
    QVariant call(const char *function, const QVariant &argument = QVariant());

    // Declared in the order in which they are created. Members are destroyed in reverse, so even
    // without cleanup the QML engine would go before the model it refers to.
    std::unique_ptr<BackendDouble> m_backend;
    std::unique_ptr<ContentModelDouble> m_content;
    std::unique_ptr<ComponentFixture> m_fixture;
    // Belongs to the scene inside m_fixture, not to the test. It is looked up again after each
    // load and must not be used once the fixture is gone.
    QObject *m_market = nullptr;
};

// Builds a market item as the model would supply it. Each option costs 2.5 coins per piece, so
// quantities {1, 10} give options at 2.5 and 25 coins; tests derive their expected prices from
// that rate.
static QVariantMap item(const QString &id, const QVariant &purchaseEnabled, const QList<int> &quantities)
{
    QVariantList options;
    for (int quantity : quantities)
        options.append(QVariantMap{{QStringLiteral("quantity"), quantity}, {QStringLiteral("coinPrice"), quantity * 2.5}});
    QVariantMap map{{QStringLiteral("id"), id}, {QStringLiteral("name"), QStringLiteral("Item ") + id},
                    {QStringLiteral("coinPrice"), 2.5}, {QStringLiteral("purchaseOptions"), options}};
    // An invalid QVariant leaves the key out altogether, which lets a row test a missing
    // purchaseEnabled apart from one that is false.
    if (purchaseEnabled.isValid())
        map.insert(QStringLiteral("purchaseEnabled"), purchaseEnabled);
    return map;
}

// Prepares everything short of loading the scene, so that a test can still change the model. Each
// test starts with one character, Orla with id 7, already selected.
void MarketPopupTest::init()
{
    m_backend = std::make_unique<BackendDouble>();
    // The backend must be listening before its address is handed to the fixture below.
    QVERIFY(m_backend->listen());
    m_content = std::make_unique<ContentModelDouble>();
    m_content->marketCharacters = {QVariantMap{{QStringLiteral("characterId"), 7}, {QStringLiteral("name"), QStringLiteral("Orla")},
                                               {QStringLiteral("class"), 2}, {QStringLiteral("level"), 31}}};
    m_content->selectedMarketCharacterId = 7;
    m_fixture = std::make_unique<ComponentFixture>();
    m_fixture->useBackend(m_backend->url(), "install-7");
    // The scene binds contentModel by this name while it is being created, so the property has to
    // exist before the scene is loaded. The context does not take ownership; m_content keeps it.
    m_fixture->engine().rootContext()->setContextProperty(QStringLiteral("contentModel"), m_content.get());
}

void MarketPopupTest::cleanup()
{
    // The fixture goes first, because its engine and the loaded scene still refer to the model.
    m_fixture.reset();
    m_content.reset();
    m_backend.reset();
    // The default locale is global to the process. Without this, a test that chose French would
    // change the number format of the tests after it.
    QLocale::setDefault(QLocale::c());
}

// Loads the scene, finds the popup and waits until it has fully opened. The model must be filled
// before this call. Tests that need to act between loading and opening do these steps themselves.
void MarketPopupTest::showMarket()
{
    QVERIFY(m_fixture->show(scene));
    m_market = m_fixture->root()->findChild<QObject *>(QStringLiteral("market"));
    QVERIFY(m_market);
    QMetaObject::invokeMethod(m_market, "open");
    // "opened" becomes true when the opening transition has ended, so clicks made after this reach
    // items in their final place.
    QTRY_VERIFY(m_market->property("opened").toBool());
}

// QML functions without type annotations take and return QVariant, hence the QVariant types here.
// To pass null, a caller has to give QVariant::fromValue(nullptr): that one is valid, whereas an
// invalid QVariant selects the call without an argument.
QVariant MarketPopupTest::call(const char *function, const QVariant &argument)
{
    QVariant result;
    if (argument.isValid())
        QMetaObject::invokeMethod(m_market, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, argument));
    else
        QMetaObject::invokeMethod(m_market, function, Q_RETURN_ARG(QVariant, result));
    return result;
}

// Prices come in hundredths: 499 is shown as 4.99 and 1000 as 10.00, with two decimals even for a
// whole amount. The currency code is shown in capitals, and a missing one still leaves the space
// after the number.
void MarketPopupTest::offerPrice_data()
{
    QTest::addColumn<QVariantMap>("offer");
    QTest::addColumn<QString>("price");
    QTest::newRow("eur") << QVariantMap{{QStringLiteral("priceMinor"), 499}, {QStringLiteral("priceCurrency"), QStringLiteral("eur")}}
                         << QStringLiteral("4.99 EUR");
    QTest::newRow("whole") << QVariantMap{{QStringLiteral("priceMinor"), 1000}, {QStringLiteral("priceCurrency"), QStringLiteral("usd")}}
                           << QStringLiteral("10.00 USD");
    QTest::newRow("no currency") << QVariantMap{{QStringLiteral("priceMinor"), 499}} << QStringLiteral("4.99 ");
    QTest::newRow("nothing") << QVariantMap{} << QStringLiteral("0.00 ");
}

void MarketPopupTest::offerPrice()
{
    QFETCH(QVariantMap, offer);
    QFETCH(QString, price);
    // A point whatever the locale.
    QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
    showMarket();
    QCOMPARE(call("offerPrice", offer).toString(), price);
}

void MarketPopupTest::coinFormat_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("C") << QStringLiteral("C");
    QTest::newRow("fr_FR") << QStringLiteral("fr_FR");
    QTest::newRow("en_US") << QStringLiteral("en_US");
}

// Coin amounts, unlike the prices of offers, follow the locale. The expected texts are built with
// the same QLocale instead of being written out, since separators differ: 2.5 is "2.50" in en_US
// and "2,50" in fr_FR.
void MarketPopupTest::coinFormat()
{
    QFETCH(QString, locale);
    // Set before the popup is loaded, as a text already formatted would not be expected to follow
    // a later change of the default locale.
    QLocale::setDefault(QLocale(locale));
    m_content->marketCurrency = {{QStringLiteral("balance"), 1234.5},
                                 {QStringLiteral("offers"), QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("o1")},
                                                                                     {QStringLiteral("coinAmount"), 1500}}}}};
    m_content->marketItems = {item(QStringLiteral("a"), true, {1})};
    showMarket();
    QCOMPARE(m_fixture->item(QStringLiteral("marketBalance"))->property("text").toString(),
             QLocale(locale).toString(1234.5, 'f', 2));
    QCOMPARE(m_fixture->item(QStringLiteral("marketBuyButton0"))->property("text").toString(),
             QStringLiteral("BUY — %1 COINS").arg(QLocale(locale).toString(2.5, 'f', 2)));
    // Offers count coins as well: the same format, shown and spoken.
    const QString amount = QLocale(locale).toString(1500.0, 'f', 2);
    QQuickItem *offer = m_fixture->item(QStringLiteral("marketOffer0"));
    // Looked up beneath its offer, because this object name carries no index, unlike marketOffer0.
    QCOMPARE(ComponentFixture::find(offer, QStringLiteral("marketOfferAmount"))->property("text").toString(),
             QStringLiteral("BUY %1 COINS").arg(amount));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(offer);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Buy %1 Halvern Coins").arg(amount));
}

void MarketPopupTest::openingLoads_data()
{
    QTest::addColumn<bool>("itemsLoaded");
    QTest::newRow("no items yet") << false;
    QTest::newRow("items loaded") << true;
}

// Opening fetches the items just when there are none yet, but fetches the characters in both
// cases.
void MarketPopupTest::openingLoads()
{
    QFETCH(bool, itemsLoaded);
    if (itemsLoaded)
        m_content->marketItems = {item(QStringLiteral("a"), true, {1})};
    showMarket();
    // The count is exact, so a second, needless fetch on opening fails as well as a missing one.
    QCOMPARE(m_content->callsTo(QStringLiteral("refreshMarket")).size(), itemsLoaded ? 0 : 1);
    QCOMPARE(m_content->callsTo(QStringLiteral("refreshMarketCharacters")).size(), 1);
    // Focus may arrive after the popup has opened, so this waits for it instead of checking once.
    QTRY_VERIFY(m_fixture->item(QStringLiteral("marketCloseButton"))->hasActiveFocus());
}

// Session states, each a game account id: -1 signed out, 0 signed in with
// none selected yet, above 0 signed in with that one selected.
void MarketPopupTest::charactersFollowTheSessionWhileOpen_data()
{
    QTest::addColumn<int>("atOpening");
    QTest::addColumn<bool>("closeFirst");
    QTest::addColumn<QList<int>>("later");
    // Counts all fetches of the row, including the one made by opening the popup. A value of 1
    // therefore means that the later changes of session caused none.
    QTest::addColumn<int>("fetches");
    // Opening fetches once, signed out. Signing in with no game account selected adds nothing;
    // selecting account 12 brings the second fetch.
    QTest::newRow("session restored while open") << -1 << false << QList<int>{0, 12} << 2;
    QTest::newRow("game account loaded while open") << 0 << false << QList<int>{12} << 2;
    QTest::newRow("same session again") << 12 << false << QList<int>{12} << 1;
    // Leaving the session and returning to the same account counts as a new one: signing out and
    // state 0 add nothing, and account 12 is fetched again although it was the account at opening.
    QTest::newRow("signed out and in again") << 12 << false << QList<int>{-1, 0, 12} << 2;
    QTest::newRow("signed out only") << 12 << false << QList<int>{-1} << 1;
    // A closed popup does not follow the session, so the single fetch is the one from the opening.
    QTest::newRow("session restored after closing") << -1 << true << QList<int>{0, 12} << 1;
}

// Performs the steps of showMarket itself, because the state at opening has to be set after the
// scene exists and before the popup opens.
void MarketPopupTest::charactersFollowTheSessionWhileOpen()
{
    QFETCH(int, atOpening);
    QFETCH(bool, closeFirst);
    QFETCH(QList<int>, later);
    QFETCH(int, fetches);

    QVERIFY(m_fixture->show(scene));
    QObject *auth = m_fixture->root()->findChild<QObject *>(QStringLiteral("auth"));
    QVERIFY(auth);
    // Turns a state into the two properties of the authentication double. State -1 gives signed
    // out with id 0, 0 gives signed in with id 0, and 12 gives signed in with id 12.
    const auto enter = [auth](int state) {
        auth->setProperty("authenticated", state >= 0);
        auth->setProperty("selectedGameAccountId", qMax(state, 0));
    };
    enter(atOpening);
    m_market = m_fixture->root()->findChild<QObject *>(QStringLiteral("market"));
    QVERIFY(m_market);
    QMetaObject::invokeMethod(m_market, "open");
    QTRY_VERIFY(m_market->property("opened").toBool());
    if (closeFirst) {
        QMetaObject::invokeMethod(m_market, "close");
        // Waits until the popup has gone, not just been told to close; otherwise the changes below
        // could still meet a visible market.
        QTRY_VERIFY(!m_market->property("visible").toBool());
    }
    for (int state : later)
        enter(state);
    // Checked without waiting: the fetch has to follow directly from the property changes made
    // above.
    QCOMPARE(m_content->callsTo(QStringLiteral("refreshMarketCharacters")).size(), fetches);
}

void MarketPopupTest::purchase_data()
{
    QTest::addColumn<QList<int>>("quantities");
    // The index of the option to pick in the selector, or -1 to keep the one preselected, which is
    // the first.
    QTest::addColumn<int>("choose");
    QTest::addColumn<int>("sentQuantity");
    QTest::newRow("one option") << QList<int>{5} << -1 << 5;
    QTest::newRow("two options, the second") << QList<int>{1, 10} << 1 << 10;
    QTest::newRow("two options, the first") << QList<int>{1, 10} << -1 << 1;
}

// Follows a purchase from the buy button through the confirmation to the recorded order. An item
// with one option shows a plain label, one with several shows a selector, and the two are never
// visible together.
void MarketPopupTest::purchase()
{
    QFETCH(QList<int>, quantities);
    QFETCH(int, choose);
    QFETCH(int, sentQuantity);

    m_content->marketItems = {item(QStringLiteral("sword"), true, quantities)};
    showMarket();
    m_fixture->click(m_fixture->item(QStringLiteral("marketBuyButton0")));
    QObject *confirmation = m_market->findChild<QObject *>(QStringLiteral("marketPurchaseConfirmation"));
    QVERIFY(confirmation);
    QTRY_VERIFY(confirmation->property("opened").toBool());
    QQuickItem *selector = m_fixture->item(QStringLiteral("marketPurchaseQuantitySelector"));
    QCOMPARE(selector->isVisible(), quantities.size() > 1);
    QCOMPARE(m_fixture->item(QStringLiteral("marketSingleQuantity"))->isVisible(), quantities.size() == 1);
    QCOMPARE(m_fixture->item(QStringLiteral("marketConfirmDelivery"))->property("text").toString(), QStringLiteral("Deliver to Orla"));
    if (quantities.size() == 1)
        QCOMPARE(m_fixture->item(QStringLiteral("marketSingleQuantity"))->property("text").toString(), QStringLiteral("5 items"));
    else
        QCOMPARE(selector->property("displayText").toString(), QStringLiteral("1 items"));

    if (choose >= 0) {
        m_fixture->click(selector);
        QQuickItem *entry = nullptr;
        // The entry may not exist until the list has opened, so the lookup is repeated until it
        // yields something. The inner parentheses make the assignment the value being tested.
        QTRY_VERIFY((entry = m_fixture->item(QStringLiteral("marketQuantityOption%1").arg(choose))));
        m_fixture->click(entry);
        QTRY_COMPARE(m_market->property("pendingPurchaseOptionIndex").toInt(), choose);
    }
    // The price shown is that of the chosen option, not the item's own: for quantity 10 it is 10 *
    // 2.5, so 25 with two decimals.
    QCOMPARE(m_fixture->item(QStringLiteral("marketConfirmPrice"))->property("text").toString(),
             QStringLiteral("%1 COINS").arg(QLocale().toString(sentQuantity * 2.5, 'f', 2)));
    m_fixture->click(m_fixture->item(QStringLiteral("marketConfirmButton")));
    const auto calls = m_content->callsTo(QStringLiteral("purchaseMarketItem"));
    // Exactly one order may be recorded, made of the item's id and the quantity. The quantity is
    // sent, not the index: picking option 1 of {1, 10} sends 10.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().value(0).toString(), QStringLiteral("sword"));
    QCOMPARE(calls.first().value(1).toInt(), sentQuantity);
    QTRY_VERIFY(!confirmation->property("visible").toBool());
    // An absent item may reach C++ as a null inside the QVariant, as an invalid QVariant or as an
    // empty map, and all of these count as cleared.
    QVERIFY(m_market->property("pendingPurchaseItem").value<QVariant>().isNull()
            || !m_market->property("pendingPurchaseItem").isValid()
            || m_market->property("pendingPurchaseItem").toMap().isEmpty());
    // With no pending item there is no selected option either, so nothing is left over for the
    // next confirmation.
    QVERIFY(call("selectedPurchaseOption").isNull());
}

void MarketPopupTest::refusedPurchaseRequests_data()
{
    QTest::addColumn<QVariantMap>("candidate");
    QTest::addColumn<QString>("buttonText");
    QTest::newRow("not purchasable") << item(QStringLiteral("a"), false, {1}) << QStringLiteral("COMING SOON");
    QTest::newRow("purchaseEnabled missing") << item(QStringLiteral("a"), QVariant(), {1}) << QStringLiteral("COMING SOON");
    // purchaseEnabled has to be the boolean true. The string "true" would count as true in a loose
    // JavaScript test and still must not enable the purchase.
    QTest::newRow("purchaseEnabled a string") << item(QStringLiteral("a"), QStringLiteral("true"), {1}) << QStringLiteral("COMING SOON");
    // Purchasable but without options, there is no quantity to order, so the request is refused.
    // This row does not check the button's text.
    QTest::newRow("no options") << item(QStringLiteral("a"), true, {}) << QString();
}

void MarketPopupTest::refusedPurchaseRequests()
{
    QFETCH(QVariantMap, candidate);
    QFETCH(QString, buttonText);
    m_content->marketItems = {candidate};
    showMarket();
    if (!buttonText.isEmpty()) {
        QQuickItem *button = m_fixture->item(QStringLiteral("marketBuyButton0"));
        QCOMPARE(button->property("text").toString(), buttonText);
        QVERIFY(!button->isEnabled());
    }
    // A disabled button cannot pass a click on, so the function behind it is called directly to
    // show that it refuses the item by itself.
    call("requestMarketPurchase", candidate);
    QObject *confirmation = m_market->findChild<QObject *>(QStringLiteral("marketPurchaseConfirmation"));
    // No wait is needed, because opening a popup makes it visible at once. A request that was
    // accepted would show here.
    QVERIFY(!confirmation->property("visible").toBool());
    QVERIFY(m_market->property("pendingPurchaseItem").toMap().isEmpty());
}

// Cancelling by keyboard has to undo the whole request: Escape closes the confirmation but not the
// market beneath it, clears the pending item and sends no order.
void MarketPopupTest::escapeClearsThePendingItem()
{
    const QVariantMap sword = item(QStringLiteral("sword"), true, {1, 10});
    m_content->marketItems = {sword};
    showMarket();
    call("requestMarketPurchase", sword);
    QObject *confirmation = m_market->findChild<QObject *>(QStringLiteral("marketPurchaseConfirmation"));
    QTRY_VERIFY(confirmation->property("opened").toBool());
    // Shows first that the item was pending, so that finding it empty after Escape means
    // something.
    QCOMPARE(m_market->property("pendingPurchaseItem").toMap().value(QStringLiteral("id")).toString(), QStringLiteral("sword"));
    QTest::keyClick(&m_fixture->view(), Qt::Key_Escape);
    QTRY_VERIFY(!confirmation->property("visible").toBool());
    QVERIFY(m_market->property("pendingPurchaseItem").toMap().isEmpty());
    QVERIFY(m_market->property("opened").toBool());
    QVERIFY(call("selectedPurchaseOption").isNull());
    QVERIFY(m_content->callsTo(QStringLiteral("purchaseMarketItem")).isEmpty());
}

// Takes the map by value and returns the changed copy, so the original can be used again for other
// rows.
static QVariantMap withKey(QVariantMap map, const QString &key, const QVariant &value)
{
    map.insert(key, value);
    return map;
}

void MarketPopupTest::marketAnswerDuringConfirmation_data()
{
    const QVariantMap shield = item(QStringLiteral("shield"), true, {1});
    const QVariantMap sword = item(QStringLiteral("sword"), true, {1, 10});
    // Just the option shown in the confirmation changes: one piece goes from 2.5 to 400 coins,
    // while ten stay at 25. The item's own coinPrice stays too, so the options themselves have to
    // be compared.
    const QVariantList dearerOptions{QVariantMap{{QStringLiteral("quantity"), 1}, {QStringLiteral("coinPrice"), 400}},
                                     QVariantMap{{QStringLiteral("quantity"), 10}, {QStringLiteral("coinPrice"), 25}}};
    QTest::addColumn<QVariantList>("answer");
    QTest::addColumn<bool>("stillOffered");
    QTest::newRow("same terms") << QVariantList{shield, sword} << true;
    // The sword moves from second to first place. The confirmation must therefore find its item
    // again by id, not by position, and must ignore the changed price of the shield.
    QTest::newRow("same terms, other order, another item changed")
        << QVariantList{sword, withKey(shield, QStringLiteral("coinPrice"), 99)} << true;
    // A description is not part of the terms, so a change to it leaves the confirmation open.
    QTest::newRow("same terms, other description")
        << QVariantList{shield, withKey(sword, QStringLiteral("description"), QStringLiteral("Sharper"))} << true;
    QTest::newRow("dearer") << QVariantList{shield, withKey(sword, QStringLiteral("purchaseOptions"), dearerOptions)} << false;
    // One piece still costs 2.5 coins, and yet the confirmation has to close: the whole list of
    // options counts, since the selector offers all of it.
    QTest::newRow("other quantities") << QVariantList{shield, item(QStringLiteral("sword"), true, {1, 5})} << false;
    QTest::newRow("renamed") << QVariantList{shield, withKey(sword, QStringLiteral("name"), QStringLiteral("Rusty sword"))} << false;
    QTest::newRow("no longer purchasable") << QVariantList{shield, item(QStringLiteral("sword"), false, {1, 10})} << false;
    QTest::newRow("withdrawn") << QVariantList{shield} << false;
}

// A market answer that comes while the player confirms a purchase (a
// refresh clicked just before the buy button, a payment callback): the
// order names only the item and the quantity, so the confirmation may stay
// only while the market still offers that item on the terms it shows.
void MarketPopupTest::marketAnswerDuringConfirmation()
{
    QFETCH(QVariantList, answer);
    QFETCH(bool, stillOffered);

    m_content->marketItems = {item(QStringLiteral("shield"), true, {1}), item(QStringLiteral("sword"), true, {1, 10})};
    showMarket();
    // The sword is the second item, so its button has index 1. The first option is preselected,
    // which gives the price of 2.5 checked below.
    m_fixture->click(m_fixture->item(QStringLiteral("marketBuyButton1")));
    QObject *confirmation = m_market->findChild<QObject *>(QStringLiteral("marketPurchaseConfirmation"));
    QVERIFY(confirmation);
    QTRY_VERIFY(confirmation->property("opened").toBool());
    QQuickItem *price = m_fixture->item(QStringLiteral("marketConfirmPrice"));
    QCOMPARE(price->property("text").toString(), QStringLiteral("%1 COINS").arg(QLocale().toString(2.5, 'f', 2)));

    // The double does not announce a changed field by itself. The new list must be in place before
    // the signals go out, as the popup reads it in response to them.
    m_content->marketItems = answer;
    Q_EMIT m_content->marketItemsChanged();
    Q_EMIT m_content->marketChanged();

    if (stillOffered) {
        // Checked at once: the confirmation has to stay, not close and open again. The order that
        // follows shows that it still works after the new answer.
        QVERIFY(confirmation->property("visible").toBool());
        m_fixture->click(m_fixture->item(QStringLiteral("marketConfirmButton")));
        const auto calls = m_content->callsTo(QStringLiteral("purchaseMarketItem"));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().value(0).toString(), QStringLiteral("sword"));
        QCOMPARE(calls.first().value(1).toInt(), 1);
    } else {
        // The confirmation may take a moment to close. After that the market is still open,
        // nothing is pending and no order has been sent.
        QTRY_VERIFY(!confirmation->property("visible").toBool());
        QVERIFY(m_market->property("pendingPurchaseItem").toMap().isEmpty());
        QVERIFY(m_market->property("opened").toBool());
        QVERIFY(call("selectedPurchaseOption").isNull());
        QVERIFY(m_content->callsTo(QStringLiteral("purchaseMarketItem")).isEmpty());
    }
}

void MarketPopupTest::hiddenQuantitySelectorTakesNoKeys_data()
{
    QTest::addColumn<bool>("byMouse");
    QTest::newRow("quantity chosen by mouse") << true;
    QTest::newRow("selector reached with Tab") << false;
}

// The quantity selector of an item sold several ways keeps the keyboard
// focus within the confirmation; the next item, sold one way, hides it.
void MarketPopupTest::hiddenQuantitySelectorTakesNoKeys()
{
    // Both rows bring the focus to the selector in different ways, cancel with Escape, and then
    // open the confirmation for an item that hides the selector.
    QFETCH(bool, byMouse);

    m_content->marketItems = {item(QStringLiteral("sword"), true, {1, 10}), item(QStringLiteral("shield"), true, {5})};
    showMarket();
    QObject *confirmation = m_market->findChild<QObject *>(QStringLiteral("marketPurchaseConfirmation"));
    m_fixture->click(m_fixture->item(QStringLiteral("marketBuyButton0")));
    QTRY_VERIFY(confirmation->property("opened").toBool());
    QQuickItem *selector = m_fixture->item(QStringLiteral("marketPurchaseQuantitySelector"));
    // The drop-down list is a popup of its own, held in the selector's "popup" property, so its
    // visibility has to be asked apart from the selector's.
    QObject *list = selector->property("popup").value<QObject *>();
    QVERIFY(list);
    if (byMouse) {
        m_fixture->click(selector);
        QQuickItem *entry = nullptr;
        // The entry must be visible as well as present, since an item of a list can exist before
        // the list is shown.
        QTRY_VERIFY((entry = m_fixture->item(QStringLiteral("marketQuantityOption1"))) && entry->isVisible());
        m_fixture->click(entry);
        QTRY_COMPARE(m_market->property("pendingPurchaseOptionIndex").toInt(), 1);
        // While the list is open, Escape would close the list instead of the confirmation, so the
        // test waits until it has gone.
        QTRY_VERIFY(!list->property("visible").toBool());
    } else {
        // A single Tab from the freshly opened confirmation has to reach the selector.
        QTest::keyClick(&m_fixture->view(), Qt::Key_Tab);
    }
    // The precondition of the whole test: without the focus on the selector here, the second half
    // would prove nothing.
    QTRY_VERIFY(selector->hasActiveFocus());
    QTest::keyClick(&m_fixture->view(), Qt::Key_Escape);
    QTRY_VERIFY(!confirmation->property("visible").toBool());

    m_fixture->click(m_fixture->item(QStringLiteral("marketBuyButton1")));
    QTRY_VERIFY(confirmation->property("opened").toBool());
    QCOMPARE(m_market->property("pendingPurchaseItem").toMap().value(QStringLiteral("id")).toString(),
             QStringLiteral("shield"));
    QVERIFY(!selector->isVisible());
    QVERIFY(m_fixture->item(QStringLiteral("marketSingleQuantity"))->isVisible());
    // The hidden selector would open its drop-down list on Space.
    QTest::keyClick(&m_fixture->view(), Qt::Key_Space);
    QVERIFY(!list->property("visible").toBool());
    QVERIFY(confirmation->property("visible").toBool());
    // In the mouse row the index was 1 before. The shield has a single option, so an index left
    // over would point past the end of its options.
    QCOMPARE(m_market->property("pendingPurchaseOptionIndex").toInt(), 0);
    QVERIFY(!selector->hasActiveFocus());
    // Tab still reaches the confirmation's buttons.
    QQuickItem *cancel = m_fixture->item(QStringLiteral("marketConfirmCancel"));
    QVERIFY(tabTo(&m_fixture->view(), cancel, 4));
}

void MarketPopupTest::confirmButtonKeepsNoFocusForTheNextItem_data()
{
    QTest::addColumn<bool>("byKeys");
    QTest::newRow("confirmed with Tab and Space") << true;
    QTest::newRow("confirmed by mouse") << false;
}

// The confirmation closes with its purchase; shown again for the next item,
// it must not have the focus on its confirm button, which Space would press.
void MarketPopupTest::confirmButtonKeepsNoFocusForTheNextItem()
{
    // The confirmation closes after the order whichever way the button was pressed, but only with
    // keys is the focus certain to have been moved there by Tab.
    QFETCH(bool, byKeys);

    m_content->marketItems = {item(QStringLiteral("sword"), true, {1}), item(QStringLiteral("shield"), true, {5})};
    showMarket();
    QObject *confirmation = m_market->findChild<QObject *>(QStringLiteral("marketPurchaseConfirmation"));
    m_fixture->click(m_fixture->item(QStringLiteral("marketBuyButton0")));
    QTRY_VERIFY(confirmation->property("opened").toBool());
    QQuickItem *confirm = m_fixture->item(QStringLiteral("marketConfirmButton"));
    QVERIFY(confirm);
    if (byKeys) {
        QVERIFY(tabTo(&m_fixture->view(), confirm, 4));
        QTest::keyClick(&m_fixture->view(), Qt::Key_Space);
    } else {
        m_fixture->click(confirm);
    }
    // This single order is the base for the count below, which must still be 1 after Space is
    // pressed over the next item.
    QCOMPARE(m_content->callsTo(QStringLiteral("purchaseMarketItem")).size(), 1);
    QTRY_VERIFY(!confirmation->property("visible").toBool());

    m_fixture->click(m_fixture->item(QStringLiteral("marketBuyButton1")));
    QTRY_VERIFY(confirmation->property("opened").toBool());
    // Pressed before any Tab: a focus left on the confirm button would buy the shield without the
    // player having chosen the button.
    QTest::keyClick(&m_fixture->view(), Qt::Key_Space);
    QCOMPARE(m_content->callsTo(QStringLiteral("purchaseMarketItem")).size(), 1);
    // The confirmation also has to stay open, so Space neither buys nor cancels.
    QVERIFY(confirmation->property("visible").toBool());
    QVERIFY(!confirm->hasActiveFocus());
    // The player can still move to it and buy.
    QVERIFY(tabTo(&m_fixture->view(), confirm, 4));
    QTest::keyClick(&m_fixture->view(), Qt::Key_Space);
    const auto calls = m_content->callsTo(QStringLiteral("purchaseMarketItem"));
    // Two orders in all, and the last is for the shield, so the second confirmation did not send
    // the earlier item again.
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.last().value(0).toString(), QStringLiteral("shield"));
}

// The rows stand at the edges of the range: 0 and 3 still have an icon, while -1, 4 and a missing
// class yield no address.
void MarketPopupTest::classIcons_data()
{
    QTest::addColumn<QVariant>("characterClass");
    QTest::addColumn<QString>("url");
    QTest::newRow("0") << QVariant(0) << QStringLiteral("qrc:/assets/classes/class_0.png");
    QTest::newRow("3") << QVariant(3) << QStringLiteral("qrc:/assets/classes/class_3.png");
    QTest::newRow("4") << QVariant(4) << QString();
    QTest::newRow("-1") << QVariant(-1) << QString();
    QTest::newRow("missing") << QVariant() << QString();
}

void MarketPopupTest::classIcons()
{
    QFETCH(QVariant, characterClass);
    QFETCH(QString, url);
    showMarket();
    // A missing class is passed as null. Handing over the invalid QVariant would make call() leave
    // the argument out instead.
    QCOMPARE(call("classIconUrl", characterClass.isValid() ? characterClass : QVariant::fromValue(nullptr)).toString(), url);
}

// The message is an image tag that points to the backend double. Shown as rich text, it would make
// the popup fetch the image, so the absence of requests is a second sign, besides the text format,
// that the markup is not interpreted.
void MarketPopupTest::messageIsShownAsWritten()
{
    const QString markup = QStringLiteral("<img src=\"%1\">").arg(m_backend->url(QStringLiteral("/tracker.png")).toString());
    m_content->marketMessage = markup;
    showMarket();
    QQuickItem *empty = m_fixture->item(QStringLiteral("marketEmptyState"));
    QCOMPARE(empty->property("text").toString(), markup);
    QCOMPARE(empty->property("textFormat").toInt(), 0);
    // Gives a request that was started time to arrive; checking at once could miss it.
    m_fixture->settle();
    QCOMPARE(m_backend->requests().size(), 0);
}

void MarketPopupTest::messageBesideTheItems_data()
{
    QTest::addColumn<bool>("items");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("footer");
    QTest::addColumn<QString>("emptyState");

    const QString refused = QStringLiteral("You do not have enough Halvern Coins for this item.");
    const QString note = QStringLiteral("Paid currency checkout is not configured yet.");
    // With items on show the empty state is hidden, so the message has to take the place of the
    // standing note in the footer.
    QTest::newRow("items and a message") << true << refused << refused << QString();
    QTest::newRow("items alone") << true << QString() << note << QString();
    // Without items the message appears in the empty state, and the footer keeps its standing note
    // instead of repeating it.
    QTest::newRow("a message alone") << false << refused << note << refused;
    const QString markup = QStringLiteral("<b>bold</b>");
    QTest::newRow("markup, as written") << true << markup << markup << QString();
}

void MarketPopupTest::messageBesideTheItems()
{
    QFETCH(bool, items);
    QFETCH(QString, message);
    QFETCH(QString, footer);
    QFETCH(QString, emptyState);

    if (items)
        m_content->marketItems = {item(QStringLiteral("a"), true, {1})};
    m_content->marketMessage = message;
    showMarket();
    QQuickItem *note = m_fixture->item(QStringLiteral("marketFooterNote"));
    QCOMPARE(note->property("text").toString(), footer);
    QCOMPARE(note->property("textFormat").toInt(), 0); // Text.PlainText
    QQuickItem *empty = m_fixture->item(QStringLiteral("marketEmptyState"));
    QCOMPARE(empty->isVisible(), !items);
    // The text of the empty state matters just when it is visible, so the rows with items do not
    // compare it.
    if (!items)
        QCOMPARE(empty->property("text").toString(), emptyState);
}

void MarketPopupTest::accessibleNames_data()
{
    QTest::addColumn<bool>("french");
    QTest::addColumn<QString>("locale");
    // The names stand in the order of the object names listed in the test, with which they are
    // paired by position. A change to one list needs the same change to the other.
    QTest::addColumn<QStringList>("names");
    // The coin amount in the system locale's coin format.
    QTest::newRow("en") << false << QStringLiteral("en_US")
                        << QStringList{QStringLiteral("Close market"), QStringLiteral("Refresh market balance"),
                                       QStringLiteral("Buy 500.00 Halvern Coins"), QStringLiteral("Market item: Item a"),
                                       QStringLiteral("Orla  -  class 2  -  Lv. 31")};
    QTest::newRow("fr") << true << QStringLiteral("fr_FR")
                        << QStringList{QStringLiteral("Fermer le marché"), QStringLiteral("Actualiser le solde du marché"),
                                       QStringLiteral("Acheter 500,00 Halvern Coins"), QStringLiteral("Objet du marché : Item a"),
                                       QStringLiteral("Orla  -  classe 2  -  Niv. 31")};
}

void MarketPopupTest::accessibleNames()
{
    QFETCH(bool, french);
    QFETCH(QString, locale);
    QFETCH(QStringList, names);
    // The locale and the interface language are set apart, and the names need both: the words come
    // from the translation, while "500.00" or "500,00" comes from the locale.
    QLocale::setDefault(QLocale(locale));
    m_content->marketCurrency = {{QStringLiteral("offers"), QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("o1")},
                                                                                    {QStringLiteral("coinAmount"), 500}}}}};
    m_content->marketItems = {item(QStringLiteral("a"), true, {1})};
    // Comes before the scene is loaded, so the texts are in the chosen language from the start.
    m_fixture->setFrench(french);
    showMarket();
    const QStringList objects{QStringLiteral("marketCloseButton"), QStringLiteral("marketRefreshButton"),
                              QStringLiteral("marketOffer0"), QStringLiteral("marketBuyButton0"), QStringLiteral("marketCharacterBox")};
    for (int i = 0; i < objects.size(); ++i) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(m_fixture->item(objects.at(i)));
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), names.at(i));
    }
}

// Builds a character as the model supplies it. As in item(), an invalid QVariant leaves its key
// out, so that a row can test a missing value.
static QVariantMap character(int id, const QVariant &name, const QVariant &characterClass, const QVariant &level)
{
    QVariantMap map{{QStringLiteral("characterId"), id}};
    if (name.isValid())
        map.insert(QStringLiteral("name"), name);
    if (characterClass.isValid())
        map.insert(QStringLiteral("class"), characterClass);
    if (level.isValid())
        map.insert(QStringLiteral("level"), level);
    return map;
}

void MarketPopupTest::characterLabel_data()
{
    QTest::addColumn<QVariant>("candidate");
    QTest::addColumn<QString>("label");
    QTest::newRow("whole") << QVariant(character(7, QStringLiteral("Orla"), 2, 31))
                           << QStringLiteral("Orla  -  class 2  -  Lv. 31");
    // A missing level is shown as 0 instead of leaving the label incomplete.
    QTest::newRow("no level") << QVariant(character(7, QStringLiteral("Orla"), 2, QVariant()))
                              << QStringLiteral("Orla  -  class 2  -  Lv. 0");
    // A name is the player's own text: its percent signs are not places.
    QTest::newRow("name holding %2") << QVariant(character(7, QStringLiteral("Or%2la"), 2, 31))
                                     << QStringLiteral("Or%2la  -  class 2  -  Lv. 31");
    // The name holds the markers of the first and third place. Filling the label one value at a
    // time would put the class or the level into the name; all the values have to go in together.
    QTest::newRow("name holding %1 and %3") << QVariant(character(7, QStringLiteral("%3%1"), 0, 5))
                                            << QStringLiteral("%3%1  -  class 0  -  Lv. 5");
    // A valid QVariant holding null, so that call() passes it on as an argument.
    QTest::newRow("no character") << QVariant::fromValue(nullptr) << QStringLiteral("No character available");
}

void MarketPopupTest::characterLabel()
{
    QFETCH(QVariant, candidate);
    QFETCH(QString, label);
    showMarket();
    QCOMPARE(call("marketCharacterLabel", candidate).toString(), label);
}

// Buying needs a character and no running order, and either failing is enough to disable it. The
// delivery line depends on the character alone, so it still names Orla while an order runs.
void MarketPopupTest::purchaseNeedsACharacterAndNoOrder_data()
{
    QTest::addColumn<bool>("withCharacter");
    QTest::addColumn<bool>("orderBusy");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("delivery");
    QTest::newRow("character, no order") << true << false << true << QStringLiteral("Deliver to Orla");
    QTest::newRow("no character") << false << false << false << QStringLiteral("No character available");
    QTest::newRow("order running") << true << true << false << QStringLiteral("Deliver to Orla");
}

void MarketPopupTest::purchaseNeedsACharacterAndNoOrder()
{
    QFETCH(bool, withCharacter);
    QFETCH(bool, orderBusy);
    QFETCH(bool, enabled);
    QFETCH(QString, delivery);

    if (!withCharacter) {
        // The list and the selected id are reset together, so that the selection does not name a
        // character that is no longer there.
        m_content->marketCharacters.clear();
        m_content->selectedMarketCharacterId = 0;
    }
    m_content->marketOrderBusy = orderBusy;
    const QVariantMap sword = item(QStringLiteral("sword"), true, {1});
    m_content->marketItems = {sword};
    showMarket();

    QQuickItem *box = m_fixture->item(QStringLiteral("marketCharacterBox"));
    QCOMPARE(box->isEnabled(), enabled);
    QCOMPARE(box->property("displayText").toString(),
             withCharacter ? QStringLiteral("Orla  -  class 2  -  Lv. 31") : QStringLiteral("No character available"));
    QQuickItem *buy = m_fixture->item(QStringLiteral("marketBuyButton0"));
    QCOMPARE(buy->isEnabled(), enabled);
    // Where purchases are disabled this click has to do nothing; where they are enabled it opens
    // the confirmation already, and the direct call below asks for the same item again.
    m_fixture->click(buy);

    // The confirmation, opened by the function the buy button calls, does
    // not send either.
    call("requestMarketPurchase", sword);
    QObject *confirmation = m_market->findChild<QObject *>(QStringLiteral("marketPurchaseConfirmation"));
    QTRY_VERIFY(confirmation->property("opened").toBool());
    QCOMPARE(m_fixture->item(QStringLiteral("marketConfirmDelivery"))->property("text").toString(), delivery);
    QQuickItem *confirm = m_fixture->item(QStringLiteral("marketConfirmButton"));
    // The condition is tested a second time here, since an order could begin or the character
    // vanish after the confirmation has opened.
    QCOMPARE(confirm->isEnabled(), enabled);
    m_fixture->click(confirm);
    // The final count covers both clicks and the direct call: one order in the enabled row, none
    // in the others.
    QCOMPARE(m_content->callsTo(QStringLiteral("purchaseMarketItem")).size(), enabled ? 1 : 0);
}

// As with purchaseEnabled, just the boolean true enables checkout. A running checkout disables the
// offers but keeps the note about crediting, because payment is still configured.
void MarketPopupTest::offers_data()
{
    QTest::addColumn<QVariant>("checkoutEnabled");
    QTest::addColumn<bool>("checkoutBusy");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("note");
    const QString credited = QStringLiteral("Coins are credited only after the payment provider confirms payment.");
    const QString notConfigured = QStringLiteral("Paid currency checkout is not configured yet.");
    QTest::newRow("enabled") << QVariant(true) << false << true << credited;
    QTest::newRow("checkout running") << QVariant(true) << true << false << credited;
    QTest::newRow("disabled") << QVariant(false) << false << false << notConfigured;
    QTest::newRow("missing") << QVariant() << false << false << notConfigured;
    QTest::newRow("a string") << QVariant(QStringLiteral("true")) << false << false << notConfigured;
}

void MarketPopupTest::offers()
{
    QFETCH(QVariant, checkoutEnabled);
    QFETCH(bool, checkoutBusy);
    QFETCH(bool, enabled);
    QFETCH(QString, note);

    QVariantList offers;
    // Two offers that differ in their id alone, so that the id recorded later tells which of them
    // was clicked.
    for (const char *id : {"small", "large"})
        offers.append(QVariantMap{{QStringLiteral("id"), QString::fromLatin1(id)}, {QStringLiteral("coinAmount"), 100},
                                  {QStringLiteral("priceMinor"), 499}, {QStringLiteral("priceCurrency"), QStringLiteral("eur")}});
    m_content->marketCurrency = {{QStringLiteral("offers"), offers}};
    // For the row with a missing value the key is left out of the map, not stored as an empty one.
    if (checkoutEnabled.isValid())
        m_content->marketCurrency.insert(QStringLiteral("checkoutEnabled"), checkoutEnabled);
    m_content->marketCheckoutBusy = checkoutBusy;
    showMarket();

    QCOMPARE(m_fixture->item(QStringLiteral("marketFooterNote"))->property("text").toString(), note);
    for (int i = 0; i < offers.size(); ++i)
        QCOMPARE(m_fixture->item(QStringLiteral("marketOffer%1").arg(i))->isEnabled(), enabled);
    // The second offer is clicked, so a popup that always passed on the first one would fail.
    m_fixture->click(m_fixture->item(QStringLiteral("marketOffer1")));
    const auto checkouts = m_content->callsTo(QStringLiteral("startMarketCurrencyCheckout"));
    QCOMPARE(checkouts.size(), enabled ? 1 : 0);
    if (enabled)
        QCOMPARE(checkouts.first().value(0).toString(), QStringLiteral("large"));
    // The checkout runs outside: the market stays open.
    QVERIFY(m_market->property("opened").toBool());
}

void MarketPopupTest::pickingACharacterSelectsIt()
{
    // Joins Orla as the second character. Its id, 12, differs from its position, 1, so that the
    // two cannot be mistaken for one another below.
    m_content->marketCharacters.append(character(12, QStringLiteral("Brann"), 1, 4));
    m_content->marketItems = {item(QStringLiteral("a"), true, {1})};
    showMarket();
    QQuickItem *box = m_fixture->item(QStringLiteral("marketCharacterBox"));
    QCOMPARE(box->property("currentIndex").toInt(), 0);
    m_fixture->click(box);
    QQuickItem *entry = nullptr;
    // As with the quantities, the entry may appear only after the list has opened, hence the
    // repeated lookup.
    QTRY_VERIFY((entry = m_fixture->item(QStringLiteral("marketCharacterOption1"))));
    m_fixture->click(entry);
    const auto selections = m_content->callsTo(QStringLiteral("selectMarketCharacter"));
    QCOMPARE(selections.size(), 1);
    // The id of the character is sent, not the index of the entry.
    QCOMPARE(selections.first().value(0).toInt(), 12);
    QCOMPARE(box->property("displayText").toString(), QStringLiteral("Brann  -  class 1  -  Lv. 4"));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(box);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Brann  -  class 1  -  Lv. 4"));
    // The purchase goes to the character picked.
    call("requestMarketPurchase", m_content->marketItems.first());
    QTRY_VERIFY(m_fixture->item(QStringLiteral("marketConfirmDelivery"))->isVisible());
    QCOMPARE(m_fixture->item(QStringLiteral("marketConfirmDelivery"))->property("text").toString(),
             QStringLiteral("Deliver to Brann"));
}

// The window double counts calls of its openAccount function. Exactly one call is expected, and
// the market has to close so that it does not stay over the account popup.
void MarketPopupTest::changeAccountOpensTheAccountPopup()
{
    showMarket();
    QObject *window = m_fixture->root()->findChild<QObject *>(QStringLiteral("windowDouble"));
    QVERIFY(window);
    m_fixture->click(m_fixture->item(QStringLiteral("marketChangeAccountButton")));
    QTRY_VERIFY(!m_market->property("visible").toBool());
    QCOMPARE(window->property("accountOpenings").toInt(), 1);
}

// The content holds at least two rows, and beyond that one row for each three items begun: 1 item
// gives 2 rows, 7 give 3 and 12 give 4.
void MarketPopupTest::manyItemsScrollInTwoRowsEach_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rows");
    QTest::newRow("one") << 1 << 2;
    QTest::newRow("seven") << 7 << 3;
    QTest::newRow("twelve") << 12 << 4;
}

// The grid shows two rows of three; more items make it scroll, and its
// height never feeds back into the size it is given.
void MarketPopupTest::manyItemsScrollInTwoRowsEach()
{
    QFETCH(int, count);
    QFETCH(int, rows);

    // Set before loading, so that any warning naming the popup's file fails the row, such as the
    // one Qt prints when a binding depends on itself.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("MarketPopup\\.qml")));
    for (int i = 0; i < count; ++i)
        m_content->marketItems.append(item(QString::number(i), true, {1}));
    showMarket();
    m_fixture->settle();
    QObject *grid = m_fixture->item(QStringLiteral("marketItemGrid"));
    QVERIFY(grid);
    const int cellHeight = grid->property("cellHeight").toInt();
    // Two rows share the available height, rounded down to whole pixels: a height of 401 gives
    // cells of 200.
    QCOMPARE(cellHeight, int(grid->property("availableHeight").toReal() / 2));
    // Derived from the row count alone. For a single item the content is still two cells high and
    // does not shrink to one.
    QCOMPARE(grid->property("contentHeight").toReal(), qreal(rows * cellHeight));
}

// More items than the two rows shown: Tab brings each buy button it reaches
// into sight, down and back up, so that Space buys what the player sees.
void MarketPopupTest::tabbedBuyButtonComesIntoSight()
{
    for (int i = 0; i < 12; ++i)
        m_content->marketItems.append(item(QString::number(i), true, {1}));
    showMarket();
    auto *grid = m_fixture->item(QStringLiteral("marketItemGrid"));
    QVERIFY(grid);
    const auto inSight = [grid](QQuickItem *button) {
        // The button's rectangle is brought into the grid's coordinates, where the visible part
        // runs from 0, 0 to its width and height. contains() asks for the whole rectangle, so a
        // button cut off at the edge is not in sight.
        return QRectF(0, 0, grid->width(), grid->height()).contains(button->mapRectToItem(grid, button->boundingRect()));
    };
    QQuickItem *first = m_fixture->item(QStringLiteral("marketBuyButton0"));
    QQuickItem *last = m_fixture->item(QStringLiteral("marketBuyButton11"));
    QVERIFY(first && last);
    m_fixture->settle();
    QVERIFY(inSight(first));
    // Twelve items fill four rows of which two are shown, so the last button begins below the
    // visible part. Without this check the scrolling would not be proven.
    QVERIFY(!inSight(last));
    QVERIFY(tabTo(&m_fixture->view(), last, 30));
    // Waits, as the grid may still be scrolling when the button already has the focus.
    QTRY_VERIFY(inSight(last));
    // Goes back one button at a time with Shift and Tab. The limit of 30 ends the loop if the
    // first button is never reached, and the check after it then reports the failure.
    for (int tabs = 0; tabs < 30 && !first->hasActiveFocus(); ++tabs)
        QTest::keyClick(&m_fixture->view(), Qt::Key_Tab, Qt::ShiftModifier);
    QVERIFY(first->hasActiveFocus());
    QTRY_VERIFY(inSight(first));
}

QTEST_MAIN(MarketPopupTest)
#include "tst_MarketPopup.moc"
