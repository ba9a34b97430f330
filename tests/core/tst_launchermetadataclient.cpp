/*
 * Checks the launcher's metadata client against a backend double over real HTTP requests. A
 * typical test sets up a route, builds its own transport, client and signal log, calls one fetch
 * method with a caller-chosen id, and waits for the one signal that carries this id back. Received
 * bodies go through a signature verifier, while failures are compared with the exact user text.
 * The backend and the verifier are shared by all tests; the recorded requests are cleared before
 * each test, so the first one recorded is the test's own.
 */
#include <QFile>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

#include <memory>

#include "core/HttpTransport.h"
#include "core/LauncherMetadataClient.h"
#include "core/SignatureVerifier.h"
#include "core/SignedEnvelope.h"
#include "support/BackendDouble.h"
#include "support/EventOrder.h"
#include "support/TestSigning.h"

using namespace Qt::StringLiterals;

namespace {

// Sent by the transport as the Halvern-Installation-Id header, which configuration() compares byte
// for byte.
const QString installationId = u"0b6f3c2d-9a1e-4f57-b8c4-2e7d5a9f1c36"_s;
// English texts, as given while no translator is installed. This one covers several causes below:
// an error without a code, a body cut short and a body over its size limit.
const QString unreachable = u"The launcher service could not be reached. Check your connection and try again."_s;
// Expected when the transport has no usable backend address, so no request was tried at all.
const QString unknown = u"An unknown error occurred. Please contact us."_s;
const QString noRelease = u"No launcher release is available for this platform and channel."_s;

// A document as the backend would sign it; the marker tells answers apart.
QByteArray document(const QByteArray &kind, const QByteArray &marker)
{
    // Both arguments go in unescaped, so they must not hold quotes or backslashes.
    // document("manifest", "fast") gives {"schemaVersion":1,"kind":"manifest","marker":"fast"}.
    return "{\"schemaVersion\":1,\"kind\":\"" + kind + "\",\"marker\":\"" + marker + "\"}";
}

// Every signal of the client, in emission order, as "name id value".
struct SignalLog
{
    // The connections hold a pointer to this log, so it must stay where it was built and not be
    // copied or moved. Client and log live in one thread, so an entry is there before the emitting
    // call returns; unconfiguredTransportFailsAtOnce() relies on that.
    explicit SignalLog(LauncherMetadataClient *client)
    {
        // Gives back a recorder bound to one signal name. Only the pointer to the name is kept,
        // which is enough because string literals are passed in.
        auto record = [this](const char *name) {
            return [this, name](qulonglong id, const QVariant &value) {
                // Both lists grow together, so entries.at(i) and values.at(i) belong to the same
                // signal.
                entries << QString::fromLatin1(name) + u' ' + QString::number(id);
                values << value;
            };
        };
        QObject::connect(client, &LauncherMetadataClient::manifestReceived, client,
                         [f = record("manifestReceived")](qulonglong id, const QByteArray &b) { f(id, b); });
        QObject::connect(client, &LauncherMetadataClient::manifestRequestFailed, client,
                         [f = record("manifestRequestFailed")](qulonglong id, const QString &m) { f(id, m); });
        QObject::connect(client, &LauncherMetadataClient::configurationReceived, client,
                         [f = record("configurationReceived")](qulonglong id, const QByteArray &b) { f(id, b); });
        QObject::connect(client, &LauncherMetadataClient::configurationRequestFailed, client,
                         [f = record("configurationRequestFailed")](qulonglong id, const QString &m) { f(id, m); });
        QObject::connect(client, &LauncherMetadataClient::releaseReceived, client,
                         [f = record("releaseReceived")](qulonglong id, const QByteArray &b) { f(id, b); });
        // This signal has no value; an invalid QVariant takes its place so that the two lists keep
        // the same length.
        QObject::connect(client, &LauncherMetadataClient::releaseNotPublished, client,
                         [f = record("releaseNotPublished")](qulonglong id) { f(id, QVariant()); });
        QObject::connect(client, &LauncherMetadataClient::releaseRequestFailed, client,
                         [f = record("releaseRequestFailed")](qulonglong id, const QString &m) { f(id, m); });
    }

    QStringList entries;
    QVariantList values;
};

} // namespace

class LauncherMetadataClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Comes first because the tests take the transport's address from backend.url().
        QVERIFY(backend.listen());
        // The callers check what the client hands on with the launcher's
        // verifier; here it trusts the test keys whatever this build compiled in.
        qputenv("HALVERN_LAUNCHER_TRUSTED_KEYS_FILE", QFile::encodeName(TestSigning::trustedKeysDocumentPath()));
        // Has to be built while the variable is set. The variable goes away right after, so the
        // key check below asks what the verifier took in during construction.
        verifier = std::make_unique<SignatureVerifier>(true);
        qunsetenv("HALVERN_LAUNCHER_TRUSTED_KEYS_FILE");
        QVERIFY(verifier->hasTrustedKeys());
    }

    void init()
    {
        // The tests look at requests().constFirst(); a request left over from an earlier test
        // would be checked in place of their own.
        backend.clearRequests();
    }

    void configuration()
    {
        const BackendDouble::Answer answer =
            BackendDouble::Answer::signedEnvelope(document("configuration", "cfg"));
        // The answer is kept in a variable because its body is compared with the received bytes
        // further down.
        backend.addRoute("GET", u"/api/v1/configuration"_s, answer);
        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        QVERIFY(client.isConfigured());
        SignalLog log(&client);
        client.fetchConfiguration(u"fr"_s, 41);
        // With a configured transport nothing is emitted inside the call. The answer needs the
        // event loop, which first runs in the QTRY_COMPARE below.
        QVERIFY(log.entries.isEmpty());
        QTRY_COMPARE(log.entries, QStringList{u"configurationReceived 41"_s});
        // Byte for byte as served, so the signature still holds.
        QCOMPARE(log.values.constFirst().toByteArray(), answer.body);
        // Equal bytes alone would not show that the served envelope was any good; this also checks
        // its signature, key id and payload.
        verifiesAs(log.values.constFirst().toByteArray(), document("configuration", "cfg"));

        const BackendDouble::Request request = backend.requests().constFirst();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.encodedPath, QByteArray("/api/v1/configuration"));
        // Compared in encoded form, so the order of the parameters counts too. The version is a
        // literal here and in latestRelease(), so both must change together with the version that
        // the client sends.
        QCOMPARE(request.encodedQuery,
                 QByteArray("launcherVersion=0.1.20&platform=windows&architecture=x86_64&locale=fr"));
        QCOMPARE(request.header("Halvern-Platform"), QByteArray("windows"));
        QCOMPARE(request.header("Halvern-Installation-Id"), installationId.toLatin1());
        // Metadata is asked for without credentials; the installation id is the identification
        // checked here.
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(request.body.isEmpty());
    }

    void latestRelease()
    {
        // Signed with the second trusted test key.
        backend.addRoute("GET", u"/api/v1/launcher/releases/latest"_s,
                         BackendDouble::Answer::signedEnvelope(document("release", "rel"), u"launcher-test-2"_s));
        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        SignalLog log(&client);
        client.fetchLatestRelease(u"preview"_s, 3);
        QTRY_COMPARE(log.entries, QStringList{u"releaseReceived 3"_s});
        // The key id has to be named, since verifiesAs() otherwise expects the default test key.
        verifiesAs(log.values.constFirst().toByteArray(), document("release", "rel"), u"launcher-test-2"_s);
        QCOMPARE(backend.requests().constFirst().encodedQuery,
                 QByteArray("channel=preview&platform=windows&architecture=x86_64&currentVersion=0.1.20"));
    }

    void manifest()
    {
        // The backend puts the id that it captured from the path into the payload, so the check of
        // the payload also proves which game was asked for.
        backend.addRoute("GET", u"/api/v1/games/{}/manifest"_s, [](const BackendDouble::Request &request) {
            return BackendDouble::Answer::signedEnvelope(document("manifest", request.captures.constFirst().toUtf8()));
        });
        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        SignalLog log(&client);
        client.fetchManifest(u"varnoke-2006"_s, u"stable"_s, 12);
        QTRY_COMPARE(log.entries, QStringList{u"manifestReceived 12"_s});
        verifiesAs(log.values.constFirst().toByteArray(), document("manifest", "varnoke-2006"));
        QCOMPARE(backend.requests().constFirst().encodedPath, QByteArray("/api/v1/games/varnoke-2006/manifest"));
        // The whole query: unlike the two other requests, this one carries no platform,
        // architecture or version.
        QCOMPARE(backend.requests().constFirst().encodedQuery, QByteArray("channel=stable"));
    }

    void gameIdIsOneEncodedSegment_data()
    {
        // The game id as the caller gives it and as the backend must decode it again; the second
        // column is its form on the wire.
        QTest::addColumn<QString>("gameId");
        QTest::addColumn<QByteArray>("segment");
        QTest::newRow("blank") << u"my game"_s << QByteArray("my%20game");
        QTest::newRow("percent") << u"50%"_s << QByteArray("50%25");
        // An id that already looks encoded is still plain text. Its percent sign becomes %25,
        // giving a%252Fb; sent as it stands, it would be decoded to a/b, another id.
        QTest::newRow("encoded-looking percent") << u"a%2Fb"_s << QByteArray("a%252Fb");
        // An unencoded slash would make two path segments out of one id, and the single {} of the
        // route stands for one.
        QTest::newRow("slash") << u"a/b"_s << QByteArray("a%2Fb");
        QTest::newRow("query and fragment") << u"x?y#z"_s << QByteArray("x%3Fy%23z");
        // These characters may stand in a URL path as they are, yet the client is held to encoding
        // them.
        QTest::newRow("sub-delimiters") << u"a+b=c&d;e!"_s << QByteArray("a%2Bb%3Dc%26d%3Be%21");
        QTest::newRow("unreserved") << u"Az09-._~"_s << QByteArray("Az09-._~");
        // Encoded as UTF-8 bytes: U+00E9 becomes C3 A9, so each accented letter gives two escapes.
        QTest::newRow("non-ASCII") << u"jeu-\u00e9t\u00e9"_s << QByteArray("jeu-%C3%A9t%C3%A9");
    }

    void gameIdIsOneEncodedSegment()
    {
        QFETCH(QString, gameId);
        QFETCH(QByteArray, segment);
        // The body {} is no signed envelope, yet the test expects manifestReceived: the client
        // passes a successful body on without checking it.
        backend.addRoute("GET", u"/api/v1/games/{}/manifest"_s, BackendDouble::Answer::json(200, "{}"));
        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        SignalLog log(&client);
        // Put into the query unencoded, this channel would fall apart into channel=a and a second
        // parameter b=c%.
        client.fetchManifest(gameId, u"a&b=c%"_s, 1);
        // Waits for any signal, not for the right one, so that a wrong one shows up at once in the
        // comparison at the end and not as a timeout.
        QTRY_COMPARE(log.entries.size(), 1);
        const BackendDouble::Request request = backend.requests().constFirst();
        QCOMPARE(request.encodedPath, "/api/v1/games/" + segment + "/manifest");
        // The way back: the decoded segment has to be the original id, with nothing lost or
        // decoded twice.
        QCOMPARE(request.captures, QStringList{gameId});
        QCOMPARE(request.queryValue(u"channel"_s), u"a&b=c%"_s);
        QCOMPARE(log.entries.constFirst(), u"manifestReceived 1"_s);
    }

    void basePathPrefix()
    {
        backend.addRoute("GET", u"/backend/api/v1/configuration"_s, BackendDouble::Answer::json(200, "{}"));
        // The base address ends in a slash and has a path of its own. Joining must keep that path
        // and not double the slash, as the encoded path below shows.
        HttpTransport transport(backend.url(u"/backend/"_s), installationId);
        LauncherMetadataClient client(&transport);
        SignalLog log(&client);
        // A null locale is sent all the same; the parameter is not left out.
        client.fetchConfiguration(QString(), 5);
        QTRY_COMPARE(log.entries, QStringList{u"configurationReceived 5"_s});
        QCOMPARE(backend.requests().constFirst().encodedPath, QByteArray("/backend/api/v1/configuration"));
        // An empty value gives an empty query value.
        QVERIFY(backend.requests().constFirst().encodedQuery.endsWith("&locale="));
    }

    void releaseAnswers_data()
    {
        // The signal column holds the name without the id. An empty message means that the value
        // is not compared, as releaseNotPublished brings no text.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("message");

        const QString release = u"/api/v1/launcher/releases/latest"_s;
        const QString configuration = u"/api/v1/configuration"_s;
        const QString manifest = u"/api/v1/games/varnoke-2006/manifest"_s;
        // Three things must come together for releaseNotPublished: a release request, status 404
        // and this error code. The next rows change one of them at a time.
        QTest::newRow("release not published") << QByteArray("release") << release << 404
                                               << u"release_not_found"_s << u"releaseNotPublished"_s << QString();
        // Right code, wrong status: an ordinary failure, though the text still follows from the
        // code.
        QTest::newRow("release 410") << QByteArray("release") << release << 410 << u"release_not_found"_s
                                     << u"releaseRequestFailed"_s << noRelease;
        QTest::newRow("release 404 other code") << QByteArray("release") << release << 404 << u"not_found"_s
                                                << u"releaseRequestFailed"_s
                                                << u"The request could not be completed. Please try again."_s;
        // Blanks around the code are ignored, so this counts as the plain code.
        QTest::newRow("release 404 padded code") << QByteArray("release") << release << 404
                                                 << u" release_not_found "_s << u"releaseNotPublished"_s << QString();
        // The same status and code on another request stay a failure, here and in the manifest row
        // below.
        QTest::newRow("configuration 404 release code")
            << QByteArray("configuration") << configuration << 404 << u"release_not_found"_s
            << u"configurationRequestFailed"_s << noRelease;
        QTest::newRow("manifest 404 release code") << QByteArray("manifest") << manifest << 404
                                                   << u"release_not_found"_s << u"manifestRequestFailed"_s
                                                   << noRelease;
        QTest::newRow("manifest not found") << QByteArray("manifest") << manifest << 404 << u"manifest_not_found"_s
                                            << u"manifestRequestFailed"_s
                                            << u"The selected game version is not available right now."_s;
        QTest::newRow("configuration 500 without code") << QByteArray("configuration") << configuration << 500
                                                        << QString() << u"configurationRequestFailed"_s
                                                        << unreachable;
    }

    void releaseAnswers()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, signal);
        QFETCH(QString, message);
        // A row without a code serves HTML, so the client has a status but no error code to read.
        backend.addRoute("GET", path,
                         code.isEmpty() ? BackendDouble::Answer::json(status, "<html></html>")
                                        : BackendDouble::Answer::error(status, code));
        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        SignalLog log(&client);
        if (method == "release")
            client.fetchLatestRelease(u"stable"_s, 9);
        else if (method == "configuration")
            client.fetchConfiguration(u"en"_s, 9);
        else
            client.fetchManifest(u"varnoke-2006"_s, u"stable"_s, 9);
        QTRY_COMPARE(log.entries.size(), 1);
        // A second signal would come ahead of a later round trip's answer
        // through the same transport.
        QVERIFY(roundTripThrough(transport));
        // The id 9 is the one passed to each of the three calls above; signal and id are compared
        // as one entry, such as "releaseNotPublished 9".
        QCOMPARE(log.entries, QStringList{signal + u" 9"_s});
        if (!message.isEmpty())
            QCOMPARE(log.values.constFirst().toString(), message);
    }

    void emptySuccessIsHandedOn()
    {
        // A success without a body is still a success: judging an empty document is left to the
        // caller.
        BackendDouble::Answer answer;
        answer.status = 204;
        backend.addRoute("GET", u"/api/v1/configuration"_s, answer);
        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        SignalLog log(&client);
        client.fetchConfiguration(u"en"_s, 2);
        QTRY_COMPARE(log.entries, QStringList{u"configurationReceived 2"_s});
        QVERIFY(log.values.constFirst().toByteArray().isEmpty());
    }

    void truncatedSuccessFails()
    {
        BackendDouble::Answer answer = BackendDouble::Answer::signedEnvelope(document("release", "truncated"));
        // The connection closes after 10 bytes of a longer body. The part that did arrive must not
        // be handed on as a release.
        answer.closeAfterBodyBytes = 10;
        backend.addRoute("GET", u"/api/v1/launcher/releases/latest"_s, answer);
        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        SignalLog log(&client);
        client.fetchLatestRelease(u"stable"_s, 4);
        QTRY_COMPARE(log.entries, QStringList{u"releaseRequestFailed 4"_s});
        QCOMPARE(log.values.constFirst().toString(), unreachable);
    }

    void unconfiguredTransportFailsAtOnce()
    {
        // A plain http address on this remote host is not accepted as a backend, which
        // isConfigured() shows before any request is made.
        HttpTransport transport(QUrl(u"http://backend.example.com"_s), installationId);
        LauncherMetadataClient client(&transport);
        QVERIFY(!client.isConfigured());
        SignalLog log(&client);
        client.fetchLatestRelease(u"stable"_s, 77);
        // Compared without waiting: the failure is emitted inside the call itself. A caller must
        // therefore have stored its request id before it calls.
        QCOMPARE(log.entries, QStringList{u"releaseRequestFailed 77"_s});
        QCOMPARE(log.values.constFirst().toString(), unknown);
        client.fetchConfiguration(u"en"_s, 78);
        client.fetchManifest(u"varnoke-2006"_s, u"stable"_s, 79);
        QCOMPARE(log.entries, (QStringList{u"releaseRequestFailed 77"_s, u"configurationRequestFailed 78"_s,
                                           u"manifestRequestFailed 79"_s}));
        // Nothing can leave an unconfigured transport; anything queued for
        // later runs ahead of a call queued now.
        QVERIFY(flushQueuedCalls());
        QCOMPARE(log.entries.size(), 3);
    }

    void requestIdsFollowTheirAnswers()
    {
        // Id 7 is answered after id 8; each signal keeps its own id and the
        // client leaves it to the caller to drop the stale one.
        backend.addRoute("GET", u"/api/v1/games/{}/manifest"_s, [](const BackendDouble::Request &request) {
            const QByteArray gameId = request.captures.constFirst().toUtf8();
            BackendDouble::Answer answer = BackendDouble::Answer::signedEnvelope(document("manifest", gameId));
            // Only the answer to the first request is held back, by 300 ms, so the second one
            // overtakes it.
            if (gameId == "slow")
                answer.delayMs = 300;
            return answer;
        });
        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        SignalLog log(&client);
        client.fetchManifest(u"slow"_s, u"stable"_s, 7);
        client.fetchManifest(u"fast"_s, u"stable"_s, 8);
        QTRY_COMPARE(log.entries.size(), 2);
        // Order of the answers, not of the calls. The payload checks below make sure that the
        // bodies were not swapped along with the order.
        QCOMPARE(log.entries, (QStringList{u"manifestReceived 8"_s, u"manifestReceived 7"_s}));
        verifiesAs(log.values.at(0).toByteArray(), document("manifest", "fast"));
        verifiesAs(log.values.at(1).toByteArray(), document("manifest", "slow"));
        const auto requests = backend.requests();
        QCOMPARE(requests.size(), 2);
        // The header's id differs between the requests; it is not the number that the caller
        // passes in. Comparing for inequality leaves open which request reached the backend first.
        QVERIFY(requests[0].header("Halvern-Request-Id") != requests[1].header("Halvern-Request-Id"));
    }

    void sizeLimits_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        // 12582912 is 12 * 1024 * 1024 bytes. The limit itself is still accepted and one byte more
        // is refused.
        QTest::newRow("manifest at its cap") << u"manifest"_s << 12582912LL << true;
        QTest::newRow("manifest over its cap") << u"manifest"_s << 12582913LL << false;
        // 1048576 is 1024 * 1024 bytes, the smaller limit shared by configuration and release.
        QTest::newRow("configuration at its cap") << u"configuration"_s << 1048576LL << true;
        QTest::newRow("configuration over its cap") << u"configuration"_s << 1048577LL << false;
        QTest::newRow("release over its cap") << u"release"_s << 1048577LL << false;
        // Shows that the release request does not fall under the larger limit of the manifest.
        QTest::newRow("release at the manifest cap") << u"release"_s << 12582912LL << false;
    }

    void sizeLimits()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        // Only the length matters here, as the client does not look into the body.
        const BackendDouble::Answer answer = BackendDouble::Answer::json(200, QByteArray(size, 'm'));
        backend.addRoute("GET", u"/api/v1/games/varnoke-2006/manifest"_s, answer);
        backend.addRoute("GET", u"/api/v1/configuration"_s, answer);
        backend.addRoute("GET", u"/api/v1/launcher/releases/latest"_s, answer);
        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        SignalLog log(&client);
        QString expected;
        if (kind == "manifest"_L1) {
            client.fetchManifest(u"varnoke-2006"_s, u"stable"_s, 1);
            expected = accepted ? u"manifestReceived 1"_s : u"manifestRequestFailed 1"_s;
        } else if (kind == "configuration"_L1) {
            client.fetchConfiguration(u"en"_s, 1);
            expected = accepted ? u"configurationReceived 1"_s : u"configurationRequestFailed 1"_s;
        } else {
            client.fetchLatestRelease(u"stable"_s, 1);
            expected = accepted ? u"releaseReceived 1"_s : u"releaseRequestFailed 1"_s;
        }
        // Up to 12 MiB pass through the event loop, so the wait is longer than the default of
        // QTRY_COMPARE.
        QTRY_COMPARE_WITH_TIMEOUT(log.entries, QStringList{expected}, 20000);
        if (accepted)
            QCOMPARE(log.values.constFirst().toByteArray().size(), size);
        else
            QCOMPARE(log.values.constFirst().toString(), unreachable);
    }

    void largestEnvelopeFitsTheManifestCapOnly()
    {
        // The largest payload that the verifier accepts, as an envelope: the
        // manifest's cap lets it through whole, the documents' cap does not.
        QByteArray payload(SignedEnvelope::maximumPayloadBytes, Qt::Uninitialized);
        // A running alphabet: byte 25 is 'z' and byte 26 is 'a' again. A lost or shifted piece
        // shows up in the comparison, which it would not with one repeated byte.
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char('a' + i % 26);
        const BackendDouble::Answer answer = BackendDouble::Answer::signedEnvelope(payload);
        // Preconditions of the test: unless the envelope lies between the two limits, the two
        // requests could not end differently.
        QVERIFY(answer.body.size() > 1048576);
        QVERIFY(answer.body.size() <= 12582912);
        backend.addRoute("GET", u"/api/v1/games/varnoke-2006/manifest"_s, answer);
        backend.addRoute("GET", u"/api/v1/configuration"_s, answer);
        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        SignalLog log(&client);
        client.fetchManifest(u"varnoke-2006"_s, u"stable"_s, 1);
        client.fetchConfiguration(u"en"_s, 2);
        QTRY_COMPARE_WITH_TIMEOUT(log.entries.size(), 2, 30000);
        QVERIFY(log.entries.contains(u"manifestReceived 1"_s));
        QVERIFY(log.entries.contains(u"configurationRequestFailed 2"_s));
        // Either answer may come first. With exactly two entries the other index is 1 - manifest:
        // 0 gives 1, and 1 gives 0.
        const qsizetype manifest = log.entries.indexOf(u"manifestReceived 1"_s);
        verifiesAs(log.values.at(manifest).toByteArray(), payload);
        QCOMPARE(log.values.at(1 - manifest).toString(), unreachable);
    }

    void slowButMovingAnswerArrives()
    {
        // About 1.5 s in all, but never still for long: the time limit is on stalls.
        BackendDouble::Answer answer = BackendDouble::Answer::signedEnvelope(document("configuration", "slow"));
        // Eight bytes at a time, 100 ms apart, after a first wait of 200 ms.
        answer.dripBytes = 8;
        answer.dripIntervalMs = 100;
        answer.delayMs = 200;
        backend.addRoute("GET", u"/api/v1/configuration"_s, answer);
        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        SignalLog log(&client);
        client.fetchConfiguration(u"en"_s, 6);
        QTRY_COMPARE_WITH_TIMEOUT(log.entries, QStringList{u"configurationReceived 6"_s}, 10000);
        verifiesAs(log.values.constFirst().toByteArray(), document("configuration", "slow"));
    }

    void frenchFailureText()
    {
        QTranslator translator;
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QCoreApplication::installTranslator(&translator);
        // A failed QCOMPARE returns from the test at once; the guard removes the translator on
        // that way out too, so later tests get English texts.
        auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        // An empty address fails inside the call, so the French text can be read without a backend
        // or an event loop.
        HttpTransport transport(QUrl(), installationId);
        LauncherMetadataClient client(&transport);
        SignalLog log(&client);
        client.fetchConfiguration(u"fr"_s, 1);
        QCOMPARE(log.values.constFirst().toString(), u"Une erreur inconnue s’est produite. Veuillez nous contacter."_s);
    }

private:
    // The envelope passes the launcher's verifier with this payload and key.
    void verifiesAs(const QByteArray &envelopeJson, const QByteArray &expectedPayload,
                    const QString &expectedKeyId = TestSigning::defaultKeyId())
    {
        QByteArray payload;
        QString keyId;
        QString error;
        // A failed check here leaves only this helper. The test is marked as failed, but its
        // function goes on after the call.
        QVERIFY2(verifier->verifyEnvelope(envelopeJson, payload, keyId, error), qPrintable(error));
        QCOMPARE(keyId, expectedKeyId);
        QCOMPARE(payload, expectedPayload);
    }

    // One server for the whole run; each test makes its own transport and client for it.
    BackendDouble backend;
    // A pointer, because the verifier may only be built once initTestCase() has set the key file
    // variable.
    std::unique_ptr<SignatureVerifier> verifier;
};

// Provides a QCoreApplication, and with it the event loop that the network answers need, without a
// GUI.
QTEST_GUILESS_MAIN(LauncherMetadataClientTest)
#include "tst_launchermetadataclient.moc"
