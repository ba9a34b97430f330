// The launcher ended in the middle of what it does: the composition root is
// destroyed while the backend holds back one answer (or while the game
// runs), as it is when the window closes, or a launcher process of its own
// is killed there. Nothing may touch what is gone, and the next start over
// the same folders must sign in, install and find the game as it should,
// with nothing left of the ended run's staging.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>

#include "platform/ProcessWatch.h"
#include "runtime/AppController.h"
#include "runtime/GameProcessService.h"
#include "runtime/LauncherRuntime.h"
#include "LauncherRuntimeTestAccess.h"
#include "support/BackendDouble.h"
#include "support/SampleBackend.h"

using namespace Qt::StringLiterals;

namespace {

// Upper bound for one wait. The waits return as soon as their condition holds, so the two minutes
// are spent only by a run that fails.
constexpr int roadTimeoutMs = 120000;

// Paths come back relative to folder and sorted, so lists compare the same whatever order the file
// system gives. Folders are not listed: a missing folder and one holding only empty folders both
// give an empty list.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // Hidden and System take in dot files, broken links and the like, so a leftover of that kind
    // is seen too.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The processes that run program; ended ones (zombies included) are not
// counted.
QList<qint64> processesRunning(const QString &program)
{
    QList<qint64> found;
    std::vector<Platform::ProcessStatus> processes;
    int error = 0;
    // A listing that failed gives -1, an id no process has, so that a comparison with an empty
    // list fails instead of passing for want of data.
    if (!Platform::listProcesses(processes, error))
        return {-1};
    // /proc names the resolved path of a program, so the path compared with it has to be free of
    // links as well. It is empty while the file does not exist, and then the result is an empty
    // list.
    const QString canonical = QFileInfo(program).canonicalFilePath();
    if (canonical.isEmpty())
        return found;
    for (const Platform::ProcessStatus &process : processes) {
        if (process.state != 'Z'
            && QFileInfo(u"/proc/%1/exe"_s.arg(process.processId)).symLinkTarget() == canonical)
            found << process.processId;
    }
    return found;
}

// Signs in and selects the game account; false on a time-out.
bool signIn(LauncherRuntime &runtime)
{
    AuthenticationService *authentication = runtime.authenticationService();
    authentication->signIn(SampleBackend::accountUsername, SampleBackend::accountPassword, false);
    // Both conditions are needed: the accounts come by a request of their own, and the list read
    // below could still be empty right after authentication.
    if (!QTest::qWaitFor([&] { return authentication->authenticated() && authentication->gameAccountsLoaded(); },
                         roadTimeoutMs))
        return false;
    const QVariantList accounts = authentication->gameAccounts();
    if (accounts.isEmpty())
        return false;
    authentication->selectGameAccount(accounts.constFirst().toMap().value(u"id"_s).toInt());
    // The selection counts as done only when the service reports the sample's user name, so a
    // first account other than the expected one ends in a time-out.
    return QTest::qWaitFor(
        [&] { return authentication->selectedGameAccountUsername() == SampleBackend::gameAccountUsername; },
        roadTimeoutMs);
}

// A launcher of its own process that signs in, starts the installation and
// runs until it is killed. Arguments: --launcher <backend URL>
int launcherMain(const QStringList &arguments)
{
    // The exit codes 2 (wrong arguments) and 3 (sign-in or the install action not reached) both
    // show in the test as a launcher that stopped before it was killed.
    if (arguments.size() != 3)
        return 2;
    LauncherRuntime runtime(true, QUrl(arguments.at(2)));
    AppController *controller = runtime.appController();
    if (!signIn(runtime)
        || !QTest::qWaitFor(
            [&] { return controller->canGameAction() && controller->gameAction() == u"install"_s; },
            roadTimeoutMs))
        return 3;
    controller->activateGameAction();
    // The event loop carries the installation on; the test kills the process while it runs here.
    return QCoreApplication::exec();
}

} // namespace

// Each data row gets a folder, backend and sample of its own from init(), and plays two launcher
// runs over them: one that is ended midway and one that has to succeed.
class LauncherEndsMidwayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void endedWhileTheBackendHoldsAnAnswer_data();
    void endedWhileTheBackendHoldsAnAnswer();

private:
    bool createSample();

    // The game client the launcher started, 0 when none.
    uint m_clientProcessId = 0;
    std::unique_ptr<QTemporaryDir> m_directory;
    std::unique_ptr<BackendDouble> m_backend;
    std::unique_ptr<SampleBackend> m_sample;
    // Names of the environment variables the sample set for the launcher, kept so that cleanup()
    // can unset them before the next row.
    QList<QByteArray> m_variables;
};

void LauncherEndsMidwayTest::init()
{
    m_directory = std::make_unique<QTemporaryDir>();
    QVERIFY(m_directory->isValid());
    m_backend = std::make_unique<BackendDouble>();
    QVERIFY(m_backend->listen());
    QVERIFY(createSample());
    // The client double watches for this file. The path lies in the row's own folder, so a file
    // made for an earlier row cannot end this row's client.
    qputenv("CLIENT_DOUBLE_EXIT_WHEN", m_directory->filePath(u"end-session"_s).toLocal8Bit());
}

void LauncherEndsMidwayTest::cleanup()
{
    // Creating the file is the signal, its content does not matter. Qt Test calls cleanup() after
    // a failed row too, so a client known by its id does not outlive the row.
    QFile end(m_directory->filePath(u"end-session"_s));
    if (end.open(QIODevice::WriteOnly))
        end.close();
    // The client double ends once it sees the file, which goes with the folder.
    if (m_clientProcessId != 0) {
        // A status that cannot be read means the process is gone. A zombie counts as ended as
        // well, since it stays listed until its parent collects it.
        const auto ended = [this] {
            Platform::ProcessStatus status;
            int error = 0;
            return !Platform::readProcessStatus(m_clientProcessId, status, error) || status.state == 'Z';
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), roadTimeoutMs);
        m_clientProcessId = 0;
    }
    for (const QByteArray &name : std::as_const(m_variables))
        qunsetenv(name.constData());
    // The sample goes first, as it was given a pointer to the backend and a path in the folder.
    m_sample.reset();
    m_backend.reset();
    m_directory.reset();
}

// Called by init() and again before the second run, over the same backend and folder. The
// environment is applied last, so a LauncherRuntime must be created only after this returned true.
bool LauncherEndsMidwayTest::createSample()
{
    // On the second call the new sample is constructed first, then the old one is destroyed, and
    // only then does create() run.
    m_sample = std::make_unique<SampleBackend>(m_backend.get());
    QString error;
    if (!m_sample->create(m_directory->filePath(u"sample"_s), QStringLiteral(HALVERN_DOUBLES_DIR), error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    m_variables = m_sample->applyLauncherEnvironment();
    return true;
}

void LauncherEndsMidwayTest::endedWhileTheBackendHoldsAnAnswer_data()
{
    // An empty method and path mean that no answer is held; the row then ends the launcher once
    // the processes it waits for run.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("held");
    // What the launcher is doing: 0 signing in, 1 installing, 2 playing.
    QTest::addColumn<int>("stage");
    // How the bootstrapper double behaves (empty: as the bootstrapper does).
    QTest::addColumn<QByteArray>("bootstrapper");
    // Killed in a process of its own (SIGKILL) rather than ended.
    QTest::addColumn<bool>("killed");

    QTest::newRow("password parameters") << QByteArray("POST") << u"/api/v1/password-parameters"_s << 0
                                         << QByteArray() << false;
    QTest::newRow("session") << QByteArray("POST") << u"/api/v1/sessions"_s << 0 << QByteArray() << false;
    QTest::newRow("game accounts") << QByteArray("GET") << u"/api/v1/game-accounts"_s << 0 << QByteArray() << false;
    QTest::newRow("news") << QByteArray("GET") << u"/api/v1/news"_s << 0 << QByteArray() << false;
    QTest::newRow("game manifest") << QByteArray("GET") << u"/api/v1/games/varnoke-2006/manifest"_s << 1
                                   << QByteArray() << false;
    QTest::newRow("repair download") << QByteArray("GET") << u"/game/VarnokeData/maps.bin"_s << 1 << QByteArray()
                                     << false;
    QTest::newRow("login ticket") << QByteArray("POST") << u"/api/v1/game-login-tickets"_s << 2 << QByteArray()
                                  << false;
    QTest::newRow("bootstrapper running") << QByteArray() << QString() << 2 << QByteArray("hang") << false;
    QTest::newRow("game running") << QByteArray() << QString() << 2 << QByteArray() << false;
    // The killed rows are installing ones only, because launcherMain() goes straight from sign-in
    // to the installation and knows no stage.
    QTest::newRow("killed: game manifest") << QByteArray("GET") << u"/api/v1/games/varnoke-2006/manifest"_s << 1
                                           << QByteArray() << true;
    QTest::newRow("killed: repair download") << QByteArray("GET") << u"/game/VarnokeData/maps.bin"_s << 1
                                             << QByteArray() << true;
}

void LauncherEndsMidwayTest::endedWhileTheBackendHoldsAnAnswer()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, held);
    QFETCH(int, stage);
    QFETCH(QByteArray, bootstrapper);
    QFETCH(bool, killed);
    if (!bootstrapper.isEmpty())
        qputenv("WICKREST_DOUBLE_MODE", bootstrapper);
    // Runs on every return, a failed check included, so the mode does not reach the next row. It
    // stays set during the second run, which installs but does not play.
    const auto restoreBootstrapper = qScopeGuard([] { qunsetenv("WICKREST_DOUBLE_MODE"); });

    const QString gameFolder = m_directory->filePath(u"sample/game"_s);
    const QString client = QDir(gameFolder).filePath(u"Varnoke.exe"_s);
    // Shared with the copy of the answer inside the route, so opening it here releases the request
    // waiting there.
    const auto gate = std::make_shared<AnswerGate>();
    int heldRequests = 0;
    // Puts the gated answer in place of the real one for one path. The moment of the call matters:
    // requests for that path made earlier are answered normally and are not counted in
    // heldRequests.
    const auto hold = [&] {
        if (held.isEmpty())
            return;
        BackendDouble::Answer answer = BackendDouble::Answer::error(503, u"held"_s);
        answer.gate = gate;
        m_backend->addRoute(method, held, [answer, &heldRequests](const BackendDouble::Request &) {
            ++heldRequests;
            return answer;
        });
    };

    // Refers to the member, so cleanup() learns of a started client even when a check below
    // returns early.
    uint &clientProcessId = m_clientProcessId;
    if (killed) {
        // Held before the start, since the test cannot step in between sign-in and installation in
        // another process. The launcher inherits this environment and so uses the same folders as
        // the second run.
        hold();
        QProcess launcher;
        launcher.setProcessChannelMode(QProcess::ForwardedChannels);
        launcher.start(QCoreApplication::applicationFilePath(), {u"--launcher"_s, m_backend->url().toString()});
        QVERIFY(launcher.waitForStarted(roadTimeoutMs));
        // The wait also ends when the launcher stops by itself; the comparison after it then fails
        // at once instead of after the full time-out.
        QTRY_VERIFY_WITH_TIMEOUT(heldRequests > 0 || launcher.state() == QProcess::NotRunning, roadTimeoutMs);
        QCOMPARE(launcher.state(), QProcess::Running);
        QCOMPARE(::kill(pid_t(launcher.processId()), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(launcher.state() == QProcess::NotRunning, roadTimeoutMs);
        // Qt reports an end by a signal as CrashExit, which shows that the launcher did not leave
        // by an exit code of its own.
        QCOMPARE(launcher.exitStatus(), QProcess::CrashExit);
    } else {
        auto runtime = std::make_unique<LauncherRuntime>(true, m_backend->url());
        AppController *controller = runtime->appController();
        // Connected before the sign-in, so that no start of a client is missed.
        connect(&LauncherRuntimeTestAccess(*runtime).gameProcessService(), &GameProcessService::clientStarted, this,
                [&clientProcessId](uint processId) { clientProcessId = processId; });
        // Here the sign-in itself is to be cut short, so its answer is held first and the waiting
        // helper signIn() is not used: it would run into its time-out.
        if (stage == 0) {
            hold();
            runtime->authenticationService()->signIn(SampleBackend::accountUsername, SampleBackend::accountPassword,
                                                     false);
        } else {
            QVERIFY(signIn(*runtime));
            QTRY_VERIFY_WITH_TIMEOUT(controller->canGameAction(), roadTimeoutMs);
        }
        // Playing needs an installed game, so stage 2 installs first with nothing held. Stage 1
        // holds its path only now, after sign-in had its real answers.
        if (stage >= 1) {
            if (stage == 1)
                hold();
            QTRY_COMPARE_WITH_TIMEOUT(controller->gameAction(), u"install"_s, roadTimeoutMs);
            controller->activateGameAction();
        }
        if (stage == 2) {
            QTRY_COMPARE_WITH_TIMEOUT(controller->gameAction(), u"play"_s, roadTimeoutMs);
            QTRY_COMPARE_WITH_TIMEOUT(controller->launcherState(), u"ready"_s, roadTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(controller->canGameAction(), roadTimeoutMs);
            hold();
            // Made before the action is activated, as a spy records only what is emitted after its
            // creation.
            QSignalSpy bootstrapStarted(&LauncherRuntimeTestAccess(*runtime).gameProcessService(),
                                        &GameProcessService::bootstrapStarted);
            controller->activateGameAction();
            // Three ways to be in the middle of a launch: the bootstrapper hangs with the client
            // already running, the controller reports a running client, or, with a held ticket,
            // only the request awaited below tells.
            if (!bootstrapper.isEmpty()) {
                // The client it made runs.
                QTRY_VERIFY_WITH_TIMEOUT(!bootstrapStarted.isEmpty(), roadTimeoutMs);
                QTRY_COMPARE_WITH_TIMEOUT(processesRunning(client).size(), 1, roadTimeoutMs);
            } else if (held.isEmpty()) {
                QTRY_VERIFY_WITH_TIMEOUT(controller->clientRunning(), roadTimeoutMs);
            }
        }
        // The launcher may go only once its request has arrived. Destroyed sooner, it would leave
        // no answer outstanding and the row would test nothing.
        if (!held.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(heldRequests > 0, roadTimeoutMs);
        runtime.reset();
    }
    // The held answer, now for nobody.
    gate->open();
    // True for the row "game running" alone: it has neither a held path nor a bootstrapper mode.
    if (held.isEmpty() && bootstrapper.isEmpty()) {
        // The game goes on without the launcher, as it does after a launch.
        QVERIFY(clientProcessId != 0);
        QCOMPARE(processesRunning(client), QList<qint64>{qint64(clientProcessId)});
    } else {
        // A launch that had not ended leaves nothing of the game running.
        QCOMPARE(processesRunning(client), QList<qint64>());
    }

    // The next start.
    QVERIFY(createSample());
    LauncherRuntime runtime(true, m_backend->url());
    AppController *controller = runtime.appController();
    QVERIFY(signIn(runtime));
    QTRY_VERIFY_WITH_TIMEOUT(controller->canGameAction(), roadTimeoutMs);
    // What the second run finds depends on how far the first one came, so the installation is
    // started only where it is offered.
    if (controller->gameAction() == u"install"_s) {
        controller->activateGameAction();
        QTRY_COMPARE_WITH_TIMEOUT(controller->gameAction(), u"play"_s, roadTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(controller->launcherState(), u"ready"_s, roadTimeoutMs);
    }
    QCOMPARE(controller->gameAction(), u"play"_s);
    // This location depends on the application's name. The killed launcher was this same
    // executable, so its staging is looked for in the right place too.
    const QString repairs =
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(u"repairs"_s);
    QCOMPARE(filesBelow(repairs), QStringList());
    // Guards against an empty result above that comes from a run which installed nothing.
    QVERIFY(!filesBelow(gameFolder).isEmpty());
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Looked at before Qt Test sees the arguments, which would reject this one as unknown. The
    // same executable thus serves as test and as launcher.
    if (app.arguments().value(1) == "--launcher"_L1)
        return launcherMain(app.arguments());
    LauncherEndsMidwayTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_LauncherEndsMidway.moc"
