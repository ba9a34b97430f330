/*
 * Mounts a tmpfs of a limited size at a directory in the constructor and detaches it in the
 * destructor. A failed mount leaves m_mounted false and the reason in m_error, so the destructor
 * then unmounts nothing.
 */
#include "SmallFileSystem.h"

#include "ReadOnlyMount.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

using namespace Qt::StringLiterals;

SmallFileSystem::SmallFileSystem(const QString &target, qint64 bytes)
    : m_target(target)
{
    if (!ReadOnlyMount::isAvailable()) {
        m_error = u"no private mount namespace"_s;
        return;
    }
    QDir().mkpath(target);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(target).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
        != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
}

SmallFileSystem::~SmallFileSystem()
{
    // MNT_DETACH takes the mount out of the tree at once, even while files on it are still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
}
