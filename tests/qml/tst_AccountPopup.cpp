/*
 * Tests the AccountPopup document against a QML double of the authentication service. Each test
 * that needs the popup loads a fresh harness window, opens the popup, acts on it by mouse or
 * keyboard and reads back item properties or the window's list of recorded calls. The double's
 * functions only record and change no state, so a test sets the double's properties itself to
 * bring the popup into another state.
 */
#include "KeyboardFocus.h"
#include "QmlDoubles.h"
#include "QmlHarness.h"
#include "Translation.h"

#include "accounts/AuthenticationService.h"

#include <QQuickStyle>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The handlers in body call window.record(), so both pieces are passed to every load.
const QByteArray windowMembers = QmlHarness::callRecorder();

// The account ids 4 and 9 differ from the list positions 0 and 1, so a position passed by mistake
// would show in the record. The type of the id is recorded too, because a string "9" would
// otherwise look the same as the number.
const QByteArray body = QByteArrayLiteral(R"(
    QtObject {
        id: auth
        objectName: "auth"
        property string accountEmail: "player@example.org"
        property string accountStatus: "dev"
        property var gameAccounts: [{ id: 4, username: "first_account" }, { id: 9, username: "second_account" }]
        property int selectedGameAccountId: 4
        property bool busy: false
        property string message: "Game accounts loaded."
        signal changed()
        function selectGameAccount(id) { window.record("selectGameAccount:" + id + ":" + typeof id) }
        function signOut() { window.record("signOut") }
    }
    AccountPopup {
        objectName: "popup"
        authController: auth
        theme: window
        onAddGameAccountRequested: window.record("addGameAccountRequested")
        onPasswordChangeRequested: window.record("passwordChangeRequested")
    }
)");

} // namespace

class tst_AccountPopup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void doubleMatchesTheRealService();
    void texts_data();
    void texts();
    void entries();
    void tapSelectsByIntegerId();
    void buttons_data();
    void buttons();
    void emptyList_data();
    void emptyList();
    void closes_data();
    void closes();
    void signOutButtonKeepsNoFocusForTheNextOpening_data();
    void signOutButtonKeepsNoFocusForTheNextOpening();

private:
    // openPopup() returns once the popup reports itself opened, so a test does not click into a
    // popup that is still on its way in.
    bool open(QmlHarness &harness) { return harness.load(body, windowMembers) && harness.openPopup(u"popup"_s); }
};

void tst_AccountPopup::initTestCase()
{
    // The style has to be chosen before the first document that imports Qt Quick Controls is
    // loaded, hence here and not in each test.
    QQuickStyle::setStyle(u"Basic"_s);
}

void tst_AccountPopup::doubleMatchesTheRealService()
{
    QmlHarness harness;
    QVERIFY(harness.load(body, windowMembers));
    // Comparing with an empty list instead of checking isEmpty() makes a failure print the names
    // of the members that have drifted.
    QCOMPARE(membersMissingFrom(harness.find<QObject>(u"auth"_s), AuthenticationService::staticMetaObject), QStringList());
}

void tst_AccountPopup::texts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("status");
    // The expected texts stand in the order in which texts() collects them: title, status, the
    // three buttons, then the close button's accessible name.
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("en dev") << u"en"_s << u"dev"_s
                            << QStringList{u"ACCOUNT"_s, u"DEV"_s, u"ADD GAME ACCOUNT"_s, u"CHANGE PASSWORD"_s,
                                           u"SIGN OUT"_s, u"Close account"_s};
    // Any status other than "dev" is expected to read as a normal user; this row and the French
    // one use two different values for it.
    QTest::newRow("en other status") << u"en"_s << u"tester"_s
                                     << QStringList{u"ACCOUNT"_s, u"NORMAL USER"_s, u"ADD GAME ACCOUNT"_s,
                                                    u"CHANGE PASSWORD"_s, u"SIGN OUT"_s, u"Close account"_s};
    QTest::newRow("fr") << u"fr"_s << u"normal"_s
                        << QStringList{u"COMPTE"_s, u"UTILISATEUR STANDARD"_s, u"AJOUTER UN COMPTE DE JEU"_s,
                                       u"CHANGER LE MOT DE PASSE"_s, u"SE DÉCONNECTER"_s, u"Fermer le compte"_s};
}

void tst_AccountPopup::texts()
{
    QFETCH(QString, language);
    QFETCH(QString, status);
    QFETCH(QStringList, texts);

    // Installed before the document is loaded, so its texts are translated from the start. Being
    // declared first, it is also destroyed after the harness.
    const Translation translation(language);
    QVERIFY(translation.isReady());

    QmlHarness harness;
    QVERIFY(open(harness));
    // Set after the popup has opened, so the status text must follow a change in the service and
    // not just its first value.
    harness.find<QObject>(u"auth"_s)->setProperty("accountStatus", status);
    const QStringList actual{textOf(harness, u"accountPopupTitle"_s), textOf(harness, u"accountStatusText"_s),
                             textOf(harness, u"addGameAccountButton"_s), textOf(harness, u"changePasswordButton"_s),
                             textOf(harness, u"signOutButton"_s),
                             accessibleName(harness.find(u"accountCloseButton"_s))};
    QCOMPARE(actual, texts);
    QCOMPARE(textOf(harness, u"accountEmail"_s), u"player@example.org"_s);
    // As plain text, an address that contains markup is shown literally.
    QCOMPARE(harness.find(u"accountEmail"_s)->property("textFormat").toInt(), int(Qt::PlainText));
}

void tst_AccountPopup::entries()
{
    QmlHarness harness;
    QVERIFY(open(harness));
    QQuickItem *first = nullptr;
    QQuickItem *second = nullptr;
    // The assignments are part of the retried condition, so both pointers are set by the time it
    // passes.
    QTRY_VERIFY((first = harness.find(u"gameAccountEntry0"_s)) && (second = harness.find(u"gameAccountEntry1"_s)));
    // Every entry has a tag of the same name, so the search starts at the entry; a search of the
    // whole window would return the first tag for both.
    QCOMPARE(QmlHarness::findIn<QQuickItem>(first, u"gameAccountTag"_s)->property("text").toString(), u"SELECTED"_s);
    QCOMPARE(QmlHarness::findIn<QQuickItem>(second, u"gameAccountTag"_s)->property("text").toString(),
             u"GAME ACCOUNT"_s);
    // These are the harness palette's pineRaised for the selected entry and pine for the other.
    QCOMPARE(first->property("color").value<QColor>(), QColor(u"#37617c"_s));
    QCOMPARE(second->property("color").value<QColor>(), QColor(u"#2d4b66"_s));
    QCOMPARE(textOf(harness, u"gameAccountCount"_s), u"2"_s);
    QVERIFY(harness.find(u"accountMessage"_s)->isVisible());

    // Id 9 is the second account. Its existing entry has to take over the tag when the property
    // changes.
    harness.find<QObject>(u"auth"_s)->setProperty("selectedGameAccountId", 9);
    QCOMPARE(QmlHarness::findIn<QQuickItem>(second, u"gameAccountTag"_s)->property("text").toString(), u"SELECTED"_s);

    harness.find<QObject>(u"auth"_s)->setProperty("message", QString());
    QVERIFY(!harness.find(u"accountMessage"_s)->isVisible());
}

void tst_AccountPopup::tapSelectsByIntegerId()
{
    QmlHarness harness;
    QVERIFY(open(harness));
    QQuickItem *second = nullptr;
    QTRY_VERIFY(second = harness.find(u"gameAccountEntry1"_s));
    harness.click(second);
    // The tap passes the account's id as a number, 9, and not its position, 1.
    QTRY_COMPARE(calls(harness), QStringList{u"selectGameAccount:9:number"_s});
    // While busy the entries still take taps.
    harness.find<QObject>(u"auth"_s)->setProperty("busy", true);
    // The double did not change selectedGameAccountId, so this entry is still the selected one;
    // tapping it makes a call all the same.
    harness.click(harness.find(u"gameAccountEntry0"_s));
    QTRY_COMPARE(calls(harness).size(), 2);
    QObject *popup = harness.find<QObject>(u"popup"_s);
    QVERIFY(popup->property("opened").toBool());
}

void tst_AccountPopup::buttons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("call");
    // The first two buttons emit signals of the popup, while signing out calls the service
    // directly. All three end up in the same list of calls.
    QTest::newRow("add") << u"addGameAccountButton"_s << u"addGameAccountRequested"_s;
    QTest::newRow("password") << u"changePasswordButton"_s << u"passwordChangeRequested"_s;
    QTest::newRow("sign out") << u"signOutButton"_s << u"signOut"_s;
}

void tst_AccountPopup::buttons()
{
    QFETCH(QString, button);
    QFETCH(QString, call);

    QmlHarness harness;
    QVERIFY(open(harness));
    QObject *auth = harness.find<QObject>(u"auth"_s);
    auth->setProperty("busy", true);
    QVERIFY(!harness.find(button)->isEnabled());
    // This click on the disabled button must leave no call behind. The exact comparison at the end
    // proves it: a recorded one would make the list two long.
    harness.click(harness.find(button));
    auth->setProperty("busy", false);
    QVERIFY(harness.find(button)->isEnabled());
    harness.click(harness.find(button));
    QTRY_COMPARE(calls(harness), QStringList{call});
}

void tst_AccountPopup::emptyList_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("text");
    QTest::newRow("idle") << false << u"No game accounts found."_s;
    QTest::newRow("loading") << true << u"Loading accounts…"_s;
}

void tst_AccountPopup::emptyList()
{
    QFETCH(bool, busy);
    QFETCH(QString, text);

    QmlHarness harness;
    QVERIFY(open(harness));
    QObject *auth = harness.find<QObject>(u"auth"_s);
    // With the double's two accounts the text must be hidden, otherwise the check after emptying
    // the list would prove nothing.
    QVERIFY(!harness.find(u"gameAccountEmptyText"_s)->isVisible());
    auth->setProperty("gameAccounts", QVariantList());
    auth->setProperty("busy", busy);
    QVERIFY(harness.find(u"gameAccountEmptyText"_s)->isVisible());
    QCOMPARE(textOf(harness, u"gameAccountEmptyText"_s), text);
    QCOMPARE(textOf(harness, u"gameAccountCount"_s), u"0"_s);
}

void tst_AccountPopup::closes_data()
{
    QTest::addColumn<QmlHarness::Dismissal>("how");
    QTest::newRow("close button") << QmlHarness::Dismissal::Button;
    QTest::newRow("escape") << QmlHarness::Dismissal::Escape;
    QTest::newRow("press outside") << QmlHarness::Dismissal::PressOutside;
}

void tst_AccountPopup::closes()
{
    QFETCH(QmlHarness::Dismissal, how);

    QmlHarness harness;
    QVERIFY(open(harness));
    // The button name matters only in the close button row. The outside press lands at (5, 5),
    // which the popup must not cover.
    QVERIFY(harness.closePopup(harness.find<QObject>(u"popup"_s), how, u"accountCloseButton"_s));
}

void tst_AccountPopup::signOutButtonKeepsNoFocusForTheNextOpening_data()
{
    QTest::addColumn<bool>("byKeys");
    QTest::newRow("signed out with Tab and Space") << true;
    QTest::newRow("signed out by mouse") << false;
}

// The window closes the popup when the player signs out; opened in the next
// session, the popup must not give the focus back to the sign-out button.
void tst_AccountPopup::signOutButtonKeepsNoFocusForTheNextOpening()
{
    QFETCH(bool, byKeys);

    QmlHarness harness;
    QVERIFY(open(harness));
    QObject *popup = harness.find<QObject>(u"popup"_s);
    QQuickItem *signOut = harness.find(u"signOutButton"_s);
    QQuickWindow *window = harness.window();
    if (byKeys) {
        // Eight is the upper limit of Tab presses; tabTo() stops as soon as the button has the
        // focus.
        QVERIFY(tabTo(window, signOut, 8));
        QTest::keyClick(window, Qt::Key_Space);
    } else {
        harness.click(signOut);
    }
    QTRY_COMPARE(calls(harness), QStringList{u"signOut"_s});
    // The double only notes the sign-out, so the test closes the popup in the window's place.
    QVERIFY(QMetaObject::invokeMethod(popup, "close"));
    QTRY_VERIFY(!popup->property("visible").toBool());

    QVERIFY(harness.openPopup(u"popup"_s));
    // Were the sign-out button focused again, this Space would press it and add a second "signOut"
    // to the list. The key is delivered before keyClick() returns, so the list can be compared
    // without waiting.
    QTest::keyClick(window, Qt::Key_Space);
    QCOMPARE(calls(harness), QStringList{u"signOut"_s});
    QVERIFY(!signOut->hasActiveFocus());
    QVERIFY(popup->property("visible").toBool());
    // Tab still reaches the popup's buttons.
    QVERIFY(tabTo(window, signOut, 8));
}

QTEST_MAIN(tst_AccountPopup)
#include "tst_AccountPopup.moc"
