/*
 * Loads the signed-in game page into a QML window with doubles for the launcher, the accounts and
 * the content, and checks what the page shows and which calls its buttons make. A test sets
 * properties on a double, lets the page's bindings follow, and then reads or clicks items found by
 * object name. The doubles and the window's own functions write to one list of calls, so the order
 * can be checked across services. Each test run has its own harness and starts from the defaults
 * in the body. Sizes and positions that settle only after further events are polled with QTRY;
 * other values are read at once.
 */
#include "KeyboardFocus.h"
#include "QmlDoubles.h"
#include "QmlHarness.h"
#include "Translation.h"

#include "accounts/AuthenticationService.h"
#include "content/ContentViewModel.h"
#include "runtime/AppController.h"

#include <QQuickStyle>
#include <QtTest>

#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// The window's functions record their calls in `calls`, as do the doubles.
const QByteArray windowMembers = QmlHarness::callRecorder() + QByteArrayLiteral(R"(
    function openAccount() { record("openAccount") }
    function openSettings() { record("openSettings") }
    function openMarket() { record("openMarket") }
    function openPoll() { record("openPoll") }
    function openNewsArticle(item) { record("openNewsArticle:" + JSON.stringify(item)) }
)");

// The defaults describe an idle launcher with a game ready to play, one game account, and no news,
// poll or launcher update, so a test sets only what differs. The functions just record:
// activateGameAction does not touch launcherState or busy, and a state changes only when a test
// changes it.
const QByteArray body = QByteArrayLiteral(R"(
    QtObject {
        id: controller
        objectName: "controller"
        property string gameAction: "play"
        property bool canGameAction: true
        property bool busy: false
        property bool clientRunning: false
        property string launcherState: "ready"
        property real operationProgress: 0
        property string selectedGameName: "Halvern"
        property var selectedGameProfile: ({ id: "varnoke-2006", heroEyebrow: "HALVERN",
            heroDescription: "Support for the current client is planned for a later release." })
        property bool launcherUpdateAvailable: false
        property bool launcherUpdateMandatory: false
        property string launcherUpdateVersion: ""
        signal stateChanged()
        function activateGameAction() { window.record("activateGameAction") }
        function updateLauncher() { window.record("updateLauncher") }
    }
    QtObject {
        id: auth
        objectName: "auth"
        property bool authenticated: true
        property bool busy: false
        property var gameAccounts: [{ id: 4, username: "first_account" }]
        signal changed()
    }
    QtObject {
        id: content
        objectName: "content"
        property var newsItems: []
        property bool latestNewsUnread: false
        property bool pollAvailable: false
        function refreshNews() { window.record("refreshNews") }
        function markNewsRead(id) { window.record("markNewsRead:" + id) }
        function recordNewsClick(id) { window.record("recordNewsClick:" + id) }
    }
    AuthenticatedGamePage {
        objectName: "page"
        anchors.fill: parent
        hostWindow: window
        launcherController: controller
        contentController: content
        authController: auth
    }
)");

} // namespace

class tst_AuthenticatedGamePage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void doublesMatchTheRealServices();
    void gameActionButton_data();
    void gameActionButton();
    void gameActionClick_data();
    void gameActionClick();
    void heroTextsGoThroughTheMainCatalogue();
    void settingsButtonFollowsTheController_data();
    void settingsButtonFollowsTheController();
    void progressBarOnlyWhileBusy();
    void headingButtons();
    void hiddenHeadingButtonTakesNoKeys_data();
    void hiddenHeadingButtonTakesNoKeys();
    void newsCardClickOrder();
    void noLegacyButtonNames();

private:
    // Body and window functions belong together: the doubles call window.record(), and the page
    // receives the same window as hostWindow.
    bool load(QmlHarness &harness) { return harness.load(body, windowMembers); }
};

void tst_AuthenticatedGamePage::initTestCase()
{
    // Has to come before the first load of a control, as a style chosen later has no effect.
    QQuickStyle::setStyle(u"Basic"_s);
}

// The other tests are worth as much as the doubles are faithful. A property that the page reads
// from a double but the real class lacks would work here and be undefined in the program.
void tst_AuthenticatedGamePage::doublesMatchTheRealServices()
{
    QmlHarness harness;
    QVERIFY(load(harness));
    QCOMPARE(membersMissingFrom(harness.find<QObject>(u"controller"_s), AppController::staticMetaObject), QStringList());
    QCOMPARE(membersMissingFrom(harness.find<QObject>(u"auth"_s), AuthenticationService::staticMetaObject), QStringList());
    QCOMPARE(membersMissingFrom(harness.find<QObject>(u"content"_s), ContentViewModel::staticMetaObject), QStringList());
}

void tst_AuthenticatedGamePage::gameActionButton_data()
{
    // The first five columns are set on the doubles and the other six are what the button must
    // then show. State and action are separate inputs: while updating, the text tells the state,
    // but the accessible name and description go on telling the action.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("canGameAction");
    QTest::addColumn<bool>("noAccount");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("glyph");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    // Glyph and width go with the action, not with the state: play has its own glyph and a width
    // of 140, while install and update share the arrow and repair has the hammer, all three at
    // 292.
    const QString play = u"\u25B6"_s, down = u"\u21E9"_s, hammer = u"\u2692"_s;
    QTest::newRow("ready play") << u"en"_s << u"ready"_s << u"play"_s << true << false << u"PLAY"_s << 140 << play
                                << true << u"Play Halvern"_s << u"Starts the game"_s;
    QTest::newRow("ready install") << u"en"_s << u"ready"_s << u"install"_s << true << false << u"INSTALL"_s << 292
                                   << down << true << u"Install Halvern"_s << u"Downloads and installs the complete game"_s;
    QTest::newRow("ready update") << u"en"_s << u"ready"_s << u"update"_s << true << false << u"UPDATE"_s << 292 << down
                                  << true << u"Update Halvern"_s
                                  << u"Repairs damaged files and installs the latest game update"_s;
    // canGameAction is false here and takes away only the enabled state; text, glyph and width
    // remain those of repair.
    QTest::newRow("ready repair") << u"en"_s << u"ready"_s << u"repair"_s << false << false << u"REPAIR"_s << 292
                                  << hammer << false << u"Repair Halvern"_s << u"Repairs the installed game files"_s;
    QTest::newRow("updating") << u"en"_s << u"updating"_s << u"update"_s << false << false << u"UPDATING"_s << 292
                              << down << false << u"Update Halvern"_s
                              << u"Repairs damaged files and installs the latest game update"_s;
    QTest::newRow("running") << u"en"_s << u"running"_s << u"play"_s << false << false << u"RUNNING"_s << 140 << play
                             << false << u"Play Halvern"_s << u"Starts the game"_s;
    QTest::newRow("error play") << u"en"_s << u"error"_s << u"play"_s << false << false << u"PLAY"_s << 140 << play
                                << false << u"Play Halvern"_s << u"Starts the game"_s;
    // Without a game account, play turns into account set-up. The button is enabled although
    // canGameAction is false and the launcher is checking, since its click opens the account page
    // and does not start a launcher action.
    QTest::newRow("no account, checking") << u"en"_s << u"checking"_s << u"play"_s << false << true
                                          << u"SET UP ACCOUNT"_s << 140 << play << true
                                          << u"Set up a Halvern game account"_s
                                          << u"Opens account settings so a game account can be created or selected"_s;
    // The missing account changes play only. The game can be installed before there is an account,
    // so this row expects the same as the install row above.
    QTest::newRow("no account, install") << u"en"_s << u"ready"_s << u"install"_s << true << true << u"INSTALL"_s
                                         << 292 << down << true << u"Install Halvern"_s
                                         << u"Downloads and installs the complete game"_s;
    QTest::newRow("fr play") << u"fr"_s << u"ready"_s << u"play"_s << true << false << u"JOUER"_s << 140 << play << true
                             << u"Jouer à Halvern"_s << u"Démarre le jeu"_s;
    QTest::newRow("fr repair") << u"fr"_s << u"ready"_s << u"repair"_s << true << false << u"RÉPARER"_s << 292 << hammer
                               << true << u"Réparer Halvern"_s << u"Répare les fichiers du jeu installés"_s;
    QTest::newRow("fr updating") << u"fr"_s << u"updating"_s << u"update"_s << false << false << u"UPDATING"_s << 292
                                 << down << false << u"Mettre à jour Halvern"_s
                                 << u"Répare les fichiers endommagés et installe la dernière mise à jour du jeu"_s;
    // The longest label in the table, 20 characters, in the narrow button of 140: the hardest case
    // for the drawing check at the end of gameActionButton.
    QTest::newRow("fr no account") << u"fr"_s << u"ready"_s << u"play"_s << false << true << u"CONFIGURER LE COMPTE"_s
                                   << 140 << play << true << u"Configurer un compte de jeu Halvern"_s
                                   << u"Ouvre les paramètres du compte pour créer ou sélectionner un compte de jeu"_s;
    QTest::newRow("fr install") << u"fr"_s << u"ready"_s << u"install"_s << true << false << u"INSTALLER"_s << 292 << down
                                << true << u"Installer Halvern"_s << u"Télécharge et installe le jeu complet"_s;
    QTest::newRow("fr running") << u"fr"_s << u"running"_s << u"play"_s << false << false << u"EN COURS"_s << 140 << play
                                << false << u"Jouer à Halvern"_s << u"Démarre le jeu"_s;
}

void tst_AuthenticatedGamePage::gameActionButton()
{
    QFETCH(QString, language);
    QFETCH(QString, state);
    QFETCH(QString, action);
    QFETCH(bool, canGameAction);
    QFETCH(bool, noAccount);
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, glyph);
    QFETCH(bool, enabled);
    QFETCH(QString, name);
    QFETCH(QString, description);

    const Translation translation(language);
    QVERIFY(translation.isReady());

    QmlHarness harness;
    QVERIFY(load(harness));
    QObject *controller = harness.find<QObject>(u"controller"_s);
    // Derived from the state so that no row can combine the two wrongly. The four named states are
    // operations under way; ready, running and error leave busy false.
    const bool busy = state == "checking"_L1 || state == "repairing"_L1 || state == "updating"_L1 || state == "starting"_L1;
    controller->setProperty("launcherState", state);
    controller->setProperty("busy", busy);
    controller->setProperty("clientRunning", state == "running"_L1);
    controller->setProperty("gameAction", action);
    controller->setProperty("canGameAction", canGameAction);
    // An empty list stands for a player without game accounts. The auth double's busy stays false,
    // so the page may take the list as final.
    if (noAccount)
        harness.find<QObject>(u"auth"_s)->setProperty("gameAccounts", QVariantList());

    auto *button = harness.find(u"gameActionButton"_s);
    QVERIFY(button);
    QCOMPARE(button->property("text").toString(), text);
    QCOMPARE(button->width(), qreal(width));
    QCOMPARE(button->property("actionIcon").toString(), glyph);
    QCOMPARE(button->isEnabled(), enabled);
    QVERIFY(button->property("primary").toBool());
    QCOMPARE(accessible(button, "name"), name);
    QCOMPARE(accessible(button, "description"), description);

    // Glyph and label are drawn whole inside the button's inner bevel (2 px
    // in, 1 px wide), in every language.
    QVERIFY(QQuickTest::qWaitForPolish(harness.window()));
    // Looked up inside the button, and only after the polish, when the positions that the next
    // steps measure are settled.
    auto *glyphItem = QmlHarness::findIn<QQuickItem>(button, u"heroActionGlyph"_s);
    auto *label = QmlHarness::findIn<QQuickItem>(button, u"heroActionLabel"_s);
    QVERIFY(glyphItem && label);
    // Needs its own check: a label cut short with an ellipsis fits into the button and would pass
    // the geometry test below.
    QVERIFY(!label->property("truncated").toBool());
    // A text can paint beyond its item, so the larger of item size and content size counts: an
    // item 100 wide with a content of 120 is measured as 120. Label and glyph are then mapped to
    // the button's coordinates and joined into one rectangle.
    const QRectF drawn = label->mapRectToItem(button, QRectF(0, 0, qMax(label->width(), label->property("contentWidth").toReal()),
                                                          qMax(label->height(), label->property("contentHeight").toReal())))
                             .united(glyphItem->mapRectToItem(button, glyphItem->boundingRect()));
    // The bevel's 2 px inset and 1 px line make 3 px on each side, so in a button 140 wide the
    // drawing has to lie between x = 3 and x = 137.
    QVERIFY2(button->boundingRect().adjusted(3, 3, -3, -3).contains(drawn),
             qPrintable(u"drawn from %1 to %2 in a button %3 wide"_s.arg(drawn.left()).arg(drawn.right()).arg(button->width())));
}

void tst_AuthenticatedGamePage::gameActionClick_data()
{
    // The last two rows differ only in authBusy, which decides whether an empty account list
    // counts as a missing account.
    QTest::addColumn<bool>("noAccount");
    QTest::addColumn<bool>("authBusy");
    QTest::addColumn<QString>("call");

    QTest::newRow("with account") << false << false << u"activateGameAction"_s;
    QTest::newRow("no account") << true << false << u"openAccount"_s;
    // While the accounts load the button follows the launcher.
    QTest::newRow("no account, service busy") << true << true << u"activateGameAction"_s;
}

void tst_AuthenticatedGamePage::gameActionClick()
{
    QFETCH(bool, noAccount);
    QFETCH(bool, authBusy);
    QFETCH(QString, call);

    QmlHarness harness;
    QVERIFY(load(harness));
    QObject *auth = harness.find<QObject>(u"auth"_s);
    if (noAccount)
        auth->setProperty("gameAccounts", QVariantList());
    auth->setProperty("busy", authBusy);
    auto *page = harness.find(u"page"_s);
    // An empty list is no proof while the service is still busy, so the page reports a missing
    // account only once the service is idle.
    QCOMPARE(page->property("missingGameAccount").toBool(), noAccount && !authBusy);
    harness.click(harness.find(u"gameActionButton"_s));
    // The whole list is compared, so a second call next to the expected one fails as well.
    QTRY_COMPARE(calls(harness), QStringList{call});
}

void tst_AuthenticatedGamePage::heroTextsGoThroughTheMainCatalogue()
{
    // Installed before the page is loaded, so that its texts are French from the start.
    const Translation french(u"fr"_s);
    QVERIFY(french.isReady());

    QmlHarness harness;
    QVERIFY(load(harness));
    // The double supplies the description in English, so the French text can only come from the
    // page looking it up in the catalogue.
    QCOMPARE(harness.find(u"heroDescription"_s)->property("text").toString(),
             u"La prise en charge du client actuel est prévue pour une prochaine version."_s);
    QCOMPARE(harness.find(u"heroEyebrow"_s)->property("text").toString(), u"HALVERN"_s);

    // Missing keys: empty texts, no image, full opacity.
    harness.find<QObject>(u"controller"_s)->setProperty("selectedGameProfile", QVariantMap());
    // With the empty map each key reads as undefined in QML, and the page has to turn that into a
    // fitting value: an empty string, an empty URL, an opacity of 1. The opacity is polled because
    // it may take a moment to get there.
    QCOMPARE(harness.find(u"heroDescription"_s)->property("text").toString(), QString());
    QCOMPARE(harness.find(u"heroImage"_s)->property("source").toUrl(), QUrl());
    QTRY_COMPARE(harness.find(u"heroImage"_s)->opacity(), 1.0);
}

void tst_AuthenticatedGamePage::settingsButtonFollowsTheController_data()
{
    // Busy and running are each set alone, so each has to disable the button without the other's
    // help.
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("idle") << false << false << true;
    QTest::newRow("busy") << true << false << false;
    QTest::newRow("running") << false << true << false;
}

void tst_AuthenticatedGamePage::settingsButtonFollowsTheController()
{
    QFETCH(bool, busy);
    QFETCH(bool, running);
    QFETCH(bool, enabled);

    QmlHarness harness;
    QVERIFY(load(harness));
    QObject *controller = harness.find<QObject>(u"controller"_s);
    controller->setProperty("busy", busy);
    controller->setProperty("clientRunning", running);
    auto *settings = harness.find(u"gameSettingsButton"_s);
    QCOMPARE(settings->isEnabled(), enabled);
    QCOMPARE(settings->property("text").toString(), u"SETTINGS"_s);
    // The visible text is just SETTINGS; the accessible name adds which game they belong to, taken
    // from selectedGameName.
    QCOMPARE(accessible(settings, "name"), u"Game settings for Halvern"_s);
    harness.click(settings);
    if (enabled)
        QTRY_COMPARE(calls(harness), QStringList{u"openSettings"_s});
    QVERIFY(!harness.find(u"marketButton"_s)->isVisible());
}

void tst_AuthenticatedGamePage::progressBarOnlyWhileBusy()
{
    QmlHarness harness;
    QVERIFY(load(harness));
    QObject *controller = harness.find<QObject>(u"controller"_s);
    auto *bar = harness.find(u"operationProgressBar"_s);
    auto *fill = harness.find(u"operationProgressFill"_s);
    // While idle the bar is hidden and also has no height, so it takes no space in the page.
    QCOMPARE(bar->height(), 0.0);
    QVERIFY(!bar->isVisible());

    controller->setProperty("busy", true);
    controller->setProperty("launcherState", u"updating"_s);
    controller->setProperty("operationProgress", 0.5);
    QTRY_COMPARE(bar->height(), 4.0);
    QVERIFY(bar->isVisible());
    // Measured against the bar's own width, so the check holds for any window size: a progress of
    // 0.5 fills half.
    QTRY_COMPARE(fill->width(), bar->width() * 0.5);

    // Only busy is reset. launcherState still says updating and the progress is still 0.5, so the
    // end of busy alone must be enough to make the bar vanish.
    controller->setProperty("busy", false);
    QTRY_COMPARE(bar->height(), 0.0);
    QVERIFY(!bar->isVisible());
}

void tst_AuthenticatedGamePage::headingButtons()
{
    QmlHarness harness;
    QVERIFY(load(harness));
    QObject *controller = harness.find<QObject>(u"controller"_s);
    QObject *content = harness.find<QObject>(u"content"_s);
    auto *update = harness.find(u"launcherUpdateButton"_s);
    auto *poll = harness.find(u"pollButton"_s);
    // A button with nothing to offer is reduced to width 0 and so leaves no button-sized gap in
    // the heading.
    QCOMPARE(update->width(), 0.0);
    QCOMPARE(poll->width(), 0.0);

    controller->setProperty("launcherUpdateAvailable", true);
    controller->setProperty("launcherUpdateVersion", u"0.2.0"_s);
    content->setProperty("pollAvailable", true);
    // The width is polled until it arrives. The texts checked next follow their bindings at once
    // and need no waiting.
    QTRY_COMPARE(update->width(), 174.0);
    QCOMPARE(poll->width(), 112.0);
    QCOMPARE(update->property("text").toString(), u"UPDATE LAUNCHER"_s);
    QCOMPARE(accessible(update, "name"), u"Update launcher to version 0.2.0"_s);
    QCOMPARE(poll->property("text").toString(), u"COMMUNITY POLL  ?"_s);
    // A mandatory update changes the wording of the same button; there is no second button for it.
    controller->setProperty("launcherUpdateMandatory", true);
    QCOMPARE(update->property("text").toString(), u"UPDATE LAUNCHER NOW"_s);

    // The launcher must not be replaced during an operation: busy disables the button and the end
    // of busy enables it again, without a new offer.
    controller->setProperty("busy", true);
    QVERIFY(!update->isEnabled());
    controller->setProperty("busy", false);
    QVERIFY(update->isEnabled());

    QVERIFY(update->isEnabled());
    // The row places its children on its next polish.
    QTRY_COMPARE(poll->x(), update->x() + 174.0 + 6.0);
    // Each click waits for its call before the next one is sent, so the list keeps the order of
    // the clicks.
    harness.click(update);
    QTRY_COMPARE(calls(harness).size(), 1);
    harness.click(poll);
    QTRY_COMPARE(calls(harness).size(), 2);
    harness.click(harness.find(u"refreshNewsButton"_s));
    // The outer parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    QTRY_COMPARE(calls(harness), (QStringList{u"updateLauncher"_s, u"openPoll"_s, u"refreshNews"_s}));

    // When the poll is withdrawn the button gives its width back, so the change works in both
    // directions.
    content->setProperty("pollAvailable", false);
    QTRY_COMPARE(poll->width(), 0.0);
}

void tst_AuthenticatedGamePage::hiddenHeadingButtonTakesNoKeys_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("service");
    QTest::addColumn<QByteArray>("shownBy");
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("byKeys");
    QTest::addColumn<bool>("shownAgain");

    // Two buttons, two ways to give them the focus and two endings make eight rows. A tuple holds
    // the button, the double that owns its state, the property that shows it and the call it
    // makes. The property name is a QByteArray because setProperty takes a plain char pointer.
    for (const auto &[button, service, shownBy, call] :
         {std::tuple{u"launcherUpdateButton"_s, u"controller"_s, QByteArray("launcherUpdateAvailable"),
                     u"updateLauncher"_s},
          std::tuple{u"pollButton"_s, u"content"_s, QByteArray("pollAvailable"), u"openPoll"_s}}) {
        for (const bool byKeys : {true, false}) {
            const char *focused = byKeys ? "Tab" : "click";
            // Space reached the hidden button.
            QTest::addRow("%s, %s, hidden", qPrintable(button), focused)
                << button << service << shownBy << call << byKeys << false;
            // Shown again (a new offer, a new poll), the button had the focus
            // back although the player had not moved to it since.
            QTest::addRow("%s, %s, shown again", qPrintable(button), focused)
                << button << service << shownBy << call << byKeys << true;
        }
    }
}

// The heading's buttons come and go with the services' state; one hidden
// keeps no keyboard focus.
void tst_AuthenticatedGamePage::hiddenHeadingButtonTakesNoKeys()
{
    QFETCH(QString, button);
    QFETCH(QString, service);
    QFETCH(QByteArray, shownBy);
    QFETCH(QString, call);
    QFETCH(bool, byKeys);
    QFETCH(bool, shownAgain);

    QmlHarness harness;
    QVERIFY(load(harness));
    QObject *owner = harness.find<QObject>(service);
    owner->setProperty(shownBy.constData(), true);
    QQuickItem *target = harness.find(button);
    // Visible is not enough: the button starts at width 0, and a click needs an area to hit.
    QTRY_VERIFY(target->isVisible() && target->width() > 0);
    QQuickWindow *window = harness.window();
    // Both branches use the button once and leave the focus on it. Space presses it in the first,
    // the click itself does so in the second.
    if (byKeys) {
        QVERIFY(tabTo(window, target, 8));
        QTest::keyClick(window, Qt::Key_Space);
    } else {
        harness.click(target);
        // Without the focus on the button, the rows that click would pass later without having
        // tested anything.
        QVERIFY(target->hasActiveFocus());
    }
    // This one call is the baseline. The same comparison after the second Space shows that the key
    // added no other.
    QTRY_COMPARE(calls(harness), QStringList{call});

    owner->setProperty(shownBy.constData(), false);
    QVERIFY(!target->isVisible());
    // No key or click comes between hiding and showing, so a focus found on the button afterwards
    // would be one the player did not give it.
    if (shownAgain) {
        owner->setProperty(shownBy.constData(), true);
        QVERIFY(target->isVisible());
    }
    QTest::keyClick(window, Qt::Key_Space);
    QCOMPARE(calls(harness), QStringList{call});
    // The missing call is not sufficient proof, as a button may ignore Space and still hold the
    // focus. Hence the focus is checked too.
    QVERIFY(!target->hasActiveFocus());

    // Tab goes on to a button the player sees.
    QTest::keyClick(window, Qt::Key_Tab);
    // activeFocusItem is null when nothing has the focus, so the pointer is tested before its
    // visibility.
    QQuickItem *focused = window->activeFocusItem();
    QVERIFY(focused && focused->isVisible());
}

void tst_AuthenticatedGamePage::newsCardClickOrder()
{
    QmlHarness harness;
    QVERIFY(load(harness));
    QObject *content = harness.find<QObject>(u"content"_s);
    // The first item has an id and only imageUrl. The second has no id and both image keys, which
    // shows that cardImageUrl is preferred and imageUrl is the fallback.
    const QVariantMap first{{u"id"_s, u"n1"_s}, {u"title"_s, u"First"_s}, {u"imageUrl"_s, u"https://x/a.png"_s}};
    const QVariantMap second{{u"title"_s, u"No id"_s}, {u"cardImageUrl"_s, u"https://x/c.png"_s},
                             {u"imageUrl"_s, u"https://x/b.png"_s}};
    content->setProperty("newsItems", QVariantList{first, second});
    content->setProperty("latestNewsUnread", true);

    QQuickItem *card0 = nullptr;
    QQuickItem *card1 = nullptr;
    // The cards come into being after newsItems changes, and find gives null until then. The
    // assignments stand inside the condition so that each poll looks again and the pointers are
    // set once it holds.
    QTRY_VERIFY((card0 = harness.find(u"newsCard0"_s)) && (card1 = harness.find(u"newsCard1"_s)));
    // latestNewsUnread is one flag for the whole list, and only the first card may show it.
    QVERIFY(card0->property("latestUnread").toBool());
    QVERIFY(!card1->property("latestUnread").toBool());
    QCOMPARE(card0->property("imageSource").toUrl(), QUrl(u"https://x/a.png"_s));
    QCOMPARE(card1->property("imageSource").toUrl(), QUrl(u"https://x/c.png"_s));
    QCOMPARE(card0->width(), 272.0);
    // The row lays the new cards out on its next polish: until then both
    // stand at one place and a click would reach the two of them.
    QTRY_VERIFY(card1->x() >= card0->x() + card0->width());

    // The card without an id is clicked on purpose. Joining undefined to a string in QML would
    // record "markNewsRead:undefined"; the page has to pass an empty string, which leaves nothing
    // after the colon.
    harness.click(card1);
    QTRY_COMPARE(calls(harness).size(), 3);
    QCOMPARE(calls(harness).at(0), u"markNewsRead:"_s);
    QCOMPARE(calls(harness).at(1), u"recordNewsClick:"_s);
    // The article arrives as JSON of the whole item. Only the start and the title are checked, so
    // the order of the keys does not matter.
    QVERIFY(calls(harness).at(2).startsWith(u"openNewsArticle:"_s));
    QVERIFY(calls(harness).at(2).contains(u"No id"_s));
}

void tst_AuthenticatedGamePage::noLegacyButtonNames()
{
    QmlHarness harness;
    QVERIFY(load(harness));
    // One gameActionButton serves play, install, update and repair, so no separate button may
    // exist under these names. The search is for QObject, which finds a hidden object too, and the
    // failure message gives the name that was found.
    for (const QString &name : {u"playButton"_s, u"repairButton"_s, u"gameUpdateButton"_s})
        QVERIFY2(!harness.find<QObject>(name), qPrintable(name));
}

QTEST_MAIN(tst_AuthenticatedGamePage)
#include "tst_AuthenticatedGamePage.moc"
