#include "runtime/GameProcessService.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <string>

#include <csignal>

#include "core/TextPatterns.h"
#include "platform/NamedSemaphore.h"
#include "runtime/BootstrapProtocol.h"

using namespace Qt::StringLiterals;

namespace {

bool isAccountName(const QString &text)
{
    static const QRegularExpression pattern = wholeValuePattern(u"[A-Za-z0-9_]{4,32}"_s);
    return pattern.match(text).hasMatch();
}

QByteArray keepLast(const QByteArray &bytes)
{
    return bytes.size() > GameSidePrograms::BootstrapOutputKeptBytes
        ? bytes.right(GameSidePrograms::BootstrapOutputKeptBytes)
        : bytes;
}

std::string crashShutdownEventName(const QString &crashSessionId)
{
    return std::string(GameSidePrograms::CrashShutdownPrefix) + crashSessionId.toStdString()
        + GameSidePrograms::CrashShutdownSuffix;
}

// Sets the crash reporter's shutdown event when the reporter has made it.
// Set once, the name is of no further use and must not outlive the
// reporter.
bool setCrashShutdownEvent(const std::string &eventName)
{
    Platform::NamedSemaphore event;
    int error = 0;
    // The crash reporter creates the event; the launcher only sets it.
    if (event.open(eventName, error) != Platform::NamedSemaphore::OpenResult::Opened)
        return false;
    event.post(error);
    event.close();
    Platform::NamedSemaphore::unlink(eventName, error);
    return true;
}

} // namespace

GameProcessService::GameProcessService(QObject *parent, int bootstrapTimeLimitMs, GameProcessTimings timings)
    : QObject(parent)
    , timings(timings)
{
    bootstrapProcess.setProcessChannelMode(QProcess::SeparateChannels);
    bootstrapProcess.setChildProcessModifier([] { Platform::enterOwnProcessGroup(); });
    crashReporterProcess.setProcessChannelMode(QProcess::SeparateChannels);

    clientPollTimer.setInterval(timings.clientPollIntervalMs);
    bootstrapTimer.setSingleShot(true);
    bootstrapTimer.setInterval(std::max(bootstrapTimeLimitMs, GameSidePrograms::MinimumBootstrapTimeLimitMs));
    reapTimer.setInterval(timings.clientPollIntervalMs);

    connect(&bootstrapProcess, &QProcess::finished, this, &GameProcessService::onBootstrapFinished);
    connect(&bootstrapProcess, &QProcess::errorOccurred, this, &GameProcessService::onBootstrapError);
    connect(&bootstrapProcess, &QProcess::readyReadStandardOutput, this, &GameProcessService::onBootstrapOutput);
    // Output that nobody reads still piles up inside QProcess, without limit.
    connect(&bootstrapProcess, &QProcess::readyReadStandardError, this,
            &GameProcessService::readBootstrapStandardError);
    connect(&crashReporterProcess, &QProcess::readyReadStandardOutput, this,
            &GameProcessService::discardCrashReporterOutput);
    connect(&crashReporterProcess, &QProcess::readyReadStandardError, this,
            &GameProcessService::discardCrashReporterOutput);
    connect(&clientPollTimer, &QTimer::timeout, this, &GameProcessService::pollClientProcess);
    connect(&bootstrapTimer, &QTimer::timeout, this, &GameProcessService::onBootstrapTimeout);
    connect(&reapTimer, &QTimer::timeout, this, &GameProcessService::reapAdoptedProcesses);
    connect(&pipeServer, &LaunchCredentialPipeServer::presenceUpdated, &presenceService,
            &DiscordPresenceService::updateCharacter);
    connect(&pipeServer, &LaunchCredentialPipeServer::presenceCleared, &presenceService,
            &DiscordPresenceService::clearCharacter);

}

GameProcessService::~GameProcessService()
{
    // Nothing is reported from here on; the bootstrapper's end is handled below.
    bootstrapProcess.disconnect(this);
    launchInProgress = false;
    resetLaunchState();
    if (bootstrapProcess.state() != QProcess::NotRunning) {
        // After a time-out its children were taken before it was killed; it
        // may have ended since, and a second look would find none.
        if (timedOutBootstrapperId == 0) {
            timedOutBootstrapperId = bootstrapProcess.processId();
            recordTimedOutBootstrapperChildren();
        }
        bootstrapProcess.kill();
        bootstrapProcess.waitForFinished(timings.shutdownWaitMs);
    }
    releaseBoundClient();
    terminateOrphanedClients();
    // What was just ended is reaped now; nobody will after this object.
    for (Platform::ProcessHandle &client : terminatedClients) {
        int error = 0;
        client.state(timings.shutdownWaitMs, error);
    }
    reapAdoptedProcesses();
    stopClientMonitoring();
    signalCrashReporterShutdown();
    // A reporter told before it had made its event (a launch that failed at
    // once) has had time to make it since; its allowance ends with this
    // object.
    if (crashReporterProcess.state() != QProcess::NotRunning && !unsetCrashShutdownEvent.empty())
        setCrashShutdownEvent(unsetCrashShutdownEvent);
    if (crashReporterProcess.state() != QProcess::NotRunning
        && !crashReporterProcess.waitForFinished(timings.shutdownWaitMs)) {
        crashReporterProcess.kill();
        crashReporterProcess.waitForFinished(timings.shutdownWaitMs);
    }
    int error = 0;
    if (!unsetCrashShutdownEvent.empty())
        Platform::NamedSemaphore::unlink(unsetCrashShutdownEvent, error);
}

void GameProcessService::launchClient(const QString &bootstrapperPath,
                                      const QString &clientPath,
                                      const QString &libraryPath,
                                      const QString &crashReporterPath,
                                      const QString &accountName,
                                      const QString &ticket,
                                      const QString &language)
{
    // A timed-out bootstrapper is killed but runs on until its end has been
    // collected; that end belongs to it, and ends the clients it left.
    if (launchInProgress || bootstrapProcess.state() != QProcess::NotRunning) {
        Q_EMIT launchFailed(tr("A client launch is already in progress."));
        return;
    }
    if (clientProcess.isValid()) {
        Q_EMIT launchFailed(tr("The selected client is already running."));
        return;
    }
    if (crashReporterProcess.state() != QProcess::NotRunning) {
        Q_EMIT launchFailed(tr("The previous client crash report is still being finalized. Please retry shortly."));
        return;
    }
    if (!QFileInfo::exists(bootstrapperPath)) {
        Q_EMIT launchFailed(missingComponentMessage(tr(GameSidePrograms::BootstrapperName), bootstrapperPath));
        return;
    }
    if (!QFileInfo::exists(clientPath)) {
        Q_EMIT launchFailed(missingComponentMessage(tr("The Halvern client"), clientPath));
        return;
    }
    if (!QFileInfo::exists(libraryPath)) {
        Q_EMIT launchFailed(missingComponentMessage(tr(GameSidePrograms::ClientLibraryName), libraryPath));
        return;
    }
    if (!QFileInfo(crashReporterPath).isFile()) {
        Q_EMIT launchFailed(missingComponentMessage(tr(GameSidePrograms::CrashReporterName), crashReporterPath));
        return;
    }
    if (!isAccountName(accountName) || !isLowerCaseUuidV4(ticket)) {
        Q_EMIT launchFailed(tr("The secure game login ticket is invalid."));
        return;
    }
    if (language != "en"_L1 && language != "fr"_L1) {
        Q_EMIT launchFailed(tr("The selected client language is invalid."));
        return;
    }
    if (!pipeServer.ensureListening()) {
        Q_EMIT launchFailed(tr("The secure launcher connection could not be started."));
        return;
    }
    const QString registeredLaunchId = pipeServer.registerLaunch(accountName, ticket, language);
    if (registeredLaunchId.isEmpty()) {
        Q_EMIT launchFailed(tr("The secure launcher connection is unavailable."));
        return;
    }

    launchInProgress = true;
    launchId = registeredLaunchId;
    bootstrapOutput.clear();
    lineBuffer.clear();
    bootstrapError.clear();

    QStringList arguments{
        QString::fromLatin1(GameSidePrograms::ClientArgument), QFileInfo(clientPath).absoluteFilePath(),
        QString::fromLatin1(GameSidePrograms::LibraryArgument), QFileInfo(libraryPath).absoluteFilePath(),
        QString::fromLatin1(GameSidePrograms::LauncherPipeArgument), pipeServer.serverName(),
        QString::fromLatin1(GameSidePrograms::LaunchIdArgument), launchId,
    };
    crashSessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    ++crashReporterRun;
    crashReporterProcess.start(QFileInfo(crashReporterPath).absoluteFilePath(),
                               {QString::fromLatin1(GameSidePrograms::SessionArgument), crashSessionId},
                               QIODevice::ReadOnly);
    arguments << QString::fromLatin1(GameSidePrograms::CrashSessionArgument) << crashSessionId;
    qInfo().noquote() << "starting verified PDB-free crash reporter" << crashReporterPath;

    // Without this the client, once its bootstrapper has ended, belongs to
    // init and its exit code is lost to us.
    int error = 0;
    if (!Platform::setChildSubreaper(true, error))
        qWarning().noquote() << "client exit codes unavailable, subreaper refused: system error" << error;
    bootstrapProcess.start(QFileInfo(bootstrapperPath).absoluteFilePath(), arguments, QIODevice::ReadOnly);
    // QProcess learns of a failed exec only from its event loop, after this
    // call would have returned; the caller relies on launchFailed coming
    // before bootstrapStarted. The wait ends as soon as the exec succeeded or
    // failed, and a start failure is handled (onBootstrapError) inside it.
    bootstrapProcess.waitForStarted(bootstrapTimer.interval());
    if (bootstrapProcess.processId() > 0) {
        gameProcessGroups.push_back(bootstrapProcess.processId());
        reapTimer.start();
    } else {
        // No game tree came to be: the subreaper role taken for it goes back
        // now, unless an earlier tree still holds it.
        reapAdoptedProcesses();
    }
    if (launchInProgress)
        bootstrapTimer.start();
    qInfo().noquote() << "starting x86 bootstrapper" << bootstrapperPath;
    Q_EMIT bootstrapStarted();
}

void GameProcessService::onBootstrapOutput()
{
    const QByteArray received = bootstrapProcess.readAllStandardOutput();
    bootstrapOutput = keepLast(bootstrapOutput + received);
    lineBuffer = keepLast(lineBuffer + received);
    qsizetype feed;
    while ((feed = lineBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = lineBuffer.left(feed).trimmed();
        lineBuffer.remove(0, feed + 1);
        if (!line.isEmpty())
            handleBootstrapperEvent(line);
    }
}

void GameProcessService::handleBootstrapperEvent(const QByteArray &line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return;
    const QJsonObject event = document.object();
    const QJsonValue name = event.value("event"_L1);
    if (!name.isString() || name.toString() != QLatin1StringView(GameSidePrograms::ClientCreatedEvent))
        return;

    const QJsonValue processIdValue = event.value("processId"_L1);
    const qint64 processId = processIdValue.isDouble() ? processIdValue.toInteger(0) : 0;
    const QJsonValue launchIdValue = event.value("launchId"_L1);
    const qint64 bootstrapperId = bootstrapProcess.processId();

    bool accepted = event.value("protocolVersion"_L1).toInteger(0) == GameSidePrograms::BootstrapProtocolVersion
        && processId >= 1 && processId <= 4294967295LL
        && launchIdValue.isString() && !launchId.isEmpty() && launchIdValue.toString() == launchId
        && bootstrapperId != 0;

    Platform::ProcessHandle client;
    if (accepted) {
        // Opened first, then its parent read: the handle pins the process, so
        // the parent read belongs to the process we keep.
        int error = 0;
        client = Platform::ProcessHandle::open(processId, error);
        Platform::ProcessStatus status;
        accepted = client.isValid() && Platform::readProcessStatus(processId, status, error)
            && status.parentProcessId == bootstrapperId
            && pipeServer.bindLaunch(launchId, static_cast<quint32>(processId));
    }

    if (accepted) {
        boundClient = std::move(client);
        qInfo().noquote() << "bound secure launcher handoff to client process" << processId;
    } else {
        qCritical().noquote() << "rejected bootstrapper client-created handoff";
    }
}

void GameProcessService::onBootstrapFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    onBootstrapOutput();
    const QByteArray remainder = lineBuffer.trimmed();
    if (!remainder.isEmpty())
        handleBootstrapperEvent(remainder);
    lineBuffer.clear();

    const QByteArray standardOutput = bootstrapOutput;
    readBootstrapStandardError();
    const QByteArray standardError = bootstrapError;
    bootstrapProcess.setArguments({});

    if (!launchInProgress) {
        resetLaunchState();
        terminateOrphanedClients();
        return;
    }

    launchInProgress = false;
    bootstrapTimer.stop();
    resetLaunchState();

    const BootstrapResponse response = BootstrapProtocol::parseResponse(standardOutput, standardError, exitCode,
                                                                        exitStatus);
    if (!response.valid || !response.ok) {
        releaseBoundClient();
        signalCrashReporterShutdown();
        Q_EMIT launchFailed(response.message);
        return;
    }

    // The result must name the client the pipe was bound to: a result with no
    // accepted hand-off, or naming some other process, is no started client.
    if (!boundClient.isValid() || boundClient.processId() != qint64(response.processId)) {
        releaseBoundClient();
        signalCrashReporterShutdown();
        Q_EMIT launchFailed(BootstrapProtocol::tr("The bootstrapper returned an inconsistent success result."));
        return;
    }

    int error = 0;
    switch (boundClient.state(0, error)) {
    case Platform::ProcessHandle::State::Failed:
        releaseBoundClient();
        Q_EMIT launchFailed(tr("The client started, but the launcher could not monitor it (system error %1).")
                                .arg(error));
        signalCrashReporterShutdown();
        return;
    case Platform::ProcessHandle::State::Exited:
        releaseBoundClient();
        signalCrashReporterShutdown();
        Q_EMIT launchFailed(tr("The client exited immediately after launch."));
        return;
    case Platform::ProcessHandle::State::Running:
        break;
    }

    clientProcess = std::move(boundClient);
    clientProcessId = response.processId;
    clientRunTime.start();
    clientPollTimer.start();
    qInfo().noquote() << "client process started" << clientProcessId;
    Q_EMIT clientStarted(clientProcessId);
}

void GameProcessService::onBootstrapError(QProcess::ProcessError error)
{
    if (!launchInProgress || error != QProcess::FailedToStart)
        return;
    launchInProgress = false;
    bootstrapTimer.stop();
    resetLaunchState();
    releaseBoundClient();
    bootstrapProcess.setArguments({});
    signalCrashReporterShutdown();
    Q_EMIT launchFailed(tr("Wickrest32.exe could not be started: %1").arg(bootstrapProcess.errorString()));
}

void GameProcessService::onBootstrapTimeout()
{
    if (!launchInProgress)
        return;
    qCritical().noquote() << "x86 bootstrapper exceeded timeout";
    timedOutBootstrapperId = bootstrapProcess.processId();
    // Killing the bootstrapper re-parents its children at once, after which
    // they can no longer be told apart; take them now.
    recordTimedOutBootstrapperChildren();
    launchInProgress = false;
    bootstrapTimer.stop();
    resetLaunchState();
    releaseBoundClient();
    bootstrapProcess.kill();
    signalCrashReporterShutdown();
    Q_EMIT launchFailed(tr("Wickrest32.exe did not finish within the allowed time."));
}

void GameProcessService::pollClientProcess()
{
    if (!clientProcess.isValid()) {
        clientPollTimer.stop();
        return;
    }
    int error = 0;
    const Platform::ProcessHandle::State state = clientProcess.state(0, error);
    if (state == Platform::ProcessHandle::State::Running)
        return;

    int exitCode = 0;
    bool exitCodeKnown = false;
    if (state == Platform::ProcessHandle::State::Exited) {
        switch (clientProcess.reap(exitCode, error)) {
        case Platform::ProcessHandle::ReapResult::Running:
            return;
        case Platform::ProcessHandle::ReapResult::Reaped:
            exitCodeKnown = true;
            break;
        case Platform::ProcessHandle::ReapResult::NotChild:
            // Someone else's child after all; its exit code is theirs.
            break;
        case Platform::ProcessHandle::ReapResult::Failed:
            break;
        }
    }

    const bool abnormal = exitCodeKnown && exitCode != 0 && exitCode != GameSidePrograms::StillActiveExitCode
        && clientRunTime.isValid() && clientRunTime.elapsed() <= timings.abnormalExitWindowMs;

    stopClientMonitoring();
    signalCrashReporterShutdown();

    if (abnormal) {
        const QString code = QStringLiteral("%1").arg(static_cast<uint>(exitCode), 8, 16, QLatin1Char('0')).toUpper();
        qCritical().noquote() << "client process exited abnormally during startup" << code;
        Q_EMIT launchFailed(tr("The client exited with error code 0x%1 shortly after launch.").arg(code));
        return;
    }
    qInfo().noquote() << "client process exited";
    Q_EMIT clientExited();
}

void GameProcessService::signalCrashReporterShutdown()
{
    std::string eventName;
    if (!crashSessionId.isEmpty()) {
        eventName = crashShutdownEventName(crashSessionId);
        unsetCrashShutdownEvent = setCrashShutdownEvent(eventName) ? std::string() : eventName;
        crashSessionId.clear();
    }
    if (crashReporterProcess.state() == QProcess::NotRunning) {
        crashReporterProcess.setArguments({});
        return;
    }
    // The allowance belongs to this run of the reporter: one that ended in
    // time may already have been followed by the next launch's reporter.
    QTimer::singleShot(timings.crashReporterShutdownAllowanceMs, &crashReporterProcess,
                       [this, eventName, run = crashReporterRun] {
        if (run != crashReporterRun || crashReporterProcess.state() == QProcess::NotRunning)
            return;
        qWarning().noquote() << "crash reporter exceeded its shutdown allowance";
        crashReporterProcess.kill();
        // A reporter that created its event after it was set leaves it behind.
        int error = 0;
        if (!eventName.empty())
            Platform::NamedSemaphore::unlink(eventName, error);
    });
}

void GameProcessService::terminateOrphanedClients()
{
    if (timedOutBootstrapperId == 0)
        return;
    for (Platform::ProcessHandle &child : timedOutBootstrapperChildren) {
        int error = 0;
        if (child.state(0, error) != Platform::ProcessHandle::State::Running)
            continue;
        qWarning().noquote() << "terminating client left by timed-out bootstrapper" << child.processId();
        // The exit code cannot be chosen here: the client ends by SIGKILL.
        if (child.sendSignal(SIGKILL, error))
            terminatedClients.push_back(std::move(child));
    }
    timedOutBootstrapperChildren.clear();
    timedOutBootstrapperId = 0;
    if (!terminatedClients.empty() && !reapTimer.isActive())
        reapTimer.start();
}

void GameProcessService::resetLaunchState()
{
    if (!launchId.isEmpty()) {
        pipeServer.revokeLaunch(launchId);
        launchId.clear();
    }
    bootstrapOutput.clear();
    lineBuffer.clear();
    bootstrapError.clear();
}

void GameProcessService::stopClientMonitoring()
{
    clientPollTimer.stop();
    pipeServer.clearPresence(clientProcessId);
    clientProcess.close();
    clientRunTime.invalidate();
    clientProcessId = 0;
}

QString GameProcessService::missingComponentMessage(const QString &component, const QString &path) const
{
    return tr("%1 was not found:\n%2").arg(component, QDir::toNativeSeparators(path));
}

void GameProcessService::readBootstrapStandardError()
{
    // More than the result parser accepts, so an oversized standard error is
    // still reported as such.
    bootstrapError = keepLast(bootstrapError + bootstrapProcess.readAllStandardError());
}

void GameProcessService::discardCrashReporterOutput()
{
    crashReporterProcess.readAllStandardOutput();
    crashReporterProcess.readAllStandardError();
}

void GameProcessService::recordTimedOutBootstrapperChildren()
{
    timedOutBootstrapperChildren.clear();
    if (timedOutBootstrapperId == 0)
        return;
    std::vector<std::int64_t> children;
    int error = 0;
    if (!Platform::childProcessIds(timedOutBootstrapperId, children, error)) {
        qWarning().noquote() << "could not enumerate timed-out bootstrapper children: system error" << error;
        return;
    }
    for (const std::int64_t id : children) {
        Platform::ProcessHandle child = Platform::ProcessHandle::open(id, error);
        Platform::ProcessStatus status;
        // Processes that cannot be opened, or are no longer its children, are skipped.
        if (child.isValid() && Platform::readProcessStatus(id, status, error)
            && status.parentProcessId == timedOutBootstrapperId)
            timedOutBootstrapperChildren.push_back(std::move(child));
    }
}

void GameProcessService::releaseBoundClient()
{
    // A bound client may have fetched its credentials and reported its
    // character before its launch failed. It is no running game now: its
    // character is taken back and it may report no more.
    if (boundClient.isValid())
        pipeServer.clearPresence(static_cast<quint32>(boundClient.processId()));
    // Not watched after all; once it ends, the sweep below reaps it.
    boundClient.close();
}

void GameProcessService::reapAdoptedProcesses()
{
    int error = 0;
    // Given up before the look below, so that whatever was adopted until
    // then is seen by it: what the role brought in stays this process's
    // child after the role has gone.
    const bool roleNeeded = !gameProcessGroups.empty() || !terminatedClients.empty() || clientProcess.isValid()
        || boundClient.isValid();
    if (!roleNeeded)
        Platform::setChildSubreaper(false, error);

    std::vector<Platform::ProcessStatus> processes;
    if (!Platform::listProcesses(processes, error))
        return;
    const qint64 self = QCoreApplication::applicationPid();
    const qint64 watched = clientProcess.isValid() ? clientProcess.processId() : 0;
    const qint64 bound = boundClient.isValid() ? boundClient.processId() : 0;

    for (auto group = gameProcessGroups.begin(); group != gameProcessGroups.end();) {
        bool members = false;
        for (const Platform::ProcessStatus &process : processes) {
            if (process.processGroupId != *group)
                continue;
            members = true;
            // The group's leader is the bootstrapper, QProcess's own child;
            // the watched client is reaped where its exit code is read.
            if (process.parentProcessId != self || process.state != 'Z' || process.processId == *group
                || process.processId == watched || process.processId == bound)
                continue;
            int exitCode = 0;
            Platform::reapChild(process.processId, exitCode, error);
        }
        group = members ? group + 1 : gameProcessGroups.erase(group);
    }

    // Programs that the launcher starts detached (a link opened in the
    // browser) are orphaned at once, and while the role is held they become
    // this process's children, which nobody else waits for. Such a child is
    // in a session other than ours without leading it: a child this process
    // started itself either stays in our session or leads the one it made,
    // so it can only have been adopted. A session led from outside this
    // process's PID namespace (a container's) reads as 0, ours included.
    const auto own = std::find_if(processes.cbegin(), processes.cend(),
                                  [self](const Platform::ProcessStatus &process) { return process.processId == self; });
    const qint64 ownSession = own != processes.cend() ? own->sessionId : -1;
    bool adoptedLeft = false;
    for (const Platform::ProcessStatus &process : processes) {
        if (ownSession < 0 || process.parentProcessId != self || process.sessionId == ownSession
            || process.processId == process.sessionId || process.processId == watched
            || process.processId == bound)
            continue;
        const auto known = findAdoptedProgram(process.processId);
        if (process.state == 'Z') {
            if (known != adoptedPrograms.end())
                continue; // its handle reports the end
            int exitCode = 0;
            Platform::reapChild(process.processId, exitCode, error);
            continue;
        }
        if (known != adoptedPrograms.end())
            continue;
        // Watched through a handle from now on, so that the sweep may stop
        // with the game however long the program runs.
        AdoptedProgram program{Platform::ProcessHandle::open(process.processId, error), nullptr};
        if (!program.handle.isValid()) {
            adoptedLeft = true;
            continue;
        }
        program.notifier = std::make_unique<QSocketNotifier>(program.handle.descriptor(), QSocketNotifier::Read);
        const qint64 processId = process.processId;
        connect(program.notifier.get(), &QSocketNotifier::activated, this,
                [this, processId] { reapAdoptedProgram(processId); });
        adoptedPrograms.push_back(std::move(program));
    }

    std::erase_if(terminatedClients, [](const Platform::ProcessHandle &client) {
        int stateError = 0;
        return client.state(0, stateError) != Platform::ProcessHandle::State::Running;
    });
    if (!roleNeeded && gameProcessGroups.empty() && terminatedClients.empty() && !adoptedLeft)
        reapTimer.stop();
}

std::vector<GameProcessService::AdoptedProgram>::iterator GameProcessService::findAdoptedProgram(qint64 processId)
{
    return std::find_if(adoptedPrograms.begin(), adoptedPrograms.end(),
                        [processId](const AdoptedProgram &program) { return program.handle.processId() == processId; });
}

void GameProcessService::reapAdoptedProgram(qint64 processId)
{
    const auto program = findAdoptedProgram(processId);
    if (program == adoptedPrograms.end())
        return;
    int exitCode = 0;
    int error = 0;
    if (program->handle.reap(exitCode, error) == Platform::ProcessHandle::ReapResult::Running)
        return;
    // Its own signal is being delivered: the notifier goes once that is done.
    program->notifier->setEnabled(false);
    program->notifier.release()->deleteLater();
    adoptedPrograms.erase(program);
}
