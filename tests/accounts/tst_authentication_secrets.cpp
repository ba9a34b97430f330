/*
 * Runs a launcher sign-in through its life against a backend double: a password upgrade, a forced
 * token refresh, a restart that restores the session, a damaged stored token and a sign-out. After
 * the restore, and again at the end, it collects the issued tokens, the password and the client
 * key and searches the written files for them. Since a search that finds nothing proves little, it
 * also checks that the settings file and the log were among the files searched and that the log
 * holds the lines it should.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include "AuthenticationFixture.h"
#include "AuthenticationServiceTestAccess.h"
#include "SecretScan.h"
#include "core/StructuredLogger.h"

using namespace Qt::StringLiterals;

namespace {

// Recognisable, and with a non-ASCII letter so that every encoding is looked for.
const QString canaryPassword = u"canary-Pässwort-7f3a9e"_s;

} // namespace

// The tokens and the password pass through the service, the credential store
// and the log; none of them may reach a file in the clear.
class AuthenticationSecretsTest : public QObject
{
    Q_OBJECT

private:
    // Handed to each scan by findSecret() and read by scanned(), so scanned() means something only
    // after a scan has run.
    QStringList scannedFiles;

    QString findSecret(const QStringList &secrets)
    {
        return SecretScan::findSecret(secrets, scannedFiles);
    }

    bool scanned(const QString &suffix) const
    {
        return SecretScan::anyEndsWith(scannedFiles, suffix);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Qt builds its per-application folders from these two names, so they are set before the
        // logger is installed. A failure in initTestCase() makes QTest skip the test itself.
        QCoreApplication::setOrganizationName(u"Halvern"_s);
        QCoreApplication::setApplicationName(u"Halvern Launcher"_s);
        QString error;
        QVERIFY2(StructuredLogger::install(error), qPrintable(error));
    }

    void canariesNeverReachAFileInTheClear()
    {
        AuthenticationFixture f;
        QVERIFY(f.start());
        AccountBackend::Account legacy;
        legacy.username = u"veteran"_s;
        legacy.email = u"veteran@example.net"_s;
        legacy.password = canaryPassword;
        // Marks the account as one that still needs the upgrade; the count of password-upgrade
        // requests below confirms that the sign-in took that road.
        legacy.legacyPassword = true;
        const QString id = f.accounts.addAccount(legacy);
        f.accounts.addAuthenticatedRoute("GET", u"/api/v1/test/resource"_s,
                                         [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                             return BackendDouble::Answer::json(200, "{}");
                                         });
        // A known line for the end of the test to look for in the log file.
        qInfo() << "secrets test: the log is live";

        // The upgrade is the one request that carries the password itself.
        QVERIFY(f.signIn(u"veteran"_s, canaryPassword, true));
        QCOMPARE(f.requestsTo(u"/api/v1/password-upgrades"_s).size(), 1);

        // A stale access token, the 401 rule and a refresh of the remembered session.
        f.accounts.expireAccessTokens();
        int answers = 0;
        AuthenticationServiceTestAccess::sendAuthenticated(*f.service, u"/api/v1/test/resource"_s, "GET", {},
                                                           [&](int status, QJsonObject, QString) {
                                                               // A failed QCOMPARE here leaves only the lambda. The
                                                               // counter then stays at 0, and the wait below fails
                                                               // too.
                                                               QCOMPARE(status, 200);
                                                               ++answers;
                                                           });
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 10000);

        // A new run restores the session from the sealed token.
        f.restart();
        f.service->restoreRememberedSession();
        QVERIFY(f.waitIdle());
        QVERIFY(f.service->authenticated());
        QVERIFY(AuthenticationFixture::hasStoredSession());

        QStringList secrets = f.accounts.issuedTokens();
        secrets << canaryPassword << AccountBackend::expectedClientKey(f.accounts.account(id));
        // Two values were added by hand, so at least six must be issued tokens: two each from the
        // sign-in, the refresh and the restore.
        QVERIFY(secrets.size() >= 8);
        QString found = findSecret(secrets);
        QVERIFY2(found.isEmpty(), qPrintable(found));
        QVERIFY(scanned(u"/Halvern/Tarnwick.ini"_s));

        // A broken sealed token is logged by the store; the log still holds no secret.
        {
            QSettings file(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s);
            QByteArray blob =
                QByteArray::fromBase64(file.value(u"authentication/protectedRefreshToken"_s).toByteArray());
            // Flipping the top bit of the last byte keeps the length and is certain to change the
            // value. The index needs a non-empty blob, which the stored-session check above stands
            // for.
            blob[blob.size() - 1] = char(blob.at(blob.size() - 1) ^ 0x80);
            // The service goes first, so that it cannot touch the stored session while the file is
            // being changed.
            f.service.reset();
            file.setValue(u"authentication/protectedRefreshToken"_s, blob.toBase64());
            file.sync();
        }
        f.restart();
        f.service->restoreRememberedSession();
        QCOMPARE(f.service->message(), u"Your remembered sign-in could not be restored. Please sign in again."_s);

        QVERIFY(f.signIn(u"veteran"_s, canaryPassword, true));
        f.service->signOut();
        // Sign-out sends its revocation in the background; waiting for it lets that request happen
        // before the files are searched.
        QTRY_COMPARE_WITH_TIMEOUT(f.requestsTo(u"/api/v1/sessions/current"_s).size(), 1, 5000);

        // The list is fetched anew because the second sign-in issued tokens that the first list
        // lacks.
        secrets = f.accounts.issuedTokens();
        secrets << canaryPassword << AccountBackend::expectedClientKey(f.accounts.account(id));
        found = findSecret(secrets);
        QVERIFY2(found.isEmpty(), qPrintable(found));
        QVERIFY(scanned(u"/Halvern/Tarnwick.ini"_s));
        QVERIFY(scanned(u"/logs/launcher.jsonl"_s));
        QFile log(QDir(StructuredLogger::logDirectory()).absoluteFilePath(u"launcher.jsonl"_s));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY(logged.contains("secrets test: the log is live"));
        // Shows that the damaged token did reach the failing branch, so the log was searched with
        // that error in it.
        QVERIFY(logged.contains("CryptUnprotectData failed while restoring launcher session"));
    }
};

QTEST_GUILESS_MAIN(AuthenticationSecretsTest)
#include "tst_authentication_secrets.moc"
