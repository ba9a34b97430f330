/*
 * Drives the popup that asks for the name of a new game account in a real QML window, with a QML
 * double in place of the service. A test loads the shared body, opens the popup, sends keys and
 * clicks, then reads the calls the double recorded or the properties of the popup's items. Each
 * test run builds its own harness, so calls, focus and typed text do not pass from one case to the
 * next. A test of its own compares the double with the real service's meta-object, because the
 * other tests rest on the two having the same members.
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

// The double below calls window.record(), so the body has to be loaded together with these
// members.
const QByteArray windowMembers = QmlHarness::callRecorder();

// createGameAccount only records the name: it does not set busy, fill message or close the popup.
// A test that needs the service's answer sets those properties or calls the popup's functions
// itself.
const QByteArray body = QByteArrayLiteral(R"(
    QtObject {
        id: auth
        objectName: "auth"
        property bool busy: false
        property string message: ""
        signal changed()
        function createGameAccount(name) { window.record("createGameAccount:" + name) }
    }
    AddGameAccountPopup {
        objectName: "popup"
        authController: auth
        theme: window
    }
)");

} // namespace

class tst_AddGameAccountPopup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void doubleMatchesTheRealService();
    void confirmFollowsTheName_data();
    void confirmFollowsTheName();
    void enterActsOnlyOnAValidName_data();
    void enterActsOnlyOnAValidName();
    void atMost32Characters();
    void confirmButtonKeepsNoFocusForTheNextOpening();
    void everyOpeningTypesIntoTheName_data();
    void everyOpeningTypesIntoTheName();
    void busyService();
    void refusedCreationKeepsThePopup();
    void clearUsername();
    void closes_data();
    void closes();
    void texts_data();
    void texts();

private:
    // Brings a fresh harness to the point where keys reach the name field. The focus is forced
    // here, so a test of where the popup puts the focus by itself has to open it without this
    // helper. A false return does not end the test; callers wrap the call in QVERIFY.
    bool open(QmlHarness &harness)
    {
        if (!harness.load(body, windowMembers) || !harness.openPopup(u"popup"_s))
            return false;
        QQuickItem *field = harness.find(u"gameAccountUsernameField"_s);
        field->forceActiveFocus();
        // The focus may settle only after further events. qWaitFor runs the event loop meanwhile
        // and gives false when its time is up.
        return QTest::qWaitFor([field] { return field->hasActiveFocus(); });
    }
};

void tst_AddGameAccountPopup::initTestCase()
{
    // Qt Quick Controls wants its style chosen before the first control is loaded, and
    // initTestCase runs ahead of the other tests. A fixed style also keeps the platform's default
    // out of the results.
    QQuickStyle::setStyle(u"Basic"_s);
}

void tst_AddGameAccountPopup::doubleMatchesTheRealService()
{
    QmlHarness harness;
    QVERIFY(harness.load(body, windowMembers));
    // The static meta-object is enough for the comparison, so no real service has to be
    // constructed.
    QCOMPARE(membersMissingFrom(harness.find<QObject>(u"auth"_s), AuthenticationService::staticMetaObject), QStringList());
}

void tst_AddGameAccountPopup::confirmFollowsTheName_data()
{
    // The rows stand on both sides of the lower limit, 7 against 8 characters, and at the upper
    // one, 32. The last three names have 9 characters like the first, so only the hyphen, the
    // space or the accent can be the reason for the refusal.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("9 characters") << u"abc_12345"_s << true;
    QTest::newRow("8 characters") << u"Abcdefg1"_s << true;
    QTest::newRow("32 characters") << QString(32, u'x') << true;
    QTest::newRow("7 characters") << u"abc_123"_s << false;
    QTest::newRow("hyphen") << u"abc-12345"_s << false;
    QTest::newRow("space") << u"abc 12345"_s << false;
    QTest::newRow("accented letter") << u"abcé12345"_s << false;
}

void tst_AddGameAccountPopup::confirmFollowsTheName()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);

    QmlHarness harness;
    QVERIFY(open(harness));
    harness.type(name);
    // A refused character still appears in the field; it changes the validity, not the text.
    // Without this check a field that dropped the hyphen would be judged on another name than the
    // row gives.
    QCOMPARE(textOf(harness, u"gameAccountUsernameField"_s), name);
    QCOMPARE(harness.find<QObject>(u"popup"_s)->property("usernameValid").toBool(), valid);
    QQuickItem *confirm = harness.find(u"addGameAccountConfirm"_s);
    QCOMPARE(confirm->isEnabled(), valid);
    // Names that are refused get the click as well, to show that the disabled button passes
    // nothing on.
    harness.click(confirm);
    if (valid)
        QTRY_COMPARE(calls(harness), QStringList{u"createGameAccount:"_s + name});
    else
        QCOMPARE(calls(harness), QStringList());
}

void tst_AddGameAccountPopup::enterActsOnlyOnAValidName_data()
{
    // The busy row repeats the valid name of the first row, so that only busy can explain the
    // missing call.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("valid") << u"player_one"_s << false << QStringList{u"createGameAccount:player_one"_s};
    QTest::newRow("invalid") << u"short"_s << false << QStringList();
    QTest::newRow("valid, busy") << u"player_one"_s << true << QStringList();
}

void tst_AddGameAccountPopup::enterActsOnlyOnAValidName()
{
    QFETCH(QString, name);
    QFETCH(bool, busy);
    QFETCH(QStringList, expected);

    QmlHarness harness;
    QVERIFY(open(harness));
    harness.type(name);
    // Set after the typing, so that the whole name is in the field when Return arrives.
    harness.find<QObject>(u"auth"_s)->setProperty("busy", busy);
    QTest::keyClick(harness.window(), Qt::Key_Return);
    // A valid call arrives synchronously with the key; so would a wrong one.
    QCOMPARE(calls(harness), expected);
}

void tst_AddGameAccountPopup::atMost32Characters()
{
    QmlHarness harness;
    QVERIFY(open(harness));
    // One more than the field takes: of 33 typed characters 32 stay. That is why the table of
    // names above has no row for one that is too long.
    harness.type(QString(33, u'a'));
    QCOMPARE(textOf(harness, u"gameAccountUsernameField"_s), QString(32, u'a'));
}

// The popup keeps the typed name and gives the keyboard focus back to the
// control that had it when it closed. A player who tabbed to "CONFIRM" and
// then thought better of it (Escape) must not create the account with a
// Space when the popup is opened again.
void tst_AddGameAccountPopup::confirmButtonKeepsNoFocusForTheNextOpening()
{
    QmlHarness harness;
    QVERIFY(open(harness));
    harness.type(u"second_acct"_s);
    QQuickItem *confirm = harness.find(u"addGameAccountConfirm"_s);
    QQuickWindow *window = harness.window();
    // The button is reached by keys because a click on it would already create the account.
    QVERIFY(tabTo(window, confirm, 4));
    QTest::keyClick(window, Qt::Key_Escape);
    QObject *popup = harness.find<QObject>(u"popup"_s);
    // A popup stays visible while it is still closing; only after that is the next opening a new
    // one.
    QTRY_VERIFY(!popup->property("visible").toBool());

    // The same harness goes on here. Calling open() again would load the body anew and force the
    // focus into the field, hiding the behaviour under test.
    QVERIFY(harness.openPopup(u"popup"_s));
    // The kept name leaves the button enabled, so it would act on Space if it had the focus. Were
    // it disabled, the empty list of calls below would prove nothing.
    QVERIFY(confirm->isEnabled());
    QTest::keyClick(window, Qt::Key_Space);
    QCOMPARE(calls(harness), QStringList());
    QVERIFY(!confirm->hasActiveFocus());
    QVERIFY(popup->property("visible").toBool());
    // The Space went into the name field.
    QTest::keyClick(window, Qt::Key_Backspace);
    // Backspace removed the Space, so the name is second_acct again and valid. The same key on the
    // same button now makes the call: its earlier silence was a matter of focus.
    QVERIFY(tabTo(window, confirm, 4));
    QTest::keyClick(window, Qt::Key_Space);
    QCOMPARE(calls(harness), QStringList{u"createGameAccount:second_acct"_s});
}

// The name field has the focus when the popup first opens; the player
// types the name at once. The next openings must work the same, whatever
// had the focus when the popup closed.
void tst_AddGameAccountPopup::everyOpeningTypesIntoTheName_data()
{
    // With created true the test clicks lastFocus and closes the popup as after a success; with
    // false it tabs to lastFocus and presses Escape.
    QTest::addColumn<QString>("lastFocus");
    QTest::addColumn<bool>("created");
    QTest::newRow("created by clicking confirm") << u"addGameAccountConfirm"_s << true;
    QTest::newRow("confirm tabbed to, Escape") << u"addGameAccountConfirm"_s << false;
    QTest::newRow("cancel tabbed to, Escape") << u"addGameAccountCancel"_s << false;
    QTest::newRow("name field, Escape") << u"gameAccountUsernameField"_s << false;
}

void tst_AddGameAccountPopup::everyOpeningTypesIntoTheName()
{
    QFETCH(QString, lastFocus);
    QFETCH(bool, created);

    QmlHarness harness;
    QVERIFY(harness.load(body, windowMembers));
    // Opened without open(), since here the popup itself has to give the name field the focus.
    QVERIFY(harness.openPopup(u"popup"_s));
    QQuickItem *field = harness.find(u"gameAccountUsernameField"_s);
    QTRY_VERIFY(field->hasActiveFocus());
    harness.type(u"first_acct"_s);
    QObject *popup = harness.find<QObject>(u"popup"_s);
    QQuickWindow *window = harness.window();
    if (created) {
        harness.click(harness.find(lastFocus));
        QCOMPARE(calls(harness), QStringList{u"createGameAccount:first_acct"_s});
        // What the window does when the service reports the new account.
        QMetaObject::invokeMethod(popup, "close");
        // Clearing the name is a separate step from closing. It is the reason why the expected
        // text at the end differs between the two branches.
        QMetaObject::invokeMethod(popup, "clearUsername");
    } else {
        QVERIFY(tabTo(window, harness.find(lastFocus), 4));
        QTest::keyClick(window, Qt::Key_Escape);
    }
    QTRY_VERIFY(!popup->property("visible").toBool());

    QVERIFY(harness.openPopup(u"popup"_s));
    QTRY_VERIFY(field->hasActiveFocus());
    harness.type(u"_2"_s);
    // After first_acct, typing _2 gives _2 if the name was cleared and first_acct_2 if it was
    // kept. The second result also shows that the cursor stands at the end with nothing selected,
    // as a selection would be overwritten.
    QCOMPARE(textOf(harness, u"gameAccountUsernameField"_s), created ? u"_2"_s : u"first_acct_2"_s);
}

void tst_AddGameAccountPopup::busyService()
{
    QmlHarness harness;
    QVERIFY(open(harness));
    harness.type(u"player_one"_s);
    harness.find<QObject>(u"auth"_s)->setProperty("busy", true);
    QCOMPARE(textOf(harness, u"addGameAccountConfirm"_s), u"CREATING…"_s);
    QVERIFY(!harness.find(u"addGameAccountConfirm"_s)->isEnabled());
    QVERIFY(!harness.find(u"addGameAccountCancel"_s)->isEnabled());
    // Busy disables both buttons, which leaves Escape as the way out, and it has to go on working.
    QVERIFY(harness.closePopup(harness.find<QObject>(u"popup"_s), QmlHarness::Dismissal::Escape));
}

void tst_AddGameAccountPopup::refusedCreationKeepsThePopup()
{
    QmlHarness harness;
    QVERIFY(open(harness));
    harness.type(u"player_one"_s);
    QQuickItem *message = harness.find(u"addGameAccountMessage"_s);
    QVERIFY(!message->isVisible());
    // The tags are there on purpose: a text taken as rich text would swallow them and show bold
    // letters. The format check below requires plain text, which shows them as they are.
    harness.find<QObject>(u"auth"_s)->setProperty("message", u"<b>Username already exists.</b>"_s);
    QVERIFY(message->isVisible());
    QCOMPARE(message->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(message->property("color").value<QColor>(), QColor(u"#d99588"_s));
    // opened is stricter than visible: it is false as soon as a closing transition runs, so a
    // popup on its way out fails here.
    QVERIFY(harness.find<QObject>(u"popup"_s)->property("opened").toBool());
    QCOMPARE(textOf(harness, u"gameAccountUsernameField"_s), u"player_one"_s);
}

void tst_AddGameAccountPopup::clearUsername()
{
    QmlHarness harness;
    QVERIFY(open(harness));
    harness.type(u"player_one"_s);
    QObject *popup = harness.find<QObject>(u"popup"_s);
    QMetaObject::invokeMethod(popup, "close");
    QTRY_VERIFY(!popup->property("visible").toBool());
    QVERIFY(harness.openPopup(u"popup"_s));
    // Closing alone keeps the name. With that shown first, the empty field below can only come
    // from clearUsername.
    QCOMPARE(textOf(harness, u"gameAccountUsernameField"_s), u"player_one"_s);
    QMetaObject::invokeMethod(popup, "clearUsername");
    QCOMPARE(textOf(harness, u"gameAccountUsernameField"_s), QString());
}

void tst_AddGameAccountPopup::closes_data()
{
    QTest::addColumn<QmlHarness::Dismissal>("how");
    QTest::addColumn<bool>("closes");
    QTest::newRow("escape") << QmlHarness::Dismissal::Escape << true;
    QTest::newRow("cancel") << QmlHarness::Dismissal::Button << true;
    QTest::newRow("press outside") << QmlHarness::Dismissal::PressOutside << false;
}

void tst_AddGameAccountPopup::closes()
{
    QFETCH(QmlHarness::Dismissal, how);
    QFETCH(bool, closes);

    QmlHarness harness;
    QVERIFY(open(harness));
    QObject *popup = harness.find<QObject>(u"popup"_s);
    const QString cancel = u"addGameAccountCancel"_s;
    if (closes) {
        QVERIFY(harness.closePopup(popup, how, cancel));
    } else {
        // dismissPopup serves here because the popup is expected to stay, whereas the closePopup
        // calls are checked for a popup that goes.
        QVERIFY(harness.dismissPopup(how, cancel));
        // The press went through the event loop; a second, Escape, proves
        // the popup was still there to take it.
        QVERIFY(popup->property("visible").toBool());
        QVERIFY(harness.closePopup(popup, QmlHarness::Dismissal::Escape));
    }
}

void tst_AddGameAccountPopup::texts_data()
{
    // The texts stand in the order in which texts() collects them: title, explanation,
    // placeholder, cancel, confirm.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("en") << u"en"_s
                        << QStringList{u"ADD GAME ACCOUNT"_s,
                                       u"Halvern signs this account in automatically. Your launcher password remains "
                                       u"required for protected account actions."_s,
                                       u"Username · 8 characters minimum"_s, u"CANCEL"_s, u"CONFIRM"_s};
    QTest::newRow("fr") << u"fr"_s
                        << QStringList{u"AJOUTER UN COMPTE DE JEU"_s,
                                       u"Halvern connecte automatiquement ce compte. Le mot de passe du lanceur reste "
                                       u"requis pour les actions protégées."_s,
                                       u"Nom d'utilisateur · 8 caractères minimum"_s, u"ANNULER"_s, u"CONFIRMER"_s};
}

void tst_AddGameAccountPopup::texts()
{
    QFETCH(QString, language);
    QFETCH(QStringList, texts);

    // Declared before the harness, so that the language is in place when the QML loads and is
    // destroyed only after the harness.
    const Translation translation(language);
    QVERIFY(translation.isReady());

    QmlHarness harness;
    QVERIFY(open(harness));
    const QStringList actual{textOf(harness, u"addGameAccountTitle"_s), textOf(harness, u"addGameAccountExplanation"_s),
                             harness.find(u"gameAccountUsernameField"_s)->property("placeholderText").toString(),
                             textOf(harness, u"addGameAccountCancel"_s), textOf(harness, u"addGameAccountConfirm"_s)};
    QCOMPARE(actual, texts);
}

// The moc file included below is needed because the class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(tst_AddGameAccountPopup)
#include "tst_AddGameAccountPopup.moc"
