#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTest>
#include <QTranslator>

#include <algorithm>
#include <csignal>
#include <memory>
#include <utility>
#include <vector>

#include <unistd.h>

#include "DiscordPeer.h"
#include "GameProcessServiceTestAccess.h"
#include "platform/ProcessWatch.h"
#include "runtime/GameProcessService.h"
#include "support/EventOrder.h"
#include "support/WallClock.h"

using namespace Qt::StringLiterals;

namespace {

const QString validTicket = u"0f8fad5b-d9cb-469f-a165-70867728950e"_s;

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QString lineStartingWith(const QString &path, const QString &prefix)
{
    const QStringList lines = readLines(path);
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            return line;
    }
    return {};
}

qint64 reportedPid(const QString &report)
{
    return lineStartingWith(report, u"pid "_s).section(u' ', 1, 1).toLongLong();
}

// Gone from the process table: ended and reaped by whoever was its parent.
bool processGone(qint64 pid)
{
    return pid > 0 && !QFileInfo::exists(u"/proc/%1"_s.arg(pid));
}

// Ended and not left a zombie of this process. An ended program that is
// another process's child waits for that one: the first process of a
// container need not reap the orphans it is given.
bool processGoneFromHere(qint64 pid)
{
    Platform::ProcessStatus status;
    int error = 0;
    if (processGone(pid) || !Platform::readProcessStatus(pid, status, error))
        return true;
    return status.state == 'Z' && status.parentProcessId != QCoreApplication::applicationPid();
}

// The processes that are this process's children right now, zombies included.
QSet<qint64> childPids()
{
    QSet<qint64> pids;
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + u"/children"_s));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : file.readAll().split(' ')) {
            if (!pid.trimmed().isEmpty())
                pids.insert(pid.trimmed().toLongLong());
        }
    }
    return pids;
}

qint64 reporterPid(const QString &crashReport)
{
    return lineStartingWith(crashReport, u"ready "_s).section(u' ', 1, 1).toLongLong();
}

// The crash reporter's shutdown event must not outlive the session.
bool shutdownEventLeft(const QString &crashReport)
{
    const QString session = lineStartingWith(crashReport, u"ready "_s).section(u' ', 2, 2);
    return session.isEmpty() || QFileInfo::exists(u"/dev/shm/sem.HalvernCrash-v1-%1-shutdown"_s.arg(session));
}

// Keeps every core busy with spinning children while it lives, when the
// test runs with HALVERN_TEST_BUSY_CORES set (the serial CTest entry).
class BusyCores
{
public:
    BusyCores()
    {
        if (!qEnvironmentVariableIsSet("HALVERN_TEST_BUSY_CORES"))
            return;
        const int cores = std::max(QThread::idealThreadCount(), 2);
        for (int i = 0; i < cores; ++i) {
            auto spinner = std::make_unique<QProcess>();
            spinner->start(u"/bin/sh"_s, {u"-c"_s, u"while :; do :; done"_s});
            if (spinner->waitForStarted())
                spinners.push_back(std::move(spinner));
        }
    }
    ~BusyCores()
    {
        for (const auto &spinner : spinners) {
            spinner->kill();
            spinner->waitForFinished();
        }
    }
    BusyCores(const BusyCores &) = delete;
    BusyCores &operator=(const BusyCores &) = delete;

private:
    std::vector<std::unique_ptr<QProcess>> spinners;
};

struct Recorder
{
    QStringList events;
    QStringList failures;
    uint startedPid = 0;

    void attach(GameProcessService &service)
    {
        QObject::connect(&service, &GameProcessService::bootstrapStarted, [this] { events << u"bootstrapStarted"_s; });
        QObject::connect(&service, &GameProcessService::clientStarted, [this](uint pid) {
            events << u"clientStarted"_s;
            startedPid = pid;
        });
        QObject::connect(&service, &GameProcessService::launchFailed, [this](const QString &message) {
            events << u"launchFailed"_s;
            failures << message;
        });
        QObject::connect(&service, &GameProcessService::clientExited, [this] { events << u"clientExited"_s; });
    }
};

} // namespace

class GameProcessServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void refusedLaunches_data();
    void refusedLaunches();
    void refusalsInFrench();
    void secondLaunchWhileOneRuns();
    void launchRunsToACleanEnd();
    void launchWithSplitOutput();
    void abnormalEarlyExitFailsTheLaunch_data();
    void abnormalEarlyExitFailsTheLaunch();
    void lateNonZeroExitIsANormalEnd();
    void wallClockChangeDuringAGame_data();
    void wallClockChangeDuringAGame();
    void failedBootstrapResults_data();
    void failedBootstrapResults();
    void resultMustNameTheBoundClient_data();
    void resultMustNameTheBoundClient();
    void clientGoneBeforeTheResult();
    void bootstrapperThatCannotStart();
    void destructionTellsAReporterThatStartedLate();
    void floodingProgramsCostBoundedMemory();
    void timedOutBootstrapperAndItsClientAreEnded();
    void retryRightAfterATimeOut();
    void crashReporterIgnoringItsEventIsKilled();
    void shutdownEventOfAnotherUserIsLeftAlone();
    void allowanceOfAnEndedReporterSparesTheNextOne();
    void destructionEndsWhatRuns();
    void destructionRightAfterATimeOut();
    void reportedCharacterReachesDiscord();
    void failedLaunchTakesBackItsCharacter_data();
    void failedLaunchTakesBackItsCharacter();
    void detachedProgramDuringAGameIsReaped_data();
    void detachedProgramDuringAGameIsReaped();

private:
    struct Paths
    {
        QString bootstrapper, client, library, crashReporter;
    };
    Paths paths() const;
    void launch(GameProcessService &service, const QString &language = u"en"_s);
    void launchIsAccepted(GameProcessService &service);
    static GameProcessTimings fastTimings();
    void holdClientUntilWatched(GameProcessService &service, int thenRunForMs = 0);
    // A bootstrapper file that is no program: the launch fails at once.
    void placeUnstartableBootstrapper();
    void releaseClient();

    std::unique_ptr<QTemporaryDir> temp;
    QString clientReport;
    QString crashReport;
};

void GameProcessServiceTest::init()
{
    temp = std::make_unique<QTemporaryDir>();
    QVERIFY(temp->isValid());
    const QDir root(temp->path());
    QVERIFY(root.mkpath(u"components"_s));
    QVERIFY(root.mkpath(u"client"_s));
    QVERIFY(QFile::link(QStringLiteral(WICKREST_DOUBLE), root.filePath(u"components/Wickrest32.exe"_s)));
    QVERIFY(QFile::link(QStringLiteral(EMBERVAULT_DOUBLE), root.filePath(u"Embervault32.exe"_s)));
    QVERIFY(QFile::link(QStringLiteral(CLIENT_DOUBLE), root.filePath(u"client/Varnoke.exe"_s)));
    QFile library(root.filePath(u"client/Halvern.dll"_s));
    QVERIFY(library.open(QIODevice::WriteOnly));
    library.close();

    clientReport = root.filePath(u"client.report"_s);
    crashReport = root.filePath(u"crash.report"_s);
    qputenv("CLIENT_DOUBLE_REPORT", clientReport.toLocal8Bit());
    qputenv("EMBERVAULT_DOUBLE_REPORT", crashReport.toLocal8Bit());
    for (const char *name : {"WICKREST_DOUBLE_MODE", "CLIENT_DOUBLE_MODE", "CLIENT_DOUBLE_EXIT_AFTER_MS",
                             "CLIENT_DOUBLE_EXIT_CODE", "CLIENT_DOUBLE_SIGNAL", "CLIENT_DOUBLE_RETRY_MS",
                             "CLIENT_DOUBLE_EXIT_WHEN",
                             "EMBERVAULT_DOUBLE_MODE"})
        qunsetenv(name);
}

void GameProcessServiceTest::cleanup()
{
    WallClock::setShiftMs(0);
    temp.reset();
}

GameProcessServiceTest::Paths GameProcessServiceTest::paths() const
{
    const QDir root(temp->path());
    return {root.filePath(u"components/Wickrest32.exe"_s), root.filePath(u"client/Varnoke.exe"_s),
            root.filePath(u"client/Halvern.dll"_s), root.filePath(u"Embervault32.exe"_s)};
}

void GameProcessServiceTest::launch(GameProcessService &service, const QString &language)
{
    const Paths p = paths();
    service.launchClient(p.bootstrapper, p.client, p.library, p.crashReporter, u"Gareth_1"_s, validTicket, language);
}

// A launch whose bootstrapper fails at once is taken on: it starts and fails.
void GameProcessServiceTest::launchIsAccepted(GameProcessService &service)
{
    qputenv("WICKREST_DOUBLE_MODE", "fail");
    Recorder next;
    next.attach(service);
    launch(service);
    QCOMPARE(next.events.first(), u"bootstrapStarted"_s);
    QTRY_VERIFY_WITH_TIMEOUT(next.events.size() == 2, 15000);
    QCOMPARE(next.events, (QStringList{u"bootstrapStarted"_s, u"launchFailed"_s}));
}

// The client double runs on after its fetch until it is released; released
// once the service watches it, its end cannot overtake the bootstrapper's
// result however busy the machine is.
void GameProcessServiceTest::holdClientUntilWatched(GameProcessService &service, int thenRunForMs)
{
    qputenv("CLIENT_DOUBLE_EXIT_WHEN", temp->filePath(u"client.exit"_s).toLocal8Bit());
    qputenv("CLIENT_DOUBLE_EXIT_AFTER_MS", QByteArray::number(thenRunForMs));
    QFile::remove(temp->filePath(u"client.exit"_s));
    connect(&service, &GameProcessService::clientStarted, this, &GameProcessServiceTest::releaseClient);
}

void GameProcessServiceTest::releaseClient()
{
    QFile release(temp->filePath(u"client.exit"_s));
    QVERIFY(release.open(QIODevice::WriteOnly));
}

GameProcessTimings GameProcessServiceTest::fastTimings()
{
    GameProcessTimings timings;
    timings.clientPollIntervalMs = 50;
    // Long enough that a reporter slow to start on a busy machine has made
    // its event (and said "ready") before it could be killed.
    timings.crashReporterShutdownAllowanceMs = 3000;
    return timings;
}

void GameProcessServiceTest::refusedLaunches_data()
{
    QTest::addColumn<QString>("bootstrapper");
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("crashReporter");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("ticket");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("message");

    // "~" stands for the test's folder.
    const QString b = u"~/components/Wickrest32.exe"_s;
    const QString c = u"~/client/Varnoke.exe"_s;
    const QString l = u"~/client/Halvern.dll"_s;
    const QString r = u"~/Embervault32.exe"_s;
    const QString invalidTicket = u"The secure game login ticket is invalid."_s;

    QTest::newRow("no bootstrapper") << u"~/missing/Wickrest32.exe"_s << c << l << r << u"Gareth"_s << validTicket
                                     << u"en"_s << u"Wickrest32.exe was not found:\n~/missing/Wickrest32.exe"_s;
    QTest::newRow("no client") << b << u"~/client/none.exe"_s << l << r << u"Gareth"_s << validTicket << u"en"_s
                               << u"The Halvern client was not found:\n~/client/none.exe"_s;
    QTest::newRow("no library") << b << c << u"~/client/none.dll"_s << r << u"Gareth"_s << validTicket << u"en"_s
                                << u"Halvern.dll was not found:\n~/client/none.dll"_s;
    QTest::newRow("crash reporter is a folder") << b << c << l << u"~/components"_s << u"Gareth"_s << validTicket
                                                << u"en"_s << u"Embervault32.exe was not found:\n~/components"_s;
    QTest::newRow("account of 3") << b << c << l << r << u"Gar"_s << validTicket << u"en"_s << invalidTicket;
    QTest::newRow("account of 33") << b << c << l << r << QString(33, u'g') << validTicket << u"en"_s << invalidTicket;
    QTest::newRow("account with a blank") << b << c << l << r << u"Gar eth"_s << validTicket << u"en"_s
                                          << invalidTicket;
    QTest::newRow("account with a final line feed") << b << c << l << r << u"Gareth\n"_s << validTicket << u"en"_s
                                                    << invalidTicket;
    QTest::newRow("ticket with a final line feed") << b << c << l << r << u"Gareth"_s << validTicket + u"\n"_s
                                                   << u"en"_s << invalidTicket;
    QTest::newRow("ticket in upper case") << b << c << l << r << u"Gareth"_s << validTicket.toUpper() << u"en"_s
                                          << invalidTicket;
    QTest::newRow("version-1 ticket") << b << c << l << r << u"Gareth"_s
                                      << u"0f8fad5b-d9cb-169f-a165-70867728950e"_s << u"en"_s << invalidTicket;
    QTest::newRow("language de") << b << c << l << r << u"Gareth"_s << validTicket << u"de"_s
                                 << u"The selected client language is invalid."_s;
}

void GameProcessServiceTest::refusedLaunches()
{
    QFETCH(QString, bootstrapper);
    QFETCH(QString, client);
    QFETCH(QString, library);
    QFETCH(QString, crashReporter);
    QFETCH(QString, account);
    QFETCH(QString, ticket);
    QFETCH(QString, language);
    QFETCH(QString, message);
    const auto resolve = [this](QString path) { return path.replace(u"~"_s, temp->path()); };

    GameProcessService service(nullptr, 1000, fastTimings());
    Recorder recorder;
    recorder.attach(service);
    const QSet<qint64> childrenBefore = childPids();
    service.launchClient(resolve(bootstrapper), resolve(client), resolve(library), resolve(crashReporter), account,
                         ticket, language);
    QCOMPARE(recorder.events, QStringList{u"launchFailed"_s});
    QCOMPARE(recorder.failures.first(), resolve(message));
    // Refused inside the call: no program was started (a started one would
    // be a child of this process as soon as the call returned), and what the
    // refusal queued runs ahead of a call queued now.
    QVERIFY((childPids() - childrenBefore).isEmpty());
    QVERIFY(flushQueuedCalls());
    QCOMPARE(recorder.events.size(), 1);
    QVERIFY(!QFileInfo::exists(crashReport));
}

void GameProcessServiceTest::refusalsInFrench()
{
    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    QCoreApplication::installTranslator(&translator);
    GameProcessService service(nullptr, 1000, fastTimings());
    Recorder recorder;
    recorder.attach(service);
    const Paths p = paths();
    service.launchClient(p.bootstrapper, temp->filePath(u"nothing"_s), p.library, p.crashReporter, u"Gareth"_s,
                         validTicket, u"en"_s);
    service.launchClient(p.bootstrapper, p.client, p.library, p.crashReporter, u"Gar"_s, validTicket, u"en"_s);
    service.launchClient(p.bootstrapper, p.client, p.library, p.crashReporter, u"Gareth"_s, validTicket, u"xx"_s);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(recorder.failures,
             (QStringList{u"Le client Halvern est introuvable :\n"_s + temp->filePath(u"nothing"_s),
                          u"Le ticket de connexion sécurisée au jeu est invalide."_s,
                          u"La langue sélectionnée pour le client est invalide."_s}));
}

void GameProcessServiceTest::secondLaunchWhileOneRuns()
{
    GameProcessService service(nullptr, 20000, fastTimings());
    Recorder recorder;
    recorder.attach(service);
    holdClientUntilWatched(service, 100);
    launch(service);
    QCOMPARE(recorder.events, QStringList{u"bootstrapStarted"_s});
    launch(service);
    QCOMPARE(recorder.failures, QStringList{u"A client launch is already in progress."_s});

    // Tried while the client is surely watched, however busy the machine.
    bool triedWhileWatched = false;
    connect(&service, &GameProcessService::clientStarted, this, [&] {
        if (!std::exchange(triedWhileWatched, true))
            launch(service);
    });
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(u"clientStarted"_s), 15000);
    QCOMPARE(recorder.failures.last(), u"The selected client is already running."_s);

    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(u"clientExited"_s), 15000);
    // The crash reporter is told at the client's end; until it has gone, no new launch.
    launch(service);
    if (recorder.failures.size() == 3) {
        QCOMPARE(recorder.failures.last(),
                 u"The previous client crash report is still being finalized. Please retry shortly."_s);
    }
    QCOMPARE(recorder.events.mid(0, 4), (QStringList{u"bootstrapStarted"_s, u"launchFailed"_s, u"clientStarted"_s,
                                                     u"launchFailed"_s}));
}

void GameProcessServiceTest::launchRunsToACleanEnd()
{
    GameProcessService service(nullptr, 20000, fastTimings());
    holdClientUntilWatched(service);
    Recorder recorder;
    recorder.attach(service);
    launch(service, u"fr"_s);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(u"clientExited"_s) || recorder.events.contains(u"launchFailed"_s),
                             15000);
    QCOMPARE(recorder.events, (QStringList{u"bootstrapStarted"_s, u"clientStarted"_s, u"clientExited"_s}));

    // The client fetched its credentials once, and they were this launch's.
    const qint64 clientPid = reportedPid(clientReport);
    QCOMPARE(qint64(recorder.startedPid), clientPid);
    const QStringList fetches = readLines(clientReport).filter(QRegularExpression(u"^fetch "_s));
    QCOMPARE(fetches, QStringList{u"fetch 0 bytes 62 name Gareth_1 ticket-hex %1 language 1"_s.arg(
                          QString::fromLatin1(validTicket.toLatin1().toHex()))});
    // Reaped here, since it was ours once the bootstrapper had ended.
    QVERIFY(processGone(clientPid));

    // The crash reporter was started first with a session, asked to end, and did.
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(crashReport, u"shutdown"_s).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(reporterPid(crashReport)), 10000);
    QVERIFY(!shutdownEventLeft(crashReport));

    // A new launch is possible again.
    QFile::remove(temp->filePath(u"client.exit"_s));
    Recorder next;
    next.attach(service);
    QTRY_VERIFY_WITH_TIMEOUT((launch(service), next.events.contains(u"bootstrapStarted"_s)), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(next.events.contains(u"clientExited"_s), 15000);
}

void GameProcessServiceTest::launchWithSplitOutput()
{
    qputenv("WICKREST_DOUBLE_MODE", "split");
    GameProcessService service(nullptr, 20000, fastTimings());
    holdClientUntilWatched(service);
    Recorder recorder;
    recorder.attach(service);
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(u"clientExited"_s) || recorder.events.contains(u"launchFailed"_s),
                             15000);
    QCOMPARE(recorder.events, (QStringList{u"bootstrapStarted"_s, u"clientStarted"_s, u"clientExited"_s}));
    QVERIFY(lineStartingWith(clientReport, u"fetch "_s).startsWith(u"fetch 0 "_s));
}

void GameProcessServiceTest::abnormalEarlyExitFailsTheLaunch_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("exitAfterMs");
    QTest::addColumn<QString>("message");

    const QString code3 = u"The client exited with error code 0x00000003 shortly after launch."_s;
    const QString killed = u"The client exited with error code 0x00000089 shortly after launch."_s;
    QTest::newRow("exit code 3") << QByteArray("CLIENT_DOUBLE_EXIT_CODE") << QByteArray("3") << QByteArray("200")
                                 << code3;
    QTest::newRow("killed at 0 ms") << QByteArray("CLIENT_DOUBLE_SIGNAL") << QByteArray("9") << QByteArray("0")
                                    << killed;
    QTest::newRow("killed at 50 ms") << QByteArray("CLIENT_DOUBLE_SIGNAL") << QByteArray("9") << QByteArray("50")
                                     << killed;
    QTest::newRow("killed at 200 ms") << QByteArray("CLIENT_DOUBLE_SIGNAL") << QByteArray("9") << QByteArray("200")
                                      << killed;
}

// The client dies while the bootstrapper's result may still be on its way:
// either the client was seen running and its early exit fails the launch, or
// it was already gone when the result was handled. Nothing else.
void GameProcessServiceTest::abnormalEarlyExitFailsTheLaunch()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, exitAfterMs);
    QFETCH(QString, message);
    qputenv(variable.constData(), value);
    qputenv("CLIENT_DOUBLE_EXIT_AFTER_MS", exitAfterMs);
    const BusyCores load;

    GameProcessService service(nullptr, 20000, fastTimings());
    Recorder recorder;
    recorder.attach(service);
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(u"launchFailed"_s) || recorder.events.contains(u"clientExited"_s),
                             30000);
    const QStringList watched{u"bootstrapStarted"_s, u"clientStarted"_s, u"launchFailed"_s};
    const QStringList goneAtOnce{u"bootstrapStarted"_s, u"launchFailed"_s};
    if (recorder.events == goneAtOnce) {
        QCOMPARE(recorder.failures, QStringList{u"The client exited immediately after launch."_s});
    } else {
        QCOMPARE(recorder.events, watched);
        QCOMPARE(recorder.failures, QStringList{message});
    }
    QTRY_VERIFY_WITH_TIMEOUT(processGone(reportedPid(clientReport)), 5000);
}

void GameProcessServiceTest::lateNonZeroExitIsANormalEnd()
{
    qputenv("CLIENT_DOUBLE_EXIT_CODE", "3");
    GameProcessTimings timings = fastTimings();
    timings.abnormalExitWindowMs = 100;
    GameProcessService service(nullptr, 20000, timings);
    // Ends 300 ms after it is watched at the earliest: past the window.
    holdClientUntilWatched(service, 300);
    Recorder recorder;
    recorder.attach(service);
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.size() == 3, 15000);
    QCOMPARE(recorder.events, (QStringList{u"bootstrapStarted"_s, u"clientStarted"_s, u"clientExited"_s}));
}

void GameProcessServiceTest::wallClockChangeDuringAGame_data()
{
    QTest::addColumn<qint64>("shiftMs");
    QTest::addColumn<int>("windowMs");
    QTest::addColumn<int>("runForMs");
    QTest::addColumn<QStringList>("events");

    const QStringList failed{u"bootstrapStarted"_s, u"clientStarted"_s, u"launchFailed"_s};
    const QStringList ended{u"bootstrapStarted"_s, u"clientStarted"_s, u"clientExited"_s};
    // The client fails at once, well inside the window, but the clock says
    // an hour later.
    QTest::newRow("set forward, failing at once") << qint64(3600000) << 30000 << 0 << failed;
    // The client ends past the window, but the clock says an hour earlier
    // than its start.
    QTest::newRow("set back, ending late") << qint64(-3600000) << 100 << 300 << ended;
}

// How long the client ran is what decides, whatever the wall clock is set to
// meanwhile (by a time synchronisation or by the user).
void GameProcessServiceTest::wallClockChangeDuringAGame()
{
    QFETCH(qint64, shiftMs);
    QFETCH(int, windowMs);
    QFETCH(int, runForMs);
    QFETCH(QStringList, events);
    qputenv("CLIENT_DOUBLE_EXIT_CODE", "3");
    GameProcessTimings timings = fastTimings();
    timings.abnormalExitWindowMs = windowMs;
    GameProcessService service(nullptr, 20000, timings);
    connect(&service, &GameProcessService::clientStarted, this, [shiftMs] { WallClock::setShiftMs(shiftMs); });
    holdClientUntilWatched(service, runForMs);
    Recorder recorder;
    recorder.attach(service);
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.size() == 3, 15000);
    QCOMPARE(recorder.events, events);
    if (events.last() == u"launchFailed"_s)
        QCOMPARE(recorder.failures, QStringList{u"The client exited with error code 0x00000003 shortly after launch."_s});
}

void GameProcessServiceTest::failedBootstrapResults_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("message");

    QTest::newRow("failure") << QByteArray("fail")
                             << u"The 32-bit bootstrapper could not start the client: no access (bootstrapper error -5)."_s;
    QTest::newRow("crash") << QByteArray("crash") << u"The 32-bit bootstrapper crashed."_s;
    QTest::newRow("garbage") << QByteArray("garbage") << u"The 32-bit bootstrapper returned an invalid response."_s;
    QTest::newRow("oversized") << QByteArray("oversized") << u"The bootstrapper response exceeded its size limit."_s;
}

void GameProcessServiceTest::failedBootstrapResults()
{
    QFETCH(QByteArray, mode);
    QFETCH(QString, message);
    qputenv("WICKREST_DOUBLE_MODE", mode);

    GameProcessService service(nullptr, 20000, fastTimings());
    Recorder recorder;
    recorder.attach(service);
    if (mode == "garbage")
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^invalid bootstrapper response: .*this is not a result$"_s,
                                                              QRegularExpression::DotMatchesEverythingOption));
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.size() == 2, 15000);
    QCOMPARE(recorder.events, (QStringList{u"bootstrapStarted"_s, u"launchFailed"_s}));
    QCOMPARE(recorder.failures, QStringList{message});
    // The crash reporter is asked to end with the failed launch; one that had
    // not made its event yet when the bootstrapper failed is killed after the
    // allowance instead.
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(crashReport, u"ready"_s).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(reporterPid(crashReport)), 10000);
    QVERIFY(!shutdownEventLeft(crashReport));
}

void GameProcessServiceTest::resultMustNameTheBoundClient_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("clientFetch");

    // No hand-off at all: the client is never authorised.
    QTest::newRow("no client-created line") << QByteArray("no-handoff") << u"fetch 1 "_s;
    // A hand-off naming a process that is not the bootstrapper's child.
    QTest::newRow("foreign process") << QByteArray("foreign") << u"fetch 1 "_s;
    // The right hand-off, but the result names another process.
    QTest::newRow("result names another process") << QByteArray("wrong-pid") << u"fetch 0 "_s;
}

void GameProcessServiceTest::resultMustNameTheBoundClient()
{
    QFETCH(QByteArray, mode);
    QFETCH(QString, clientFetch);
    qputenv("WICKREST_DOUBLE_MODE", mode);
    qputenv("CLIENT_DOUBLE_RETRY_MS", "300");

    GameProcessService service(nullptr, 20000, fastTimings());
    Recorder recorder;
    recorder.attach(service);
    if (mode == "foreign")
        QTest::ignoreMessage(QtCriticalMsg, "rejected bootstrapper client-created handoff");
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.size() == 2, 15000);
    QCOMPARE(recorder.events, (QStringList{u"bootstrapStarted"_s, u"launchFailed"_s}));
    QCOMPARE(recorder.failures, QStringList{u"The bootstrapper returned an inconsistent success result."_s});
    QVERIFY(lineStartingWith(clientReport, u"fetch "_s).startsWith(clientFetch));
    // The client, left to us by the bootstrapper, is reaped when it ends.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(reportedPid(clientReport)), 5000);
}

void GameProcessServiceTest::clientGoneBeforeTheResult()
{
    qputenv("WICKREST_DOUBLE_MODE", "late-result");
    GameProcessService service(nullptr, 20000, fastTimings());
    Recorder recorder;
    recorder.attach(service);
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.size() == 2, 15000);
    QCOMPARE(recorder.events, (QStringList{u"bootstrapStarted"_s, u"launchFailed"_s}));
    QCOMPARE(recorder.failures, QStringList{u"The client exited immediately after launch."_s});
    QVERIFY(lineStartingWith(clientReport, u"fetch "_s).startsWith(u"fetch 0 "_s));
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(crashReport, u"ready"_s).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(reporterPid(crashReport)), 10000);

    // Nothing is watched: the next launch is accepted.
    qputenv("WICKREST_DOUBLE_MODE", "success");
    holdClientUntilWatched(service);
    Recorder next;
    next.attach(service);
    launch(service);
    QCOMPARE(next.events, QStringList{u"bootstrapStarted"_s});
    QTRY_VERIFY_WITH_TIMEOUT(next.events.size() == 3, 15000);
    QCOMPARE(next.events, (QStringList{u"bootstrapStarted"_s, u"clientStarted"_s, u"clientExited"_s}));
}

void GameProcessServiceTest::placeUnstartableBootstrapper()
{
    QFile notAProgram(temp->filePath(u"components/Wickrest32.exe"_s));
    QVERIFY(notAProgram.remove());
    QVERIFY(notAProgram.open(QIODevice::WriteOnly));
    notAProgram.write("not a program");
    notAProgram.close();
}

void GameProcessServiceTest::bootstrapperThatCannotStart()
{
    placeUnstartableBootstrapper();

    GameProcessService service(nullptr, 20000, fastTimings());
    Recorder recorder;
    recorder.attach(service);
    launch(service);
    // Known inside the call: the failure reaches the receivers first.
    QCOMPARE(recorder.events, (QStringList{u"launchFailed"_s, u"bootstrapStarted"_s}));
    QCOMPARE(recorder.failures.size(), 1);
    QVERIFY2(recorder.failures.first().startsWith(u"Wickrest32.exe could not be started: "_s),
             qPrintable(recorder.failures.first()));
    // Told to end at once; it may not have made its event yet, and is then
    // killed after the allowance.
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(crashReport, u"ready"_s).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(reporterPid(crashReport)), 10000);
    // The reporter is this process's child and is reaped here as its end is
    // handled; what that handling queued runs ahead of a call queued now.
    QVERIFY(flushQueuedCalls());
    QCOMPARE(recorder.events.size(), 2);

    // No game tree came to be, so orphans are init's again: a program started
    // detached (as a link is opened in the browser) is not left a zombie here.
    qint64 detached = 0;
    QVERIFY(QProcess::startDetached(u"/bin/true"_s, {}, QString(), &detached));
    QTRY_VERIFY_WITH_TIMEOUT(processGoneFromHere(detached), 5000);
}

void GameProcessServiceTest::floodingProgramsCostBoundedMemory()
{
    // Each writes 2 MiB per channel as fast as it can.
    qputenv("WICKREST_DOUBLE_MODE", "flood-stderr");
    qputenv("EMBERVAULT_DOUBLE_MODE", "flood");
    GameProcessTimings timings = fastTimings();
    timings.crashReporterShutdownAllowanceMs = 60000;
    timings.shutdownWaitMs = 500;
    // Reading a flood takes a while on a busy machine.
    GameProcessService service(nullptr, 60000, timings);
    Recorder recorder;
    recorder.attach(service);

    using Access = GameProcessServiceTestAccess;
    qint64 mostBuffered = 0;
    qint64 mostKept = 0;
    QTimer sampler;
    sampler.setInterval(5);
    connect(&sampler, &QTimer::timeout, this, [&] {
        mostBuffered = std::max({mostBuffered, Access::bootstrapperErrorBuffered(service),
                                 Access::crashReporterOutputBuffered(service),
                                 Access::crashReporterErrorBuffered(service)});
        mostKept = std::max(mostKept, Access::keptBootstrapperError(service));
    });
    sampler.start();
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(crashReport, u"flooded"_s).isEmpty(), 90000);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.size() == 2, 90000);
    sampler.stop();

    QCOMPARE(recorder.events, (QStringList{u"bootstrapStarted"_s, u"launchFailed"_s}));
    // Standard error is kept to its last 64 KiB, more than the result may hold.
    QCOMPARE(recorder.failures, QStringList{u"The bootstrapper response exceeded its size limit."_s});
    // Read as it arrives: at most one read of a pipe's worth waits at any time.
    constexpr qint64 oneRead = 65536;
    QVERIFY2(mostBuffered <= 65536 + oneRead, qPrintable(QString::number(mostBuffered)));
    QVERIFY2(mostKept <= 65536, qPrintable(QString::number(mostKept)));
    QVERIFY(Access::crashReporterOutputBuffered(service) <= oneRead);
    QVERIFY(Access::crashReporterErrorBuffered(service) <= oneRead);
}

void GameProcessServiceTest::timedOutBootstrapperAndItsClientAreEnded()
{
    qputenv("WICKREST_DOUBLE_MODE", "hang");
    qputenv("CLIENT_DOUBLE_MODE", "hang");
    // Time for the client double to start and fetch on a busy machine.
    constexpr int timeLimitMs = 8000;
    GameProcessService service(nullptr, timeLimitMs, fastTimings());
    Recorder recorder;
    recorder.attach(service);
    QTest::ignoreMessage(QtCriticalMsg, "x86 bootstrapper exceeded timeout");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^terminating client left by timed-out bootstrapper \\d+$"_s));
    QElapsedTimer timer;
    timer.start();
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(clientReport, u"done"_s).isEmpty(), timeLimitMs);
    const qint64 clientPid = reportedPid(clientReport);
    QVERIFY(lineStartingWith(clientReport, u"fetch "_s).startsWith(u"fetch 0 "_s));

    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.size() == 2, 20000);
    QVERIFY(timer.elapsed() >= timeLimitMs * 95 / 100);
    QCOMPARE(recorder.events, (QStringList{u"bootstrapStarted"_s, u"launchFailed"_s}));
    QCOMPARE(recorder.failures, QStringList{u"Wickrest32.exe did not finish within the allowed time."_s});
    // The client the bootstrapper started is ended and reaped, not left behind.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(clientPid), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(crashReport, u"shutdown"_s).isEmpty(), 5000);
    // The reporter is this process's child and is reaped here as its end is
    // handled; once it is gone, what that handling queued runs ahead of a
    // call queued now.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(reporterPid(crashReport)), 10000);
    QVERIFY(flushQueuedCalls());
    QCOMPARE(recorder.events.size(), 2);
}

// A receiver may try again as soon as a launch has failed. Right after a
// time-out the killed bootstrapper has not been collected yet: the retry must
// not take its place, or the bootstrapper's end would be read as the retry's
// result and the client it left would never be ended.
void GameProcessServiceTest::retryRightAfterATimeOut()
{
    qputenv("WICKREST_DOUBLE_MODE", "hang");
    qputenv("CLIENT_DOUBLE_MODE", "hang");
    // A crash reporter that is gone long before the time-out, so that it
    // does not hold the retry back.
    const QString reporter = paths().crashReporter;
    QVERIFY(QFile::remove(reporter));
    QVERIFY(QFile::link(u"/bin/true"_s, reporter));
    // Time for the client double to start and fetch on a busy machine.
    constexpr int timeLimitMs = 8000;
    GameProcessService service(nullptr, timeLimitMs, fastTimings());
    Recorder recorder;
    recorder.attach(service);
    bool retried = false;
    connect(&service, &GameProcessService::launchFailed, this, [&] {
        if (!std::exchange(retried, true))
            launch(service);
    });
    QTest::ignoreMessage(QtCriticalMsg, "x86 bootstrapper exceeded timeout");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^terminating client left by timed-out bootstrapper \\d+$"_s));
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(clientReport, u"done"_s).isEmpty(), timeLimitMs);
    const qint64 clientPid = reportedPid(clientReport);

    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.size() >= 3, 20000);
    QCOMPARE(recorder.events, (QStringList{u"bootstrapStarted"_s, u"launchFailed"_s, u"launchFailed"_s}));
    QCOMPARE(recorder.failures, (QStringList{u"Wickrest32.exe did not finish within the allowed time."_s,
                                             u"A client launch is already in progress."_s}));
    // The client the timed-out bootstrapper started is ended all the same.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(clientPid), 5000);

    // Once that is done, a new launch is accepted.
    launchIsAccepted(service);
}

// The launch fails before the reporter has made its shutdown event, and the
// launcher ends within the reporter's allowance: the reporter is told as the
// launcher ends, and its event does not outlive it.
void GameProcessServiceTest::destructionTellsAReporterThatStartedLate()
{
    placeUnstartableBootstrapper();
    GameProcessTimings timings = fastTimings();
    timings.crashReporterShutdownAllowanceMs = 60000;
    // An upper bound: the end waits only until the told reporter is gone.
    timings.shutdownWaitMs = 30000;
    qint64 reporter = 0;
    {
        GameProcessService service(nullptr, 20000, timings);
        Recorder recorder;
        recorder.attach(service);
        launch(service);
        QCOMPARE(recorder.events.constFirst(), u"launchFailed"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(crashReport, u"ready"_s).isEmpty(), 5000);
        reporter = reporterPid(crashReport);
    }
    QVERIFY(processGone(reporter));
    QVERIFY(!lineStartingWith(crashReport, u"shutdown"_s).isEmpty());
    QVERIFY(!shutdownEventLeft(crashReport));
}

void GameProcessServiceTest::crashReporterIgnoringItsEventIsKilled()
{
    qputenv("WICKREST_DOUBLE_MODE", "fail");
    qputenv("EMBERVAULT_DOUBLE_MODE", "ignore");
    // Long enough for a slow start of the reporter to fall well within it.
    GameProcessTimings timings = fastTimings();
    timings.crashReporterShutdownAllowanceMs = 3000;
    GameProcessService service(nullptr, 20000, timings);
    Recorder recorder;
    recorder.attach(service);
    QElapsedTimer sinceFailure;
    connect(&service, &GameProcessService::launchFailed, this, [&sinceFailure] { sinceFailure.start(); });
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(crashReport, u"ready"_s).isEmpty(), 5000);
    const qint64 reporter = reporterPid(crashReport);

    QTest::ignoreMessage(QtWarningMsg, "crash reporter exceeded its shutdown allowance");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.size() == 2, 15000);
    // Told at the failure, it ignores the event: killed once the allowance
    // has passed, not before (a coarse timer may fire up to 5 % early).
    QTRY_VERIFY_WITH_TIMEOUT(processGone(reporter), 10000);
    QVERIFY2(sinceFailure.elapsed() >= timings.crashReporterShutdownAllowanceMs * 95 / 100,
             qPrintable(QString::number(sinceFailure.elapsed())));
    QCOMPARE(lineStartingWith(crashReport, u"shutdown"_s), QString());
    QVERIFY(!shutdownEventLeft(crashReport));
    QFile::remove(crashReport);

    // Once it is gone a new launch is accepted.
    qputenv("EMBERVAULT_DOUBLE_MODE", "");
    launchIsAccepted(service);
}

// The reporter's session is on its command line, so another user may make a
// file under the name of its shutdown event first (here: in its place). The
// launcher does not post it, which for an empty file would end the launcher
// with SIGBUS; the reporter, never told, is killed after its allowance.
void GameProcessServiceTest::shutdownEventOfAnotherUserIsLeftAlone()
{
    if (::geteuid() != 0)
        QSKIP("needs root to make the file as another user");
    const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
    if (setpriv.isEmpty())
        QSKIP("setpriv is not installed");
    const QString clientExit = temp->filePath(u"client.exit"_s);
    qputenv("CLIENT_DOUBLE_EXIT_WHEN", clientExit.toLocal8Bit());
    GameProcessService service(nullptr, 20000, fastTimings());
    Recorder recorder;
    recorder.attach(service);
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(u"clientStarted"_s), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(crashReport, u"ready"_s).isEmpty(), 5000);
    const qint64 reporter = reporterPid(crashReport);

    const QString session = lineStartingWith(crashReport, u"ready "_s).section(u' ', 2, 2);
    const QString event = u"/dev/shm/sem.HalvernCrash-v1-%1-shutdown"_s.arg(session);
    const auto removeEvent = qScopeGuard([&] { QFile::remove(event); });
    QVERIFY(QFile::remove(event));
    QProcess planter;
    planter.start(setpriv, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"sh"_s, u"-c"_s,
                            u"umask 0; : > \"$0\""_s, event});
    QVERIFY(planter.waitForFinished(10000));
    QCOMPARE(planter.exitCode(), 0);
    QCOMPARE(QFileInfo(event).ownerId(), 65534u);

    QTest::ignoreMessage(QtWarningMsg, "crash reporter exceeded its shutdown allowance");
    QFile release(clientExit);
    QVERIFY(release.open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(u"clientExited"_s), 15000);
    QCOMPARE(recorder.events, (QStringList{u"bootstrapStarted"_s, u"clientStarted"_s, u"clientExited"_s}));
    QTRY_VERIFY_WITH_TIMEOUT(processGone(reporter), 15000);
    QCOMPARE(lineStartingWith(crashReport, u"shutdown"_s), QString());
}

void GameProcessServiceTest::allowanceOfAnEndedReporterSparesTheNextOne()
{
    // The first launch ends and its reporter leaves at once on its event; the
    // next launch starts well within the first one's allowance and outlives it.
    // Each client is released only once it is watched and its reporter has
    // made its event.
    const QString release = temp->filePath(u"client.exit"_s);
    qputenv("CLIENT_DOUBLE_EXIT_WHEN", release.toLocal8Bit());
    // Room for a told reporter to end (and be reaped) on a busy machine.
    GameProcessTimings timings = fastTimings();
    timings.crashReporterShutdownAllowanceMs = 5000;
    GameProcessService service(nullptr, 20000, timings);
    Recorder recorder;
    recorder.attach(service);
    QElapsedTimer sinceFirstEnd;
    connect(&service, &GameProcessService::clientExited, this, [&sinceFirstEnd] {
        if (!sinceFirstEnd.isValid())
            sinceFirstEnd.start();
    });
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(u"clientStarted"_s), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(crashReport, u"ready"_s).isEmpty(), 10000);
    releaseClient();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(u"clientExited"_s), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(reporterPid(crashReport)), 10000);
    QVERIFY(!lineStartingWith(crashReport, u"shutdown"_s).isEmpty());
    QFile::remove(crashReport);
    QVERIFY(QFile::remove(release));

    QTest::failOnWarning(QRegularExpression(u"crash reporter exceeded its shutdown allowance"_s));
    Recorder next;
    next.attach(service);
    launch(service);
    QCOMPARE(next.events, QStringList{u"bootstrapStarted"_s});
    QTRY_VERIFY_WITH_TIMEOUT(next.events.contains(u"clientStarted"_s), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(crashReport, u"ready"_s).isEmpty(), 10000);
    const qint64 secondReporter = reporterPid(crashReport);
    // Past the first reporter's allowance, then the second client may end.
    QTRY_VERIFY_WITH_TIMEOUT(sinceFirstEnd.elapsed() > timings.crashReporterShutdownAllowanceMs + 500, 10000);
    releaseClient();
    QTRY_VERIFY_WITH_TIMEOUT(next.events.contains(u"clientExited"_s), 15000);
    // The second reporter ran with its client and ended on its own event.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(secondReporter), 5000);
    QVERIFY(!lineStartingWith(crashReport, u"shutdown"_s).isEmpty());
}

void GameProcessServiceTest::destructionEndsWhatRuns()
{
    qputenv("WICKREST_DOUBLE_MODE", "hang");
    qputenv("CLIENT_DOUBLE_MODE", "hang");
    qint64 clientPid = 0;
    {
        GameProcessService service(nullptr, 20000, fastTimings());
        launch(service);
        QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(clientReport, u"done"_s).isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(crashReport, u"ready"_s).isEmpty(), 5000);
        clientPid = reportedPid(clientReport);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^terminating client left by timed-out bootstrapper \\d+$"_s));
    }
    QVERIFY(processGone(clientPid));
    QVERIFY(!lineStartingWith(crashReport, u"shutdown"_s).isEmpty());
}

// The launcher may go away as soon as a launch has timed out, before the
// killed bootstrapper's end has come in: the clients that bootstrapper left
// are ended all the same.
void GameProcessServiceTest::destructionRightAfterATimeOut()
{
    qputenv("WICKREST_DOUBLE_MODE", "hang");
    qputenv("CLIENT_DOUBLE_MODE", "hang");
    // Time for the client double to start and fetch on a busy machine.
    constexpr int timeLimitMs = 8000;
    auto service = std::make_unique<GameProcessService>(nullptr, timeLimitMs, fastTimings());
    Recorder recorder;
    recorder.attach(*service);
    // Destroyed once the killed bootstrapper has really ended (its children
    // then belong to this process), but before its end has been collected.
    Platform::ProcessHandle bootstrapper;
    connect(service.get(), &GameProcessService::launchFailed, this, [&service, &bootstrapper] {
        int error = 0;
        QCOMPARE(bootstrapper.state(10000, error), Platform::ProcessHandle::State::Exited);
        service.reset();
    });
    QTest::ignoreMessage(QtCriticalMsg, "x86 bootstrapper exceeded timeout");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^terminating client left by timed-out bootstrapper \\d+$"_s));
    launch(*service);
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(clientReport, u"done"_s).isEmpty(), timeLimitMs);
    const qint64 clientPid = reportedPid(clientReport);
    Platform::ProcessStatus client;
    int error = 0;
    QVERIFY(Platform::readProcessStatus(clientPid, client, error));
    bootstrapper = Platform::ProcessHandle::open(client.parentProcessId, error);
    QVERIFY(bootstrapper.isValid());

    QTRY_VERIFY_WITH_TIMEOUT(!service, 20000);
    QCOMPARE(recorder.failures, QStringList{u"Wickrest32.exe did not finish within the allowed time."_s});
    QTRY_VERIFY_WITH_TIMEOUT(processGone(clientPid), 5000);
}

void GameProcessServiceTest::reportedCharacterReachesDiscord()
{
    DiscordPeer discord(0);
    QVERIFY(discord.isListening());
    discord.answerHandshakes = true;
    qputenv("CLIENT_DOUBLE_MODE", "presence");
    {
        GameProcessService service(nullptr, 20000, fastTimings());
        holdClientUntilWatched(service);
        // Handshake, then the clear that follows READY.
        QTRY_COMPARE_WITH_TIMEOUT(discord.frames.size(), 2, 5000);
        Recorder recorder;
        recorder.attach(service);
        launch(service, u"fr"_s);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(u"clientExited"_s)
                                     || recorder.events.contains(u"launchFailed"_s),
                                 15000);
        QCOMPARE(recorder.events, (QStringList{u"bootstrapStarted"_s, u"clientStarted"_s, u"clientExited"_s}));
        QCOMPARE(lineStartingWith(clientReport, u"presence "_s), u"presence 0 type 4"_s);

        // The client's character in the launch's language, then its clear
        // once the client has ended.
        QTRY_COMPARE_WITH_TIMEOUT(discord.frames.size(), 4, 5000);
        const QString pid = QString::number(recorder.startedPid);
        const QJsonObject shown = discord.frames.at(2).json();
        QCOMPARE(shown[u"cmd"_s].toString(), u"SET_ACTIVITY"_s);
        QCOMPARE(shown[u"nonce"_s].toString(), u"2"_s);
        QCOMPARE(shown[u"args"_s][u"pid"_s].toInteger(), qint64(recorder.startedPid));
        QCOMPARE(shown[u"args"_s][u"activity"_s][u"details"_s].toString(), u"Aldric_7"_s);
        QCOMPARE(shown[u"args"_s][u"activity"_s][u"state"_s].toString(), u"Niveau 42 \u2022 Archer"_s);
        QCOMPARE(discord.frames.at(3).payload,
                 "{\"args\":{\"activity\":null,\"pid\":" + pid.toLatin1()
                     + "},\"cmd\":\"SET_ACTIVITY\",\"nonce\":\"3\"}");
    }
    // Nothing more on the way out.
    QTRY_VERIFY_WITH_TIMEOUT(!discord.isConnected(), 5000);
    QCOMPARE(discord.frames.size(), 4);
}

void GameProcessServiceTest::failedLaunchTakesBackItsCharacter_data()
{
    QTest::addColumn<QByteArray>("bootstrapperMode");
    QTest::addColumn<QByteArray>("clientMode");
    QTest::addColumn<int>("timeLimitMs");
    QTest::addColumn<QString>("message");

    // The client fetches, reports its character and ends before the result.
    QTest::newRow("client gone before the result") << QByteArray("late-result") << QByteArray("presence") << 20000
                                                   << u"The client exited immediately after launch."_s;
    // The client fetches and reports its character, the bootstrapper never
    // ends; time for the client to do so on a busy machine.
    QTest::newRow("bootstrapper timed out") << QByteArray("hang") << QByteArray("presence,hang") << 8000
                                            << u"Wickrest32.exe did not finish within the allowed time."_s;
}

// A client that reported its character before its launch failed is no
// running game: its character must not stay on show.
void GameProcessServiceTest::failedLaunchTakesBackItsCharacter()
{
    QFETCH(QByteArray, bootstrapperMode);
    QFETCH(QByteArray, clientMode);
    QFETCH(int, timeLimitMs);
    QFETCH(QString, message);
    qputenv("WICKREST_DOUBLE_MODE", bootstrapperMode);
    qputenv("CLIENT_DOUBLE_MODE", clientMode);
    DiscordPeer discord(0);
    QVERIFY(discord.isListening());
    discord.answerHandshakes = true;

    GameProcessService service(nullptr, timeLimitMs, fastTimings());
    // Handshake, then the clear that follows READY.
    QTRY_COMPARE_WITH_TIMEOUT(discord.frames.size(), 2, 5000);
    Recorder recorder;
    recorder.attach(service);
    if (bootstrapperMode == "hang") {
        QTest::ignoreMessage(QtCriticalMsg, "x86 bootstrapper exceeded timeout");
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^terminating client left by timed-out bootstrapper \\d+$"_s));
    }
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(clientReport, u"done"_s).isEmpty(), timeLimitMs);
    QCOMPARE(lineStartingWith(clientReport, u"presence "_s), u"presence 0 type 4"_s);
    const qint64 clientPid = reportedPid(clientReport);

    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.size() == 2, 20000);
    QCOMPARE(recorder.events, (QStringList{u"bootstrapStarted"_s, u"launchFailed"_s}));
    QCOMPARE(recorder.failures, QStringList{message});

    // Shown while the launch was on, cleared with its failure.
    QTRY_COMPARE_WITH_TIMEOUT(discord.frames.size(), 4, 5000);
    const QJsonObject shown = discord.frames.at(2).json();
    QCOMPARE(shown[u"args"_s][u"pid"_s].toInteger(), clientPid);
    QCOMPARE(shown[u"args"_s][u"activity"_s][u"details"_s].toString(), u"Aldric_7"_s);
    QCOMPARE(discord.frames.at(3).payload,
             "{\"args\":{\"activity\":null,\"pid\":" + QByteArray::number(clientPid)
                 + "},\"cmd\":\"SET_ACTIVITY\",\"nonce\":\"3\"}");
    QTRY_VERIFY_WITH_TIMEOUT(processGone(clientPid), 10000);
}

void GameProcessServiceTest::detachedProgramDuringAGameIsReaped_data()
{
    QTest::addColumn<bool>("endsAfterTheClient");

    QTest::newRow("ends while the client runs") << false;
    QTest::newRow("ends after the client has ended") << true;
}

// A link opened while the game runs starts the browser detached: the program
// is orphaned at once and, while the game's tree is watched, becomes this
// process's child. Whenever it ends, it must not stay a zombie here.
void GameProcessServiceTest::detachedProgramDuringAGameIsReaped()
{
    QFETCH(bool, endsAfterTheClient);
    qputenv("CLIENT_DOUBLE_EXIT_WHEN", temp->filePath(u"client.exit"_s).toLocal8Bit());
    GameProcessService service(nullptr, 20000, fastTimings());
    Recorder recorder;
    recorder.attach(service);
    launch(service);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(u"clientStarted"_s), 15000);

    qint64 detached = 0;
    QVERIFY(QProcess::startDetached(u"/bin/sleep"_s, {u"3600"_s}, QString(), &detached));
    int error = 0;
    // Ended through its handle, which keeps naming it whoever reaps it; at
    // the latest when the handle goes.
    struct Program
    {
        Platform::ProcessHandle handle;
        ~Program() { end(); }
        void end()
        {
            int ignored = 0;
            handle.sendSignal(SIGKILL, ignored);
        }
    } program{Platform::ProcessHandle::open(detached, error)};
    QVERIFY(program.handle.isValid());
    Platform::ProcessStatus status;
    QVERIFY(Platform::readProcessStatus(detached, status, error));
    QCOMPARE(status.parentProcessId, qint64(QCoreApplication::applicationPid()));

    if (!endsAfterTheClient) {
        program.end();
        QTRY_VERIFY_WITH_TIMEOUT(processGone(detached), 5000);
    }
    releaseClient();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(u"clientExited"_s), 15000);
    QCOMPARE(recorder.events, (QStringList{u"bootstrapStarted"_s, u"clientStarted"_s, u"clientExited"_s}));
    if (endsAfterTheClient) {
        // The game is over: the table is no longer looked through for it,
        // however long the program runs on.
        QTRY_VERIFY_WITH_TIMEOUT(!GameProcessServiceTestAccess::sweeping(service), 5000);
        program.end();
        QTRY_VERIFY_WITH_TIMEOUT(processGone(detached), 5000);
    }
}

QTEST_GUILESS_MAIN(GameProcessServiceTest)
#include "tst_GameProcessService.moc"
