#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTranslator>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <optional>

#include "core/HttpTransport.h"
#include "support/BackendDouble.h"
#include "support/EventOrder.h"

using namespace Qt::StringLiterals;

namespace {

const QString installationId = u"3f2c8a1e-5b7d-4c9e-8a2f-6d1b0e9c7a45"_s;
const QRegularExpression requestIdPattern(
    u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s);

// Collects the callbacks of one send.
struct Outcome
{
    int calls = 0;
    HttpResponse response;

    std::function<void(HttpResponse)> callback()
    {
        return [this](HttpResponse r) {
            ++calls;
            response = std::move(r);
        };
    }
};

HttpRequestSpec get(const QString &path)
{
    HttpRequestSpec spec;
    spec.path = path;
    return spec;
}

} // namespace

class HttpTransportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(backend.listen());
    }

    void init()
    {
        backend.clearRequests();
    }

    void identificationHeaders()
    {
        backend.addRoute("POST", u"/api/v1/echo"_s, BackendDouble::Answer::json(201, "{\"ok\":true}"));
        HttpTransport transport(backend.url(), installationId.toUpper());
        QVERIFY(transport.isConfigured());

        HttpRequestSpec spec = get(u"/api/v1/echo"_s);
        spec.method = "POST";
        spec.body = "{\"name\":\"value\"}";
        spec.contentType = "application/json";
        spec.bearerToken = u"token-\u00e9"_s;
        Outcome outcome;
        transport.send(spec, this, outcome.callback());
        QCOMPARE(outcome.calls, 0);
        QTRY_COMPARE(outcome.calls, 1);

        QCOMPARE(outcome.response.statusCode, 201);
        QCOMPARE(outcome.response.body, QByteArray("{\"ok\":true}"));
        QVERIFY(outcome.response.error.isEmpty());
        QCOMPARE(outcome.response.url, backend.url(u"/api/v1/echo"_s));

        QCOMPARE(backend.requests().size(), 1);
        const BackendDouble::Request request = backend.requests().constFirst();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, u"/api/v1/echo"_s);
        QCOMPARE(request.body, spec.body);
        QCOMPARE(request.header("User-Agent"), QByteArray("HalvernTarnwick/0.1.20"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("Halvern-Launcher-Version"), QByteArray("0.1.20"));
        QCOMPARE(request.header("Halvern-Platform"), QByteArray("windows"));
        QCOMPARE(request.header("Halvern-Architecture"), QByteArray("x86_64"));
        QCOMPARE(request.header("Halvern-Installation-Id"), installationId.toLatin1());
        QVERIFY(requestIdPattern.match(QString::fromLatin1(request.header("Halvern-Request-Id"))).hasMatch());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-\xc3\xa9"));
    }

    void requestIdsDifferAndOptionalHeadersStayAway()
    {
        backend.addRoute("GET", u"/api/v1/status"_s, BackendDouble::Answer::json(200, "{}"));
        HttpTransport transport(backend.url(), installationId);
        Outcome first, second;
        transport.send(get(u"/api/v1/status"_s), this, first.callback());
        transport.send(get(u"/api/v1/status"_s), this, second.callback());
        QTRY_COMPARE(first.calls + second.calls, 2);

        const auto requests = backend.requests();
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests[0].header("Halvern-Request-Id") != requests[1].header("Halvern-Request-Id"));
        QCOMPARE(requests[0].header("Halvern-Installation-Id"), requests[1].header("Halvern-Installation-Id"));
        for (const auto &request : requests) {
            QVERIFY(!request.hasHeader("Authorization"));
            QVERIFY(!request.hasHeader("Content-Type"));
        }
    }

    void invalidInstallationIdIsReplacedForThisRun()
    {
        backend.addRoute("GET", u"/api/v1/status"_s, BackendDouble::Answer::json(200, "{}"));
        // A version-1 UUID is not accepted.
        const QString given = u"3f2c8a1e-5b7d-1c9e-8a2f-6d1b0e9c7a45"_s;
        HttpTransport transport(backend.url(), given);
        QVERIFY(transport.isConfigured());
        Outcome outcome;
        transport.send(get(u"/api/v1/status"_s), this, outcome.callback());
        QTRY_COMPARE(outcome.calls, 1);
        const QString sent = QString::fromLatin1(backend.requests().constFirst().header("Halvern-Installation-Id"));
        QVERIFY(requestIdPattern.match(sent).hasMatch());
        QVERIFY(sent != given);
    }

    void urlPolicy_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loopbackHttp");
        QTest::addColumn<bool>("allowed");

        QTest::newRow("https") << u"https://cdn.example.com/a.bin"_s << false << true;
        QTest::newRow("https upper-case scheme") << u"HTTPS://cdn.example.com/a.bin"_s << false << true;
        QTest::newRow("https any port") << u"https://cdn.example.com:8443/a"_s << false << true;
        QTest::newRow("https user info") << u"https://user@cdn.example.com/a"_s << false << false;
        QTest::newRow("https user and password") << u"https://u:p@cdn.example.com/a"_s << true << false;
        QTest::newRow("https no host") << u"https:///a.bin"_s << true << false;
        QTest::newRow("http 127.0.0.1") << u"http://127.0.0.1:8080/a"_s << true << true;
        QTest::newRow("http 127.0.0.1 not allowed") << u"http://127.0.0.1:8080/a"_s << false << false;
        QTest::newRow("http localhost") << u"http://LocalHost/a"_s << true << true;
        QTest::newRow("http ::1") << u"http://[::1]:9000/a"_s << true << true;
        QTest::newRow("http 127.0.0.2") << u"http://127.0.0.2/a"_s << true << false;
        QTest::newRow("http other host") << u"http://cdn.example.com/a"_s << true << false;
        QTest::newRow("ftp") << u"ftp://cdn.example.com/a"_s << true << false;
        QTest::newRow("file") << u"file:///etc/passwd"_s << true << false;
        QTest::newRow("empty") << QString() << true << false;
    }

    void urlPolicy()
    {
        QFETCH(QString, url);
        QFETCH(bool, loopbackHttp);
        QFETCH(bool, allowed);
        QCOMPARE(HttpTransport::isAllowedUrl(QUrl(url), loopbackHttp), allowed);
    }

    void loopbackHosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("localhost") << u"localhost"_s << true;
        QTest::newRow("padded upper case") << u" LOCALHOST "_s << true;
        QTest::newRow("127.0.0.1") << u"127.0.0.1"_s << true;
        QTest::newRow("::1") << u"::1"_s << true;
        QTest::newRow("[::1]") << u"[::1]"_s << false;
        QTest::newRow("127.0.0.2") << u"127.0.0.2"_s << false;
        QTest::newRow("localhost.example") << u"localhost.example"_s << false;
    }

    void loopbackHosts()
    {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(HttpTransport::isLoopbackHost(host), loopback);
    }

    void baseUrlPolicy_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<bool>("configured");
        QTest::newRow("https") << u"https://api.example.com"_s << true;
        QTest::newRow("http localhost 8080") << u"http://localhost:8080"_s << true;
        QTest::newRow("http ::1") << u"http://[::1]:8080"_s << true;
        QTest::newRow("http 127.0.0.2") << u"http://127.0.0.2:8080"_s << false;
        QTest::newRow("http other host") << u"http://api.example.com"_s << false;
        QTest::newRow("https user info") << u"https://user:secret@api.example.com"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void baseUrlPolicy()
    {
        QFETCH(QString, baseUrl);
        QFETCH(bool, configured);
        HttpTransport transport{QUrl(baseUrl), installationId};
        QCOMPARE(transport.isConfigured(), configured);
        QCOMPARE(transport.baseUrl(), configured ? QUrl(baseUrl) : QUrl());
    }

    void defaultConstructedIsNotConfigured()
    {
        HttpTransport transport;
        QVERIFY(!transport.isConfigured());
        Outcome outcome;
        transport.send(get(u"/api/v1/status"_s), this, outcome.callback());
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.response.error, u"The launcher request is invalid."_s);
    }

    void refusedSynchronously_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<bool>("nullContext");

        const QString base = u"http://localhost:8080"_s;
        QTest::newRow("path without slash") << base << u"api/v1/news"_s << QString() << 10000 << 1024LL << false;
        QTest::newRow("empty path") << base << QString() << QString() << 10000 << 1024LL << false;
        QTest::newRow("not configured") << u"http://api.example.com"_s << u"/api/v1/news"_s << QString() << 10000
                                        << 1024LL << false;
        QTest::newRow("other host") << base << u"/api/v1/news"_s << u"http://127.0.0.1:8080/x"_s << 10000 << 1024LL
                                    << false;
        QTest::newRow("other port") << base << u"/api/v1/news"_s << u"http://localhost:8081/x"_s << 10000 << 1024LL
                                    << false;
        QTest::newRow("other scheme") << base << QString() << u"https://localhost:8080/x"_s << 10000 << 1024LL
                                      << false;
        QTest::newRow("user info") << base << QString() << u"http://user@localhost:8080/x"_s << 10000 << 1024LL
                                   << false;
        QTest::newRow("explicit default port") << u"http://localhost"_s << QString() << u"http://localhost:80/x"_s
                                               << 10000 << 1024LL << false;
        QTest::newRow("omitted port against explicit") << u"https://api.example.com:443"_s << QString()
                                                       << u"https://api.example.com/x"_s << 10000 << 1024LL << false;
        QTest::newRow("time-out 0") << base << u"/api/v1/news"_s << QString() << 0 << 1024LL << false;
        QTest::newRow("negative time-out") << base << u"/api/v1/news"_s << QString() << -5 << 1024LL << false;
        QTest::newRow("negative cap") << base << u"/api/v1/news"_s << QString() << 10000 << -1LL << false;
        QTest::newRow("null context") << base << u"/api/v1/news"_s << QString() << 10000 << 1024LL << true;
    }

    void refusedSynchronously()
    {
        QFETCH(QString, baseUrl);
        QFETCH(QString, path);
        QFETCH(QString, url);
        QFETCH(int, timeoutMs);
        QFETCH(qint64, maxBytes);
        QFETCH(bool, nullContext);

        HttpTransport transport{QUrl(baseUrl), installationId};
        HttpRequestSpec spec;
        spec.path = path;
        spec.url = QUrl(url);
        spec.timeoutMs = timeoutMs;
        spec.maxResponseBytes = maxBytes;
        Outcome outcome;
        transport.send(spec, nullContext ? nullptr : this, outcome.callback());
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.response.statusCode, 0);
        QVERIFY(outcome.response.body.isEmpty());
        QCOMPARE(outcome.response.error, u"The launcher request is invalid."_s);
        QVERIFY(outcome.response.url.isEmpty());
    }

    void sameOriginAbsoluteUrlIsSent()
    {
        backend.addRoute("GET", u"/api/v1/absolute"_s, BackendDouble::Answer::json(200, "{}"));
        HttpTransport transport(backend.url(), installationId);
        HttpRequestSpec spec;
        spec.path = u"unused-when-url-is-set"_s;
        spec.url = backend.url(u"/api/v1/absolute"_s);
        spec.url.setQuery(u"x=1"_s);
        Outcome outcome;
        transport.send(spec, this, outcome.callback());
        QCOMPARE(outcome.calls, 0);
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(outcome.response.statusCode, 200);
        QCOMPARE(backend.requests().constFirst().path, u"/api/v1/absolute"_s);
        QCOMPARE(backend.requests().constFirst().encodedQuery, QByteArray("x=1"));
    }

    void basePathPrefix()
    {
        backend.addRoute("GET", u"/backend/api/v1/status"_s, BackendDouble::Answer::json(200, "{}"));
        HttpTransport transport(backend.url(u"/backend/"_s), installationId);
        Outcome outcome;
        transport.send(get(u"/api/v1/status"_s), this, outcome.callback());
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(outcome.response.statusCode, 200);
        QCOMPARE(backend.requests().constFirst().encodedPath, QByteArray("/backend/api/v1/status"));
    }

    void pathCharactersStandForThemselves()
    {
        backend.addRoute("GET", u"/api/v1/{}"_s, BackendDouble::Answer::json(200, "{}"));
        HttpTransport transport(backend.url(), installationId);
        Outcome outcome;
        transport.send(get(u"/api/v1/50%41 x"_s), this, outcome.callback());
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(backend.requests().constFirst().encodedPath, QByteArray("/api/v1/50%2541%20x"));
        QCOMPARE(backend.requests().constFirst().captures, QStringList{u"50%41 x"_s});
    }

    void sizeCap_data()
    {
        QTest::addColumn<qint64>("bodySize");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("exactly the cap") << 65536LL << 65536LL << true;
        QTest::newRow("one byte over") << 65537LL << 65536LL << false;
        QTest::newRow("large answer, small cap") << 4194304LL << 1024LL << false;
        QTest::newRow("cap 0, empty body") << 0LL << 0LL << true;
        QTest::newRow("cap 0, one byte") << 1LL << 0LL << false;
        QTest::newRow("default cap exactly") << 1048576LL << 1048576LL << true;
        QTest::newRow("default cap plus one") << 1048577LL << 1048576LL << false;
    }

    void sizeCap()
    {
        QFETCH(qint64, bodySize);
        QFETCH(qint64, maxBytes);
        QFETCH(bool, delivered);
        const QByteArray body(bodySize, 'x');
        backend.addRoute("GET", u"/api/v1/sized"_s, BackendDouble::Answer::json(200, body));
        HttpTransport transport(backend.url(), installationId);
        HttpRequestSpec spec = get(u"/api/v1/sized"_s);
        spec.maxResponseBytes = maxBytes;
        Outcome outcome;
        transport.send(spec, this, outcome.callback());
        QTRY_COMPARE(outcome.calls, 1);
        if (delivered) {
            QCOMPARE(outcome.response.statusCode, 200);
            QCOMPARE(outcome.response.body, body);
            QVERIFY(outcome.response.error.isEmpty());
        } else {
            QCOMPARE(outcome.response.statusCode, 0);
            QVERIFY(outcome.response.body.isEmpty());
            QCOMPARE(outcome.response.error, u"Launcher backend response exceeded its size limit."_s);
            QCOMPARE(outcome.response.url, backend.url(u"/api/v1/sized"_s));
        }
        // A second callback would come ahead of a later round trip's.
        QVERIFY(roundTripThrough(transport));
        QCOMPARE(outcome.calls, 1);
    }

    void oversizedAnswerIsCutWhileArriving()
    {
        // The whole body would take about 50 s to drip; the cap has to stop
        // it as soon as it is passed.
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, QByteArray(5 * 1024 * 1024, 'y'));
        answer.dripBytes = 1024;
        answer.dripIntervalMs = 10;
        backend.addRoute("GET", u"/api/v1/endless"_s, answer);
        HttpTransport transport(backend.url(), installationId);
        HttpRequestSpec spec = get(u"/api/v1/endless"_s);
        spec.maxResponseBytes = 4096;
        Outcome outcome;
        transport.send(spec, this, outcome.callback());
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 10000);
        QCOMPARE(outcome.response.error, u"Launcher backend response exceeded its size limit."_s);
        QVERIFY(outcome.response.body.isEmpty());
    }

    void stalledTransferTimesOut()
    {
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, "{}");
        // The answer would come long after the test.
        answer.delayMs = 120000;
        backend.addRoute("GET", u"/api/v1/slow"_s, answer);
        HttpTransport transport(backend.url(), installationId);
        HttpRequestSpec spec = get(u"/api/v1/slow"_s);
        spec.timeoutMs = 200;
        Outcome outcome;
        transport.send(spec, this, outcome.callback());
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 20000);
        QCOMPARE(outcome.response.statusCode, 0);
        QVERIFY(outcome.response.error.startsWith(u"Launcher backend request failed: "_s));
    }

    void movingTransferOutlastsItsTimeout()
    {
        // The limit is on stalls, not on the whole exchange: the answer takes
        // 1.5 s but never stands still for long. The limit leaves room for a
        // loaded machine that runs this process late.
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, QByteArray(10, 'z'));
        answer.dripBytes = 1;
        answer.dripIntervalMs = 150;
        backend.addRoute("GET", u"/api/v1/drip"_s, answer);
        HttpTransport transport(backend.url(), installationId);
        HttpRequestSpec spec = get(u"/api/v1/drip"_s);
        spec.timeoutMs = 1200;
        Outcome outcome;
        transport.send(spec, this, outcome.callback());
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 20000);
        QVERIFY2(outcome.response.error.isEmpty(), qPrintable(outcome.response.error));
        QCOMPARE(outcome.response.body, QByteArray(10, 'z'));
    }

    void truncatedBodyIsAFailure()
    {
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, QByteArray(1000, 'a'));
        answer.closeAfterBodyBytes = 100;
        backend.addRoute("GET", u"/api/v1/cut"_s, answer);
        HttpTransport transport(backend.url(), installationId);
        Outcome outcome;
        transport.send(get(u"/api/v1/cut"_s), this, outcome.callback());
        QTRY_COMPARE(outcome.calls, 1);
        QVERIFY(outcome.response.error.startsWith(u"Launcher backend request failed: "_s));
        QVERIFY(outcome.response.body.size() <= 100);
    }

    void connectionDroppedWithoutAnswer_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("https");
        // Whether the request reaches the server exactly once.
        QTest::addColumn<bool>("once");
        // The network layer may send a GET again on a new connection, which
        // changes nothing on the server.
        QTest::newRow("GET") << QByteArray("GET") << QByteArray() << false << false;
        QTest::newRow("POST with a body") << QByteArray("POST") << QByteArray("{\"username\":\"Rowan\"}") << false
                                          << true;
        QTest::newRow("POST without a body") << QByteArray("POST") << QByteArray() << false << true;
        QTest::newRow("POST with a body, TLS") << QByteArray("POST") << QByteArray("{\"username\":\"Rowan\"}")
                                               << true << true;
    }

    void connectionDroppedWithoutAnswer()
    {
        // The server takes the request and closes the connection: it may
        // well have carried the request out. A POST is not sent again
        // behind the caller's back (the network layer would, twice over).
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(bool, https);
        QFETCH(bool, once);
        BackendDouble secured;
        if (https) {
            secured.enableHttps();
            QVERIFY(secured.listen());
        }
        BackendDouble &server = https ? secured : backend;
        BackendDouble::Answer answer;
        answer.closeWithoutAnswer = true;
        server.addRoute(method, u"/api/v1/hangup"_s, answer);
        HttpTransport transport(server.url(), installationId);
        HttpRequestSpec spec = get(u"/api/v1/hangup"_s);
        spec.method = method;
        spec.body = body;
        Outcome outcome;
        transport.send(spec, this, outcome.callback());
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(outcome.response.statusCode, 0);
        QVERIFY(outcome.response.body.isEmpty());
        QVERIFY(outcome.response.error.startsWith(u"Launcher backend request failed: "_s));

        if (!once)
            return;
        QVERIFY(roundTripThrough(transport));
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.constFirst().method, method);
        QCOMPARE(requests.constFirst().body, body);
        QCOMPARE(requests.constLast().path, QString::fromLatin1(sentinelPath));
    }

    void errorStatusBodyIsDelivered_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("401") << 401;
        QTest::newRow("500") << 500;
    }

    void errorStatusBodyIsDelivered()
    {
        QFETCH(int, status);
        const BackendDouble::Answer answer = BackendDouble::Answer::error(status, u"not_found"_s, u"gone"_s);
        backend.addRoute("GET", u"/api/v1/missing"_s, answer);
        HttpTransport transport(backend.url(), installationId);
        Outcome outcome;
        transport.send(get(u"/api/v1/missing"_s), this, outcome.callback());
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(outcome.response.statusCode, status);
        QCOMPARE(outcome.response.body, answer.body);
        QVERIFY(outcome.response.error.startsWith(u"Launcher backend request failed: "_s));
        QCOMPARE(outcome.response.url, backend.url(u"/api/v1/missing"_s));
    }

    void connectionRefused()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        QUrl base = backend.url();
        base.setPort(closed.serverPort());
        closed.close();
        HttpTransport transport(base, installationId);
        Outcome outcome;
        transport.send(get(u"/api/v1/status"_s), this, outcome.callback());
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(outcome.response.statusCode, 0);
        QVERIFY(outcome.response.error.startsWith(u"Launcher backend request failed: "_s));
    }

    void destroyedContextGetsNoCallback()
    {
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, "{}");
        answer.delayMs = 150;
        backend.addRoute("GET", u"/api/v1/late"_s, answer);
        HttpTransport transport(backend.url(), installationId);
        auto context = std::make_unique<QObject>();
        Outcome orphan, witness;
        transport.send(get(u"/api/v1/late"_s), context.get(), orphan.callback());
        QTRY_COMPARE(backend.requests().size(), 1);
        context.reset();
        // A request sent afterwards with a living context is answered after
        // the first one would have been: its answer is held as long, from a
        // later start, and comes back through the same transport.
        transport.send(get(u"/api/v1/late"_s), this, witness.callback());
        QTRY_COMPARE(witness.calls, 1);
        QCOMPARE(orphan.calls, 0);
    }

    void crossOriginRedirectIsRefused_data()
    {
        QTest::addColumn<QString>("elsewhereAddress");
        QTest::newRow("same host, other port") << u"127.0.0.1"_s;
        QTest::newRow("other loopback host") << u"127.0.0.2"_s;
    }

    void crossOriginRedirectIsRefused()
    {
        QFETCH(QString, elsewhereAddress);
        BackendDouble elsewhere;
        QVERIFY(elsewhere.listen(QHostAddress(elsewhereAddress)));
        elsewhere.addRoute("GET", u"/landing"_s, BackendDouble::Answer::json(200, "{\"from\":\"elsewhere\"}"));
        backend.addRoute("GET", u"/api/v1/moved"_s,
                         BackendDouble::Answer::redirect(elsewhere.url(u"/landing"_s), 307));

        HttpTransport transport(backend.url(), installationId);
        HttpRequestSpec spec = get(u"/api/v1/moved"_s);
        spec.bearerToken = u"secret-access-token"_s;
        Outcome outcome;
        transport.send(spec, this, outcome.callback());
        QTRY_COMPARE(outcome.calls, 1);

        // Anything that had been sent to the other origin went out ahead of
        // a later round trip through the same transport.
        QVERIFY(roundTripThrough(transport));
        for (const auto &request : elsewhere.requests()) {
            QVERIFY(!request.header("Authorization").contains("secret-access-token"));
            QVERIFY(!request.hasHeader("Halvern-Installation-Id"));
        }
        QCOMPARE(elsewhere.requests().size(), 0);
        QCOMPARE(backend.requests().size(), 2);
        QCOMPARE(backend.requests().constLast().path, QString::fromLatin1(sentinelPath));
        QVERIFY(outcome.response.error.startsWith(u"Launcher backend request failed: "_s));
        QVERIFY(!outcome.response.body.contains("elsewhere"));
    }

    void sameOriginRedirectIsFollowed_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("followedWith");
        QTest::addColumn<QByteArray>("bodyFollowing");
        QTest::newRow("GET, 302") << QByteArray("GET") << 302 << QByteArray() << QByteArray("GET") << QByteArray();
        // These two keep the method and the body: the body is read again.
        QTest::newRow("POST, 307") << QByteArray("POST") << 307 << QByteArray("{\"a\":1}") << QByteArray("POST")
                                   << QByteArray("{\"a\":1}");
        QTest::newRow("POST, 308") << QByteArray("POST") << 308 << QByteArray("{\"a\":1}") << QByteArray("POST")
                                   << QByteArray("{\"a\":1}");
    }

    void sameOriginRedirectIsFollowed()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, followedWith);
        QFETCH(QByteArray, bodyFollowing);
        backend.addRoute(method, u"/api/v1/old"_s,
                         BackendDouble::Answer::redirect(backend.url(u"/api/v1/new"_s), status));
        backend.addRoute(followedWith, u"/api/v1/new"_s, BackendDouble::Answer::json(200, "{\"new\":1}"));
        HttpTransport transport(backend.url(), installationId);
        HttpRequestSpec spec = get(u"/api/v1/old"_s);
        spec.method = method;
        spec.body = body;
        Outcome outcome;
        transport.send(spec, this, outcome.callback());
        QTRY_COMPARE(outcome.calls, 1);
        QVERIFY2(outcome.response.error.isEmpty(), qPrintable(outcome.response.error));
        QCOMPARE(outcome.response.statusCode, 200);
        QCOMPARE(outcome.response.body, QByteArray("{\"new\":1}"));
        QCOMPARE(outcome.response.url, backend.url(u"/api/v1/new"_s));
        QCOMPARE(backend.requests().size(), 2);
        QCOMPARE(backend.requests().at(1).method, followedWith);
        QCOMPARE(backend.requests().at(1).body, bodyFollowing);
        QCOMPARE(backend.requests().at(1).header("Halvern-Installation-Id"), installationId.toLatin1());
    }

    void frenchTexts()
    {
        QTranslator translator;
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QCoreApplication::installTranslator(&translator);
        auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

        backend.addRoute("GET", u"/api/v1/missing"_s, BackendDouble::Answer::error(404, u"not_found"_s));
        backend.addRoute("GET", u"/api/v1/big"_s, BackendDouble::Answer::json(200, QByteArray(20, 'x')));
        HttpTransport transport(backend.url(), installationId);

        Outcome refused;
        transport.send(get(u"relative"_s), this, refused.callback());
        QCOMPARE(refused.response.error, u"La requête du lanceur est invalide."_s);

        HttpRequestSpec big = get(u"/api/v1/big"_s);
        big.maxResponseBytes = 10;
        Outcome tooLarge, failed;
        transport.send(big, this, tooLarge.callback());
        transport.send(get(u"/api/v1/missing"_s), this, failed.callback());
        QTRY_COMPARE(tooLarge.calls + failed.calls, 2);
        QCOMPARE(tooLarge.response.error, u"La réponse du service du lanceur dépasse la taille autorisée."_s);
        QVERIFY2(failed.response.error.startsWith(u"Échec de la requête au service du lanceur : "_s),
                 qPrintable(failed.response.error));
    }

private:
    BackendDouble backend;
};

QTEST_GUILESS_MAIN(HttpTransportTest)
#include "tst_httptransport.moc"
