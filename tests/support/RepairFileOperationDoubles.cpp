/*
 * Lets a test kill, fail or hold a repair at a chosen file operation while the other operations
 * really happen on disk. Each override makes its own check first and hands the call to
 * RepairFileOperations only if the check lets it through. The killing double counts calls across
 * its overrides, the failing one asks a predicate, and the gated one parks a thread on a semaphore
 * until the test releases it.
 */
#include "RepairFileOperationDoubles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>

#include <unistd.h>

bool KillingFileOperations::copyFile(const QString &source, const QString &destination, bool executable,
                                     qint64 maximumBytes)
{
    // Calls reached() itself instead of killIfReached(), since the partial file has to be written
    // before the exit. reached() counts up, so it may run just once per operation.
    if (reached()) {
        QFile in(source);
        QFile out(QDir(installationRoot()).filePath(destination));
        if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) {
            // Half of a 10-byte source is 5 bytes. For a 1-byte source the half rounds to 0, and
            // qMax raises it to 1.
            out.write(in.read(qMax<qint64>(1, in.size() / 2)));
            // _exit runs no destructors, so bytes still in the QFile buffer would be lost without
            // the flush.
            out.flush();
        }
        ::_exit(killedExitCode);
    }
    return RepairFileOperations::copyFile(source, destination, executable, maximumBytes);
}

bool KillingFileOperations::renameFile(const QString &source, const QString &destination)
{
    killIfReached();
    return RepairFileOperations::renameFile(source, destination);
}

bool KillingFileOperations::replaceFile(const QString &source, const QString &destination)
{
    killIfReached();
    return RepairFileOperations::replaceFile(source, destination);
}

bool KillingFileOperations::linkFile(const QString &source, const QString &destination)
{
    killIfReached();
    return RepairFileOperations::linkFile(source, destination);
}

bool KillingFileOperations::copyInstalledFile(const QString &source, const QString &destination)
{
    killIfReached();
    return RepairFileOperations::copyInstalledFile(source, destination);
}

bool KillingFileOperations::removeFile(const QString &path)
{
    killIfReached();
    return RepairFileOperations::removeFile(path);
}

bool KillingFileOperations::removeDirectoryTree(const QString &path)
{
    killIfReached();
    return RepairFileOperations::removeDirectoryTree(path);
}

RepairFileOperations::WriteResult KillingFileOperations::writeJournal(const QString &path, const QByteArray &document)
{
    killIfReached();
    return RepairFileOperations::writeJournal(path, document);
}

bool KillingFileOperations::writeGenerationMarker(const QString &path, const QByteArray &content)
{
    killIfReached();
    return RepairFileOperations::writeGenerationMarker(path, content);
}

// Exits before the caller reaches the base class, so the operation that kills has not begun. The
// count is raised before the comparison and starts at 1, which is why a killAt of 0 never matches.
void KillingFileOperations::killIfReached()
{
    if (reached())
        ::_exit(killedExitCode);
}

bool FailingFileOperations::copyFile(const QString &source, const QString &destination, bool executable,
                                     qint64 maximumBytes)
{
    // The short circuit keeps a picked call away from the disk altogether: it fails with nothing
    // half done.
    return !m_fail(Kind::Copy, source, destination)
        && RepairFileOperations::copyFile(source, destination, executable, maximumBytes);
}

bool FailingFileOperations::renameFile(const QString &source, const QString &destination)
{
    return !m_fail(Kind::Rename, source, destination) && RepairFileOperations::renameFile(source, destination);
}

bool FailingFileOperations::removeFile(const QString &path)
{
    return !m_fail(Kind::Remove, path, QString()) && RepairFileOperations::removeFile(path);
}

bool GatedFileOperations::copyFile(const QString &source, const QString &destination, bool executable,
                                   qint64 maximumBytes)
{
    pass(Kind::Copy);
    return RepairFileOperations::copyFile(source, destination, executable, maximumBytes);
}

bool GatedFileOperations::removeDirectoryTree(const QString &path)
{
    pass(Kind::RemoveTree);
    return RepairFileOperations::removeDirectoryTree(path);
}

void GatedFileOperations::pass(Kind kind)
{
    if (kind != m_gated)
        return;
    QMutexLocker locker(&m_mutex);
    // Must be read before the append, after which the list is never empty.
    const bool first = m_threads.isEmpty();
    m_threads.append(QThread::currentThread());
    // A first call on the event loop thread passes, yet still takes the first place, so a later
    // worker call is not held either.
    if (!first || m_released || QThread::currentThread() == QCoreApplication::instance()->thread())
        return;
    m_holding = true;
    // Waiting with the mutex locked would block holding(), threads() and release(), and the gate
    // could never open. If release() runs between the unlock and the acquire, the semaphore keeps
    // the permit and the acquire returns at once.
    locker.unlock();
    m_gate.acquire();
    locker.relock();
    m_holding = false;
}

bool GatedFileOperations::holding() const
{
    QMutexLocker locker(&m_mutex);
    return m_holding;
}

QList<QThread *> GatedFileOperations::threads() const
{
    QMutexLocker locker(&m_mutex);
    return m_threads;
}

// May be called repeatedly, and the destructor calls it too: the flag lets one permit through,
// enough for the one call that can be held.
void GatedFileOperations::release()
{
    QMutexLocker locker(&m_mutex);
    if (m_released)
        return;
    m_released = true;
    m_gate.release();
}
