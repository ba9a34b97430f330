/*
 * Drives account creation, email verification and password reset through AuthenticationService
 * against a backend double. Tests compare the texts shown, the busy flag, the requests that
 * reached the double and what the settings hold afterwards. Before a test, init() starts a new
 * fixture and recordMessages() begins to log the text and busy flag at each changed signal; an
 * operation is then started on the service and waitIdle() runs until it ends. restart() stands for
 * the next run of the launcher, so what the service still knows after it comes from storage.
 * cleanup() wipes the settings and the key file, so that no test sees the state of the one before.
 */
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include "AccountRoadsFixture.h"
#include "accounts/PasswordKeyDerivation.h"
#include "platform/ProtectedData.h"
#include "support/EventOrder.h"

using namespace Qt::StringLiterals;

// Lets an Answer be held in a QVariant, which is how the tables with an "answer" column pass it
// from addColumn to QFETCH. It has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(BackendDouble::Answer)

namespace {

// The paths serve two purposes: finding the requests the double recorded, and replacing its own
// answer with addRoute. Both go by the same string, so a path changed here changes both together.
const QString challengePath = u"/api/v1/password-parameters"_s;
const QString accountsPath = u"/api/v1/accounts"_s;
const QString verifyPath = u"/api/v1/accounts/verify"_s;
const QString resendPath = u"/api/v1/accounts/resend"_s;
const QString resetsPath = u"/api/v1/password-resets"_s;
const QString resetConfirmPath = u"/api/v1/password-resets/confirm"_s;
const QString sessionsPath = u"/api/v1/sessions"_s;

// The text speaks of characters, but the rule tested below counts UTF-8 bytes: seven characters
// can pass and twenty can be refused.
const QString lengthRefused = u"Password must contain 8 to 20 characters."_s;
// 20 ASCII characters: the longest password the length rule allows.
const QString newbiePassword = u"twenty-chars-pass-20"_s;

// An answer with a status and no document. It serves where the status alone decides, and also
// where the lack of a document is the case under test, as with a 202 for account creation.
BackendDouble::Answer bare(int status)
{
    BackendDouble::Answer answer;
    answer.status = status;
    return answer;
}

// Unlike BackendDouble::Answer::error, this takes a free status, so that a valid document can be
// paired with a status the service must refuse, such as 201 for account creation.
BackendDouble::Answer registrationAnswer(int status, const QJsonObject &object)
{
    return BackendDouble::Answer::json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Reads the derivation parameters back from a request body, so that a test can derive the key
// again from what was sent. A field that is missing or not a number becomes 0, and the comparison
// of keys then fails.
PasswordKdfParameters parametersOf(const QJsonObject &credential)
{
    PasswordKdfParameters parameters;
    parameters.memoryKiB = quint32(credential.value(u"memoryKiB"_s).toInteger());
    parameters.iterations = quint32(credential.value(u"iterations"_s).toInteger());
    parameters.parallelism = quint32(credential.value(u"parallelism"_s).toInteger());
    // The body has no field for the key length. Two hex digits make one byte, so a clientKey of 64
    // digits gives a length of 32.
    parameters.keyLength = quint32(credential.value(u"clientKey"_s).toString().size() / 2);
    return parameters;
}

} // namespace

// Slots ending in _data fill the table for the slot of the same name. Qt Test calls init() and
// cleanup() around each row, not once per slot, so rows do not share a service, a backend or
// settings.
class AuthenticationRegistrationTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AccountRoadsFixture> f;
    // Parallel to busyStates: one changed signal adds one entry to each. A test that clears only
    // one of them can no longer compare the two entry by entry.
    QStringList messages;
    QList<bool> busyStates;

    // The connection belongs to the service object held at the time of the call, so this is called
    // again after a restart. The lambda runs while changed is being emitted and reads text and
    // flag at that moment, which is how short-lived texts get caught as well.
    void recordMessages()
    {
        messages.clear();
        busyStates.clear();
        connect(f->service.get(), &AuthenticationService::changed, this, [this] {
            messages.append(f->service->message());
            busyStates.append(f->service->busy());
        });
    }

    // Recording begins after the fixture has restarted, so signals sent during start-up are not in
    // the lists. A test that cares about the text after start-up asks message() directly.
    void restart()
    {
        f->restart();
        recordMessages();
    }

    // Creates "newbie" up to the pending verification.
    void createNewbie(bool remember)
    {
        // Runs the whole creation with the double's own answers, so a real code waits in its
        // outbox afterwards. QVERIFY leaves this helper, not the test that called it: after a
        // failure here the caller goes on, with the failure already recorded.
        f->service->createAccount(u"newbie"_s, u"newbie@example.net"_s, newbiePassword, remember);
        QVERIFY(f->waitIdle());
        QVERIFY(f->service->registrationPending());
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<AccountRoadsFixture>();
        // A failed check in init() makes Qt Test skip the test function, so the tests can rely on
        // a running fixture.
        QVERIFY(f->start());
        recordMessages();
    }

    void cleanup()
    {
        // The fixture has to go first. A service still alive could write to the settings after
        // they were cleared and pass its state on to the next test.
        f.reset();
        QSettings(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s).clear();
        QFile::remove(Platform::ProtectedData::defaultKeyFilePath());
    }

    // The successful road from the form to a signed-in account, with a wrong code and a new code
    // on the way. It adds no routes: the answers come from the double's own account logic, so the
    // key sent at creation is later used for a real sign-in.
    void registrationRoad()
    {
        QSignalSpy requested(f->service.get(), &AuthenticationService::accountVerificationRequested);
        QSignalSpy completed(f->service.get(), &AuthenticationService::accountVerificationCompleted);

        // The spaces around name and address are deliberate: the requests must carry them as
        // entered, while the pending registration, the signal and the texts show the trimmed form.
        f->service->createAccount(u" newbie "_s, u" newbie@example.net "_s, newbiePassword, true);
        // createAccount sets the busy flag before it returns. Without that, waitIdle() could end
        // before the operation had begun.
        QVERIFY(f->service->busy());
        QVERIFY(f->waitIdle());
        // One text per phase: asking for the challenge, deriving the key, then the result. The
        // flag falls together with the last text, not in a signal of its own, hence three entries
        // in both lists.
        QCOMPARE(messages, (QStringList{u"Creating your account…"_s, u"Securing your password…"_s,
                                        u"Enter the verification code sent to newbie@example.net."_s}));
        QCOMPARE(busyStates, (QList<bool>{true, true, false}));
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.constFirst().constFirst().toString(), u"newbie@example.net"_s);
        QVERIFY(f->service->registrationPending());
        QCOMPARE(f->service->pendingRegistrationUsername(), u"newbie"_s);
        QCOMPARE(f->service->pendingRegistrationEmail(), u"newbie@example.net"_s);
        QVERIFY(!f->service->authenticated());

        // What went out: the names as entered, and a key derived with a new
        // salt of the launcher's (sent along), not the challenge's salt.
        QCOMPARE(f->requestPaths(), (QStringList{challengePath, accountsPath}));
        const QJsonObject challengeBody = AuthenticationFixture::bodyOf(f->requestsTo(challengePath).constFirst());
        QCOMPARE(challengeBody, (QJsonObject{{u"username"_s, u" newbie "_s}}));
        const QJsonObject body = AuthenticationFixture::bodyOf(f->requestsTo(accountsPath).constFirst());
        QCOMPARE(body.value(u"username"_s).toString(), u" newbie "_s);
        QCOMPARE(body.value(u"email"_s).toString(), u" newbie@example.net "_s);
        const QString saltHex = body.value(u"salt"_s).toString();
        // 32 lowercase hex digits are 16 bytes of salt.
        QVERIFY2(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(saltHex).hasMatch(), qPrintable(saltHex));
        QCOMPARE(body.value(u"kdfVersion"_s).toInt(), 1);
        QVERIFY(!body.contains(u"password"_s));
        const QByteArray salt = QByteArray::fromHex(saltHex.toLatin1());
        // Recomputes the challenge's salt for this name: the first 16 of the 32 bytes of its
        // SHA-256 hash. The name is hashed without the spaces it was sent with.
        const QByteArray challengeSalt = QCryptographicHash::hash("newbie", QCryptographicHash::Sha256).left(16);
        QVERIFY(salt != challengeSalt);
        // The cost is taken from the challenge. The launcher's own default is 65536, as
        // resetWithoutChallengeUsesTheDefaults shows, so 64 can't have come from there.
        QCOMPARE(body.value(u"memoryKiB"_s).toInteger(), 64);
        // Derives the key a second time from the password and the salt and parameters in the same
        // body. A match shows that the fields sent describe the derivation that was really done;
        // otherwise the account could not sign in later.
        QCOMPARE(body.value(u"clientKey"_s).toString(),
                 toHexString(derivePasswordClientKey(newbiePassword, salt, parametersOf(body))));

        // Kept for the next run.
        CredentialStore fresh;
        // Read through a store of its own, so the values come from the settings and not from the
        // memory of the service. They are the trimmed ones.
        QCOMPARE(fresh.pendingRegistrationUsername(), u"newbie"_s);
        QCOMPARE(fresh.pendingRegistrationEmail(), u"newbie@example.net"_s);
        QCOMPARE(fresh.pendingRegistrationRemember(), true);

        // A wrong code keeps the registration pending.
        const QString firstCode = f->latestVerificationCode(u"newbie@example.net"_s);
        // If no mail had gone out, the code would be empty and the steps below would fail for a
        // misleading reason.
        QVERIFY(!firstCode.isEmpty());
        messages.clear();
        f->service->confirmAccountRegistration(u"000000x"_s);
        QVERIFY(f->waitIdle());
        QCOMPARE(messages, (QStringList{u"Verifying your email…"_s, u"The verification code is invalid or expired."_s}));
        QVERIFY(f->service->registrationPending());
        QVERIFY(!f->service->authenticated());
        QCOMPARE(completed.size(), 0);
        // The code is confirmed for an address. The user name is not part of the request.
        QCOMPARE(AuthenticationFixture::bodyOf(f->requestsTo(verifyPath).constFirst()),
                 (QJsonObject{{u"email"_s, u"newbie@example.net"_s}, {u"code"_s, u"000000x"_s}}));

        // A new code replaces the first one.
        messages.clear();
        f->service->resendAccountVerification();
        QVERIFY(f->waitIdle());
        QCOMPARE(messages, (QStringList{u"Sending a new code…"_s,
                                        u"A new verification code was sent to newbie@example.net."_s}));
        QCOMPARE(AuthenticationFixture::bodyOf(f->requestsTo(resendPath).constFirst()),
                 (QJsonObject{{u"email"_s, u"newbie@example.net"_s}}));
        // One mail from the creation and one from the resend, so the latest code is the one of the
        // second mail.
        QCOMPARE(f->registration.outbox().size(), 2);
        const QString code = f->latestVerificationCode(u"newbie@example.net"_s);

        messages.clear();
        busyStates.clear();
        f->service->confirmAccountRegistration(code);
        QVERIFY(f->waitIdle());
        QVERIFY(f->service->authenticated());
        // The progress text comes twice, whereas the refused code above gave it once. The second
        // signal therefore belongs to the phase after the backend has accepted the code, while the
        // session is being taken over and the service is still busy.
        QCOMPARE(messages, (QStringList{u"Verifying your email…"_s, u"Verifying your email…"_s,
                                        u"Account created. Welcome to Halvern."_s}));
        QCOMPARE(busyStates, (QList<bool>{true, true, false}));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.constFirst().constFirst().toString(), u"newbie"_s);
        QCOMPARE(f->service->accountUsername(), u"newbie"_s);
        QCOMPARE(f->service->accountEmail(), u"newbie@example.net"_s);
        QVERIFY(!f->service->registrationPending());
        QVERIFY(f->service->pendingRegistrationEmail().isEmpty());
        QVERIFY(CredentialStore().pendingRegistrationUsername().isEmpty());
        // The session is stored because the account was created with remember set to true;
        // restartBetweenCreateAndVerify covers both choices.
        QVERIFY(!AuthenticationFixture::storedRefreshToken().isEmpty());
        QVERIFY(!f->service->gameAccountsLoaded());

        // The account signs in with the password whose key it registered.
        f->service->signOut();
        QVERIFY(f->signIn(u"newbie"_s, newbiePassword, false));
        f->service->signOut();
        // Same length as the right password and different in the last digit alone, so the refusal
        // comes from the key and not from the length.
        QVERIFY(!f->signIn(u"newbie"_s, u"twenty-chars-pass-21"_s, false));
        QCOMPARE(f->service->message(), u"The username or password is incorrect."_s);
    }

    void restartBetweenCreateAndVerify_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::newRow("remember") << true;
        QTest::newRow("do not remember") << false;
    }

    // The user may close the launcher to look for the mail. Name, address and the choice to be
    // remembered must then come back from the settings, and the code must still work.
    void restartBetweenCreateAndVerify()
    {
        QFETCH(bool, remember);
        createNewbie(remember);
        const QString code = f->latestVerificationCode(u"newbie@example.net"_s);

        restart();
        QVERIFY(f->service->registrationPending());
        QCOMPARE(f->service->pendingRegistrationUsername(), u"newbie"_s);
        QCOMPARE(f->service->pendingRegistrationEmail(), u"newbie@example.net"_s);
        // A restored registration is announced through registrationPending(), not through a text.
        QVERIFY(f->service->message().isEmpty());

        QSignalSpy completed(f->service.get(), &AuthenticationService::accountVerificationCompleted);
        f->service->confirmAccountRegistration(code);
        QVERIFY(f->waitIdle());
        QVERIFY(f->service->authenticated());
        QCOMPARE(completed.size(), 1);
        // The choice was made before the restart and is not given again at verification, so a
        // session stored or left out as chosen shows that it survived in the settings.
        QCOMPARE(AuthenticationFixture::hasStoredSession(), remember);

        // Nothing is pending in the next run either.
        restart();
        QVERIFY(!f->service->registrationPending());
    }

    // The limits are 8 and 20 bytes, both allowed. The third row has 20 characters, but U+00E9
    // takes two bytes in UTF-8, which makes 40 bytes.
    void localRefusals_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("7 bytes") << u"1234567"_s;
        QTest::newRow("21 bytes") << u"123456789012345678901"_s;
        QTest::newRow("twenty two-byte characters") << QString(20, QChar(0x00e9));
        QTest::newRow("empty") << QString();
    }

    // The length is checked before anything else happens. The refusal arrives inside the call
    // itself, with one changed signal and the busy flag down, so no waitIdle() is needed here.
    void localRefusals()
    {
        QFETCH(QString, password);
        f->service->createAccount(u"newbie"_s, u"newbie@example.net"_s, password, true);
        QCOMPARE(messages, QStringList{lengthRefused});
        QCOMPARE(busyStates, QList<bool>{false});

        f->service->confirmPasswordReset(u"newbie@example.net"_s, u"123456"_s, password);
        // The lists were not cleared in between, so the first entry is from the creation and the
        // second from the reset.
        QCOMPARE(messages, (QStringList{lengthRefused, lengthRefused}));
        QCOMPARE(busyStates, (QList<bool>{false, false}));

        // A refusal while an operation runs does not end it either.
        BackendDouble::Answer slow = bare(202);
        // The delay keeps the reset request open while the two refused calls are made. They run
        // straight after each other, so a short time is enough.
        slow.delayMs = 400;
        f->backend.addRoute("POST", resetsPath, slow);
        f->service->requestPasswordReset(u"newbie@example.net"_s);
        QVERIFY(f->service->busy());
        f->service->createAccount(u"newbie"_s, u"newbie@example.net"_s, password, true);
        f->service->confirmPasswordReset(u"newbie@example.net"_s, u"123456"_s, password);
        QVERIFY(f->service->busy());
        // The running operation keeps its text too. Had a refusal written its own, the user would
        // see a password error while a reset code is being requested.
        QCOMPARE(f->service->message(), u"Requesting a reset code…"_s);
        QVERIFY(f->waitIdle());
        // The one request of the whole test is the reset request. The refused passwords led to no
        // challenge either.
        QCOMPARE(f->requestPaths(), QStringList{resetsPath});
    }

    void eightBytesInSevenCharactersAreAllowed()
    {
        // Six ASCII letters and one U+00E9 make 6 + 2 = 8 bytes, which just meets the lower limit.
        // A count of characters would give 7 and refuse it.
        f->service->createAccount(u"newbie"_s, u"newbie@example.net"_s, u"abcdef\u00e9"_s, false);
        QVERIFY(f->service->busy());
        QVERIFY(f->waitIdle());
        QVERIFY(f->service->registrationPending());
    }

    void registrationAnswers_data()
    {
        QTest::addColumn<BackendDouble::Answer>("answer");
        QTest::addColumn<QString>("message");
        // An empty address in this column means that the registration must not become pending.
        QTest::addColumn<QString>("pendingEmail");

        QTest::newRow("202 without an address: the entered one, trimmed")
            << registrationAnswer(202, {{u"schemaVersion"_s, 1}})
            << u"Enter the verification code sent to newbie@example.net."_s << u"newbie@example.net"_s;
        QTest::newRow("202 with an address: the answer's")
            << registrationAnswer(202, {{u"schemaVersion"_s, 1}, {u"email"_s, u" mailbox@example.org "_s}})
            << u"Enter the verification code sent to mailbox@example.org."_s << u"mailbox@example.org"_s;
        QTest::newRow("202 with an empty address")
            << registrationAnswer(202, {{u"schemaVersion"_s, 1}, {u"email"_s, u"  "_s}})
            << u"Enter the verification code sent to newbie@example.net."_s << u"newbie@example.net"_s;
        QTest::newRow("201 is not 202") << registrationAnswer(201, {{u"schemaVersion"_s, 1}})
                                        << u"Account creation failed."_s << QString();
        QTest::newRow("200 is not 202") << registrationAnswer(200, {{u"schemaVersion"_s, 1}})
                                        << u"Account creation failed."_s << QString();
        // The status is right here, and the document alone is refused. An answer needs both status
        // 202 and schema version 1 to be accepted.
        QTest::newRow("schema version 2") << registrationAnswer(202, {{u"schemaVersion"_s, 2}})
                                          << u"Account creation failed."_s << QString();
        QTest::newRow("no document") << bare(202) << u"Account creation failed."_s << QString();
        QTest::newRow("account exists") << BackendDouble::Answer::error(409, u"account_exists"_s)
                                        << u"An account already exists for that username or email."_s << QString();
        QTest::newRow("invalid account") << BackendDouble::Answer::error(400, u"invalid_account"_s)
                                         << u"Enter a valid username, email address, and password."_s << QString();
    }

    void registrationAnswers()
    {
        QFETCH(BackendDouble::Answer, answer);
        QFETCH(QString, message);
        QFETCH(QString, pendingEmail);
        // Replaces the double's answer for this one path. The challenge is still answered as
        // usual, so the operation gets as far as the creation request.
        f->backend.addRoute("POST", accountsPath, answer);
        QSignalSpy requested(f->service.get(), &AuthenticationService::accountVerificationRequested);

        f->service->createAccount(u"newbie"_s, u" newbie@example.net  "_s, newbiePassword, false);
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(), message);
        QCOMPARE(f->service->registrationPending(), !pendingEmail.isEmpty());
        QCOMPARE(f->service->pendingRegistrationEmail(), pendingEmail);
        // The signal goes out exactly when the registration has become pending, so a refused
        // creation does not lead the user on to the code entry.
        QCOMPARE(requested.size(), pendingEmail.isEmpty() ? 0 : 1);
        if (!pendingEmail.isEmpty()) {
            QCOMPARE(requested.constFirst().constFirst().toString(), pendingEmail);
            QCOMPARE(CredentialStore().pendingRegistrationEmail(), pendingEmail);
            QCOMPARE(CredentialStore().pendingRegistrationRemember(), false);
        }
    }

    // For a registration the challenge is required: without it nothing is derived and no account
    // is asked for. A password reset treats the same failure differently and goes on with default
    // parameters.
    void refusedChallengeStopsTheRegistration_data()
    {
        QTest::addColumn<BackendDouble::Answer>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("backend error") << BackendDouble::Answer::error(503, u"authentication_unavailable"_s)
                                       << u"The authentication service is temporarily unavailable."_s;
        // Status 200, but the document holds nothing beyond its version. It is refused like an
        // unreadable one and gets the general text, since there is no error code to choose a text
        // by.
        QTest::newRow("refused document") << BackendDouble::Answer::json(200, R"({"schemaVersion":1})")
                                          << u"Account creation failed."_s;
    }

    void refusedChallengeStopsTheRegistration()
    {
        QFETCH(BackendDouble::Answer, answer);
        QFETCH(QString, message);
        f->backend.addRoute("POST", challengePath, answer);
        f->service->createAccount(u"newbie"_s, u"newbie@example.net"_s, newbiePassword, true);
        QVERIFY(f->waitIdle());
        // The text about securing the password is missing from the list, so the derivation was not
        // started.
        QCOMPARE(messages, (QStringList{u"Creating your account…"_s, message}));
        QCOMPARE(f->requestPaths(), QStringList{challengePath});
        QVERIFY(!f->service->registrationPending());
    }

    // The backend has already accepted the account when the settings fail, so the creation can't
    // simply be reported as failed. The service keeps the registration in memory, asks for the
    // code and says in the text that it will not be remembered.
    void pendingRegistrationThatCannotBeStored()
    {
        // A folder where the settings file should be: no write succeeds, not even as root.
        const QString iniPath = AccountRoadsFixture::settingsFilePath();
        // The file has to go first, because mkpath can't make a folder where a file of that name
        // exists.
        QFile::remove(iniPath);
        QVERIFY(QDir().mkpath(iniPath));
        QSignalSpy requested(f->service.get(), &AuthenticationService::accountVerificationRequested);

        f->service->createAccount(u"newbie"_s, u"newbie@example.net"_s, newbiePassword, true);
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(), u"Code sent. The account setup could not be remembered. Please try again."_s);
        QCOMPARE(requested.size(), 1);
        QVERIFY(f->service->registrationPending());

        // Pending for this run: the code still works.
        f->service->confirmAccountRegistration(f->latestVerificationCode(u"newbie@example.net"_s));
        QVERIFY(f->waitIdle());
        // The session could not be remembered either, so it was not taken over.
        QCOMPARE(f->service->message(), u"The verification code could not be confirmed."_s);
        QVERIFY(!f->service->authenticated());
        QVERIFY(f->service->registrationPending());

        // The next run knows nothing of it.
        QVERIFY(QDir().rmdir(iniPath));
        // The folder was removed before this restart. The settings are readable again, so finding
        // nothing pending means that nothing was stored, not that reading failed.
        restart();
        QVERIFY(!f->service->registrationPending());
    }

    // Without a pending registration there is no address to send, so both calls return without a
    // signal, a text or a request.
    void nothingPendingNothingSent()
    {
        QSignalSpy changed(f->service.get(), &AuthenticationService::changed);
        f->service->confirmAccountRegistration(u"123456"_s);
        f->service->resendAccountVerification();
        QCOMPARE(changed.size(), 0);
        // A request they sent would go out ahead of a later round trip
        // through the same transport.
        QVERIFY(roundTripThrough(*f->transport));
        // Shows that something did not happen without waiting for a fixed time: once the later
        // request has arrived, an earlier one would be in the list ahead of it.
        QCOMPARE(f->requestPaths(), QStringList{QString::fromLatin1(sentinelPath)});
    }

    // A registration half stored (the other key lost) is not pending; the
    // file keeps what it holds.
    void halfStoredRegistration_data()
    {
        QTest::addColumn<QString>("storedKey");
        QTest::newRow("user name only") << u"authentication/pendingRegistrationUsername"_s;
        QTest::newRow("address only") << u"authentication/pendingRegistrationEmail"_s;
    }

    void halfStoredRegistration()
    {
        QFETCH(QString, storedKey);
        // The temporary QSettings writes its value out when it is destroyed at the end of the
        // statement, before the restart reads it. The same value serves for both keys, since any
        // text that is not empty makes the registration half stored.
        QSettings(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s)
            .setValue(storedKey, u"newbie@example.net"_s);
        restart();
        QVERIFY(!f->service->registrationPending());
        QVERIFY(f->service->pendingRegistrationUsername().isEmpty());
        QVERIFY(f->service->pendingRegistrationEmail().isEmpty());
        QCOMPARE(AccountRoadsFixture::storedSetting(storedKey).toString(), u"newbie@example.net"_s);
        f->service->resendAccountVerification();
        f->service->confirmAccountRegistration(u"123456"_s);
        // Both calls are ignored as if nothing were stored, although one of the two keys is there.
        QVERIFY(messages.isEmpty());
        QVERIFY(!f->service->busy());
    }

    // While one account request runs, the others are ignored: no text, no
    // signal, nothing sent, nothing forgotten.
    void ignoredWhileBusy_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("sign-in") << u"signIn"_s;
        QTest::newRow("account creation") << u"createAccount"_s;
        QTest::newRow("verification") << u"confirmAccountRegistration"_s;
        QTest::newRow("new code") << u"resendAccountVerification"_s;
        QTest::newRow("other details") << u"useDifferentRegistrationDetails"_s;
        QTest::newRow("reset request") << u"requestPasswordReset"_s;
        QTest::newRow("reset confirmation") << u"confirmPasswordReset"_s;
    }

    void ignoredWhileBusy()
    {
        QFETCH(QString, operation);
        // A registration must be pending first. Otherwise verification, new code and other details
        // would do nothing for lack of one, and the test could not tell that from being ignored
        // because the service is busy.
        createNewbie(true);
        const QString code = f->latestVerificationCode(u"newbie@example.net"_s);
        // Drops the requests of the creation, so the comparison at the end sees just those made
        // from here on.
        f->backend.clearRequests();
        // The double holds its answer back until the gate is opened, so the service stays busy for
        // as long as the test needs, without a delay to guess. The pointer is shared because the
        // answer on the route keeps the gate as well.
        const auto gate = std::make_shared<AnswerGate>();
        BackendDouble::Answer held = bare(202);
        held.gate = gate;
        f->backend.addRoute("POST", resetsPath, held);
        f->service->requestPasswordReset(u"ardent@example.net"_s);
        // Waits until the request has reached the double, so the operation is truly under way and
        // not merely announced.
        QTRY_COMPARE_WITH_TIMEOUT(f->requestsTo(resetsPath).size(), 1, 20000);
        QVERIFY(f->service->busy());
        messages.clear();

        // Each call would do something if the service were idle: the password has an allowed
        // length, the code is the valid one and the addresses are filled in. The last branch takes
        // the one remaining row, the reset confirmation.
        if (operation == u"signIn"_s)
            f->service->signIn(u"newbie"_s, newbiePassword, true);
        else if (operation == u"createAccount"_s)
            f->service->createAccount(u"other"_s, u"other@example.net"_s, newbiePassword, true);
        else if (operation == u"confirmAccountRegistration"_s)
            f->service->confirmAccountRegistration(code);
        else if (operation == u"resendAccountVerification"_s)
            f->service->resendAccountVerification();
        else if (operation == u"useDifferentRegistrationDetails"_s)
            f->service->useDifferentRegistrationDetails();
        else if (operation == u"requestPasswordReset"_s)
            f->service->requestPasswordReset(u"newbie@example.net"_s);
        else
            f->service->confirmPasswordReset(u"newbie@example.net"_s, u"123456"_s, newbiePassword);
        QVERIFY(messages.isEmpty());
        QCOMPARE(f->service->message(), u"Requesting a reset code…"_s);

        gate->open();
        QVERIFY(f->waitIdle());
        // The held operation ends as usual with its single final text, so the ignored call has not
        // disturbed it either.
        QCOMPARE(messages, QStringList{u"If the account exists, a reset code was sent."_s});
        QCOMPARE(f->requestPaths(), QStringList{resetsPath});
        // The address tells the two reset requests apart: the first was for ardent, the ignored
        // one for newbie.
        QCOMPARE(AuthenticationFixture::bodyOf(f->requestsTo(resetsPath).constFirst()),
                 (QJsonObject{{u"email"_s, u"ardent@example.net"_s}}));
        QVERIFY(!f->service->authenticated());
        // This matters most for the row with other details, which would have cleared the pending
        // registration in memory and in the settings.
        QVERIFY(f->service->registrationPending());
        QCOMPARE(f->service->pendingRegistrationEmail(), u"newbie@example.net"_s);
        QCOMPARE(AccountRoadsFixture::storedSetting(u"authentication/pendingRegistrationUsername"_s).toString(),
                 u"newbie"_s);
    }

    // Two names are in play after a verification: the signal carries the one the user registered
    // with, the account shows the one the backend reports.
    void verificationCarriesThePendingName()
    {
        // The backend names the account its own way.
        AccountBackend::Account named;
        named.username = u"Newbie_Official"_s;
        named.email = u"official@example.net"_s;
        named.password = newbiePassword;
        const QString id = f->accounts.addAccount(named);
        createNewbie(false);
        // Answers any code with a session for the other account, so the code below need not match
        // a mail. The id is captured by value because the route may run after this statement; the
        // account itself is looked up through the fixture.
        f->backend.addRoute("POST", verifyPath, [this, id](const BackendDouble::Request &) {
            return BackendDouble::Answer::json(200, f->accounts.issueSession(id));
        });
        QSignalSpy completed(f->service.get(), &AuthenticationService::accountVerificationCompleted);
        f->service->confirmAccountRegistration(u"123456"_s);
        QVERIFY(f->waitIdle());
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.constFirst().constFirst().toString(), u"newbie"_s);
        QCOMPARE(f->service->accountUsername(), u"Newbie_Official"_s);
        QVERIFY(!f->service->registrationPending());
    }

    // A 200 is not enough: the document must hold a usable session. If it does not, the
    // registration stays pending, so the user can try again without creating the account anew.
    void verificationWithBrokenSession()
    {
        createNewbie(false);
        f->backend.addRoute("POST", verifyPath, BackendDouble::Answer::json(200, R"({"schemaVersion":1})"));
        f->service->confirmAccountRegistration(u"123456"_s);
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(), u"The verification code could not be confirmed."_s);
        QVERIFY(f->service->registrationPending());
        QVERIFY(!f->service->authenticated());
    }

    // A resend counts as done with status 202 and nothing else. The two rows show where the text
    // comes from: the general one for an unexpected status, one of its own for an error code the
    // service knows.
    void resendAnswers_data()
    {
        QTest::addColumn<BackendDouble::Answer>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("200 is not 202") << bare(200) << u"A new verification code could not be sent."_s;
        QTest::newRow("backend error") << BackendDouble::Answer::error(429, u"rate_limited"_s)
                                       << u"Too many requests. Please wait a moment and try again."_s;
    }

    void resendAnswers()
    {
        QFETCH(BackendDouble::Answer, answer);
        QFETCH(QString, message);
        createNewbie(true);
        f->backend.addRoute("POST", resendPath, answer);
        f->service->resendAccountVerification();
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(), message);
        // A failed resend leaves the registration as it was, so the code sent earlier can still be
        // entered.
        QVERIFY(f->service->registrationPending());
    }

    void differentRegistrationDetails()
    {
        createNewbie(true);
        messages.clear();
        f->service->useDifferentRegistrationDetails();
        // One signal with an empty text: the request to enter a code disappears from the screen
        // and nothing takes its place.
        QCOMPARE(messages, QStringList{QString()});
        QVERIFY(!f->service->registrationPending());
        QVERIFY(f->service->pendingRegistrationUsername().isEmpty());
        QVERIFY(f->service->pendingRegistrationEmail().isEmpty());
        // The keys are removed, not set to empty values: a key that exists would give a valid
        // QVariant even if its text were empty.
        QVERIFY(!AccountRoadsFixture::storedSetting(u"authentication/pendingRegistrationUsername"_s).isValid());
        QVERIFY(!AccountRoadsFixture::storedSetting(u"authentication/pendingRegistrationEmail"_s).isValid());
        QVERIFY(!AccountRoadsFixture::storedSetting(u"authentication/pendingRegistrationRemember"_s).isValid());
        restart();
        QVERIFY(!f->service->registrationPending());
    }

    // Starts signed in with a remembered session, so that the test can show at which step the
    // session is lost: not when the code is requested, not with a wrong code, but when the
    // password has been changed.
    void resetRoad()
    {
        const QString id = f->addAccount(u"ardent"_s, u"old password 1"_s);
        QVERIFY(f->signIn(u"ardent"_s, u"old password 1"_s, true));
        QVERIFY(AuthenticationFixture::hasStoredSession());
        QSignalSpy requested(f->service.get(), &AuthenticationService::passwordResetRequested);
        QSignalSpy completed(f->service.get(), &AuthenticationService::passwordResetCompleted);
        f->backend.clearRequests();

        messages.clear();
        f->service->requestPasswordReset(u" ardent@example.net "_s);
        QVERIFY(f->waitIdle());
        QCOMPARE(messages, (QStringList{u"Requesting a reset code…"_s,
                                        u"If the account exists, a reset code was sent."_s}));
        QCOMPARE(AuthenticationFixture::bodyOf(f->requestsTo(resetsPath).constFirst()),
                 (QJsonObject{{u"email"_s, u" ardent@example.net "_s}}));
        QCOMPARE(requested.size(), 1);
        // The signal carries the trimmed address, while the request above went out with the spaces
        // as entered.
        QCOMPARE(requested.constFirst().constFirst().toString(), u"ardent@example.net"_s);
        // Anyone can request a code for an address, so the request alone must not end the session.
        QVERIFY(f->service->authenticated());
        const QString code = f->latestResetCode(u"ardent@example.net"_s);
        QVERIFY(!code.isEmpty());

        // A wrong code changes nothing.
        f->service->confirmPasswordReset(u" ardent@example.net "_s, u"999999x"_s, u"new password 2"_s);
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(), u"The reset code is invalid or expired."_s);
        QVERIFY(f->service->authenticated());
        QVERIFY(AuthenticationFixture::hasStoredSession());
        QCOMPARE(completed.size(), 0);

        // The attempt with the wrong code sent its own challenge and confirmation, which would
        // otherwise be counted among the paths compared below.
        f->backend.clearRequests();
        messages.clear();
        f->service->confirmPasswordReset(u" ardent@example.net "_s, code, u"new password 2"_s);
        QVERIFY(f->waitIdle());
        QCOMPARE(messages, (QStringList{u"Changing your password…"_s, u"Securing your password…"_s,
                                        u"Password changed. Sign in with your new password."_s}));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.constFirst().constFirst().toString(), u"ardent@example.net"_s);
        // After the change the user has to sign in again. The access token, the stored session and
        // the remembered user name all go, so the next start does not try the old session.
        QVERIFY(!f->service->authenticated());
        QVERIFY(f->service->accessToken().isEmpty());
        QVERIFY(!AuthenticationFixture::hasStoredSession());
        QVERIFY(f->service->rememberedUsername().isEmpty());

        // The challenge is asked for under the address as entered; the key
        // goes with the launcher's new salt, the address and the code.
        QCOMPARE(f->requestPaths(), (QStringList{challengePath, resetConfirmPath}));
        QCOMPARE(AuthenticationFixture::bodyOf(f->requestsTo(challengePath).constFirst()),
                 (QJsonObject{{u"username"_s, u" ardent@example.net "_s}}));
        const QJsonObject body = AuthenticationFixture::bodyOf(f->requestsTo(resetConfirmPath).constFirst());
        QCOMPARE(body.value(u"email"_s).toString(), u" ardent@example.net "_s);
        QCOMPARE(body.value(u"code"_s).toString(), code);
        const QByteArray salt = QByteArray::fromHex(body.value(u"salt"_s).toString().toLatin1());
        QCOMPARE(salt.size(), 16);
        QCOMPARE(body.value(u"clientKey"_s).toString(),
                 toHexString(derivePasswordClientKey(u"new password 2"_s, salt, parametersOf(body))));

        // The backend ended the account's sessions; the new password works, the old one not.
        QVERIFY(f->accounts.sessions().isEmpty());
        // Tried in this order, the old password is refused while nobody is signed in, so the
        // refusal can't be hidden by a session that already exists.
        QVERIFY(!f->signIn(u"ardent"_s, u"old password 1"_s, false));
        QVERIFY(f->signIn(u"ardent"_s, u"new password 2"_s, false));
        QCOMPARE(f->service->accountUsername(), f->accounts.account(id).username);
    }

    // A reset goes on when the challenge fails: the launcher falls back to its own parameters and
    // sends them along, so the backend knows how the key was derived.
    void resetWithoutChallengeUsesTheDefaults()
    {
        f->addAccount(u"ardent"_s, u"old password 1"_s);
        f->service->requestPasswordReset(u"ardent@example.net"_s);
        QVERIFY(f->waitIdle());
        const QString code = f->latestResetCode(u"ardent@example.net"_s);
        // The challenge is broken only after the code has been fetched. The confirmation is the
        // step that asks for it.
        f->backend.addRoute("POST", challengePath, BackendDouble::Answer::error(503, u"authentication_unavailable"_s));

        messages.clear();
        f->service->confirmPasswordReset(u"ardent@example.net"_s, code, u"new password 2"_s);
        // A longer limit than elsewhere: the default of 65536 KiB is 64 MiB, 1024 times the 64 KiB
        // of the double's challenge, so the derivation takes noticeably longer.
        QVERIFY(f->waitIdle(60000));
        // The challenge's failure text is not shown.
        QCOMPARE(messages, (QStringList{u"Changing your password…"_s, u"Securing your password…"_s,
                                        u"Password changed. Sign in with your new password."_s}));
        const QJsonObject body = AuthenticationFixture::bodyOf(f->requestsTo(resetConfirmPath).constFirst());
        QCOMPARE(body.value(u"memoryKiB"_s).toInteger(), 65536);
        QCOMPARE(body.value(u"iterations"_s).toInteger(), 3);
        QCOMPARE(body.value(u"parallelism"_s).toInteger(), 1);
        QCOMPARE(body.value(u"kdfVersion"_s).toInteger(), 1);
        // 64 hex digits, a key of 32 bytes.
        QCOMPARE(body.value(u"clientKey"_s).toString().size(), 64);
        QCOMPARE(f->accounts.accountWithEmail(u"ardent@example.net"_s)->clientKey,
                 body.value(u"clientKey"_s).toString());
    }

    // The two steps expect different statuses, 202 for the request and 204 for the confirmation.
    // Each is therefore tried with the status that is right for the other one, as well as with
    // 200.
    void resetAnswers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<BackendDouble::Answer>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("request answered 200") << resetsPath << bare(200) << u"The reset request failed."_s;
        QTest::newRow("request answered 204") << resetsPath << bare(204) << u"The reset request failed."_s;
        QTest::newRow("request refused") << resetsPath << BackendDouble::Answer::error(429, u"rate_limited"_s)
                                         << u"Too many requests. Please wait a moment and try again."_s;
        QTest::newRow("confirmation answered 200")
            << resetConfirmPath << bare(200) << u"The password could not be changed."_s;
        QTest::newRow("confirmation answered 202")
            << resetConfirmPath << bare(202) << u"The password could not be changed."_s;
        QTest::newRow("confirmation refused")
            << resetConfirmPath << BackendDouble::Answer::error(400, u"invalid_reset_code"_s)
            << u"The reset code is invalid or expired."_s;
    }

    void resetAnswers()
    {
        QFETCH(QString, path);
        QFETCH(BackendDouble::Answer, answer);
        QFETCH(QString, message);
        f->addAccount(u"ardent"_s, u"old password 1"_s);
        QVERIFY(f->signIn(u"ardent"_s, u"old password 1"_s, true));
        // Added after the sign-in, which needs the double's usual answers. For the confirmation
        // rows the challenge still works, so it is the final answer that fails.
        f->backend.addRoute("POST", path, answer);
        QSignalSpy requested(f->service.get(), &AuthenticationService::passwordResetRequested);
        QSignalSpy completed(f->service.get(), &AuthenticationService::passwordResetCompleted);

        if (path == resetsPath)
            f->service->requestPasswordReset(u"ardent@example.net"_s);
        else
            f->service->confirmPasswordReset(u"ardent@example.net"_s, u"123456"_s, u"new password 2"_s);
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(), message);
        QCOMPARE(requested.size(), 0);
        QCOMPARE(completed.size(), 0);
        // A reset that failed at either step costs the user nothing: the session stays, in memory
        // and in the settings.
        QVERIFY(f->service->authenticated());
        QVERIFY(AuthenticationFixture::hasStoredSession());
    }

    // Walks through the same roads with the French translation and compares the texts in the order
    // they appear. Routes are swapped between the steps to bring out failures that the double
    // would not give by itself.
    void frenchTexts()
    {
        QTranslator translator;
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QCoreApplication::installTranslator(&translator);
        // The guard is declared after the translator, so it runs first and removes the translator
        // before it is destroyed. It also runs when a check ends the test early; otherwise the
        // tests that follow would not get their English texts.
        const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

        // Five bytes, so the call is refused at once and gives the first text of the list. The
        // creation after it can start directly, because a refusal leaves the service idle.
        f->service->createAccount(u"newbie"_s, u"newbie@example.net"_s, u"short"_s, true);
        createNewbie(true);
        f->service->confirmAccountRegistration(u"000000x"_s);
        QVERIFY(f->waitIdle());
        f->backend.addRoute("POST", resendPath, bare(200));
        f->service->resendAccountVerification();
        QVERIFY(f->waitIdle());
        // Replaces the 200 set above. This route answers for the double's own resend, so no new
        // mail is written and the latest code is still the one from the creation, which the
        // confirmation below uses.
        f->backend.addRoute("POST", resendPath, bare(202));
        f->service->resendAccountVerification();
        QVERIFY(f->waitIdle());
        f->service->confirmAccountRegistration(f->latestVerificationCode(u"newbie@example.net"_s));
        QVERIFY(f->waitIdle());
        // Thirteen texts: one for the short password, three for the creation, two for the wrong
        // code, two for each resend and three for the verification, whose progress text comes
        // twice.
        QCOMPARE(messages, (QStringList{
                               u"Le mot de passe doit contenir entre 8 et 20 caractères."_s,
                               u"Création de votre compte…"_s,
                               u"Sécurisation de votre mot de passe…"_s,
                               u"Saisissez le code de vérification envoyé à newbie@example.net."_s,
                               u"Vérification de votre adresse e-mail…"_s,
                               u"Le code de vérification est invalide ou expiré."_s,
                               u"Envoi d'un nouveau code…"_s,
                               u"Le nouveau code de vérification n'a pas pu être envoyé."_s,
                               u"Envoi d'un nouveau code…"_s,
                               u"Un nouveau code de vérification a été envoyé à newbie@example.net."_s,
                               u"Vérification de votre adresse e-mail…"_s,
                               u"Vérification de votre adresse e-mail…"_s,
                               u"Compte créé. Bienvenue sur Halvern."_s,
                           }));

        // Set now but needed further down: it takes effect at the confirmation, where a document
        // without a session has to fail.
        f->backend.addRoute("POST", verifyPath, BackendDouble::Answer::json(200, "{}"));
        f->backend.addRoute("POST", accountsPath, bare(201));
        f->service->createAccount(u"other"_s, u"other@example.net"_s, newbiePassword, true);
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(), u"Échec de la création du compte."_s);
        // Now the creation succeeds, although the double's own accounts know nothing of it. That
        // is enough to make the registration pending and reach the failing confirmation.
        f->backend.addRoute("POST", accountsPath, registrationAnswer(202, {{u"schemaVersion"_s, 1}}));
        f->service->createAccount(u"other"_s, u"other@example.net"_s, newbiePassword, true);
        QVERIFY(f->waitIdle());
        f->service->confirmAccountRegistration(u"123456"_s);
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(), u"Le code de vérification n'a pas pu être confirmé."_s);

        // A folder in place of the settings file.
        const QString iniPath = AccountRoadsFixture::settingsFilePath();
        QFile::remove(iniPath);
        QVERIFY(QDir().mkpath(iniPath));
        // The route with the 202 is still in place, so the creation is accepted and storing it is
        // what fails. A registration left pending by the step before does not prevent a new one.
        f->service->createAccount(u"other"_s, u"other@example.net"_s, newbiePassword, true);
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(),
                 u"Code envoyé. La configuration du compte n’a pas pu être mémorisée. Veuillez réessayer."_s);
        // The folder has to be gone before the steps below and cleanup() use the settings again.
        QVERIFY(QDir().rmdir(iniPath));

        messages.clear();
        f->backend.addRoute("POST", resetsPath, bare(200));
        f->service->requestPasswordReset(u"newbie@example.net"_s);
        QVERIFY(f->waitIdle());
        f->backend.addRoute("POST", resetsPath, bare(202));
        f->service->requestPasswordReset(u"newbie@example.net"_s);
        QVERIFY(f->waitIdle());
        f->backend.addRoute("POST", resetConfirmPath, bare(200));
        f->service->confirmPasswordReset(u"newbie@example.net"_s, u"123456"_s, newbiePassword);
        QVERIFY(f->waitIdle());
        f->backend.addRoute("POST", resetConfirmPath, bare(204));
        f->service->confirmPasswordReset(u"newbie@example.net"_s, u"123456"_s, newbiePassword);
        QVERIFY(f->waitIdle());
        // Ten texts from four operations: two for each request and three for each confirmation.
        // The text about securing the password also appears in the failed confirmation, since the
        // key is derived before the backend is asked.
        QCOMPARE(messages, (QStringList{
                               u"Demande d'un code de réinitialisation…"_s,
                               u"La demande de réinitialisation a échoué."_s,
                               u"Demande d'un code de réinitialisation…"_s,
                               u"Si le compte existe, un code de réinitialisation a été envoyé."_s,
                               u"Modification de votre mot de passe…"_s,
                               u"Sécurisation de votre mot de passe…"_s,
                               u"Le mot de passe n'a pas pu être modifié."_s,
                               u"Modification de votre mot de passe…"_s,
                               u"Sécurisation de votre mot de passe…"_s,
                               u"Mot de passe modifié. Connectez-vous avec votre nouveau mot de passe."_s,
                           }));
    }
};

// Runs the tests with a QCoreApplication and no display. The application object provides the event
// loop that signals and requests need. The include below it brings in the moc output, which a
// class with Q_OBJECT in a source file requires.
QTEST_GUILESS_MAIN(AuthenticationRegistrationTest)
#include "tst_authentication_registration.moc"
