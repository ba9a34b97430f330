/*
 * Moves the process into its own mount namespace and shows directories read-only there through
 * bind mounts. A successful enterPrivateNamespace sets the process-wide flag that ReadOnlyView
 * checks, so it has to run before any view is made.
 */
#include "ReadOnlyMount.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

using namespace Qt::StringLiterals;

namespace {
bool available = false;
}

bool ReadOnlyMount::enterPrivateNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    // Mounts made from here on stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    available = true;
    return true;
}

bool ReadOnlyMount::isAvailable()
{
    return available;
}

ReadOnlyView::ReadOnlyView(const QString &source, const QString &target)
    : m_target(target)
{
    if (!ReadOnlyMount::isAvailable()) {
        m_error = u"no private mount namespace"_s;
        return;
    }
    QDir().mkpath(target);
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (::mount(from.constData(), to.constData(), nullptr, MS_BIND, nullptr) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
    // Linux does not apply MS_RDONLY while creating a bind mount, so a second call remounts it. If
    // that fails, isReadOnly() is false but the destructor still unmounts.
    if (::mount(nullptr, to.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        m_error = QString::fromLocal8Bit(std::strerror(errno));
}

ReadOnlyView::~ReadOnlyView()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
}
