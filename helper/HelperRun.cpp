#include "helper/HelperRun.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <csignal>

#include <sys/stat.h>

#include "core/LocalPath.h"
#include "core/ProgramFileNames.h"
#include "core/SignatureVerifier.h"
#include "helper/ElevatedCopy.h"
#include "helper/GameRepairCheck.h"
#include "helper/GameRepairTransaction.h"
#include "helper/HelperCommandLine.h"
#include "helper/HelperExitCode.h"
#include "helper/HelperPlatform.h"
#include "helper/LauncherUpdate.h"
#include "integrity/GameRepairResult.h"
#include "integrity/RepairFileOperations.h"
#include "platform/RootedDirectory.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int parentWaitMs = 30000;
constexpr int answerWaitMs = 30000;
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;

const QString elevatedOption = u"--elevated"_s;
const QByteArray appliedLine = "applied";
const QByteArray startedLine = "started";
const QByteArray rollbackLine = "rollback";

int code(HelperExitCode value)
{
    return exitCodeValue(value);
}

// The copy that runs as root for another user: started with "--elevated",
// or by pkexec at all. A root user's own run is neither and works as any
// user's does.
bool isRootCopy(const HelperCommandLine &commandLine, HelperPlatform &platform)
{
    return platform.isProcessElevated() && (commandLine.has(elevatedOption) || platform.isStartedByPkexec());
}

bool shouldRelaunch(const HelperCommandLine &commandLine, const QString &directory, HelperPlatform &platform)
{
    // A folder that is no absolute path is refused by the work itself.
    if (commandLine.has(elevatedOption) || !LocalPath::isAbsolute(directory))
        return false;
    bool denied = false;
    if (platform.probeDirectoryWriteAccess(directory, denied) || !denied)
        return false;
    return !platform.isProcessElevated();
}

QStringList elevatedArguments(const HelperCommandLine &commandLine)
{
    return commandLine.arguments().mid(1) + QStringList{elevatedOption};
}

// Repair.

QByteArray repairOutcomeLine(int exitCode, const QString &message)
{
    const QJsonObject outcome{{u"code"_s, exitCode},
                              {u"message"_s, message.left(GameRepairResult::maximumMessageLength)}};
    return QJsonDocument(outcome).toJson(QJsonDocument::Compact);
}

bool readRepairOutcome(const QByteArray &line, int &exitCode, QString &message)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    const QJsonValue codeValue = object.value(u"code"_s);
    const qint64 value = codeValue.toInteger(-1);
    if (!codeValue.isDouble() || !object.value(u"message"_s).isString()
        || (value != 0 && (value < code(HelperExitCode::RepairPlanMissing)
                           || value > code(HelperExitCode::RepairTransactionFailed))))
        return false;
    exitCode = int(value);
    message = object.value(u"message"_s).toString().left(GameRepairResult::maximumMessageLength);
    return true;
}

int finishOuterRepair(const QString &planPath, int exitCode, const QString &message)
{
    if (exitCode != code(HelperExitCode::RepairPlanMissing))
        writeGameRepairResult(planPath, exitCode, message);
    return exitCode;
}

// The outer copy: runs as the user, so it is the one that writes into the
// staging folder; the elevated copy only tells it the outcome.
int runElevatedGameRepair(const HelperCommandLine &commandLine, const QString &planPath, HelperPlatform &platform)
{
    const QString couldNotStart = u"Could not start the elevated game repair helper."_s;
    const QString program = platform.executablePath();
    if (!platform.isTrustedForElevation(program))
        return finishOuterRepair(planPath, code(HelperExitCode::RepairTransactionFailed), couldNotStart);

    ElevatedCopy copy;
    int error = 0;
    if (!platform.startElevated(program, elevatedArguments(commandLine), copy, error))
        return finishOuterRepair(planPath, code(HelperExitCode::RepairTransactionFailed), couldNotStart);

    QByteArray line;
    const bool answered = copy.channel().readLine(line, -1);
    int exitCode = -1;
    const ElevatedCopy::Outcome outcome = copy.wait(exitCode);

    int reported = 0;
    QString message;
    if (outcome == ElevatedCopy::Outcome::Exited && answered && readRepairOutcome(line, reported, message)
        && reported == exitCode)
        return finishOuterRepair(planPath, reported, message);
    if (outcome == ElevatedCopy::Outcome::Exited && !answered && exitCode == pkexecDismissed)
        return finishOuterRepair(planPath, code(HelperExitCode::ElevationDeclined),
                                 u"Administrator permission was declined."_s);
    if (outcome == ElevatedCopy::Outcome::Exited && !answered && exitCode == pkexecNotAuthorized)
        return finishOuterRepair(planPath, code(HelperExitCode::RepairTransactionFailed), couldNotStart);
    return finishOuterRepair(planPath, code(HelperExitCode::RepairTransactionFailed),
                             u"The elevated game repair helper did not finish correctly."_s);
}

int runRepair(const HelperCommandLine &commandLine, HelperPlatform &platform)
{
    const QString planPath = commandLine.value(u"--plan"_s);
    const QString installationRoot = readPlanInstallationRoot(planPath);
    if (planPath.isEmpty() || installationRoot.isEmpty())
        return code(HelperExitCode::RepairPlanMissing);

    if (shouldRelaunch(commandLine, installationRoot, platform))
        return runElevatedGameRepair(commandLine, planPath, platform);

    const SignatureVerifier verifier(false);
    QString message;
    const bool rootCopy = isRootCopy(commandLine, platform);
    const int exitCode =
        applyGameRepair(planPath, verifier, platform.fileOperations(), message,
                        rootCopy ? InstallationAccess::RootOnly : InstallationAccess::AsGiven);
    if (commandLine.has(elevatedOption)) {
        // Root writes nothing outside the installation: the outer copy
        // writes "result.json" from this line.
        HelperChannel::standardStreams().writeLine(repairOutcomeLine(exitCode, message));
    } else {
        writeGameRepairResult(planPath, exitCode, message);
    }
    if (exitCode != 0)
        qCritical().noquote() << "game repair helper failed:" << message.left(GameRepairResult::maximumMessageLength);
    return exitCode;
}

// Update.

bool removeStaleAcknowledgement(const QString &acknowledgementPath)
{
    // Removed without a look first: a look that failed (EIO) would let an
    // earlier acknowledgement stay and pass for the new launcher's.
    QFile::remove(acknowledgementPath);
    const QFileInfo after(acknowledgementPath);
    return !after.exists() && !after.isSymLink();
}

// Only a file that the launcher wrote after this start counts.
bool startLauncher(HelperPlatform &platform, const QString &launcherPath, const QString &acknowledgementPath)
{
    return removeStaleAcknowledgement(acknowledgementPath)
        && platform.startLauncherAndAwaitAck(launcherPath, acknowledgementPath);
}

// The outer copy of an update: the elevated copy applies and then asks it to
// start the launcher here, with the user's own session and rights.
int runElevatedLauncherUpdate(const HelperCommandLine &commandLine, const QString &installationRoot,
                              const QString &acknowledgementPath, HelperPlatform &platform)
{
    // The package's copy lies in the user's folder; only the installed one
    // is root's alone.
    const QString program = QDir(installationRoot).absoluteFilePath(Halvern::helperProgramFileName.toString());
    if (!platform.isTrustedForElevation(program))
        return code(HelperExitCode::ElevatedUpdateNotStarted);
    ElevatedCopy copy;
    int error = 0;
    if (!platform.startElevated(program, elevatedArguments(commandLine), copy, error))
        return code(HelperExitCode::ElevatedUpdateNotStarted);

    QByteArray line;
    const bool applied = copy.channel().readLine(line, -1) && line == appliedLine;
    if (applied) {
        const bool started =
            startLauncher(platform, QDir(installationRoot).absoluteFilePath(Halvern::launcherProgramFileName.toString()), acknowledgementPath);
        copy.channel().writeLine(started ? startedLine : rollbackLine);
    }
    int exitCode = -1;
    const ElevatedCopy::Outcome outcome = copy.wait(exitCode);
    if (outcome != ElevatedCopy::Outcome::Exited)
        return code(HelperExitCode::UpdateFailed);
    if (!applied && (exitCode == pkexecDismissed || exitCode == pkexecNotAuthorized))
        return code(HelperExitCode::ElevatedUpdateNotStarted);
    return exitCode;
}

// The root copy updates the folder it runs from and nothing else: the one
// /proc/self/exe names, walked to from "/" through folders that no one but
// root may change, whose "Fennrow" is this very file. An "--install-root"
// that names another folder ends the run before anything changes.
bool holdRunningInstallation(const QString &requested, HelperPlatform &platform)
{
    QString program;
    dev_t device = 0;
    ino_t inode = 0;
    if (!platform.runningProgram(program, device, inode) || !LocalPath::isAbsolute(program)
        || QFileInfo(program).fileName() != Halvern::helperProgramFileName)
        return false;
    const QString folder = QFileInfo(program).path();
    if (!LocalPath::isAbsolute(requested) || QDir::cleanPath(requested) != folder)
        return false;
    using Platform::RootedDirectory;
    RootedDirectory root;
    struct stat installed;
    if (root.openWalked(folder, RootedDirectory::Owners::RootOnly) != RootedDirectory::Status::Ok
        || root.entryStatus(Halvern::helperProgramFileName.toString(), installed) != RootedDirectory::Status::Ok
        || !S_ISREG(installed.st_mode) || installed.st_dev != device || installed.st_ino != inode)
        return false;
    platform.fileOperations().holdInstallationRoot(folder, root);
    return true;
}

int runUpdate(const HelperCommandLine &commandLine, HelperPlatform &platform)
{
    const QString installationRoot = commandLine.value(u"--install-root"_s);
    const QString stagedRoot = commandLine.value(u"--staged-root"_s);
    const QString version = commandLine.value(u"--version"_s);
    const QString acknowledgementPath = commandLine.value(u"--ack"_s);
    const QString deltaPlan = commandLine.value(u"--delta-plan"_s);
    const QString fromVersion = commandLine.value(u"--from-version"_s);
    const std::optional<quint32> parent = HelperCommandLine::parseProcessId(commandLine.value(u"--parent-pid"_s));
    if (!parent || installationRoot.isEmpty() || stagedRoot.isEmpty() || version.isEmpty()
        || acknowledgementPath.isEmpty() || deltaPlan.isEmpty() != fromVersion.isEmpty())
        return code(HelperExitCode::InvalidUpdateArguments);

    const bool rootCopy = isRootCopy(commandLine, platform);
    if (rootCopy && !holdRunningInstallation(installationRoot, platform)) {
        qCritical().noquote() << "launcher update failed: Launcher update paths are invalid.";
        return code(HelperExitCode::UpdateFailed);
    }
    if (!rootCopy && shouldRelaunch(commandLine, installationRoot, platform))
        return runElevatedLauncherUpdate(commandLine, installationRoot, acknowledgementPath, platform);

    if (*parent == 0 || std::int64_t(*parent) == platform.currentProcessId()
        || platform.waitForParent(*parent, parentWaitMs) != HelperPlatform::ParentWait::Ended)
        return code(HelperExitCode::ParentWaitFailed);

    const SignatureVerifier verifier(false);
    LauncherUpdateRequest request{installationRoot, stagedRoot, version, deltaPlan, fromVersion, {}, &verifier};
    if (commandLine.has(elevatedOption)) {
        // pkexec cleared the environment: a launcher started here would have
        // no display and run as root. The outer copy starts it and answers.
        request.startAndAwaitAck = [](const QString &) {
            HelperChannel channel = HelperChannel::standardStreams();
            QByteArray answer;
            return channel.writeLine(appliedLine) && channel.readLine(answer, answerWaitMs) && answer == startedLine;
        };
    } else {
        request.startAndAwaitAck = [&](const QString &launcherPath) {
            return startLauncher(platform, launcherPath, acknowledgementPath);
        };
    }
    QString error;
    if (!applyLauncherUpdate(request, platform.fileOperations(), error)) {
        qCritical().noquote() << "launcher update failed:" << error.left(GameRepairResult::maximumMessageLength);
        return code(HelperExitCode::UpdateFailed);
    }
    return code(HelperExitCode::Success);
}

} // namespace

int runHelper(const QStringList &arguments, HelperPlatform &platform)
{
    // A peer that went away must end a write with an error, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    const HelperCommandLine commandLine(arguments);
    if (isRootCopy(commandLine, platform)) {
        // Folders and files get exactly the modes they are made with.
        ::umask(022);
        // pkexec lets whoever calls it choose every argument: only the copy
        // that an outer copy started, and that answers it, does any work.
        if (!commandLine.has(elevatedOption)) {
            if (commandLine.has(u"--apply-game-repair"_s))
                return code(HelperExitCode::RepairPlanMissing);
            if (commandLine.has(u"--apply-update"_s))
                return code(HelperExitCode::InvalidUpdateArguments);
            return code(HelperExitCode::NoMode);
        }
    }
    if (commandLine.has(u"--apply-game-repair"_s))
        return runRepair(commandLine, platform);
    if (commandLine.has(u"--apply-update"_s))
        return runUpdate(commandLine, platform);
    return code(HelperExitCode::NoMode);
}
