/*
 * Drives an AppController through a ControllerRig and checks its states, status texts, settings
 * and the roads of play, check, install and update. The short cases emit the signals of the rig's
 * services by hand and read the controller back at once. The longer ones sign in and let requests
 * run against a BackendDouble, holding chosen answers behind an AnswerGate to catch an operation
 * halfway. init() makes the backend that a rig takes its address from, so it has to listen before
 * a rig is built. The captured log is shared by the tests and emptied in init().
 */
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTranslator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

#include "AppControllerTestAccess.h"
#include "ControllerRig.h"
#include "diagnostics/ClientTelemetryUploadServiceTestAccess.h"
#include "support/AccountBackend.h"
#include "support/BackendDouble.h"
#include "support/GameAccountBackend.h"
#include "support/InstallationFixture.h"
#include "support/TestSigning.h"
#include "support/EventOrder.h"

using namespace Qt::StringLiterals;
using Access = AppControllerTestAccess;

namespace {

// Holds the bare text of the messages logged since the last clear. Some tests compare it as a
// whole, so an additional log line in the code under test makes them fail.
QStringList capturedLog;
// The handler that was active before initTestCase(), which is QTest's own. Messages must go on to
// it, or QTest::ignoreMessage() would have no effect and the test output would lose them.
QtMessageHandler previousHandler = nullptr;

// Records first and forwards second, so a message that QTest::ignoreMessage() swallows is found in
// capturedLog all the same.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    capturedLog.append(message);
    previousHandler(type, context, message);
}

// The text that transitionTable() expects after a refused change of state.
const QString unexpectedError = u"The launcher encountered an unexpected error. Please try again."_s;
// Indexed by the numeric state. The tests pass states as numbers in this order, so 0 is ready, 5
// is running and 6 is error; a state inserted in the controller's enum has to be inserted here and
// in the number tables below as well.
const QStringList stateNames{u"ready"_s,    u"checking"_s, u"repairing"_s, u"updating"_s,
                             u"starting"_s, u"running"_s,  u"error"_s};

// Names a single game, the one the launcher has selected from the start, so gameEnabled decides
// whether the selected game is available. The tests emit the result straight from the metadata
// service object, which is why no envelope or signature is made for it.
BackendConfiguration configuration(const QString &minimumLauncherVersion, bool gameEnabled = true)
{
    BackendConfiguration result;
    result.minimumLauncherVersion = minimumLauncherVersion;
    result.games = {BackendGameProfile{u"varnoke-2006"_s, u"Halvern"_s, gameEnabled, u"inject-x86"_s, u"preview"_s,
                                       u"varnoke-2006-preview"_s}};
    return result;
}

// Complete enough to be offered and reinstalled: it has a size above 0 and a digest of 32 bytes,
// the length of a SHA-256. It carries no signed document, and refusedLauncherUpdate() counts on
// that.
BackendLauncherRelease release(const QString &version, const QString &minimumSupportedVersion, bool mandatory)
{
    BackendLauncherRelease result;
    result.version = version;
    result.minimumSupportedVersion = minimumSupportedVersion;
    result.mandatory = mandatory;
    result.url = QUrl(u"https://cdn.halvern.test/launcher/full.zip"_s);
    result.size = 65536;
    result.sha256 = QByteArray(32, '\xaa');
    return result;
}

// The signals that several tests count together. Counting begins with construction, so a test
// builds this after the steps that merely set the scene; otherwise their signals would be counted
// too.
struct Spies
{
    explicit Spies(AppController &controller)
        : state(&controller, &AppController::stateChanged)
        , error(&controller, &AppController::errorPresented)
        , launcherUpdate(&controller, &AppController::launcherUpdateChanged)
    {
    }
    QSignalSpy state;
    QSignalSpy error;
    QSignalSpy launcherUpdate;
};

// The launcher looks for its own components in the test's folder, where
// nothing lies: a bootstrapper that is not there cannot start. Undone when
// the returned guard goes.
[[nodiscard]] auto componentsIn(const QTemporaryDir &temp)
{
    // The variables belong to the whole process, so the caller keeps the guard in a named variable
    // until the test ends. A guard dropped at once would unset them before the start looks for the
    // components.
    qputenv("HALVERN_BOOTSTRAPPER32_PATH", QFile::encodeName(temp.filePath(u"components/Wickrest32.exe"_s)));
    qputenv("HALVERN_COMPONENT_ENVELOPE_PATH",
            QFile::encodeName(temp.filePath(u"components/components.envelope.json"_s)));
    return qScopeGuard([] {
        qunsetenv("HALVERN_BOOTSTRAPPER32_PATH");
        qunsetenv("HALVERN_COMPONENT_ENVELOPE_PATH");
    });
}

} // namespace

// A slot with a partner ending in _data() runs once for each row of that table. QTest calls init()
// and cleanup() around every row, so the requests, accounts and routes of one row are not seen by
// the next.
class AppControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startsReady_data();
    void startsReady();
    void transitionTable_data();
    void transitionTable();
    void stateProperties_data();
    void stateProperties();
    void statusText_data();
    void statusText();
    void clearError();
    void configurationVersions_data();
    void configurationVersions();
    void releaseVersions_data();
    void releaseVersions();
    void metadataFailuresOutsidePlay_data();
    void metadataFailuresOutsidePlay();
    void versionHints_data();
    void versionHints();
    void installationRoot_data();
    void installationRoot();
    void languageConfirmedInTheNewLanguage();
    void refusedSettings_data();
    void refusedSettings();
    void channelChange();
    void gameSelection_data();
    void gameSelection();
    void launcherReinstall_data();
    void launcherReinstall();
    void refusedLauncherUpdate();
    void newsFailureShownOnlyWhenReady_data();
    void newsFailureShownOnlyWhenReady();
    void gameSelectionAndLanguageReachTheContent();
    void failuresAreRecordedForUpload_data();
    void failuresAreRecordedForUpload();
    void integrityFailureTexts_data();
    void integrityFailureTexts();
    void folderSavedDuringAnOperation_data();
    void folderSavedDuringAnOperation();
    void folderSavedDuringAStart_data();
    void folderSavedDuringAStart();
    void playAgainWhileAnEndedCheckRuns();

private:
    std::unique_ptr<ControllerRig> makeRig(bool developmentMode = false);
    bool signIn(ControllerRig &rig);
    bool publishGame(const QString &root, InstallationFixture::GameDescription &game,
                     InstallationFixture::Installation &published);

    // Each helper holds a raw pointer to the one declared before it. They are therefore made in
    // this order and released in the reverse one.
    std::unique_ptr<BackendDouble> backend;
    std::unique_ptr<AccountBackend> accounts;
    std::unique_ptr<GameAccountBackend> gameAccounts;
};

// Runs once, after QTest has installed its own handler and before the first init(). Installing the
// handler per test instead would make captureMessage() its own predecessor the second time, and it
// would call itself without end.
void AppControllerTest::initTestCase()
{
    previousHandler = qInstallMessageHandler(captureMessage);
}

// Gives the coming row a backend without earlier requests, so a test can compare request counts
// with fixed numbers. If listen() fails, QTest does not run the test function, and the helpers
// that are still null are not touched.
void AppControllerTest::init()
{
    capturedLog.clear();
    // Environment variables outlast a test function, so a row that ran in development mode would
    // otherwise hand the mode on to the next one.
    qunsetenv("HALVERN_LAUNCHER_DEVELOPMENT_MODE");
    backend = std::make_unique<BackendDouble>();
    QVERIFY(backend->listen());
    accounts = std::make_unique<AccountBackend>(backend.get());
    gameAccounts = std::make_unique<GameAccountBackend>(accounts.get());
    // The content view model asks for news at every sign-in; none is news.
    backend->addRoute("GET", u"/api/v1/news"_s, BackendDouble::Answer::json(200, "{\"schemaVersion\":1,\"items\":[]}"));
}

// Runs when the test function has returned and its local rig is gone, so no controller is left
// that could still send requests to the backend destroyed here.
void AppControllerTest::cleanup()
{
    gameAccounts.reset();
    accounts.reset();
    backend.reset();
}

// The mode reaches the launcher through the environment, not through an argument, so it has to be
// set before the rig is constructed. The branch that unsets it is needed too: it makes a normal
// rig normal whatever was set before.
std::unique_ptr<ControllerRig> AppControllerTest::makeRig(bool developmentMode)
{
    if (developmentMode)
        qputenv("HALVERN_LAUNCHER_DEVELOPMENT_MODE", "1");
    else
        qunsetenv("HALVERN_LAUNCHER_DEVELOPMENT_MODE");
    return std::make_unique<ControllerRig>(backend->url());
}

// Signs in over HTTP as one fixed account that has a single game account. The account is made if
// the backend does not know it yet, so a second call in the same test adds no duplicate. The
// result is true when the session is authenticated, the service is idle and a game account is
// selected; an answer that does not come within 20 seconds gives false.
bool AppControllerTest::signIn(ControllerRig &rig)
{
    AccountBackend::Account account;
    account.username = u"wren"_s;
    account.email = u"wren@example.net"_s;
    account.password = u"correct horse"_s;
    if (!accounts->accountWithUsername(account.username))
        gameAccounts->addGameAccount(accounts->addAccount(account), u"Wren_1"_s);
    rig.authentication.signIn(account.username, account.password, false);
    // Waits for the game accounts and not just for the session, because selectedGameAccountId() is
    // read directly afterwards and depends on them.
    return QTest::qWaitFor([&] { return rig.authentication.gameAccountsLoaded() && !rig.authentication.busy(); },
                           20000)
        && rig.authentication.authenticated() && rig.authentication.selectedGameAccountId() > 0;
}

// The game at generation 5 on "preview", made in root, its files served
// below "/files/"; its manifest route is the test's own.
bool AppControllerTest::publishGame(const QString &root, InstallationFixture::GameDescription &game,
                                    InstallationFixture::Installation &published)
{
    using namespace InstallationFixture;
    // The description is filled in completely before createInstallation() signs the manifest,
    // since a change made later would not reach the envelope. Generation 5 is the number that the
    // tests' folder markers are measured against: a folder marked 5 is current and one marked 4 is
    // outdated.
    game = standardGame(1);
    game.generation = 5;
    game.channel = u"preview"_s;
    game.downloadBase = backend->url(u"/files/"_s).toString();
    QString error;
    if (!createInstallation(root, game, published, error,
                            [](const QByteArray &payload) { return TestSigning::signEnvelope(payload); })) {
        qWarning().noquote() << "the published game could not be made:" << error;
        return false;
    }
    // One route per manifest entry, under the relative path that the entry has in root, so that a
    // download address is the download base followed by that path.
    for (const ManifestEntry &entry : std::as_const(published.entries))
        backend->addRoute("GET", u"/files/"_s + entry.path,
                          BackendDouble::Answer::file(QDir(root).filePath(entry.path)));
    return true;
}

void AppControllerTest::startsReady_data()
{
    QTest::addColumn<bool>("developmentMode");
    QTest::addColumn<QString>("status");

    QTest::newRow("normal") << false << u"Ready to play"_s;
    QTest::newRow("development mode") << true << u"Development mode"_s;
}

// Reads the controller right after construction, before the event loop has turned, so nothing seen
// here can come from a backend answer. Outside development mode both the compatibility and the
// release check therefore still stand at false.
void AppControllerTest::startsReady()
{
    QFETCH(bool, developmentMode);
    QFETCH(QString, status);
    const auto rig = makeRig(developmentMode);
    AppController &controller = rig->controller;
    QCOMPARE(controller.launcherState(), u"ready"_s);
    QCOMPARE(controller.statusText(), status);
    QCOMPARE(controller.launcherUpdateVersion(), QString());
    QCOMPARE(controller.selectedGameId(), u"varnoke-2006"_s);
    QCOMPARE(controller.gameAction(), u"play"_s);
    QCOMPARE(controller.developmentMode(), developmentMode);
    // Development mode need not wait for the signed metadata.
    QCOMPARE(Access::launcherCompatible(controller), developmentMode);
    QCOMPARE(Access::releaseChecked(controller), developmentMode);
    QCOMPARE(capturedLog.contains(
                 u"launcher development mode is enabled; explicit integrity bypasses are permitted"_s),
             developmentMode);
    // Without the network nothing was asked: a request would have gone out
    // ahead of a later round trip through the same transport.
    QVERIFY(roundTripThrough(rig->transport));
    // The single request is the one that roundTripThrough() sent itself. A second entry would mean
    // that the controller had asked for something on its own.
    QCOMPARE(backend->requests().size(), 1);
    QCOMPARE(backend->requests().constFirst().path, QString::fromLatin1(sentinelPath));
}

// Makes 49 rows from the table and one more for a state outside it. For example, table[3][1] is
// false, so an update cannot turn into a check, while table[0][3] lets a ready launcher begin an
// update. Ready and error can be entered from each of the seven states; running can be entered
// from starting alone, or kept.
void AppControllerTest::transitionTable_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("accepted");

    // Rows: from; columns: to; ready checking repairing updating starting running error.
    const bool table[7][7] = {
        {true, true, true, true, true, false, true},     {true, true, true, false, true, false, true},
        {true, false, true, false, false, false, true},  {true, false, false, true, false, false, true},
        {true, true, false, false, true, true, true},    {true, true, false, false, false, true, true},
        {true, true, true, true, true, false, true},
    };
    for (int from = 0; from < 7; ++from) {
        for (int to = 0; to < 7; ++to) {
            QTest::addRow("%s to %s", qPrintable(stateNames.at(from)), qPrintable(stateNames.at(to)))
                << from << to << table[from][to];
        }
    }
    // 7 lies one past error, the last state. Leaving an unknown state is refused even towards
    // ready, which the seven known states may all enter.
    QTest::newRow("unknown state to ready") << 7 << 0 << false;
}

// Three outcomes are told apart. Staying in the same state is accepted in silence, with neither
// signal nor log line. A real change signals once and logs the numbers, for example "launcher
// state 0 -> 1". A refused change keeps the state, logs both names and puts the unexpected error
// text in place, which accounts for its one stateChanged. errorPresented stays silent in all
// three, even when the refused change began in error.
void AppControllerTest::transitionTable()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, accepted);
    const auto rig = makeRig();
    AppController &controller = rig->controller;
    Access::forceState(controller, from);
    Spies spies(controller);
    // The comparisons below take the log as a whole, so whatever was written while the rig was
    // built has to go first.
    capturedLog.clear();

    QCOMPARE(Access::transitionTo(controller, to), accepted);
    QCOMPARE(Access::state(controller), accepted ? to : from);
    QCOMPARE(spies.error.count(), 0);
    if (from == to) {
        QCOMPARE(spies.state.count(), 0);
        QVERIFY(capturedLog.isEmpty());
        QCOMPARE(controller.statusText(), u"Ready to play"_s);
    } else if (accepted) {
        QCOMPARE(spies.state.count(), 1);
        QCOMPARE(capturedLog, QStringList{u"launcher state %1 -> %2"_s.arg(from).arg(to)});
        QCOMPARE(controller.statusText(), u"Ready to play"_s);
    } else {
        QCOMPARE(spies.state.count(), 1);
        QCOMPARE(capturedLog, QStringList{u"invalid launcher transition from %1 to %2"_s.arg(
                                  AppController::stateName(from), AppController::stateName(to))});
        QCOMPARE(controller.statusText(), unexpectedError);
    }
}

void AppControllerTest::stateProperties_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("running");

    // Busy covers states 1 to 4, from checking to starting, in which an operation is under way. A
    // running client does not count as busy; it has a property of its own.
    const bool busy[7] = {false, true, true, true, true, false, false};
    for (int state = 0; state < 7; ++state)
        QTest::newRow(qPrintable(stateNames.at(state))) << state << busy[state] << (state == 5);
}

void AppControllerTest::stateProperties()
{
    QFETCH(int, state);
    QFETCH(bool, busy);
    QFETCH(bool, running);
    const auto rig = makeRig();
    Access::forceState(rig->controller, state);
    QCOMPARE(rig->controller.launcherState(), stateNames.at(state));
    QCOMPARE(rig->controller.busy(), busy);
    QCOMPARE(rig->controller.clientRunning(), running);
    // Checked in one direction only. An idle launcher may have no action to offer either, as
    // gameSelection() shows for a game that is not supported yet.
    if (busy || running)
        QVERIFY(!rig->controller.canGameAction());
}

// A status text is also presented as an error when two things hold: the state is error and the
// text has something besides blanks. The same words in ready or running are just shown.
void AppControllerTest::statusText_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("presented");

    QTest::newRow("error, real text") << 6 << u"Something failed."_s << true;
    QTest::newRow("error, blanks") << 6 << u"  \t "_s << false;
    QTest::newRow("error, empty") << 6 << QString() << false;
    QTest::newRow("ready") << 0 << u"Something failed."_s << false;
    QTest::newRow("running") << 5 << u"Something failed."_s << false;
    QTest::newRow("same text again") << 0 << u"Ready to play"_s << false;
}

void AppControllerTest::statusText()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(bool, presented);
    const auto rig = makeRig();
    Access::forceState(rig->controller, state);
    Spies spies(rig->controller);
    Access::setStatusText(rig->controller, text);
    QCOMPARE(rig->controller.statusText(), text);
    // stateChanged stands for the status text as well as the state. It is expected once in each
    // row, also where the new text equals the old one.
    QCOMPARE(spies.state.count(), 1);
    QCOMPARE(spies.error.count(), presented ? 1 : 0);
    if (presented)
        QCOMPARE(spies.error.first().first().toString(), text);
}

// Only error is left by clearError(). In states 0 to 5 the call must change nothing, or closing an
// old message could break off an operation under way.
void AppControllerTest::clearError()
{
    const auto rig = makeRig();
    AppController &controller = rig->controller;
    for (int state = 0; state < 6; ++state) {
        Access::forceState(controller, state);
        controller.clearError();
        QCOMPARE(Access::state(controller), state);
    }
    Access::forceState(controller, 6);
    controller.clearError();
    QCOMPARE(controller.launcherState(), u"ready"_s);
}

// The rows take the running launcher to be 0.1.20. A suffix makes no difference to the outcome: a
// minimum of 0.1.20-rc.1 is met like 0.1.20, and 0.1.21-rc.1 is missed like 0.1.21. Where both the
// version and the game stand in the way, the text about the version wins, because without an
// update nothing else helps.
void AppControllerTest::configurationVersions_data()
{
    QTest::addColumn<QString>("minimum");
    QTest::addColumn<bool>("gameEnabled");
    QTest::addColumn<bool>("compatible");
    QTest::addColumn<QString>("status");

    QTest::newRow("equal") << u"0.1.20"_s << true << true << u"Ready to play"_s;
    QTest::newRow("older") << u"0.1.3"_s << true << true << u"Ready to play"_s;
    QTest::newRow("newer") << u"0.1.21"_s << true << false << u"A launcher update is required."_s;
    QTest::newRow("newer minor") << u"0.2.0"_s << true << false << u"A launcher update is required."_s;
    QTest::newRow("equal with a suffix") << u"0.1.20-rc.1"_s << true << true << u"Ready to play"_s;
    QTest::newRow("newer with a suffix") << u"0.1.21-rc.1"_s << true << false
                                         << u"A launcher update is required."_s;
    QTest::newRow("game disabled") << u"0.1.0"_s << false << true << u"This game is currently unavailable."_s;
    QTest::newRow("incompatible, game disabled") << u"1.0.0"_s << false << false
                                                 << u"A launcher update is required."_s;
}

// The controller handles the signal within the emit, so the results can be read on the following
// lines. An unmet minimum or a disabled game is no error here: the launcher stays ready, presents
// nothing and says the reason in the status text alone.
void AppControllerTest::configurationVersions()
{
    QFETCH(QString, minimum);
    QFETCH(bool, gameEnabled);
    QFETCH(bool, compatible);
    QFETCH(QString, status);
    const auto rig = makeRig();
    AppController &controller = rig->controller;
    QSignalSpy profiles(&controller, &AppController::profilesChanged);
    Spies spies(controller);

    Q_EMIT rig->metadata.configurationAccepted(configuration(minimum, gameEnabled));
    QCOMPARE(Access::launcherCompatible(controller), compatible);
    // The catalogue takes over the flag even when the launcher itself is too old for the
    // configuration.
    QCOMPARE(rig->catalog.isEnabled(u"varnoke-2006"_s), gameEnabled);
    QCOMPARE(controller.statusText(), status);
    QCOMPARE(profiles.count(), 1);
    QCOMPARE(spies.error.count(), 0);
    QCOMPARE(controller.launcherState(), u"ready"_s);
}

// An update is available when the release is newer than the running 0.1.20, and the mandatory flag
// counts only then: 0.1.19 marked mandatory asks for nothing. A minimum above the running version
// is the second way to a mandatory update; with a minimum of 0.2.0 the update is mandatory
// although release 0.1.20 is not newer. Parts are compared as numbers, so 0.1.100 is newer than
// 0.1.20 because 100 exceeds 20, while as text it would sort before it.
void AppControllerTest::releaseVersions_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("minimumSupported");
    QTest::addColumn<bool>("mandatory");
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("mandatoryUpdate");
    QTest::addColumn<QString>("status");

    QTest::newRow("equal") << u"0.1.20"_s << u"0.1.0"_s << false << false << false << u"Ready to play"_s;
    QTest::newRow("equal, marked mandatory") << u"0.1.20"_s << u"0.1.0"_s << true << false << false
                                             << u"Ready to play"_s;
    QTest::newRow("newer") << u"0.2.0"_s << u"0.1.0"_s << false << true << false
                           << u"Launcher update 0.2.0 is available."_s;
    QTest::newRow("newer, mandatory") << u"0.2.0"_s << u"0.1.0"_s << true << true << true
                                      << u"Mandatory launcher update 0.2.0 is available."_s;
    QTest::newRow("older, marked mandatory") << u"0.1.19"_s << u"0.1.0"_s << true << false << false
                                             << u"Ready to play"_s;
    QTest::newRow("running below the minimum") << u"0.1.20"_s << u"0.2.0"_s << false << false << true
                                               << u"Mandatory launcher update 0.1.20 is available."_s;
    QTest::newRow("newer patch") << u"0.1.21"_s << u"0.1.20"_s << false << true << false
                                 << u"Launcher update 0.1.21 is available."_s;
    QTest::newRow("suffix ignored") << u"0.1.20-hotfix"_s << u"0.1.0"_s << true << false << false
                                    << u"Ready to play"_s;
    QTest::newRow("numeric, not text, order") << u"0.1.100"_s << u"0.1.0"_s << false << true << false
                                              << u"Launcher update 0.1.100 is available."_s;
}

// One accepted release gives exactly one stateChanged and one launcherUpdateChanged, also in the
// rows that offer nothing. The version is reported in these rows too, so it must not be taken as a
// sign that an update is available.
void AppControllerTest::releaseVersions()
{
    QFETCH(QString, version);
    QFETCH(QString, minimumSupported);
    QFETCH(bool, mandatory);
    QFETCH(bool, available);
    QFETCH(bool, mandatoryUpdate);
    QFETCH(QString, status);
    const auto rig = makeRig();
    AppController &controller = rig->controller;
    Spies spies(controller);

    Q_EMIT rig->metadata.releaseAccepted(release(version, minimumSupported, mandatory));
    QCOMPARE(controller.launcherUpdateAvailable(), available);
    QCOMPARE(controller.launcherUpdateMandatory(), mandatoryUpdate);
    QCOMPARE(controller.launcherUpdateVersion(), version);
    QCOMPARE(controller.statusText(), status);
    QVERIFY(Access::releaseChecked(controller));
    QCOMPARE(spies.state.count(), 1);
    QCOMPARE(spies.launcherUpdate.count(), 1);
    QCOMPARE(spies.error.count(), 0);

    // Nothing to install unless the release is newer.
    if (!available) {
        // This covers the row with the unmet minimum as well: the update counts as mandatory
        // there, yet without a newer release the call leaves the launcher ready.
        controller.updateLauncher();
        QCOMPARE(controller.launcherState(), u"ready"_s);
    }

    // No release published: current again.
    Q_EMIT rig->metadata.releaseNotPublished();
    // The mandatory flag has to go together with the release. Left behind, it would go on
    // demanding an update that is no longer published.
    QVERIFY(!controller.launcherUpdateAvailable());
    QVERIFY(!controller.launcherUpdateMandatory());
    QCOMPARE(controller.launcherUpdateVersion(), QString());
}

void AppControllerTest::metadataFailuresOutsidePlay_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("developmentMode");
    QTest::addColumn<int>("endState");
    QTest::addColumn<bool>("shown");

    // Each of the two documents is tried in all seven states and once in development mode, 16 rows
    // in total. A failure is shown in busy and running states too, where an ordinary status text
    // would not be presented as an error.
    for (const QString &document : {u"configuration"_s, u"release"_s}) {
        for (int state = 0; state < 7; ++state) {
            // An idle launcher falls into Error; a busy or running one keeps its state.
            const bool idle = state == 0 || state == 6;
            QTest::addRow("%s, %s", qPrintable(document), qPrintable(stateNames.at(state)))
                << document << state << false << (idle ? 6 : state) << true;
        }
        // In development mode the failure is merely logged; the launcher stays ready and the
        // player is told nothing.
        QTest::addRow("%s, development mode", qPrintable(document)) << document << 0 << true << 0 << false;
    }
}

// Both documents are accepted first, so that a failure has something to take away. A refused
// configuration ends the compatibility but leaves the known release alone. A failed release check
// forgets the release together with its version, and the launcher counts as unchecked again.
void AppControllerTest::metadataFailuresOutsidePlay()
{
    QFETCH(QString, document);
    QFETCH(int, state);
    QFETCH(bool, developmentMode);
    QFETCH(int, endState);
    QFETCH(bool, shown);
    const auto rig = makeRig(developmentMode);
    AppController &controller = rig->controller;
    Q_EMIT rig->metadata.configurationAccepted(configuration(u"0.1.0"_s));
    Q_EMIT rig->metadata.releaseAccepted(release(u"0.2.0"_s, u"0.1.0"_s, false));
    Access::forceState(controller, state);
    Spies spies(controller);

    const bool configurationFailed = document == u"configuration"_s;
    const QString text = configurationFailed
        ? u"The launcher could not verify its configuration. Please try again later."_s
        : u"The launcher could not check for updates. Please try again later."_s;
    if (configurationFailed)
        Q_EMIT rig->metadata.configurationFailed(u"bad signature"_s);
    else
        Q_EMIT rig->metadata.releaseFailed(u"bad signature"_s);

    QCOMPARE(Access::state(controller), endState);
    QVERIFY(capturedLog.contains(configurationFailed ? u"signed backend metadata rejected: bad signature"_s
                                                     : u"signed launcher release metadata unavailable: bad signature"_s));
    // What was accepted earlier stays in force in development mode, so both the compatibility and
    // the known update survive the failure.
    if (!shown) {
        QCOMPARE(spies.error.count(), 0);
        QVERIFY(Access::launcherCompatible(controller));
        QVERIFY(controller.launcherUpdateAvailable());
        return;
    }
    QCOMPARE(controller.statusText(), text);
    QCOMPARE(spies.error.count(), 1);
    QCOMPARE(spies.error.first().first().toString(), text);
    if (configurationFailed) {
        QVERIFY(!Access::launcherCompatible(controller));
        QVERIFY(controller.launcherUpdateAvailable());
    } else {
        QVERIFY(!Access::releaseChecked(controller));
        QVERIFY(!controller.launcherUpdateAvailable());
        QCOMPARE(controller.launcherUpdateVersion(), QString());
    }
}

// A hint about the launcher leads to a refresh when its version or its mandatory flag differs from
// the known release. A hint about the game leads to a check when it names the selected game and
// channel and another generation, in either direction: 8 and 6 both differ from 7. An empty
// launcher version and a generation of 0 are taken as nothing said, so they lead to neither.
void AppControllerTest::versionHints_data()
{
    QTest::addColumn<QString>("launcherVersion");
    QTest::addColumn<bool>("launcherMandatory");
    QTest::addColumn<QString>("gameId");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<qlonglong>("generation");
    QTest::addColumn<bool>("refresh");
    QTest::addColumn<bool>("check");

    // Known: release 0.2.0, not mandatory; generation 7 of varnoke-2006 on "preview".
    QTest::newRow("agrees") << u"0.2.0"_s << false << u"varnoke-2006"_s << u"preview"_s << 7LL << false << false;
    QTest::newRow("other launcher version") << u"0.2.1"_s << false << QString() << QString() << 0LL << true
                                            << false;
    QTest::newRow("other mandatory flag") << u"0.2.0"_s << true << QString() << QString() << 0LL << true << false;
    QTest::newRow("no launcher part") << QString() << false << QString() << QString() << 0LL << false << false;
    QTest::newRow("new generation") << QString() << false << u"varnoke-2006"_s << u"preview"_s << 8LL << false
                                    << true;
    QTest::newRow("older generation") << QString() << false << u"varnoke-2006"_s << u"preview"_s << 6LL << false
                                      << true;
    QTest::newRow("other game") << QString() << false << u"varnoke-current"_s << u"preview"_s << 8LL << false
                                << false;
    QTest::newRow("other channel") << QString() << false << u"varnoke-2006"_s << u"stable"_s << 8LL << false
                                   << false;
    QTest::newRow("generation 0") << QString() << false << u"varnoke-2006"_s << u"preview"_s << 0LL << false
                                  << false;
    QTest::newRow("both parts") << u"0.3.0"_s << false << u"varnoke-2006"_s << u"preview"_s << 9LL << true
                                << true;
}

// First brings the launcher to a known release and a known generation in the ready state, with no
// check left pending. Then it sends a single hint and looks at which of the two reactions follows.
void AppControllerTest::versionHints()
{
    QFETCH(QString, launcherVersion);
    QFETCH(bool, launcherMandatory);
    QFETCH(QString, gameId);
    QFETCH(QString, channel);
    QFETCH(qlonglong, generation);
    QFETCH(bool, refresh);
    QFETCH(bool, check);
    const auto rig = makeRig();
    AppController &controller = rig->controller;
    // Signed in before the launcher is known to be compatible, so that no
    // check starts on its own.
    QVERIFY(signIn(*rig));
    Q_EMIT rig->metadata.releaseAccepted(release(u"0.2.0"_s, u"0.1.0"_s, false));
    // Reports that the installation is current at generation 7, the number the hints are later
    // compared with.
    Q_EMIT rig->repair.updateAvailabilityChecked(false, 7);
    QCOMPARE(controller.gameUpdateGeneration(), 7);
    // The configuration schedules a check of its own; let it be taken
    // (Checking) and answered before the hints come.
    backend->addRoute("GET", u"/api/v1/games/{}/manifest"_s, BackendDouble::Answer::error(404, u"not_found"_s));
    // The manifest route answers 404, so the scheduled check fails and logs this warning. Reaching
    // error below shows that the check has been taken and answered, and cannot start later in the
    // middle of the measurement.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^integrity operation failed: "_s));
    Q_EMIT rig->metadata.configurationAccepted(configuration(u"0.1.0"_s));
    QTRY_COMPARE_WITH_TIMEOUT(controller.launcherState(), u"error"_s, 20000);
    // A check that succeeds leads from error back to ready and leaves generation 7 as the known
    // one, which is the starting point the rows assume.
    Q_EMIT rig->repair.updateAvailabilityChecked(false, 7);
    QCOMPARE(controller.launcherState(), u"ready"_s);

    QSignalSpy refreshes(&rig->metadata, &BackendMetadataService::refreshStarted);
    LauncherVersionHints hints;
    hints.launcherVersion = launcherVersion;
    hints.launcherMandatory = launcherMandatory;
    hints.gameId = gameId;
    hints.channel = channel;
    hints.generation = generation;
    Q_EMIT rig->statusModel.versionHintsReceived(hints);
    // A refresh starts while the hint is being handled, so its count can be read without waiting.
    QCOMPARE(refreshes.count(), refresh ? 1 : 0);
    if (refresh)
        return; // the refresh disables the profiles until it is answered
    // The check is deferred to the next turn of the event loop.
    QCOMPARE(controller.launcherState(), u"ready"_s);
    bool turned = false;
    // This timer is set after the hint was handled, so a check that the hint deferred has had its
    // turn once the flag is true. Without this wait, the rows that expect no check would pass
    // before one could have started.
    QTimer::singleShot(0, &controller, [&turned] { turned = true; });
    QTRY_VERIFY(turned);
    QCOMPARE(controller.launcherState(), check ? u"checking"_s : u"ready"_s);
}

// Only a file URL is decoded. In it "%20" becomes a blank, while the same three characters in a
// plain path stay as they are, because a folder may really bear such a name. A slash at the end is
// dropped, so one folder is not stored in two spellings.
void AppControllerTest::installationRoot_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("folder");

    // "~" stands for the test's folder; folder is the one the settings keep.
    QTest::newRow("file URL") << u"file://~/Games"_s << u"~/Games"_s;
    QTest::newRow("file URL, encoded blank") << u"file://~/My%20Games"_s << u"~/My Games"_s;
    QTest::newRow("plain path") << u"~/Games"_s << u"~/Games"_s;
    QTest::newRow("plain path that looks encoded") << u"~/a%20b"_s << u"~/a%20b"_s;
    QTest::newRow("plain path with a trailing slash") << u"~/Games/"_s << u"~/Games"_s;
}

void AppControllerTest::installationRoot()
{
    QFETCH(QString, input);
    QFETCH(QString, folder);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // The folders have to exist, since a missing one is refused, as refusedSettings() shows. The
    // third is created with the percent sign in its name; if the plain path were decoded by
    // mistake, it would point to "a b", which is not there.
    for (const QString &name : {u"Games"_s, u"My Games"_s, u"a%20b"_s})
        QVERIFY(QDir(temp.path()).mkpath(name));
    // The temporary path begins with a slash, which gives the file URL its third one. It then has
    // an empty host and an absolute path.
    input.replace(u"~"_s, temp.path());
    folder.replace(u"~"_s, temp.path());

    const auto rig = makeRig();
    AppController &controller = rig->controller;
    QSignalSpy settingsSpy(&controller, &AppController::settingsChanged);
    QVERIFY(controller.setInstallationRoot(input));
    QCOMPARE(controller.installationRoot(), folder);
    QCOMPARE(rig->settings.installationRootFor(u"varnoke-2006"_s), folder);
    QCOMPARE(controller.statusText(), u"Installation location saved."_s);
    QCOMPARE(settingsSpy.count(), 1);
}

void AppControllerTest::languageConfirmedInTheNewLanguage()
{
    const auto rig = makeRig();
    AppController &controller = rig->controller;
    // Begins with a known language, so that the change to French below is a real change whatever
    // the settings held.
    QVERIFY(controller.setLanguage(u"en"_s));
    // As main() does: the catalogue follows the language on every settings change.
    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    connect(&controller, &AppController::settingsChanged, &controller, [&] {
        // Removed before the language is looked at, so the catalogue is not installed twice in a
        // row, and a change to English falls back to the texts in the source.
        QCoreApplication::removeTranslator(&translator);
        if (controller.language() == u"fr"_s)
            QCoreApplication::installTranslator(&translator);
    });
    QSignalSpy settingsSpy(&controller, &AppController::settingsChanged);

    QVERIFY(controller.setLanguage(u"fr"_s));
    // The slot above swaps the catalogue during settingsChanged. The confirmation can be French
    // only if the controller composes it after that signal; composed before, it would announce the
    // change in English.
    QCOMPARE(controller.statusText(), u"La langue du lanceur et du jeu est maintenant le français."_s);
    QCOMPARE(settingsSpy.count(), 1);
    // An unchanged value is neither stored again nor signalled.
    QVERIFY(controller.setLanguage(u"fr"_s));
    QCOMPARE(settingsSpy.count(), 1);
    QVERIFY(controller.setLanguage(u"en"_s));
    QCOMPARE(controller.statusText(), u"Launcher and game language changed to English."_s);
    // Later tests compare English texts, so the catalogue must not stay installed beyond this one.
    QCoreApplication::removeTranslator(&translator);
}

// The values are matched exactly: "Stable" and "FR" are refused although they differ from valid
// ones in case alone. The state column tries refusals both in ready, where the text is just shown,
// and in error, where it is presented as well.
void AppControllerTest::refusedSettings_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");

    const QString noFolder = u"Choose an existing installation directory."_s;
    QTest::newRow("missing folder") << u"installationRoot"_s << u"/nonexistent/halvern"_s << 0 << noFolder;
    QTest::newRow("missing folder as a file URL") << u"installationRoot"_s << u"file:///nonexistent/halvern"_s << 0
                                                 << noFolder;
    QTest::newRow("empty folder") << u"installationRoot"_s << QString() << 6 << noFolder;
    QTest::newRow("channel beta") << u"channel"_s << u"beta"_s << 0 << u"Channel must be stable or preview."_s;
    QTest::newRow("channel in error") << u"channel"_s << u"Stable"_s << 6 << u"Channel must be stable or preview."_s;
    QTest::newRow("language de") << u"language"_s << u"de"_s << 0 << u"Language must be English or French."_s;
    QTest::newRow("language in error") << u"language"_s << u"FR"_s << 6 << u"Language must be English or French."_s;
}

// A refused setting returns false and says why in the status text. It leaves the state and the
// stored values as they were and does not emit settingsChanged, so listeners have nothing to
// reload.
void AppControllerTest::refusedSettings()
{
    QFETCH(QString, setting);
    QFETCH(QString, value);
    QFETCH(int, state);
    QFETCH(QString, text);
    const auto rig = makeRig();
    AppController &controller = rig->controller;
    // Read before the attempt, so the comparisons at the end hold whatever values the settings
    // begin with.
    const QString root = controller.installationRoot();
    const QString channel = controller.channel();
    const QString language = controller.language();
    Access::forceState(controller, state);
    Spies spies(controller);
    QSignalSpy settingsSpy(&controller, &AppController::settingsChanged);

    bool accepted = true;
    if (setting == u"installationRoot"_s)
        accepted = controller.setInstallationRoot(value);
    else if (setting == u"channel"_s)
        accepted = controller.setChannel(value);
    else
        accepted = controller.setLanguage(value);
    QVERIFY(!accepted);
    QCOMPARE(controller.statusText(), text);
    QCOMPARE(Access::state(controller), state);
    // In Error the text is presented, as every status text there.
    QCOMPARE(spies.error.count(), state == 6 ? 1 : 0);
    QCOMPARE(settingsSpy.count(), 0);
    QCOMPARE(controller.installationRoot(), root);
    QCOMPARE(controller.channel(), channel);
    QCOMPARE(controller.language(), language);
}

// What is known about the game files belongs to the channel it was learnt on. A change of channel
// therefore has to drop the available update, its generation and the demand for a repair together;
// otherwise the launcher could offer generation 9 of a channel it has left.
void AppControllerTest::channelChange()
{
    const auto rig = makeRig();
    AppController &controller = rig->controller;
    Q_EMIT rig->repair.updateAvailabilityChecked(true, 9);
    Q_EMIT rig->repair.failed(u"Game files need repair."_s, true, false);
    // Both an update and a repair are due at this point, and the update is the action offered.
    QCOMPARE(controller.gameAction(), u"update"_s);
    QVERIFY(controller.repairRequired());
    QSignalSpy updates(&controller, &AppController::gameUpdateChanged);

    QVERIFY(controller.setChannel(u"stable"_s));
    QCOMPARE(controller.channel(), u"stable"_s);
    QCOMPARE(controller.statusText(), u"Update channel changed to stable."_s);
    QVERIFY(!controller.gameUpdateAvailable());
    QCOMPARE(controller.gameUpdateGeneration(), 0);
    QVERIFY(!controller.repairRequired());
    QCOMPARE(controller.gameAction(), u"play"_s);
    QCOMPARE(updates.count(), 1);
    // The same value again is accepted and said again.
    QVERIFY(controller.setChannel(u"stable"_s));
    // Unlike an unchanged language, an unchanged channel signals again: the count goes from 1 to
    // 2.
    QCOMPARE(updates.count(), 2);
    QVERIFY(controller.setChannel(u"preview"_s));
}

// Another known game can be selected when the launcher is ready or while a client runs, but not
// during a check or a start. "(unchanged)" is a marker that gameSelection() sets as the status
// text beforehand; a row expects it back where the call must have no effect.
void AppControllerTest::gameSelection_data()
{
    QTest::addColumn<QString>("gameId");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("text");

    const QString ready = u"Ready to play"_s;
    const QString unchanged = u"(unchanged)"_s;
    QTest::newRow("unknown id") << u"varnoke-1999"_s << 0 << u"varnoke-2006"_s << unchanged;
    QTest::newRow("current id") << u"varnoke-2006"_s << 0 << u"varnoke-2006"_s << unchanged;
    QTest::newRow("while checking") << u"varnoke-current"_s << 1 << u"varnoke-2006"_s << unchanged;
    QTest::newRow("while starting") << u"varnoke-current"_s << 4 << u"varnoke-2006"_s << unchanged;
    QTest::newRow("other game") << u"varnoke-current"_s << 0 << u"varnoke-current"_s
                                << u"Support for this game is planned for a later release."_s;
    QTest::newRow("other game while one runs") << u"varnoke-current"_s << 5 << u"varnoke-current"_s
                                               << u"Support for this game is planned for a later release."_s;
}

void AppControllerTest::gameSelection()
{
    QFETCH(QString, gameId);
    QFETCH(int, state);
    QFETCH(QString, selected);
    QFETCH(QString, text);
    const auto rig = makeRig();
    AppController &controller = rig->controller;
    // Gives the first game the action "install" and generation 4, so that a switch has something
    // to reset. After a real change the action is "play" again and the generation 0, because
    // neither was learnt about the new game.
    Q_EMIT rig->repair.installationRequired(4);
    Access::forceState(controller, state);
    Access::setStatusText(controller, u"(unchanged)"_s);
    QSignalSpy selection(&controller, &AppController::selectedGameChanged);

    controller.selectGame(gameId);
    QCOMPARE(controller.selectedGameId(), selected);
    QCOMPARE(controller.statusText(), text);
    // Selecting the current game also ends with the selected id equal to the requested one. The
    // text is what tells that case from a real change.
    const bool changed = selected == gameId && text != u"(unchanged)"_s;
    QCOMPARE(selection.count(), changed ? 1 : 0);
    QCOMPARE(controller.gameAction(), changed ? u"play"_s : u"install"_s);
    QCOMPARE(controller.gameUpdateGeneration(), changed ? 0 : 4);
    if (changed && state == 0) {
        QVERIFY(!controller.canGameAction());
        // Play for an unsupported game answers with a text and stays ready. It neither starts
        // anything nor ends in error.
        controller.play();
        QCOMPARE(controller.statusText(), u"The current client is not available yet."_s);
        QCOMPARE(controller.launcherState(), u"ready"_s);
    }
}

// A reinstall needs damaged launcher files, a release with a version, a size above 0 and a digest
// of 32 bytes, and a launcher that is neither checking nor running. Each refused row breaks
// exactly one of these conditions. The release equals the running 0.1.20, so unlike an update a
// reinstall does not need a newer one.
void AppControllerTest::launcherReinstall_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("digestBytes");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("possible");

    QTest::newRow("complete release, in error") << u"0.1.20"_s << qint64(65536) << 32 << true << 6 << true;
    QTest::newRow("complete release, ready") << u"0.1.20"_s << qint64(65536) << 32 << true << 0 << true;
    QTest::newRow("launcher files intact") << u"0.1.20"_s << qint64(65536) << 32 << false << 6 << false;
    QTest::newRow("digest of 31 bytes") << u"0.1.20"_s << qint64(65536) << 31 << true << 6 << false;
    QTest::newRow("size 0") << u"0.1.20"_s << qint64(0) << 32 << true << 6 << false;
    QTest::newRow("no version") << QString() << qint64(65536) << 32 << true << 6 << false;
    QTest::newRow("while checking") << u"0.1.20"_s << qint64(65536) << 32 << true << 1 << false;
    QTest::newRow("while running") << u"0.1.20"_s << qint64(65536) << 32 << true << 5 << false;
}

void AppControllerTest::launcherReinstall()
{
    QFETCH(QString, version);
    QFETCH(qint64, size);
    QFETCH(int, digestBytes);
    QFETCH(bool, damaged);
    QFETCH(int, state);
    QFETCH(bool, possible);
    const auto rig = makeRig();
    AppController &controller = rig->controller;
    BackendLauncherRelease accepted = release(version, u"0.1.0"_s, false);
    accepted.size = size;
    accepted.sha256 = QByteArray(digestBytes, '\xaa');
    Q_EMIT rig->metadata.releaseAccepted(accepted);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^integrity operation failed: "_s));
    Q_EMIT rig->repair.failed(u"Wickrest32.exe failed its signed component check."_s, false, damaged);
    QCOMPARE(controller.statusText(),
             damaged ? u"A launcher file is missing or damaged. Reinstall or update the launcher."_s
                     : u"The installation could not be checked. Please try again."_s);
    // Forced after the failure was handled, since handling it can change the state, and the row
    // wants its own one.
    Access::forceState(controller, state);
    QCOMPARE(controller.canReinstallLauncher(), possible);
    if (!possible) {
        // Called only in the rows where it must do nothing; the unchanged state shows that the
        // call checks the conditions itself and does not rely on a disabled button.
        controller.reinstallLauncher();
        QCOMPARE(Access::state(controller), state);
    }
    // A verification that passes clears the damage, though no launch waits for it.
    QTest::ignoreMessage(QtWarningMsg, "installation verified for a launch that is no longer under way; ignored");
    Q_EMIT rig->repair.verifiedForLaunch(u"/c"_s, u"/l"_s, u"/r"_s);
    QVERIFY(!controller.canReinstallLauncher());
    QCOMPARE(Access::state(controller), state);
}

void AppControllerTest::refusedLauncherUpdate()
{
    const auto rig = makeRig();
    AppController &controller = rig->controller;
    // Accepted without the signed document it came in: the update service refuses it at once.
    Q_EMIT rig->metadata.releaseAccepted(release(u"0.2.0"_s, u"0.1.0"_s, false));
    Access::forceState(controller, 6);
    // Built after error was forced, so that the presentation counted below is the one caused by
    // the refused update.
    Spies spies(controller);
    QSignalSpy refused(&rig->updater, &LauncherUpdateService::failed);
    capturedLog.clear();

    controller.updateLauncher();
    // The refusal arrives before updateLauncher() returns, so no waiting is needed here.
    QCOMPARE(refused.count(), 1);
    const QString message = refused.first().first().toString();
    // The order is what matters. The error is cleared first (6 to 0) and updating is entered (0 to
    // 3) before the service is asked, so its immediate refusal finds an update under way and can
    // end it in error (3 to 6). If the service were asked first, the refusal would come too early
    // and the launcher would remain in updating.
    QCOMPARE(capturedLog, (QStringList{u"launcher state 6 -> 0"_s, u"launcher state 0 -> 3"_s,
                                       u"launcher update failed: "_s + message, u"launcher state 3 -> 6"_s}));
    QCOMPARE(controller.launcherState(), u"error"_s);
    QCOMPARE(controller.statusText(), u"The launcher update could not be installed. Please try again."_s);
    QCOMPARE(spies.error.count(), 1);
    QCOMPARE(controller.operationProgress(), 0.0);
}

// News is a side matter: its failure may replace the text of an idle launcher, but not the text
// that goes with an operation.
void AppControllerTest::newsFailureShownOnlyWhenReady_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("shown");
    QTest::newRow("ready") << 0 << true;
    QTest::newRow("checking") << 1 << false;
}

void AppControllerTest::newsFailureShownOnlyWhenReady()
{
    QFETCH(int, state);
    QFETCH(bool, shown);
    const auto rig = makeRig();
    QVERIFY(signIn(*rig));
    // The sign-in itself sets off market and poll requests. They have to end before the state is
    // forced, so that none of their answers falls into the part that is measured.
    QTRY_VERIFY_WITH_TIMEOUT(!rig->contentModel.marketBusy() && !rig->contentModel.pollBusy(), 20000);
    Access::forceState(rig->controller, state);
    Access::setStatusText(rig->controller, u"(unchanged)"_s);
    const QString failure = u"The requested news content is no longer available."_s;
    // Takes the place of the empty news list from init(). It is set after the sign-in, so the
    // refresh below is the one that is meant to meet it.
    backend->addRoute("GET", u"/api/v1/news"_s, BackendDouble::Answer::error(404, u"news_not_found"_s));
    QSignalSpy errors(&rig->contentModel, &ContentViewModel::nonBlockingError);
    Spies spies(rig->controller);
    capturedLog.clear();
    rig->contentModel.refreshNews();
    QVERIFY(errors.wait(20000));
    QCOMPARE(rig->controller.statusText(), shown ? failure : u"(unchanged)"_s);
    // The failure is logged in both rows, also where the player does not see it.
    QVERIFY(capturedLog.contains(failure));
    QCOMPARE(spies.error.count(), 0);
}

void AppControllerTest::gameSelectionAndLanguageReachTheContent()
{
    const auto rig = makeRig();
    QVERIFY(signIn(*rig));
    QTRY_VERIFY_WITH_TIMEOUT(!rig->contentModel.marketBusy() && !rig->contentModel.pollBusy(), 20000);
    // Counts the requests for one path and one game among everything the backend has received
    // since init(). The expected numbers are therefore totals: news stands at 1 after the
    // selection and at 2 after the change of language.
    const auto requestsFor = [this](const QString &path, const QString &gameId) {
        int count = 0;
        const QList<BackendDouble::Request> requests = backend->requests();
        for (const BackendDouble::Request &request : requests)
            count += request.path == path && request.queryValue(u"gameId"_s) == gameId ? 1 : 0;
        return count;
    };
    const QString modern = u"varnoke-current"_s;
    // Nothing has been asked for this game yet, so the requests counted below are due to the
    // selection.
    QCOMPARE(requestsFor(u"/api/v1/news"_s, modern), 0);

    rig->controller.selectGame(modern);
    QCOMPARE(rig->controller.selectedGameId(), modern);
    QTRY_COMPARE_WITH_TIMEOUT(requestsFor(u"/api/v1/news"_s, modern), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(requestsFor(u"/api/v1/market"_s, modern), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(requestsFor(u"/api/v1/polls"_s, modern), 1, 20000);

    // News in the new language.
    QVERIFY(rig->controller.setLanguage(rig->controller.language() == u"fr"_s ? u"en"_s : u"fr"_s));
    QTRY_COMPARE_WITH_TIMEOUT(requestsFor(u"/api/v1/news"_s, modern), 2, 20000);
}


// source picks the failure signal that the switch in failuresAreRecordedForUpload() emits. For
// source 0 the state decides the name of the operation: the same signal of the repair service is
// filed as a repair, a game update or an installation check, depending on what was under way.
void AppControllerTest::failuresAreRecordedForUpload_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("operation");
    QTest::newRow("repair") << 0 << int(AppController::Repairing) << u"game.repair"_s;
    QTest::newRow("game update") << 0 << int(AppController::Updating) << u"game.update"_s;
    QTest::newRow("installation check") << 0 << int(AppController::Checking) << u"game.installation_check"_s;
    QTest::newRow("configuration") << 1 << int(AppController::Ready) << u"launcher.configuration"_s;
    QTest::newRow("release check") << 2 << int(AppController::Ready) << u"launcher.update_check"_s;
    QTest::newRow("launcher update") << 3 << int(AppController::Ready) << u"launcher.update"_s;
    QTest::newRow("launch") << 4 << int(AppController::Starting) << u"game.launch"_s;
    QTest::newRow("game login") << 5 << int(AppController::Starting) << u"game.login"_s;
}

void AppControllerTest::failuresAreRecordedForUpload()
{
    QFETCH(int, source);
    QFETCH(int, state);
    QFETCH(QString, operation);
    // The folder, the service and the rig are declared in this order because they are destroyed in
    // reverse. The rig holds a pointer to the service, so it has to go first, and the folder the
    // service was given goes last.
    QTemporaryDir folder;
    // Without a transport the service only queues what it is given.
    ClientTelemetryUploadService telemetry(nullptr, nullptr, folder.path());
    qunsetenv("HALVERN_LAUNCHER_DEVELOPMENT_MODE");
    // Built directly, because makeRig() offers no way to hand over a telemetry service.
    ControllerRig rig(backend->url(), false, true, 40000, &telemetry);
    Access::forceState(rig.controller, state);
    const QString message = u"it failed"_s;
    switch (source) {
    case 0:
        Q_EMIT rig.repair.failed(message, false, false);
        break;
    case 1:
        Q_EMIT rig.metadata.configurationFailed(message);
        break;
    case 2:
        Q_EMIT rig.metadata.releaseFailed(message);
        break;
    case 3:
        Q_EMIT rig.updater.failed(message);
        break;
    case 4:
        Q_EMIT rig.gameProcess.launchFailed(message);
        break;
    default:
        Q_EMIT rig.authentication.gameLoginTicketFailed(message);
        break;
    }
    const QList<QByteArray> queued = ClientTelemetryUploadServiceTestAccess::pendingFailures(telemetry);
    QVERIFY(!queued.isEmpty());
    const QJsonObject document = QJsonDocument::fromJson(queued.constFirst()).object();
    QCOMPARE(document["records"_L1][0]["operation"_L1].toString(), operation);
    // The record carries the service's own message and not the general text the player sees, so
    // the cause is not lost.
    QCOMPARE(document["records"_L1][0]["detail"_L1].toString(), message);
    QCOMPARE(document["gameId"_L1].toString(), rig.controller.selectedGameId());
}

void AppControllerTest::integrityFailureTexts_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("repairRequired");
    QTest::addColumn<bool>("launcherDamaged");
    QTest::addColumn<QString>("text");

    const QString launcherDamaged = u"A launcher file is missing or damaged. Reinstall or update the launcher."_s;
    const QString notRepaired = u"The game could not be repaired. Please try again."_s;
    const QString notUpdated = u"The game update could not be installed. Please try again."_s;
    const int repairing = AppController::Repairing;
    const int updating = AppController::Updating;
    const int checking = AppController::Checking;
    // Damaged launcher files win everywhere; then the operation that ran;
    // damaged game files only outside a repair or an update.
    QTest::newRow("repairing") << repairing << false << false << notRepaired;
    QTest::newRow("repairing, game files damaged") << repairing << true << false << notRepaired;
    QTest::newRow("repairing, launcher files damaged") << repairing << true << true << launcherDamaged;
    QTest::newRow("updating") << updating << false << false << notUpdated;
    QTest::newRow("updating, game files damaged") << updating << true << false << notUpdated;
    QTest::newRow("updating, launcher files damaged") << updating << false << true << launcherDamaged;
    QTest::newRow("checking, game files damaged")
        << checking << true << false << u"Some game files are missing or damaged. Run Repair before playing."_s;
    QTest::newRow("checking") << checking << false << false
                              << u"The installation could not be checked. Please try again."_s;
}

// The player reads a general text chosen by the row, while the service's own message goes to the
// log. The emit happens in a forced state, because that state tells the controller which operation
// has failed.
void AppControllerTest::integrityFailureTexts()
{
    QFETCH(int, state);
    QFETCH(bool, repairRequired);
    QFETCH(bool, launcherDamaged);
    QFETCH(QString, text);
    const auto rig = makeRig();
    AppController &controller = rig->controller;
    Access::forceState(controller, state);
    Spies spies(controller);

    QTest::ignoreMessage(QtWarningMsg, "integrity operation failed: it failed");
    Q_EMIT rig->repair.failed(u"it failed"_s, repairRequired, launcherDamaged);
    QCOMPARE(controller.launcherState(), u"error"_s);
    QCOMPARE(controller.statusText(), text);
    QCOMPARE(spies.error.count(), 1);
    QCOMPARE(spies.error.first().first().toString(), text);
    QCOMPARE(controller.repairRequired(), repairRequired);
    // The demand for a repair decides the action whichever text was chosen. Damaged launcher files
    // alone leave it at "play", since repairing the game would not mend them.
    QCOMPARE(controller.gameAction(), repairRequired ? u"repair"_s : u"play"_s);
    QCOMPARE(controller.operationProgress(), 0.0);
}

void AppControllerTest::folderSavedDuringAnOperation_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("oldGeneration");
    QTest::addColumn<QByteArray>("newGeneration");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");

    // A generation of "" is an empty folder; the game's published one is 5.
    const QString install = u"Halvern is ready to install."_s;
    const QString update = u"Game update available"_s;
    // The two folders of a row always call for different actions: one marked 4 calls for an update
    // and an empty one for an install. A result of the old folder that is shown for the new one by
    // mistake is therefore noticed.
    QTest::newRow("check of an outdated folder, empty folder saved")
        << u"check"_s << QByteArray("4") << QByteArray() << u"install"_s << install;
    QTest::newRow("check of an empty folder, outdated folder saved")
        << u"check"_s << QByteArray() << QByteArray("4") << u"update"_s << update;
    QTest::newRow("install into an empty folder, outdated folder saved")
        << u"install"_s << QByteArray() << QByteArray("4") << u"update"_s << update;
    QTest::newRow("update of an outdated folder, empty folder saved")
        << u"update"_s << QByteArray("4") << QByteArray() << u"install"_s << install;
}

// The settings popup stays open while a check starts on its own, and Ctrl+P
// reaches the game action under it: a folder may be saved while an
// operation runs for the previous one. The operation finishes in the folder
// it started in; what the launcher shows in the end is the saved folder's.
void AppControllerTest::folderSavedDuringAnOperation()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, oldGeneration);
    QFETCH(QByteArray, newGeneration);
    QFETCH(QString, action);
    QFETCH(QString, text);
    using namespace InstallationFixture;
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    GameDescription game;
    Installation published;
    QVERIFY(publishGame(temp.filePath(u"published"_s), game, published));
    QString error;
    // The manifest answer of the operation under test waits for the gate.
    const auto gate = std::make_shared<AnswerGate>();
    // Shared and captured by value because the route stays with the backend until cleanup(), after
    // the locals of this function are gone.
    const auto manifestRequests = std::make_shared<int>(0);
    // Request 1 is the check that the sign-in schedules. An install or an update asks for the
    // manifest again when it is activated, so there it is request 2 that has to be held.
    const int heldRequest = operation == u"check"_s ? 1 : 2;
    backend->addRoute("GET", u"/api/v1/games/{}/manifest"_s, [=](const BackendDouble::Request &) {
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, published.envelope);
        // Just the one request gets the gate. The later check of the new folder is answered at
        // once, so it cannot be blocked by the operation under test.
        if (++*manifestRequests == heldRequest)
            answer.gate = gate;
        return answer;
    });
    const QString oldFolder = temp.filePath(u"old"_s);
    const QString newFolder = temp.filePath(u"new"_s);
    const QString marker = u".halvern-manifest-generation"_s;
    // An empty generation writes no marker and leaves the folder empty, which the launcher offers
    // to install. A marker of 4 lies below the published 5 and leads to an update.
    for (const auto &[folder, generation] : {std::pair(oldFolder, oldGeneration), std::pair(newFolder, newGeneration)}) {
        QVERIFY(QDir().mkpath(folder));
        if (!generation.isEmpty())
            QVERIFY(writeBytes(QDir(folder).filePath(marker), generation, error));
    }

    // Development mode: the launcher's components need not lie beside this test.
    const auto rig = makeRig(true);
    AppController &controller = rig->controller;
    QVERIFY(controller.setInstallationRoot(oldFolder));
    // The sign-in schedules the check of the old folder.
    QVERIFY(signIn(*rig));
    // The action is offered only after the sign-in's check has ended. Waiting for canGameAction()
    // as well ensures that the activation is not ignored.
    if (operation != u"check"_s) {
        QTRY_COMPARE_WITH_TIMEOUT(controller.gameAction(), operation, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(controller.canGameAction(), 20000);
        controller.activateGameAction();
    }
    // Once the held request has arrived, the operation is under way and cannot end before the gate
    // opens. The folder is thus saved in the middle of it on each run, however fast the machine
    // is.
    QTRY_COMPARE_WITH_TIMEOUT(*manifestRequests, heldRequest, 20000);
    QCOMPARE(controller.launcherState(),
             operation == u"check"_s ? u"checking"_s : operation == u"install"_s ? u"repairing"_s : u"updating"_s);

    // The setting has to be accepted although an operation is running; it takes effect for what
    // comes after it.
    QVERIFY(controller.setInstallationRoot(newFolder));
    // The answer for the old folder has to be discarded with this warning, and QTest fails the row
    // if it is not logged. An install or an update is not discarded: it finishes its work in the
    // old folder.
    if (operation == u"check"_s)
        QTest::ignoreMessage(QtWarningMsg, "integrity result of an operation no longer under way; ignored");
    gate->open();
    // Ready alone is not enough, because the repair service can still be working while the
    // launcher is ready, as playAgainWhileAnEndedCheckRuns() shows.
    QTRY_VERIFY_WITH_TIMEOUT(controller.launcherState() == u"ready"_s && !rig->repair.isBusy(), 20000);
    QCOMPARE(controller.gameAction(), action);
    QCOMPARE(controller.statusText(), text);
    QCOMPARE(controller.installationRoot(), newFolder);
    // The operation kept to the folder it started in.
    const QString client = game.clientRelativePath;
    // An install or an update puts the client into the old folder, while a check writes nothing
    // there. The new folder must not receive the client in either case, since it was saved after
    // the operation had chosen its target.
    QCOMPARE(QFile::exists(QDir(oldFolder).filePath(client)), operation != u"check"_s);
    QVERIFY(!QFile::exists(QDir(newFolder).filePath(client)));
    QCOMPARE(QFile::exists(QDir(newFolder).filePath(marker)), !newGeneration.isEmpty());
}

// ending names what stops the start, and held names the answer that is kept back while the new
// folder is saved. Together they place the change before the check for launch, during it, or after
// it while the ticket is awaited.
void AppControllerTest::folderSavedDuringAStart_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QByteArray>("newGeneration");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");

    // The previous folder holds generation 5, the published one until the
    // ending "update published" publishes 6. A generation of "" is an empty folder.
    const QString install = u"Halvern is ready to install."_s;
    const QString update = u"Game update available"_s;
    const QString verification = u"check for launch"_s;
    QTest::newRow("servers down, empty folder saved during the check for launch")
        << u"servers down"_s << verification << QByteArray() << u"install"_s << install;
    QTest::newRow("ticket refused, empty folder saved during the check for launch")
        << u"ticket refused"_s << verification << QByteArray() << u"install"_s << install;
    QTest::newRow("ticket refused, outdated folder saved while the ticket is awaited")
        << u"ticket refused"_s << u"ticket"_s << QByteArray("4") << u"update"_s << update;
    QTest::newRow("update published, empty folder saved during the check for launch")
        << u"update published"_s << verification << QByteArray() << u"install"_s << install;
    QTest::newRow("release refused, empty folder saved before the check for launch")
        << u"release refused"_s << u"server status"_s << QByteArray() << u"install"_s << install;
    QTest::newRow("bootstrapper missing, empty folder saved during the check for launch")
        << u"bootstrapper missing"_s << verification << QByteArray() << u"install"_s << install;
}

// A folder saved while the game starts does not stop the start: the game
// starts from the installation it verified. A start that ends before the
// game runs leaves the launcher showing the saved folder's state, checked
// once, whatever ended it.
void AppControllerTest::folderSavedDuringAStart()
{
    QFETCH(QString, ending);
    QFETCH(QString, held);
    QFETCH(QByteArray, newGeneration);
    QFETCH(QString, action);
    QFETCH(QString, text);
    using namespace InstallationFixture;
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    GameDescription game;
    Installation published;
    QVERIFY(publishGame(temp.filePath(u"published"_s), game, published));
    // The same files under generation 6. The manifest has to be signed anew, since the envelope of
    // generation 5 cannot be altered. It is served from the second request on, so the check for
    // launch finds an update that the sign-in's check did not know of.
    GameDescription later = game;
    later.generation = 6;
    const QByteArray laterEnvelope = TestSigning::signEnvelope(
        QJsonDocument(manifestObject(later, published.entries)).toJson(QJsonDocument::Compact));
    // Kept by name so that the paths stay set until the start has looked for the bootstrapper.
    const auto environment = componentsIn(temp);

    const auto gate = std::make_shared<AnswerGate>();
    // The counters and the switch are shared with the route handlers, which outlive this function,
    // and let the test see how far the start has come.
    const auto manifestRequests = std::make_shared<int>(0);
    const auto refuseRelease = std::make_shared<bool>(false);
    const auto statusRequests = std::make_shared<int>(0);
    const auto ticketRequests = std::make_shared<int>(0);
    // One gate serves the three routes, because a row holds back just one kind of answer.
    const auto holdIf = [gate](bool hold, BackendDouble::Answer answer) {
        if (hold)
            answer.gate = gate;
        return answer;
    };
    const QByteArray envelope = published.envelope;
    backend->addRoute("GET", u"/api/v1/games/{}/manifest"_s, [=](const BackendDouble::Request &) {
        // Request 1 comes from the sign-in's check. Where the start gets that far, request 2 is
        // its check for launch and request 3 the check of the saved folder.
        const int request = ++*manifestRequests;
        return holdIf(request == 2 && held == u"check for launch"_s,
                      BackendDouble::Answer::json(
                          200, request > 1 && ending == u"update published"_s ? laterEnvelope : envelope));
    });
    // Only the login server changes between the rows. With it offline the start ends as
    // maintenance, although the world server and its game server are reported online.
    const QByteArray status = "{\"schemaVersion\":1,\"loginServer\":{\"online\":"
        + QByteArray(ending == u"servers down"_s ? "false" : "true")
        + "},\"worldServers\":[{\"id\":1,\"online\":true,\"gameServers\":[{\"id\":1,\"online\":true,"
          "\"players\":3}]}]}";
    backend->addRoute("GET", u"/api/v1/status"_s, [=](const BackendDouble::Request &) {
        ++*statusRequests;
        return holdIf(held == u"server status"_s, BackendDouble::Answer::json(200, status));
    });
    // The minimum equals the running version and the game is enabled, so nothing in the
    // configuration stands in the way of the start.
    backend->addRoute("GET", u"/api/v1/configuration"_s,
                      BackendDouble::Answer::signedEnvelope(
                          "{\"schemaVersion\":1,\"minimumLauncherVersion\":\"0.1.20\",\"games\":[{\"id\":"
                          "\"varnoke-2006\",\"displayName\":\"Halvern\",\"enabled\":true,\"launchStrategy\":"
                          "\"inject-x86\",\"defaultChannel\":\"preview\",\"manifestId\":\"varnoke-2006-preview\"}]}"));
    // The start's own release question is answered; the one the saved
    // setting asks may be refused.
    backend->addRoute("GET", u"/api/v1/launcher/releases/latest"_s, [=](const BackendDouble::Request &) {
        // A 404 means that no release is published, which is a valid answer. A 500 is a failed
        // check, and that is what ends the start in the row "release refused".
        return *refuseRelease ? BackendDouble::Answer::error(500, u"internal_error"_s)
                              : BackendDouble::Answer::error(404, u"release_not_found"_s);
    });
    if (ending == u"ticket refused"_s) {
        backend->addRoute("POST", u"/api/v1/game-login-tickets"_s, [=](const BackendDouble::Request &) {
            ++*ticketRequests;
            return holdIf(held == u"ticket"_s, BackendDouble::Answer::error(403, u"game_login_refused"_s,
                                                                             u"This game account may not play."_s));
        });
    }
    const QString oldFolder = temp.filePath(u"old"_s);
    const QString newFolder = temp.filePath(u"new"_s);
    const QString marker = u".halvern-manifest-generation"_s;
    Installation installed;
    QString error;
    // A complete installation, marked with the published generation 5, so that the launcher offers
    // "play" for the old folder and a start can begin.
    QVERIFY2(createInstallation(oldFolder, game, installed, error), qPrintable(error));
    QVERIFY(writeBytes(QDir(oldFolder).filePath(marker), "5", error));
    QVERIFY(QDir().mkpath(newFolder));
    if (!newGeneration.isEmpty())
        QVERIFY(writeBytes(QDir(newFolder).filePath(marker), newGeneration, error));

    // Development mode: the launcher's components need not lie beside this test.
    const auto rig = makeRig(true);
    AppController &controller = rig->controller;
    QVERIFY(controller.setInstallationRoot(oldFolder));
    QVERIFY(signIn(*rig));
    // The sign-in's check of the old folder.
    QTRY_VERIFY_WITH_TIMEOUT(*manifestRequests == 1 && controller.launcherState() == u"ready"_s
                                 && !rig->repair.isBusy(),
                             20000);
    // The start has to begin from a settled launcher. Had the check still been running, the
    // activation below would be ignored and the test would wait in vain.
    QCOMPARE(controller.gameAction(), u"play"_s);
    QVERIFY(controller.canGameAction());
    // Made after the sign-in's check, so it records what the start presents and nothing earlier.
    QSignalSpy presented(&controller, &AppController::errorPresented);
    controller.activateGameAction();
    QCOMPARE(controller.launcherState(), u"starting"_s);
    // Waits until the answer that the row holds back has been asked for. From then on the start is
    // stopped at a known point, and it stays there until the gate opens.
    if (held == u"check for launch"_s)
        QTRY_COMPARE_WITH_TIMEOUT(*manifestRequests, 2, 20000);
    else if (held == u"ticket"_s)
        QTRY_COMPARE_WITH_TIMEOUT(*ticketRequests, 1, 20000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(*statusRequests, 1, 20000);
    QCOMPARE(controller.launcherState(), u"starting"_s);

    // Made directly before the folder is saved, so the answers counted are the ones that this
    // setting asks for.
    QSignalSpy configurations(&rig->metadata, &BackendMetadataService::configurationAccepted);
    QSignalSpy releases(&rig->metadata, &BackendMetadataService::releaseNotPublished);
    QSignalSpy refusedReleases(&rig->metadata, &BackendMetadataService::releaseFailed);
    *refuseRelease = ending == u"release refused"_s;
    QVERIFY(controller.setInstallationRoot(newFolder));
    // The metadata that the saved setting asks for again answers while the
    // game starts, as it does when the start waits on a slower answer.
    QTRY_VERIFY_WITH_TIMEOUT(configurations.count() == 1 && releases.count() + refusedReleases.count() == 1, 20000);
    // Opened after the metadata answers were handled, so the launcher has had to take them in
    // while the start was still held.
    gate->open();
    QTRY_VERIFY_WITH_TIMEOUT(controller.launcherState() == u"ready"_s && !rig->repair.isBusy(), 20000);

    // The start ended as the row says.
    const QString maintenance =
        u"The game servers are currently unavailable, likely due to maintenance. Please try again shortly."_s;
    // The spy stores the argument list of each signal, so the text is looked up as a list with one
    // element.
    QCOMPARE(presented.contains(QVariantList{maintenance}), ending == u"servers down"_s);
    // Each of these counts is 1 in its own row and 0 in the others. A start that ended for another
    // reason than the row names would otherwise go unnoticed, since the final state looks the
    // same.
    QCOMPARE(capturedLog.filter(QRegularExpression(u"^game login preparation failed: "_s)).size(),
             ending == u"ticket refused"_s ? 1 : 0);
    QCOMPARE(capturedLog.filter(QRegularExpression(u"^client launch failed: "_s)).size(),
             ending == u"bootstrapper missing"_s ? 1 : 0);
    QCOMPARE(refusedReleases.count(), ending == u"release refused"_s ? 1 : 0);
    // What the launcher shows is the saved folder's, which was checked once
    // (a failed launch checks it by itself).
    QCOMPARE(controller.installationRoot(), newFolder);
    QCOMPARE(controller.gameAction(), action);
    QCOMPARE(controller.statusText(), text);
    // Three manifests are asked for: by the sign-in's check, by the check for launch and by the
    // check of the saved folder. With the server status held, the refused release ends the start
    // before its check for launch, which leaves two. A higher number would mean that the saved
    // folder was checked twice.
    QCOMPARE(*manifestRequests, held == u"server status"_s ? 2 : 3);
    // The saved folder is looked at but not filled; an install is offered there and not begun.
    QVERIFY(!QFile::exists(QDir(newFolder).filePath(game.clientRelativePath)));
}

// Play pressed again while the check for launch of an earlier Play, whose road
// a refused configuration ended, still runs. The new Play's own check cannot
// start beside it; it waits for that check to end and then runs, instead of
// being refused as busy, which would end in Error ("The installation could
// not be checked.") with Play no longer on offer.
void AppControllerTest::playAgainWhileAnEndedCheckRuns()
{
    using namespace InstallationFixture;
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    GameDescription game;
    Installation published;
    QVERIFY(publishGame(temp.filePath(u"published"_s), game, published));
    // Keeps the bootstrapper paths inside the test's folder for both Plays.
    const auto environment = componentsIn(temp);

    // The first Play's check for launch waits for its manifest until the test lets it go.
    const auto gate = std::make_shared<AnswerGate>();
    // The numbers tell the checks apart: 1 is the sign-in's, 2 the first Play's, which is held,
    // and 3 the second Play's own.
    const auto manifestRequests = std::make_shared<int>(0);
    const QByteArray envelope = published.envelope;
    backend->addRoute("GET", u"/api/v1/games/{}/manifest"_s, [=](const BackendDouble::Request &) {
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, envelope);
        if (++*manifestRequests == 2)
            answer.gate = gate;
        return answer;
    });
    // The servers are down: a Play whose check ran ends with that.
    backend->addRoute("GET", u"/api/v1/status"_s,
                      BackendDouble::Answer::json(
                          200, "{\"schemaVersion\":1,\"loginServer\":{\"online\":false},\"worldServers\":[{\"id\":1,"
                               "\"online\":true,\"gameServers\":[{\"id\":1,\"online\":true,\"players\":3}]}]}"));
    // Turned on for the question that the change of language asks, and off again before the second
    // Play, which therefore meets a valid configuration.
    const auto refuseConfiguration = std::make_shared<bool>(false);
    const QByteArray configurationDocument =
        "{\"schemaVersion\":1,\"minimumLauncherVersion\":\"0.1.20\",\"games\":[{\"id\":\"varnoke-2006\","
        "\"displayName\":\"Halvern\",\"enabled\":true,\"launchStrategy\":\"inject-x86\",\"defaultChannel\":"
        "\"preview\",\"manifestId\":\"varnoke-2006-preview\"}]}";
    backend->addRoute("GET", u"/api/v1/configuration"_s, [=](const BackendDouble::Request &) {
        return *refuseConfiguration ? BackendDouble::Answer::error(500, u"internal_error"_s)
                                    : BackendDouble::Answer::signedEnvelope(configurationDocument);
    });
    backend->addRoute("GET", u"/api/v1/launcher/releases/latest"_s,
                      BackendDouble::Answer::error(404, u"release_not_found"_s));
    const QString folder = temp.filePath(u"game"_s);
    Installation installed;
    QString error;
    QVERIFY2(createInstallation(folder, game, installed, error), qPrintable(error));
    QVERIFY(writeBytes(QDir(folder).filePath(u".halvern-manifest-generation"_s), "5", error));

    // Development mode: the launcher's components need not lie beside this test.
    const auto rig = makeRig(true);
    AppController &controller = rig->controller;
    // Remembered so that the last line can put it back.
    const QString language = controller.language();
    QVERIFY(controller.setInstallationRoot(folder));
    QVERIFY(signIn(*rig));
    // The sign-in's check.
    QTRY_VERIFY_WITH_TIMEOUT(*manifestRequests == 1 && controller.launcherState() == u"ready"_s
                                 && !rig->repair.isBusy(),
                             20000);
    QVERIFY(controller.canGameAction());

    QSignalSpy presented(&controller, &AppController::errorPresented);
    controller.activateGameAction();
    // The first Play has reached its check for launch, which now waits behind the gate.
    QTRY_COMPARE_WITH_TIMEOUT(*manifestRequests, 2, 20000);
    // A language chosen meanwhile asks for the configuration again, which is refused.
    *refuseConfiguration = true;
    QVERIFY(controller.setLanguage(language == u"fr"_s ? u"en"_s : u"fr"_s));
    // The refused configuration ends the first Play, and the launcher goes back to ready and does
    // not stay in error. Otherwise there would be no second Play to press.
    QTRY_COMPARE_WITH_TIMEOUT(controller.launcherState(), u"ready"_s, 20000);
    // This is the situation the test is about: the launcher is ready, while the check of the ended
    // Play is still held and keeps the repair service busy.
    QVERIFY(rig->repair.isBusy());
    *refuseConfiguration = false;

    QVERIFY(controller.canPlay());
    controller.play();
    // The new Play's answers came: its check is due while the first one runs.
    QTRY_VERIFY_WITH_TIMEOUT(controller.statusText() == u"Checking the installation…"_s
                                 || controller.launcherState() != u"starting"_s,
                             20000);
    // The wait above also ends when the state leaves starting, so a second Play that is refused as
    // busy fails here at once and not after 20 seconds.
    QCOMPARE(controller.launcherState(), u"starting"_s);
    QCOMPARE(controller.statusText(), u"Checking the installation…"_s);
    // The check that runs is still the first one, as its manifest has not been let go. The second
    // Play shows the text of its check although that check has yet to begin.
    QVERIFY(rig->repair.isBusy());

    // Lets the first check end. Its result belongs to a Play that is over and must not be used for
    // the second one.
    gate->open();
    QTRY_VERIFY_WITH_TIMEOUT(controller.launcherState() != u"starting"_s && !rig->repair.isBusy(), 20000);
    // The second Play checked the installation itself, then judged the servers.
    const QString maintenance =
        u"The game servers are currently unavailable, likely due to maintenance. Please try again shortly."_s;
    // The third request shows that the second Play made its own check and did not take over the
    // result of the first.
    QCOMPARE(*manifestRequests, 3);
    QCOMPARE(controller.launcherState(), u"ready"_s);
    QCOMPARE(controller.statusText(), maintenance);
    // One presentation belongs to each Play: the refused configuration ended the first, and the
    // maintenance text ended the second. A check refused as busy would have put another text in
    // second place.
    QCOMPARE(presented.size(), 2);
    QCOMPARE(presented.at(0).at(0).toString(),
             u"The launcher could not verify its configuration. Please try again later."_s);
    QCOMPARE(presented.at(1).at(0).toString(), maintenance);
    // Play is on offer again, so the player can try once more when the servers are back.
    QVERIFY(controller.canGameAction());
    QVERIFY(controller.setLanguage(language));
}

// The tests need an event loop for network answers and timers but no window, so a QCoreApplication
// is enough. The include below is required because a class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(AppControllerTest)
#include "tst_AppController.moc"
