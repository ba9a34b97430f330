// The sign-in page of the launcher's window, driven by mouse and keys over
// the real account service and the backend double.
#include <QAccessible>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QtTest/QtTest>

#include "accounts/AuthenticationService.h"
#include "runtime/AppController.h"
#include "WindowFixture.h"

using namespace Qt::StringLiterals;

class tst_AuthenticationPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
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

private:
    int mode() const { return m_fixture->property(u"authenticationPage"_s, "mode").toInt(); }

    std::unique_ptr<WindowFixture> m_fixture;
};

void tst_AuthenticationPage::init()
{
    WindowFixture::failOnModuleWarnings();
    m_fixture = std::make_unique<WindowFixture>();
    AccountBackend::Account account;
    account.username = u"mira_vale"_s;
    account.email = u"mira@example.net"_s;
    account.password = u"correct horse"_s;
    m_fixture->accounts().addAccount(account);
}

void tst_AuthenticationPage::cleanup()
{
    m_fixture.reset();
}

void tst_AuthenticationPage::windowAppearsOnceRestoreEnds()
{
    QVERIFY(m_fixture->start());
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
    m_fixture->click(m_fixture->item(u"signInPassword"_s)->findChild<QQuickItem *>(u"visibilityButton"_s));
    QVERIFY(m_fixture->property(u"signInPassword"_s, "passwordVisible").toBool());
    QTest::keyClick(m_fixture->window(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(auth->authenticated(), 20000);
    QTRY_VERIFY(!m_fixture->item(u"authenticationPage"_s)->isVisible());
    QVERIFY(m_fixture->item(u"authenticatedShell"_s)->isVisible());

    QTRY_VERIFY_WITH_TIMEOUT(!auth->busy(), 20000);
    auth->signOut();
    QTRY_VERIFY_WITH_TIMEOUT(!auth->authenticated(), 20000);
    QTRY_VERIFY(m_fixture->item(u"authenticationPage"_s)->isVisible());
    QCOMPARE(m_fixture->property(u"signInUsername"_s, "text").toString(), u"mira_vale"_s);
    QCOMPARE(m_fixture->property(u"signInPassword"_s, "text").toString(), QString());
    QVERIFY(!m_fixture->property(u"signInPassword"_s, "passwordVisible").toBool());
}

void tst_AuthenticationPage::createFormRules_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("shownMessage");
    QTest::addColumn<QString>("messageText");

    QTest::newRow("all valid, name trimmed") << u"mira@example.net"_s << u"  mira_vale  "_s << u"password1"_s
                                             << u"password1"_s << true << QString() << QString();
    QTest::newRow("three-character e-mail") << u"a@b"_s << u"mira_vale"_s << u"password1"_s << u"password1"_s << true
                                            << QString() << QString();
    QTest::newRow("two at signs") << u"a@b@c"_s << u"mira_vale"_s << u"password1"_s << u"password1"_s << false
                                  << u"createEmailMessage"_s << u"Enter a valid email address."_s;
    QTest::newRow("at sign first") << u"@bc"_s << u"mira_vale"_s << u"password1"_s << u"password1"_s << false
                                   << u"createEmailMessage"_s << u"Enter a valid email address."_s;
    QTest::newRow("space in e-mail") << u"a b@c"_s << u"mira_vale"_s << u"password1"_s << u"password1"_s << false
                                     << u"createEmailMessage"_s << u"Enter a valid email address."_s;
    QTest::newRow("short name") << u"a@b"_s << u"mir"_s << u"password1"_s << u"password1"_s << false
                                << u"createUsernameMessage"_s << u"Username must contain 8 to 32 characters."_s;
    QTest::newRow("hyphen in name") << u"a@b"_s << u"mira-vale"_s << u"password1"_s << u"password1"_s << false
                                    << u"createUsernameMessage"_s << u"Use only letters, numbers, and underscores."_s;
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
    for (const QString &message : messages)
        QCOMPARE(m_fixture->item(message)->isVisible(), message == shownMessage);
    if (!shownMessage.isEmpty())
        QCOMPARE(m_fixture->property(shownMessage, "text").toString(), messageText);

    // Return in the confirmation acts only while every rule holds.
    QSignalSpy changed(m_fixture->runtime().authenticationService(), &AuthenticationService::changed);
    QTest::keyClick(m_fixture->window(), Qt::Key_Return);
    QCOMPARE(m_fixture->runtime().authenticationService()->busy(), enabled);
}

void tst_AuthenticationPage::transitions_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<int>("expectedMode");
    QTest::addColumn<QString>("expectedSignInName");

    QTest::newRow("forgot password") << QStringList{u"forgotPasswordLink"_s} << 2 << u"typed_name"_s;
    QTest::newRow("create account") << QStringList{u"createAccountLink"_s} << 1 << u"typed_name"_s;
    QTest::newRow("create and back") << QStringList{u"createAccountLink"_s, u"createBackLink"_s} << 0
                                     << u"typed_name"_s;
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
    if (expectedMode == 1)
        QCOMPARE(m_fixture->property(u"createUsername"_s, "text").toString(), u"typed_name"_s);
}

void tst_AuthenticationPage::signInTabChain()
{
    QVERIFY(m_fixture->start());
    m_fixture->typeInto(m_fixture->item(u"signInUsername"_s), u"x"_s);
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    QVERIFY(m_fixture->item(u"signInPassword"_s)->hasActiveFocus());
    m_fixture->type(u"y"_s);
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
    QCOMPARE(QQmlProperty(toggle, u"Accessible.name"_s, qmlContext(toggle)).read().toString(), u"Show password"_s);
    m_fixture->click(toggle);
    QVERIFY(field->property("passwordVisible").toBool());
    QVERIFY(field->hasActiveFocus());
    QCOMPARE(QQmlProperty(toggle, u"Accessible.name"_s, qmlContext(toggle)).read().toString(), u"Hide password"_s);
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    QVERIFY(m_fixture->item(u"rememberSignIn"_s)->hasActiveFocus());
}

void tst_AuthenticationPage::codesShownInCapitalsSentAsTyped()
{
    QVERIFY(m_fixture->start());
    m_fixture->click(m_fixture->item(u"forgotPasswordLink"_s));
    m_fixture->click(m_fixture->item(u"haveCodeLink"_s));
    QQuickItem *code = m_fixture->item(u"resetCode"_s);
    QCOMPARE(code->property("font").value<QFont>().capitalization(), QFont::AllUppercase);
    m_fixture->typeInto(m_fixture->item(u"resetConfirmEmail"_s), u"mira@example.net"_s);
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    m_fixture->type(u"abcde 1234"_s);
    QCOMPARE(code->property("text").toString(), u"abcde 1234"_s);
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    m_fixture->type(u"newpass12"_s);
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
    const auto texts = [&] {
        return QStringList{m_fixture->property(u"formWindowTitle"_s, "text").toString(),
                           m_fixture->property(u"signInButton"_s, "text").toString(),
                           m_fixture->property(u"forgotPasswordLink"_s, "text").toString(),
                           QQmlProperty(toggle, u"Accessible.name"_s, qmlContext(toggle)).read().toString()};
    };
    const bool first = m_fixture->runtime().appController()->firstLaunch();
    const QStringList english = texts();
    QCOMPARE(english, (QStringList{first ? u"WELCOME"_s : u"WELCOME BACK"_s, u"SIGN IN"_s, u"Forgot password?"_s, u"Show password"_s}));
    QVERIFY(m_fixture->runtime().appController()->setLanguage(u"fr"_s));
    QCOMPARE(texts(), (QStringList{first ? u"BIENVENUE"_s : u"HEUREUX DE VOUS REVOIR"_s, u"SE CONNECTER"_s, u"Mot de passe oublié ?"_s,
                                   u"Afficher le mot de passe"_s}));
    QVERIFY(m_fixture->runtime().appController()->setLanguage(u"en"_s));
    QCOMPARE(texts(), english);
}

QTEST_MAIN(tst_AuthenticationPage)
#include "tst_AuthenticationPage.moc"
