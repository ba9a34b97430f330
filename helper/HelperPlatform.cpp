/*
 * Answers the helper's questions to the operating system: who it runs as, which file it runs from,
 * whether a folder can be written and whether a program qualifies to be started as root. It also
 * starts the elevated copy and the updated launcher, and waits for the parent process to end. The
 * methods hardly depend on each other; what the object keeps is the pkexec path and one set of
 * file operations.
 */
#include "helper/HelperPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/LocalPath.h"
#include "helper/ElevatedCopy.h"
#include "integrity/RepairFileOperations.h"
#include "platform/FileHandle.h"
#include "platform/ProcessInfo.h"
#include "platform/ProcessWatch.h"

using namespace Qt::StringLiterals;

extern char **environ;

HelperPlatform::HelperPlatform(QString pkexecPath)
    : m_pkexecPath(std::move(pkexecPath)), m_operations(std::make_unique<RepairFileOperations>())
{
}

// Defined here, where RepairFileOperations is a complete type, because unique_ptr needs that to
// delete it.
HelperPlatform::~HelperPlatform() = default;

bool HelperPlatform::isProcessElevated()
{
    return ::geteuid() == 0;
}

bool HelperPlatform::isStartedByPkexec()
{
    return qEnvironmentVariableIsSet("PKEXEC_UID");
}

bool HelperPlatform::runningProgram(QString &path, dev_t &device, ino_t &inode)
{
    struct stat info;
    // stat follows this link to the file that is running, even when its path has since been
    // renamed or replaced. Device and inode therefore identify the program more firmly than the
    // path does.
    if (::stat("/proc/self/exe", &info) != 0)
        return false;
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), size_t(target.size()));
    // readlink adds no terminator and cuts a long target without an error, so a completely filled
    // buffer counts as a failure.
    if (length <= 0 || length >= target.size())
        return false;
    target.truncate(length);
    path = QFile::decodeName(target);
    device = info.st_dev;
    inode = info.st_ino;
    return true;
}

bool HelperPlatform::probeDirectoryWriteAccess(const QString &directory, bool &accessDenied)
{
    accessDenied = false;
    if (!LocalPath::isAbsolute(directory))
        return false;
    const QFileInfo info(directory);
    if (info.exists() && !info.isDir())
        return false;
    // mkpath gives no reason for a failure, so each one is reported as denied access. A folder
    // created here stays.
    if (!info.exists() && !QDir().mkpath(directory)) {
        accessDenied = true;
        return false;
    }
    int error = 0;
    if (Platform::probeDirectoryCreation(QDir::cleanPath(directory), u".halvern-update-probe-"_s, &error))
        return true;
    // Other errors, such as a full disk, return false with accessDenied still false.
    accessDenied = error == EACCES || error == EPERM;
    return false;
}

QString HelperPlatform::executablePath()
{
    return QCoreApplication::applicationFilePath();
}

// Walks from the program up to "/": for "/usr/bin/tool" it checks the file, then "/usr/bin",
// "/usr" and "/". Each must belong to root, be no symbolic link and not be writable by group or
// others, since whoever can write a folder can swap what lies in it.
bool HelperPlatform::isTrustedForElevation(const QString &program)
{
    if (!LocalPath::isAbsolute(program))
        return false;
    QString path = QDir::cleanPath(program);
    bool first = true;
    for (;;) {
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISLNK(info.st_mode) || info.st_uid != 0
            || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return false;
        if (first && !S_ISREG(info.st_mode))
            return false;
        if (!first && !S_ISDIR(info.st_mode))
            return false;
        first = false;
        const QString parent = QFileInfo(path).path();
        // The parent of "/" is "/" itself, which ends the walk.
        if (parent == path)
            return true;
        path = parent;
    }
}

bool HelperPlatform::startElevated(const QString &program, const QStringList &arguments, ElevatedCopy &copy,
                                   int &error)
{
    return copy.spawn(QStringList{m_pkexecPath, program} + arguments, error);
}

std::int64_t HelperPlatform::currentProcessId()
{
    return Platform::currentProcessId();
}

HelperPlatform::ParentWait HelperPlatform::waitForParent(std::int64_t processId, int timeoutMs)
{
    int error = 0;
    const Platform::ProcessHandle handle = Platform::ProcessHandle::open(processId, error);
    // A parent that has already gone is what the caller waits for, so ESRCH is no failure. A
    // parent still running after timeoutMs is one.
    if (!handle.isValid())
        return error == ESRCH ? ParentWait::Ended : ParentWait::Failed;
    return handle.state(timeoutMs, error) == Platform::ProcessHandle::State::Exited ? ParentWait::Ended
                                                                                    : ParentWait::Failed;
}

bool HelperPlatform::startLauncherAndAwaitAck(const QString &launcherPath, const QString &acknowledgementPath)
{
    // argv needs writable character arrays, so these copies must live until the spawn has
    // returned.
    QByteArray program = QFile::encodeName(launcherPath);
    QByteArray option = "--update-ack";
    QByteArray acknowledgement = QFile::encodeName(acknowledgementPath);
    char *argv[] = {program.data(), option.data(), acknowledgement.data(), nullptr};
    pid_t processId = -1;
    // posix_spawn returns the error number itself, and it takes the path as given without
    // searching PATH.
    if (::posix_spawn(&processId, program.constData(), nullptr, nullptr, argv, environ) != 0)
        return false;

    int error = 0;
    Platform::ProcessHandle launcher = Platform::ProcessHandle::open(processId, error);
    // Only the presence of a file counts; its content is not read.
    auto acknowledged = [&] { return QFileInfo(acknowledgementPath).isFile(); };
    // Collects the exit status, so that no zombie stays behind. It waits without a limit while the
    // launcher runs.
    auto reap = [&] {
        int exitCode = 0;
        while (launcher.isValid()
               && launcher.reap(exitCode, error) == Platform::ProcessHandle::ReapResult::Running)
            launcher.state(-1, error);
    };
    // The polls never add up to more than their 15 s, however busy the
    // machine: a launcher that acknowledges later is not taken.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(acknowledgementPolls * acknowledgementPollMs);
    for (int poll = 0; poll < acknowledgementPolls && launcher.isValid(); ++poll) {
        if (acknowledged())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        const int wait = int(std::min<qint64>(left, acknowledgementPollMs));
        if (launcher.state(wait, error) != Platform::ProcessHandle::State::Running) {
            reap();
            // The launcher may have written the file just before it exited, after the last look.
            return acknowledged();
        }
    }
    // Without a handle there is nothing to wait on or kill, so a single look decides.
    if (!launcher.isValid())
        return acknowledged();
    // The launcher is killed and waited for before false is returned, so the caller does not carry
    // on beside it.
    launcher.sendSignal(SIGKILL, error);
    reap();
    return false;
}

RepairFileOperations &HelperPlatform::fileOperations()
{
    return *m_operations;
}
