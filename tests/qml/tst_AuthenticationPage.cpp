// The sign-in page of the launcher's window, driven by mouse and keys over
// the real account service and the backend double.
#include <QAccessible>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QtTest/QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QSettings>

#include "KeyboardFocus.h"
#include "WindowFixture.h"
#include "accounts/AuthenticationService.h"
#include "runtime/AppController.h"
#include "support/GameAccountBackend.h"
#include "support/RegistrationBackend.h"

using namespace Qt::StringLiterals;

namespace {

// Forms filled so that their buttons are enabled: field name, text.
QStringList signInFills()
{
    // Username and password in the order fill() reads them, name before text. The password is not
    // the one that signInSignOutEmptiesPasswords() signs in with, so these texts fill the form
    // without opening a session.
    return {u"signInUsername"_s, u"mira_vale"_s, u"signInPassword"_s, u"secret12"_s};
}

QStringList createFills()
{
    // The e-mail is as short as the form accepts. The name has 9 characters and the password 9,
    // both inside the limits that createFormRules_data() tries out, and the two passwords are
    // equal.
    return {u"createEmail"_s,    u"a@b"_s,       u"createUsername"_s,        u"mira_vale"_s,
            u"createPassword"_s, u"password1"_s, u"createPasswordConfirm"_s, u"password1"_s};
}

QStringList resetConfirmFills()
{
    // The code has exactly ten characters and the two passwords match, which together with an
    // e-mail is what enables the button of this form.
    return {u"resetConfirmEmail"_s, u"a@b"_s,       u"resetCode"_s,            u"ABCDEFGHJK"_s,
            u"resetPassword"_s,     u"newpass12"_s, u"resetPasswordConfirm"_s, u"newpass12"_s};
}

} // namespace

// Qt Test calls init() and cleanup() around every data row, so by default each row gets a new
// window and a new backend. Rows that leave nothing behind borrow one long-lived window instead,
// through useSharedWindow() and releaseSharedWindow(), to save the start of a window per row. Most
// tests then follow the same path: start, reach a form by its links, fill it, act with a key or a
// click, and compare the page with the service's state.
class tst_AuthenticationPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void cleanupTestCase();
    void windowAppearsOnceRestoreEnds();
    void signInSignOutEmptiesPasswords();
    void createFormRules_data();
    void createFormRules();
    void transitions_data();
    void transitions();
    void signInTabChain();
    void passwordToggle();
    void codesShownInCapitalsSentAsTyped();
    void frenchAndBack();
    void serviceSignals_data();
    void serviceSignals();
    void keyboardChains_data();
    void keyboardChains();
    void tabPassesADisabledButton_data();
    void tabPassesADisabledButton();
    void everyControlReachedWithTab_data();
    void everyControlReachedWithTab();
    void returnActsInNamedFieldsOnly_data();
    void returnActsInNamedFieldsOnly();
    void verificationCodeRules_data();
    void verificationCodeRules();
    void verificationFromTheKeyboard();
    void signOutThroughTheAccountPopup();
    void passwordPopupSendButtonKeepsNoFocus_data();
    void passwordPopupSendButtonKeepsNoFocus();
    void sessionEndLeavesTheKeysToTheOpenPopup_data();
    void sessionEndLeavesTheKeysToTheOpenPopup();
    void markupShownAsWritten_data();
    void markupShownAsWritten();
    void modeChangeFocusesTheNewForm_data();
    void modeChangeFocusesTheNewForm();
    void busyTexts_data();
    void busyTexts();
    void registrationPendingAtStart_data();
    void registrationPendingAtStart();
    void pendingRegistrationLinks_data();
    void pendingRegistrationLinks();

private:
    // The form that is shown: 0 sign in, 1 create account, 2 ask for a reset code, 3 enter the
    // reset code, 4 verify a new account.
    int mode() const { return m_fixture->property(u"authenticationPage"_s, "mode").toInt(); }
    // The form on which the service's message appears, in the same numbering. It can differ from
    // mode(): after a reset request the page stands in form 3 while the message mode is still 2.
    int messageMode() const { return m_fixture->property(u"authenticationPage"_s, "messageMode").toInt(); }
    // Reached through the runtime on each call, because m_fixture may be exchanged for the shared
    // window during a test.
    AuthenticationService *auth() const { return m_fixture->runtime().authenticationService(); }
    // Popups and their contents are children of the window, not of its content item.
    QQuickItem *find(const QString &name) const
    {
        // The search from the window comes first because it also covers popups. The fixture's own
        // lookup is the fallback for what that search does not find.
        if (QQuickItem *found = m_fixture->window()->findChild<QQuickItem *>(name))
            return found;
        return m_fixture->item(name);
    }
    QString textOf(const QString &name) const { return find(name)->property("text").toString(); }
    // Fields filled from code: no edit flag is set.
    void fill(const QStringList &namesAndTexts)
    {
        // The list is read in pairs. The condition i + 1 < size keeps the second index in range,
        // so a last name without a text is ignored.
        for (qsizetype i = 0; i + 1 < namesAndTexts.size(); i += 2)
            find(namesAndTexts.at(i))->setProperty("text", namesAndTexts.at(i + 1));
    }
    // Rows that send nothing that lasts share one window, back in form 0.
    bool useSharedWindow()
    {
        // Made by the first row that asks for it, and again after a failed row, since cleanup()
        // then destroyed it. Unlike the window of init(), it gets neither addPlayer() nor a
        // RegistrationBackend here.
        if (!m_shared) {
            m_shared = std::make_unique<WindowFixture>();
            if (!m_shared->start())
                return false;
        }
        // The fixture made by init() is set aside and not destroyed, because m_registration was
        // built on pointers to its backend and accounts. From here on find(), auth() and the other
        // helpers work on the shared window.
        m_parked = std::move(m_fixture);
        m_fixture = std::move(m_shared);
        QQuickItem *page = m_fixture->item(u"authenticationPage"_s);
        // The earlier row may have ended on any form, so both modes are put back. The field texts
        // are not: a row has to set, or empty, each field that its result depends on.
        page->setProperty("mode", 0);
        page->setProperty("messageMode", 0);
        // A request started by an earlier row could still be running, and the service would then
        // be busy before this row has done anything.
        return QTest::qWaitFor([this] { return !auth()->busy(); });
    }
    // Has to be the last step of a row, since m_fixture is empty afterwards and the helpers can no
    // longer be used. A row that fails returns before it, which leaves the window in m_fixture for
    // cleanup() to destroy, so the next row does not inherit its state.
    void releaseSharedWindow() { m_shared = std::move(m_fixture); }
    // What the page finds when a registration is left pending from an
    // earlier run.
    bool startWithPendingRegistration(const QString &username, const QString &email)
    {
        // The same settings that init() clears. They have to be written before start(), as the
        // service takes up a pending registration when it is created with the window.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s);
        settings.setValue(u"authentication/pendingRegistrationUsername"_s, username);
        settings.setValue(u"authentication/pendingRegistrationEmail"_s, email);
        settings.setValue(u"authentication/pendingRegistrationRemember"_s, true);
        // Written out now, so that another QSettings object that reads the same file finds the
        // values.
        settings.sync();
        // The service is asked only after a successful start. A false result therefore means
        // either that the window did not start or that the registration was not taken up.
        return m_fixture->start() && auth()->registrationPending();
    }
    // The JSON bodies the page had the service send to `path`.
    QList<QJsonObject> sentTo(const QString &path) const
    {
        // Kept in the order in which the backend received them. The whole path has to match, so
        // "/api/v1/accounts" does not pick up requests to "/api/v1/accounts/verify". A body that
        // is not a JSON object still adds an empty entry, so the size of the list is the number of
        // requests.
        QList<QJsonObject> bodies;
        for (const BackendDouble::Request &request : m_fixture->backend().requests()) {
            if (request.path == path)
                bodies << QJsonDocument::fromJson(request.body).object();
        }
        return bodies;
    }
    // Keys reach only the active window.
    void showForm(const QStringList &links, const QStringList &fills)
    {
        // The window is made active first, then the links are followed, and only then are the
        // fields filled. Filling last matters because a change of form may itself write to fields,
        // as the create form takes over the sign-in name.
        m_fixture->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_fixture->window()));
        clickAll(links);
        fill(fills);
    }
    void clickAll(const QStringList &names)
    {
        // Each item is looked up just before its click, and the order is part of the path: a later
        // link lies on a form that the earlier click brings up.
        for (const QString &name : names)
            m_fixture->click(find(name));
    }
    void signIn()
    {
        // Signs in the player that init() added, which hides the authentication page behind the
        // signed-in shell.
        QVERIFY(m_fixture->signInPlayer());
    }
    // Fills the create form and sends it with Return; ends in form 4.
    void registerNewAccount()
    {
        m_fixture->click(find(u"createAccountLink"_s));
        // The first three fields are set from code. The confirmation is typed, because that also
        // gives it the focus, and Return acts in the field that has it.
        fill({u"createEmail"_s, u"nell@example.net"_s, u"createUsername"_s, u"nell_quarry"_s, u"createPassword"_s,
              u"password1"_s});
        m_fixture->typeInto(find(u"createPasswordConfirm"_s), u"password1"_s);
        // Created before the key press, so that the signal cannot be missed.
        QSignalSpy requested(auth(), &AuthenticationService::accountVerificationRequested);
        QTest::keyClick(m_fixture->window(), Qt::Key_Return);
        QVERIFY(requested.wait(20000));
        // The signal can arrive while the request is still being finished, so the end of the busy
        // state is waited for separately. Callers can then send their next request at once.
        QTRY_VERIFY_WITH_TIMEOUT(!auth()->busy(), 20000);
        QCOMPARE(mode(), 4);
    }

    // The window in use by the running row: the one made by init(), or the shared one between
    // useSharedWindow() and releaseSharedWindow(). It is empty after the latter.
    std::unique_ptr<WindowFixture> m_fixture;
    // Answers registrations and resets for the fixture of init() and gives the tests the codes
    // that a player would read in the mail.
    std::unique_ptr<RegistrationBackend> m_registration;
    // The shared window while no row uses it. It is empty before the first such row and while one
    // is running.
    std::unique_ptr<WindowFixture> m_shared;
    // Holds the fixture of init() while the shared window has taken its place, until cleanup().
    std::unique_ptr<WindowFixture> m_parked;
};

void tst_AuthenticationPage::init()
{
    WindowFixture::failOnModuleWarnings();
    // Each test starts as a first start: a registration left pending by an
    // earlier test would open the page in form 4.
    QSettings(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s).clear();
    // Made but not started: a test can still write settings or change accounts, and calls start()
    // itself when these are ready.
    m_fixture = std::make_unique<WindowFixture>();
    m_fixture->addPlayer();
    m_registration = std::make_unique<RegistrationBackend>(&m_fixture->backend(), &m_fixture->accounts());
}

// Runs after passed and failed rows alike. For a shared row that passed, m_fixture is already
// empty and only the parked fixture is left to destroy.
void tst_AuthenticationPage::cleanup()
{
    // After a failed row the shared window goes too.
    m_fixture.reset();
    m_parked.reset();
    m_registration.reset();
}

void tst_AuthenticationPage::cleanupTestCase()
{
    // The shared window lives across test functions, so it is let go here, after the last row of
    // the last of them.
    m_shared.reset();
}

void tst_AuthenticationPage::windowAppearsOnceRestoreEnds()
{
    QVERIFY(m_fixture->start());
    // Minimum and maximum equal the size itself, so the window cannot be resized. The position
    // checked below depends on the height of 720.
    QCOMPARE(m_fixture->window()->size(), QSize(1240, 720));
    QCOMPARE(m_fixture->window()->minimumSize(), QSize(1240, 720));
    QCOMPARE(m_fixture->window()->maximumSize(), QSize(1240, 720));
    QCOMPARE(mode(), 0);
    // The form window's top sits at (720 - 564) / 2 whatever the title bar.
    QCOMPARE(m_fixture->item(u"formPanel"_s)->mapToScene(QPointF(0, 0)).y(), 78.0);
}

void tst_AuthenticationPage::signInSignOutEmptiesPasswords()
{
    QVERIFY(m_fixture->start());
    AuthenticationService *auth = m_fixture->runtime().authenticationService();
    m_fixture->typeInto(m_fixture->item(u"signInUsername"_s), u"mira_vale"_s);
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    m_fixture->type(u"correct horse"_s);
    // Made readable on purpose: signing out has to bring back a hidden password field, and that
    // shows only if it was visible before. The click leaves the focus in the field, so the Return
    // that follows still signs in.
    m_fixture->click(m_fixture->item(u"signInPassword"_s)->findChild<QQuickItem *>(u"visibilityButton"_s));
    QVERIFY(m_fixture->property(u"signInPassword"_s, "passwordVisible").toBool());
    QTest::keyClick(m_fixture->window(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(auth->authenticated(), 20000);
    QTRY_VERIFY(!m_fixture->item(u"authenticationPage"_s)->isVisible());
    QVERIFY(m_fixture->item(u"authenticatedShell"_s)->isVisible());

    // Being signed in does not mean that the service is idle, as further requests can follow the
    // sign-in. Signing out waits for them to end.
    QTRY_VERIFY_WITH_TIMEOUT(!auth->busy(), 20000);
    auth->signOut();
    QTRY_VERIFY_WITH_TIMEOUT(!auth->authenticated(), 20000);
    QTRY_VERIFY(m_fixture->item(u"authenticationPage"_s)->isVisible());
    // The name is kept for the next sign-in while the password is gone, and the field hides its
    // text again.
    QCOMPARE(m_fixture->property(u"signInUsername"_s, "text").toString(), u"mira_vale"_s);
    QCOMPARE(m_fixture->property(u"signInPassword"_s, "text").toString(), QString());
    QVERIFY(!m_fixture->property(u"signInPassword"_s, "passwordVisible").toBool());
}

// A row names at most one message, because it breaks at most one rule. An empty name in
// shownMessage stands for a valid form, where none of the four messages may be visible.
void tst_AuthenticationPage::createFormRules_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("shownMessage");
    QTest::addColumn<QString>("messageText");

    // Thirteen characters are typed, of which nine are left once the spaces are cut off. Judged as
    // typed, the spaces would break the rule on allowed characters, so the row shows that trimming
    // comes before the checks.
    QTest::newRow("all valid, name trimmed") << u"mira@example.net"_s << u"  mira_vale  "_s << u"password1"_s
                                             << u"password1"_s << true << QString() << QString();
    QTest::newRow("all valid, e-mail trimmed") << u"  nell@example.net "_s << u"nell_quarry"_s << u"password1"_s
                                               << u"password1"_s << true << QString() << QString();
    QTest::newRow("three-character e-mail") << u"a@b"_s << u"mira_vale"_s << u"password1"_s << u"password1"_s << true
                                            << QString() << QString();
    QTest::newRow("two at signs") << u"a@b@c"_s << u"mira_vale"_s << u"password1"_s << u"password1"_s << false
                                  << u"createEmailMessage"_s << u"Enter a valid email address."_s;
    QTest::newRow("at sign first") << u"@bc"_s << u"mira_vale"_s << u"password1"_s << u"password1"_s << false
                                   << u"createEmailMessage"_s << u"Enter a valid email address."_s;
    QTest::newRow("space in e-mail") << u"a b@c"_s << u"mira_vale"_s << u"password1"_s << u"password1"_s << false
                                     << u"createEmailMessage"_s << u"Enter a valid email address."_s;
    // Three characters against a minimum of eight. The characters themselves are allowed, so the
    // message about length is the one expected.
    QTest::newRow("short name") << u"a@b"_s << u"mir"_s << u"password1"_s << u"password1"_s << false
                                << u"createUsernameMessage"_s << u"Username must contain 8 to 32 characters."_s;
    // Nine characters, so the length is right and only the hyphen is refused.
    QTest::newRow("hyphen in name") << u"a@b"_s << u"mira-vale"_s << u"password1"_s << u"password1"_s << false
                                    << u"createUsernameMessage"_s << u"Use only letters, numbers, and underscores."_s;
    // The confirmation is just as short and equal to the password, so the form complains about the
    // length and not about a mismatch.
    QTest::newRow("short password") << u"a@b"_s << u"mira_vale"_s << u"pass"_s << u"pass"_s << false
                                    << u"createPasswordMessage"_s << u"Password must contain 8 to 20 characters."_s;
    // An emoji counts two: seven of them make fourteen.
    QTest::newRow("emoji password") << u"a@b"_s << u"mira_vale"_s << u"😀😀😀😀"_s << u"😀😀😀😀"_s << true
                                    << QString() << QString();
    QTest::newRow("confirmation differs in case") << u"a@b"_s << u"mira_vale"_s << u"password1"_s << u"Password1"_s
                                                  << false << u"createPasswordConfirmMessage"_s
                                                  << u"Passwords do not match."_s;
}

void tst_AuthenticationPage::createFormRules()
{
    QFETCH(QString, email);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(bool, enabled);
    QFETCH(QString, shownMessage);
    QFETCH(QString, messageText);

    QVERIFY(m_fixture->start());
    m_fixture->click(m_fixture->item(u"createAccountLink"_s));
    QCOMPARE(mode(), 1);
    // Typed by keys and not set through fill(), since a field changed from code is not marked as
    // edited. Tab leads through the form in the order e-mail, name, password, confirmation.
    m_fixture->typeInto(m_fixture->item(u"createEmail"_s), email);
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    m_fixture->type(username);
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    m_fixture->type(password);
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    m_fixture->type(confirm);
    QCOMPARE(m_fixture->item(u"createAccountButton"_s)->isEnabled(), enabled);

    const QStringList messages{u"createEmailMessage"_s, u"createUsernameMessage"_s, u"createPasswordMessage"_s,
                               u"createPasswordConfirmMessage"_s};
    // All four messages are compared, so a message that appears beside the expected one fails the
    // row too.
    for (const QString &message : messages)
        QCOMPARE(m_fixture->item(message)->isVisible(), message == shownMessage);
    if (!shownMessage.isEmpty())
        QCOMPARE(m_fixture->property(shownMessage, "text").toString(), messageText);

    // Return in the confirmation acts only while every rule holds.
    QSignalSpy changed(m_fixture->runtime().authenticationService(), &AuthenticationService::changed);
    QTest::keyClick(m_fixture->window(), Qt::Key_Return);
    // The service becomes busy inside the call that sends a request, so the state right after the
    // key press tells whether Return was accepted.
    QCOMPARE(m_fixture->runtime().authenticationService()->busy(), enabled);
    // An invalid form has sent nothing, so there is no request left to look at.
    if (!enabled)
        return;
    // The name and the e-mail leave without the spaces around them; the
    // password as typed.
    QTRY_VERIFY_WITH_TIMEOUT(!auth()->busy(), 20000);
    // Exactly one request: Return must not send the form twice.
    const QList<QJsonObject> sent = sentTo(u"/api/v1/accounts"_s);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().value(u"username"_s).toString(), username.trimmed());
    QCOMPARE(sent.first().value(u"email"_s).toString(), email.trimmed());
}

// The links are clicked in the order given, and the name typed before the first click is expected
// to outlast them all.
void tst_AuthenticationPage::transitions_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<int>("expectedMode");
    QTest::addColumn<QString>("expectedSignInName");

    QTest::newRow("forgot password") << QStringList{u"forgotPasswordLink"_s} << 2 << u"typed_name"_s;
    QTest::newRow("create account") << QStringList{u"createAccountLink"_s} << 1 << u"typed_name"_s;
    QTest::newRow("create and back") << QStringList{u"createAccountLink"_s, u"createBackLink"_s} << 0
                                     << u"typed_name"_s;
    // The form for entering a code is reached through the form that asks for one, so the row
    // passes through mode 2 on its way to 3.
    QTest::newRow("have a code") << QStringList{u"forgotPasswordLink"_s, u"haveCodeLink"_s} << 3 << u"typed_name"_s;
    QTest::newRow("reset back") << QStringList{u"forgotPasswordLink"_s, u"haveCodeLink"_s, u"resetConfirmBackLink"_s}
                                << 0 << u"typed_name"_s;
}

void tst_AuthenticationPage::transitions()
{
    QFETCH(QStringList, links);
    QFETCH(int, expectedMode);
    QFETCH(QString, expectedSignInName);

    QVERIFY(m_fixture->start());
    m_fixture->typeInto(m_fixture->item(u"signInUsername"_s), u"typed_name"_s);
    for (const QString &link : links)
        m_fixture->click(m_fixture->item(link));
    QCOMPARE(mode(), expectedMode);
    QCOMPARE(m_fixture->property(u"signInUsername"_s, "text").toString(), expectedSignInName);
    // The create form starts with the name that was typed for signing in, so a player who finds
    // that the account does not exist need not type it again.
    if (expectedMode == 1)
        QCOMPARE(m_fixture->property(u"createUsername"_s, "text").toString(), u"typed_name"_s);
}

void tst_AuthenticationPage::signInTabChain()
{
    QVERIFY(m_fixture->start());
    // One character in each field is enough. The sign-in form does not apply the length rules of
    // the create form, and a filled form has its button enabled, without which Tab would pass it
    // by.
    m_fixture->typeInto(m_fixture->item(u"signInUsername"_s), u"x"_s);
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    QVERIFY(m_fixture->item(u"signInPassword"_s)->hasActiveFocus());
    m_fixture->type(u"y"_s);
    // Walked from the password field, one Tab for each name. The step back afterwards shows that
    // the button leads to the box again and not to some earlier control.
    const QStringList chain{u"rememberSignIn"_s, u"signInButton"_s};
    for (const QString &name : chain) {
        QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
        QVERIFY2(m_fixture->item(name)->hasActiveFocus(), qPrintable(name));
    }
    QTest::keyClick(m_fixture->window(), Qt::Key_Backtab);
    QVERIFY(m_fixture->item(u"rememberSignIn"_s)->hasActiveFocus());
}

void tst_AuthenticationPage::passwordToggle()
{
    QVERIFY(m_fixture->start());
    QQuickItem *field = m_fixture->item(u"signInPassword"_s);
    QQuickItem *toggle = field->findChild<QQuickItem *>(u"visibilityButton"_s);
    QCOMPARE(toggle->height(), 36.0);
    m_fixture->typeInto(m_fixture->item(u"signInUsername"_s), u"name"_s);
    // Accessible.name is an attached property, which QObject::property() cannot read. QQmlProperty
    // resolves it with the help of the item's QML context.
    QCOMPARE(QQmlProperty(toggle, u"Accessible.name"_s, qmlContext(toggle)).read().toString(), u"Show password"_s);
    m_fixture->click(toggle);
    QVERIFY(field->property("passwordVisible").toBool());
    // The click must not take the focus from the field, so that the player can go on typing after
    // a look at the password.
    QVERIFY(field->hasActiveFocus());
    QCOMPARE(QQmlProperty(toggle, u"Accessible.name"_s, qmlContext(toggle)).read().toString(), u"Hide password"_s);
    // Tab goes from the field straight to the box: the visibility button inside the field is not a
    // stop on the way.
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    QVERIFY(m_fixture->item(u"rememberSignIn"_s)->hasActiveFocus());
}

void tst_AuthenticationPage::codesShownInCapitalsSentAsTyped()
{
    QVERIFY(m_fixture->start());
    m_fixture->click(m_fixture->item(u"forgotPasswordLink"_s));
    m_fixture->click(m_fixture->item(u"haveCodeLink"_s));
    QQuickItem *code = m_fixture->item(u"resetCode"_s);
    // Capitals come from the font alone. The text property keeps the typed letters, which is why
    // it is compared with the lower-case input below.
    QCOMPARE(code->property("font").value<QFont>().capitalization(), QFont::AllUppercase);
    m_fixture->typeInto(m_fixture->item(u"resetConfirmEmail"_s), u"mira@example.net"_s);
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    m_fixture->type(u"abcde 1234"_s);
    QCOMPARE(code->property("text").toString(), u"abcde 1234"_s);
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    m_fixture->type(u"newpass12"_s);
    // The code, the e-mail and the new password are in place, but the confirmation is still empty,
    // and that alone keeps the button off.
    QVERIFY(!m_fixture->item(u"resetConfirmButton"_s)->isEnabled());
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    m_fixture->type(u"newpass12"_s);
    // Ten characters, the space included, are enough here.
    QVERIFY(m_fixture->item(u"resetConfirmButton"_s)->isEnabled());
}

void tst_AuthenticationPage::frenchAndBack()
{
    QVERIFY(m_fixture->start());
    QQuickItem *toggle = m_fixture->item(u"signInPassword"_s)->findChild<QQuickItem *>(u"visibilityButton"_s);
    // Reads the four texts anew on each call, so the same lambda serves before and after a change
    // of language. One of them is an accessible name, which nobody sees on screen and which has to
    // follow the language as well.
    const auto texts = [&] {
        return QStringList{m_fixture->property(u"formWindowTitle"_s, "text").toString(),
                           m_fixture->property(u"signInButton"_s, "text").toString(),
                           m_fixture->property(u"forgotPasswordLink"_s, "text").toString(),
                           QQmlProperty(toggle, u"Accessible.name"_s, qmlContext(toggle)).read().toString()};
    };
    // The title depends on whether this is the first launch, so the expected greeting is chosen
    // from the same value that the controller reports.
    const bool first = m_fixture->runtime().appController()->firstLaunch();
    const QStringList english = texts();
    QCOMPARE(english, (QStringList{first ? u"WELCOME"_s : u"WELCOME BACK"_s, u"SIGN IN"_s, u"Forgot password?"_s, u"Show password"_s}));
    // The language changes while the page is open, and the comparison follows at once: the texts
    // have to be bound to the translation, not read once at the start.
    QVERIFY(m_fixture->runtime().appController()->setLanguage(u"fr"_s));
    QCOMPARE(texts(), (QStringList{first ? u"BIENVENUE"_s : u"HEUREUX DE VOUS REVOIR"_s, u"SE CONNECTER"_s, u"Mot de passe oublié ?"_s,
                                   u"Afficher le mot de passe"_s}));
    QVERIFY(m_fixture->runtime().appController()->setLanguage(u"en"_s));
    // Compared with the texts read at the start, so a text that does not find its way back from
    // French is caught.
    QCOMPARE(texts(), english);
}

// The road is what the player does, and hidden tells whether it happens from the signed-in
// account's popup with the page out of sight. The fields are pairs of name and expected text, read
// once the page is visible again.
void tst_AuthenticationPage::serviceSignals_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<int>("expectedMode");
    QTest::addColumn<int>("expectedMessageMode");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QStringList>("fields");

    const QString email = u"mira@example.net"_s;
    // The page moves on to form 3 with the e-mail already filled in and the focus in the code
    // field, the next thing the player needs. The sign-in name typed earlier is untouched.
    QTest::newRow("reset requested") << u"reset requested"_s << false << 3 << 2 << u"resetCode"_s
                                     << QStringList{u"resetConfirmEmail"_s, email, u"signInUsername"_s,
                                                    u"typed_name"_s};
    // From the signed-in account's password popup: the hidden page follows.
    QTest::newRow("reset requested while hidden") << u"reset requested"_s << true << 3 << 0 << u"resetCode"_s
                                                  << QStringList{u"resetConfirmEmail"_s, email, u"signInUsername"_s,
                                                                 u"typed_name"_s};
    // Back on the sign-in form, the new password is still in its field. In the hidden row it is
    // empty, because there the password was typed into the popup's own fields.
    QTest::newRow("reset completed") << u"reset completed"_s << false << 0 << 0 << u"signInUsername"_s
                                     << QStringList{u"resetConfirmEmail"_s, email, u"resetPassword"_s,
                                                    u"newpass12"_s, u"signInUsername"_s, u"typed_name"_s};
    // The code field asked for by the request is hidden again by then: the
    // keys go to the sign-in form.
    QTest::newRow("reset completed while hidden") << u"reset completed"_s << true << 0 << 0 << u"signInUsername"_s
                                                  << QStringList{u"resetConfirmEmail"_s, email, u"resetPassword"_s,
                                                                 QString(), u"signInUsername"_s, u"typed_name"_s};
    // Both passwords and the old code have to be gone, while the name and the e-mail stay for the
    // case that the player wants to correct them.
    QTest::newRow("verification requested")
        << u"verification requested"_s << false << 4 << 4 << u"registrationCode"_s
        << QStringList{u"createPassword"_s,   QString(),           u"createPasswordConfirm"_s, QString(),
                       u"registrationCode"_s, QString(),           u"createUsername"_s,        u"nell_quarry"_s,
                       u"createEmail"_s,      u"nell@example.net"_s};
}

void tst_AuthenticationPage::serviceSignals()
{
    QFETCH(QString, road);
    QFETCH(bool, hidden);
    QFETCH(int, expectedMode);
    QFETCH(int, expectedMessageMode);
    QFETCH(QString, focused);
    QFETCH(QStringList, fields);

    QVERIFY(m_fixture->start());
    const QString email = u"mira@example.net"_s;
    QSignalSpy requested(auth(), &AuthenticationService::passwordResetRequested);
    QSignalSpy completed(auth(), &AuthenticationService::passwordResetCompleted);
    fill({u"signInUsername"_s, u"typed_name"_s, u"resetConfirmEmail"_s, u"old@example.net"_s, u"registrationCode"_s,
          u"STALECODE12"_s});
    if (hidden)
        signIn();

    QObject *passwordPopup = m_fixture->popup(u"passwordResetPopup"_s);
    if (road == u"verification requested") {
        registerNewAccount();
        // The passwords were emptied by the page and not by the player, so the fields have to
        // count as not edited. Otherwise an empty field could be reported as an error.
        QVERIFY(!m_fixture->property(u"authenticationPage"_s, "createPasswordEdited").toBool());
        QVERIFY(!m_fixture->property(u"authenticationPage"_s, "createPasswordConfirmEdited").toBool());
    } else if (hidden) {
        QVERIFY(QMetaObject::invokeMethod(passwordPopup, "open"));
        // The popup counts as opened only when its opening transition is over, and the click is
        // aimed at a button that has come to rest.
        QTRY_VERIFY(passwordPopup->property("opened").toBool());
        m_fixture->click(find(u"sendCodeButton"_s));
    } else {
        m_fixture->click(find(u"forgotPasswordLink"_s));
        m_fixture->typeInto(find(u"resetRequestEmail"_s), email);
        m_fixture->click(find(u"resetRequestButton"_s));
    }
    // Both reset roads meet here. Whether the code was asked for on the page or in the popup, the
    // signal carries the same address and the page goes to form 3.
    if (road != u"verification requested") {
        QTRY_COMPARE_WITH_TIMEOUT(requested.count(), 1, 20000);
        QCOMPARE(requested.first().first().toString(), email);
        QTRY_VERIFY_WITH_TIMEOUT(!auth()->busy(), 20000);
        QCOMPARE(mode(), 3);
        QCOMPARE(find(u"authenticationPage"_s)->isVisible(), !hidden);
    }

    if (road == u"reset completed") {
        // Taken from the registration double, which keeps the codes by address and kind of mail.
        // An empty string would mean that no mail of this kind was sent.
        const QString code = m_registration->latestCode(email, RegistrationBackend::Mail::PasswordReset);
        QVERIFY(!code.isEmpty());
        // The popup has code and password fields of its own. On the visible page the code is typed
        // without a click first, since the focus is already there.
        if (hidden) {
            m_fixture->typeInto(find(u"passwordPopupResetCode"_s), code);
            m_fixture->typeInto(find(u"newPassword"_s), u"newpass12"_s);
            m_fixture->typeInto(find(u"confirmPassword"_s), u"newpass12"_s);
            m_fixture->click(find(u"confirmButton"_s));
        } else {
            QVERIFY(find(u"resetCode"_s)->hasActiveFocus());
            m_fixture->type(code);
            QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
            m_fixture->type(u"newpass12"_s);
            QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
            m_fixture->type(u"newpass12"_s);
            m_fixture->click(find(u"resetConfirmButton"_s));
        }
        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!auth()->busy(), 20000);
        // Changing the password leaves nobody signed in, also on the road that began with an open
        // session, so both roads end on the sign-in form.
        QVERIFY(!auth()->authenticated());
        // The service's closing text shows on the sign-in form.
        QVERIFY(!auth()->message().isEmpty());
        QTRY_VERIFY(find(u"statusMessage0"_s)->isVisible());
        QCOMPARE(textOf(u"statusMessage0"_s), auth()->message());
        QVERIFY(!passwordPopup->property("visible").toBool());
    } else if (hidden) {
        QCOMPARE(mode(), expectedMode);
        // The hidden page does not take the focus from the open popup.
        QVERIFY(!find(focused)->hasActiveFocus());
        // Only the request was made on this road, so the session still runs. The popup is closed
        // and the player signed out to bring the page into view for the checks that follow.
        QTest::keyClick(m_fixture->window(), Qt::Key_Escape);
        QTRY_VERIFY(!passwordPopup->property("visible").toBool());
        auth()->signOut();
        QTRY_VERIFY_WITH_TIMEOUT(!auth()->authenticated(), 20000);
    }

    QTRY_VERIFY(find(u"authenticationPage"_s)->isVisible());
    QCOMPARE(mode(), expectedMode);
    QCOMPARE(messageMode(), expectedMessageMode);
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2)
        QCOMPARE(textOf(fields.at(i)), fields.at(i + 1));
    // Requested while hidden, the focus arrives when the page shows.
    if (focused.isEmpty())
        return;
    QTRY_VERIFY(find(focused)->hasActiveFocus());
    m_fixture->window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_fixture->window()));
    // Emptied first, so that the comparison shows just what the keys wrote. Typing proves more
    // than the focus flag does: the keys really arrive in the field.
    find(focused)->setProperty("text", QString());
    m_fixture->type(u"Q7"_s);
    QCOMPARE(textOf(focused), u"Q7"_s);
}

void tst_AuthenticationPage::keyboardChains_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("fills");
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("to");

    // The forms are filled so that their buttons are enabled. A disabled button does not take the
    // focus, and the chains to and from it would look different.
    const QStringList signIn = signInFills();
    const QStringList create = createFills();
    const QStringList toCreate{u"createAccountLink"_s};
    const QStringList toRequest{u"forgotPasswordLink"_s};
    const QStringList toConfirm{u"forgotPasswordLink"_s, u"haveCodeLink"_s};
    const QStringList confirm = resetConfirmFills();
    const int tab = Qt::Key_Tab, back = Qt::Key_Backtab;
    // From and to are object names and also make up the row's name, such as "signInUsername tab".
    // Each line is one single step, so a break in a chain is reported at the place where it
    // happens.
    const struct
    {
        QStringList links;
        QStringList fills;
        const char *from;
        int key;
        const char *to;
    } chains[] = {
        {{}, signIn, "signInUsername", tab, "signInPassword"},
        {{}, signIn, "signInPassword", tab, "rememberSignIn"},
        {{}, signIn, "signInPassword", back, "signInUsername"},
        {{}, signIn, "rememberSignIn", tab, "signInButton"},
        {{}, signIn, "rememberSignIn", back, "signInPassword"},
        {{}, signIn, "signInButton", back, "rememberSignIn"},
        {{}, signIn, "signInButton", tab, "forgotPasswordLink"},
        {{}, signIn, "forgotPasswordLink", tab, "createAccountLink"},
        {{}, signIn, "forgotPasswordLink", back, "signInButton"},
        {{}, signIn, "createAccountLink", back, "forgotPasswordLink"},
        {toCreate, create, "createEmail", tab, "createUsername"},
        {toCreate, create, "createUsername", tab, "createPassword"},
        {toCreate, create, "createUsername", back, "createEmail"},
        {toCreate, create, "createPassword", tab, "createPasswordConfirm"},
        {toCreate, create, "createPassword", back, "createUsername"},
        {toCreate, create, "createPasswordConfirm", tab, "rememberCreated"},
        {toCreate, create, "createPasswordConfirm", back, "createPassword"},
        {toCreate, create, "rememberCreated", tab, "createAccountButton"},
        {toCreate, create, "rememberCreated", back, "createPasswordConfirm"},
        {toCreate, create, "createAccountButton", back, "rememberCreated"},
        {toRequest, {u"resetRequestEmail"_s, u"a@b"_s}, "resetRequestEmail", tab, "resetRequestButton"},
        {toRequest, {u"resetRequestEmail"_s, u"a@b"_s}, "resetRequestButton", back, "resetRequestEmail"},
        {toConfirm, confirm, "resetConfirmEmail", tab, "resetCode"},
        {toConfirm, confirm, "resetCode", tab, "resetPassword"},
        {toConfirm, confirm, "resetCode", back, "resetConfirmEmail"},
        {toConfirm, confirm, "resetPassword", tab, "resetPasswordConfirm"},
        {toConfirm, confirm, "resetPassword", back, "resetCode"},
        {toConfirm, confirm, "resetPasswordConfirm", tab, "resetConfirmButton"},
        {toConfirm, confirm, "resetPasswordConfirm", back, "resetPassword"},
        {toConfirm, confirm, "resetConfirmButton", back, "resetPasswordConfirm"},
    };
    // The key is stored as a plain int in the row and turned back into a Qt::Key by the test.
    for (const auto &chain : chains)
        QTest::addRow("%s %s", chain.from, chain.key == tab ? "tab" : "backtab")
            << chain.links << chain.fills << QString::fromLatin1(chain.from) << chain.key
            << QString::fromLatin1(chain.to);
}

void tst_AuthenticationPage::keyboardChains()
{
    QFETCH(QStringList, links);
    QFETCH(QStringList, fills);
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(QString, to);

    QVERIFY(useSharedWindow());
    showForm(links, fills);
    // The focus is set from code, so the row depends on no other step of the chain. The check
    // after it makes sure that the starting point is real before the key is judged.
    find(from)->forceActiveFocus();
    QVERIFY(find(from)->hasActiveFocus());
    // Shift+Tab arrives as Key_Backtab with the Shift modifier, so the simulated key press is
    // given the same pair.
    QTest::keyClick(m_fixture->window(), Qt::Key(key), key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    // On failure the message names the item that did get the focus.
    QVERIFY2(find(to)->hasActiveFocus(), qPrintable(m_fixture->window()->activeFocusItem()->objectName()));
    releaseSharedWindow();
}

void tst_AuthenticationPage::tabPassesADisabledButton_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("fills");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("button");

    const QStringList toConfirm{u"forgotPasswordLink"_s, u"haveCodeLink"_s};
    // The shared window keeps what earlier rows typed: each row empties
    // what keeps its button disabled.
    QTest::newRow("sign in, no password")
        << QStringList() << QStringList{u"signInUsername"_s, u"mira_vale"_s, u"signInPassword"_s, QString()}
        << u"rememberSignIn"_s << u"forgotPasswordLink"_s << u"signInButton"_s;
    // Emptying the confirmation is enough: whatever the other fields still hold from earlier rows,
    // the form cannot be valid without it.
    QTest::newRow("create account, no confirmation")
        << QStringList{u"createAccountLink"_s} << QStringList{u"createPasswordConfirm"_s, QString()}
        << u"rememberCreated"_s << u"createBackLink"_s << u"createAccountButton"_s;
    // The form's only field is emptied, so Tab has to go from it past the button to the link.
    QTest::newRow("reset request, no e-mail")
        << QStringList{u"forgotPasswordLink"_s} << QStringList{u"resetRequestEmail"_s, QString()}
        << u"resetRequestEmail"_s << u"haveCodeLink"_s << u"resetRequestButton"_s;
    // Both passwords are long enough and differ in the last digit, so nothing but the mismatch
    // disables the button.
    QTest::newRow("reset confirm, passwords differ")
        << toConfirm << QStringList{u"resetConfirmEmail"_s, u"a@b"_s, u"resetCode"_s, u"ABCDEFGHJK"_s,
                                    u"resetPassword"_s, u"newpass12"_s, u"resetPasswordConfirm"_s, u"newpass13"_s}
        << u"resetPasswordConfirm"_s << u"resetConfirmBackLink"_s << u"resetConfirmButton"_s;
    // Form 4 is shown only while a registration is pending.
    QTest::newRow("verification, code too short")
        << QStringList() << QStringList{u"registrationCode"_s, u"ABC"_s} << u"registrationCode"_s
        << u"resendCodeLink"_s << u"verifyAccountButton"_s;
}

// A field or box whose Tab goes to its form's button, while that button is
// disabled (a form not filled in yet): Tab must still move on, to the next
// control the player can use, not keep the focus where it is.
void tst_AuthenticationPage::tabPassesADisabledButton()
{
    QFETCH(QStringList, links);
    QFETCH(QStringList, fills);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, button);

    // A pending registration is read at start, so this row needs a window of its own, started
    // after the settings are written. The other rows can use the shared one.
    if (from == u"registrationCode"_s) {
        QVERIFY(startWithPendingRegistration(u"nell_quarry"_s, u"nell@example.net"_s));
        QTRY_COMPARE(mode(), 4);
    } else {
        QVERIFY(useSharedWindow());
    }
    showForm(links, fills);
    // Makes sure that the row tests what it says. With an enabled button, Tab would stop there for
    // good reason.
    QVERIFY(!find(button)->isEnabled());
    find(from)->forceActiveFocus();
    QVERIFY(find(from)->hasActiveFocus());
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    QVERIFY2(find(to)->hasActiveFocus(), qPrintable(m_fixture->window()->activeFocusItem()->objectName()));
    // Back again, as the form's chain goes.
    QTest::keyClick(m_fixture->window(), Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY2(find(from)->hasActiveFocus(), qPrintable(m_fixture->window()->activeFocusItem()->objectName()));
    // Without useSharedWindow() the fixture is the one from init(), and it must not become the
    // shared window, because its registration is still pending.
    if (from != u"registrationCode"_s)
        releaseSharedWindow();
}

void tst_AuthenticationPage::everyControlReachedWithTab_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("fills");
    QTest::addColumn<QStringList>("controls");

    // A set of names to be reached, not an order: the test checks that each turns up, and the
    // order is left to keyboardChains(). The first name matters, as the walk starts there.
    const QStringList signIn{u"signInUsername"_s, u"signInPassword"_s, u"rememberSignIn"_s,
                             u"forgotPasswordLink"_s, u"signInButton"_s, u"createAccountLink"_s};
    QTest::newRow("sign in, filled") << QStringList() << signInFills() << signIn;
    QStringList signInEnabled = signIn;
    // With nothing typed the button is disabled and cannot be reached, so it is the one control
    // taken off the list.
    signInEnabled.removeOne(u"signInButton"_s);
    QTest::newRow("sign in, nothing typed")
        << QStringList() << QStringList{u"signInUsername"_s, QString(), u"signInPassword"_s, QString()}
        << signInEnabled;
    QTest::newRow("create account, filled")
        << QStringList{u"createAccountLink"_s} << createFills()
        << QStringList{u"createEmail"_s, u"createUsername"_s, u"createPassword"_s, u"createPasswordConfirm"_s,
                       u"rememberCreated"_s, u"createAccountButton"_s, u"createBackLink"_s};
    QTest::newRow("reset request, filled")
        << QStringList{u"forgotPasswordLink"_s} << QStringList{u"resetRequestEmail"_s, u"a@b"_s}
        << QStringList{u"resetRequestEmail"_s, u"resetRequestButton"_s, u"haveCodeLink"_s, u"resetRequestBackLink"_s};
    QTest::newRow("reset confirm, filled")
        << QStringList{u"forgotPasswordLink"_s, u"haveCodeLink"_s} << resetConfirmFills()
        << QStringList{u"resetConfirmEmail"_s, u"resetCode"_s, u"resetPassword"_s, u"resetPasswordConfirm"_s,
                       u"resetConfirmButton"_s, u"resetConfirmBackLink"_s};
}

// Whatever the form holds, Tab and Shift+Tab each reach every control of it
// that can be used (the window's title bar lies on the way).
void tst_AuthenticationPage::everyControlReachedWithTab()
{
    QFETCH(QStringList, links);
    QFETCH(QStringList, fills);
    QFETCH(QStringList, controls);

    QVERIFY(useSharedWindow());
    showForm(links, fills);
    // Each direction starts again from the first control with an empty set, so a control that is
    // reached only forwards does not count for the way back.
    for (const int key : {int(Qt::Key_Tab), int(Qt::Key_Backtab)}) {
        find(controls.first())->forceActiveFocus();
        QSet<QString> reached;
        // The largest form has seven controls, so twenty presses leave room for the title bar and
        // for a full round. The round is needed: the first control is noted only when the focus
        // comes back to it, since names are added after each press.
        for (int presses = 0; presses < 20; ++presses) {
            QTest::keyClick(m_fixture->window(), Qt::Key(key),
                            key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            reached.insert(m_fixture->window()->activeFocusItem()->objectName());
        }
        for (const QString &control : controls)
            QVERIFY2(reached.contains(control), qPrintable(control + (key == Qt::Key_Tab ? u", Tab"_s : u", Shift+Tab"_s)));
    }
    releaseSharedWindow();
}

// The service's state right after the key tells whether the form was sent. The message mode tells
// whether the page claimed the coming message for its form: 1 after a sent create form, and 0, as
// useSharedWindow() left it, where nothing is sent.
void tst_AuthenticationPage::returnActsInNamedFieldsOnly_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("fills");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("sends");
    QTest::addColumn<int>("messageModeAfter");

    const QStringList signIn = signInFills();
    const QStringList create = createFills();
    const QStringList confirm = resetConfirmFills();
    const QStringList toCreate{u"createAccountLink"_s};
    const QStringList toConfirm{u"forgotPasswordLink"_s, u"haveCodeLink"_s};
    const int ret = Qt::Key_Return, enter = Qt::Key_Enter;

    QTest::newRow("sign-in password, Return") << QStringList() << signIn << u"signInPassword"_s << ret << true << 0;
    QTest::newRow("sign-in password, Enter") << QStringList() << signIn << u"signInPassword"_s << enter << true << 0;
    // Only "not busy" is asked: the service answers an empty name itself.
    QTest::newRow("sign-in password, no name")
        << QStringList() << QStringList{u"signInPassword"_s, u"secret12"_s} << u"signInPassword"_s << ret << true << 0;
    QTest::newRow("sign-in username") << QStringList() << signIn << u"signInUsername"_s << ret << false << 0;
    QTest::newRow("confirmation, Return") << toCreate << create << u"createPasswordConfirm"_s << ret << true << 1;
    QTest::newRow("confirmation, Enter") << toCreate << create << u"createPasswordConfirm"_s << enter << true << 1;
    // These fields stand before the confirmation. The form around them is complete and its button
    // enabled, so Return is ignored here because of the field and not because something is
    // missing.
    for (const char *name : {"createEmail", "createUsername", "createPassword"})
        QTest::addRow("%s", name) << toCreate << create << QString::fromLatin1(name) << ret << false << 0;
    // The address is valid, so the button could be pressed. Return in the field still sends
    // nothing, unlike in the sign-in password.
    QTest::newRow("resetRequestEmail") << QStringList{u"forgotPasswordLink"_s}
                                       << QStringList{u"resetRequestEmail"_s, u"mira@example.net"_s}
                                       << u"resetRequestEmail"_s << ret << false << 0;
    for (const char *name : {"resetConfirmEmail", "resetCode", "resetPassword", "resetPasswordConfirm"})
        QTest::addRow("%s", name) << toConfirm << confirm << QString::fromLatin1(name) << ret << false << 0;
}

void tst_AuthenticationPage::returnActsInNamedFieldsOnly()
{
    QFETCH(QStringList, links);
    QFETCH(QStringList, fills);
    QFETCH(QString, field);
    QFETCH(int, key);
    QFETCH(bool, sends);
    QFETCH(int, messageModeAfter);

    QVERIFY(useSharedWindow());
    showForm(links, fills);
    find(field)->forceActiveFocus();
    // Taken after the links were followed, so the comparison below shows that the key press itself
    // does not change the form, whether a request was sent or not.
    const int modeBefore = mode();
    QTest::keyClick(m_fixture->window(), Qt::Key(key));
    // Every request makes the service busy inside the call.
    QCOMPARE(auth()->busy(), sends);
    QCOMPARE(messageMode(), messageModeAfter);
    QCOMPARE(mode(), modeBefore);
    // The window goes back idle, so that the answer to this request cannot arrive in the middle of
    // the next row.
    QTRY_VERIFY_WITH_TIMEOUT(!auth()->busy(), 20000);
    releaseSharedWindow();
}

void tst_AuthenticationPage::verificationCodeRules_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("enabled");

    // The shortest code that is accepted. The length column holds what the field contains after
    // typing, and enabled is the state of the button with it.
    QTest::newRow("ten characters") << u"ABCDEFGHJK"_s << 10 << true;
    // The field holds ten characters, but spaces at either end do not count, which leaves nine and
    // a disabled button. The next row has the space in front.
    QTest::newRow("nine and a space") << u"ABCDEFGHJ "_s << 10 << false;
    QTest::newRow("a space and nine") << u" ABCDEFGHJ"_s << 10 << false;
    // UTF-16 code units: an emoji counts two.
    QTest::newRow("five emoji") << u"😀😀😀😀😀"_s << 10 << true;
    // Four times two and one make nine, one short of the minimum.
    QTest::newRow("four emoji and a letter") << u"😀😀😀😀a"_s << 9 << false;
    // The field takes 32 characters and drops the last one. What is left is still long enough to
    // be sent.
    QTest::newRow("thirty-three characters") << QString(33, u'a') << 32 << true;
}

void tst_AuthenticationPage::verificationCodeRules()
{
    QFETCH(QString, code);
    QFETCH(int, length);
    QFETCH(bool, enabled);

    QVERIFY(m_fixture->start());
    registerNewAccount();
    // The form gives the code field the focus by itself, so the code is typed without a click.
    QVERIFY(find(u"registrationCode"_s)->hasActiveFocus());
    m_fixture->type(code);
    QCOMPARE(textOf(u"registrationCode"_s).size(), length);
    QCOMPARE(find(u"verifyAccountButton"_s)->isEnabled(), enabled);
    // Return in this field follows the same rule as the button: with a code that is too short
    // nothing is sent and the service stays idle.
    QTest::keyClick(m_fixture->window(), Qt::Key_Return);
    QCOMPARE(auth()->busy(), enabled);
    QTRY_VERIFY_WITH_TIMEOUT(!auth()->busy(), 20000);
}

void tst_AuthenticationPage::verificationFromTheKeyboard()
{
    QVERIFY(m_fixture->start());
    registerNewAccount();
    QCOMPARE(textOf(u"pendingEmail"_s), u"nell@example.net"_s);
    // The code as mailed. The test first enters it in lower case, which has to fail, and then
    // exactly as it is.
    const QString code = m_registration->latestCode(u"nell@example.net"_s, RegistrationBackend::Mail::Verification);
    QVERIFY(!code.isEmpty());
    QQuickItem *field = find(u"registrationCode"_s);
    QCOMPARE(field->property("font").value<QFont>().capitalization(), QFont::AllUppercase);

    // Shown in capitals, sent as typed: the double compares exactly.
    m_fixture->type(code.toLower());
    QCOMPARE(textOf(u"registrationCode"_s), code.toLower());
    // A short walk to the button and back, to show that a full code lets Tab reach the button and
    // that the typed text survives the loss of focus.
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    QVERIFY(find(u"verifyAccountButton"_s)->hasActiveFocus());
    QTest::keyClick(m_fixture->window(), Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(field->hasActiveFocus());
    // Drops the registration's own requests, so the list read below starts with the verification.
    m_fixture->backend().clearRequests();
    QTest::keyClick(m_fixture->window(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!auth()->busy(), 20000);
    QStringList sentCodes;
    for (const BackendDouble::Request &request : m_fixture->backend().requests()) {
        if (request.path == u"/api/v1/accounts/verify"_s)
            sentCodes << QJsonDocument::fromJson(request.body).object().value(u"code"_s).toString();
    }
    // One request with the letters as typed. A page that turned its display capitals into real
    // ones would send the other spelling, and the account would be verified here.
    QCOMPARE(sentCodes, QStringList{code.toLower()});
    QVERIFY(!auth()->authenticated());
    QCOMPARE(messageMode(), 4);
    QVERIFY(find(u"statusMessage4"_s)->isVisible());

    // The refused code is still in the field. Without emptying it, the new one would be added
    // behind it.
    field->setProperty("text", QString());
    field->forceActiveFocus();
    m_fixture->type(code);
    // The keypad's Enter is a key of its own in Qt, so this second attempt also shows that it acts
    // like Return.
    QTest::keyClick(m_fixture->window(), Qt::Key_Enter);
    QTRY_VERIFY_WITH_TIMEOUT(auth()->authenticated(), 20000);
    QTRY_VERIFY(find(u"authenticatedShell"_s)->isVisible());
    // Nothing changes the mode: the page stays in form 4 while hidden.
    QCOMPARE(mode(), 4);
}

void tst_AuthenticationPage::signOutThroughTheAccountPopup()
{
    QVERIFY(m_fixture->start());
    // Passwords left in other forms: none may outlive the session either.
    fill({u"createPassword"_s, u"password1"_s, u"createPasswordConfirm"_s, u"password1"_s, u"resetPassword"_s,
          u"newpass12"_s, u"resetPasswordConfirm"_s, u"newpass12"_s});
    m_fixture->typeInto(find(u"signInUsername"_s), u"mira_vale"_s);
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    m_fixture->type(u"correct horse"_s);
    QTest::keyClick(m_fixture->window(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(auth()->authenticated(), 20000);
    QTRY_VERIFY(find(u"authenticatedShell"_s)->isVisible());
    QVERIFY(!find(u"authenticationPage"_s)->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!auth()->busy(), 20000);
    // The fields of all forms on the page, not only of the one that was used to sign in. The same
    // list is checked again after signing out.
    const QStringList pagePasswords{u"signInPassword"_s, u"createPassword"_s, u"createPasswordConfirm"_s,
                                    u"resetPassword"_s, u"resetPasswordConfirm"_s};
    // Emptied when the session starts as well.
    for (const QString &name : pagePasswords)
        QVERIFY2(textOf(name).isEmpty(), qPrintable(name));
    // Filled only now, during the session, so that signing out has something to empty in the
    // password popup as well.
    fill({u"newPassword"_s, u"newpass12"_s, u"confirmPassword"_s, u"newpass12"_s});

    m_fixture->click(find(u"accountButton"_s));
    QObject *accountPopup = m_fixture->popup(u"accountPopup"_s);
    QTRY_VERIFY(accountPopup->property("opened").toBool());
    // Signing out is clicked once the service is idle, so that no other request is running when
    // the button is pressed.
    QTRY_VERIFY_WITH_TIMEOUT(!auth()->busy(), 20000);
    m_fixture->click(find(u"signOutButton"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!auth()->authenticated(), 20000);
    QTRY_VERIFY(find(u"authenticationPage"_s)->isVisible());
    QVERIFY(!find(u"authenticatedShell"_s)->isVisible());
    // The popup belongs to the session and has to close with it. Otherwise it would lie over the
    // sign-in form.
    QTRY_VERIFY(!accountPopup->property("visible").toBool());
    QCOMPARE(mode(), 0);
    QCOMPARE(textOf(u"signInUsername"_s), u"mira_vale"_s);
    // The popup's two fields join the list: they are out of sight after signing out, so a password
    // left in them would go unnoticed.
    for (const QString &name : pagePasswords + QStringList{u"newPassword"_s, u"confirmPassword"_s})
        QVERIFY2(textOf(name).isEmpty(), qPrintable(name));
}

void tst_AuthenticationPage::passwordPopupSendButtonKeepsNoFocus_data()
{
    QTest::addColumn<bool>("byKeys");
    // The two ways leave the focus differently, with keys on the button itself and with the mouse
    // on whatever the click gives it to. Opening the popup again has to be harmless after both.
    QTest::newRow("code asked for with Tab and Space") << true;
    QTest::newRow("code asked for by mouse") << false;
}

// The password popup gives the focus back to the control that had it when
// it closed. A player who asked for a code and closed the popup to read the
// mail must not send for another code (and make the first one useless) with
// a Space when opening it again.
void tst_AuthenticationPage::passwordPopupSendButtonKeepsNoFocus()
{
    QFETCH(bool, byKeys);

    QVERIFY(m_fixture->start());
    signIn();
    QSignalSpy requested(auth(), &AuthenticationService::passwordResetRequested);
    QObject *passwordPopup = m_fixture->popup(u"passwordResetPopup"_s);
    QVERIFY(QMetaObject::invokeMethod(passwordPopup, "open"));
    QTRY_VERIFY(passwordPopup->property("opened").toBool());
    QQuickItem *send = find(u"sendCodeButton"_s);
    QQuickWindow *window = m_fixture->window();
    // The first request is wanted: it brings about the state in which the send button was the last
    // control used before the popup closes.
    if (byKeys) {
        QVERIFY(tabTo(window, send, 8));
        QTest::keyClick(window, Qt::Key_Space);
    } else {
        m_fixture->click(send);
    }
    QTRY_COMPARE_WITH_TIMEOUT(requested.count(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!auth()->busy(), 20000);
    // The popup is closed from the keyboard while its button may still hold the focus, and that is
    // the focus it could bring back on opening.
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!passwordPopup->property("visible").toBool());

    QVERIFY(QMetaObject::invokeMethod(passwordPopup, "open"));
    QTRY_VERIFY(passwordPopup->property("opened").toBool());
    // Pressed straight after opening, with no click or Tab before it, so the key goes to the item
    // that the popup itself chose.
    QTest::keyClick(window, Qt::Key_Space);
    // A request sets the service busy at once.
    QVERIFY(!auth()->busy());
    // Still the one request from before. The popup also has to stay open, so that Space has
    // neither sent a code nor closed it.
    QCOMPARE(requested.count(), 1);
    QVERIFY(!send->hasActiveFocus());
    QVERIFY(passwordPopup->property("visible").toBool());
}

void tst_AuthenticationPage::sessionEndLeavesTheKeysToTheOpenPopup_data()
{
    QTest::addColumn<QString>("popupName");
    // The three popups are opened in three ways: by a keyboard shortcut, by a function of the
    // window, and by a function that takes the text to show.
    QTest::newRow("game settings, opened with Ctrl+,") << u"gameSettingsPopup"_s;
    QTest::newRow("market") << u"marketPopup"_s;
    QTest::newRow("launcher error") << u"launcherErrorPopup"_s;
}

// A reset code asked for from the password popup leaves the hidden page's
// code field waiting for the focus. The settings, market and error popups
// stay open when the session ends: the page that shows behind the modal
// popup must not take the keys from it; the field has them once the popup
// is closed.
void tst_AuthenticationPage::sessionEndLeavesTheKeysToTheOpenPopup()
{
    QFETCH(QString, popupName);

    GameAccountBackend gameAccounts(&m_fixture->accounts());
    QVERIFY(m_fixture->start());
    signIn();
    QQuickWindow *window = m_fixture->window();
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QSignalSpy requested(auth(), &AuthenticationService::passwordResetRequested);
    QObject *passwordPopup = m_fixture->popup(u"passwordResetPopup"_s);
    QVERIFY(QMetaObject::invokeMethod(passwordPopup, "open"));
    QTRY_VERIFY(passwordPopup->property("opened").toBool());
    // The code is asked for from the keyboard, and the popup is then closed with Escape. What
    // remains is a hidden page in form 3 whose code field is to get the focus when the page shows.
    QVERIFY(tabTo(window, find(u"sendCodeButton"_s), 8));
    QTest::keyClick(window, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(requested.count(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!auth()->busy(), 20000);
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!passwordPopup->property("visible").toBool());
    QCOMPARE(mode(), 3);

    QObject *popup = m_fixture->popup(popupName);
    // Parameters of QML functions without a type are QVariants to C++, so the error text is
    // wrapped in one. With another argument type the function would not be found by
    // invokeMethod().
    if (popupName == u"gameSettingsPopup"_s)
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    else if (popupName == u"marketPopup"_s)
        QVERIFY(QMetaObject::invokeMethod(window, "openMarket"));
    else
        QVERIFY(QMetaObject::invokeMethod(window, "showLauncherError",
                                          Q_ARG(QVariant, QVariant(u"The game files are damaged."_s))));
    QTRY_VERIFY(popup->property("opened").toBool());

    // The backend ends the session; the next request finds out.
    m_fixture->accounts().revokeSessions();
    auth()->refreshGameAccounts();
    QTRY_VERIFY_WITH_TIMEOUT(!auth()->authenticated(), 20000);
    // Page and popup are visible at the same time here, and this is the situation the test is
    // about: two candidates for the keys, with the popup in front.
    QTRY_VERIFY(find(u"authenticationPage"_s)->isVisible());
    QVERIFY(popup->property("visible").toBool());

    QQuickItem *resetCode = find(u"resetCode"_s);
    QVERIFY(!resetCode->hasActiveFocus());
    // Typed while the popup is open, so it must not arrive in the field behind it. The same letter
    // is typed again after Escape and has to arrive then.
    m_fixture->type(u"Q"_s);
    QCOMPARE(resetCode->property("text").toString(), QString());
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!popup->property("visible").toBool());
    // The focus that was asked for is only put off, not lost. It comes without a click once
    // nothing lies over the page.
    QTRY_VERIFY(resetCode->hasActiveFocus());
    m_fixture->type(u"Q"_s);
    QCOMPARE(resetCode->property("text").toString(), u"Q"_s);
}

void tst_AuthenticationPage::markupShownAsWritten_data()
{
    QTest::addColumn<QString>("popupName");
    QTest::addColumn<QString>("textName");

    // The texts come from outside the page, an error message in one row and the account's address
    // in the others, and both may contain characters that look like markup.
    QTest::newRow("launcher error") << u"launcherErrorPopup"_s << u"launcherErrorMessage"_s;
    QTest::newRow("account e-mail, password popup") << u"passwordResetPopup"_s << u"passwordPopupEmail"_s;
    QTest::newRow("account e-mail, account popup") << u"accountPopup"_s << u"accountEmail"_s;
}

void tst_AuthenticationPage::markupShownAsWritten()
{
    QFETCH(QString, popupName);
    QFETCH(QString, textName);

    QVERIFY(m_fixture->start());
    // Rich text would fetch this image through the engine's manager.
    const QString markup = u"<b>x</b><img src=\"%1\">"_s.arg(m_fixture->backend().url(u"/probe.png"_s).toString());
    // Changed before signing in, because the service takes the address from the backend's answer.
    // The check after the sign-in makes sure that the markup arrived unchanged and that the popups
    // really have it to show.
    m_fixture->accounts().accountWithUsername(u"mira_vale"_s)->email = markup;
    signIn();
    QCOMPARE(auth()->accountEmail(), markup);

    QObject *shown = m_fixture->popup(popupName);
    if (popupName == u"launcherErrorPopup"_s)
        QVERIFY(QMetaObject::invokeMethod(m_fixture->window(), "showLauncherError", Q_ARG(QVariant, markup)));
    else
        QVERIFY(QMetaObject::invokeMethod(shown, "open"));
    QTRY_VERIFY(shown->property("opened").toBool());
    QCOMPARE(textOf(textName), markup);
    // Taking a picture renders a frame. The text property is the same for plain and for rich text,
    // so only a rendered text could lead to the image being fetched.
    QVERIFY(!m_fixture->window()->grabWindow().isNull());

    // A request of our own through the same manager, after the frame.
    QNetworkReply *reply = qmlEngine(m_fixture->window())->networkAccessManager()->get(
        QNetworkRequest(m_fixture->backend().url(u"/after-frame"_s)));
    // Finished is enough, even with an error, since only the order matters: by the time this later
    // request has its answer, one for the image would have had the time to be recorded too.
    QTRY_VERIFY(reply->isFinished());
    reply->deleteLater();
    for (const BackendDouble::Request &request : m_fixture->backend().requests())
        QVERIFY2(request.path != u"/probe.png"_s, "the markup was rendered");
}

// The field named is where the player can start typing on the new form. Going back leads to the
// sign-in name from each of the three forms.
void tst_AuthenticationPage::modeChangeFocusesTheNewForm_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QString>("field");

    QTest::newRow("forgot password") << QStringList{u"forgotPasswordLink"_s} << u"resetRequestEmail"_s;
    QTest::newRow("create account") << QStringList{u"createAccountLink"_s} << u"createEmail"_s;
    // The focus goes to the code and not to the e-mail above it, just as it does after a request
    // that was sent.
    QTest::newRow("have a code") << QStringList{u"forgotPasswordLink"_s, u"haveCodeLink"_s} << u"resetCode"_s;
    QTest::newRow("back from create") << QStringList{u"createAccountLink"_s, u"createBackLink"_s}
                                      << u"signInUsername"_s;
    QTest::newRow("back from reset request") << QStringList{u"forgotPasswordLink"_s, u"resetRequestBackLink"_s}
                                             << u"signInUsername"_s;
    QTest::newRow("back from reset confirm")
        << QStringList{u"forgotPasswordLink"_s, u"haveCodeLink"_s, u"resetConfirmBackLink"_s} << u"signInUsername"_s;
}

// A link that switched the form is hidden with it: left with the focus, it
// would take the next Space as another click.
void tst_AuthenticationPage::modeChangeFocusesTheNewForm()
{
    QFETCH(QStringList, links);
    QFETCH(QString, field);

    QVERIFY(useSharedWindow());
    showForm(links, {});
    // Checked right after the last click, without waiting: the focus moves together with the form.
    QVERIFY2(find(field)->hasActiveFocus(), qPrintable(m_fixture->window()->activeFocusItem()->objectName()));
    const int modeAfterLinks = mode();
    find(field)->setProperty("text", QString());
    // The space between the letters is the point. If the link still had the focus, it would be a
    // click and change the mode, and the text would lack it.
    m_fixture->type(u"a b"_s);
    QCOMPARE(textOf(field), u"a b"_s);
    QCOMPARE(mode(), modeAfterLinks);
    releaseSharedWindow();
}

// The elements come from all forms, while the request is a sign-in. Each button shows its own busy
// text, whichever request is running, and the last five rows name controls whose text stays as it
// is.
void tst_AuthenticationPage::busyTexts_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("busyText");
    QTest::addColumn<bool>("enabledWhileBusy");

    QTest::newRow("sign in") << u"signInButton"_s << u"SIGNING IN…"_s << false;
    QTest::newRow("create account") << u"createAccountButton"_s << u"CREATING…"_s << false;
    QTest::newRow("reset request") << u"resetRequestButton"_s << u"SENDING…"_s << false;
    QTest::newRow("reset confirm") << u"resetConfirmButton"_s << u"CHANGING…"_s << false;
    QTest::newRow("verify") << u"verifyAccountButton"_s << u"VERIFYING…"_s << false;
    QTest::newRow("resend code") << u"resendCodeLink"_s << u"Resend code"_s << false;
    QTest::newRow("use different details") << u"differentDetailsLink"_s << u"Use different details"_s << false;
    // Links that only change the form stay usable during a request, and so does the field for the
    // sign-in name.
    QTest::newRow("forgot password") << u"forgotPasswordLink"_s << u"Forgot password?"_s << true;
    QTest::newRow("create account link") << u"createAccountLink"_s << u"Create account"_s << true;
    QTest::newRow("back from verify") << u"verifyBackLink"_s << u"Back to sign in"_s << true;
    QTest::newRow("sign-in name") << u"signInUsername"_s << u"mira_vale"_s << true;
}

// While a request runs every button says so and refuses, and so do the two
// links of form 4 that would send or drop the pending registration.
void tst_AuthenticationPage::busyTexts()
{
    QFETCH(QString, element);
    QFETCH(QString, busyText);
    QFETCH(bool, enabledWhileBusy);

    QVERIFY(useSharedWindow());
    showForm({}, signInFills());
    // Every button enabled but for the request that runs.
    fill(createFills());
    // All forms are filled at once without being shown. Text and enabled state can be read from a
    // hidden form too, so there is no need to visit each one.
    fill(resetConfirmFills());
    fill({u"resetRequestEmail"_s, u"a@b"_s, u"registrationCode"_s, u"ABCDEFGHJK"_s});
    // Read before the request and compared after it, so the row need not spell out the text that
    // has to return.
    const QString idleText = textOf(element);
    find(u"signInPassword"_s)->forceActiveFocus();
    // The state is read right after the key press, before the event loop can deliver the answer.
    // Waiting here would let the request end and the busy text with it.
    QTest::keyClick(m_fixture->window(), Qt::Key_Return);
    QVERIFY(auth()->busy());
    QCOMPARE(textOf(element), busyText);
    QCOMPARE(find(element)->isEnabled(), enabledWhileBusy);
    QTRY_VERIFY_WITH_TIMEOUT(!auth()->busy(), 20000);
    QCOMPARE(textOf(element), idleText);
    // Everything has to work again after the request, so an element that stays disabled once the
    // service is idle fails the row.
    QVERIFY(find(element)->isEnabled());
    releaseSharedWindow();
}

void tst_AuthenticationPage::registrationPendingAtStart_data()
{
    QTest::addColumn<QString>("email");

    QTest::newRow("plain") << u"nell@example.net"_s;
    // Each value goes in once, as written.
    QTest::newRow("percent signs in the e-mail") << u"n%1e%2ll$&@example.net"_s;
}

void tst_AuthenticationPage::registrationPendingAtStart()
{
    QFETCH(QString, email);

    QVERIFY(startWithPendingRegistration(u"nell_quarry"_s, email));
    QCOMPARE(mode(), 4);
    // The message mode goes to 4 along with the form, so a message about the pending registration
    // appears on the form that is shown.
    QCOMPARE(messageMode(), 4);
    QCOMPARE(textOf(u"formWindowTitle"_s), u"CHECK YOUR EMAIL"_s);
    QCOMPARE(textOf(u"verificationIntro"_s), u"We sent a verification code to %1. Enter it here to finish creating "
                                             u"nell_quarry."_s.arg(email));
    QCOMPARE(textOf(u"pendingEmail"_s), email);
    QTRY_VERIFY(find(u"registrationCode"_s)->hasActiveFocus());
    m_fixture->window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_fixture->window()));
    // Ten characters, the least that enables the button. Only the code is missing on this form, as
    // name and e-mail come from the settings.
    m_fixture->type(u"abcde12345"_s);
    QCOMPARE(textOf(u"registrationCode"_s), u"abcde12345"_s);
    QVERIFY(find(u"verifyAccountButton"_s)->isEnabled());

    // The same text, translated, with the same values.
    QVERIFY(m_fixture->runtime().appController()->setLanguage(u"fr"_s));
    QCOMPARE(textOf(u"verificationIntro"_s), u"Nous avons envoyé un code de vérification à %1. Saisissez-le ici pour "
                                             u"terminer la création de nell_quarry."_s.arg(email));
    QVERIFY(m_fixture->runtime().appController()->setLanguage(u"en"_s));
}

// For each link, the form it leads to, the field that gets the focus and whether the registration
// survives. An empty focused name means that the focus is not checked.
void tst_AuthenticationPage::pendingRegistrationLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("expectedMode");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<bool>("stillPending");
    QTest::addColumn<QStringList>("fields");

    // The sign-in name is taken from the pending registration.
    QTest::newRow("back to sign in") << u"verifyBackLink"_s << 0 << u"signInUsername"_s << true
                                     << QStringList{u"signInUsername"_s, u"nell_quarry"_s};
    // Gives up the pending registration but keeps its name and e-mail in the create form, to be
    // corrected there. The passwords have to be typed again.
    QTest::newRow("use different details")
        << u"differentDetailsLink"_s << 1 << u"createEmail"_s << false
        << QStringList{u"createUsername"_s, u"nell_quarry"_s, u"createEmail"_s, u"nell@example.net"_s,
                       u"createPassword"_s, QString(), u"createPasswordConfirm"_s, QString()};
    // The page stays where it is, and the code already in the field is left alone.
    QTest::newRow("resend code") << u"resendCodeLink"_s << 4 << QString() << true
                                 << QStringList{u"registrationCode"_s, u"OLDCODE123"_s};
}

void tst_AuthenticationPage::pendingRegistrationLinks()
{
    QFETCH(QString, link);
    QFETCH(int, expectedMode);
    QFETCH(QString, focused);
    QFETCH(bool, stillPending);
    QFETCH(QStringList, fields);

    QVERIFY(startWithPendingRegistration(u"nell_quarry"_s, u"nell@example.net"_s));
    // Texts from before the click: the passwords have to disappear with "use different details",
    // and the code has to stay with "resend code".
    fill({u"createPassword"_s, u"stale_pass1"_s, u"createPasswordConfirm"_s, u"stale_pass1"_s, u"registrationCode"_s,
          u"OLDCODE123"_s});
    m_fixture->window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_fixture->window()));
    // Requests made during the start are dropped, so the checks below see just what the link
    // caused.
    m_fixture->backend().clearRequests();
    m_fixture->click(find(link));
    if (link == u"resendCodeLink"_s) {
        QVERIFY(auth()->busy());
        QCOMPARE(messageMode(), 4);
        // Both links that would act on the registration are closed while the new code is being
        // sent, but the way back to the sign-in form stays open.
        QVERIFY(!find(u"resendCodeLink"_s)->isEnabled());
        QVERIFY(!find(u"differentDetailsLink"_s)->isEnabled());
        QVERIFY(find(u"verifyBackLink"_s)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!auth()->busy(), 20000);
        // The address comes from the stored registration, since this form has no field to enter
        // one.
        const QList<QJsonObject> sent = sentTo(u"/api/v1/accounts/resend"_s);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().value(u"email"_s).toString(), u"nell@example.net"_s);
        // The service's answer shows on form 4.
        QVERIFY(!auth()->message().isEmpty());
        QVERIFY(find(u"statusMessage4"_s)->isVisible());
        QCOMPARE(textOf(u"statusMessage4"_s), auth()->message());
    } else {
        // The other two links work on the page and the stored registration alone and do not ask
        // the backend, not even when the registration is dropped.
        QVERIFY(m_fixture->backend().requests().isEmpty());
    }
    QCOMPARE(mode(), expectedMode);
    QCOMPARE(auth()->registrationPending(), stillPending);
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2)
        QCOMPARE(textOf(fields.at(i)), fields.at(i + 1));
    if (!focused.isEmpty())
        QVERIFY(find(focused)->hasActiveFocus());

    // The create form is filled by the page here and not by the player, and its passwords are
    // empty. It has to look like a fresh form, without complaints about fields that nobody has
    // touched.
    if (link == u"differentDetailsLink"_s) {
        // Valid details show no validation message, and no status line shows.
        for (const char *message : {"createEmailMessage", "createUsernameMessage", "createPasswordMessage",
                                    "createPasswordConfirmMessage"})
            QVERIFY2(!find(QString::fromLatin1(message))->isVisible(), message);
        QVERIFY(!find(u"statusMessage1"_s)->isVisible());
    }
    if (link == u"verifyBackLink"_s) {
        // The registration stays pending: the sign-in form leads back to it.
        QCOMPARE(textOf(u"createAccountLink"_s), u"Finish creating account"_s);
        // The link that opens the create form at other times now leads to form 4, so the player
        // can leave the verification and come back to it without registering again.
        m_fixture->click(find(u"createAccountLink"_s));
        QCOMPARE(mode(), 4);
        QCOMPARE(messageMode(), 4);
        QVERIFY(find(u"registrationCode"_s)->hasActiveFocus());
    }
}

// Provides main() with the application object that windows and key events need. The moc output is
// included after it because the test class, with its Q_OBJECT, is declared in a source file and
// not in a header.
QTEST_MAIN(tst_AuthenticationPage)
#include "tst_AuthenticationPage.moc"
