// The composition root against the backend double: what it starts, how it
// ends, and the one link made after its members.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "accounts/AuthenticationService.h"
#include "accounts/CredentialStore.h"
#include "content/LauncherContentClient.h"
#include "diagnostics/ClientTelemetryUploadServiceTestAccess.h"
#include "diagnostics/TelemetryFolder.h"
#include "runtime/AppController.h"
#include "runtime/LauncherRuntime.h"
#include "LauncherRuntimeTestAccess.h"
#include "support/AccountBackend.h"
#include "support/BackendDouble.h"

using namespace Qt::StringLiterals;

namespace {

const QString sentinelPath = u"/sentinel"_s;
const QByteArray emptyMarket = "{\"schemaVersion\":1,\"currency\":{\"code\":\"halvern-coins\",\"balance\":40,"
                               "\"checkoutEnabled\":false,\"offers\":[]},\"items\":[]}";

QStringList requestPaths(const BackendDouble &backend)
{
    QStringList paths;
    for (const BackendDouble::Request &request : backend.requests())
        paths << request.path;
    return paths;
}

void addMira(AccountBackend &accounts)
{
    AccountBackend::Account account;
    account.username = u"mira"_s;
    account.email = u"mira@example.net"_s;
    account.password = u"correct horse"_s;
    accounts.addAccount(account);
}

// The bodies of the session uploads the backend received (launcher failure
// reports, which go to the same path, left out).
QList<QJsonObject> sessionUploads(const BackendDouble &backend)
{
    QList<QJsonObject> bodies;
    for (const BackendDouble::Request &request : backend.requests()) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (request.path == u"/api/v1/client-diagnostics"_s && !body.contains(u"origin"_s))
            bodies << body;
    }
    return bodies;
}

} // namespace

class LauncherRuntimeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void networkStartsOnlyWhenAsked_data();
    void networkStartsOnlyWhenAsked();
    void membersEndInReverseOrder();
    void contentClientRefreshesThroughTheAuthenticationService();
    void sessionLogsUploadOnSignInAndClientExit_data();
    void sessionLogsUploadOnSignInAndClientExit();
};

void LauncherRuntimeTest::networkStartsOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("startNetwork");
    QTest::addColumn<QStringList>("expectedPaths");

    // A validation run: the window loads, nothing reaches the backend.
    QTest::newRow("validation run") << false << QStringList{sentinelPath};
    // A normal run: server status, both signed documents and the restore of
    // the remembered session, then the test's own request.
    QTest::newRow("normal run") << true
                                << QStringList{u"/api/v1/configuration"_s, u"/api/v1/launcher/releases/latest"_s,
                                               u"/api/v1/sessions/refresh"_s, u"/api/v1/status"_s, sentinelPath};
}

void LauncherRuntimeTest::networkStartsOnlyWhenAsked()
{
    QFETCH(bool, startNetwork);
    QFETCH(QStringList, expectedPaths);

    BackendDouble backend;
    QVERIFY(backend.listen());
    {
        CredentialStore store;
        QString error;
        QVERIFY2(store.saveProtectedSession(u"remembered-refresh-token"_s, u"mira"_s, error), qPrintable(error));
    }

    LauncherRuntime runtime(startNetwork, backend.url());
    LauncherRuntimeTestAccess access(runtime);
    // The session restore is queued for the event loop's first turn; the
    // sentinel goes out after it.
    QCoreApplication::processEvents();
    bool answered = false;
    HttpRequestSpec sentinel;
    sentinel.path = sentinelPath;
    access.transport().send(sentinel, &backend, [&answered](const HttpResponse &) { answered = true; });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
    if (startNetwork)
        QTRY_COMPARE_WITH_TIMEOUT(requestPaths(backend).size(), expectedPaths.size(), 20000);

    QStringList paths = requestPaths(backend);
    paths.sort();
    QCOMPARE(paths, expectedPaths);
}

void LauncherRuntimeTest::membersEndInReverseOrder()
{
    auto runtime = std::make_unique<LauncherRuntime>(false, QUrl(u"https://127.0.0.1:9"_s));
    LauncherRuntimeTestAccess access(*runtime);
    const QList<QObject *> members = access.objectMembers();
    QList<QObject *> expected(members.crbegin(), members.crend());
    QList<QObject *> destroyed;
    for (QObject *member : members)
        connect(member, &QObject::destroyed, this, [&destroyed](QObject *object) { destroyed << object; });

    // The controller goes first, before any service it points to; the
    // settings go last, after every service that reads them.
    runtime.reset();
    QCOMPARE(destroyed, expected);
}

void LauncherRuntimeTest::contentClientRefreshesThroughTheAuthenticationService()
{
    BackendDouble backend;
    AccountBackend accounts(&backend);
    QVERIFY(backend.listen());
    addMira(accounts);
    accounts.addAuthenticatedRoute("GET", u"/api/v1/market"_s,
                                   [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                       return BackendDouble::Answer::json(200, emptyMarket);
                                   });

    LauncherRuntime runtime(false, backend.url());
    LauncherRuntimeTestAccess access(runtime);
    AuthenticationService *authentication = runtime.authenticationService();
    authentication->signIn(u"mira"_s, u"correct horse"_s, false);
    QTRY_VERIFY_WITH_TIMEOUT(!authentication->busy(), 20000);
    QVERIFY(authentication->authenticated());
    const QString staleToken = authentication->accessToken();
    // The content view model's own requests of the sign-in come first.
    ContentViewModel *content = runtime.contentModel();
    QTRY_VERIFY_WITH_TIMEOUT(!content->marketBusy() && !content->pollBusy()
                                 && requestPaths(backend).contains(u"/api/v1/news"_s),
                             20000);

    // A market request answered 401 is refreshed through the runtime's
    // authentication service and sent once more.
    accounts.expireAccessTokens();
    backend.clearRequests();
    QSignalSpy received(&access.contentClient(), &LauncherContentClient::marketReceived);
    access.contentClient().fetchMarket(u"varnoke-2006"_s, u"en"_s, staleToken, 7);
    QVERIFY(received.wait(20000));
    QCOMPARE(requestPaths(backend),
             (QStringList{u"/api/v1/market"_s, u"/api/v1/sessions/refresh"_s, u"/api/v1/market"_s}));
    QVERIFY(authentication->accessToken() != staleToken);
}

void LauncherRuntimeTest::sessionLogsUploadOnSignInAndClientExit_data()
{
    QTest::addColumn<bool>("clientExit");

    QTest::newRow("authentication changed while signed in") << false;
    QTest::newRow("game client exited") << true;
}

// The controller starts the diagnostics upload on each of its two triggers:
// the session log that appears while the user is signed in and all is quiet
// goes out only when the trigger comes.
void LauncherRuntimeTest::sessionLogsUploadOnSignInAndClientExit()
{
    QFETCH(bool, clientExit);

    QTemporaryDir localAppData;
    QVERIFY(localAppData.isValid());
    qputenv("LOCALAPPDATA", QFile::encodeName(localAppData.path()));
    const QString folder = localAppData.filePath(u"Halvern/Telemetry"_s);
    BackendDouble backend;
    AccountBackend accounts(&backend);
    QVERIFY(backend.listen());
    addMira(accounts);
    accounts.addAuthenticatedRoute("POST", u"/api/v1/client-diagnostics"_s,
                                   [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                       return BackendDouble::Answer::json(200, R"({"accepted":true,"schemaVersion":1})");
                                   });

    LauncherRuntime runtime(false, backend.url());
    LauncherRuntimeTestAccess access(runtime);
    ClientTelemetryUploadService &telemetry = access.telemetryService();
    AuthenticationService *authentication = runtime.authenticationService();
    authentication->signIn(u"mira"_s, u"correct horse"_s, false);
    QTRY_VERIFY_WITH_TIMEOUT(authentication->authenticated() && !authentication->busy()
                                 && ClientTelemetryUploadServiceTestAccess::idle(telemetry),
                             20000);
    qunsetenv("LOCALAPPDATA");

    const QString stem =
        TelemetryFolder::stem(QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC), TelemetryFolder::endedProcessId());
    QVERIFY(QDir().mkpath(folder));
    for (const QString &suffix : {u".jsonl"_s, u".exceptions.jsonl"_s}) {
        QFile file(QDir(folder).filePath(stem + suffix));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"severity":"warning","event":"render.slow","frames":12})" "\n");
    }
    QVERIFY(sessionUploads(backend).isEmpty());

    if (clientExit)
        Q_EMIT access.gameProcessService().clientExited();
    else
        Q_EMIT authentication->changed();
    // The scan started inside the signal.
    QVERIFY(!ClientTelemetryUploadServiceTestAccess::sessionIdle(telemetry));
    QTRY_VERIFY2_WITH_TIMEOUT(QDir(folder).isEmpty(), qPrintable(requestPaths(backend).join(u' ')), 20000);
    const QList<QJsonObject> uploads = sessionUploads(backend);
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads.constFirst()[u"records"_s].toArray().size(), 1);
    QCOMPARE(uploads.constFirst()[u"records"_s][0][u"event"_s].toString(), u"render.slow"_s);
}

QTEST_MAIN(LauncherRuntimeTest)
#include "tst_LauncherRuntime.moc"
