#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "platform/ProcessWatch.h"
#include "runtime/DiscordPresenceService.h"
#include "runtime/GameSidePrograms.h"
#include "runtime/LaunchCredentialPipeServer.h"

// How long the service waits for the game-side programs. The defaults are
// the launcher's; tests shorten them.
struct GameProcessTimings
{
    int clientPollIntervalMs = GameSidePrograms::ClientPollIntervalMs;
    int abnormalExitWindowMs = GameSidePrograms::AbnormalExitWindowMs;
    int crashReporterShutdownAllowanceMs = GameSidePrograms::CrashReporterShutdownAllowanceMs;
    int shutdownWaitMs = GameSidePrograms::ShutdownWaitMs;
};

// Starts the game client through the crash reporter and the bootstrapper,
// hands the login ticket to the client the bootstrapper created (through the
// credential pipe) and watches that client until it ends.
//
// The client is the bootstrapper's child, not ours. This process registers
// as a child subreaper so that the client becomes its child once the
// bootstrapper has ended, which is what lets it collect the client's exit
// code. The bootstrapper starts in a process group of its own, which its
// descendants inherit; an ended child of ours in such a group, other than the
// bootstrapper itself, was adopted from the game's tree and is reaped here.
// Processes that QProcess started are never waited for outside QProcess.
// The subreaper role is held only while a game tree exists, so that orphans
// of the launcher's other children go to init as before. Programs started
// detached meanwhile (a link opened in the browser) are adopted all the same;
// a child of ours in another session that does not lead it can only be one
// of them, and is reaped here too, also when it ends after the role has gone.
class GameProcessService : public QObject
{
    Q_OBJECT

public:
    explicit GameProcessService(QObject *parent = nullptr,
                                int bootstrapTimeLimitMs = GameSidePrograms::BootstrapTimeLimitMs,
                                GameProcessTimings timings = GameProcessTimings());
    ~GameProcessService() override;

    void launchClient(const QString &bootstrapperPath,
                      const QString &clientPath,
                      const QString &libraryPath,
                      const QString &crashReporterPath,
                      const QString &accountName,
                      const QString &ticket,
                      const QString &language);

Q_SIGNALS:
    void bootstrapStarted();
    void clientStarted(uint processId);
    void launchFailed(const QString &message);
    void clientExited();

private Q_SLOTS:
    void onBootstrapOutput();
    void onBootstrapFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onBootstrapError(QProcess::ProcessError error);
    void onBootstrapTimeout();
    void pollClientProcess();

private:
    void handleBootstrapperEvent(const QByteArray &line);
    void signalCrashReporterShutdown();
    void terminateOrphanedClients();
    void resetLaunchState();
    void stopClientMonitoring();
    QString missingComponentMessage(const QString &component, const QString &path) const;

    void readBootstrapStandardError();
    void discardCrashReporterOutput();
    void recordTimedOutBootstrapperChildren();
    void releaseBoundClient();
    void reapAdoptedProcesses();
    void reapAdoptedProgram(qint64 processId);

    QProcess bootstrapProcess;
    QProcess crashReporterProcess;
    LaunchCredentialPipeServer pipeServer;
    DiscordPresenceService presenceService;
    QTimer clientPollTimer;
    QTimer bootstrapTimer;
    Platform::ProcessHandle clientProcess;
    quint32 clientProcessId = 0;
    qint64 timedOutBootstrapperId = 0;
    bool launchInProgress = false;
    QString crashSessionId;
    // Counts the reporter's starts, so that a shutdown allowance never ends a
    // later run than the one it was given to.
    quint64 crashReporterRun = 0;
    // The shutdown event of the last reporter told to end, while it had not
    // made it yet when told.
    std::string unsetCrashShutdownEvent;
    QString launchId;
    QByteArray bootstrapOutput;
    QByteArray lineBuffer;
    // The bootstrapper's standard error, read as it arrives: its last 64 KiB.
    QByteArray bootstrapError;
    // Runs from the moment the client was first seen running; invalid when
    // none is. A monotonic clock: how long the client ran must not change
    // when the wall clock is set.
    QElapsedTimer clientRunTime;

    // The client that the "client-created" line named and that the pipe was
    // bound to, held from that moment so that the id keeps naming it.
    Platform::ProcessHandle boundClient;
    // Children of a timed-out bootstrapper, taken before it was killed: the
    // kill hands them to this process at once.
    std::vector<Platform::ProcessHandle> timedOutBootstrapperChildren;
    // Clients ended after a time-out, until they are gone.
    std::vector<Platform::ProcessHandle> terminatedClients;
    // Process groups of the bootstrappers started, while they have members.
    std::vector<qint64> gameProcessGroups;
    QTimer reapTimer;
    // Programs adopted from outside the game's tree that still run: each is
    // reaped as its handle reports its end, without the sweep.
    struct AdoptedProgram
    {
        Platform::ProcessHandle handle;
        std::unique_ptr<QSocketNotifier> notifier;
    };
    std::vector<AdoptedProgram> adoptedPrograms;
    std::vector<AdoptedProgram>::iterator findAdoptedProgram(qint64 processId);
    GameProcessTimings timings;

    friend class GameProcessServiceTestAccess;
};
