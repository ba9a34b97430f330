/*
 * Drives the game account side of AuthenticationService against a backend double: loading the
 * list, creating, selecting, and asking for a login ticket. init() builds a new fixture with the
 * launcher account "ardent", not yet signed in. A test then adds game accounts or scripts routes,
 * signs in, calls the service, waits until it is idle, and compares the message, the selection,
 * the stored setting and the requests that reached the double. Routes and signal watchers have to
 * be in place before the call under test, since some refusals are signalled before the call
 * returns.
 */
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <QUuid>

#include "AccountRoadsFixture.h"
#include "AuthenticationServiceTestAccess.h"
#include "platform/ProtectedData.h"
#include "support/EventOrder.h"

using namespace Qt::StringLiterals;

// Makes the type usable as a column of the data tables below, through addColumn and QFETCH. The
// macro specialises a Qt template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(BackendDouble::Answer)

namespace {

// The same strings script the routes and count the requests. This one serves both the list (GET)
// and the creation (POST), so a count taken on it is the sum of the two.
const QString gameAccountsPath = u"/api/v1/game-accounts"_s;
const QString ticketsPath = u"/api/v1/game-login-tickets"_s;
const QString refreshPath = u"/api/v1/sessions/refresh"_s;
const QString password = u"correct horse battery"_s;

// The expected texts are compared literally. This one is for a ticket answer that arrived but
// failed a check; selectFirst is for a refusal made before any request is sent.
const QString ticketRefused = u"The game could not be prepared for launch. Please try again."_s;
const QString selectFirst = u"Select a Halvern game account before playing."_s;
const QString unknownError = u"An unknown error occurred. Please contact us."_s;
const QString sessionInvalid = u"Your launcher session is invalid or expired. Please sign in again."_s;

// The instant the service believes it is while tickets are checked.
const QDateTime fixedNow = QDateTime(QDate(2031, 5, 14), QTime(9, 30, 0), Qt::UTC);
// A version 4 UUID in lower case: the third group starts with 4 and the fourth with 9, one of the
// digits 8, 9, a and b that the variant allows. The token rows of ticketChecks_data each spoil one
// property of it.
const QString validToken = u"3b0f6c1e-8d2a-4f57-9c3e-5a7b9d1f2e4c"_s;

// The shape in which gameAccounts() shows one game account; the tests compare whole lists of
// these, order included.
QVariantMap entry(int id, const QString &username)
{
    return QVariantMap{{u"id"_s, id}, {u"username"_s, username}};
}

// Turns an object into the bytes that BackendDouble::Answer::json takes as a body.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds a ticket answer. A value of QJsonValue::Undefined leaves its field out, while a value of
// the wrong type goes in as it is, so a row can tell "missing" from "wrong type": 42 as the token
// is sent as the number 42.
QJsonObject ticket(const QString &username, const QJsonValue &token, const QJsonValue &expiresAt)
{
    QJsonObject object{{u"schemaVersion"_s, 1}, {u"username"_s, username}};
    if (!token.isUndefined())
        object.insert(u"token"_s, token);
    if (!expiresAt.isUndefined())
        object.insert(u"expiresAt"_s, expiresAt);
    return object;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and, where there is a data table,
// around each of its rows. The members below therefore carry nothing from one row to the next,
// although the test object itself lives through the whole run.
class AuthenticationGameAccountsTest : public QObject
{
    Q_OBJECT

private:
    // Owns the backend double's parts and the service. Set by init() and released by cleanup(), so
    // it is valid within a test function only.
    std::unique_ptr<AccountRoadsFixture> f;
    // The id the fixture gave "ardent". Game accounts are added under it, and it is part of the
    // settings key for the remembered selection.
    QString accountId;
    // The service's message at each changed signal, in order. Equal texts in a row are kept, so
    // the list also shows how often the signal came.
    QStringList messages;

    // Connects to the service that the fixture holds at the time of the call, which is why
    // restart() calls it again after f->restart(). It also empties the list, so messages from
    // before do not mix in.
    void recordMessages()
    {
        messages.clear();
        connect(f->service.get(), &AuthenticationService::changed, this,
                [this] { messages.append(f->service->message()); });
    }

    void restart()
    {
        f->restart();
        recordMessages();
    }

    // The key holds the launcher account's id, so that the choice made under one launcher account
    // does not overwrite that of another.
    QString lastAccountKey() const { return u"games/lastAccount/"_s + accountId; }

    // Signed in as "ardent", with the list loaded.
    void signInAndLoad()
    {
        // Passing true asks for the session to be remembered. Tests that look at
        // hasStoredSession() or storedRefreshToken() after this helper depend on it.
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        // An empty list would make the service create a first game account here, which adds a
        // request and an entry. Tests that count on a known list add their game accounts before
        // calling this helper.
        f->service->refreshGameAccounts();
        QVERIFY(f->waitIdle());
        QVERIFY(f->service->gameAccountsLoaded());
    }

    // Replaces the double's own answer to a ticket request with a fixed one, whatever the request
    // holds. The answer is captured by value because the route is used after this function has
    // returned.
    void scriptTicket(const BackendDouble::Answer &answer)
    {
        f->accounts.addAuthenticatedRoute(
            "POST", ticketsPath,
            [answer](const BackendDouble::Request &, const AccountBackend::Account &) { return answer; });
    }

    // Lists and not flags, so that a signal emitted twice for one request shows up as a wrong
    // size. Each entry of received is the pair of username and token.
    struct TicketOutcome
    {
        QList<QStringList> received;
        QStringList failed;
    };

    // The lambdas share ownership of the outcome with the caller. The connections can outlast the
    // calling test's local variables, so the lambdas hold the outcome by shared pointer and not by
    // reference. Call it before prepareGameLogin(), which can emit the failure before it returns.
    std::shared_ptr<TicketOutcome> watchTickets()
    {
        auto outcome = std::make_shared<TicketOutcome>();
        connect(f->service.get(), &AuthenticationService::gameLoginTicketReceived, this,
                [outcome](const QString &username, const QString &token) {
                    outcome->received.append(QStringList{username, token});
                });
        connect(f->service.get(), &AuthenticationService::gameLoginTicketFailed, this,
                [outcome](const QString &message) { outcome->failed.append(message); });
        return outcome;
    }

private Q_SLOTS:
    // Leaves one launcher account without game accounts in the backend and nobody signed in.
    // Messages are recorded from here on, so a test that compares the whole list clears it after
    // its own preparation.
    void init()
    {
        f = std::make_unique<AccountRoadsFixture>();
        QVERIFY(f->start());
        accountId = f->addAccount(u"ardent"_s, password);
        recordMessages();
    }

    void cleanup()
    {
        // The fixture goes first, so that no service is left that could write to the settings file
        // after it has been emptied.
        f.reset();
        // The remembered selection lives in this file. Without the clearing, the choice made in
        // one test would decide the selection in the next.
        QSettings(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s).clear();
        // The key file lies outside the settings file, so clearing the settings does not remove
        // it.
        QFile::remove(Platform::ProtectedData::defaultKeyFilePath());
    }

    // An empty list leads straight on to a creation, within the same operation: one call to
    // refreshGameAccounts(), one wait, and at the end a game account named after the launcher
    // account exists, is selected and is remembered.
    void emptyListCreatesTheFirstGameAccount()
    {
        QVERIFY(f->signIn(u"ardent"_s, password, false));
        QVERIFY(!f->service->gameAccountsLoaded());
        QSignalSpy created(f->service.get(), &AuthenticationService::gameAccountCreated);
        messages.clear();

        f->service->refreshGameAccounts();
        QVERIFY(f->waitIdle());
        // Each changed signal adds one text, so the repeated "Creating game account…" stands for
        // two signals during the creation. A further or a dropped signal fails this comparison
        // even if the texts themselves stay the same.
        QCOMPARE(messages, (QStringList{u"Loading game accounts…"_s, u"Creating your first game account…"_s,
                                        u"Creating game account…"_s, u"Creating game account…"_s,
                                        u"Game account created."_s}));
        // One GET and one POST. The list is not fetched again after the creation; the new entry
        // comes from the creation's answer.
        QCOMPARE(f->requestsTo(gameAccountsPath).size(), 2);
        const BackendDouble::Request creation = f->requestsTo(gameAccountsPath).constLast();
        QCOMPARE(creation.method, QByteArray("POST"));
        QCOMPARE(AuthenticationFixture::bodyOf(creation), (QJsonObject{{u"username"_s, u"ardent"_s}}));
        QCOMPARE(f->requestsTo(gameAccountsPath).constFirst().body, QByteArray());

        const QList<GameAccountBackend::GameAccount> owned = f->games.gameAccountsOf(accountId);
        QCOMPARE(owned.size(), 1);
        // The id is compared with the one the double assigned, which shows that the service took
        // it from the answer.
        QCOMPARE(f->service->gameAccounts(), QVariantList{entry(owned.constFirst().id, u"ardent"_s)});
        QCOMPARE(f->service->selectedGameAccountId(), owned.constFirst().id);
        QCOMPARE(f->service->selectedGameAccountUsername(), u"ardent"_s);
        QVERIFY(f->service->gameAccountsLoaded());
        QCOMPARE(created.size(), 1);
        QCOMPARE(created.constFirst().constFirst().toString(), u"ardent"_s);
        // The automatic selection is stored just like one made by the player.
        QCOMPARE(AccountRoadsFixture::storedSetting(lastAccountKey()).toInt(), owned.constFirst().id);
    }

    // A failed token refresh of another client ends the session while a list
    // or a creation is still answered: the answer belongs to nobody now.
    void answerAfterTheSessionEnded_data()
    {
        // The method decides both which route is scripted and which service call is made. The
        // answers are well formed, with schema version 1, a positive id and a name, so that the
        // ended session is what the failure is about.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("list") << QByteArray("GET")
                              << QByteArray(R"({"schemaVersion":1,"accounts":[{"id":7,"username":"Alpha"}]})")
                              << u"Game accounts could not be loaded."_s;
        QTest::newRow("creation") << QByteArray("POST")
                                  << QByteArray(R"({"schemaVersion":1,"account":{"id":7,"username":"Alpha"}})")
                                  << u"The game account could not be created."_s;
    }

    void answerAfterTheSessionEnded()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        // Holds the answer back until open() is called. This fixes the order of events, the
        // session ending first and the answer arriving second, without relying on delays.
        const auto gate = std::make_shared<AnswerGate>();
        f->accounts.addAuthenticatedRoute(method, gameAccountsPath,
                                          [gate, answer](const BackendDouble::Request &, const AccountBackend::Account &) {
                                              BackendDouble::Answer held = BackendDouble::Answer::json(200, answer);
                                              held.gate = gate;
                                              return held;
                                          });
        QSignalSpy created(f->service.get(), &AuthenticationService::gameAccountCreated);
        if (method == "GET")
            f->service->refreshGameAccounts();
        else
            f->service->createGameAccount(u"Alpha"_s);
        // The request has to have reached the backend before the sessions are revoked; otherwise
        // it could itself be turned away and the scripted answer would never be used.
        QTRY_COMPARE_WITH_TIMEOUT(f->requestsTo(gameAccountsPath).size(), 1, 20000);

        // With the sessions revoked, the refresh below is refused, and that refusal ends the
        // session in the service while the first request is still open.
        f->accounts.revokeSessions();
        bool refreshed = true;
        bool answered = false;
        f->service->refreshAccessToken([&](bool ok) {
            refreshed = ok;
            answered = true;
        });
        // The callback writes to local variables by reference, so the test waits here for it
        // before it goes on.
        QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
        QVERIFY(!refreshed);
        QVERIFY(!f->service->authenticated());
        // Ending the session does not finish the running operation: the service stays busy until
        // the held answer has come in.
        QVERIFY(f->service->busy());

        gate->open();
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(), message);
        QVERIFY(!f->service->authenticated());
        // From here on, nothing of the late answer may have been taken over: no list, no selection
        // (id 0 stands for none), no gameAccountCreated signal, no remembered choice and no stored
        // session.
        QVERIFY(f->service->gameAccounts().isEmpty());
        QCOMPARE(f->service->selectedGameAccountId(), 0);
        QVERIFY(f->service->selectedGameAccountUsername().isEmpty());
        QVERIFY(!f->service->gameAccountsLoaded());
        QCOMPARE(created.size(), 0);
        QVERIFY(!AccountRoadsFixture::storedSetting(lastAccountKey()).isValid());
        QVERIFY(!AuthenticationFixture::hasStoredSession());
    }

    void rememberedSelection_data()
    {
        // remembered: 0 nothing, 1 or 2 the id of that entry, anything else
        // that value; beyond: added to it before it is stored.
        QTest::addColumn<int>("remembered");
        // A 64-bit column, since the last row needs a value that an int cannot hold.
        QTest::addColumn<qlonglong>("beyond");
        // The position in ids of the entry expected to be selected: 0 for the fallback to the
        // first listed account, 2 for the remembered one.
        QTest::addColumn<int>("selectedIndex");
        QTest::newRow("nothing remembered: the first") << 0 << 0LL << 0;
        QTest::newRow("remembered and listed") << 2 << 0LL << 2;
        QTest::newRow("remembered but gone: the first") << 999 << 0LL << 0;
        // No game account has an id past int; it must not be cut down to one
        // that a listed account has.
        QTest::newRow("remembered past int: the first") << 1 << (1LL << 32) << 0;
    }

    void rememberedSelection()
    {
        QFETCH(int, remembered);
        QFETCH(qlonglong, beyond);
        QFETCH(int, selectedIndex);
        const QList<int> ids{f->games.addGameAccount(accountId, u"Alpha"_s),
                             f->games.addGameAccount(accountId, u"Bravo"_s),
                             f->games.addGameAccount(accountId, u"Charlie"_s)};
        // Row by row: 0 gives 0, which stores nothing; 2 gives ids.at(2); 999 stays 999, which is
        // not listed. The last row gives ids.at(1) + 4294967296, whose low 32 bits equal
        // ids.at(1), so a cut to int would select Bravo where Alpha is expected.
        const qlonglong rememberedId =
            (remembered == 0 ? 0 : remembered == 1 || remembered == 2 ? ids.at(remembered) : remembered) + beyond;
        // The block ends the life of the QSettings object, whose destructor writes pending changes
        // out, before the service reads the value.
        if (rememberedId != 0) {
            QSettings file(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s);
            // Written as text: only a write by the service would turn it into a number.
            file.setValue(lastAccountKey(), QString::number(rememberedId) + u" "_s);
        }
        signInAndLoad();
        QCOMPARE(f->service->message(), u"Game accounts loaded."_s);
        QCOMPARE(f->service->gameAccounts(),
                 (QVariantList{entry(ids.at(0), u"Alpha"_s), entry(ids.at(1), u"Bravo"_s),
                               entry(ids.at(2), u"Charlie"_s)}));
        QCOMPARE(f->service->selectedGameAccountId(), ids.at(selectedIndex));
        const QVariant stored = AccountRoadsFixture::storedSetting(lastAccountKey());
        // The trailing blank is the mark of an untouched value. If the remembered account is used,
        // the text is still there with its blank, so the service wrote nothing; if the first
        // account was taken instead, its plain number has replaced the old value.
        if (selectedIndex == 2)
            QCOMPARE(stored.toString(), QString::number(rememberedId) + u" "_s);
        else
            QCOMPARE(stored.toString(), QString::number(ids.at(0)));
        // A list with entries leads to no creation, so the GET is the only request.
        QCOMPARE(f->requestsTo(gameAccountsPath).size(), 1);
    }

    // Follows the choice through a restart and through a second launcher account signing in
    // between. Bravo is not the first entry, so finding it selected at the end cannot be the
    // fallback to the first.
    void selectionRememberedAcrossRestart()
    {
        const int alpha = f->games.addGameAccount(accountId, u"Alpha"_s);
        const int bravo = f->games.addGameAccount(accountId, u"Bravo"_s);
        // Another launcher account's choice is its own.
        const QString otherId = f->addAccount(u"other"_s, password);
        const int otherGame = f->games.addGameAccount(otherId, u"Zulu"_s);
        signInAndLoad();
        QCOMPARE(f->service->selectedGameAccountId(), alpha);

        QSignalSpy changed(f->service.get(), &AuthenticationService::changed);
        f->service->selectGameAccount(bravo);
        // A selection that changes something emits changed exactly once, and it is stored at once,
        // without a request or a wait.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(f->service->selectedGameAccountId(), bravo);
        QCOMPARE(f->service->selectedGameAccountUsername(), u"Bravo"_s);
        QCOMPARE(AccountRoadsFixture::storedSetting(lastAccountKey()).toInt(), bravo);

        restart();
        QVERIFY(f->signIn(u"other"_s, password, false));
        f->service->refreshGameAccounts();
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->selectedGameAccountId(), otherGame);
        f->service->signOut();
        // Signing out empties the list and the selection in memory. The stored choice stays, as
        // the end of this test shows.
        QVERIFY(f->service->gameAccounts().isEmpty());
        QCOMPARE(f->service->selectedGameAccountId(), 0);

        QVERIFY(f->signIn(u"ardent"_s, password, false));
        // Signing in alone restores no selection. The remembered id is applied when the list
        // arrives, because only then can it be checked against the listed accounts.
        QCOMPARE(f->service->selectedGameAccountId(), 0);
        f->service->refreshGameAccounts();
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->selectedGameAccountId(), bravo);
        QCOMPARE(f->service->selectedGameAccountUsername(), u"Bravo"_s);
    }

    void selectionThatChangesNothing()
    {
        const int alpha = f->games.addGameAccount(accountId, u"Alpha"_s);
        const int bravo = f->games.addGameAccount(accountId, u"Bravo"_s);
        // Before the list is loaded no id is known, so even the id of an existing game account is
        // ignored.
        f->service->selectGameAccount(alpha);
        QCOMPARE(f->service->selectedGameAccountId(), 0);
        signInAndLoad();
        QSignalSpy changed(f->service.get(), &AuthenticationService::changed);
        const QVariant before = AccountRoadsFixture::storedSetting(lastAccountKey());
        // The account already selected, two values that are no valid id, and an id that is not in
        // the list: each is ignored without a signal and without a write to the settings.
        for (int id : {alpha, 0, -1, 4711}) {
            f->service->selectGameAccount(id);
            QCOMPARE(changed.size(), 0);
            QCOMPARE(f->service->selectedGameAccountId(), alpha);
        }
        QCOMPARE(AccountRoadsFixture::storedSetting(lastAccountKey()), before);

        // Selecting does not wait for a running operation.
        BackendDouble::Answer slow = BackendDouble::Answer::json(200, R"({"schemaVersion":1,"accounts":[]})");
        // Keeps the list request open long enough for the calls below to run while the service is
        // busy.
        slow.delayMs = 300;
        f->accounts.addAuthenticatedRoute("GET", gameAccountsPath,
                                          [slow](const BackendDouble::Request &, const AccountBackend::Account &) {
                                              return slow;
                                          });
        f->service->refreshGameAccounts();
        QVERIFY(f->service->busy());
        f->service->selectGameAccount(bravo);
        QCOMPARE(f->service->selectedGameAccountId(), bravo);
        QCOMPARE(AccountRoadsFixture::storedSetting(lastAccountKey()).toInt(), bravo);
        // Ignored while busy.
        f->service->refreshGameAccounts();
        f->service->createGameAccount(u"Delta"_s);
        QVERIFY(f->waitIdle());
        // The three are the list from signInAndLoad(), the slow list, and the creation of a first
        // game account, which follows because the slow answer is empty. The refresh and the
        // creation of "Delta" asked for while busy have added none.
        QCOMPARE(f->requestsTo(gameAccountsPath).size(), 3);

        f->service->signOut();
        QSignalSpy signedOut(f->service.get(), &AuthenticationService::changed);
        f->service->refreshGameAccounts();
        f->service->createGameAccount(u"Delta"_s);
        f->service->selectGameAccount(alpha);
        // Signed out, the three calls return without even a changed signal.
        QCOMPARE(signedOut.size(), 0);
        // A request they sent would go out ahead of a later round trip
        // through the same transport.
        QVERIFY(roundTripThrough(*f->transport));
        QCOMPARE(f->requestsTo(gameAccountsPath).size(), 3);
    }

    void badListIsRefusedWhole_data()
    {
        // Where a good entry stands before the bad one, it shows that the service does not keep
        // the part read up to the fault.
        QTest::addColumn<QJsonArray>("accounts");
        QTest::newRow("id 0") << QJsonArray{QJsonObject{{u"id"_s, 7}, {u"username"_s, u"Good"_s}},
                                            QJsonObject{{u"id"_s, 0}, {u"username"_s, u"Zero"_s}}};
        QTest::newRow("blank name") << QJsonArray{QJsonObject{{u"id"_s, 7}, {u"username"_s, u"Good"_s}},
                                                  QJsonObject{{u"id"_s, 8}, {u"username"_s, u"   "_s}}};
        QTest::newRow("not an object") << QJsonArray{QJsonObject{{u"id"_s, 7}, {u"username"_s, u"Good"_s}}, 8};
        QTest::newRow("id as text") << QJsonArray{QJsonObject{{u"id"_s, u"7"_s}, {u"username"_s, u"Good"_s}}};
        // The id has to be a whole number; 7.5 must not be cut down to 7.
        QTest::newRow("fractional id") << QJsonArray{QJsonObject{{u"id"_s, 7.5}, {u"username"_s, u"Good"_s}}};
        QTest::newRow("negative id") << QJsonArray{QJsonObject{{u"id"_s, -3}, {u"username"_s, u"Good"_s}}};
        QTest::newRow("name as number") << QJsonArray{QJsonObject{{u"id"_s, 7}, {u"username"_s, 42}}};
    }

    void badListIsRefusedWhole()
    {
        QFETCH(QJsonArray, accounts);
        const int alpha = f->games.addGameAccount(accountId, u"Alpha"_s);
        signInAndLoad();
        // The good list is loaded before the route is replaced, so that there is something the bad
        // answer could wrongly overwrite.
        const QVariantList before = f->service->gameAccounts();

        const QByteArray body = compact(QJsonObject{{u"schemaVersion"_s, 1}, {u"accounts"_s, accounts}});
        f->accounts.addAuthenticatedRoute("GET", gameAccountsPath,
                                          [body](const BackendDouble::Request &, const AccountBackend::Account &) {
                                              return BackendDouble::Answer::json(200, body);
                                          });
        f->service->refreshGameAccounts();
        QVERIFY(f->waitIdle());
        // A bad entry inside the list gives this general text, whereas a bad envelope, as in
        // listNotAccepted_data, gives "Game accounts could not be loaded."
        QCOMPARE(f->service->message(), unknownError);
        QCOMPARE(f->service->gameAccounts(), before);
        QCOMPARE(f->service->selectedGameAccountId(), alpha);
        QVERIFY(f->service->gameAccountsLoaded());
        // A refused list is not taken for an empty one: there are two GET requests and no
        // creation.
        QCOMPARE(f->requestsTo(gameAccountsPath).size(), 2);
    }

    void listNotAccepted_data()
    {
        QTest::addColumn<BackendDouble::Answer>("answer");
        QTest::addColumn<QString>("message");
        // These rows fail on the answer as a whole: its version, the type of accounts, or its
        // syntax. The last row carries an error code, for which the service has a text of its own.
        QTest::newRow("schema version 2") << BackendDouble::Answer::json(200, R"({"schemaVersion":2,"accounts":[]})")
                                          << u"Game accounts could not be loaded."_s;
        QTest::newRow("accounts not an array")
            << BackendDouble::Answer::json(200, R"({"schemaVersion":1,"accounts":{}})")
            << u"Game accounts could not be loaded."_s;
        QTest::newRow("not JSON") << BackendDouble::Answer::json(200, "[") << u"Game accounts could not be loaded."_s;
        QTest::newRow("backend error") << BackendDouble::Answer::error(503, u"internal_error"_s)
                                       << u"The launcher service encountered an internal error. Please try again."_s;
    }

    void listNotAccepted()
    {
        QFETCH(BackendDouble::Answer, answer);
        QFETCH(QString, message);
        QVERIFY(f->signIn(u"ardent"_s, password, false));
        f->accounts.addAuthenticatedRoute("GET", gameAccountsPath,
                                          [answer](const BackendDouble::Request &, const AccountBackend::Account &) {
                                              return answer;
                                          });
        f->service->refreshGameAccounts();
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(), message);
        // The flag turns true after a failed load as well, so it tells that a load has finished
        // and not that the list is good. The empty list has to be read together with the message.
        QVERIFY(f->service->gameAccountsLoaded());
        QVERIFY(f->service->gameAccounts().isEmpty());
        // No first game account is made from a list that was not read.
        QCOMPARE(f->requestsTo(gameAccountsPath).size(), 1);
    }

    // The backend no longer lists the selected game account, nor any other,
    // and the first game account cannot be made in its place: nothing may
    // stay selected, or a ticket would be asked for the game account the
    // backend has just said this account does not own.
    void emptiedListLeavesNothingSelected_data()
    {
        // Given to the POST that the service sends by itself after the empty list; the message of
        // the failed creation is what remains at the end.
        QTest::addColumn<BackendDouble::Answer>("creationAnswer");
        QTest::addColumn<QString>("message");
        QTest::newRow("name taken") << BackendDouble::Answer::error(409, u"game_account_exists"_s)
                                    << u"That game username already exists."_s;
        QTest::newRow("server fault") << BackendDouble::Answer::error(503, u"internal_error"_s)
                                      << u"The launcher service encountered an internal error. Please try again."_s;
    }

    void emptiedListLeavesNothingSelected()
    {
        QFETCH(BackendDouble::Answer, creationAnswer);
        QFETCH(QString, message);
        const int alpha = f->games.addGameAccount(accountId, u"Alpha"_s);
        signInAndLoad();
        QCOMPARE(f->service->selectedGameAccountId(), alpha);
        // Replaced only after Alpha has been loaded and selected, so the second load is the one
        // that takes it away.
        f->accounts.addAuthenticatedRoute("GET", gameAccountsPath,
                                          [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                              return BackendDouble::Answer::json(
                                                  200, R"({"schemaVersion":1,"accounts":[]})");
                                          });
        f->accounts.addAuthenticatedRoute(
            "POST", gameAccountsPath,
            [creationAnswer](const BackendDouble::Request &, const AccountBackend::Account &) {
                return creationAnswer;
            });

        f->service->refreshGameAccounts();
        QVERIFY(f->waitIdle());
        // The first list, the emptied list, and the attempt to create a first game account.
        QCOMPARE(f->requestsTo(gameAccountsPath).size(), 3);
        QCOMPARE(f->service->message(), message);
        QVERIFY(f->service->gameAccounts().isEmpty());
        QCOMPARE(f->service->selectedGameAccountId(), 0);
        QVERIFY(f->service->selectedGameAccountUsername().isEmpty());
        // What was chosen stays remembered for when the backend lists it again.
        QCOMPARE(AccountRoadsFixture::storedSetting(lastAccountKey()).toInt(), alpha);

        const auto outcome = watchTickets();
        f->service->prepareGameLogin();
        // No wait is needed: with nothing selected, prepareGameLogin() emits the failure before it
        // returns. The round trip after it would let a ticket request that had been sent show up
        // at the backend.
        QCOMPARE(outcome->failed, QStringList{selectFirst});
        QVERIFY(roundTripThrough(*f->transport));
        QVERIFY(f->requestsTo(ticketsPath).isEmpty());
    }

    void createGameAccount_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("created");
        // The backend must get the name without the blanks. "alpha" in the next row collides with
        // the existing "Alpha", as the double compares names without regard to case.
        QTest::newRow("created, name trimmed") << u"  Delta_7 "_s << u"Game account created."_s << true;
        QTest::newRow("taken") << u"alpha"_s << u"That game username already exists."_s << false;
        QTest::newRow("invalid") << u"7 no good"_s << u"Select a valid Halvern game account."_s << false;
    }

    void createGameAccount()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(bool, created);
        const int alpha = f->games.addGameAccount(accountId, u"Alpha"_s);
        signInAndLoad();
        QSignalSpy createdSpy(f->service.get(), &AuthenticationService::gameAccountCreated);

        f->service->createGameAccount(name);
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(), message);
        // Checked for the refused names too. Had the service turned the name down by itself, the
        // last request would be the GET with its empty body; so the judgement on taken and invalid
        // names is the backend's.
        QCOMPARE(AuthenticationFixture::bodyOf(f->requestsTo(gameAccountsPath).constLast()),
                 (QJsonObject{{u"username"_s, name.trimmed()}}));
        QCOMPARE(createdSpy.size(), created ? 1 : 0);
        if (created) {
            const int delta = f->games.gameAccountsOf(accountId).constLast().id;
            QCOMPARE(createdSpy.constFirst().constFirst().toString(), u"Delta_7"_s);
            // The new game account is added behind the existing one from the creation's answer,
            // and it becomes both the selected and the remembered one. After a refusal, list and
            // selection stay as they were.
            QCOMPARE(f->service->gameAccounts(),
                     (QVariantList{entry(alpha, u"Alpha"_s), entry(delta, u"Delta_7"_s)}));
            QCOMPARE(f->service->selectedGameAccountId(), delta);
            QCOMPARE(AccountRoadsFixture::storedSetting(lastAccountKey()).toInt(), delta);
        } else {
            QCOMPARE(f->service->gameAccounts(), QVariantList{entry(alpha, u"Alpha"_s)});
            QCOMPARE(f->service->selectedGameAccountId(), alpha);
        }
    }

    void createdAnswerChecked_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Each body is sent with status 201, so a success status alone must not be enough for the
        // service to add an entry.
        QTest::newRow("schema version 2") << QByteArray(R"({"schemaVersion":2,"account":{"id":5,"username":"Echo"}})");
        QTest::newRow("id 0") << QByteArray(R"({"schemaVersion":1,"account":{"id":0,"username":"Echo"}})");
        QTest::newRow("blank name") << QByteArray(R"({"schemaVersion":1,"account":{"id":5,"username":"  "}})");
        QTest::newRow("no account") << QByteArray(R"({"schemaVersion":1})");
    }

    void createdAnswerChecked()
    {
        QFETCH(QByteArray, body);
        f->games.addGameAccount(accountId, u"Alpha"_s);
        signInAndLoad();
        const QVariantList before = f->service->gameAccounts();
        // Scripted after signInAndLoad(), so that the list to be kept is a good one.
        f->accounts.addAuthenticatedRoute("POST", gameAccountsPath,
                                          [body](const BackendDouble::Request &, const AccountBackend::Account &) {
                                              return BackendDouble::Answer::json(201, body);
                                          });
        QSignalSpy created(f->service.get(), &AuthenticationService::gameAccountCreated);
        f->service->createGameAccount(u"Echo"_s);
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(), u"The game account could not be created."_s);
        QCOMPARE(f->service->gameAccounts(), before);
        // Receivers of gameAccountCreated may rely on a checked account, so a refused answer must
        // not emit it.
        QCOMPARE(created.size(), 0);
    }

    void ticketForTheSelectedGameAccount()
    {
        f->games.addGameAccount(accountId, u"Alpha"_s);
        const int bravo = f->games.addGameAccount(accountId, u"Bravo"_s);
        signInAndLoad();
        // Picks the second account, since a ticket for the first would not show that the selection
        // is used.
        f->service->selectGameAccount(bravo);
        const auto outcome = watchTickets();
        messages.clear();

        f->service->prepareGameLogin();
        // The service is busy as soon as the call returns, before an answer can have come.
        QVERIFY(f->service->busy());
        QVERIFY(f->waitIdle());
        QCOMPARE(messages, (QStringList{u"Preparing the game…"_s, u"The game is ready to start."_s}));
        QCOMPARE(outcome->failed, QStringList());
        QCOMPARE(outcome->received.size(), 1);
        const GameAccountBackend::Ticket issued = f->games.issuedTickets().constLast();
        QCOMPARE(issued.gameAccountId, bravo);
        // The receiver's copy of the token is intact after the service wiped its own.
        QCOMPARE(outcome->received.constFirst(), (QStringList{u"Bravo"_s, issued.token}));
        const BackendDouble::Request request = f->requestsTo(ticketsPath).constLast();
        // The exact bytes: the id as a number and no other field, for example {"gameAccountId":2}
        // for the id 2.
        QCOMPARE(request.body, QByteArray(R"({"gameAccountId":)") + QByteArray::number(bravo) + "}");
        QCOMPARE(request.header("Authorization"), "Bearer " + f->service->accessToken().toUtf8());
    }

    void ticketChecks_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("accepted");

        // One second later than fixedNow, the time the service is given in ticketChecks(). The
        // expiry has to lie strictly after that time, so the rows stay close to the limit on both
        // sides.
        const QString future = u"2031-05-14T09:30:01Z"_s;
        // Names on either side of the length limit. In both rows the ticket carries the very name
        // that is selected, so the length is the one thing that can decide.
        const QString name32 = QString(32, u'n');
        const QString name33 = QString(33, u'n');
        QTest::newRow("good, Z") << u"Alpha"_s << 200 << ticket(u"Alpha"_s, validToken, future) << true;
        // 11:30:01 at +02:00 is 09:30:01 in UTC, one second ahead of now. The next row is ahead by
        // a single millisecond, so the comparison must not drop fractions of a second.
        QTest::newRow("good, +02:00") << u"Alpha"_s << 200
                                      << ticket(u"Alpha"_s, validToken, u"2031-05-14T11:30:01+02:00"_s) << true;
        QTest::newRow("good, milliseconds") << u"Alpha"_s << 200
                                            << ticket(u"Alpha"_s, validToken, u"2031-05-14T09:30:00.001Z"_s) << true;
        QTest::newRow("good, 201") << u"Alpha"_s << 201 << ticket(u"Alpha"_s, validToken, future) << true;
        // Blanks around the name are trimmed before the comparison, but its case has to match, as
        // a row further down shows.
        QTest::newRow("name with blanks, trimmed")
            << u"Alpha"_s << 200 << ticket(u"  Alpha "_s, validToken, future) << true;
        QTest::newRow("32 characters") << name32 << 200 << ticket(name32, validToken, future) << true;

        QTest::newRow("33 characters") << name33 << 200 << ticket(name33, validToken, future) << false;
        QTest::newRow("name differs in case") << u"Alpha"_s << 200 << ticket(u"alpha"_s, validToken, future) << false;
        QTest::newRow("another name") << u"Alpha"_s << 200 << ticket(u"Bravo"_s, validToken, future) << false;
        QTest::newRow("empty name") << u"Alpha"_s << 200 << ticket(u"  "_s, validToken, future) << false;
        QTest::newRow("token upper case")
            << u"Alpha"_s << 200 << ticket(u"Alpha"_s, validToken.toUpper(), future) << false;
        QTest::newRow("token version 1")
            << u"Alpha"_s << 200 << ticket(u"Alpha"_s, u"3b0f6c1e-8d2a-1f57-9c3e-5a7b9d1f2e4c"_s, future) << false;
        // The fourth group starts with c, outside the variant digits 8, 9, a and b; everything
        // else equals validToken.
        QTest::newRow("token variant c")
            << u"Alpha"_s << 200 << ticket(u"Alpha"_s, u"3b0f6c1e-8d2a-4f57-cc3e-5a7b9d1f2e4c"_s, future) << false;
        QTest::newRow("token with a blank")
            << u"Alpha"_s << 200 << ticket(u"Alpha"_s, validToken + u" "_s, future) << false;
        // A pattern that ends in $ also matches just before a final line feed, so this row catches
        // a check anchored that way.
        QTest::newRow("token with a final line feed")
            << u"Alpha"_s << 200 << ticket(u"Alpha"_s, validToken + u"\n"_s, future) << false;
        // QUuid reads the form with braces as well, so parsing the token with it would not be
        // enough to refuse this one.
        QTest::newRow("token with braces")
            << u"Alpha"_s << 200 << ticket(u"Alpha"_s, u"{"_s + validToken + u"}"_s, future) << false;
        QTest::newRow("token missing") << u"Alpha"_s << 200 << ticket(u"Alpha"_s, QJsonValue::Undefined, future)
                                       << false;
        QTest::newRow("token a number") << u"Alpha"_s << 200 << ticket(u"Alpha"_s, 42, future) << false;
        // Noon would be later than now if read as UTC, so the missing zone is the only reason to
        // refuse it.
        QTest::newRow("expiry without zone")
            << u"Alpha"_s << 200 << ticket(u"Alpha"_s, validToken, u"2031-05-14T12:00:00"_s) << false;
        QTest::newRow("expiry equal to now")
            << u"Alpha"_s << 200 << ticket(u"Alpha"_s, validToken, u"2031-05-14T09:30:00Z"_s) << false;
        // 11:30 at +02:00 is exactly 09:30 in UTC, thus equal to now and refused. Comparing the
        // clock times without the offset would take it as two hours ahead.
        QTest::newRow("expiry equal to now, +02:00")
            << u"Alpha"_s << 200 << ticket(u"Alpha"_s, validToken, u"2031-05-14T11:30:00+02:00"_s) << false;
        QTest::newRow("expired") << u"Alpha"_s << 200 << ticket(u"Alpha"_s, validToken, u"2031-05-14T09:29:59Z"_s)
                                 << false;
        QTest::newRow("expiry not a date") << u"Alpha"_s << 200 << ticket(u"Alpha"_s, validToken, u"soon"_s)
                                           << false;
        QTest::newRow("expiry missing") << u"Alpha"_s << 200
                                        << ticket(u"Alpha"_s, validToken, QJsonValue::Undefined) << false;
        QTest::newRow("expiry a number") << u"Alpha"_s << 200 << ticket(u"Alpha"_s, validToken, 1999999999)
                                         << false;
        // insert() replaces the version that ticket() has set, leaving the other fields good.
        QJsonObject version2 = ticket(u"Alpha"_s, validToken, future);
        version2.insert(u"schemaVersion"_s, 2);
        QTest::newRow("schema version 2") << u"Alpha"_s << 200 << version2 << false;
        // The body would pass each check, so the status alone has to be enough to refuse it.
        QTest::newRow("status 400") << u"Alpha"_s << 400 << ticket(u"Alpha"_s, validToken, future) << false;
    }

    void ticketChecks()
    {
        QFETCH(QString, selected);
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(bool, accepted);
        f->games.addGameAccount(accountId, selected);
        signInAndLoad();
        // Makes sure that the account got selected under its full name, the one with 33 characters
        // included, before the ticket is judged.
        QCOMPARE(f->service->selectedGameAccountUsername(), selected);
        // Ties the expiry rows to a fixed time, so their outcome does not depend on the day the
        // test runs.
        AuthenticationServiceTestAccess::setClock(*f->service, [] { return fixedNow; });
        scriptTicket(BackendDouble::Answer::json(status, compact(answer)));
        const auto outcome = watchTickets();

        f->service->prepareGameLogin();
        QVERIFY(f->waitIdle());
        if (accepted) {
            QCOMPARE(outcome->received.size(), 1);
            QCOMPARE(outcome->received.constFirst(), (QStringList{selected, validToken}));
            QCOMPARE(outcome->failed, QStringList());
            QCOMPARE(f->service->message(), u"The game is ready to start."_s);
        } else {
            QCOMPARE(outcome->received.size(), 0);
            // A 400 whose body holds no error code is reported as a service that could not be
            // reached; a 200 with bad contents is reported as a game that could not be prepared.
            QCOMPARE(outcome->failed,
                     QStringList{status == 400 ? u"The launcher service could not be reached. Check your connection "
                                                 u"and try again."_s
                                               : ticketRefused});
            QCOMPARE(f->service->message(), outcome->failed.constFirst());
        }
        // A ticket that fails the checks costs the player neither the session nor the remembered
        // one.
        QVERIFY(f->service->authenticated());
        QVERIFY(AuthenticationFixture::hasStoredSession());
    }

    // Goes through the three states in which no ticket request may be sent: signed out, signed in
    // without a selection, and busy. Each adds one failure with the same text before the call
    // returns, which is why the checks follow without a wait.
    void ticketRefusedAtOnce()
    {
        const auto outcome = watchTickets();
        QSignalSpy changed(f->service.get(), &AuthenticationService::changed);

        // Signed out.
        f->service->prepareGameLogin();
        QCOMPARE(outcome->failed, QStringList{selectFirst});

        // Signed in, nothing selected yet.
        QVERIFY(f->signIn(u"ardent"_s, password, false));
        const QString signedInMessage = f->service->message();
        // Signing in has emitted changed itself; the spy has to start empty to show that the
        // refusal emits none.
        changed.clear();
        f->service->prepareGameLogin();
        QCOMPARE(outcome->failed, (QStringList{selectFirst, selectFirst}));
        QCOMPARE(changed.size(), 0);
        // The refusal is told through gameLoginTicketFailed only. The message on display belongs
        // to the last operation and stays.
        QCOMPARE(f->service->message(), signedInMessage);

        // Busy with another operation.
        f->games.addGameAccount(accountId, u"Alpha"_s);
        f->service->refreshGameAccounts();
        QVERIFY(f->waitIdle());
        // Delayed so that the creation is still running at the next call. Alpha is selected by
        // then, so being busy is the reason for the refusal.
        BackendDouble::Answer slow = BackendDouble::Answer::json(201, "{}");
        slow.delayMs = 300;
        f->accounts.addAuthenticatedRoute("POST", gameAccountsPath,
                                          [slow](const BackendDouble::Request &, const AccountBackend::Account &) {
                                              return slow;
                                          });
        f->service->createGameAccount(u"Bravo"_s);
        changed.clear();
        f->service->prepareGameLogin();
        QCOMPARE(outcome->failed, (QStringList{selectFirst, selectFirst, selectFirst}));
        QCOMPARE(changed.size(), 0);
        QVERIFY(f->service->busy());
        // The running creation keeps its own message and goes on undisturbed.
        QCOMPARE(f->service->message(), u"Creating game account…"_s);
        QVERIFY(f->waitIdle());

        QVERIFY(roundTripThrough(*f->transport));
        QVERIFY(f->requestsTo(ticketsPath).isEmpty());
        QCOMPARE(outcome->received.size(), 0);
    }

    void ticketRefusedWith401SignsOut()
    {
        f->games.addGameAccount(accountId, u"Alpha"_s);
        signInAndLoad();
        QVERIFY(AuthenticationFixture::hasStoredSession());
        scriptTicket(BackendDouble::Answer::error(401, u"authentication_required"_s));
        auto outcome = std::make_shared<TicketOutcome>();
        bool signedOutAtFailure = false;
        // Looks at the state at the moment of the signal, which watchTickets() does not record.
        // The session has to be ended and its stored copy removed before the failure is emitted,
        // so that a receiver already finds the player signed out.
        connect(f->service.get(), &AuthenticationService::gameLoginTicketFailed, this, [&](const QString &message) {
            outcome->failed.append(message);
            signedOutAtFailure = !f->service->authenticated() && !AuthenticationFixture::hasStoredSession();
        });

        f->service->prepareGameLogin();
        QVERIFY(f->waitIdle());
        QCOMPARE(outcome->failed, QStringList{sessionInvalid});
        QVERIFY(signedOutAtFailure);
        // The 401 rule refreshed once and sent the ticket request again.
        QCOMPARE(f->requestsTo(ticketsPath).size(), 2);
        QCOMPARE(f->requestsTo(refreshPath).size(), 1);
        QVERIFY(!f->service->authenticated());
        QVERIFY(f->service->gameAccounts().isEmpty());
        QCOMPARE(f->service->selectedGameAccountId(), 0);
        QVERIFY(!AuthenticationFixture::hasStoredSession());
        QCOMPARE(f->service->message(), sessionInvalid);
    }

    void staleTokenIsRefreshedForTheTicket()
    {
        f->games.addGameAccount(accountId, u"Alpha"_s);
        signInAndLoad();
        // The service learns of the expiry only through the refusal of its ticket request. It then
        // refreshes the token and sends the request again, so the player sees nothing but the
        // ticket.
        f->accounts.expireAccessTokens();
        const auto outcome = watchTickets();
        f->service->prepareGameLogin();
        QVERIFY(f->waitIdle());
        QCOMPARE(outcome->received.size(), 1);
        QCOMPARE(f->requestsTo(refreshPath).size(), 1);
        QVERIFY(f->service->authenticated());
        QCOMPARE(f->service->selectedGameAccountUsername(), u"Alpha"_s);
    }

    void ticketWhoseRefreshFails_data()
    {
        // The answer to the token refresh that follows the refused ticket request. Only a refused
        // refresh token makes the remembered session worthless; a lost connection, a server fault
        // or a rate limit may pass, so there it is kept for a later attempt.
        QTest::addColumn<BackendDouble::Answer>("refreshAnswer");
        QTest::addColumn<bool>("keepsRememberedSession");
        QTest::addColumn<QString>("message");

        QTest::newRow("refresh token refused")
            << BackendDouble::Answer::error(401, u"invalid_refresh_token"_s) << false
            << u"Your remembered session is invalid or expired. Please sign in again."_s;
        BackendDouble::Answer dropped;
        // The double closes the connection without a reply, which stands for a backend that cannot
        // be reached.
        dropped.closeWithoutAnswer = true;
        QTest::newRow("backend not reached")
            << dropped << true << u"The launcher service could not be reached. Check your connection and try again."_s;
        QTest::newRow("server fault") << BackendDouble::Answer::error(503, u"internal_error"_s) << true
                                      << u"The launcher service encountered an internal error. Please try again."_s;
        QTest::newRow("rate limited") << BackendDouble::Answer::error(429, u"rate_limited"_s) << true
                                      << u"Too many requests. Please wait a moment and try again."_s;
    }

    void ticketWhoseRefreshFails()
    {
        QFETCH(BackendDouble::Answer, refreshAnswer);
        QFETCH(bool, keepsRememberedSession);
        QFETCH(QString, message);
        f->games.addGameAccount(accountId, u"Alpha"_s);
        signInAndLoad();
        // Kept to compare the token itself at the end, since a stored session with a different
        // token would not do. The check below makes sure that there was one to lose.
        const QString remembered = AuthenticationFixture::storedRefreshToken();
        QVERIFY(!remembered.isEmpty());
        f->accounts.expireAccessTokens();
        f->backend.addRoute("POST", refreshPath, refreshAnswer);
        const auto outcome = watchTickets();

        f->service->prepareGameLogin();
        QVERIFY(f->waitIdle());
        QCOMPARE(outcome->failed, QStringList{message});
        QCOMPARE(outcome->received.size(), 0);
        // The current session ends in every row, also where the remembered one is kept.
        QVERIFY(!f->service->authenticated());
        QCOMPARE(f->service->message(), message);
        // The ticket request is not repeated after a failed refresh; it would meet the same
        // refusal.
        QCOMPARE(f->requestsTo(ticketsPath).size(), 1);
        QCOMPARE(AuthenticationFixture::storedRefreshToken(), keepsRememberedSession ? remembered : QString());
    }

    void frenchTexts()
    {
        QTranslator translator;
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QCoreApplication::installTranslator(&translator);
        // Declared after the translator and so run before it is destroyed. It also runs when a
        // failing check leaves the function early, which keeps the French texts out of the
        // following tests.
        const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        const auto outcome = watchTickets();

        // Still signed out, so this gives the first of the two failures expected at the end.
        f->service->prepareGameLogin();
        QVERIFY(f->signIn(u"ardent"_s, password, false));
        messages.clear();
        // No game account exists yet, so this call takes the long way through the first creation;
        // the same call further down finds that account and only loads the list.
        f->service->refreshGameAccounts();
        QVERIFY(f->waitIdle());
        f->service->refreshGameAccounts();
        QVERIFY(f->waitIdle());
        f->service->prepareGameLogin();
        QVERIFY(f->waitIdle());
        // Version 1 but neither name, token nor expiry, which is enough for the text of a refused
        // ticket.
        scriptTicket(BackendDouble::Answer::json(200, R"({"schemaVersion":1})"));
        f->service->prepareGameLogin();
        QVERIFY(f->waitIdle());
        f->accounts.addAuthenticatedRoute("GET", gameAccountsPath,
                                          [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                              return BackendDouble::Answer::json(200, "{}");
                                          });
        f->service->refreshGameAccounts();
        QVERIFY(f->waitIdle());
        f->accounts.addAuthenticatedRoute("POST", gameAccountsPath,
                                          [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                              return BackendDouble::Answer::json(201, "{}");
                                          });
        f->service->createGameAccount(u"Bravo"_s);
        QVERIFY(f->waitIdle());

        // Fifteen texts from six operations: five for the list with its first creation, then two
        // each for the second list, the good ticket, the bad ticket, the bad list and the bad
        // creation.
        QCOMPARE(messages, (QStringList{
                               u"Chargement des comptes de jeu…"_s,
                               u"Création de votre premier compte de jeu…"_s,
                               u"Création du compte de jeu…"_s,
                               u"Création du compte de jeu…"_s,
                               u"Compte de jeu créé."_s,
                               u"Chargement des comptes de jeu…"_s,
                               u"Comptes de jeu chargés."_s,
                               u"Préparation du jeu…"_s,
                               u"Le jeu est prêt à démarrer."_s,
                               u"Préparation du jeu…"_s,
                               u"Le jeu n’a pas pu être préparé. Veuillez réessayer."_s,
                               u"Chargement des comptes de jeu…"_s,
                               u"Les comptes de jeu n'ont pas pu être chargés."_s,
                               u"Création du compte de jeu…"_s,
                               u"Le compte de jeu n'a pas pu être créé."_s,
                           }));
        // The refusal while signed out and the bad ticket. The one good ticket is counted in
        // received.
        QCOMPARE(outcome->failed, (QStringList{u"Sélectionnez un compte de jeu Halvern avant de jouer."_s,
                                               u"Le jeu n’a pas pu être préparé. Veuillez réessayer."_s}));
        QCOMPARE(outcome->received.size(), 1);
    }
};

// Supplies a main() with a QCoreApplication and no GUI, so the test runs without a display while
// still having the event loop that the requests need. The include after it is there because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(AuthenticationGameAccountsTest)
#include "tst_authentication_game_accounts.moc"
