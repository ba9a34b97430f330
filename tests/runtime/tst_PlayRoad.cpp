// The controller over the launcher's real services, the backend double and
// the doubles of the game-side programs. The launcher's own components (the
// bootstrapper and its signed inventory) lie beside this program, where the
// launcher looks for them; the build gives this test a folder of its own.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "AppControllerTestAccess.h"
#include "ControllerRig.h"
#include "GameProcessServiceTestAccess.h"
#include "diagnostics/ClientTelemetryUploadServiceTestAccess.h"
#include "runtime/LauncherRuntime.h"
#include "support/AccountBackend.h"
#include "support/BackendDouble.h"
#include "support/GameAccountBackend.h"
#include "support/InstallationFixture.h"
#include "support/TestSigning.h"
#include "support/TestZip.h"

using namespace Qt::StringLiterals;
using namespace InstallationFixture;
using Access = AppControllerTestAccess;

namespace {

constexpr int roadTimeoutMs = 60000;

const QString gameId = u"varnoke-2006"_s;
const QString manifestRoute = u"/api/v1/games/{}/manifest"_s;
const QString ticketPath = u"/api/v1/game-login-tickets"_s;
const QString looksCorrect = u"Halvern could not start, but the installation looks correct. Please try again. If the "
                             u"problem continues, open the launcher logs."_s;
const QString statusUnknown = u"The server status could not be checked. Check your connection and try again."_s;
const QString maintenance =
    u"The game servers are currently unavailable, likely due to maintenance. Please try again shortly."_s;
const QString configurationFailure = u"The launcher could not verify its configuration. Please try again later."_s;
const QString releaseFailure = u"The launcher could not check for updates. Please try again later."_s;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray sign(const QByteArray &payload)
{
    return TestSigning::signEnvelope(payload);
}

QByteArray statusDocument(bool loginOnline)
{
    const QJsonArray channels{QJsonObject{{u"id"_s, 1}, {u"online"_s, true}, {u"players"_s, 3}}};
    const QJsonArray worlds{QJsonObject{{u"id"_s, 1}, {u"online"_s, true}, {u"gameServers"_s, channels}}};
    return compact(QJsonObject{{u"schemaVersion"_s, 1},
                               {u"loginServer"_s, QJsonObject{{u"online"_s, loginOnline}}},
                               {u"worldServers"_s, worlds}});
}

QByteArray configurationPayload(const QString &minimumLauncherVersion)
{
    const QJsonObject game{
        {u"id"_s, gameId},
        {u"displayName"_s, u"Halvern"_s},
        {u"enabled"_s, true},
        {u"launchStrategy"_s, u"inject-x86"_s},
        {u"defaultChannel"_s, u"preview"_s},
        {u"manifestId"_s, u"varnoke-2006-preview"_s},
    };
    return compact(QJsonObject{{u"schemaVersion"_s, 1},
                               {u"minimumLauncherVersion"_s, minimumLauncherVersion},
                               {u"games"_s, QJsonArray{game}}});
}

BackendConfiguration acceptedConfiguration()
{
    BackendConfiguration configuration;
    configuration.minimumLauncherVersion = u"0.1.20"_s;
    configuration.games = {
        BackendGameProfile{gameId, u"Halvern"_s, true, u"inject-x86"_s, u"preview"_s, u"varnoke-2006-preview"_s}};
    return configuration;
}

// Launcher 0.2.0 as the signed release names it, its package at packageUrl.
bool parseRelease(SignatureVerifier &verifier, const QUrl &packageUrl, bool mandatory, BackendLauncherRelease &release,
                  QString &error)
{
    const QJsonObject package{
        {u"url"_s, packageUrl.toString()}, {u"size"_s, 4096}, {u"sha256"_s, QString(64, u'a')}};
    const QJsonObject payload{{u"schemaVersion"_s, 1},
                              {u"version"_s, u"0.2.0"_s},
                              {u"minimumSupportedVersion"_s, u"0.1.0"_s},
                              {u"mandatory"_s, mandatory},
                              {u"package"_s, package},
                              {u"releaseNotesUrl"_s, u"https://halvern.test/notes"_s}};
    return BackendMetadataService::parseRelease(sign(compact(payload)), verifier, release, error);
}

BackendDouble::Answer neverAnswered()
{
    BackendDouble::Answer never = BackendDouble::Answer::json(200, "{}");
    never.delayMs = 3600000;
    return never;
}

// What the controller showed, one entry per change.
struct Recorder
{
    QStringList states;
    QStringList texts;
    QList<double> progress;
    QStringList errors;

    void attach(AppController &controller)
    {
        QObject::connect(&controller, &AppController::stateChanged, [this, &controller] {
            if (states.isEmpty() || states.constLast() != controller.launcherState())
                states.append(controller.launcherState());
            if (texts.isEmpty() || texts.constLast() != controller.statusText())
                texts.append(controller.statusText());
            if (progress.isEmpty() || progress.constLast() != controller.operationProgress())
                progress.append(controller.operationProgress());
        });
        QObject::connect(&controller, &AppController::errorPresented,
                         [this](const QString &message) { errors.append(message); });
    }
};

// A launcher over the backend whose answers the test gives, what it showed,
// and the language it had at the start.
struct HeldLauncher
{
    std::unique_ptr<ControllerRig> rig;
    Recorder recorder;
    QString language;
};

} // namespace

class PlayRoadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void playRoad_data();
    void playRoad();
    void installAndRepair_data();
    void installAndRepair();
    void answersInAnyOrder_data();
    void answersInAnyOrder();
    void lateVerificationStartsNothing_data();
    void lateVerificationStartsNothing();
    void lateCheckResultChangesNothing_data();
    void unfitAnswerDuringTheCheck_data();
    void unfitAnswerDuringTheCheck();
    void lateCheckResultChangesNothing();
    void refreshDuringPlay_data();
    void refreshDuringPlay();
    void earlyCrash_data();
    void earlyCrash();
    void accountRequestDuringCheck_data();
    void accountRequestDuringCheck();
    void sessionEndsDuringCheck_data();
    void sessionEndsDuringCheck();
    void sessionEndsWhileTheTicketWaits();
    void sessionOfOtherFileChecksDuringCheck_data();
    void sessionOfOtherFileChecksDuringCheck();
    void ticketAfterTheAccountRequest_data();
    void ticketAfterTheAccountRequest();
    void playAgainWhileTheEndedPlaysCheckRuns();
    void playAgainAfterTheGameEnds();
    void folderSavedBeforeTheMetadataAnswers_data();
    void folderSavedBeforeTheMetadataAnswers();
    void launcherUpdate();
    void sessionLogUploadedAfterTheClientExits();

private:
    void publishGame();
    void placeLauncherComponents(bool startable);
    void storeChannel(const QString &channel);
    std::unique_ptr<ControllerRig> startLauncher(bool startNetwork, bool statusReachable = true);
    void installGame();
    bool signIn(AuthenticationService &authentication);
    void waitUntilPlayable(AppController &controller, AuthenticationService &authentication);
    std::unique_ptr<ControllerRig> startPlayable();
    QStringList manifestChannels() const;
    std::shared_ptr<AnswerGate> holdManifest();
    int requestsTo(const QString &path) const;
    void startHeldLauncher(HeldLauncher &held);
    void changeLanguageDuringCheckForLaunch(HeldLauncher &held);
    void abandonCheckForLaunch(HeldLauncher &held);
    void reportVerified(RepairService &repair);

    std::unique_ptr<QTemporaryDir> temp;
    std::unique_ptr<BackendDouble> backend;
    std::unique_ptr<AccountBackend> accounts;
    std::unique_ptr<GameAccountBackend> gameAccounts;
    GameDescription description;
    Installation published;
    QByteArray stableEnvelope;
    QString root;
    QString clientReport;
    QString clientExit;
};

void PlayRoadTest::initTestCase()
{
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setApplicationName(u"Tarnwick"_s);
    qunsetenv("HALVERN_LAUNCHER_DEVELOPMENT_MODE");
    qunsetenv("HALVERN_BOOTSTRAPPER32_PATH");
}

void PlayRoadTest::init()
{
    temp = std::make_unique<QTemporaryDir>();
    QVERIFY(temp->isValid());
    backend = std::make_unique<BackendDouble>();
    QVERIFY(backend->listen());
    accounts = std::make_unique<AccountBackend>(backend.get());
    gameAccounts = std::make_unique<GameAccountBackend>(accounts.get());
    // The content view model asks for news at every sign-in; none is news.
    backend->addRoute("GET", u"/api/v1/news"_s, BackendDouble::Answer::json(200, "{\"schemaVersion\":1,\"items\":[]}"));

    AccountBackend::Account account;
    account.username = u"wren"_s;
    account.email = u"wren@example.net"_s;
    account.password = u"correct horse"_s;
    gameAccounts->addGameAccount(accounts->addAccount(account), u"Wren_1"_s);

    publishGame();
    backend->addRoute("GET", u"/api/v1/status"_s, BackendDouble::Answer::json(200, statusDocument(true)));
    backend->addRoute("GET", u"/api/v1/configuration"_s,
                      BackendDouble::Answer::signedEnvelope(configurationPayload(u"0.1.20"_s)));
    backend->addRoute("GET", u"/api/v1/launcher/releases/latest"_s,
                      BackendDouble::Answer::error(404, u"release_not_found"_s));

    root = temp->filePath(u"game"_s);
    qputenv("HALVERN_CLIENT_2006_PATH", QDir(root).filePath(description.clientRelativePath).toLocal8Bit());
    clientReport = temp->filePath(u"client.report"_s);
    qputenv("CLIENT_DOUBLE_REPORT", clientReport.toLocal8Bit());
    // The client runs until the test lets it end, and waits as long as it
    // takes to be bound to its launch.
    clientExit = temp->filePath(u"client.exit"_s);
    qputenv("CLIENT_DOUBLE_EXIT_WHEN", QFile::encodeName(clientExit));
    qputenv("CLIENT_DOUBLE_RETRY_MS", "120000");
    qputenv("EMBERVAULT_DOUBLE_REPORT", temp->filePath(u"crash.report"_s).toLocal8Bit());
    qunsetenv("WICKREST_DOUBLE_MODE");
    qunsetenv("CLIENT_DOUBLE_MODE");
    qunsetenv("CLIENT_DOUBLE_EXIT_CODE");
    qunsetenv("LOCALAPPDATA");
    storeChannel(u"preview"_s);
    placeLauncherComponents(true);
}

void PlayRoadTest::cleanup()
{
    // Some tests change the stored language; the next one starts without it.
    QSettings(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s)
        .remove(u"games/varnoke-2006/language"_s);
    gameAccounts.reset();
    accounts.reset();
    backend.reset();
    temp.reset();
}

// The game as the backend serves it: the client and crash reporter are the
// doubles' programs, the "preview" manifest signed, and a "stable" manifest
// of the same files.
void PlayRoadTest::publishGame()
{
    description = GameDescription();
    description.generation = 5;
    description.channel = u"preview"_s;
    description.downloadBase = backend->url(u"/files/"_s).toString();
    description.files = {fileWithContent(description.clientRelativePath, readFile(QStringLiteral(CLIENT_DOUBLE))),
                         generatedFile(description.sdkRelativePath, 2048, 2),
                         fileWithContent(u"Embervault32.exe"_s, readFile(QStringLiteral(EMBERVAULT_DOUBLE))),
                         generatedFile(u"VarnokeData/data0.bin"_s, 300, 7),
                         generatedFile(u"VarnokeData/data1.bin"_s, 5000, 8)};
    QVERIFY(!description.files.at(0).content->isEmpty());
    const QString publishedRoot = temp->filePath(u"published"_s);
    QString error;
    QVERIFY2(createInstallation(publishedRoot, description, published, error, &sign), qPrintable(error));
    GameDescription stable = description;
    stable.channel = u"stable"_s;
    stableEnvelope = sign(compact(manifestObject(stable, published.entries)));

    backend->addRoute("GET", manifestRoute, [this](const BackendDouble::Request &request) {
        return BackendDouble::Answer::json(
            200, request.queryValue(u"channel"_s) == u"stable"_s ? stableEnvelope : published.envelope);
    });
    for (const ManifestEntry &entry : std::as_const(published.entries)) {
        backend->addRoute("GET", u"/files/"_s + entry.path,
                          BackendDouble::Answer::file(QDir(publishedRoot).filePath(entry.path)));
    }
}

void PlayRoadTest::placeLauncherComponents(bool startable)
{
    LauncherComponents components;
    QString error;
    const QString launcherDirectory = QCoreApplication::applicationDirPath();
    QFile::remove(QDir(launcherDirectory).filePath(u"components/Wickrest32.exe"_s));
    QVERIFY2(createLauncherComponents(launcherDirectory, readFile(QStringLiteral(WICKREST_DOUBLE)), components, error,
                                      &sign),
             qPrintable(error));
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(components.bootstrapperPath,
                                  startable ? readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther
                                            : readable));
}

void PlayRoadTest::storeChannel(const QString &channel)
{
    QSettings stored(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s);
    stored.setValue(u"games/varnoke-2006/deploymentDefaultChannel"_s, u"preview"_s);
    stored.setValue(u"games/varnoke-2006/channel"_s, channel);
}

std::unique_ptr<ControllerRig> PlayRoadTest::startLauncher(bool startNetwork, bool statusReachable)
{
    return std::make_unique<ControllerRig>(backend->url(), startNetwork, statusReachable);
}

// The published game, installed and ready to play.
void PlayRoadTest::installGame()
{
    QString error;
    Installation installed;
    QVERIFY2(createInstallation(root, description, installed, error), qPrintable(error));
    QVERIFY(writeBytes(QDir(root).filePath(u".halvern-manifest-generation"_s), "5", error));
    const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QVERIFY(QFile::setPermissions(QDir(root).filePath(description.clientRelativePath), executable));
    QVERIFY(QFile::setPermissions(QDir(root).filePath(u"Embervault32.exe"_s), executable));
}

bool PlayRoadTest::signIn(AuthenticationService &authentication)
{
    authentication.signIn(u"wren"_s, u"correct horse"_s, false);
    return QTest::qWaitFor([&] { return authentication.gameAccountsLoaded() && !authentication.busy(); },
                           roadTimeoutMs)
        && authentication.selectedGameAccountId() > 0;
}

// Once the signed documents have answered, the player signs in and Play is
// offered.
void PlayRoadTest::waitUntilPlayable(AppController &controller, AuthenticationService &authentication)
{
    QTRY_VERIFY_WITH_TIMEOUT(Access::launcherCompatible(controller) && Access::releaseChecked(controller),
                             roadTimeoutMs);
    QVERIFY(signIn(authentication));
    QTRY_VERIFY_WITH_TIMEOUT(controller.canGameAction(), roadTimeoutMs);
    QCOMPARE(controller.gameAction(), u"play"_s);
}

// The game installed, the launcher started and the player signed in, with
// Play offered; null when that failed.
std::unique_ptr<ControllerRig> PlayRoadTest::startPlayable()
{
    installGame();
    auto rig = startLauncher(true);
    waitUntilPlayable(rig->controller, rig->authentication);
    if (QTest::currentTestFailed())
        return nullptr;
    return rig;
}

QStringList PlayRoadTest::manifestChannels() const
{
    QStringList channels;
    const QList<BackendDouble::Request> requests = backend->requests();
    for (const BackendDouble::Request &request : requests) {
        if (request.path.endsWith(u"/manifest"_s))
            channels.append(request.queryValue(u"channel"_s));
    }
    return channels;
}

// From now on the manifest is answered once the returned gate opens.
std::shared_ptr<AnswerGate> PlayRoadTest::holdManifest()
{
    auto gate = std::make_shared<AnswerGate>();
    backend->addRoute("GET", manifestRoute, [this, gate](const BackendDouble::Request &) {
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, published.envelope);
        answer.gate = gate;
        return answer;
    });
    return gate;
}

int PlayRoadTest::requestsTo(const QString &path) const
{
    int count = 0;
    const QList<BackendDouble::Request> requests = backend->requests();
    for (const BackendDouble::Request &request : requests)
        count += request.path == path ? 1 : 0;
    return count;
}

void PlayRoadTest::playRoad_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<int>("tickets");
    QTest::addColumn<QStringList>("channels");

    const QStringList preview{u"preview"_s};
    QTest::newRow("online") << u"online"_s
                            << QStringList{u"starting"_s, u"running"_s, u"ready"_s, u"checking"_s, u"ready"_s}
                            << u"Ready to play"_s << QStringList() << 1 << QStringList{u"preview"_s, u"preview"_s};
    QTest::newRow("servers offline") << u"offline"_s << QStringList{u"starting"_s, u"ready"_s} << maintenance
                                     << QStringList{maintenance} << 0 << preview;
    QTest::newRow("status 500") << u"status 500"_s << QStringList{u"starting"_s, u"ready"_s} << statusUnknown
                                << QStringList{statusUnknown} << 0 << preview;
    QTest::newRow("minimum version raised") << u"raised"_s << QStringList{u"starting"_s, u"ready"_s}
                                            << u"A launcher update is required."_s << QStringList() << 0
                                            << QStringList();
    QTest::newRow("configuration refused during Play")
        << u"configuration refused"_s << QStringList{u"starting"_s, u"ready"_s} << configurationFailure
        << QStringList{configurationFailure} << 0 << QStringList();
    QTest::newRow("release refused during Play")
        << u"release refused"_s << QStringList{u"starting"_s, u"ready"_s} << releaseFailure
        << QStringList{releaseFailure} << 0 << QStringList();
    QTest::newRow("failing bootstrapper, stored channel stable")
        << u"failing bootstrapper"_s << QStringList{u"starting"_s, u"checking"_s, u"ready"_s} << looksCorrect
        << QStringList{looksCorrect} << 1 << QStringList{u"preview"_s, u"stable"_s};
    QTest::newRow("unstartable bootstrapper") << u"unstartable bootstrapper"_s
                                              << QStringList{u"starting"_s, u"checking"_s, u"ready"_s} << looksCorrect
                                              << QStringList{looksCorrect} << 1 << preview + preview;
}

void PlayRoadTest::playRoad()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, states);
    QFETCH(QString, text);
    QFETCH(QStringList, errors);
    QFETCH(int, tickets);
    QFETCH(QStringList, channels);

    installGame();

    if (situation == u"offline"_s)
        backend->addRoute("GET", u"/api/v1/status"_s, BackendDouble::Answer::json(200, statusDocument(false)));
    if (situation == u"status 500"_s)
        backend->addRoute("GET", u"/api/v1/status"_s, BackendDouble::Answer::error(500, u"internal_error"_s));
    if (situation == u"failing bootstrapper"_s) {
        qputenv("WICKREST_DOUBLE_MODE", "fail");
        storeChannel(u"stable"_s);
    }
    if (situation == u"unstartable bootstrapper"_s)
        placeLauncherComponents(false);

    const auto rig = startLauncher(true);
    AppController &controller = rig->controller;
    QTRY_VERIFY_WITH_TIMEOUT(Access::launcherCompatible(controller) && Access::releaseChecked(controller),
                             roadTimeoutMs);
    if (situation == u"raised"_s) {
        backend->addRoute("GET", u"/api/v1/configuration"_s,
                          BackendDouble::Answer::signedEnvelope(configurationPayload(u"0.1.21"_s)));
    }
    if (situation == u"configuration refused"_s)
        backend->addRoute("GET", u"/api/v1/configuration"_s, BackendDouble::Answer::error(500, u"internal_error"_s));
    if (situation == u"release refused"_s) {
        backend->addRoute("GET", u"/api/v1/launcher/releases/latest"_s,
                          BackendDouble::Answer::error(500, u"internal_error"_s));
    }
    QVERIFY(signIn(rig->authentication));
    // The check that a sign-in schedules has run and answered.
    QTRY_VERIFY_WITH_TIMEOUT(controller.canGameAction(), roadTimeoutMs);
    QCOMPARE(controller.gameAction(), u"play"_s);
    QCOMPARE(manifestChannels(), QStringList{u"preview"_s});
    // The sign-in loaded the game accounts once.
    QCOMPARE(requestsTo(u"/api/v1/game-accounts"_s), 1);

    backend->clearRequests();
    Recorder recorder;
    recorder.attach(controller);
    // The verification's own reports, up to the client's start.
    QList<double> verification;
    QSignalSpy clientStarted(&rig->gameProcess, &GameProcessService::clientStarted);
    connect(&rig->repair, &RepairService::progressChanged, &controller, [&](double value) {
        if (clientStarted.isEmpty() && (verification.isEmpty() || verification.constLast() != value))
            verification.append(value);
    });
    controller.activateGameAction();
    if (situation == u"online"_s) {
        QTRY_COMPARE_WITH_TIMEOUT(controller.launcherState(), u"running"_s, roadTimeoutMs);
        QString error;
        QVERIFY(writeBytes(clientExit, QByteArray(), error));
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorder.states, states, roadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(controller.statusText(), text, roadTimeoutMs);
    QCOMPARE(recorder.errors, errors);
    QCOMPARE(requestsTo(ticketPath), tickets);
    QCOMPARE(int(gameAccounts->issuedTickets().size()), tickets);
    QCOMPARE(manifestChannels(), channels);
    // A closed gate leaves the progress where it was; nothing shows it out of the busy states.
    if (situation != u"raised"_s)
        QCOMPARE(controller.operationProgress(), 0.0);

    if (situation == u"online"_s) {
        // 0.1 at the gate, the verification's reports, then the launch.
        QVERIFY(!verification.isEmpty());
        const QList<double> expected = QList<double>{0.1} + verification + QList<double>{0.85, 0.9, 1.0};
        QCOMPARE(recorder.progress.mid(recorder.progress.indexOf(0.1), expected.size()), expected);
        QCOMPARE(clientStarted.count(), 1);
        // The client fetched the one ticket the backend issued, once.
        const QStringList fetches =
            QString::fromUtf8(readFile(clientReport)).split(u'\n').filter(QRegularExpression(u"^fetch "_s));
        QCOMPARE(fetches.size(), 1);
        QVERIFY(fetches.first().contains(
            QString::fromLatin1(gameAccounts->issuedTickets().first().token.toLatin1().toHex())));
        QVERIFY(recorder.texts.contains(u"Halvern is running"_s));
        QVERIFY(recorder.texts.contains(u"Halvern closed"_s));
        QCOMPARE(recorder.texts.at(recorder.texts.indexOf(u"Halvern is running"_s) + 1), u"Halvern closed"_s);
    }
    if (situation == u"raised"_s)
        QCOMPARE(controller.launcherState(), u"ready"_s);
    if (situation == u"unstartable bootstrapper"_s) {
        // The failure came before the bootstrapper's start was reported:
        // the re-verification keeps its own text and progress.
        const int checking = int(recorder.texts.indexOf(u"Halvern could not start. Checking the installation…"_s));
        QVERIFY(checking >= 0);
        QVERIFY(!recorder.texts.mid(checking).contains(u"Starting Halvern…"_s));
        QVERIFY(!recorder.progress.contains(0.9));
    }
    QCOMPARE(controller.gameAction(), u"play"_s);
}

void PlayRoadTest::installAndRepair_data()
{
    QTest::addColumn<QByteArray>("installedGeneration");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("after");

    const QString repaired = u"Installation repaired and verified"_s;
    // No generation: nothing installed. Otherwise the published files with
    // one of them different, marked as that generation (5 is the published one).
    QTest::newRow("empty installation") << QByteArray() << u"install"_s << u"Halvern is ready to install."_s
                                        << QStringList{u"repairing"_s, u"ready"_s} << repaired;
    QTest::newRow("damaged installation") << QByteArray("5") << u"repair"_s
                                          << u"Some game files are missing or damaged. Run Repair before playing."_s
                                          << QStringList{u"ready"_s, u"repairing"_s, u"ready"_s} << repaired;
    QTest::newRow("previous generation installed") << QByteArray("4") << u"update"_s << u"Game update available"_s
                                                   << QStringList{u"updating"_s, u"ready"_s} << u"Game updated"_s;
}

void PlayRoadTest::installAndRepair()
{
    QFETCH(QByteArray, installedGeneration);
    QFETCH(QString, action);
    QFETCH(QString, before);
    QFETCH(QStringList, states);
    QFETCH(QString, after);

    QVERIFY(QDir().mkpath(root));
    if (!installedGeneration.isEmpty()) {
        QVERIFY(QProcess::execute(u"cp"_s, {u"-a"_s, published.root + u"/."_s, root}) == 0);
        QString error;
        QVERIFY(writeBytes(QDir(root).filePath(u".halvern-manifest-generation"_s), installedGeneration, error));
        QVERIFY(writeBytes(QDir(root).filePath(u"VarnokeData/data1.bin"_s), "damaged", error));
    }

    const auto rig = startLauncher(true);
    AppController &controller = rig->controller;
    QTRY_VERIFY_WITH_TIMEOUT(Access::launcherCompatible(controller) && Access::releaseChecked(controller),
                             roadTimeoutMs);
    QVERIFY(signIn(rig->authentication));
    QTRY_COMPARE_WITH_TIMEOUT(controller.gameAction(), action, roadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(controller.canGameAction(), roadTimeoutMs);
    QCOMPARE(controller.statusText(), before);
    QCOMPARE(controller.launcherState(), action == u"repair"_s ? u"error"_s : u"ready"_s);
    QCOMPARE(controller.gameUpdateAvailable(), action == u"update"_s);
    if (action == u"update"_s)
        QVERIFY(!controller.canPlay());

    Recorder recorder;
    recorder.attach(controller);
    QSignalSpy actions(&controller, &AppController::gameActionChanged);
    QSignalSpy updates(&controller, &AppController::gameUpdateChanged);
    controller.activateGameAction();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.states, states, roadTimeoutMs);
    QCOMPARE(controller.statusText(), after);
    QCOMPARE(controller.gameAction(), u"play"_s);
    QVERIFY(actions.count() > 0);
    QVERIFY(updates.count() > 0);
    QCOMPARE(controller.operationProgress(), 1.0);
    QVERIFY(recorder.errors.isEmpty());
    QCOMPARE(readFile(QDir(root).filePath(u"VarnokeData/data1.bin"_s)),
             readFile(QDir(published.root).filePath(u"VarnokeData/data1.bin"_s)));
    QVERIFY(!controller.gameUpdateAvailable());
    if (action == u"update"_s)
        QCOMPARE(controller.gameUpdateGeneration(), 5);
    QCOMPARE(readFile(QDir(root).filePath(u".halvern-manifest-generation"_s)).trimmed(), QByteArray("5"));
    QVERIFY(controller.canPlay());
}

void PlayRoadTest::answersInAnyOrder_data()
{
    QTest::addColumn<QString>("order");

    // a: server availability, c: configuration, r: release. An upper-case
    // letter is answered inside the call that asks (the configuration and
    // release inside the metadata refresh, the availability inside the
    // status question); the lower-case ones follow in order once play()
    // has returned.
    for (const char *order : {"acr", "arc", "car", "cra", "rac", "rca", "CRa", "RCa", "CAr", "RAc", "CRA"})
        QTest::newRow(order) << QString::fromLatin1(order);
}

void PlayRoadTest::answersInAnyOrder()
{
    QFETCH(QString, order);
    QString error;
    Installation installed;
    QVERIFY2(createInstallation(root, description, installed, error), qPrintable(error));
    QVERIFY(writeBytes(QDir(root).filePath(u".halvern-manifest-generation"_s), "5", error));
    // The real answers to the play road's questions never come; the test gives them.
    for (const QString &path :
         {u"/api/v1/status"_s, u"/api/v1/configuration"_s, u"/api/v1/launcher/releases/latest"_s})
        backend->addRoute("GET", path, neverAnswered());

    const auto rig = startLauncher(false, !order.contains(u'A'));
    AppController &controller = rig->controller;
    Q_EMIT rig->metadata.configurationAccepted(acceptedConfiguration());
    Q_EMIT rig->metadata.releaseNotPublished();
    QVERIFY(signIn(rig->authentication));
    QTRY_VERIFY_WITH_TIMEOUT(controller.canGameAction(), roadTimeoutMs);

    const auto answer = [&rig](QChar which) {
        switch (which.toLower().toLatin1()) {
        case 'a':
            Q_EMIT rig->statusModel.playAvailabilityChecked(false, false);
            break;
        case 'c':
            Q_EMIT rig->metadata.configurationAccepted(acceptedConfiguration());
            break;
        default:
            Q_EMIT rig->metadata.releaseNotPublished();
        }
    };
    QObject::connect(&rig->metadata, &BackendMetadataService::refreshStarted, &controller, [&] {
        for (const QChar which : order) {
            if (which == u'C' || which == u'R')
                answer(which);
        }
    });

    backend->clearRequests();
    Recorder recorder;
    recorder.attach(controller);
    QSignalSpy refreshes(&rig->metadata, &BackendMetadataService::refreshStarted);
    controller.play();
    QCOMPARE(controller.launcherState(), u"starting"_s);
    // While Play is under way, version hints that disagree with everything are ignored.
    LauncherVersionHints hints;
    hints.launcherVersion = u"9.9.9"_s;
    hints.gameId = gameId;
    hints.channel = u"preview"_s;
    hints.generation = 99;
    Q_EMIT rig->statusModel.versionHintsReceived(hints);
    QCOMPARE(refreshes.count(), 1);
    for (const QChar which : order) {
        if (which.isLower())
            answer(which);
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorder.errors, QStringList{statusUnknown}, roadTimeoutMs);
    QCOMPARE(recorder.states, (QStringList{u"starting"_s, u"ready"_s}));
    QCOMPARE(manifestChannels(), QStringList{u"preview"_s});
    // An availability answer after the road ended changes nothing.
    Q_EMIT rig->statusModel.playAvailabilityChecked(true, true);
    QCOMPARE(controller.launcherState(), u"ready"_s);
    QCOMPARE(requestsTo(ticketPath), 0);
}

void PlayRoadTest::lateVerificationStartsNothing_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("errors");

    // In each, Play's check for launch is still under way when the road has
    // already ended: the new language's metadata failed.
    QTest::newRow("metadata failed after a language change")
        << QString() << u"ready"_s << configurationFailure << QStringList{configurationFailure};
    QTest::newRow("repair refused as busy")
        << u"repair"_s << u"error"_s << u"The game could not be repaired. Please try again."_s
        << QStringList{configurationFailure, u"The game could not be repaired. Please try again."_s};
    QTest::newRow("play pressed again") << u"play"_s << u"starting"_s << u"Checking server availability…"_s
                                        << QStringList{configurationFailure};
}

// The game installed, the signed metadata accepted and the player signed in,
// ready to play; the play road's questions never get a real answer, the test
// gives them.
void PlayRoadTest::startHeldLauncher(HeldLauncher &held)
{
    installGame();
    for (const QString &path :
         {u"/api/v1/status"_s, u"/api/v1/configuration"_s, u"/api/v1/launcher/releases/latest"_s})
        backend->addRoute("GET", path, neverAnswered());

    held.rig = startLauncher(false);
    const auto &rig = held.rig;
    AppController &controller = rig->controller;
    held.language = controller.language();
    Q_EMIT rig->metadata.configurationAccepted(acceptedConfiguration());
    Q_EMIT rig->metadata.releaseNotPublished();
    QVERIFY(signIn(rig->authentication));
    QTRY_VERIFY_WITH_TIMEOUT(controller.canGameAction(), roadTimeoutMs);
    // From now on a check for launch waits for its manifest until the test ends it.
    backend->addRoute("GET", manifestRoute, neverAnswered());
}

// Play's check for launch under way, its manifest held until the test
// ends, when the player picks the other language in the title bar's
// language menu, which stays open in Starting: the signed metadata is asked
// for again, and the test gives its answers.
void PlayRoadTest::changeLanguageDuringCheckForLaunch(HeldLauncher &held)
{
    startHeldLauncher(held);
    if (QTest::currentTestFailed())
        return;
    const auto &rig = held.rig;
    AppController &controller = rig->controller;

    backend->clearRequests();
    held.recorder.attach(controller);
    controller.play();
    Q_EMIT rig->metadata.configurationAccepted(acceptedConfiguration());
    Q_EMIT rig->metadata.releaseNotPublished();
    Q_EMIT rig->statusModel.playAvailabilityChecked(true, true);
    QVERIFY(rig->repair.isBusy());
    QCOMPARE(controller.launcherState(), u"starting"_s);
    QVERIFY(controller.setLanguage(held.language == u"fr"_s ? u"en"_s : u"fr"_s));
}

// The check goes on reporting after the road that started it has ended:
// the new language's metadata failed.
void PlayRoadTest::abandonCheckForLaunch(HeldLauncher &held)
{
    changeLanguageDuringCheckForLaunch(held);
    if (QTest::currentTestFailed())
        return;
    const auto &rig = held.rig;
    AppController &controller = rig->controller;
    Q_EMIT rig->metadata.configurationFailed(u"bad signature"_s);
    QCOMPARE(controller.launcherState(), u"ready"_s);
    QCOMPARE(controller.statusText(), configurationFailure);
}

// What the repair service reports when a check for launch finds the
// installed game good.
void PlayRoadTest::reportVerified(RepairService &repair)
{
    const QDir game(root);
    Q_EMIT repair.verifiedForLaunch(game.filePath(description.clientRelativePath),
                                    game.filePath(description.sdkRelativePath),
                                    game.filePath(u"Embervault32.exe"_s));
}

void PlayRoadTest::lateVerificationStartsNothing()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, state);
    QFETCH(QString, text);
    QFETCH(QStringList, errors);
    HeldLauncher held;
    abandonCheckForLaunch(held);
    if (QTest::currentTestFailed())
        return;
    const auto &rig = held.rig;
    AppController &controller = rig->controller;

    if (meanwhile == u"repair"_s) {
        controller.repair();
    } else if (meanwhile == u"play"_s) {
        // Back to the first language; this time the metadata comes.
        QVERIFY(controller.setLanguage(held.language));
        Q_EMIT rig->metadata.configurationAccepted(acceptedConfiguration());
        Q_EMIT rig->metadata.releaseNotPublished();
        QVERIFY(controller.canPlay());
        controller.play();
        Q_EMIT rig->statusModel.playAvailabilityChecked(true, true);
    }
    QVERIFY(rig->repair.isBusy());

    // The first check ends now, with a good installation.
    QTest::ignoreMessage(QtWarningMsg, "installation verified for a launch that is no longer under way; ignored");
    reportVerified(rig->repair);
    QCOMPARE(controller.launcherState(), state);
    QCOMPARE(controller.statusText(), text);
    QCOMPARE(held.recorder.errors, errors);
    // No login ticket was asked for, so no client can be started.
    QVERIFY(!rig->authentication.busy());
    QCOMPARE(requestsTo(ticketPath), 0);
    QCOMPARE(int(gameAccounts->issuedTickets().size()), 0);
}

void PlayRoadTest::lateCheckResultChangesNothing_data()
{
    QTest::addColumn<QString>("result");

    QTest::newRow("game update found") << u"update"_s;
    QTest::newRow("installation missing") << u"install"_s;
    QTest::newRow("check failed") << u"failed"_s;
    QTest::newRow("progress reported") << u"progress"_s;
}

// The abandoned check for launch reports and ends while the launcher updates
// itself: what it says must neither end the update's state, which would let a
// repair or a game start beside the update and its restart, nor be told as the
// update's failure or progress.
void PlayRoadTest::lateCheckResultChangesNothing()
{
    QFETCH(QString, result);
    // The launcher package never arrives: the update runs until the test ends.
    BackendDouble packages;
    packages.enableHttps();
    QVERIFY(packages.listen());
    packages.addRoute("GET", u"/launcher/0.2.0.zip"_s, neverAnswered());

    HeldLauncher held;
    abandonCheckForLaunch(held);
    if (QTest::currentTestFailed())
        return;
    const auto &rig = held.rig;
    AppController &controller = rig->controller;

    BackendLauncherRelease release;
    QString error;
    QVERIFY2(parseRelease(rig->verifier, packages.url(u"/launcher/0.2.0.zip"_s), false, release, error),
             qPrintable(error));
    // The answer of the new language's refresh.
    Q_EMIT rig->metadata.releaseAccepted(release);
    QVERIFY(controller.launcherUpdateAvailable());
    QSignalSpy updateFailed(&rig->updater, &LauncherUpdateService::failed);
    controller.updateLauncher();
    QCOMPARE(controller.launcherState(), u"updating"_s);
    QVERIFY(rig->repair.isBusy());

    const QString updating = controller.statusText();
    const double progress = controller.operationProgress();
    if (result != u"progress"_s)
        QTest::ignoreMessage(QtWarningMsg, "integrity result of an operation no longer under way; ignored");
    if (result == u"progress"_s)
        Q_EMIT rig->repair.progressChanged(0.5, u"Checking game files…"_s);
    else if (result == u"update"_s)
        Q_EMIT rig->repair.updateAvailabilityChecked(true, 6);
    else if (result == u"install"_s)
        Q_EMIT rig->repair.installationRequired(5);
    else
        Q_EMIT rig->repair.failed(u"The game manifest could not be downloaded."_s, true, false);
    QCOMPARE(controller.launcherState(), u"updating"_s);
    QCOMPARE(controller.statusText(), updating);
    QCOMPARE(controller.operationProgress(), progress);
    QVERIFY(!controller.canGameAction());
    QCOMPARE(controller.gameAction(), u"play"_s);
    QCOMPARE(held.recorder.errors, QStringList{configurationFailure});
    QVERIFY(updateFailed.isEmpty());
}

void PlayRoadTest::unfitAnswerDuringTheCheck_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("answersAfterCheck");
    QTest::addColumn<QString>("text");

    const QString raised = u"A launcher update is required."_s;
    const QString mandatory = u"Mandatory launcher update 0.2.0 is available."_s;
    const QString disabled = u"This game is currently unavailable."_s;
    QTest::newRow("launcher version raised") << u"raised"_s << false << raised;
    QTest::newRow("mandatory launcher release") << u"mandatory"_s << false << mandatory;
    QTest::newRow("game disabled") << u"disabled"_s << false << disabled;
    QTest::newRow("launcher version raised after the check") << u"raised"_s << true << raised;
    QTest::newRow("mandatory launcher release after the check") << u"mandatory"_s << true << mandatory;
    QTest::newRow("game disabled after the check") << u"disabled"_s << true << disabled;
    QTest::newRow("launcher still fit after the check") << u"fit"_s << true << u"Halvern is running"_s;
}

// The player changes the language while Play's check for launch runs, and
// the signed metadata that the change asks for answers before or after the
// check ends. Play goes on only if those answers let this launcher start
// the game; otherwise it ends as it would have at its gate.
void PlayRoadTest::unfitAnswerDuringTheCheck()
{
    QFETCH(QString, answer);
    QFETCH(bool, answersAfterCheck);
    QFETCH(QString, text);
    HeldLauncher held;
    changeLanguageDuringCheckForLaunch(held);
    if (QTest::currentTestFailed())
        return;
    const auto &rig = held.rig;
    AppController &controller = rig->controller;

    if (answersAfterCheck) {
        reportVerified(rig->repair);
        QCOMPARE(controller.launcherState(), u"starting"_s);
        QVERIFY(!rig->authentication.busy());
        QCOMPARE(requestsTo(ticketPath), 0);
    }

    BackendConfiguration configuration = acceptedConfiguration();
    if (answer == u"raised"_s)
        configuration.minimumLauncherVersion = u"0.1.21"_s;
    if (answer == u"disabled"_s)
        configuration.games[0].enabled = false;
    Q_EMIT rig->metadata.configurationAccepted(configuration);
    if (answer == u"mandatory"_s) {
        BackendLauncherRelease release;
        QString error;
        QVERIFY2(parseRelease(rig->verifier, QUrl(u"https://halvern.test/launcher/0.2.0.zip"_s), true, release,
                              error),
                 qPrintable(error));
        Q_EMIT rig->metadata.releaseAccepted(release);
    } else {
        Q_EMIT rig->metadata.releaseNotPublished();
    }

    if (answer == u"fit"_s) {
        QTRY_COMPARE_WITH_TIMEOUT(controller.launcherState(), u"running"_s, roadTimeoutMs);
        QCOMPARE(controller.statusText(), text);
        QCOMPARE(requestsTo(ticketPath), 1);
        QVERIFY(held.recorder.errors.isEmpty());
        QString error;
        QVERIFY(writeBytes(clientExit, QByteArray(), error));
        QTRY_COMPARE_WITH_TIMEOUT(controller.launcherState(), u"ready"_s, roadTimeoutMs);
        return;
    }
    QCOMPARE(controller.launcherState(), u"ready"_s);
    QCOMPARE(controller.statusText(), text);
    QVERIFY(!controller.canPlay());
    if (!answersAfterCheck) {
        QTest::ignoreMessage(QtWarningMsg,
                             "installation verified for a launch that is no longer under way; ignored");
        reportVerified(rig->repair);
        QCOMPARE(controller.launcherState(), u"ready"_s);
        QCOMPARE(controller.statusText(), text);
    }
    QVERIFY(held.recorder.errors.isEmpty());
    QVERIFY(!rig->authentication.busy());
    QCOMPARE(requestsTo(ticketPath), 0);
    QVERIFY(gameAccounts->issuedTickets().isEmpty());
}

void PlayRoadTest::refreshDuringPlay_data()
{
    QTest::addColumn<bool>("releaseAnswered");

    QTest::newRow("both documents answered") << true;
    QTest::newRow("configuration answered") << false;
}

// A settings change refreshes the signed metadata while Play waits for the
// server status. The refresh's start withdraws what the superseded answers
// said (compatible, release checked, game enabled), so the gate must wait for
// the new answers instead of closing on values that are being checked again
// ("This game is currently unavailable.").
void PlayRoadTest::refreshDuringPlay()
{
    QFETCH(bool, releaseAnswered);
    HeldLauncher held;
    startHeldLauncher(held);
    if (QTest::currentTestFailed())
        return;
    const auto &rig = held.rig;
    AppController &controller = rig->controller;

    Recorder &recorder = held.recorder;
    recorder.attach(controller);
    controller.play();
    Q_EMIT rig->metadata.configurationAccepted(acceptedConfiguration());
    if (releaseAnswered)
        Q_EMIT rig->metadata.releaseNotPublished();
    QVERIFY(controller.setLanguage(held.language == u"fr"_s ? u"en"_s : u"fr"_s));
    Q_EMIT rig->statusModel.playAvailabilityChecked(true, true);
    // The new language's refresh answers, the release first.
    Q_EMIT rig->metadata.releaseNotPublished();
    QCOMPARE(recorder.states, QStringList{u"starting"_s});
    QVERIFY(!rig->repair.isBusy());
    Q_EMIT rig->metadata.configurationAccepted(acceptedConfiguration());
    QCOMPARE(recorder.states, QStringList{u"starting"_s});
    QVERIFY(recorder.texts.contains(u"Checking the installation…"_s));
    QVERIFY(rig->repair.isBusy());
    QVERIFY(recorder.errors.isEmpty());
}

void PlayRoadTest::earlyCrash_data()
{
    QTest::addColumn<bool>("otherGameSelected");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("channels");

    const QString notStarted = u"Halvern could not start. Please try again."_s;
    QTest::newRow("launched game still selected")
        << false << QStringList{u"checking"_s, u"ready"_s} << looksCorrect << QStringList{u"preview"_s};
    // A check of the game now selected would say nothing about the one that failed.
    QTest::newRow("another game selected meanwhile") << true << QStringList{u"error"_s} << notStarted
                                                     << QStringList();
}

void PlayRoadTest::earlyCrash()
{
    QFETCH(bool, otherGameSelected);
    QFETCH(QStringList, states);
    QFETCH(QString, text);
    QFETCH(QStringList, channels);
    installGame();
    qputenv("CLIENT_DOUBLE_EXIT_CODE", "3");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Without a transport the service only queues what it is given.
    ClientTelemetryUploadService telemetry(nullptr, nullptr, folder.path());
    // However slow the machine, the client's end is one soon after its start.
    GameProcessTimings timings;
    timings.abnormalExitWindowMs = 3600000;
    ControllerRig rig(backend->url(), true, true, 40000, &telemetry, timings);
    AppController &controller = rig.controller;
    QTRY_VERIFY_WITH_TIMEOUT(Access::launcherCompatible(controller) && Access::releaseChecked(controller),
                             roadTimeoutMs);
    QVERIFY(signIn(rig.authentication));
    QTRY_VERIFY_WITH_TIMEOUT(controller.canGameAction(), roadTimeoutMs);
    controller.activateGameAction();
    QTRY_COMPARE_WITH_TIMEOUT(controller.launcherState(), u"running"_s, roadTimeoutMs);
    if (otherGameSelected) {
        controller.selectGame(u"varnoke-current"_s);
        QCOMPARE(controller.selectedGameId(), u"varnoke-current"_s);
    }

    backend->clearRequests();
    Recorder recorder;
    recorder.attach(controller);
    QString error;
    QVERIFY(writeBytes(clientExit, QByteArray(), error));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.states, states, roadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(controller.statusText(), text, roadTimeoutMs);
    QCOMPARE(recorder.errors, QStringList{text});
    QCOMPARE(manifestChannels(), channels);
    // Recorded under the game that failed.
    QStringList launchFailures;
    const QList<QByteArray> queued = ClientTelemetryUploadServiceTestAccess::pendingFailures(telemetry);
    for (const QByteArray &document : queued) {
        const QJsonObject object = QJsonDocument::fromJson(document).object();
        if (object["records"_L1][0]["operation"_L1].toString() == u"game.launch"_s)
            launchFailures.append(object["gameId"_L1].toString());
    }
    QCOMPARE(launchFailures, QStringList{gameId});
}

void PlayRoadTest::accountRequestDuringCheck_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("gameAccount");

    // Opening the account popup reloads the game accounts.
    QTest::newRow("account popup opened") << u"list"_s << u"Wren_1"_s;
    QTest::newRow("game account added") << u"create"_s << u"Wren_2"_s;
}

// While Play checks the installation the player opens the account popup or
// adds a game account, and the check ends while that request is out. A game
// account is selected all along: Play goes on once the request has ended,
// with the ticket of the game account selected then.
void PlayRoadTest::accountRequestDuringCheck()
{
    QFETCH(QString, request);
    QFETCH(QString, gameAccount);
    const auto rig = startPlayable();
    if (!rig)
        return;
    AppController &controller = rig->controller;
    AuthenticationService &authentication = rig->authentication;

    const auto gate = std::make_shared<AnswerGate>();
    gameAccounts->holdAccountAnswers(gate);
    Recorder recorder;
    recorder.attach(controller);
    QSignalSpy verified(&rig->repair, &RepairService::verifiedForLaunch);
    controller.activateGameAction();
    QCOMPARE(controller.launcherState(), u"starting"_s);
    if (request == u"list"_s)
        authentication.refreshGameAccounts();
    else
        authentication.createGameAccount(gameAccount);
    QVERIFY(authentication.busy());
    QTRY_COMPARE_WITH_TIMEOUT(verified.count(), 1, roadTimeoutMs);
    QVERIFY(authentication.busy());
    QCOMPARE(controller.launcherState(), u"starting"_s);
    QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(u'\n')));
    QCOMPARE(requestsTo(ticketPath), 0);

    gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(controller.launcherState(), u"running"_s, roadTimeoutMs);
    QVERIFY(recorder.errors.isEmpty());
    QCOMPARE(authentication.selectedGameAccountUsername(), gameAccount);
    QCOMPARE(int(gameAccounts->issuedTickets().size()), 1);
    QCOMPARE(gameAccounts->issuedTickets().constFirst().username, gameAccount);

    QString error;
    QVERIFY(writeBytes(clientExit, QByteArray(), error));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.texts.contains(u"Halvern closed"_s), roadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(controller.launcherState() == u"ready"_s && !rig->repair.isBusy(), roadTimeoutMs);
}

void PlayRoadTest::sessionEndsDuringCheck_data()
{
    QTest::addColumn<QString>("nextAccount");

    QTest::newRow("signed out") << QString();
    QTest::newRow("another account signed in") << u"rook"_s;
}

// The player signs out while Play checks the installation, and perhaps
// another account signs in before the check ends. Play was the signed-out
// account's: it ends with its session, and the check's end starts no game
// for whoever is signed in by then.
void PlayRoadTest::sessionEndsDuringCheck()
{
    QFETCH(QString, nextAccount);
    AccountBackend::Account other;
    other.username = u"rook"_s;
    other.email = u"rook@example.net"_s;
    other.password = u"battery staple"_s;
    gameAccounts->addGameAccount(accounts->addAccount(other), u"Rook_1"_s);
    const auto rig = startPlayable();
    if (!rig)
        return;
    AppController &controller = rig->controller;
    AuthenticationService &authentication = rig->authentication;

    // Play's check waits for its manifest until the test lets it go.
    const auto gate = holdManifest();
    backend->clearRequests();
    Recorder recorder;
    recorder.attach(controller);
    QSignalSpy verified(&rig->repair, &RepairService::verifiedForLaunch);
    controller.activateGameAction();
    QTRY_COMPARE_WITH_TIMEOUT(manifestChannels().size(), 1, roadTimeoutMs);
    QCOMPARE(controller.launcherState(), u"starting"_s);

    authentication.signOut();
    QVERIFY(!authentication.authenticated());
    if (!nextAccount.isEmpty()) {
        authentication.signIn(nextAccount, other.password, false);
        QTRY_VERIFY_WITH_TIMEOUT(authentication.gameAccountsLoaded() && !authentication.busy(), roadTimeoutMs);
        QCOMPARE(authentication.selectedGameAccountUsername(), u"Rook_1"_s);
    }
    QVERIFY(verified.isEmpty());

    QTest::ignoreMessage(QtWarningMsg, "installation verified for a launch that is no longer under way; ignored");
    gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(verified.count(), 1, roadTimeoutMs);
    QCOMPARE(controller.launcherState(), u"ready"_s);
    QVERIFY(!authentication.busy());
    QCOMPARE(requestsTo(ticketPath), 0);
    QVERIFY(gameAccounts->issuedTickets().isEmpty());
    QVERIFY(recorder.errors.isEmpty());
    // The account now signed in plays when it asks to.
    QCOMPARE(controller.canPlay(), !nextAccount.isEmpty());
}

void PlayRoadTest::sessionOfOtherFileChecksDuringCheck_data()
{
    QTest::addColumn<bool>("play");
    QTest::addColumn<bool>("otherAccount");
    QTest::addColumn<bool>("nextRelaxed");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");

    // The installed files differ from the signed ones, as a tester's build
    // does: a full check finds them damaged, a presence check does not.
    const QString damaged = u"Some game files are missing or damaged. Run Repair before playing."_s;
    QTest::newRow("presence checks after full ones")
        << false << true << true << u"ready"_s << u"play"_s << u"Ready to play"_s;
    QTest::newRow("full checks after presence ones")
        << false << true << false << u"error"_s << u"repair"_s << damaged;
    // The backend changed the account's flag; a refresh of its session brings it.
    QTest::newRow("flag of the same account changed")
        << false << false << true << u"ready"_s << u"play"_s << u"Ready to play"_s;
    // Play's own check: no game starts over files that only a presence
    // check accepted for an account whose files are now checked in full.
    QTest::newRow("full checks after presence ones during Play")
        << true << false << false << u"error"_s << u"repair"_s << damaged;
}

// The check that a sign-in or Play starts is still under way when that
// player signs out and an account whose files are checked otherwise signs
// in, or when the account's own flag changes. What the check finds was found
// with the checks it started with: the account as it is now gets a check of
// its own, and is shown what that one finds.
void PlayRoadTest::sessionOfOtherFileChecksDuringCheck()
{
    QFETCH(bool, play);
    QFETCH(bool, otherAccount);
    QFETCH(bool, nextRelaxed);
    QFETCH(QString, state);
    QFETCH(QString, action);
    QFETCH(QString, text);
    accounts->accountWithUsername(u"wren"_s)->relaxedFileChecks = !nextRelaxed;
    AccountBackend::Account other;
    other.username = u"rook"_s;
    other.email = u"rook@example.net"_s;
    other.password = u"battery staple"_s;
    other.relaxedFileChecks = nextRelaxed;
    gameAccounts->addGameAccount(accounts->addAccount(other), u"Rook_1"_s);
    installGame();
    QString error;
    QVERIFY(writeBytes(QDir(root).filePath(u"VarnokeData/data1.bin"_s), QByteArray(5000, 'x'), error));

    const auto rig = startLauncher(true);
    AppController &controller = rig->controller;
    AuthenticationService &authentication = rig->authentication;
    QTRY_VERIFY_WITH_TIMEOUT(Access::launcherCompatible(controller) && Access::releaseChecked(controller),
                             roadTimeoutMs);
    if (play) {
        waitUntilPlayable(controller, authentication);
        if (QTest::currentTestFailed())
            return;
    }
    // The sign-in's or Play's check waits for its manifest until the test
    // lets it go.
    const auto gate = holdManifest();
    backend->clearRequests();
    if (play)
        controller.activateGameAction();
    else
        QVERIFY(signIn(authentication));
    QTRY_COMPARE_WITH_TIMEOUT(manifestChannels().size(), 1, roadTimeoutMs);
    QCOMPARE(controller.launcherState(), play ? u"starting"_s : u"checking"_s);

    Recorder recorder;
    recorder.attach(controller);
    if (otherAccount) {
        authentication.signOut();
        authentication.signIn(other.username, other.password, false);
    } else {
        accounts->accountWithUsername(u"wren"_s)->relaxedFileChecks = nextRelaxed;
        accounts->expireAccessTokens();
        authentication.refreshGameAccounts();
    }
    QTRY_VERIFY_WITH_TIMEOUT(authentication.gameAccountsLoaded() && !authentication.busy(), roadTimeoutMs);
    QCOMPARE(authentication.relaxedFileChecks(), nextRelaxed);

    QTest::ignoreMessage(QtWarningMsg, play ? "installation verified for a launch that is no longer under way; ignored"
                                            : "integrity result of an operation no longer under way; ignored");
    gate->open();
    QTRY_VERIFY_WITH_TIMEOUT(manifestChannels().size() == 2 && !rig->repair.isBusy()
                                 && controller.launcherState() == state,
                             roadTimeoutMs);
    QCOMPARE(controller.gameAction(), action);
    QCOMPARE(controller.statusText(), text);
    QCOMPARE(recorder.errors, nextRelaxed ? QStringList() : QStringList{text});
    QCOMPARE(requestsTo(ticketPath), 0);
}

void PlayRoadTest::folderSavedBeforeTheMetadataAnswers_data()
{
    QTest::addColumn<bool>("savedFolderInstalled");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty folder saved") << false << u"install"_s << u"Halvern is ready to install."_s;
    QTest::newRow("current installation saved") << true << u"play"_s << u"Ready to play"_s;
}

// The settings popup saves another folder while Play checks the previous
// one, and the check finds that folder outdated. The saved setting asks for
// the signed metadata again, and that answer comes after the check: the
// saved folder cannot be checked when the play road ends, but must be once
// the metadata is back, instead of keeping what the check found in the
// folder the player left.
void PlayRoadTest::folderSavedBeforeTheMetadataAnswers()
{
    QFETCH(bool, savedFolderInstalled);
    QFETCH(QString, action);
    QFETCH(QString, text);
    installGame();
    GameDescription later = description;
    later.generation = 6;
    const QByteArray laterEnvelope = sign(compact(manifestObject(later, published.entries)));
    const QString savedFolder = temp->filePath(u"saved"_s);
    QVERIFY(QDir().mkpath(savedFolder));
    if (savedFolderInstalled) {
        QString error;
        Installation installed;
        QVERIFY2(createInstallation(savedFolder, later, installed, error), qPrintable(error));
        QVERIFY(writeBytes(QDir(savedFolder).filePath(u".halvern-manifest-generation"_s), "6", error));
    }

    const auto rig = startLauncher(true);
    AppController &controller = rig->controller;
    waitUntilPlayable(controller, rig->authentication);
    if (QTest::currentTestFailed())
        return;

    // Generation 6 is published now; Play's check waits for its manifest
    // until the test lets it go.
    const auto checkGate = std::make_shared<AnswerGate>();
    const auto manifestRequests = std::make_shared<int>(0);
    backend->addRoute("GET", manifestRoute, [=](const BackendDouble::Request &) {
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, laterEnvelope);
        if (++*manifestRequests == 1)
            answer.gate = checkGate;
        return answer;
    });
    controller.activateGameAction();
    QTRY_COMPARE_WITH_TIMEOUT(*manifestRequests, 1, roadTimeoutMs);
    QCOMPARE(controller.launcherState(), u"starting"_s);

    // The metadata that the saved setting asks for waits as well.
    const auto metadataGate = std::make_shared<AnswerGate>();
    BackendDouble::Answer configuration = BackendDouble::Answer::signedEnvelope(configurationPayload(u"0.1.20"_s));
    configuration.gate = metadataGate;
    backend->addRoute("GET", u"/api/v1/configuration"_s, configuration);
    BackendDouble::Answer release = BackendDouble::Answer::error(404, u"release_not_found"_s);
    release.gate = metadataGate;
    backend->addRoute("GET", u"/api/v1/launcher/releases/latest"_s, release);
    // What the popup's Save does.
    QVERIFY(controller.setInstallationRoot(savedFolder));
    QVERIFY(controller.setChannel(controller.channel()));

    QSignalSpy updateChecked(&rig->repair, &RepairService::updateAvailabilityChecked);
    checkGate->open();
    QTRY_COMPARE_WITH_TIMEOUT(updateChecked.count(), 1, roadTimeoutMs);
    QCOMPARE(controller.launcherState(), u"ready"_s);
    QVERIFY(!rig->repair.isBusy());

    QSignalSpy configurations(&rig->metadata, &BackendMetadataService::configurationAccepted);
    QSignalSpy releases(&rig->metadata, &BackendMetadataService::releaseNotPublished);
    metadataGate->open();
    QTRY_VERIFY_WITH_TIMEOUT(configurations.count() == 1 && releases.count() == 1, roadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(controller.gameAction(), action, roadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(controller.launcherState() == u"ready"_s && !rig->repair.isBusy(), roadTimeoutMs);
    QCOMPARE(*manifestRequests, 2);
    QCOMPARE(controller.statusText(), text);
    QCOMPARE(controller.gameUpdateAvailable(), false);
    QCOMPARE(controller.installationRoot(), savedFolder);
    // Nothing was written into either folder.
    QCOMPARE(readFile(QDir(root).filePath(u".halvern-manifest-generation"_s)).trimmed(), QByteArray("5"));
    QCOMPARE(QFile::exists(QDir(savedFolder).filePath(description.clientRelativePath)), savedFolderInstalled);
}

// Play's check has ended while the player's own account request was out,
// and that request ends the session: its token has expired and the session
// cannot be refreshed. Nobody is signed in to play or to be told.
void PlayRoadTest::sessionEndsWhileTheTicketWaits()
{
    const auto rig = startPlayable();
    if (!rig)
        return;
    AppController &controller = rig->controller;
    AuthenticationService &authentication = rig->authentication;

    accounts->expireAccessTokens();
    const auto gate = std::make_shared<AnswerGate>();
    BackendDouble::Answer refused =
        BackendDouble::Answer::error(401, u"invalid_refresh_token"_s, u"Refresh token unknown."_s);
    refused.gate = gate;
    backend->addRoute("POST", u"/api/v1/sessions/refresh"_s, refused);
    Recorder recorder;
    recorder.attach(controller);
    QSignalSpy verified(&rig->repair, &RepairService::verifiedForLaunch);
    controller.activateGameAction();
    authentication.refreshGameAccounts();
    QTRY_COMPARE_WITH_TIMEOUT(verified.count(), 1, roadTimeoutMs);
    QVERIFY(authentication.busy());
    QCOMPARE(controller.launcherState(), u"starting"_s);

    gate->open();
    QTRY_VERIFY_WITH_TIMEOUT(!authentication.authenticated() && !authentication.busy(), roadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(controller.launcherState(), u"ready"_s, roadTimeoutMs);
    QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(u'\n')));
    QCOMPARE(requestsTo(ticketPath), 0);
    QVERIFY(gameAccounts->issuedTickets().isEmpty());
}

void PlayRoadTest::ticketAfterTheAccountRequest_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("gameAccount");

    QTest::newRow("reload refused") << u"refused"_s << u"Wren_1"_s;
    // The transport gives up on a request that receives nothing.
    QTest::newRow("reload never answered") << u"never answered"_s << u"Wren_1"_s;
    QTest::newRow("other game account chosen meanwhile") << u"other chosen"_s << u"Wren_2"_s;
    QTest::newRow("second reload as the first ends") << u"second reload"_s << u"Wren_1"_s;
}

// Play's check ends while the account popup's reload of the game accounts is
// out, and that reload ends in any way: the ticket is asked for once, for
// the game account selected when it is asked, and the game starts.
void PlayRoadTest::ticketAfterTheAccountRequest()
{
    QFETCH(QString, situation);
    QFETCH(QString, gameAccount);
    const auto rig = startPlayable();
    if (!rig)
        return;
    AppController &controller = rig->controller;
    AuthenticationService &authentication = rig->authentication;
    // A second game account; the first stays selected.
    authentication.createGameAccount(u"Wren_2"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!authentication.busy(), roadTimeoutMs);
    QMap<QString, int> ids;
    const QVariantList listed = authentication.gameAccounts();
    for (const QVariant &entry : listed)
        ids.insert(entry.toMap().value(u"username"_s).toString(), entry.toMap().value(u"id"_s).toInt());
    QVERIFY(ids.value(u"Wren_1"_s) > 0 && ids.value(u"Wren_2"_s) > 0);
    authentication.selectGameAccount(ids.value(u"Wren_1"_s));
    QTRY_VERIFY_WITH_TIMEOUT(controller.canGameAction(), roadTimeoutMs);

    const auto gate = std::make_shared<AnswerGate>();
    if (situation == u"refused"_s) {
        BackendDouble::Answer refused = BackendDouble::Answer::error(500, u"internal_error"_s);
        refused.gate = gate;
        backend->addRoute("GET", u"/api/v1/game-accounts"_s, refused);
    } else {
        gameAccounts->holdAccountAnswers(gate);
    }
    // A reload started by the player as soon as the first one has ended,
    // before Play's queued ticket request.
    const auto secondGate = std::make_shared<AnswerGate>();
    bool secondStarted = false;
    if (situation == u"second reload"_s) {
        connect(&authentication, &AuthenticationService::changed, &controller, [&] {
            if (secondStarted || authentication.busy() || !gate->isOpen())
                return;
            secondStarted = true;
            gameAccounts->holdAccountAnswers(secondGate);
            authentication.refreshGameAccounts();
        });
    }
    Recorder recorder;
    recorder.attach(controller);
    QSignalSpy verified(&rig->repair, &RepairService::verifiedForLaunch);
    controller.activateGameAction();
    authentication.refreshGameAccounts();
    QVERIFY(authentication.busy());
    QTRY_COMPARE_WITH_TIMEOUT(verified.count(), 1, roadTimeoutMs);
    QCOMPARE(controller.launcherState(), u"starting"_s);
    if (situation == u"other chosen"_s)
        authentication.selectGameAccount(ids.value(u"Wren_2"_s));
    if (situation != u"never answered"_s)
        gate->open();
    if (situation == u"second reload"_s) {
        QTRY_VERIFY_WITH_TIMEOUT(secondStarted, roadTimeoutMs);
        QVERIFY(authentication.busy());
        QCOMPARE(controller.launcherState(), u"starting"_s);
        QCOMPARE(requestsTo(ticketPath), 0);
        secondGate->open();
    }

    QTRY_COMPARE_WITH_TIMEOUT(controller.launcherState(), u"running"_s, roadTimeoutMs);
    QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(u'\n')));
    QCOMPARE(requestsTo(ticketPath), 1);
    QCOMPARE(int(gameAccounts->issuedTickets().size()), 1);
    QCOMPARE(gameAccounts->issuedTickets().constFirst().username, gameAccount);

    QString error;
    QVERIFY(writeBytes(clientExit, QByteArray(), error));
    QTRY_VERIFY_WITH_TIMEOUT(controller.launcherState() == u"ready"_s && !rig->repair.isBusy(), roadTimeoutMs);
}

// The player signs out while Play checks the installation, signs in again
// and presses Play while that check still runs: the new Play checks once
// the ended one's check is over, and starts the game with one ticket.
void PlayRoadTest::playAgainWhileTheEndedPlaysCheckRuns()
{
    const auto rig = startPlayable();
    if (!rig)
        return;
    AppController &controller = rig->controller;
    AuthenticationService &authentication = rig->authentication;

    const auto gate = holdManifest();
    backend->clearRequests();
    Recorder recorder;
    recorder.attach(controller);
    QSignalSpy verified(&rig->repair, &RepairService::verifiedForLaunch);
    controller.activateGameAction();
    QTRY_COMPARE_WITH_TIMEOUT(manifestChannels().size(), 1, roadTimeoutMs);

    authentication.signOut();
    QVERIFY(signIn(authentication));
    QTRY_VERIFY_WITH_TIMEOUT(controller.canGameAction(), roadTimeoutMs);
    QVERIFY(rig->repair.isBusy());
    controller.activateGameAction();
    QCOMPARE(controller.launcherState(), u"starting"_s);

    QTest::ignoreMessage(QtWarningMsg, "installation verified for a launch that is no longer under way; ignored");
    gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(controller.launcherState(), u"running"_s, roadTimeoutMs);
    QCOMPARE(verified.count(), 2);
    QCOMPARE(manifestChannels().size(), 2);
    QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(u'\n')));
    QCOMPARE(requestsTo(ticketPath), 1);
    QCOMPARE(int(gameAccounts->issuedTickets().size()), 1);

    QString error;
    QVERIFY(writeBytes(clientExit, QByteArray(), error));
    QTRY_VERIFY_WITH_TIMEOUT(controller.launcherState() == u"ready"_s && !rig->repair.isBusy(), roadTimeoutMs);
}

// A game that has ended leaves nothing behind for the next Play: it starts
// the game again, with a ticket of its own that the new client fetches.
void PlayRoadTest::playAgainAfterTheGameEnds()
{
    const auto rig = startPlayable();
    if (!rig)
        return;
    AppController &controller = rig->controller;

    Recorder recorder;
    recorder.attach(controller);
    QString error;
    for (int run = 1; run <= 2; ++run) {
        QFile::remove(clientExit);
        QTRY_VERIFY_WITH_TIMEOUT(controller.canGameAction(), roadTimeoutMs);
        controller.activateGameAction();
        QTRY_COMPARE_WITH_TIMEOUT(controller.launcherState(), u"running"_s, roadTimeoutMs);
        QCOMPARE(int(gameAccounts->issuedTickets().size()), run);
        const QStringList fetches =
            QString::fromUtf8(readFile(clientReport)).split(u'\n').filter(QRegularExpression(u"^fetch "_s));
        QCOMPARE(fetches.size(), run);
        QVERIFY2(fetches.constLast().startsWith(u"fetch 0 "_s), qPrintable(fetches.constLast()));
        QVERIFY(fetches.constLast().contains(
            QString::fromLatin1(gameAccounts->issuedTickets().constLast().token.toLatin1().toHex())));
        QVERIFY(writeBytes(clientExit, QByteArray(), error));
        QTRY_VERIFY_WITH_TIMEOUT(controller.launcherState() == u"ready"_s && !rig->repair.isBusy(), roadTimeoutMs);
        // The reporter ends on its own once told the game has; a Play before
        // that is refused as the previous report still being finalised.
        QTRY_VERIFY_WITH_TIMEOUT(!GameProcessServiceTestAccess::crashReporterRunning(rig->gameProcess), roadTimeoutMs);
    }
    QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(u'\n')));
    QVERIFY(gameAccounts->issuedTickets().constFirst().token != gameAccounts->issuedTickets().constLast().token);
}

// The newer launcher comes from the signed release that the backend serves,
// its package over HTTPS; the package's helper is a script that records its
// command line.
void PlayRoadTest::launcherUpdate()
{
    const QByteArray helper = "#!/bin/sh\n"
                              "printf '%s\\n' \"$@\" > \"$HALVERN_UPDATE_HELPER_RECORD.part\"\n"
                              "mv \"$HALVERN_UPDATE_HELPER_RECORD.part\" \"$HALVERN_UPDATE_HELPER_RECORD\"\n";
    const QString zipPath = temp->filePath(u"launcher.zip"_s);
    QVERIFY(writeTestZip(zipPath, {TestZipEntry("Tarnwick", "launcher 0.2.0", 0100755),
                                   TestZipEntry("Fennrow", helper, 0100755)}));
    const QByteArray package = readFile(zipPath);
    const QString record = temp->filePath(u"helper.record"_s);
    qputenv("HALVERN_UPDATE_HELPER_RECORD", QFile::encodeName(record));

    BackendDouble packages;
    packages.enableHttps();
    QVERIFY(packages.listen());
    BackendDouble::Answer packageAnswer;
    packageAnswer.body = package;
    packages.addRoute("GET", u"/launcher/0.2.0.zip"_s, packageAnswer);
    const QJsonObject payload{
        {u"schemaVersion"_s, 1},
        {u"version"_s, u"0.2.0"_s},
        {u"minimumSupportedVersion"_s, u"0.1.0"_s},
        {u"mandatory"_s, false},
        {u"package"_s,
         QJsonObject{{u"url"_s, packages.url(u"/launcher/0.2.0.zip"_s).toString()},
                     {u"size"_s, package.size()},
                     {u"sha256"_s, QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256)
                                                           .toHex())}}},
        {u"releaseNotesUrl"_s, u"https://halvern.test/notes"_s},
        {u"deltas"_s, QJsonArray()},
    };
    backend->addRoute("GET", u"/api/v1/launcher/releases/latest"_s,
                      BackendDouble::Answer::signedEnvelope(compact(payload)));

    const auto rig = startLauncher(true);
    AppController &controller = rig->controller;
    QTRY_VERIFY_WITH_TIMEOUT(controller.launcherUpdateAvailable(), roadTimeoutMs);
    QCOMPARE(controller.launcherUpdateVersion(), u"0.2.0"_s);
    QVERIFY(!controller.launcherUpdateMandatory());

    Recorder recorder;
    recorder.attach(controller);
    QSignalSpy handedOff(&rig->updater, &LauncherUpdateService::handedOff);
    // Only a failure ends the loop otherwise.
    connect(&rig->updater, &LauncherUpdateService::failed, &controller, [] { QCoreApplication::exit(1); });
    QTimer::singleShot(0, &controller, [&controller] { controller.updateLauncher(); });
    QCOMPARE(QCoreApplication::exec(), 0);

    QCOMPARE(handedOff.count(), 1);
    QCOMPARE(controller.launcherState(), u"updating"_s);
    QCOMPARE(recorder.states, QStringList{u"updating"_s});
    QCOMPARE(controller.statusText(), u"Launcher update is being installed…"_s);
    QVERIFY(recorder.texts.contains(u"Restarting launcher…"_s));
    QVERIFY(recorder.errors.isEmpty());
    // The helper of the new package was started for this launcher's folder.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), roadTimeoutMs);
    const QStringList arguments = QString::fromLocal8Bit(readFile(record)).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(arguments.mid(0, 3), (QStringList{u"--apply-update"_s, u"--install-root"_s,
                                              QCoreApplication::applicationDirPath()}));
    QCOMPARE(arguments.at(arguments.indexOf(u"--version"_s) + 1), u"0.2.0"_s);
}

// The composition root as the launcher builds it: its diagnostics upload
// reads the folder below LOCALAPPDATA, which the client double inherits
// through the bootstrapper double and writes its session log into.
void PlayRoadTest::sessionLogUploadedAfterTheClientExits()
{
    installGame();
    const QString telemetryFolder = temp->filePath(u"local/Halvern/Telemetry"_s);
    qputenv("LOCALAPPDATA", QFile::encodeName(temp->filePath(u"local"_s)));
    qputenv("CLIENT_DOUBLE_MODE", "session-log");
    const QString uploadPath = u"/api/v1/client-diagnostics"_s;
    accounts->addAuthenticatedRoute("POST", uploadPath,
                                    [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                        return BackendDouble::Answer::json(200, R"({"accepted":true,"schemaVersion":1})");
                                    });

    LauncherRuntime runtime(true, backend->url());
    AppController &controller = *runtime.appController();
    waitUntilPlayable(controller, *runtime.authenticationService());
    if (QTest::currentTestFailed())
        return;

    controller.activateGameAction();
    QTRY_COMPARE_WITH_TIMEOUT(controller.launcherState(), u"running"_s, roadTimeoutMs);
    // The client wrote its session while running; nothing of it goes out
    // before it has ended.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(clientReport).contains("\nsession-log "), roadTimeoutMs);
    QCOMPARE(QDir(telemetryFolder).entryList(QDir::Files).size(), 2);
    QString error;
    QVERIFY(writeBytes(clientExit, QByteArray(), error));
    // The session's upload; launcher failure reports, which would go to the
    // same path, carry an "origin".
    const auto sessionUploads = [this, &uploadPath] {
        QList<QByteArray> bodies;
        const QList<BackendDouble::Request> requests = backend->requests();
        for (const BackendDouble::Request &request : requests) {
            if (request.path == uploadPath && !QJsonDocument::fromJson(request.body).object().contains(u"origin"_s))
                bodies.append(request.body);
        }
        return bodies;
    };
    QTRY_COMPARE_WITH_TIMEOUT(sessionUploads().size(), 1, roadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(QDir(telemetryFolder).entryList(QDir::Files).isEmpty(), roadTimeoutMs);

    const QStringList report = QString::fromUtf8(readFile(clientReport)).split(u'\n');
    const qint64 clientPid = report.filter(QRegularExpression(u"^pid "_s)).constFirst().mid(4).toLongLong();
    const QString stem = report.filter(QRegularExpression(u"^session-log "_s)).constFirst().mid(12);
    QVERIFY(stem.endsWith(u'-' + QString::number(clientPid)));
    const QByteArray sent = sessionUploads().constFirst();
    const QJsonObject body = QJsonDocument::fromJson(sent).object();
    QCOMPARE(body[u"clientPid"_s].toInteger(), clientPid);
    QCOMPARE(body[u"gameId"_s].toString(), gameId);
    QCOMPARE(body[u"sdkVersion"_s].toString(), u"1.4.0"_s);
    QCOMPARE(body[u"clientBuildId"_s].toString(), u"local"_s);
    const QDateTime startedAt(QDate::fromString(stem.mid(7, 8), u"yyyyMMdd"_s),
                              QTime::fromString(stem.mid(16, 10), u"HHmmss-zzz"_s), Qt::UTC);
    QVERIFY(startedAt.isValid());
    QCOMPARE(body[u"sessionStartedAt"_s].toString(), startedAt.toString(Qt::ISODateWithMs));
    // The records as sent, main file first; the free text stayed behind.
    QCOMPARE(body[u"records"_s].toArray().size(), 2);
    QVERIFY2(sent.contains(R"([{"event":"render.slow","frameCount":120,"operation":"present","severity":"warning",)"
                           R"("timestamp":"2025-03-01T12:00:01.500Z"},{"event":"exception.captured",)"
                           R"("module":"Halvern.dll","moduleOffset":4096,"severity":"error","source":"unhandled",)"
                           R"("timestamp":"2025-03-01T12:00:02.000Z"}])"),
             sent.constData());
    const QJsonObject summary = body[u"summary"_s].toObject();
    QCOMPARE(summary[u"warningCount"_s].toInt(), 1);
    QCOMPARE(summary[u"errorCount"_s].toInt(), 1);
    QCOMPARE(summary[u"terminalExceptionCount"_s].toInt(), 1);
    QCOMPARE(summary[u"peakWorkingSetBytes"_s].toInt(), 1048576);
}

QTEST_GUILESS_MAIN(PlayRoadTest)
#include "tst_PlayRoad.moc"
