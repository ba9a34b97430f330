/*
 * Mirrors one folder at another through a bindfs process for the lifetime of the object, with all
 * the work in the constructor and the unmount in the destructor.
 */
#include "FuseBindMount.h"

#include "ReadOnlyMount.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <sys/mount.h>

using namespace Qt::StringLiterals;

FuseBindMount::FuseBindMount(const QString &source, const QString &target)
    : m_target(target)
{
    const QString bindfs = QStandardPaths::findExecutable(u"bindfs"_s);
    // Checked before any folder is made or process started, so an unavailable setup leaves nothing
    // behind.
    if (!ReadOnlyMount::isAvailable() || bindfs.isEmpty()) {
        m_error = u"needs bindfs in a mount namespace of the test's own"_s;
        return;
    }
    QDir().mkpath(source);
    QDir().mkpath(target);
    // bindfs returns once the file system is mounted; its daemon ends when
    // it is unmounted.
    QProcess process;
    process.start(bindfs, {source, target});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        // A timeout or a silent failure leaves standard error empty; this keeps error() non-empty
        // whenever isMounted() is false.
        if (m_error.isEmpty())
            m_error = u"bindfs did not mount"_s;
        return;
    }
    m_mounted = true;
}

FuseBindMount::~FuseBindMount()
{
    // MNT_DETACH takes the mount out of the tree even while files in it are still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
}
