#include "platform/InstanceLock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

namespace {

// 0 when path is a real directory (not a link) owned by us that no other
// user can enter, else an errno value.
int privateFolderError(const QByteArray &path)
{
    struct stat status{};
    if (::lstat(path.constData(), &status) != 0)
        return errno;
    if (!S_ISDIR(status.st_mode))
        return ENOTDIR;
    if (status.st_uid != ::geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return EPERM;
    return 0;
}

} // namespace

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::Result InstanceLock::acquire(const QString &path, int &error)
{
    error = 0;
    if (isHeld())
        return Result::Acquired;
    const QByteArray encoded = QFile::encodeName(path);
    int descriptor = -1;
    do {
        descriptor = ::open(encoded.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                            S_IRUSR | S_IWUSR);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        error = errno;
        return Result::Failed;
    }
    struct stat status{};
    if (::fstat(descriptor, &status) != 0) {
        error = errno;
        ::close(descriptor);
        return Result::Failed;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        error = S_ISREG(status.st_mode) ? EPERM : EINVAL;
        ::close(descriptor);
        return Result::Failed;
    }
    int locked = -1;
    do {
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        error = errno;
        ::close(descriptor);
        return error == EWOULDBLOCK ? Result::HeldElsewhere : Result::Failed;
    }
    m_descriptor = descriptor;
    return Result::Acquired;
}

void InstanceLock::release()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

QString InstanceLock::privateRuntimeDirectory(int &error)
{
    error = 0;
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty()) {
        error = ENOENT;
        return {};
    }
    error = privateFolderError(QFile::encodeName(directory));
    return error == 0 ? directory : QString();
}

QString InstanceLock::socketPath(const QString &path, int &error)
{
    error = 0;
    // Qt's local sockets take a name only when it and its terminating zero
    // leave a byte of the address free.
    if (QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path)) - 1)
        return path;
    const QByteArray folder = "/tmp/halvern-" + QByteArray::number(::geteuid());
    if (::mkdir(folder.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        error = errno;
        return {};
    }
    error = privateFolderError(folder);
    if (error != 0)
        return {};
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha256).toHex();
    return QFile::decodeName(folder + '/' + digest.left(32));
}

} // namespace Platform
