/*
 * Runs BackendMetadataService against an HTTP double and checks which signals each pair of answers
 * leads to. One refresh() makes LauncherMetadataClient ask for a configuration and a release; the
 * service reports each document as accepted, failed or, for a release, not published. Helpers in
 * the unnamed namespace turn a kind such as "badSignature" into both the double's answer and the
 * log entry expected for it. Tests set routes first, then attach the recorders, then refresh. The
 * two network answers may come in either order, so entries after "refreshStarted" are sorted
 * before they are compared.
 */
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTranslator>
#include <QtTest>

#include <algorithm>

#include "accounts/BackendMetadataService.h"
#include "core/HttpTransport.h"
#include "core/LauncherMetadataClient.h"
#include "core/SignatureVerifier.h"
#include "support/BackendDouble.h"
#include "support/TestSigning.h"

using namespace Qt::StringLiterals;

namespace {

const QString installationId = u"5d0c7a1e-3b2f-4e86-9a41-c7f0e2b9d813"_s;
const QString configurationPath = u"/api/v1/configuration"_s;
const QString releasePath = u"/api/v1/launcher/releases/latest"_s;

// The expected messages are spelled out instead of being taken from the launcher, so a change of
// wording there shows up as a failing comparison. This one covers both a connection closed without
// an answer and a port that nobody listens on.
const QString unreachable = u"The launcher service could not be reached. Check your connection and try again."_s;
const QString unknownError = u"An unknown error occurred. Please contact us."_s;
const QString internalError = u"The launcher service encountered an internal error. Please try again."_s;
const QString notCompleted = u"The request could not be completed. Please try again."_s;
const QString noRelease = u"No launcher release is available for this platform and channel."_s;
// The key id at the end has to be the one answerFor() uses for "unknownKey".
const QString unknownDevKey = u"Signed envelope uses an unknown key: launcher-dev-1"_s;
const QString badSignature = u"Signed envelope signature is invalid."_s;
const QString configurationSchema = u"Signed launcher configuration schema is unsupported."_s;
const QString releaseFields = u"Signed launcher release contains invalid fields."_s;

// QJsonObject writes its keys in sorted order, so equal objects give equal bytes.
// expectedRelease() depends on this: it builds the payload a second time and expects the same
// signed envelope.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A configuration payload; minimumLauncherVersion tells answers apart.
QByteArray configurationPayload(const QString &minimumLauncherVersion)
{
    // These values are repeated in expectedConfiguration(); change both together.
    const QJsonObject game{
        {u"id"_s, u"varnoke-2006"_s},
        {u"displayName"_s, u"Varnoke"_s},
        {u"enabled"_s, true},
        {u"launchStrategy"_s, u"inject-x86"_s},
        {u"defaultChannel"_s, u"preview"_s},
        {u"manifestId"_s, u"varnoke-2006-preview"_s},
    };
    return compact(QJsonObject{
        {u"schemaVersion"_s, 1},
        {u"minimumLauncherVersion"_s, minimumLauncherVersion},
        {u"games"_s, QJsonArray{game}},
    });
}

// The record the service should emit for configurationPayload() with the same argument.
// schemaVersion has no counterpart here, because it only decides whether the payload is accepted.
BackendConfiguration expectedConfiguration(const QString &minimumLauncherVersion)
{
    BackendConfiguration configuration;
    configuration.minimumLauncherVersion = minimumLauncherVersion;
    configuration.games = {BackendGameProfile{u"varnoke-2006"_s, u"Varnoke"_s, true, u"inject-x86"_s,
                                              u"preview"_s, u"varnoke-2006-preview"_s}};
    return configuration;
}

// The digit is repeated 64 times, the hex form of a 32-byte digest: u'b' stands for 32 bytes of
// 0xbb. The upper-case u'A' gives a digest of the right length that must still be refused.
QJsonObject package(const QString &url, qint64 size, QChar digit)
{
    return QJsonObject{{u"url"_s, url}, {u"size"_s, size}, {u"sha256"_s, QString(64, digit)}};
}

// A release payload; version tells answers apart.
QByteArray releasePayload(const QString &version)
{
    // Size, digest and address differ from those of the full package below, so a mix-up of the two
    // in the parsed record is noticed.
    const QJsonObject delta{
        {u"fromVersion"_s, u"0.1.20"_s},
        {u"package"_s, package(u"https://cdn.halvern.test/launcher/delta.zip"_s, 4096, u'b')},
    };
    return compact(QJsonObject{
        {u"schemaVersion"_s, 1},
        {u"version"_s, version},
        {u"minimumSupportedVersion"_s, u"0.1.0"_s},
        {u"mandatory"_s, true},
        {u"package"_s, package(u"https://cdn.halvern.test/launcher/full.zip"_s, 65536, u'a')},
        {u"releaseNotesUrl"_s, u"https://halvern.test/notes"_s},
        {u"deltas"_s, QJsonArray{delta}},
    });
}

// The whole record is compared, envelope included, so keyId must name the key the answer was
// signed with. For "acceptedSecondKey" the default would not match, although every other field
// does.
BackendLauncherRelease expectedRelease(const QString &version, const QString &keyId = TestSigning::defaultKeyId())
{
    BackendLauncherRelease release;
    release.version = version;
    release.minimumSupportedVersion = u"0.1.0"_s;
    release.mandatory = true;
    release.url = QUrl(u"https://cdn.halvern.test/launcher/full.zip"_s);
    release.size = 65536;
    // 64 hex digits "a" in the payload decode to 32 bytes of 0xaa; the record holds the bytes, not
    // the text.
    release.sha256 = QByteArray(32, '\xaa');
    release.deltas = {BackendLauncherDelta{u"0.1.20"_s, QUrl(u"https://cdn.halvern.test/launcher/delta.zip"_s), 4096,
                                           QByteArray(32, '\xbb')}};
    release.releaseNotesUrl = QUrl(u"https://halvern.test/notes"_s);
    // As served by the double: signed with the default test key (Ed25519
    // signatures are deterministic).
    release.envelope = TestSigning::signEnvelope(releasePayload(version), keyId);
    return release;
}

// Answers of the double by name, so that data tables stay readable.
// "accepted" is a valid document signed with a trusted test key.
BackendDouble::Answer answerFor(const QString &kind, const QByteArray &validPayload, const QByteArray &invalidPayload)
{
    if (kind == "accepted"_L1)
        return BackendDouble::Answer::signedEnvelope(validPayload);
    // Differs from "accepted" only in the signing key, to show that more than one key is trusted
    // at a time.
    if (kind == "acceptedSecondKey"_L1)
        return BackendDouble::Answer::signedEnvelope(validPayload, u"launcher-test-2"_s);
    // The signature covers the invalid payload itself, so a refusal can only come from the check
    // of the contents.
    if (kind == "badPayload"_L1)
        return BackendDouble::Answer::signedEnvelope(invalidPayload);
    if (kind == "unknownKey"_L1)
        return BackendDouble::Answer::signedEnvelope(validPayload, u"launcher-dev-1"_s);
    if (kind == "badSignature"_L1) {
        // A real signature of another document, under a trusted key id.
        const QByteArray signature = TestSigning::sign(invalidPayload);
        // Sent with status 200, so the request as such succeeds and only the signature check can
        // turn the document down.
        return BackendDouble::Answer::json(
            200, TestSigning::makeEnvelope(validPayload, signature, TestSigning::defaultKeyId()));
    }
    if (kind == "serverError"_L1)
        return BackendDouble::Answer::error(500, u"internal_error"_s);
    // The connection ends without any HTTP status, unlike the error kinds around it.
    if (kind == "closed"_L1) {
        BackendDouble::Answer answer;
        answer.closeWithoutAnswer = true;
        return answer;
    }
    if (kind == "releaseNotFound"_L1)
        return BackendDouble::Answer::error(404, u"release_not_found"_s);
    // This kind and "gone" each change one half of the pair 404 and "release_not_found": here the
    // code differs, in "gone" the status does. Together they show that both halves are needed.
    if (kind == "otherNotFound"_L1)
        return BackendDouble::Answer::error(404, u"not_found"_s);
    if (kind == "gone"_L1)
        return BackendDouble::Answer::error(410, u"release_not_found"_s);
    // qFatal() ends the program, so a misspelt kind in a data table stops the run at once. It does
    // not return, which is why no answer follows.
    qFatal("unknown answer kind %s", qPrintable(kind));
}

// The marker becomes minimumLauncherVersion. Its default has to stay "0.1.20", since outcome() and
// the expected records in the tests name that version.
BackendDouble::Answer configurationAnswer(const QString &kind, const QString &marker = u"0.1.20"_s)
{
    // schemaVersion 2: a well-signed document the launcher must not accept.
    QJsonObject unsupported = QJsonDocument::fromJson(configurationPayload(marker)).object();
    // insert() replaces the value under an existing key, so the document differs from the valid
    // one in this field alone.
    unsupported.insert(u"schemaVersion"_s, 2);
    return answerFor(kind, configurationPayload(marker), compact(unsupported));
}

// The marker becomes the release version; outcome() relies on the default "0.2.0".
BackendDouble::Answer releaseAnswer(const QString &kind, const QString &marker = u"0.2.0"_s)
{
    // An upper-case digest: well signed, but not a release the launcher may use.
    QJsonObject invalid = QJsonDocument::fromJson(releasePayload(marker)).object();
    invalid.insert(u"package"_s, package(u"https://cdn.halvern.test/launcher/full.zip"_s, 65536, u'A'));
    return answerFor(kind, releasePayload(marker), compact(invalid));
}

// Every signal of the service in emission order, as "name argument".
struct ServiceLog
{
    // The handlers write through this, so a log must stay where it was constructed and must not be
    // copied. The service is also the context object, which makes the calls direct: an entry is
    // there as soon as the signal has been emitted, and tests may look at the log right after
    // refresh().
    explicit ServiceLog(BackendMetadataService *service)
    {
        QObject::connect(service, &BackendMetadataService::refreshStarted, service,
                         [this] { entries << u"refreshStarted"_s; });
        QObject::connect(service, &BackendMetadataService::configurationAccepted, service,
                         [this](const BackendConfiguration &configuration) {
                             // The text holds just the version, enough to see order and origin.
                             // The full record is kept beside it for comparison field by field.
                             entries << u"configurationAccepted "_s + configuration.minimumLauncherVersion;
                             configurations << configuration;
                         });
        QObject::connect(service, &BackendMetadataService::releaseAccepted, service,
                         [this](const BackendLauncherRelease &release) {
                             entries << u"releaseAccepted "_s + release.version;
                             releases << release;
                         });
        QObject::connect(service, &BackendMetadataService::releaseNotPublished, service,
                         [this] { entries << u"releaseNotPublished"_s; });
        QObject::connect(service, &BackendMetadataService::configurationFailed, service,
                         [this](const QString &message) { entries << u"configurationFailed "_s + message; });
        QObject::connect(service, &BackendMetadataService::releaseFailed, service,
                         [this](const QString &message) { entries << u"releaseFailed "_s + message; });
    }

    // Clearing entries leaves the two record lists alone; repeatedRefresh() uses that to count
    // accepted documents over several rounds.
    QStringList entries;
    QList<BackendConfiguration> configurations;
    QList<BackendLauncherRelease> releases;
};

// Counts the client's answers, whatever their kind, so a test knows when
// every request it made has been answered (outdated ones included).
struct ClientAnswers
{
    // Counting happens at the client because the service says nothing about an outdated answer.
    // Waiting for its signals could not show that such an answer has arrived and been dropped.
    explicit ClientAnswers(LauncherMetadataClient *client)
    {
        // A slot may take fewer arguments than the signal, so one lambda serves all five signals.
        auto count = [this] { ++total; };
        QObject::connect(client, &LauncherMetadataClient::configurationReceived, client, count);
        QObject::connect(client, &LauncherMetadataClient::configurationRequestFailed, client, count);
        QObject::connect(client, &LauncherMetadataClient::releaseReceived, client, count);
        QObject::connect(client, &LauncherMetadataClient::releaseRequestFailed, client, count);
        QObject::connect(client, &LauncherMetadataClient::releaseNotPublished, client, count);
    }

    int total = 0;
};

// Gives the ServiceLog entry that a kind should lead to. A signal other than "configuration" is
// treated as the release. For example, "release" with "badSignature" gives "releaseFailed Signed
// envelope signature is invalid.", while "releaseNotFound" gives "releaseNotPublished" for the
// release but a "configurationFailed" entry for the configuration.
QString outcome(const QString &signal, const QString &kind)
{
    static const QHash<QString, QString> failures{
        {u"unknownKey"_s, unknownDevKey},   {u"badSignature"_s, badSignature}, {u"serverError"_s, internalError},
        {u"closed"_s, unreachable},         {u"otherNotFound"_s, notCompleted}, {u"gone"_s, noRelease},
        {u"releaseNotFound"_s, noRelease},
    };
    const bool configuration = signal == "configuration"_L1;
    // The versions are the default markers of configurationAnswer() and releaseAnswer().
    if (kind == "accepted"_L1 || kind == "acceptedSecondKey"_L1)
        return configuration ? u"configurationAccepted 0.1.20"_s : u"releaseAccepted 0.2.0"_s;
    if (kind == "badPayload"_L1)
        return configuration ? u"configurationFailed "_s + configurationSchema : u"releaseFailed "_s + releaseFields;
    // Has to come before the lookup: the table also lists "releaseNotFound", for the configuration
    // request, where it is an ordinary failure.
    if (!configuration && kind == "releaseNotFound"_L1)
        return u"releaseNotPublished"_s;
    return (configuration ? u"configurationFailed "_s : u"releaseFailed "_s) + failures.value(kind);
}

// Takes the list by value, so the log it came from keeps its emission order.
QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// A loopback port that nothing listens on.
quint16 closedPort()
{
    // Listening without a port number lets the system choose a free one. The number must be read
    // before close(), after which serverPort() gives 0. A result of 0 means that listening failed,
    // and the caller has to check for it.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

// Each test builds its own transport, client, verifier and service, in that order, because each
// layer is handed pointers to the ones it uses; leaving the function destroys them in reverse.
// Only the backend double is shared between tests, and init() resets it.
class BackendMetadataServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A failed check here makes QtTest skip the test functions, so a missing listener or missing
    // keys shows up once instead of as a failure in each test.
    void initTestCase()
    {
        QVERIFY(backend.listen());
        // The test build compiles in the test keys "launcher-prod-1" and
        // "launcher-test-2"; "launcher-dev-1" is not trusted outside
        // development mode.
        QVERIFY(SignatureVerifier(false).hasTrustedKeys());
    }

    // QtTest calls this before each test function and also before each data row. Setting both
    // routes again keeps one row's failing answer from reaching the next, and clearing the
    // requests lets tests count from zero.
    void init()
    {
        backend.clearRequests();
        backend.addRoute("GET", configurationPath, configurationAnswer(u"accepted"_s));
        backend.addRoute("GET", releasePath, releaseAnswer(u"accepted"_s));
    }

    void bothDocumentsAccepted()
    {
        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        SignatureVerifier verifier(false);
        BackendMetadataService service(&client, &verifier);
        ServiceLog log(&service);

        service.refresh(u"fr-FR"_s, u"preview"_s);
        // Only the start is synchronous; the answers come from the event loop.
        QCOMPARE(log.entries, QStringList{u"refreshStarted"_s});
        // One start plus one result for each document.
        QTRY_COMPARE(log.entries.size(), 3);
        QCOMPARE(sorted(log.entries.mid(1)),
                 sorted({u"configurationAccepted 0.1.20"_s, u"releaseAccepted 0.2.0"_s}));
        QCOMPARE(log.configurations, QList<BackendConfiguration>{expectedConfiguration(u"0.1.20"_s)});
        QCOMPARE(log.releases, QList<BackendLauncherRelease>{expectedRelease(u"0.2.0"_s)});

        // locale and channel reach their own request, unchanged.
        const QList<BackendDouble::Request> requests = backend.requests();
        // One request per document, with no retry or extra query.
        QCOMPARE(requests.size(), 2);
        // The requests may arrive in either order, so each is recognised by its path.
        for (const BackendDouble::Request &request : requests) {
            if (request.path == configurationPath) {
                QCOMPARE(request.queryValue(u"locale"_s), u"fr-FR"_s);
                QVERIFY(!request.query.hasQueryItem(u"channel"_s));
            } else {
                QCOMPARE(request.path, releasePath);
                QCOMPARE(request.queryValue(u"channel"_s), u"preview"_s);
                QVERIFY(!request.query.hasQueryItem(u"locale"_s));
            }
        }
    }

    // The columns hold kinds only. Both the double's answer and the expected log entry are worked
    // out from them, so a new row needs no expected text unless its kind is new.
    void outcomes_data()
    {
        QTest::addColumn<QString>("configurationKind");
        QTest::addColumn<QString>("releaseKind");

        QTest::newRow("second trusted key") << u"acceptedSecondKey"_s << u"acceptedSecondKey"_s;
        // Each failure of one document leaves the other's outcome alone.
        QTest::newRow("configuration unknown key") << u"unknownKey"_s << u"accepted"_s;
        QTest::newRow("release unknown key") << u"accepted"_s << u"unknownKey"_s;
        QTest::newRow("configuration bad signature") << u"badSignature"_s << u"accepted"_s;
        QTest::newRow("release bad signature") << u"accepted"_s << u"badSignature"_s;
        QTest::newRow("configuration bad payload") << u"badPayload"_s << u"accepted"_s;
        QTest::newRow("release bad payload") << u"accepted"_s << u"badPayload"_s;
        QTest::newRow("server errors") << u"serverError"_s << u"serverError"_s;
        QTest::newRow("connections closed") << u"closed"_s << u"closed"_s;
        QTest::newRow("release not published") << u"accepted"_s << u"releaseNotFound"_s;
        QTest::newRow("release not published, configuration failed") << u"serverError"_s << u"releaseNotFound"_s;
        // Only the release request with exactly 404 "release_not_found" is
        // the news that nothing is published.
        QTest::newRow("configuration release_not_found") << u"releaseNotFound"_s << u"accepted"_s;
        QTest::newRow("release 404 other code") << u"accepted"_s << u"otherNotFound"_s;
        QTest::newRow("release 410 release_not_found") << u"accepted"_s << u"gone"_s;
    }

    void outcomes()
    {
        QFETCH(QString, configurationKind);
        QFETCH(QString, releaseKind);
        // Replaces the accepting routes from init(), and must happen before refresh() sends the
        // requests.
        backend.addRoute("GET", configurationPath, configurationAnswer(configurationKind));
        backend.addRoute("GET", releasePath, releaseAnswer(releaseKind));

        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        ClientAnswers answers(&client);
        SignatureVerifier verifier(false);
        BackendMetadataService service(&client, &verifier);
        ServiceLog log(&service);

        service.refresh(u"en-US"_s, u"stable"_s);
        QTRY_COMPARE(answers.total, 2);
        // Checked once both answers are in, so the three entries are the start and one result
        // each, with nothing reported twice.
        QCOMPARE(log.entries.size(), 3);
        QCOMPARE(log.entries.constFirst(), u"refreshStarted"_s);
        QCOMPARE(sorted(log.entries.mid(1)),
                 sorted({outcome(u"configuration"_s, configurationKind), outcome(u"release"_s, releaseKind)}));
        // The prefix matches "accepted" and "acceptedSecondKey" alike. The expected configuration
        // is the same for both, as the record built for it holds no envelope.
        if (configurationKind.startsWith("accepted"_L1))
            QCOMPARE(log.configurations, QList<BackendConfiguration>{expectedConfiguration(u"0.1.20"_s)});
        else
            QVERIFY(log.configurations.isEmpty());
        // The release record carries its envelope, so here the expected value depends on the
        // signing key.
        if (releaseKind.startsWith("accepted"_L1))
            QCOMPARE(log.releases,
                     QList<BackendLauncherRelease>{expectedRelease(
                         u"0.2.0"_s, releaseKind == "acceptedSecondKey"_L1 ? u"launcher-test-2"_s
                                                                            : TestSigning::defaultKeyId())});
        else
            QVERIFY(log.releases.isEmpty());
    }

    // A refused connection must give the same text for both documents as one that is closed
    // without an answer.
    void unreachableBackend()
    {
        const quint16 port = closedPort();
        QVERIFY(port != 0);
        // The address is the one closedPort() listened on; another interface could behave
        // differently on the same port.
        HttpTransport transport(QUrl(u"http://127.0.0.1:%1"_s.arg(port)), installationId);
        LauncherMetadataClient client(&transport);
        ClientAnswers answers(&client);
        SignatureVerifier verifier(false);
        BackendMetadataService service(&client, &verifier);
        ServiceLog log(&service);

        service.refresh(u"en-US"_s, u"stable"_s);
        QTRY_COMPARE(answers.total, 2);
        QCOMPARE(log.entries.constFirst(), u"refreshStarted"_s);
        QCOMPARE(sorted(log.entries.mid(1)),
                 sorted({u"configurationFailed "_s + unreachable, u"releaseFailed "_s + unreachable}));
    }

    // A transport constructed without a URL leaves the client unconfigured, and both failures then
    // come before refresh() returns. No event loop is needed, and the order is fixed,
    // configuration before release, so this list is compared unsorted.
    void unconfiguredClientAnswersInsideRefresh()
    {
        HttpTransport transport;
        LauncherMetadataClient client(&transport);
        QVERIFY(!client.isConfigured());
        SignatureVerifier verifier(false);
        BackendMetadataService service(&client, &verifier);
        ServiceLog log(&service);

        service.refresh(u"en-US"_s, u"stable"_s);
        const QStringList expected{u"refreshStarted"_s, u"configurationFailed "_s + unknownError,
                                   u"releaseFailed "_s + unknownError};
        QCOMPARE(log.entries, expected);

        // The next refresh answers the same way: nothing was kept.
        service.refresh(u"en-US"_s, u"stable"_s);
        QCOMPARE(log.entries, expected + expected);
    }

    void refreshFromInsideAnAnswer()
    {
        // A receiver that refreshes again while the first refresh is still
        // asking: the first refresh's release request is already outdated,
        // so each refresh reports at most once per document and the later
        // one reports both.
        HttpTransport transport;
        LauncherMetadataClient client(&transport);
        SignatureVerifier verifier(false);
        BackendMetadataService service(&client, &verifier);
        ServiceLog log(&service);
        // Lets the handler refresh once only. Without it, each nested refresh would fail inside
        // the call and start another one, without end.
        bool again = true;
        // Connected after the log, and direct slots run in the order of connection. The log
        // therefore notes the first failure before the nested refresh adds its own entries.
        connect(&service, &BackendMetadataService::configurationFailed, &service, [&] {
            if (std::exchange(again, false))
                service.refresh(u"en-US"_s, u"stable"_s);
        });

        service.refresh(u"en-US"_s, u"stable"_s);
        // The first two entries belong to the outer refresh, the last three to the nested one.
        // When control returns to the outer refresh, its release failure is outdated and leaves no
        // sixth entry.
        QCOMPARE(log.entries, (QStringList{u"refreshStarted"_s, u"configurationFailed "_s + unknownError,
                                           u"refreshStarted"_s, u"configurationFailed "_s + unknownError,
                                           u"releaseFailed "_s + unknownError}));
    }

    // The second refresh is accepted in each row; only the first one's answers and the order of
    // arrival vary. The early rows matter because an answer is outdated as soon as a newer refresh
    // has begun, even if the newer answer is still on its way.
    void outdatedAnswersAreDropped_data()
    {
        QTest::addColumn<QString>("firstConfigurationKind");
        QTest::addColumn<QString>("firstReleaseKind");
        // Whether the first refresh's answers arrive after the second's.
        QTest::addColumn<bool>("firstArrivesLast");

        QTest::newRow("accepted, late") << u"accepted"_s << u"accepted"_s << true;
        QTest::newRow("accepted, early") << u"accepted"_s << u"accepted"_s << false;
        QTest::newRow("rejected, late") << u"badPayload"_s << u"badSignature"_s << true;
        QTest::newRow("failed, late") << u"serverError"_s << u"closed"_s << true;
        QTest::newRow("failed, early") << u"serverError"_s << u"serverError"_s << false;
        QTest::newRow("not published, late") << u"accepted"_s << u"releaseNotFound"_s << true;
        QTest::newRow("not published, early") << u"accepted"_s << u"releaseNotFound"_s << false;
    }

    void outdatedAnswersAreDropped()
    {
        QFETCH(QString, firstConfigurationKind);
        QFETCH(QString, firstReleaseKind);
        QFETCH(bool, firstArrivesLast);

        // The two refreshes ask with different locales and channels, which
        // is how the double tells them apart: the first refresh's answers
        // carry version 1.0.0, the second's an accepted 2.0.0. One of the
        // two is held back so that the order of arrival is known.
        const int delayMs = 300;
        auto route = [&](const QString &path, const QString &key, BackendDouble::Answer first,
                         BackendDouble::Answer second) {
            // With firstArrivesLast set, the first answer waits 300 ms and the second 0; otherwise
            // it is the other way round.
            first.delayMs = firstArrivesLast ? delayMs : 0;
            second.delayMs = firstArrivesLast ? 0 : delayMs;
            // The handler runs when a request arrives, long after route() has returned, so it
            // captures its values by copy. A query value other than "first" gets the second
            // answer.
            backend.addRoute("GET", path, [key, first, second](const BackendDouble::Request &request) {
                return request.queryValue(key) == "first"_L1 ? first : second;
            });
        };
        route(configurationPath, u"locale"_s, configurationAnswer(firstConfigurationKind, u"1.0.0"_s),
              configurationAnswer(u"accepted"_s, u"2.0.0"_s));
        route(releasePath, u"channel"_s, releaseAnswer(firstReleaseKind, u"1.0.0"_s),
              releaseAnswer(u"accepted"_s, u"2.0.0"_s));

        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        ClientAnswers answers(&client);
        SignatureVerifier verifier(false);
        BackendMetadataService service(&client, &verifier);
        ServiceLog log(&service);

        service.refresh(u"first"_s, u"first"_s);
        service.refresh(u"second"_s, u"second"_s);
        // Both refreshes start before the event loop runs, so no answer can have been handled
        // between them.
        QCOMPARE(log.entries, (QStringList{u"refreshStarted"_s, u"refreshStarted"_s}));

        // Two refreshes with two documents each. Waiting for all four makes sure the outdated
        // answers have arrived before the log is checked for traces of them.
        QTRY_COMPARE(answers.total, 4);
        // Two starts and the two results of the second refresh.
        QCOMPARE(log.entries.size(), 4);
        QCOMPARE(sorted(log.entries.mid(2)),
                 sorted({u"configurationAccepted 2.0.0"_s, u"releaseAccepted 2.0.0"_s}));
        QCOMPARE(log.configurations, QList<BackendConfiguration>{expectedConfiguration(u"2.0.0"_s)});
        QCOMPARE(log.releases, QList<BackendLauncherRelease>{expectedRelease(u"2.0.0"_s)});
    }

    // Starts with a failure and an unpublished release, then changes the routes, to show that
    // neither result holds back a later success.
    void repeatedRefresh()
    {
        backend.addRoute("GET", configurationPath, configurationAnswer(u"serverError"_s));
        backend.addRoute("GET", releasePath, releaseAnswer(u"releaseNotFound"_s));

        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        ClientAnswers answers(&client);
        SignatureVerifier verifier(false);
        BackendMetadataService service(&client, &verifier);
        ServiceLog log(&service);

        service.refresh(u"en-US"_s, u"stable"_s);
        QTRY_COMPARE(answers.total, 2);
        QCOMPARE(sorted(log.entries.mid(1)),
                 sorted({u"configurationFailed "_s + internalError, u"releaseNotPublished"_s}));

        // Once answered, every later refresh is reported in full again, also
        // when it brings the same documents as before.
        backend.addRoute("GET", configurationPath, configurationAnswer(u"accepted"_s));
        backend.addRoute("GET", releasePath, releaseAnswer(u"accepted"_s));
        // Counting from 2 includes the refresh above: answers.total never goes back, so round 2
        // waits for 4 and round 3 for 6.
        for (int round = 2; round <= 3; ++round) {
            log.entries.clear();
            service.refresh(u"en-US"_s, u"stable"_s);
            QCOMPARE(log.entries, QStringList{u"refreshStarted"_s});
            QTRY_COMPARE(answers.total, 2 * round);
            QCOMPARE(sorted(log.entries.mid(1)),
                     sorted({u"configurationAccepted 0.1.20"_s, u"releaseAccepted 0.2.0"_s}));
        }
        // Both lists run on through the rounds. The first refresh added no record and the two
        // later ones added one each.
        QCOMPARE(log.configurations.size(), 2);
        QCOMPARE(log.releases.size(), 2);
        // Three refreshes with two requests each, so repeated documents were really fetched again.
        QCOMPARE(backend.requests().size(), 6);
    }

    // Needs no network: the release signal is emitted by name, and the test follows the record to
    // a spy and to a queued receiver.
    void recordsAreKnownByName()
    {
        HttpTransport transport;
        LauncherMetadataClient client(&transport);
        SignatureVerifier verifier(false);
        BackendMetadataService service(&client, &verifier);
        // fromName() finds only types that are registered under exactly this name, and gives an
        // invalid type otherwise.
        QVERIFY(QMetaType::fromName("BackendConfiguration").isValid());
        QVERIFY(QMetaType::fromName("BackendLauncherRelease").isValid());

        // The interaction self-validation emits releaseAccepted by name; a
        // queued receiver needs the record's meta type as well.
        QSignalSpy spy(&service, &BackendMetadataService::releaseAccepted);
        QList<BackendLauncherRelease> queued;
        QObject receiver;
        // A queued connection stores a copy of the argument in an event, which is why the record
        // type must be known to the meta-type system.
        connect(&service, &BackendMetadataService::releaseAccepted, &receiver,
                [&](const BackendLauncherRelease &release) { queued << release; }, Qt::QueuedConnection);
        const BackendLauncherRelease sample = expectedRelease(u"0.1.20"_s);
        // Signals can be invoked by name like slots. The call returns false if no method fits the
        // name and argument type, so a renamed signal or record fails here.
        QVERIFY(QMetaObject::invokeMethod(&service, "releaseAccepted", Qt::DirectConnection,
                                          Q_ARG(BackendLauncherRelease, sample)));
        // The direct call has already reached the spy, whereas the queued receiver below gets its
        // copy only once the event loop runs.
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.constFirst().constFirst().value<BackendLauncherRelease>(), sample);
        QTRY_COMPARE(queued, QList<BackendLauncherRelease>{sample});
    }

    // Repeats some of the failures with the French catalogue installed, to check the translated
    // text of each message.
    void french()
    {
        QTranslator translator;
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // A failed QCOMPARE returns from the function early, so the removal is left to a guard;
        // otherwise later tests would see French texts. Declared after the translator, the guard
        // runs before the translator is destroyed.
        auto removeTranslator =
            qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });

        const QString schemaFr = u"Le schéma de la configuration signée du lanceur n'est pas pris en charge."_s;
        const QString fieldsFr = u"La version signée du lanceur contient des champs invalides."_s;
        const QString unknownKeyFr = u"L'enveloppe signée utilise une clé inconnue : launcher-dev-1"_s;
        const QString unreachableFr = u"Le service du lanceur est injoignable. Vérifiez votre connexion et réessayez."_s;
        // This text has a typographic apostrophe where the ones above have a straight one. The
        // comparison is exact, so keep each as it is.
        const QString unknownErrorFr = u"Une erreur inconnue s’est produite. Veuillez nous contacter."_s;

        HttpTransport transport(backend.url(), installationId);
        LauncherMetadataClient client(&transport);
        ClientAnswers answers(&client);
        SignatureVerifier verifier(false);
        BackendMetadataService service(&client, &verifier);
        ServiceLog log(&service);

        // The payload texts are the service's own; the others come through it unchanged.
        backend.addRoute("GET", configurationPath, configurationAnswer(u"badPayload"_s));
        backend.addRoute("GET", releasePath, releaseAnswer(u"badPayload"_s));
        service.refresh(u"fr-FR"_s, u"stable"_s);
        QTRY_COMPARE(answers.total, 2);
        QCOMPARE(sorted(log.entries.mid(1)),
                 sorted({u"configurationFailed "_s + schemaFr, u"releaseFailed "_s + fieldsFr}));

        // Only the log is emptied. The answer count goes on, which is why the wait below is for 4.
        log.entries.clear();
        backend.addRoute("GET", configurationPath, configurationAnswer(u"unknownKey"_s));
        backend.addRoute("GET", releasePath, releaseAnswer(u"closed"_s));
        service.refresh(u"fr-FR"_s, u"stable"_s);
        QTRY_COMPARE(answers.total, 4);
        QCOMPARE(sorted(log.entries.mid(1)),
                 sorted({u"configurationFailed "_s + unknownKeyFr, u"releaseFailed "_s + unreachableFr}));

        // The client gets its own transport without a URL, while the verifier is reused. As in the
        // untranslated case, both failures are in the log when refresh() returns, so nothing is
        // waited for.
        HttpTransport unconfigured;
        LauncherMetadataClient unconfiguredClient(&unconfigured);
        BackendMetadataService unconfiguredService(&unconfiguredClient, &verifier);
        ServiceLog unconfiguredLog(&unconfiguredService);
        unconfiguredService.refresh(u"fr-FR"_s, u"stable"_s);
        QCOMPARE(unconfiguredLog.entries,
                 (QStringList{u"refreshStarted"_s, u"configurationFailed "_s + unknownErrorFr,
                              u"releaseFailed "_s + unknownErrorFr}));
    }

private:
    // One server for the whole run. It starts listening in initTestCase(), so its URL is used only
    // in the functions that follow.
    BackendDouble backend;
};

// Creates a QCoreApplication, which supplies the event loop for network and queued calls without
// needing a display. The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(BackendMetadataServiceTest)
#include "tst_backend_metadata_service.moc"
