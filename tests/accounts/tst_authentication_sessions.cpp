/*
 * Checks how a launcher session is parsed, used, refreshed, remembered across restarts and ended,
 * by running the service over HTTP against a backend double. Before each test a new fixture gets
 * one account and one protected route. A test then typically signs in, expires tokens or replaces
 * a route, and waits for the callbacks. It judges the result by the requests the backend recorded,
 * the service's state and message, and the refresh token left in the settings file. That file and
 * the sealing key outlive a fixture, so they are wiped after each test.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTranslator>

#include <fcntl.h>
#include <unistd.h>

#include "AuthenticationFixture.h"
#include "AuthenticationServiceTestAccess.h"
#include "accounts/AuthenticatedRequest.h"
#include "accounts/SessionDocument.h"
#include "core/LauncherApiError.h"
#include "platform/ProtectedData.h"
#include "support/EventOrder.h"

using namespace Qt::StringLiterals;

// Data columns pass through Qt's meta-type system; failedRefresh and
// unansweredRestoreKeepsTheSession have columns of this type.
Q_DECLARE_METATYPE(BackendDouble::Answer)

namespace {

// Served only for a valid bearer token, so a request here after expireAccessTokens() gets a 401
// and sets off a refresh.
const QString resourcePath = u"/api/v1/test/resource"_s;
const QString refreshPath = u"/api/v1/sessions/refresh"_s;
const QString password = u"correct horse battery"_s;

// What a handler was told, and how often. Tests check calls as well as the content, since a
// handler that runs twice is as wrong as one that never runs.
struct Reply
{
    int calls = 0;
    // Status 0 is a real result, reported when no usable answer came, so -1 stands for a handler
    // that has not run.
    int status = -1;
    QJsonObject object;
    QString message;
};

// The handler shares ownership of the record, so an answer that arrives after the test function
// has returned still writes to live memory.
AuthenticationServiceTestAccess::Handler recordInto(std::shared_ptr<Reply> reply)
{
    return [reply](int status, QJsonObject object, QString message) {
        ++reply->calls;
        reply->status = status;
        reply->object = object;
        reply->message = message;
    };
}

// The document the parser tests vary. The blanks around username and email are there on purpose,
// as the parser has to trim them. The access token has 32 characters, the shortest length these
// tests see accepted.
QJsonObject validSessionObject()
{
    return QJsonObject{
        {u"schemaVersion"_s, 1},
        {u"account"_s,
         QJsonObject{{u"id"_s, u"0b6f1c9e-2a4d-4c8b-9e1f-3a5b7c9d1e2f"_s},
                     {u"username"_s, u"  Ardent  "_s},
                     {u"email"_s, u" ardent@example.net "_s},
                     {u"status"_s, u"dev"_s},
                     {u"relaxedFileChecks"_s, true}}},
        {u"accessToken"_s, QString(32, u'a')},
        {u"refreshToken"_s, QString(40, u'r')},
    };
}

// Passing QJsonValue::Undefined removes the key, which is how the rows for a missing field are
// built. The account is a copy taken out of the document, so it has to be put back after the
// change.
QJsonObject withAccountField(const QString &key, const QJsonValue &value)
{
    QJsonObject object = validSessionObject();
    QJsonObject account = object.value(u"account"_s).toObject();
    if (value.isUndefined())
        account.remove(key);
    else
        account.insert(key, value);
    object.insert(u"account"_s, account);
    return object;
}

// Does the same for the top level of the document: an undefined value removes the key, any other
// replaces it.
QJsonObject withField(const QString &key, const QJsonValue &value)
{
    QJsonObject object = validSessionObject();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// A JSON object whose compact text is exactly size bytes.
QByteArray jsonOfSize(qsizetype size)
{
    // The frame is 10 bytes long, so size must be at least 10. For 65536 the padding is 65526
    // characters, and frame and padding add up to the size asked for.
    const QByteArray frame = R"({"pad":""})";
    return QByteArray(R"({"pad":")") + QByteArray(size - frame.size(), 'x') + QByteArray(R"("})");
}

} // namespace

// Each test function, and each data row of one, runs between its own init() and cleanup(), so no
// service, backend or stored session is carried from one to the next.
class AuthenticationSessionsTest : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that init() can build it anew and cleanup() can destroy it before the
    // files it uses are wiped.
    std::unique_ptr<AuthenticationFixture> f;
    // The id of the account "ardent" that init() creates; answers that name an owner are compared
    // with it.
    QString accountId;

    // The answer names the account whose token was accepted, so a test can tell not just that a
    // request passed but for whom.
    void addResourceRoute()
    {
        f->accounts.addAuthenticatedRoute("GET", resourcePath, [](const BackendDouble::Request &,
                                                                  const AccountBackend::Account &account) {
            return BackendDouble::Answer::json(200, QJsonDocument(QJsonObject{{u"owner"_s, account.id}}).toJson());
        });
    }

    // Returns before the answer is there. The record fills in while the event loop runs, so
    // callers wait on its calls counter.
    std::shared_ptr<Reply> sendResource(const QString &path = resourcePath)
    {
        auto reply = std::make_shared<Reply>();
        AuthenticationServiceTestAccess::sendAuthenticated(*f->service, path, "GET", QJsonObject(), recordInto(reply));
        return reply;
    }

    QString bearerOf(const BackendDouble::Request &request) const
    {
        // Skips the seven characters of "Bearer ". A request without the header gives an empty
        // string.
        return QString::fromUtf8(request.header("Authorization").mid(7));
    }

    // Signs in, remembered, and asks for a refresh whose refusal is held back
    // until gate opens; refreshes after it get a new session. results
    // collects what the held refresh's caller learns.
    void startHeldRefresh(const std::shared_ptr<AnswerGate> &gate, QList<bool> &results)
    {
        // A failed check in a helper returns only from the helper, so callers must ask
        // QTest::currentTestFailed() before they go on.
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        f->backend.addRoute("POST", refreshPath,
                            [this, gate, first = std::make_shared<bool>(true)](const BackendDouble::Request &) {
                                // The flag lives behind a shared pointer because a lambda's
                                // by-value captures are const, and so that copies of the handler
                                // agree on it. std::exchange reads true once and leaves false, so
                                // only the first refresh is refused.
                                if (std::exchange(*first, false)) {
                                    BackendDouble::Answer refused =
                                        BackendDouble::Answer::error(401, u"invalid_refresh_token"_s);
                                    refused.gate = gate;
                                    return refused;
                                }
                                return BackendDouble::Answer::json(200, f->accounts.issueSession(accountId));
                            });
        // The callback keeps a reference to results, so the caller's list has to live until the
        // held answer has been delivered.
        f->service->refreshAccessToken([&results](bool ok) { results.append(ok); });
        // The request must have reached the backend before the caller signs out; otherwise there
        // would be no old refresh in flight to test.
        QTRY_COMPARE_WITH_TIMEOUT(f->requestsTo(refreshPath).size(), 1, 10000);
    }

private Q_SLOTS:
    // The account exists before any test signs in, and its id is stored here because route
    // handlers read it later through this.
    void init()
    {
        f = std::make_unique<AuthenticationFixture>();
        QVERIFY(f->start());
        accountId = f->addAccount(u"ardent"_s, password);
        addResourceRoute();
    }

    void cleanup()
    {
        // The fixture goes first: a service still alive could write its session back after the
        // file has been cleared.
        f.reset();
        // Every test starts with an empty settings file and a new sealing key.
        QSettings(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s).clear();
        QFile::remove(Platform::ProtectedData::defaultKeyFilePath());
    }

    // Each row changes one thing in the valid document. The status column counts only for accepted
    // rows, so refused ones leave it empty.
    void sessionDocument_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("status");

        QTest::newRow("valid") << validSessionObject() << true << u"dev"_s;
        QTest::newRow("schema version 2") << withField(u"schemaVersion"_s, 2) << false << QString();
        QTest::newRow("schema version as text") << withField(u"schemaVersion"_s, u"1"_s) << false << QString();
        QTest::newRow("no account") << withField(u"account"_s, QJsonValue::Undefined) << false << QString();
        QTest::newRow("upper-case id")
            << withAccountField(u"id"_s, u"0B6F1C9E-2A4D-4C8B-9E1F-3A5B7C9D1E2F"_s) << false << QString();
        // The digit that opens the third group is the version. 6 is refused, while 4 and, further
        // down, 1 are accepted.
        QTest::newRow("uuid version 6")
            << withAccountField(u"id"_s, u"0b6f1c9e-2a4d-6c8b-9e1f-3a5b7c9d1e2f"_s) << false << QString();
        // The digit that opens the fourth group carries the variant. The valid document has 9
        // there; c is outside the accepted variant.
        QTest::newRow("uuid variant c")
            << withAccountField(u"id"_s, u"0b6f1c9e-2a4d-4c8b-ce1f-3a5b7c9d1e2f"_s) << false << QString();
        // Blanks around the id are trimmed before its form is checked, so this row passes where
        // the upper-case id does not.
        QTest::newRow("uuid version 1 with blanks")
            << withAccountField(u"id"_s, u" 0b6f1c9e-2a4d-1c8b-9e1f-3a5b7c9d1e2f "_s) << true << u"dev"_s;
        QTest::newRow("blank username") << withAccountField(u"username"_s, u"   "_s) << false << QString();
        QTest::newRow("no email") << withAccountField(u"email"_s, QJsonValue::Undefined) << false << QString();
        // The comparison is case-sensitive, and a status that is not recognised does not refuse
        // the document: it becomes "normal", as does a missing one.
        QTest::newRow("status DEV") << withAccountField(u"status"_s, u"DEV"_s) << true << u"normal"_s;
        QTest::newRow("status dev with blanks") << withAccountField(u"status"_s, u" dev "_s) << true << u"dev"_s;
        QTest::newRow("no status") << withAccountField(u"status"_s, QJsonValue::Undefined) << true << u"normal"_s;
        // One character short of the 32 that the valid document uses, which pins the lower limit
        // from both sides.
        QTest::newRow("access token 31") << withField(u"accessToken"_s, QString(31, u'a')) << false << QString();
        QTest::newRow("refresh token 31") << withField(u"refreshToken"_s, QString(31, u'r')) << false << QString();
        // Text is required; a number is not converted and the document is refused.
        QTest::newRow("refresh token as number") << withField(u"refreshToken"_s, 12345) << false << QString();
    }

    void sessionDocument()
    {
        QFETCH(QJsonObject, object);
        QFETCH(bool, accepted);
        QFETCH(QString, status);

        SessionDocument document;
        // A marker that must survive a refused parse: parse() may write to its output only when
        // the whole document is good.
        document.accountId = u"untouched"_s;
        QCOMPARE(SessionDocument::parse(object, document), accepted);
        if (!accepted) {
            QCOMPARE(document.accountId, u"untouched"_s);
            return;
        }
        QCOMPARE(document.accountUsername, u"Ardent"_s);
        QCOMPARE(document.accountEmail, u"ardent@example.net"_s);
        QCOMPARE(document.accountStatus, status);
        QVERIFY(document.relaxedFileChecks);
        // Matters for the row whose id is wrapped in blanks: the stored id has to be the trimmed
        // one.
        QVERIFY(!document.accountId.startsWith(u' '));
        QCOMPARE(document.accessToken, QString(32, u'a'));
    }

    void requestsCarryJsonAndCapTheAnswer()
    {
        QVERIFY(f->signIn(u"ardent"_s, password, false));
        // 65536 bytes is the largest answer that is accepted, so these two routes sit on either
        // side of the limit by a single byte.
        f->backend.addRoute("GET", u"/api/v1/test/exact"_s, BackendDouble::Answer::json(200, jsonOfSize(65536)));
        f->backend.addRoute("GET", u"/api/v1/test/over"_s, BackendDouble::Answer::json(200, jsonOfSize(65537)));

        const auto exact = sendResource(u"/api/v1/test/exact"_s);
        const auto over = sendResource(u"/api/v1/test/over"_s);
        // The sum reaches 2 when both have been answered, in whichever order they come.
        QTRY_COMPARE_WITH_TIMEOUT(exact->calls + over->calls, 2, 10000);

        QCOMPARE(exact->status, 200);
        // The 10 bytes of frame are not part of the value, so 65526 characters show that the
        // answer arrived uncut.
        QCOMPARE(exact->object.value(u"pad"_s).toString().size(), 65536 - 10);
        QVERIFY(exact->message.isEmpty());
        // The backend did send a 200, but an answer over the limit is treated as if none had come:
        // status 0, no object, and the connection message.
        QCOMPARE(over->status, 0);
        QVERIFY(over->object.isEmpty());
        QCOMPARE(over->message,
                 u"The launcher service could not be reached. Check your connection and try again."_s);

        const BackendDouble::Request request = f->requestsTo(u"/api/v1/test/exact"_s).constFirst();
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // sendResource() passes an empty object, which must go out as no body at all rather than
        // as "{}".
        QVERIFY(request.body.isEmpty());
        QCOMPARE(bearerOf(request), f->service->accessToken());
    }

    // Two requests refused with 401 share one refresh and are each sent once more.
    void concurrentUnauthorizedRequestsShareOneRefresh()
    {
        QVERIFY(f->signIn(u"ardent"_s, password, false));
        const QString oldToken = f->service->accessToken();
        f->accounts.expireAccessTokens();
        // Drops the sign-in requests, so that the counts below cover only what the two calls
        // cause.
        f->backend.clearRequests();

        const auto first = sendResource();
        const auto second = sendResource();
        QTRY_VERIFY_WITH_TIMEOUT(first->calls == 1 && second->calls == 1, 10000);
        // A further refresh, resend or callback would come ahead of a later
        // round trip through the same transport.
        QVERIFY(roundTripThrough(*f->transport));

        QCOMPARE(f->requestsTo(refreshPath).size(), 1);
        const QList<BackendDouble::Request> resources = f->requestsTo(resourcePath);
        // Two first attempts and two repeats: 2 + 2 = 4.
        QCOMPARE(resources.size(), 4);
        const QString newToken = f->service->accessToken();
        QVERIFY(newToken != oldToken);
        // Both first attempts are sent before the event loop runs again, so they arrive ahead of
        // the repeats. The first pair carries the old token, the second pair the new one.
        QCOMPARE(bearerOf(resources.at(0)), oldToken);
        QCOMPARE(bearerOf(resources.at(1)), oldToken);
        QCOMPARE(bearerOf(resources.at(2)), newToken);
        QCOMPARE(bearerOf(resources.at(3)), newToken);
        for (const auto &reply : {first, second}) {
            QCOMPARE(reply->calls, 1);
            QCOMPARE(reply->status, 200);
            QCOMPARE(reply->object.value(u"owner"_s).toString(), accountId);
        }
        QVERIFY(f->service->authenticated());
    }

    // The route refuses even a new token. The path is request, 401, refresh, repeat, 401, and the
    // second 401 goes to the handler. Without that limit a backend that keeps refusing would cause
    // an endless loop of refreshes.
    void secondUnauthorizedReachesTheHandler()
    {
        QVERIFY(f->signIn(u"ardent"_s, password, false));
        f->backend.addRoute("GET", u"/api/v1/test/always-401"_s,
                            BackendDouble::Answer::error(401, u"invalid_access_token"_s));
        f->backend.clearRequests();

        const auto reply = sendResource(u"/api/v1/test/always-401"_s);
        QTRY_COMPARE_WITH_TIMEOUT(reply->calls, 1, 10000);
        // Gives a third attempt time to show up before the requests are counted.
        QVERIFY(roundTripThrough(*f->transport));

        QCOMPARE(reply->calls, 1);
        QCOMPARE(reply->status, 401);
        QCOMPARE(reply->message, u"Your launcher session is invalid or expired. Please sign in again."_s);
        // One refresh and two attempts are the whole exchange.
        QCOMPARE(f->requestsTo(refreshPath).size(), 1);
        QCOMPARE(f->requestsTo(u"/api/v1/test/always-401"_s).size(), 2);
        // The refresh itself went through.
        QVERIFY(f->service->authenticated());
    }

    // A 401 for a request that left before another request's refresh is sent
    // again at once with the new token, without a second refresh.
    void tokenChangedMeanwhileResendsAtOnce()
    {
        QVERIFY(f->signIn(u"ardent"_s, password, false));
        const QString oldToken = f->service->accessToken();
        // The token is judged when the request arrives, but the refusal is sent 1.5 seconds later.
        // That leaves time for another request to finish a refresh in between.
        f->backend.addRoute("GET", u"/api/v1/test/slow"_s, [this](const BackendDouble::Request &request) {
            if (f->accounts.accountForBearer(request))
                return BackendDouble::Answer::json(200, R"({"slow":true})");
            BackendDouble::Answer refused = BackendDouble::Answer::error(401, u"invalid_access_token"_s);
            refused.delayMs = 1500;
            return refused;
        });
        f->accounts.expireAccessTokens();
        f->backend.clearRequests();

        const auto slow = sendResource(u"/api/v1/test/slow"_s);
        // The slow request has to arrive with the old token before the fast one starts a refresh;
        // otherwise it could go out with the new token and never be refused.
        QTRY_COMPARE_WITH_TIMEOUT(f->requestsTo(u"/api/v1/test/slow"_s).size(), 1, 5000);
        const auto fast = sendResource();
        QTRY_COMPARE_WITH_TIMEOUT(fast->calls, 1, 5000);
        // Confirms the overlap this test depends on: the refresh is finished and the slow refusal
        // is still outstanding.
        QCOMPARE(slow->calls, 0);
        const QString newToken = f->service->accessToken();
        QVERIFY(newToken != oldToken);

        QTRY_COMPARE_WITH_TIMEOUT(slow->calls, 1, 10000);
        QCOMPARE(slow->status, 200);
        // The fast request's refresh is the only one. The slow request saw that the token had
        // changed since it was sent and used the new one.
        QCOMPARE(f->requestsTo(refreshPath).size(), 1);
        const QList<BackendDouble::Request> slowRequests = f->requestsTo(u"/api/v1/test/slow"_s);
        QCOMPARE(slowRequests.size(), 2);
        QCOMPARE(bearerOf(slowRequests.at(0)), oldToken);
        QCOMPARE(bearerOf(slowRequests.at(1)), newToken);
    }

    void refreshForAnotherAccountSignsOut()
    {
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        QVERIFY(AuthenticationFixture::hasStoredSession());
        const QString otherId = f->addAccount(u"other"_s, u"another password"_s);
        // The refresh answer is well formed but belongs to someone else. Taking it over would
        // silently switch the user to another account.
        f->backend.addRoute("POST", refreshPath, [this, otherId](const BackendDouble::Request &) {
            return BackendDouble::Answer::json(200, f->accounts.issueSession(otherId));
        });
        f->accounts.expireAccessTokens();
        // Attached after the sign-in, so only notifications caused by the failed refresh are
        // counted.
        QSignalSpy changed(f->service.get(), &AuthenticationService::changed);

        const auto reply = sendResource();
        QTRY_COMPARE_WITH_TIMEOUT(reply->calls, 1, 10000);
        // The caller gets the 401 of its original request, together with the message of the
        // refresh that failed.
        QCOMPARE(reply->status, 401);
        QCOMPARE(reply->message, LauncherApiError::unknownErrorMessage());
        QVERIFY(!f->service->authenticated());
        QVERIFY(f->service->accessToken().isEmpty());
        QCOMPARE(f->service->accountUsername(), QString());
        QCOMPARE(f->service->message(), LauncherApiError::unknownErrorMessage());
        QVERIFY(changed.count() >= 1);
        QVERIFY(!AuthenticationFixture::hasStoredSession());
        // Only the first attempt was sent; the request is not repeated with the other account's
        // token.
        QCOMPARE(f->requestsTo(resourcePath).size(), 1);
    }

    void refreshAccessTokenWhileSignedOut()
    {
        int calls = 0;
        // Starts as true so that the false from the callback is a visible change.
        bool result = true;
        f->service->refreshAccessToken([&](bool ok) {
            ++calls;
            result = ok;
        });
        // Checked without running the event loop: with no session the callback is answered before
        // refreshAccessToken() returns.
        QCOMPARE(calls, 1);
        QVERIFY(!result);
        // An empty callback has to be accepted as well, so the service must not call it blindly.
        f->service->refreshAccessToken({});
        QVERIFY(roundTripThrough(*f->transport));
        QVERIFY(f->requestsTo(refreshPath).isEmpty());
    }

    void refreshWaitersAreAnsweredInOrder()
    {
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        const QString oldToken = f->service->accessToken();
        QList<int> order;
        QList<bool> results;
        for (int i = 0; i < 3; ++i) {
            // The index is captured by value, since each callback must keep its own number after
            // the loop has moved on.
            f->service->refreshAccessToken([&, i](bool ok) {
                order.append(i);
                results.append(ok);
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 10000);
        QCOMPARE(order, (QList<int>{0, 1, 2}));
        QCOMPARE(results, (QList<bool>{true, true, true}));
        // Three callers, one request: the later two joined the refresh that the first one started.
        QCOMPARE(f->requestsTo(refreshPath).size(), 1);
        QVERIFY(f->service->accessToken() != oldToken);
        // A refresh of a remembered session keeps the new token remembered.
        QCOMPARE(AuthenticationFixture::storedRefreshToken(), f->accounts.sessions().constLast().refreshToken);
    }

    // The refresh is over when its waiters run: one that asks again gets a
    // refresh of its own instead of joining the finished one.
    void waiterThatRefreshesAgainStartsANewRefresh()
    {
        QVERIFY(f->signIn(u"ardent"_s, password, false));
        // Collects the token of each stage: after sign-in, after the first refresh and after the
        // second.
        QStringList tokens{f->service->accessToken()};
        QList<bool> results;
        f->service->refreshAccessToken([&](bool ok) {
            results.append(ok);
            tokens.append(f->service->accessToken());
            // Asked from inside a waiter, which is the moment when a service that still counted
            // itself as refreshing would queue this call on a refresh that is already done.
            f->service->refreshAccessToken([&](bool again) {
                results.append(again);
                tokens.append(f->service->accessToken());
            });
        });
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 10000);
        QCOMPARE(results, (QList<bool>{true, true}));
        QCOMPARE(f->requestsTo(refreshPath).size(), 2);
        // A set drops duplicates, so a size of 3 means that each refresh brought a token not seen
        // before.
        QCOMPARE(QSet<QString>(tokens.cbegin(), tokens.cend()).size(), 3);
        QVERIFY(f->service->authenticated());
    }

    // Only a refusal by the backend forgets the remembered session; a refresh
    // that got no answer or a server fault signs out for this run only.
    void failedRefresh_data()
    {
        // The second column is the point of the table: whether the refresh token must still be in
        // the settings file afterwards. In each row the run itself ends signed out.
        QTest::addColumn<BackendDouble::Answer>("answer");
        QTest::addColumn<bool>("keepsRememberedSession");
        QTest::addColumn<QString>("message");

        QTest::newRow("refresh token refused")
            << BackendDouble::Answer::error(401, u"invalid_refresh_token"_s) << false
            << u"Your remembered session is invalid or expired. Please sign in again."_s;
        // A success status with an unusable document counts as the backend's final word, so the
        // remembered session is dropped.
        QTest::newRow("2xx with a broken document")
            << BackendDouble::Answer::json(200, R"({"schemaVersion":1})") << false
            << u"An unknown error occurred. Please contact us."_s;
        QTest::newRow("server fault") << BackendDouble::Answer::error(503, u"internal_error"_s) << true
                                      << u"The launcher service encountered an internal error. Please try again."_s;
        BackendDouble::Answer dropped;
        dropped.closeWithoutAnswer = true;
        QTest::newRow("no answer")
            << dropped << true << u"The launcher service could not be reached. Check your connection and try again."_s;
        // The status is 200, but one byte over the limit makes it no answer at all, so the session
        // stays remembered, unlike with the broken document above.
        QTest::newRow("answer past the cap")
            << BackendDouble::Answer::json(200, jsonOfSize(65537)) << true
            << u"The launcher service could not be reached. Check your connection and try again."_s;
        // "Try again later" is no verdict on the token either.
        QTest::newRow("rate limited") << BackendDouble::Answer::error(429, u"rate_limited"_s) << true
                                      << u"Too many requests. Please wait a moment and try again."_s;
        // A 408 gets the same message as a connection that failed, and it keeps the session too.
        QTest::newRow("request time-out")
            << BackendDouble::Answer::error(408, QString()) << true
            << u"The launcher service could not be reached. Check your connection and try again."_s;
        // The same error code under status 400 has the same effect as under 401.
        QTest::newRow("refused as a bad request") << BackendDouble::Answer::error(400, u"invalid_refresh_token"_s)
                                                  << false
                                                  << u"Your remembered session is invalid or expired. Please sign in again."_s;
    }

    void failedRefresh()
    {
        QFETCH(BackendDouble::Answer, answer);
        QFETCH(bool, keepsRememberedSession);
        QFETCH(QString, message);

        QVERIFY(f->signIn(u"ardent"_s, password, true));
        // Kept for the end, where the token in the file must be either exactly this one or gone.
        const QString remembered = AuthenticationFixture::storedRefreshToken();
        QVERIFY(!remembered.isEmpty());
        // Replaced only after the sign-in, so the service has a good session when the refresh
        // fails.
        f->backend.addRoute("POST", refreshPath, answer);

        QList<bool> results;
        f->service->refreshAccessToken([&](bool ok) { results.append(ok); });
        // The second caller joins the first one's refresh, which shows that a failure is passed to
        // each waiter and not just to the one who started it.
        f->service->refreshAccessToken([&](bool ok) { results.append(ok); });
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 15000);
        QCOMPARE(results, (QList<bool>{false, false}));
        // The network layer itself may try a dropped request once more.
        if (!answer.closeWithoutAnswer)
            QCOMPARE(f->requestsTo(refreshPath).size(), 1);
        QVERIFY(!f->service->authenticated());
        QVERIFY(f->service->accessToken().isEmpty());
        QCOMPARE(f->service->message(), message);
        // Signing out for this run and forgetting the session are separate: the access token is
        // gone in each row, the stored one only where the backend refused.
        QCOMPARE(AuthenticationFixture::storedRefreshToken(), keepsRememberedSession ? remembered : QString());
    }

    // An answer to a refresh of a session that was signed out meanwhile must
    // not end (or forget) the session signed in since.
    void staleRefreshAnswerLeavesTheNewSessionAlone()
    {
        const auto gate = std::make_shared<AnswerGate>();
        QList<bool> results;
        startHeldRefresh(gate, results);
        if (QTest::currentTestFailed())
            return;

        f->service->signOut();
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        const QString newToken = f->service->accessToken();
        // Signing out does not answer the old refresh's waiter. It is still pending, so the late
        // refusal really does arrive during the new session.
        QVERIFY(results.isEmpty());

        gate->open();
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 10000);
        // The waiter asked on behalf of the session that ended, so it learns of a failure although
        // a valid session exists by now.
        QCOMPARE(results.constFirst(), false);
        QVERIFY(f->service->authenticated());
        QCOMPARE(f->service->accessToken(), newToken);
        // A message other than this one would mean that the late refusal had been treated as news
        // about the current session.
        QCOMPARE(f->service->message(), u"Signed in."_s);
        QCOMPARE(AuthenticationFixture::storedRefreshToken(), f->accounts.sessions().constLast().refreshToken);
    }

    // A refresh still out for a session that has ended cannot serve the
    // session signed in since: a 401 of the new session gets a refresh of its
    // own at once, and the old refresh's waiter still learns that it failed.
    void staleRefreshDoesNotHoldTheNewSessionsRefresh()
    {
        const auto gate = std::make_shared<AnswerGate>();
        QList<bool> results;
        startHeldRefresh(gate, results);
        if (QTest::currentTestFailed())
            return;

        f->service->signOut();
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        const QString signedInToken = f->service->accessToken();
        // Makes the new session need a refresh while the old one is still held at the backend.
        f->accounts.expireAccessTokens();
        f->backend.clearRequests();

        const auto reply = sendResource();
        // The gate is still closed here. If the new session waited for the old refresh, this would
        // time out.
        QTRY_COMPARE_WITH_TIMEOUT(reply->calls, 1, 10000);
        QCOMPARE(reply->status, 200);
        QCOMPARE(reply->object.value(u"owner"_s).toString(), accountId);
        // The held refresh was cleared from the record above, so the one request counted is the
        // new session's own. The route refuses only its first request, so this one succeeds.
        QCOMPARE(f->requestsTo(refreshPath).size(), 1);
        QVERIFY(f->service->authenticated());
        QVERIFY(f->service->accessToken() != signedInToken);

        // Remembered before the gate opens, to show that the old answer changes nothing when it
        // comes in.
        const QString refreshedToken = f->service->accessToken();
        gate->open();
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 10000);
        QCOMPARE(results.constFirst(), false);
        QVERIFY(f->service->authenticated());
        QCOMPARE(f->service->accessToken(), refreshedToken);
    }

    // A request of the other clients that left under one account and comes
    // back 401 after a sign-out and a new sign-in: sent again for the same
    // account, but never with another account's token.
    void unauthorisedAnswerAfterANewSignIn_data()
    {
        QTest::addColumn<bool>("sameAccount");
        QTest::addColumn<int>("status");
        // Counts how often the request goes out in total, the held first attempt included.
        QTest::addColumn<int>("sent");
        QTest::newRow("same account") << true << 200 << 2;
        QTest::newRow("another account") << false << 401 << 1;
    }

    void unauthorisedAnswerAfterANewSignIn()
    {
        QFETCH(bool, sameAccount);
        QFETCH(int, status);
        QFETCH(int, sent);
        const QString otherPassword = u"another password"_s;
        f->addAccount(u"other"_s, otherPassword);
        QVERIFY(f->signIn(u"ardent"_s, password, false));

        const QString heldPath = u"/api/v1/test/held"_s;
        const auto gate = std::make_shared<AnswerGate>();
        f->backend.addRoute("GET", heldPath,
                            [this, gate, first = std::make_shared<bool>(true)](const BackendDouble::Request &request) {
                                const AccountBackend::Account *owner = f->accounts.accountForBearer(request);
                                // The first request is refused although its token is valid, which
                                // stands in for a token that died on the way. A later one is
                                // refused only if its token belongs to no account.
                                if (std::exchange(*first, false) || !owner) {
                                    BackendDouble::Answer refused =
                                        BackendDouble::Answer::error(401, u"invalid_access_token"_s);
                                    refused.gate = gate;
                                    return refused;
                                }
                                return BackendDouble::Answer::json(
                                    200, QJsonDocument(QJsonObject{{u"owner"_s, owner->id}}).toJson());
                            });
        HttpRequestSpec spec;
        spec.path = heldPath;
        // The request is built with the token of the session that is about to end, as another
        // client of the service would do it.
        spec.bearerToken = f->service->accessToken();
        QObject context;
        int calls = 0;
        HttpResponse answer;
        AuthenticatedRequest::send(f->transport.get(), f->service.get(), spec, &context, [&](HttpResponse response) {
            ++calls;
            answer = response;
        });
        // The request must have left under the first session before that session is ended.
        QTRY_COMPARE_WITH_TIMEOUT(f->requestsTo(heldPath).size(), 1, 10000);

        f->service->signOut();
        QVERIFY(sameAccount ? f->signIn(u"ardent"_s, password, false) : f->signIn(u"other"_s, otherPassword, false));
        // Removes the first attempt from the record, which is why sent - 1 is compared below: 1
        // for the same account, 0 for another one.
        f->backend.clearRequests();
        gate->open();

        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
        QCOMPARE(answer.statusCode, status);
        if (sameAccount)
            QCOMPARE(QJsonDocument::fromJson(answer.body).object().value(u"owner"_s).toString(), accountId);
        QCOMPARE(f->requestsTo(heldPath).size(), sent - 1);
        // The service already holds a newer token, so a refresh is not needed in either case.
        QVERIFY(f->requestsTo(refreshPath).isEmpty());
        QVERIFY(f->service->authenticated());
        // For the other account the old 401 is passed on to its caller and must not disturb the
        // session that is signed in now.
        QCOMPARE(f->service->accountUsername(), sameAccount ? u"ardent"_s : u"other"_s);
    }

    void rememberedSessionSurvivesRestart()
    {
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        QCOMPARE(f->service->rememberedUsername(), u"ardent"_s);
        // The second round starts from the token that the first restore stored. It would fail if
        // the replaced token had been kept instead.
        for (int run = 0; run < 2; ++run) {
            f->restart();
            QCOMPARE(f->service->rememberedUsername(), u"ardent"_s);
            QCOMPARE(f->service->rememberedEmail(), u"ardent"_s);
            // The remembered name is available at once, but the question whether the user is
            // signed in stays open until the restore has ended.
            QVERIFY(!f->service->startupAuthenticationResolved());
            QSignalSpy changed(f->service.get(), &AuthenticationService::changed);
            QStringList messages;
            // Each restart creates a new service, so the connection has to be made again. It
            // records the message as it stood at each notification.
            connect(f->service.get(), &AuthenticationService::changed, this,
                    [&] { messages.append(f->service->message()); });

            f->service->restoreRememberedSession();
            // The busy state and its message are set before the call returns, so there is no
            // moment in which the service looks idle and signed out.
            QVERIFY(f->service->busy());
            QCOMPARE(f->service->message(), u"Restoring your session…"_s);
            QVERIFY(f->waitIdle());
            QVERIFY(f->service->authenticated());
            QVERIFY(f->service->startupAuthenticationResolved());
            QCOMPARE(f->service->message(), u"Welcome back."_s);
            QCOMPARE(f->service->accountUsername(), u"ardent"_s);
            QCOMPARE(f->service->accountStatus(), u"normal"_s);
            // Pins the exact notifications: two while the restore is under way, and one with the
            // final message. An additional one would fail the comparison.
            QCOMPARE(messages, (QStringList{u"Restoring your session…"_s, u"Restoring your session…"_s,
                                            u"Welcome back."_s}));
            // The new refresh token replaced the old one.
            QCOMPARE(AuthenticationFixture::storedRefreshToken(), f->accounts.sessions().constLast().refreshToken);
        }
        // Signed in already: nothing more is sent.
        const qsizetype refreshes = f->requestsTo(refreshPath).size();
        f->service->restoreRememberedSession();
        QVERIFY(roundTripThrough(*f->transport));
        QCOMPARE(f->requestsTo(refreshPath).size(), refreshes);
    }

    void restoreWithoutRememberedSession()
    {
        QSignalSpy changed(f->service.get(), &AuthenticationService::changed);
        f->service->restoreRememberedSession();
        // With nothing stored the decision falls inside the call, and it is announced exactly
        // once.
        QCOMPARE(changed.count(), 1);
        QVERIFY(f->service->startupAuthenticationResolved());
        QVERIFY(f->service->message().isEmpty());
        QVERIFY(!f->service->busy());
        QVERIFY(roundTripThrough(*f->transport));
        // The only request is the one roundTripThrough() makes itself, so the restore sent
        // nothing.
        QCOMPARE(f->requestPaths(), QStringList{QString::fromLatin1(sentinelPath)});
    }

    void restoreWithoutConfiguredTransport()
    {
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        // The transport does not accept this address and stays unconfigured, as the next line
        // checks. That differs from being offline, where a request is attempted and fails.
        f->restart(QUrl(u"http://192.0.2.1:8080"_s));
        QVERIFY(!f->transport->isConfigured());
        f->backend.clearRequests();
        f->service->restoreRememberedSession();
        QVERIFY(f->service->startupAuthenticationResolved());
        QVERIFY(!f->service->authenticated());
        QVERIFY(f->service->message().isEmpty());
        // Not being able to ask the backend is no reason to forget the session; a later run with a
        // working transport can still use it.
        QVERIFY(AuthenticationFixture::hasStoredSession());
        // Signing out locally still works and sends nothing.
        f->service->signOut();
        QCOMPARE(f->service->message(), u"Signed out."_s);
        // Nothing reaches the backend through an unconfigured transport: it
        // refuses every request before sending it. Calls queued behind the
        // sign-out run first, then nothing was sent.
        QVERIFY(flushQueuedCalls());
        QVERIFY(f->backend.requests().isEmpty());
    }

    void brokenRememberedSession_data()
    {
        // One row damages the sealed token and keeps the key; the other keeps the token and
        // replaces the key. Both must end the same way.
        QTest::addColumn<bool>("foreignKey");
        QTest::newRow("tampered blob") << false;
        QTest::newRow("foreign key") << true;
    }

    void brokenRememberedSession()
    {
        QFETCH(bool, foreignKey);
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        // The service and the store are destroyed before their files are changed underneath them,
        // so neither works on with what it has loaded.
        f->service.reset();
        f->store.reset();

        if (foreignKey) {
            const QString keyPath = Platform::ProtectedData::defaultKeyFilePath();
            QVERIFY(QFile::remove(keyPath));
            // O_EXCL makes the call fail if the file still exists, so the key is certain to be a
            // new file, and mode 0600 leaves it readable by the owner only.
            const int fd = ::open(QFile::encodeName(keyPath).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            QByteArray key(32, '\0');
            for (char &byte : key)
                byte = char(QRandomGenerator::global()->bounded(256));
            QCOMPARE(::write(fd, key.constData(), std::size_t(key.size())), ssize_t(key.size()));
            ::close(fd);
        } else {
            QSettings file(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s);
            QByteArray blob =
                QByteArray::fromBase64(file.value(u"authentication/protectedRefreshToken"_s).toByteArray());
            // Makes sure that the byte changed next, at index 20, exists.
            QVERIFY(blob.size() > 40);
            // An XOR with 1 changes a bit whatever the byte was, so the blob can never come out
            // unchanged.
            blob[20] = char(blob.at(20) ^ 0x01);
            file.setValue(u"authentication/protectedRefreshToken"_s, blob.toBase64());
            file.sync();
        }

        f->restart();
        f->backend.clearRequests();
        f->service->restoreRememberedSession();
        // No waiting here: the token is opened inside the call, so the failure is known as soon as
        // it returns.
        QCOMPARE(f->service->message(), u"Your remembered sign-in could not be restored. Please sign in again."_s);
        QVERIFY(f->service->startupAuthenticationResolved());
        QVERIFY(!f->service->authenticated());
        // A token that cannot be opened is useless in later runs too, so it is removed along with
        // the remembered name.
        QVERIFY(!AuthenticationFixture::hasStoredSession());
        QCOMPARE(f->service->rememberedUsername(), QString());
        QVERIFY(roundTripThrough(*f->transport));
        QVERIFY(f->requestsTo(refreshPath).isEmpty());
    }

    void unansweredRestoreKeepsTheSession_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::addColumn<BackendDouble::Answer>("answer");
        QTest::addColumn<QString>("message");
        // Sets a status and no error code of its own. The expected message is therefore the
        // general connection one, not the "internal error" text that failedRefresh expects for a
        // 503 with a code.
        BackendDouble::Answer fault;
        fault.status = 503;
        // The answer column is not used in this row, because the service is pointed at a port
        // where nothing listens.
        QTest::newRow("offline") << true << BackendDouble::Answer()
                                 << u"The launcher service could not be reached. Check your connection and try again."_s;
        QTest::newRow("server fault") << false << fault
                                      << u"The launcher service could not be reached. Check your connection and try again."_s;
        QTest::newRow("rate limited") << false << BackendDouble::Answer::error(429, u"rate_limited"_s)
                                      << u"Too many requests. Please wait a moment and try again."_s;
    }

    void unansweredRestoreKeepsTheSession()
    {
        QFETCH(bool, offline);
        QFETCH(BackendDouble::Answer, answer);
        QFETCH(QString, message);
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        const QString remembered = AuthenticationFixture::storedRefreshToken();

        if (offline) {
            // Listening lets the system pick a free port; closing it again gives an address on
            // this machine that should refuse connections.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            f->restart(QUrl(u"http://127.0.0.1:%1"_s.arg(port)));
        } else {
            f->backend.addRoute("POST", refreshPath, answer);
            f->restart();
        }
        f->service->restoreRememberedSession();
        QVERIFY(f->waitIdle());
        QVERIFY(!f->service->authenticated());
        QVERIFY(f->service->startupAuthenticationResolved());
        QCOMPARE(f->service->message(), message);
        // The same token as before, not merely some token: the failed attempt must leave the
        // stored session untouched.
        QCOMPARE(AuthenticationFixture::storedRefreshToken(), remembered);
        QCOMPARE(f->service->rememberedUsername(), u"ardent"_s);

        // Back online: the next run signs in from the kept session.
        f->backend.addRoute("POST", refreshPath, [this](const BackendDouble::Request &request) {
            const QString token = AuthenticationFixture::bodyOf(request).value(u"refreshToken"_s).toString();
            for (const AccountBackend::Session &session : f->accounts.sessions()) {
                if (session.refreshToken == token)
                    return BackendDouble::Answer::json(200, f->accounts.issueSession(session.accountId));
            }
            return BackendDouble::Answer::error(401, u"invalid_refresh_token"_s);
        });
        // Without an argument the fixture goes back to its own backend, also after the offline
        // row.
        f->restart();
        f->service->restoreRememberedSession();
        QVERIFY(f->waitIdle());
        QVERIFY(f->service->authenticated());
        QCOMPARE(f->service->message(), u"Welcome back."_s);
    }

    void refusedRestoreForgetsTheSession_data()
    {
        QTest::addColumn<bool>("revoked");
        QTest::addColumn<QString>("message");
        QTest::newRow("refresh token refused")
            << true << u"Your remembered session is invalid or expired. Please sign in again."_s;
        // The broken document is the one used in failedRefresh, but while restoring it is reported
        // as an expired session and not as an unknown error.
        QTest::newRow("2xx with a broken document")
            << false << u"Your remembered session expired. Please sign in again."_s;
    }

    void refusedRestoreForgetsTheSession()
    {
        QFETCH(bool, revoked);
        QFETCH(QString, message);
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        // One row lets the backend's normal route refuse a revoked token; the other answers with
        // success and a document that lacks its account and tokens.
        if (revoked)
            f->accounts.revokeSessions();
        else
            f->backend.addRoute("POST", refreshPath, BackendDouble::Answer::json(200, R"({"schemaVersion":1})"));

        f->restart();
        f->service->restoreRememberedSession();
        QVERIFY(f->waitIdle());
        QVERIFY(!f->service->authenticated());
        QVERIFY(f->service->startupAuthenticationResolved());
        QCOMPARE(f->service->message(), message);
        // In both rows the backend has spoken, so the session is forgotten and the next start will
        // not try it again.
        QVERIFY(!AuthenticationFixture::hasStoredSession());
    }

    // The settings file cannot be written (a folder stands in its place, so
    // not even root writes it): a session that is to be remembered is not
    // taken over; one that is not to be remembered is.
    void sessionThatCannotBeRemembered_data()
    {
        // Names the way by which the session reaches the service; the test function branches on
        // this text, so the two must match.
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("message");
        QTest::newRow("sign-in, remembered") << u"remembered sign-in"_s << false << u"Sign in failed."_s;
        QTest::newRow("sign-in, not remembered") << u"sign-in"_s << true << u"Signed in."_s;
        QTest::newRow("token refresh of a remembered session")
            << u"refresh"_s << false << u"Your sign-in could not be remembered."_s;
    }

    void sessionThatCannotBeRemembered()
    {
        QFETCH(QString, road);
        QFETCH(bool, signedIn);
        QFETCH(QString, message);
        // This road needs a remembered session to begin with, so it signs in while the file can
        // still be written.
        if (road == u"refresh"_s)
            QVERIFY(f->signIn(u"ardent"_s, password, true));
        // Asks QSettings for the path instead of building it, so the folder is put exactly where
        // the store will try to write.
        const QString iniPath =
            QSettings(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s).fileName();
        QFile::remove(iniPath);
        QVERIFY(QDir().mkpath(iniPath));
        // A failed check returns early, so the folder is removed by a guard. Left behind, it would
        // keep the following tests from storing a session.
        const auto restore = qScopeGuard([iniPath] { QDir(iniPath).removeRecursively(); });

        if (road == u"refresh"_s) {
            QList<bool> results;
            f->service->refreshAccessToken([&results](bool ok) { results.append(ok); });
            QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 15000);
            // The backend did issue a new session, but the waiter is told of a failure because the
            // service could not store it.
            QCOMPARE(results, QList<bool>{false});
        } else {
            f->service->signIn(u"ardent"_s, password, road == u"remembered sign-in"_s);
            // Waits only for the attempt to end. A failed sign-in is an expected result here, and
            // the comparisons below judge it.
            QVERIFY(f->waitIdle());
        }
        QCOMPARE(f->service->authenticated(), signedIn);
        QCOMPARE(f->service->accessToken().isEmpty(), !signedIn);
        QCOMPARE(f->service->message(), message);
        QVERIFY(!f->service->busy());
        // Holds even where the sign-in succeeded, since that one was not to be remembered.
        QCOMPARE(f->service->rememberedUsername(), QString());
    }

    void signOutForgetsAndRevokes()
    {
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        // Kept because the service clears its own copy on sign-out, while the revocation still has
        // to carry it.
        const QString token = f->service->accessToken();
        QCOMPARE(f->accounts.sessions().size(), 1);
        QSignalSpy changed(f->service.get(), &AuthenticationService::changed);

        f->service->signOut();
        // The local part is complete when signOut() returns, without waiting for the backend, so
        // these checks need no event loop.
        QCOMPARE(changed.count(), 1);
        QVERIFY(!f->service->authenticated());
        QCOMPARE(f->service->message(), u"Signed out."_s);
        QVERIFY(f->service->accessToken().isEmpty());
        QCOMPARE(f->service->accountStatus(), QString());
        QVERIFY(!AuthenticationFixture::hasStoredSession());
        QCOMPARE(f->service->rememberedUsername(), QString());

        QTRY_COMPARE_WITH_TIMEOUT(f->requestsTo(u"/api/v1/sessions/current"_s).size(), 1, 5000);
        const BackendDouble::Request revoke = f->requestsTo(u"/api/v1/sessions/current"_s).constFirst();
        QCOMPARE(revoke.method, QByteArray("DELETE"));
        // The token was already gone from the service when this request went out, so it must have
        // been taken along beforehand.
        QCOMPARE(bearerOf(revoke), token);
        // The request being recorded does not yet mean it took effect; the backend's own list of
        // sessions shows that it did.
        QTRY_VERIFY_WITH_TIMEOUT(f->accounts.sessions().isEmpty(), 5000);
    }

    void signOutWhileBusyIsIgnored()
    {
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        // Started on top of an existing session and not waited for, so the service is signed in
        // and busy at the same time.
        f->service->signIn(u"ardent"_s, password, true);
        QVERIFY(f->service->busy());
        QSignalSpy changed(f->service.get(), &AuthenticationService::changed);
        f->service->signOut();
        // Being ignored means no notification either, so nobody watching the service sees a
        // sign-out that did not happen.
        QCOMPARE(changed.count(), 0);
        QVERIFY(f->service->authenticated());
        QVERIFY(AuthenticationFixture::hasStoredSession());
        // Lets the pending sign-in finish before cleanup() takes the service apart.
        QVERIFY(f->waitIdle());
    }

    void frenchTexts()
    {
        // Qt keeps only a pointer to an installed translator, so this object has to live as long
        // as it is in use. If a check returns early, its destructor takes it out again.
        QTranslator translator;
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QCoreApplication::installTranslator(&translator);

        // The translator is already installed here, so the messages that follow are looked up in
        // French when they are made.
        QVERIFY(f->signIn(u"ardent"_s, password, true));
        f->restart();
        f->service->restoreRememberedSession();
        QCOMPARE(f->service->message(), u"Restauration de votre session…"_s);
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(), u"Bon retour parmi nous."_s);
        f->service->signOut();
        QCOMPARE(f->service->message(), u"Déconnecté."_s);

        QVERIFY(f->signIn(u"ardent"_s, password, true));
        // The second pass takes the failing road of refusedRestoreForgetsTheSession, to cover an
        // error text as well as the friendly ones.
        f->backend.addRoute("POST", refreshPath, BackendDouble::Answer::json(200, R"({"schemaVersion":1})"));
        f->restart();
        f->service->restoreRememberedSession();
        QVERIFY(f->waitIdle());
        QCOMPARE(f->service->message(), u"Votre session mémorisée a expiré. Veuillez vous reconnecter."_s);

        // Later tests in this process compare English messages, so the translation must not stay
        // installed.
        QCoreApplication::removeTranslator(&translator);
    }
};

// Supplies a main() with a QCoreApplication, which gives the event loop the waits need without a
// display. The class is defined in a .cpp file, so its moc output has to be included below.
QTEST_GUILESS_MAIN(AuthenticationSessionsTest)
#include "tst_authentication_sessions.moc"
