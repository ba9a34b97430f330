#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include "AccountRoadsFixture.h"
#include "SecretScan.h"
#include "core/StructuredLogger.h"

using namespace Qt::StringLiterals;

namespace {

// Recognisable, 20 UTF-8 bytes each (the longest a registration allows), and
// with a non-ASCII letter so that every encoding is looked for.
const QString registeredPassword = u"canary-Pässwort-7f3"_s;
const QString resetPassword = u"canary-Neu-Pässw-9z"_s;

} // namespace

// Passwords, e-mail codes, session tokens, client keys and game login tickets
// pass through the service, the credential store and the log while a player
// registers, resets the password and prepares a game; none of them may reach
// a file in the clear.
class AuthenticationAccountSecretsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(u"Halvern"_s);
        QCoreApplication::setApplicationName(u"Halvern Launcher"_s);
        QString error;
        QVERIFY2(StructuredLogger::install(error), qPrintable(error));
    }

    void canariesNeverReachAFileInTheClear()
    {
        AccountRoadsFixture f;
        QVERIFY(f.start());
        qInfo() << "account secrets test: the log is live";
        QStringList secrets{registeredPassword, resetPassword};

        f.service->createAccount(u"newbie"_s, u"newbie@example.net"_s, registeredPassword, true);
        QVERIFY(f.waitIdle());
        QVERIFY(f.service->registrationPending());
        f.service->resendAccountVerification();
        QVERIFY(f.waitIdle());
        // A wrong code and the right one.
        f.service->confirmAccountRegistration(f.registration.outbox().constFirst().code);
        QVERIFY(f.waitIdle());
        QVERIFY(!f.service->authenticated());
        f.service->confirmAccountRegistration(f.latestVerificationCode(u"newbie@example.net"_s));
        QVERIFY(f.waitIdle());
        QVERIFY(f.service->authenticated());
        const QString registeredKey = f.accounts.accountWithUsername(u"newbie"_s)->clientKey;

        // The first game account and a ticket for it.
        f.service->refreshGameAccounts();
        QVERIFY(f.waitIdle());
        QCOMPARE(f.service->selectedGameAccountUsername(), u"newbie"_s);
        int tickets = 0;
        QObject::connect(f.service.get(), &AuthenticationService::gameLoginTicketReceived,
                         [&tickets](const QString &, const QString &) { ++tickets; });
        f.service->prepareGameLogin();
        QVERIFY(f.waitIdle());
        QCOMPARE(tickets, 1);

        f.service->requestPasswordReset(u"newbie@example.net"_s);
        QVERIFY(f.waitIdle());
        f.service->confirmPasswordReset(u"newbie@example.net"_s, f.latestResetCode(u"newbie@example.net"_s),
                                        resetPassword);
        QVERIFY(f.waitIdle());
        QVERIFY(!f.service->authenticated());
        const QString resetKey = f.accounts.accountWithUsername(u"newbie"_s)->clientKey;
        QVERIFY(resetKey != registeredKey);

        QVERIFY(f.signIn(u"newbie"_s, resetPassword, true));
        f.service->refreshGameAccounts();
        QVERIFY(f.waitIdle());
        f.service->prepareGameLogin();
        QVERIFY(f.waitIdle());
        QCOMPARE(tickets, 2);
        QVERIFY(AuthenticationFixture::hasStoredSession());

        // A new run with the remembered session.
        f.restart();
        f.service->restoreRememberedSession();
        QVERIFY(f.waitIdle());
        QVERIFY(f.service->authenticated());

        secrets << f.accounts.issuedTokens() << registeredKey << resetKey;
        for (const RegistrationBackend::Mail &mail : f.registration.outbox())
            secrets << mail.code;
        for (const GameAccountBackend::Ticket &ticket : f.games.issuedTickets())
            secrets << ticket.token;
        QCOMPARE(f.registration.outbox().size(), 3);
        QCOMPARE(f.games.issuedTickets().size(), 2);

        QStringList scanned;
        const QString found = SecretScan::findSecret(secrets, scanned);
        QVERIFY2(found.isEmpty(), qPrintable(found));
        QVERIFY(SecretScan::anyEndsWith(scanned, u"/Halvern/Tarnwick.ini"_s));
        QVERIFY(SecretScan::anyEndsWith(scanned, u"/logs/launcher.jsonl"_s));
        QFile log(QDir(StructuredLogger::logDirectory()).absoluteFilePath(u"launcher.jsonl"_s));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("account secrets test: the log is live"));
    }
};

QTEST_GUILESS_MAIN(AuthenticationAccountSecretsTest)
#include "tst_authentication_account_secrets.moc"
