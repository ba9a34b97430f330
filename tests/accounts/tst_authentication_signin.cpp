/*
 * Drives the account service through sign-ins against a backend double and checks the traces a
 * sign-in leaves: the message texts in order, the paths of the requests sent, and whether a
 * session was stored. A test adds an account or overrides a route, signs in, then reads the
 * service, the double and the store through the shared fixture. A regular account needs a
 * challenge request and then a session request. A legacy account has its first session request
 * refused, sends an upgrade and repeats the session request. Fixture and stored state are renewed
 * around every test, so the order of the tests doesn't matter.
 */
#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include "AuthenticationFixture.h"
#include "core/LauncherApiError.h"
#include "core/WorkerThread.h"
#include "platform/ProtectedData.h"
#include "support/EventOrder.h"

using namespace Qt::StringLiterals;

// Lets an answer be the type of a test data column, as upgradeAnswer_data() and
// challengeFailure_data() need.
Q_DECLARE_METATYPE(BackendDouble::Answer)

namespace {

// These serve both as keys for addRoute() and as the expected entries of requestPaths(), so a
// changed endpoint has to be changed here once.
const QString challengePath = u"/api/v1/password-parameters"_s;
const QString sessionsPath = u"/api/v1/sessions"_s;
const QString upgradePath = u"/api/v1/password-upgrades"_s;
// The same text is expected whether the session request or the password upgrade refuses the
// credentials, so the user sees no difference between the two kinds of account.
const QString invalidCredentials = u"The username or password is incorrect."_s;

// Leaves everything but the status at its default, for an answer such as 204 that has no body to
// describe.
BackendDouble::Answer bare(int status)
{
    BackendDouble::Answer answer;
    answer.status = status;
    return answer;
}

} // namespace

class AuthenticationSignInTest : public QObject
{
    Q_OBJECT

private:
    // Owns the service, the store, the transport and the double. Pointers taken from it go stale
    // on restart() and on the next init().
    std::unique_ptr<AuthenticationFixture> f;
    QStringList messages;

    // Appends the current text on every changed() signal, even when the text is the same as
    // before, so the expected lists contain repeats. The connection belongs to one service object:
    // after f->restart() this has to be called again, which also empties the list.
    void recordMessages()
    {
        messages.clear();
        connect(f->service.get(), &AuthenticationService::changed, this,
                [this] { messages.append(f->service->message()); });
    }

private Q_SLOTS:
    // A failed start makes Qt Test skip the test function, so the tests can rely on a running
    // backend.
    void init()
    {
        f = std::make_unique<AuthenticationFixture>();
        QVERIFY(f->start());
        recordMessages();
    }

    // Qt Test calls this after a failed test too. The fixture goes first, so no live service can
    // write settings again after they were cleared.
    void cleanup()
    {
        f.reset();
        QSettings(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s).clear();
        QFile::remove(Platform::ProtectedData::defaultKeyFilePath());
    }

    // The password of a row is also the one the account is created with, so every row must sign
    // in. Only the typed user name may differ from the account's "ardent".
    void signInWithClientKey_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");

        QTest::newRow("plain") << u"ardent"_s << u"correct horse"_s;
        QTest::newRow("25 characters, no length rule") << u"ardent"_s << u"abcdefghijklmnopqrstuvwxy"_s;
        QTest::newRow("empty password") << u"ardent"_s << QString();
        QTest::newRow("non-ASCII password") << u"ardent"_s << u"mot de passe été ☃"_s;
        // The blanks go out in both requests as typed, while the account name reported afterwards
        // is the plain "ardent" of the account.
        QTest::newRow("user name with blanks") << u"  ardent "_s << u"correct horse"_s;
    }

    void signInWithClientKey()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        const QString id = f->addAccount(u"ardent"_s, password);

        f->service->signIn(username, password, false);
        // Checked before the event loop runs again: signIn() has to set the busy state and the
        // first text before it returns, or a second press could slip in.
        QVERIFY(f->service->busy());
        QCOMPARE(f->service->message(), u"Signing in…"_s);
        QVERIFY(f->waitIdle());

        QVERIFY(f->service->authenticated());
        QCOMPARE(f->service->message(), u"Signed in."_s);
        QCOMPARE(f->service->accountUsername(), u"ardent"_s);
        QCOMPARE(f->service->accountEmail(), u"ardent@example.net"_s);
        // The password text stands twice because changed() is emitted a second time while it is
        // shown. A list with one entry would fail here.
        QCOMPARE(messages, (QStringList{u"Signing in…"_s, u"Checking your password…"_s,
                                        u"Checking your password…"_s, u"Signed in."_s}));
        QCOMPARE(f->requestPaths(), (QStringList{challengePath, sessionsPath}));

        const QJsonObject challengeBody = AuthenticationFixture::bodyOf(f->requestsTo(challengePath).constFirst());
        QCOMPARE(challengeBody, (QJsonObject{{u"username"_s, username}}));
        const BackendDouble::Request signIn = f->requestsTo(sessionsPath).constFirst();
        const QJsonObject body = AuthenticationFixture::bodyOf(signIn);
        // QJsonObject returns its keys sorted, so this is alphabetical and not the order of
        // insertion. Comparing the whole list also proves that no password field is sent.
        QCOMPARE(body.keys(), (QStringList{u"clientKey"_s, u"username"_s}));
        QCOMPARE(body.value(u"username"_s).toString(), username);
        // The double computes the key from its own account record, so client and backend have to
        // agree on salt, costs and derivation.
        QCOMPARE(body.value(u"clientKey"_s).toString(), AccountBackend::expectedClientKey(f->accounts.account(id)));
        // Every byte array contains the empty one, so the row with the empty password would fail
        // without the second condition.
        QVERIFY(!signIn.body.contains(password.toUtf8()) || password.isEmpty());
        QVERIFY(!signIn.hasHeader("Authorization"));
    }

    // Signs in with the remember choice set, so that the check for a stored session means
    // something. The missing upgrade request shows that a refused account on the key scheme isn't
    // treated as a legacy one.
    void wrongPasswordShowsTheBackendText()
    {
        f->addAccount(u"ardent"_s, u"correct horse"_s);
        QVERIFY(!f->signIn(u"ardent"_s, u"wrong horse"_s, true));
        QCOMPARE(f->service->message(), invalidCredentials);
        QCOMPARE(f->requestPaths(), (QStringList{challengePath, sessionsPath}));
        QVERIFY(!AuthenticationFixture::hasStoredSession());
        QVERIFY(!f->service->busy());
    }

    void legacyPasswordIsUpgradedOnce()
    {
        const QString id = f->addAccount(u"veteran"_s, u"old secret 1999"_s, true);
        QVERIFY(f->signIn(u"veteran"_s, u"old secret 1999"_s, false));

        QCOMPARE(f->requestPaths(), (QStringList{challengePath, sessionsPath, upgradePath, sessionsPath}));
        QCOMPARE(messages, (QStringList{u"Signing in…"_s, u"Checking your password…"_s,
                                        u"Updating your stored credentials…"_s, u"Signing in…"_s,
                                        u"Signing in…"_s, u"Signed in."_s}));
        // Read after the sign-in, because the upgrade changes the record: the key and memory cost
        // expected below are those the backend now holds.
        const AccountBackend::Account account = f->accounts.account(id);
        QVERIFY(!account.legacyPassword);

        const QJsonObject upgrade = AuthenticationFixture::bodyOf(f->requestsTo(upgradePath).constFirst());
        QCOMPARE(upgrade.keys(), (QStringList{u"clientKey"_s, u"iterations"_s, u"kdfVersion"_s, u"memoryKiB"_s,
                                              u"parallelism"_s, u"password"_s, u"username"_s}));
        QCOMPARE(upgrade.value(u"password"_s).toString(), u"old secret 1999"_s);
        QCOMPARE(upgrade.value(u"clientKey"_s).toString(), AccountBackend::expectedClientKey(account));
        QCOMPARE(upgrade.value(u"memoryKiB"_s).toInteger(), qint64(account.memoryKiB));
        // Equal bodies mean that the key derived for the first attempt is sent again. The request
        // list above has one challenge only, so the retry asks for no new parameters.
        const QList<BackendDouble::Request> signIns = f->requestsTo(sessionsPath);
        QCOMPARE(signIns.at(0).body, signIns.at(1).body);

        // The account is now on the key scheme: a new sign-in needs no upgrade.
        f->service->signOut();
        // The sign-out request arrives on its own time. Without this wait it could land after
        // clearRequests() and show up in the list compared below.
        QTRY_COMPARE_WITH_TIMEOUT(f->requestsTo(u"/api/v1/sessions/current"_s).size(), 1, 5000);
        f->backend.clearRequests();
        QVERIFY(f->signIn(u"veteran"_s, u"old secret 1999"_s, false));
        QCOMPARE(f->requestPaths(), (QStringList{challengePath, sessionsPath}));
    }

    // The first session refusal doesn't tell a wrong password from an account not yet upgraded, so
    // the upgrade is still tried. Its refusal ends the sign-in without a second session request.
    void wrongLegacyPasswordIsRefusedByTheUpgrade()
    {
        f->addAccount(u"veteran"_s, u"old secret 1999"_s, true);
        QVERIFY(!f->signIn(u"veteran"_s, u"not it"_s, false));
        QCOMPARE(f->requestPaths(), (QStringList{challengePath, sessionsPath, upgradePath}));
        QCOMPARE(f->service->message(), invalidCredentials);
    }

    // Only 202 accepts the upgrade.
    void upgradeAnswer_data()
    {
        QTest::addColumn<BackendDouble::Answer>("answer");
        QTest::addColumn<QString>("message");
        // The password is right in all these rows, so the forced answer alone decides. Other
        // success codes give the general failure text, while a 401 with invalid_credentials gives
        // the credentials text.
        QTest::newRow("200") << BackendDouble::Answer::json(200, "{}") << u"Sign in failed."_s;
        QTest::newRow("204") << bare(204) << u"Sign in failed."_s;
        QTest::newRow("401") << BackendDouble::Answer::error(401, u"invalid_credentials"_s) << invalidCredentials;
    }

    void upgradeAnswer()
    {
        QFETCH(BackendDouble::Answer, answer);
        QFETCH(QString, message);
        f->addAccount(u"veteran"_s, u"old secret 1999"_s, true);
        f->backend.addRoute("POST", upgradePath, answer);
        QVERIFY(!f->signIn(u"veteran"_s, u"old secret 1999"_s, false));
        QCOMPARE(f->service->message(), message);
        QCOMPARE(f->requestPaths(), (QStringList{challengePath, sessionsPath, upgradePath}));
    }

    // The upgrade itself succeeds here, but the session route refuses every time. The sign-in must
    // stop after the fourth request and not start another upgrade.
    void secondRefusalAfterTheUpgradeEndsTheSignIn()
    {
        f->addAccount(u"veteran"_s, u"old secret 1999"_s, true);
        f->backend.addRoute("POST", sessionsPath, BackendDouble::Answer::error(401, u"invalid_credentials"_s));
        QVERIFY(!f->signIn(u"veteran"_s, u"old secret 1999"_s, false));
        QCOMPARE(f->service->message(), invalidCredentials);
        QCOMPARE(f->requestPaths(), (QStringList{challengePath, sessionsPath, upgradePath, sessionsPath}));
    }

    void secondPressDuringSignInIsIgnored()
    {
        f->addAccount(u"ardent"_s, u"correct horse"_s);
        f->service->signIn(u"ardent"_s, u"correct horse"_s, false);
        // Attached after the first call, so it counts only what the second call emits. No event is
        // processed between the two, so the first sign-in is still under way.
        QSignalSpy changed(f->service.get(), &AuthenticationService::changed);
        f->service->signIn(u"ardent"_s, u"correct horse"_s, false);
        QCOMPARE(changed.count(), 0);
        QVERIFY(f->waitIdle());
        QVERIFY(f->service->authenticated());
        QCOMPARE(f->requestsTo(challengePath).size(), 1);
    }

    void challengeFailure_data()
    {
        QTest::addColumn<BackendDouble::Answer>("answer");
        QTest::addColumn<QString>("message");

        QTest::newRow("backend error")
            << BackendDouble::Answer::error(429, u"rate_limited"_s)
            << u"Too many requests. Please wait a moment and try again."_s;
        // The algorithm is spelled with a capital letter here, unlike in the next row, which shows
        // that the name is matched exactly.
        QTest::newRow("refused document")
            << BackendDouble::Answer::json(200, R"({"schemaVersion":1,"algorithm":"Argon2id","version":19,)"
                                                R"("salt":"00112233445566778899aabbccddeeff","memoryKiB":64,)"
                                                R"("iterations":1,"parallelism":1,"keyLength":32,"kdfVersion":1})")
            << u"Sign in failed."_s;
        // 1048577 KiB is one more than 1048576 KiB, or 1 GiB. The cost comes from the backend, so
        // it has to be refused before that much memory is claimed.
        QTest::newRow("memory cost past the bounds")
            << BackendDouble::Answer::json(200, R"({"schemaVersion":1,"algorithm":"argon2id","version":19,)"
                                                R"("salt":"00112233445566778899aabbccddeeff","memoryKiB":1048577,)"
                                                R"("iterations":1,"parallelism":1,"keyLength":32,"kdfVersion":1})")
            << u"Sign in failed."_s;
        BackendDouble::Answer dropped;
        dropped.closeWithoutAnswer = true;
        QTest::newRow("no answer")
            << dropped << u"The launcher service could not be reached. Check your connection and try again."_s;
    }

    void challengeFailure()
    {
        QFETCH(BackendDouble::Answer, answer);
        QFETCH(QString, message);
        f->addAccount(u"ardent"_s, u"correct horse"_s);
        f->backend.addRoute("POST", challengePath, answer);
        QVERIFY(!f->signIn(u"ardent"_s, u"correct horse"_s, true));
        QCOMPARE(f->service->message(), message);
        // Two entries only: the text about checking the password never appears, so a failed
        // challenge ends the sign-in before any derivation.
        QCOMPARE(messages, (QStringList{u"Signing in…"_s, message}));
        // The network layer itself may try a dropped request once more; the
        // sign-in sends nothing after the challenge either way.
        const QStringList paths = f->requestPaths();
        QVERIFY(!paths.isEmpty());
        // Builds a list of as many challenge paths as there were requests, so one request and two
        // pass alike, but any other path fails.
        QCOMPARE(paths, QStringList(paths.size(), challengePath));
    }

    // The derivation outlives nothing: a service destroyed while it runs
    // takes its watcher along and the key is dropped.
    void serviceDestroyedDuringTheDerivation()
    {
        // Filled in by hand because this test needs its own costs.
        AccountBackend::Account slow;
        slow.username = u"ardent"_s;
        slow.email = u"ardent@example.net"_s;
        slow.password = u"correct horse"_s;
        // The real default costs: long enough to still run when the service goes.
        slow.memoryKiB = 65536;
        slow.iterations = 3;
        f->accounts.addAccount(slow);
        f->service->signIn(u"ardent"_s, u"correct horse"_s, true);
        // The text shows that the challenge was accepted and the derivation has been reached.
        // Destroying the service earlier would test the network request instead.
        QTRY_COMPARE_WITH_TIMEOUT(f->service->message(), u"Checking your password…"_s, 10000);
        f->service.reset();
        // Waiting only after the reset keeps the order under test: the service goes first, the
        // derivation ends later.
        WorkerThread::waitForDone(20000);
        // The derivation's end was queued before waitForDone() returned; a
        // session request it led to would go out ahead of a later round trip
        // through the same transport.
        QVERIFY(roundTripThrough(*f->transport));
        QVERIFY(f->requestsTo(sessionsPath).isEmpty());
        QVERIFY(!AuthenticationFixture::hasStoredSession());
    }

    // The credentials are accepted, but the session document is valid JSON with unusable content.
    // The remember choice is set, so storing before checking would leave a session behind.
    void refusedSessionDocument()
    {
        f->addAccount(u"ardent"_s, u"correct horse"_s);
        f->backend.addRoute("POST", sessionsPath,
                            BackendDouble::Answer::json(200, R"({"schemaVersion":1,"accessToken":"short"})"));
        QVERIFY(!f->signIn(u"ardent"_s, u"correct horse"_s, true));
        QCOMPARE(f->service->message(), u"Sign in failed."_s);
        QVERIFY(!AuthenticationFixture::hasStoredSession());
    }

    void rememberChoice()
    {
        f->addAccount(u"ardent"_s, u"correct horse"_s);
        QVERIFY(f->signIn(u"ardent"_s, u"correct horse"_s, true));
        // The token has to be that of the session issued last, not merely some token.
        QCOMPARE(AuthenticationFixture::storedRefreshToken(), f->accounts.sessions().constLast().refreshToken);
        QCOMPARE(f->service->rememberedUsername(), u"ardent"_s);

        // Signing in again without the choice forgets the remembered session.
        QVERIFY(f->signIn(u"ardent"_s, u"correct horse"_s, false));
        QVERIFY(!AuthenticationFixture::hasStoredSession());
        QCOMPARE(f->service->rememberedUsername(), QString());
    }

    // The whole sign-in fails when the session can't be stored, instead of going on with one that
    // isn't remembered. The first sign-in is needed because it creates the key file, and
    // setPermissions() fails on a missing file.
    void sessionThatCannotBeRememberedFailsTheSignIn()
    {
        f->addAccount(u"ardent"_s, u"correct horse"_s);
        QVERIFY(f->signIn(u"ardent"_s, u"correct horse"_s, true));
        f->service->signOut();
        // A sealing key others could read is refused, so nothing can be sealed.
        QVERIFY(QFile::setPermissions(Platform::ProtectedData::defaultKeyFilePath(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(!f->signIn(u"ardent"_s, u"correct horse"_s, true));
        QCOMPARE(f->service->message(), u"Sign in failed."_s);
        QVERIFY(!AuthenticationFixture::hasStoredSession());
    }

    void signInEndsAPendingRegistration()
    {
        QString error;
        // Written to the store directly; the service picks it up only when restart() creates it
        // anew.
        QVERIFY(f->store->savePendingRegistration(u"ardent"_s, u"ardent@example.net"_s, false, error));
        f->restart();
        recordMessages();
        QVERIFY(f->service->registrationPending());
        QCOMPARE(f->service->pendingRegistrationEmail(), u"ardent@example.net"_s);

        f->addAccount(u"ardent"_s, u"correct horse"_s);
        QVERIFY(f->signIn(u"ardent"_s, u"correct horse"_s, false));
        QVERIFY(!f->service->registrationPending());
        QCOMPARE(f->store->pendingRegistrationUsername(), QString());
        QCOMPARE(f->store->pendingRegistrationEmail(), QString());
    }

    void frenchTexts()
    {
        // Installed before the sign-in, so that every recorded text is already translated. If a
        // check returns early, the destructor of QTranslator takes it out of the application
        // again.
        QTranslator translator;
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QCoreApplication::installTranslator(&translator);

        f->addAccount(u"veteran"_s, u"old secret 1999"_s, true);
        QVERIFY(f->signIn(u"veteran"_s, u"old secret 1999"_s, false));
        QCOMPARE(messages, (QStringList{u"Connexion…"_s, u"Vérification de votre mot de passe…"_s,
                                        u"Mise à jour de vos identifiants enregistrés…"_s, u"Connexion…"_s,
                                        u"Connexion…"_s, u"Connecté."_s}));
        f->service->signOut();
        QCOMPARE(f->service->message(), u"Déconnecté."_s);
        // An empty object is no usable challenge, which brings up the general failure text without
        // a wrong password.
        f->backend.addRoute("POST", challengePath, BackendDouble::Answer::json(200, "{}"));
        QVERIFY(!f->signIn(u"veteran"_s, u"old secret 1999"_s, false));
        QCOMPARE(f->service->message(), u"Échec de la connexion."_s);

        QCoreApplication::removeTranslator(&translator);
    }
};

// Runs on a QCoreApplication without a GUI, which still supplies the event loop that waitIdle()
// and the signals depend on.
QTEST_GUILESS_MAIN(AuthenticationSignInTest)
#include "tst_authentication_signin.moc"
