/*
 * Checks how LauncherContentClient turns its calls into HTTP requests and the answers into
 * signals, using a local backend double in place of the real service. A typical test signs in for
 * a token, registers the routes it needs, attaches signal spies, makes the call, then compares the
 * signals and the recorded requests. Spies have to exist before the call, because refused calls
 * emit before they return. The id passed to a call comes back in its signal, which ties the answer
 * to the call. A large group of tests covers 401 answers, where the client works with the
 * authentication service to refresh the token and resend.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <memory>

#include "accounts/AuthenticationFixture.h"
#include "accounts/UnauthorisedRetryTable.h"
#include "content/LauncherContentClient.h"
#include "core/HttpTransport.h"
#include "support/BackendDouble.h"
#include "support/EventOrder.h"

using namespace Qt::StringLiterals;

namespace {

// These two texts repeat the client's untranslated wording character for character, so a change of
// wording there has to be made here too.
const QString unknownError = u"An unknown error occurred. Please contact us."_s;
const QString sessionExpired = u"Your launcher session is invalid or expired. Please sign in again."_s;
// A valid market document without goods. Its balance of 40 is read back in
// unauthorisedIsRefreshedOnceAndResent, and answerFailures_data pads the same bytes up to the size
// cap.
const QByteArray emptyMarket =
    "{\"schemaVersion\":1,\"currency\":{\"code\":\"halvern-coins\",\"balance\":40,\"checkoutEnabled\":false,\"offers\":[]},\"items\":[]}";
const QByteArray emptyPolls = "{\"schemaVersion\":1,\"items\":[]}";
constexpr auto installationId = "3f1c2b7a-9d4e-4a61-8b2f-0c5d6e7f8a91";

// Builds the expected Authorization header value, so that tests can tell which token a particular
// request carried.
QByteArray bearer(const QString &token)
{
    return "Bearer " + token.toUtf8();
}

} // namespace

// QTest::addColumn and QFETCH carry the answer through the meta-type system, which needs this
// declaration. It has to stand at global scope, outside the unnamed namespace, and ahead of the
// first use.
Q_DECLARE_METATYPE(BackendDouble::Answer)

class LauncherContentClientTest : public QObject
{
    Q_OBJECT

private:
    // The fixture owns the transport and the authentication service that the client is given as
    // plain pointers, so it has to outlive the client. Declaring it first also gives that order if
    // the members are destroyed implicitly.
    std::unique_ptr<AuthenticationFixture> f;
    std::unique_ptr<LauncherContentClient> client;

    // The cast from Qt's 64-bit size type to int lets QCOMPARE take plain integer literals, since
    // it wants both sides to be of one type.
    int countTo(const QString &path) const { return int(f->requestsTo(path).size()); }

    // Creates the account, signs in and returns the access token the service then holds. The
    // sign-in leaves its own entries in the backend's request log, so tests that compare the whole
    // log call clearRequests() afterwards.
    QString signedInToken()
    {
        f->addAccount(u"mira"_s, u"correct horse"_s);
        // QVERIFY returns from the enclosing function without a value, which does not compile in a
        // function that returns a QString, so a failed sign-in aborts the run instead.
        if (!f->signIn(u"mira"_s, u"correct horse"_s, false))
            qFatal("sign-in failed");
        return f->service->accessToken();
    }

    // Registers the market behind the account backend's token check, so the answer depends on the
    // token sent: an expired one gets a 401, a current one gets emptyMarket. Tests that need a 401
    // whatever the token is use backend.addRoute with a fixed answer instead.
    void addMarketRoute()
    {
        f->accounts.addAuthenticatedRoute("GET", u"/api/v1/market"_s,
                                          [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                              return BackendDouble::Answer::json(200, emptyMarket);
                                          });
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again for each data row, so accounts,
    // routes, tokens and the request log do not carry over from one row to the next. A QVERIFY
    // that fails here keeps the test function from running.
    void init()
    {
        f = std::make_unique<AuthenticationFixture>();
        QVERIFY(f->start());
        client = std::make_unique<LauncherContentClient>(f->transport.get());
        // Without this link the client has no way to refresh a token; unauthorisedWithoutRetry
        // covers a client that was left unlinked.
        client->setAuthenticationService(f->service.get());
    }

    // The client goes first because it was given pointers to the transport and service that the
    // fixture owns.
    void cleanup()
    {
        client.reset();
        f.reset();
    }

    // Uses a backend and client of its own rather than the fixture's, because the base URL here
    // has the path prefix /edge/. The test covers the encoding of the query, the headers that must
    // not be sent and the resolving of the image address.
    void newsRequestAndDocument()
    {
        BackendDouble backend;
        QVERIFY(backend.listen());
        // The path starts with a slash, so it resolves against the root of the server and the
        // /edge/ prefix of the API is dropped. The imageUrl check below expects exactly that.
        const QString asset = u"/api/v1/news-assets/"_s + QString(64, u'f') + u".webp"_s;
        backend.addRoute("GET", u"/edge/api/v1/news"_s,
                         BackendDouble::Answer::json(200, QJsonDocument(QJsonObject{
                             {u"schemaVersion"_s, 1},
                             {u"items"_s, QJsonArray{QJsonObject{{u"id"_s, u"n1"_s}, {u"title"_s, u"Patch"_s}, {u"imageUrl"_s, asset}}}}}).toJson()));
        HttpTransport transport(backend.url(u"/edge/"_s), QString::fromLatin1(installationId));
        LauncherContentClient newsClient(&transport);
        QSignalSpy received(&newsClient, &LauncherContentClient::newsReceived);
        // The game id and locale hold characters that would change the query if sent as they are.
        // Encoded, & becomes %26, = becomes %3D, + becomes %2B and % becomes %25, so "fr-FR+%41"
        // is sent as "fr-FR%2B%2541" and the "&limit=9" part cannot add a second limit. The client
        // sends limit=3 itself.
        newsClient.fetchNews(u"varnoke&limit=9"_s, u"fr-FR+%41"_s, 77);
        QVERIFY(received.wait(10000));
        const BackendDouble::Request request = backend.requests().constFirst();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, u"/edge/api/v1/news"_s);
        QCOMPARE(request.encodedQuery, QByteArray("gameId=varnoke%26limit%3D9&locale=fr-FR%2B%2541&limit=3"));
        // News is fetched without a token, and a GET has no body, so neither header may appear.
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(!request.hasHeader("Content-Type"));
        // The signal hands back the game id as the caller passed it, not in its encoded form, and
        // the parsed item carries it too.
        QCOMPARE(received.at(0).at(0).toString(), u"varnoke&limit=9"_s);
        QCOMPARE(received.at(0).at(1).toULongLong(), 77ULL);
        const auto items = received.at(0).at(2).value<QList<LauncherNewsItem>>();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.constFirst().imageUrl, backend.url(asset).toString(QUrl::FullyEncoded));
        QCOMPARE(items.constFirst().gameId, u"varnoke&limit=9"_s);
    }

    // Each row pairs a backend answer with the text the user should see.
    void newsFailures_data()
    {
        QTest::addColumn<BackendDouble::Answer>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("news_not_found") << BackendDouble::Answer::error(404, u"news_not_found"_s)
                                        << u"The requested news content is no longer available."_s;
        // The version is the string "1" rather than the number 1, and that alone is enough to
        // reject the document.
        QTest::newRow("bad document") << BackendDouble::Answer::json(200, "{\"schemaVersion\":\"1\",\"items\":[]}") << unknownError;
        QTest::newRow("401 is not retried") << BackendDouble::Answer::error(401, u"invalid_access_token"_s) << sessionExpired;
        // The body is one byte more than 1024 * 1024. Blanks are not a JSON document either, but a
        // body that had been read would give unknownError; the "could not be reached" text shows
        // that the transfer failed on size before any parsing.
        QTest::newRow("too large") << BackendDouble::Answer::json(200, QByteArray(1048577, ' '))
                                   << u"The launcher service could not be reached. Check your connection and try again."_s;
    }

    // Signs in although news needs no token, so that a refresh and resend would be possible. The
    // final count of one request then proves that news leaves a 401 alone.
    void newsFailures()
    {
        QFETCH(BackendDouble::Answer, answer);
        QFETCH(QString, message);
        signedInToken();
        // Drops the sign-in traffic, otherwise the count at the end would include it.
        f->backend.clearRequests();
        f->backend.addRoute("GET", u"/api/v1/news"_s, answer);
        QSignalSpy failed(client.get(), &LauncherContentClient::newsRequestFailed);
        client->fetchNews(u"varnoke-2006"_s, u"en-GB"_s, 5);
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.at(0).at(0).toULongLong(), 5ULL);
        QCOMPARE(failed.at(0).at(1).toString(), message);
        QCOMPARE(f->backend.requests().size(), 1);
    }

    // A client whose transport has no base URL must still answer the call, and do so before the
    // call returns: the spies are read without the event loop running in between. The arguments
    // are well-formed, so the refusal comes from the transport alone.
    void refusedCallsAnswerSynchronously()
    {
        HttpTransport unconfigured;
        LauncherContentClient idle(&unconfigured);
        QVERIFY(!idle.isConfigured());
        QVERIFY(client->isConfigured());
        QSignalSpy news(&idle, &LauncherContentClient::newsRequestFailed);
        QSignalSpy market(&idle, &LauncherContentClient::marketRequestFailed);
        QSignalSpy checkout(&idle, &LauncherContentClient::marketCheckoutFailed);
        QSignalSpy polls(&idle, &LauncherContentClient::pollFetchFailed);
        QSignalSpy submission(&idle, &LauncherContentClient::pollSubmissionFailed);
        idle.fetchNews(u"g"_s, u"en"_s, 1);
        idle.fetchMarket(u"g"_s, u"en"_s, u"token"_s, 2);
        idle.createMarketCheckout(u"g"_s, u"o"_s, u"token"_s, 3);
        idle.fetchPolls(u"g"_s, u"en"_s, u"token"_s, 4);
        idle.submitPollResponse(u"poll"_s, {}, {}, u"token"_s, 5);
        QCOMPARE(news.size(), 1);
        QCOMPARE(news.at(0), (QList<QVariant>{1ULL, unknownError}));
        QCOMPARE(market.at(0), (QList<QVariant>{2ULL, u"The market is available after signing in."_s}));
        QCOMPARE(checkout.at(0), (QList<QVariant>{3ULL, u"The market is available after signing in."_s}));
        QCOMPARE(polls.at(0), (QList<QVariant>{4ULL, u"Polls are available after signing in."_s}));
        // pollSubmissionFailed puts the message before the id, the reverse of the other failure
        // signals here.
        QCOMPARE(submission.at(0), (QList<QVariant>{u"The poll response could not be prepared."_s, 5ULL}));
    }

    // Calls the configured client with arguments it must refuse by itself. The ids 1 to 11 run on
    // across the calls, so an entry in a spy can be traced back to the call that caused it.
    void refusedArguments()
    {
        QSignalSpy market(client.get(), &LauncherContentClient::marketRequestFailed);
        QSignalSpy characters(client.get(), &LauncherContentClient::marketCharactersFailed);
        QSignalSpy orders(client.get(), &LauncherContentClient::marketOrderFailed);
        QSignalSpy submission(client.get(), &LauncherContentClient::pollSubmissionFailed);
        client->fetchMarket(u"g"_s, u"en"_s, QString(), 1);
        client->fetchMarketCharacters(0, u"t"_s, 2);
        client->fetchMarketCharacters(3, QString(), 3);
        // The three numbers are game account, character and quantity, in that order. The six calls
        // break one argument at a time: character 0, quantity 0, quantity 10000, account 0, empty
        // item id and empty idempotency key.
        client->createMarketOrder(u"g"_s, u"item"_s, 1, 0, 1, u"key"_s, u"t"_s, 4);
        client->createMarketOrder(u"g"_s, u"item"_s, 1, 1, 0, u"key"_s, u"t"_s, 5);
        client->createMarketOrder(u"g"_s, u"item"_s, 1, 1, 10000, u"key"_s, u"t"_s, 6);
        client->createMarketOrder(u"g"_s, u"item"_s, 0, 1, 1, u"key"_s, u"t"_s, 7);
        client->createMarketOrder(u"g"_s, QString(), 1, 1, 1, u"key"_s, u"t"_s, 8);
        client->createMarketOrder(u"g"_s, u"item"_s, 1, 1, 1, QString(), u"t"_s, 9);
        // Poll and news ids become part of the request path, so an id with a capital letter or
        // with "/../" is refused instead of being sent. "poll-7" and "news-1" in requestShapes
        // show the accepted form.
        client->submitPollResponse(u"Poll"_s, {}, {}, u"t"_s, 10);
        client->submitPollResponse(u"poll/../x"_s, {}, {}, u"t"_s, 11);
        // A refused click has no failure signal to watch for, so the request log at the end of
        // this test is what covers these two calls.
        client->recordNewsClick(u"News"_s, u"t"_s);
        client->recordNewsClick(u"news"_s, QString());
        QCOMPARE(market.size(), 1);
        QCOMPARE(characters.size(), 2);
        QCOMPARE(characters.at(1), (QList<QVariant>{3ULL, u"Select a game account before choosing a character."_s}));
        QCOMPARE(orders.size(), 6);
        for (const QList<QVariant> &signal : std::as_const(orders)) {
            QCOMPARE(signal.at(1).toString(), u"Choose a character before buying this item."_s);
            // The third argument says whether the outcome of the order is unknown. Nothing was
            // sent here, so the order certainly was not placed and the flag is false.
            QCOMPARE(signal.at(2).toBool(), false);
        }
        // Ids 4 to 9 give six failures, so index 5 belongs to id 9, the call with the empty key.
        QCOMPARE(orders.at(5).at(0).toULongLong(), 9ULL);
        QCOMPARE(submission.size(), 2);
        QCOMPARE(submission.at(1).at(1).toULongLong(), 11ULL);
        // A request they sent would go out ahead of a later round trip
        // through the same transport.
        QVERIFY(roundTripThrough(*f->transport));
        QCOMPARE(f->requestPaths(), QStringList{QString::fromLatin1(sentinelPath)});
    }

    // Sends one request of each kind at once and compares bodies, queries and headers byte for
    // byte. The routes are fixed answers that do not look at the token, which is why the header is
    // compared here explicitly.
    void requestShapes()
    {
        const QString token = signedInToken();
        f->backend.clearRequests();
        f->backend.addRoute("POST", u"/api/v1/market/orders"_s,
                            BackendDouble::Answer::json(200, "{\"schemaVersion\":1,\"balance\":15,\"order\":{\"id\":\"o-1\",\"status\":\"delivered\"}}"));
        f->backend.addRoute("POST", u"/api/v1/market/checkouts"_s,
                            BackendDouble::Answer::json(200, "{\"schemaVersion\":1,\"checkoutUrl\":\"https://pay.example.com/s?x=1\"}"));
        // The braces match one path segment, so this route serves the poll-7 request below. The
        // pollId in the answer has to equal the submitted one; documentFailures covers a differing
        // id.
        f->backend.addRoute("POST", u"/api/v1/polls/{}/responses"_s,
                            BackendDouble::Answer::json(200, "{\"schemaVersion\":1,\"accepted\":true,\"pollId\":\"poll-7\"}"));
        // The list holds one character and the bare number 5. The client skips the entry that is
        // not an object and keeps the rest, so one character is expected.
        f->backend.addRoute("GET", u"/api/v1/market/characters"_s,
                            BackendDouble::Answer::json(200, "{\"schemaVersion\":1,\"characters\":[{\"characterId\":4,\"lobbySlot\":1,\"name\":\"Mira\",\"class\":2,\"level\":30},5]}"));
        // The click gets a 500 on purpose: its result is not reported through any signal, and the
        // other calls must complete regardless.
        f->backend.addRoute("POST", u"/api/v1/news/{}/clicks"_s, BackendDouble::Answer::json(500, "{}"));
        f->backend.addRoute("GET", u"/api/v1/polls"_s, BackendDouble::Answer::json(200, emptyPolls));
        QSignalSpy order(client.get(), &LauncherContentClient::marketOrderCreated);
        QSignalSpy checkout(client.get(), &LauncherContentClient::marketCheckoutCreated);
        QSignalSpy submitted(client.get(), &LauncherContentClient::pollSubmitted);
        QSignalSpy characters(client.get(), &LauncherContentClient::marketCharactersReceived);
        QSignalSpy polls(client.get(), &LauncherContentClient::pollsReceived);
        client->createMarketOrder(u"varnoke-2006"_s, u"potion"_s, 12, 4, 5, u"0e6f3c1a-1111-4a2b-9c3d-123456789abc"_s, token, 21);
        client->createMarketCheckout(u"varnoke-2006"_s, u"coins-500"_s, token, 22);
        client->submitPollResponse(u"poll-7"_s, {}, QString(), token, 25);
        client->fetchMarketCharacters(12, token, 23);
        client->fetchPolls(u"varnoke-2006"_s, u"de-DE"_s, token, 24);
        client->recordNewsClick(u"news-1"_s, token);
        // The backend logs a request before the client has read the answer, so six requests do not
        // mean that the signals are out yet. The waits that follow cover that gap.
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests().size(), 6, 10000);
        QTRY_COMPARE(polls.size(), 1);
        QTRY_COMPARE(characters.size(), 1);
        QTRY_COMPARE(submitted.size(), 1);
        QTRY_COMPARE(checkout.size(), 1);
        QTRY_COMPARE(order.size(), 1);
        // The arguments are the request id, the balance after the purchase and the order status,
        // the last two taken from the answer.
        QCOMPARE(order.at(0), (QList<QVariant>{21ULL, 15LL, u"delivered"_s}));
        QCOMPARE(checkout.at(0), (QList<QVariant>{22ULL, QUrl(u"https://pay.example.com/s?x=1"_s)}));
        QCOMPARE(submitted.at(0), (QList<QVariant>{u"poll-7"_s, 25ULL}));
        QCOMPARE(characters.at(0).at(1).value<QList<LauncherMarketCharacter>>(),
                 (QList<LauncherMarketCharacter>{{4, 1, u"Mira"_s, 2, 30}}));
        QCOMPARE(polls.at(0).at(0).toULongLong(), 24ULL);

        // Takes the first request logged for a path. constFirst() needs a non-empty list, which
        // the wait for six requests and the five signals has already ensured.
        const auto only = [this](const QString &path) { return f->requestsTo(path).constFirst(); };
        const BackendDouble::Request orderRequest = only(u"/api/v1/market/orders"_s);
        // QJsonObject keeps its keys sorted, so the compact body has one fixed byte order whatever
        // order the client inserts them in. The numbers 12, 4 and 5 from the call land in
        // gameAccountId, characterId and quantity.
        QCOMPARE(orderRequest.body, QByteArray("{\"characterId\":4,\"gameAccountId\":12,\"gameId\":\"varnoke-2006\",\"idempotencyKey\":\"0e6f3c1a-1111-4a2b-9c3d-123456789abc\",\"itemId\":\"potion\",\"quantity\":5}"));
        QCOMPARE(orderRequest.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(orderRequest.header("Authorization"), bearer(token));
        QCOMPARE(only(u"/api/v1/market/checkouts"_s).body, QByteArray("{\"gameId\":\"varnoke-2006\",\"offerId\":\"coins-500\"}"));
        // A null feedback string and an empty selection are still sent, as "" and [], rather than
        // left out.
        QCOMPARE(only(u"/api/v1/polls/poll-7/responses"_s).body, QByteArray("{\"feedback\":\"\",\"selectedOptionIds\":[]}"));
        QCOMPARE(only(u"/api/v1/market/characters"_s).encodedQuery, QByteArray("gameAccountId=12"));
        QCOMPARE(only(u"/api/v1/polls"_s).encodedQuery, QByteArray("gameId=varnoke-2006&locale=de-DE"));
        const BackendDouble::Request click = only(u"/api/v1/news/news-1/clicks"_s);
        QCOMPARE(click.method, QByteArray("POST"));
        // The click is a POST without a body, and therefore without a Content-Type.
        QVERIFY(click.body.isEmpty());
        QVERIFY(!click.hasHeader("Content-Type"));
        QCOMPARE(click.header("Authorization"), bearer(token));
    }

    // Answers with a success status that still have to be reported as failures, plus one refusal
    // with an error code. The order answer lacks the balance, the checkout address is http instead
    // of https, and the poll answer names poll-8 where poll-7 was submitted.
    void documentFailures()
    {
        const QString token = signedInToken();
        f->backend.addRoute("POST", u"/api/v1/market/orders"_s,
                            BackendDouble::Answer::json(200, "{\"schemaVersion\":1,\"order\":{\"id\":\"o-1\",\"status\":\"delivered\"}}"));
        f->backend.addRoute("POST", u"/api/v1/market/checkouts"_s,
                            BackendDouble::Answer::json(201, "{\"schemaVersion\":1,\"checkoutUrl\":\"http://pay.example.com/\"}"));
        f->backend.addRoute("POST", u"/api/v1/polls/{}/responses"_s,
                            BackendDouble::Answer::json(200, "{\"schemaVersion\":1,\"accepted\":true,\"pollId\":\"poll-8\"}"));
        f->backend.addRoute("GET", u"/api/v1/polls"_s, BackendDouble::Answer::error(409, u"poll_closed"_s));
        QSignalSpy order(client.get(), &LauncherContentClient::marketOrderFailed);
        QSignalSpy checkout(client.get(), &LauncherContentClient::marketCheckoutFailed);
        QSignalSpy submission(client.get(), &LauncherContentClient::pollSubmissionFailed);
        QSignalSpy polls(client.get(), &LauncherContentClient::pollFetchFailed);
        client->createMarketOrder(u"g"_s, u"potion"_s, 1, 1, 1, u"k"_s, token, 31);
        client->createMarketCheckout(u"g"_s, u"o"_s, token, 32);
        client->submitPollResponse(u"poll-7"_s, {u"a"_s, u"b"_s}, u"nice"_s, token, 34);
        client->fetchPolls(u"g"_s, u"en"_s, token, 33);
        // Summing the four spies makes the wait independent of the order in which the answers
        // arrive. The comparisons below then need one entry in each spy.
        QTRY_COMPARE_WITH_TIMEOUT(order.size() + checkout.size() + submission.size() + polls.size(), 4, 10000);
        // The flag is true because the backend answered 200: the order may well have been placed
        // even though the document could not be used.
        QCOMPARE(order.at(0), (QList<QVariant>{31ULL, unknownError, true}));
        QCOMPARE(checkout.at(0), (QList<QVariant>{32ULL, unknownError}));
        QCOMPARE(submission.at(0), (QList<QVariant>{unknownError, 34ULL}));
        QCOMPARE(polls.at(0), (QList<QVariant>{33ULL, u"This poll is closed."_s}));
        QCOMPARE(f->requestsTo(u"/api/v1/polls/poll-7/responses"_s).constFirst().body,
                 QByteArray("{\"feedback\":\"nice\",\"selectedOptionIds\":[\"a\",\"b\"]}"));
    }

    // The failure answers of the market, characters, checkout and poll fetches,
    // and the size each accepts: an answer of exactly the cap is read, one byte
    // more is a failed transfer.
    void answerFailures_data()
    {
        // An empty message marks a row that must succeed; answerFailures() branches on that.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<BackendDouble::Answer>("answer");
        QTest::addColumn<QString>("message");
        const QString unreachable = u"The launcher service could not be reached. Check your connection and try again."_s;
        QTest::newRow("market without items") << u"market"_s
            << BackendDouble::Answer::json(200, "{\"schemaVersion\":1,\"currency\":{\"code\":\"halvern-coins\",\"balance\":40,\"checkoutEnabled\":false,\"offers\":[]}}")
            << unknownError;
        QTest::newRow("characters refused") << u"characters"_s
            << BackendDouble::Answer::error(403, u"invalid_market_character"_s)
            << u"Select a valid character for this purchase."_s;
        QTest::newRow("characters not a list") << u"characters"_s
            << BackendDouble::Answer::json(200, "{\"schemaVersion\":1,\"characters\":{}}") << unknownError;
        QTest::newRow("characters of schema 2") << u"characters"_s
            << BackendDouble::Answer::json(200, "{\"schemaVersion\":2,\"characters\":[]}") << unknownError;
        QTest::newRow("checkout unavailable") << u"checkout"_s
            << BackendDouble::Answer::error(503, u"market_checkout_unavailable"_s)
            << u"Paid currency checkout is temporarily unavailable."_s;
        QTest::newRow("checkout offer gone") << u"checkout"_s
            << BackendDouble::Answer::error(404, u"currency_offer_not_found"_s)
            << u"This paid currency offer is no longer available."_s;
        QTest::newRow("polls of schema 2") << u"polls"_s
            << BackendDouble::Answer::json(200, "{\"schemaVersion\":2,\"items\":[]}") << unknownError;
        QTest::newRow("polls not JSON") << u"polls"_s << BackendDouble::Answer::json(200, "<html></html>") << unknownError;

        // One entry for each operation: a minimal document it accepts and the largest answer size
        // in bytes it reads. The name is a plain C string because addRow formats it with %s.
        struct Capped
        {
            const char *operation;
            QByteArray document;
            qsizetype cap;
        };
        const Capped capped[] = {
            {"market", emptyMarket, 262144},
            {"characters", "{\"schemaVersion\":1,\"characters\":[]}", 65536},
            {"checkout", "{\"schemaVersion\":1,\"checkoutUrl\":\"https://pay.example.com/s\"}", 65536},
            {"polls", emptyPolls, 262144},
        };
        for (const Capped &entry : capped) {
            // JSON allows white space after the document.
            const auto sized = [&entry](qsizetype size) {
                // Pads the document with blanks to exactly the wanted size, so it stays valid and
                // only its length differs. For characters the two rows are 65536 and 65537 bytes
                // long. The size must not be below that of the document, or the count of blanks
                // would be negative.
                return BackendDouble::Answer::json(200, entry.document + QByteArray(size - entry.document.size(), ' '));
            };
            const QString operation = QString::fromLatin1(entry.operation);
            QTest::addRow("%s at the cap", entry.operation) << operation << sized(entry.cap) << QString();
            QTest::addRow("%s over the cap", entry.operation) << operation << sized(entry.cap + 1) << unreachable;
        }
    }

    // Runs one operation against the row's answer. Route, spies and call differ by operation, so
    // each branch sets them up, and the checks after the branches are shared.
    void answerFailures()
    {
        QFETCH(QString, operation);
        QFETCH(BackendDouble::Answer, answer);
        QFETCH(QString, message);
        const QString token = signedInToken();
        // The signals to watch are known only once the row is read, so the spies are created
        // inside the branch, ahead of the call.
        std::unique_ptr<QSignalSpy> received;
        std::unique_ptr<QSignalSpy> failed;
        if (operation == u"market"_s) {
            f->backend.addRoute("GET", u"/api/v1/market"_s, answer);
            received = std::make_unique<QSignalSpy>(client.get(), &LauncherContentClient::marketReceived);
            failed = std::make_unique<QSignalSpy>(client.get(), &LauncherContentClient::marketRequestFailed);
            client->fetchMarket(u"varnoke-2006"_s, u"en"_s, token, 61);
        } else if (operation == u"characters"_s) {
            f->backend.addRoute("GET", u"/api/v1/market/characters"_s, answer);
            received = std::make_unique<QSignalSpy>(client.get(), &LauncherContentClient::marketCharactersReceived);
            failed = std::make_unique<QSignalSpy>(client.get(), &LauncherContentClient::marketCharactersFailed);
            client->fetchMarketCharacters(12, token, 61);
        } else if (operation == u"checkout"_s) {
            f->backend.addRoute("POST", u"/api/v1/market/checkouts"_s, answer);
            received = std::make_unique<QSignalSpy>(client.get(), &LauncherContentClient::marketCheckoutCreated);
            failed = std::make_unique<QSignalSpy>(client.get(), &LauncherContentClient::marketCheckoutFailed);
            client->createMarketCheckout(u"varnoke-2006"_s, u"coins-500"_s, token, 61);
        } else {
            f->backend.addRoute("GET", u"/api/v1/polls"_s, answer);
            received = std::make_unique<QSignalSpy>(client.get(), &LauncherContentClient::pollsReceived);
            failed = std::make_unique<QSignalSpy>(client.get(), &LauncherContentClient::pollFetchFailed);
            client->fetchPolls(u"varnoke-2006"_s, u"en"_s, token, 61);
        }
        // Waits for either outcome, so a row that ends the wrong way fails on the next check
        // instead of running into the timeout. The limit is generous because some rows transfer
        // hundreds of kilobytes.
        QTRY_COMPARE_WITH_TIMEOUT(received->size() + failed->size(), 1, 20000);
        if (message.isEmpty()) {
            QCOMPARE(received->size(), 1);
        } else {
            QCOMPARE(failed->size(), 1);
            QCOMPARE(failed->at(0), (QList<QVariant>{61ULL, message}));
        }
        // None of these answers is a 401, so the session has to survive them, the 403 row
        // included.
        QVERIFY(f->service->authenticated());
    }

    // Separates orders that were certainly refused from those that may have gone through. A 4xx
    // with an error code is a definite no. A dropped connection, a 5xx or a 200 that cannot be
    // read leaves open whether the order was placed, and the caller has to be told so.
    void orderOutcomeUnknown_data()
    {
        QTest::addColumn<BackendDouble::Answer>("answer");
        QTest::addColumn<bool>("outcomeUnknown");
        BackendDouble::Answer noAnswer;
        noAnswer.closeWithoutAnswer = true;
        QTest::newRow("no reply") << noAnswer << true;
        QTest::newRow("500") << BackendDouble::Answer::error(500, u"internal_error"_s) << true;
        QTest::newRow("503 without body") << BackendDouble::Answer::json(503, QByteArray()) << true;
        QTest::newRow("unreadable 2xx") << BackendDouble::Answer::json(200, "{\"schemaVersion\":1}") << true;
        QTest::newRow("409 refusal") << BackendDouble::Answer::error(409, u"insufficient_market_currency"_s) << false;
        QTest::newRow("400 refusal") << BackendDouble::Answer::error(400, u"invalid_market_order"_s) << false;
    }

    // The wording of the message is left unchecked here; what matters is the flag in the third
    // argument.
    void orderOutcomeUnknown()
    {
        QFETCH(BackendDouble::Answer, answer);
        QFETCH(bool, outcomeUnknown);
        const QString token = signedInToken();
        f->backend.addRoute("POST", u"/api/v1/market/orders"_s, answer);
        QSignalSpy failed(client.get(), &LauncherContentClient::marketOrderFailed);
        client->createMarketOrder(u"varnoke-2006"_s, u"potion"_s, 1, 1, 1, u"key"_s, token, 51);
        QVERIFY(failed.wait(20000));
        QCOMPARE(failed.at(0).at(0).toULongLong(), 51ULL);
        QCOMPARE(failed.at(0).at(2).toBool(), outcomeUnknown);
    }

    // The full path of a stale token: the market answers 401, the client has the service refresh,
    // then repeats the request with the new token. The caller sees one success under its own id
    // and nothing of the first answer.
    void unauthorisedIsRefreshedOnceAndResent()
    {
        const QString oldToken = signedInToken();
        addMarketRoute();
        // Expires the tokens on the backend side only. The service still holds oldToken, so the
        // client learns of the expiry from the 401.
        f->accounts.expireAccessTokens();
        f->backend.clearRequests();
        QSignalSpy received(client.get(), &LauncherContentClient::marketReceived);
        client->fetchMarket(u"varnoke-2006"_s, u"en"_s, oldToken, 41);
        QVERIFY(received.wait(10000));
        QCOMPARE(received.at(0).at(1).toULongLong(), 41ULL);
        QCOMPARE(received.at(0).at(2).value<LauncherMarketCurrency>().balance, 40);
        const QString newToken = f->service->accessToken();
        QVERIFY(newToken != oldToken);
        QCOMPARE(f->requestPaths(), (QStringList{u"/api/v1/market"_s, u"/api/v1/sessions/refresh"_s, u"/api/v1/market"_s}));
        const auto market = f->requestsTo(u"/api/v1/market"_s);
        QCOMPARE(market.at(0).header("Authorization"), bearer(oldToken));
        QCOMPARE(market.at(1).header("Authorization"), bearer(newToken));
        // The resend has to ask for the same thing, so the query must be identical and the token
        // alone may differ.
        QCOMPARE(market.at(1).encodedQuery, market.at(0).encodedQuery);
    }

    // The caller passes a token that the service has since replaced. After the 401 the client sees
    // that the service holds a different token and resends with that one, without spending another
    // refresh.
    void newerTokenIsUsedWithoutRefresh()
    {
        const QString oldToken = signedInToken();
        addMarketRoute();
        f->accounts.expireAccessTokens();
        bool refreshed = false;
        // The refresh is done ahead of the call and waited for, then wiped from the log, so a
        // refresh found later could come only from the client.
        f->service->refreshAccessToken([&refreshed](bool ok) { refreshed = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(refreshed, 10000);
        f->backend.clearRequests();
        QSignalSpy received(client.get(), &LauncherContentClient::marketReceived);
        client->fetchMarket(u"varnoke-2006"_s, u"en"_s, oldToken, 42);
        QVERIFY(received.wait(10000));
        QCOMPARE(f->requestPaths(), (QStringList{u"/api/v1/market"_s, u"/api/v1/market"_s}));
        QCOMPARE(f->requestsTo(u"/api/v1/market"_s).at(1).header("Authorization"), bearer(f->service->accessToken()));
    }

    // Two requests with the same stale token both get a 401. Whichever is handled second has to
    // join the running refresh or use its result, so the log shows one refresh and two requests on
    // each path.
    void concurrentUnauthorisedShareOneRefresh()
    {
        const QString oldToken = signedInToken();
        addMarketRoute();
        f->accounts.addAuthenticatedRoute("GET", u"/api/v1/polls"_s,
                                          [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                              return BackendDouble::Answer::json(200, emptyPolls);
                                          });
        f->accounts.expireAccessTokens();
        f->backend.clearRequests();
        QSignalSpy market(client.get(), &LauncherContentClient::marketReceived);
        QSignalSpy polls(client.get(), &LauncherContentClient::pollsReceived);
        client->fetchMarket(u"varnoke-2006"_s, u"en"_s, oldToken, 1);
        client->fetchPolls(u"varnoke-2006"_s, u"en"_s, oldToken, 2);
        QTRY_COMPARE_WITH_TIMEOUT(market.size() + polls.size(), 2, 10000);
        QCOMPARE(countTo(u"/api/v1/sessions/refresh"_s), 1);
        QCOMPARE(countTo(u"/api/v1/market"_s), 2);
        QCOMPARE(countTo(u"/api/v1/polls"_s), 2);
    }

    // The route refuses whatever token it gets, so the resend fails as well although the refresh
    // succeeded. The second 401 must end the matter: one failure, no further refresh, and the user
    // stays signed in.
    void unauthorisedResendIsReported()
    {
        const QString token = signedInToken();
        f->backend.addRoute("GET", u"/api/v1/market"_s, BackendDouble::Answer::error(401, u"invalid_access_token"_s));
        f->backend.clearRequests();
        QSignalSpy failed(client.get(), &LauncherContentClient::marketRequestFailed);
        client->fetchMarket(u"varnoke-2006"_s, u"en"_s, token, 43);
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.at(0), (QList<QVariant>{43ULL, sessionExpired}));
        // A second failure or a further resend would come ahead of a later
        // round trip through the same transport.
        QVERIFY(roundTripThrough(*f->transport));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(f->requestPaths(), (QStringList{u"/api/v1/market"_s, u"/api/v1/sessions/refresh"_s,
                                                 u"/api/v1/market"_s, QString::fromLatin1(sentinelPath)}));
        QVERIFY(f->service->authenticated());
    }

    // The sessions are revoked, so the refresh is refused and the service signs the user out. The
    // failure signal must come after that, so that a handler of it already finds the signed-out
    // state.
    void failedRefreshSignsOutBeforeTheFailure()
    {
        const QString token = signedInToken();
        f->backend.addRoute("GET", u"/api/v1/market"_s,
                            BackendDouble::Answer::error(401, u"invalid_access_token"_s, u"first answer"_s));
        f->accounts.revokeSessions();
        f->backend.clearRequests();
        QStringList events;
        connect(f->service.get(), &AuthenticationService::changed, this, [&] {
            // The service may emit changed more than once while signed out. Recording the first
            // keeps the event list at two entries.
            if (!f->service->authenticated() && !events.contains(u"signed out"_s))
                events.append(u"signed out"_s);
        });
        connect(client.get(), &LauncherContentClient::marketRequestFailed, this,
                [&](qulonglong, const QString &message) { events.append(message); });
        client->fetchMarket(u"varnoke-2006"_s, u"en"_s, token, 44);
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, 10000);
        QCOMPARE(events, (QStringList{u"signed out"_s, sessionExpired}));
        QCOMPARE(f->requestPaths(), (QStringList{u"/api/v1/market"_s, u"/api/v1/sessions/refresh"_s}));
    }

    // The 401 rule that the diagnostics upload shares, row for row.
    void unauthorisedRetryTable_data()
    {
        UnauthorisedRetryTable::addColumns();
        UnauthorisedRetryTable::addRows();
    }

    // Prepares the backend for the row's scenario, makes one market request and compares the
    // traffic, the outcome and the sign-in state with the row. The expected sequence comes from
    // the shared table, so a change to the rule there affects the other users of the table too.
    void unauthorisedRetryTable()
    {
        using UnauthorisedRetryTable::Scenario;
        QFETCH(int, scenario);
        QFETCH(QStringList, sequence);
        QFETCH(bool, succeeds);
        QFETCH(bool, signedInAfter);
        // Signs in by hand instead of through signedInToken(), because the NewerTokenHeld scenario
        // needs the account id.
        const QString accountId = f->addAccount(u"mira"_s, u"correct horse"_s);
        QVERIFY(f->signIn(u"mira"_s, u"correct horse"_s, false));
        const QString token = f->service->accessToken();
        switch (Scenario(scenario)) {
        case Scenario::StaleToken:
            addMarketRoute();
            f->accounts.expireAccessTokens();
            break;
        case Scenario::NewerTokenHeld:
            f->backend.addRoute("GET", u"/api/v1/market"_s,
                                UnauthorisedRetryTable::newerTokenThenAccept(
                                    *f, accountId, BackendDouble::Answer::json(200, emptyMarket)));
            break;
        case Scenario::UnauthorisedTwice:
            f->backend.addRoute("GET", u"/api/v1/market"_s, BackendDouble::Answer::error(401, u"invalid_access_token"_s));
            break;
        case Scenario::RefreshRefused:
            // Revoking the sessions is what sets this case apart from UnauthorisedTwice: there the
            // refresh works and the resend fails, here the refresh itself is refused.
            f->backend.addRoute("GET", u"/api/v1/market"_s, BackendDouble::Answer::error(401, u"invalid_access_token"_s));
            f->accounts.revokeSessions();
            break;
        }
        f->backend.clearRequests();
        QSignalSpy received(client.get(), &LauncherContentClient::marketReceived);
        QSignalSpy failed(client.get(), &LauncherContentClient::marketRequestFailed);
        client->fetchMarket(u"varnoke-2006"_s, u"en"_s, token, 46);
        QTRY_COMPARE_WITH_TIMEOUT(received.size() + failed.size(), 1, 10000);
        // The wait above ended with one signal in total, so zero received means that the one
        // signal was a failure.
        QCOMPARE(received.size(), succeeds ? 1 : 0);
        QStringList sent;
        for (const QString &path : f->requestPaths()) {
            // Translates paths into the neutral words of the shared table, which knows nothing of
            // the market. Other paths are skipped.
            if (path == u"/api/v1/market"_s)
                sent.append(u"request"_s);
            else if (path == u"/api/v1/sessions/refresh"_s)
                sent.append(u"refresh"_s);
        }
        QCOMPARE(sent, sequence);
        QCOMPARE(f->service->authenticated(), signedInAfter);
    }

    // The two situations in which a 401 cannot lead to a refresh: a linked service that is signed
    // out, and a signed-in service that the client was not given.
    void unauthorisedWithoutRetry_data()
    {
        QTest::addColumn<bool>("linkService");
        QTest::newRow("signed out") << true;
        QTest::newRow("no authentication service") << false;
    }

    void unauthorisedWithoutRetry()
    {
        QFETCH(bool, linkService);
        LauncherContentClient unlinked(f->transport.get());
        LauncherContentClient *subject = linkService ? client.get() : &unlinked;
        if (!linkService)
            signedInToken();
        // Confirms the premise of the row: signed out when the service is linked, signed in when
        // it is not. In the second row a refresh would have been possible, so its absence is down
        // to the absent link.
        QCOMPARE(f->service->authenticated(), !linkService);
        f->backend.addRoute("GET", u"/api/v1/polls"_s, BackendDouble::Answer::error(401, u"authentication_required"_s));
        f->backend.clearRequests();
        QSignalSpy failed(subject, &LauncherContentClient::pollFetchFailed);
        subject->fetchPolls(u"g"_s, u"en"_s, u"stale-token"_s, 45);
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.at(0), (QList<QVariant>{45ULL, sessionExpired}));
        // A refresh or resend would go out ahead of a later round trip
        // through the same transport.
        QVERIFY(roundTripThrough(*f->transport));
        QCOMPARE(f->requestPaths(), (QStringList{u"/api/v1/polls"_s, QString::fromLatin1(sentinelPath)}));
    }

    // Uses the unconfigured client again, because its refusals produce the texts at once and
    // without a backend.
    void frenchTexts()
    {
        QTranslator translator;
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QCoreApplication::installTranslator(&translator);
        HttpTransport unconfigured;
        LauncherContentClient idle(&unconfigured);
        QSignalSpy news(&idle, &LauncherContentClient::newsRequestFailed);
        QSignalSpy market(&idle, &LauncherContentClient::marketRequestFailed);
        QSignalSpy characters(&idle, &LauncherContentClient::marketCharactersFailed);
        QSignalSpy orders(&idle, &LauncherContentClient::marketOrderFailed);
        QSignalSpy polls(&idle, &LauncherContentClient::pollFetchFailed);
        QSignalSpy submission(&idle, &LauncherContentClient::pollSubmissionFailed);
        idle.fetchNews(u"g"_s, u"fr"_s, 1);
        idle.fetchMarket(u"g"_s, u"fr"_s, u"t"_s, 2);
        idle.fetchMarketCharacters(1, u"t"_s, 3);
        idle.createMarketOrder(u"g"_s, u"i"_s, 1, 1, 1, u"k"_s, u"t"_s, 4);
        idle.fetchPolls(u"g"_s, u"fr"_s, u"t"_s, 5);
        idle.submitPollResponse(u"p"_s, {}, {}, u"t"_s, 6);
        // The texts are translated when the signal is emitted, so the spies already hold French
        // strings and the translator can go before the comparisons. An early return from a failed
        // check then leaves nothing installed for the next test.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(news.at(0).at(1).toString(), u"Une erreur inconnue s’est produite. Veuillez nous contacter."_s);
        QCOMPARE(market.at(0).at(1).toString(), u"Le marché est disponible après connexion."_s);
        QCOMPARE(characters.at(0).at(1).toString(), u"Sélectionnez un compte de jeu avant de choisir un personnage."_s);
        QCOMPARE(orders.at(0).at(1).toString(), u"Choisissez un personnage avant d’acheter cet objet."_s);
        QCOMPARE(polls.at(0).at(1).toString(), u"Les sondages sont disponibles après connexion."_s);
        // This text has a straight apostrophe where the ones above use the typographic one. The
        // comparison is exact, so it has to match the translation file as it is.
        QCOMPARE(submission.at(0).at(0).toString(), u"La réponse au sondage n\'a pas pu être préparée."_s);
    }

    // Pins the names and declaration order of the client's signals. Method indexes follow from
    // that order, so adding, renaming or moving a signal has to be matched here.
    void signalOrder()
    {
        const QMetaObject &meta = LauncherContentClient::staticMetaObject;
        QStringList signatures;
        // Starting at methodOffset() leaves out what QObject declares. A default argument on a
        // signal would make moc list it again under the same name, and this comparison would fail
        // on that too.
        for (int index = meta.methodOffset(); index < meta.methodCount(); ++index) {
            if (meta.method(index).methodType() == QMetaMethod::Signal)
                signatures.append(QString::fromLatin1(meta.method(index).name()));
        }
        QCOMPARE(signatures, (QStringList{u"newsReceived"_s, u"newsRequestFailed"_s, u"marketReceived"_s,
                                          u"marketRequestFailed"_s, u"marketCheckoutCreated"_s, u"marketCheckoutFailed"_s,
                                          u"marketCharactersReceived"_s, u"marketCharactersFailed"_s,
                                          u"marketOrderCreated"_s, u"marketOrderFailed"_s, u"pollsReceived"_s,
                                          u"pollFetchFailed"_s, u"pollSubmitted"_s, u"pollSubmissionFailed"_s}));
    }
};

// Runs the tests on a QCoreApplication, which gives the network code and the waits their event
// loop without needing a display. The moc output is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(LauncherContentClientTest)
#include "tst_launcher_content_client.moc"
