#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include <sys/types.h>
#include <memory>

class ElevatedCopy;
class RepairFileOperations;

// What the helper asks of the operating system, in one seam so that tests
// can run the elevated copy as a plain child, and stop the process at any
// file operation. On this platform "elevated" is running as root, the
// elevation prompt is pkexec, and processes are waited for through pidfds.
class HelperPlatform
{
public:
    // pkexecPath: absolute path of the program that runs another one as
    // root after asking the user.
    explicit HelperPlatform(QString pkexecPath);
    virtual ~HelperPlatform();
    HelperPlatform(const HelperPlatform &) = delete;
    HelperPlatform &operator=(const HelperPlatform &) = delete;

    // geteuid() == 0.
    virtual bool isProcessElevated();

    // Whether pkexec started this process: pkexec always sets PKEXEC_UID,
    // and lets its caller choose every argument.
    virtual bool isStartedByPkexec();

    // The file this process runs, as /proc/self/exe names it, with its
    // device and inode number. Read before anything moves: an update
    // replaces this very file.
    virtual bool runningProgram(QString &path, dev_t &device, ino_t &inode);

    // Creates the directory with its parents when missing (a failure counts
    // as a denial), then creates and removes a uniquely named probe there.
    // accessDenied is set only for EACCES and EPERM.
    virtual bool probeDirectoryWriteAccess(const QString &directory, bool &accessDenied);

    // This program's own executable.
    virtual QString executablePath();

    // Only a program that no one but root can change may be run as root: the
    // file and every directory above it owned by root, writable by neither
    // group nor others, and none of them a symbolic link.
    virtual bool isTrustedForElevation(const QString &program);

    // Runs program with arguments through pkexec, connected by pipes.
    virtual bool startElevated(const QString &program, const QStringList &arguments, ElevatedCopy &copy,
                               int &error);

    virtual std::int64_t currentProcessId();

    enum class ParentWait { Ended, Failed };
    // Waits at most timeoutMs for the process to end; a process that no
    // longer exists has ended.
    virtual ParentWait waitForParent(std::int64_t processId, int timeoutMs);

    // Starts the launcher with "--update-ack" and the path and waits up to
    // 150 times 100 ms for the file; a launcher that ends first decides at
    // once; one that never writes it is killed.
    virtual bool startLauncherAndAwaitAck(const QString &launcherPath, const QString &acknowledgementPath);

    // Every change to an installation goes through these.
    virtual RepairFileOperations &fileOperations();

    QString pkexecPath() const { return m_pkexecPath; }

    static constexpr int acknowledgementPolls = 150;
    static constexpr int acknowledgementPollMs = 100;

private:
    QString m_pkexecPath;
    std::unique_ptr<RepairFileOperations> m_operations;
};
